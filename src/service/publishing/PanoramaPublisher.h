// PanoramaPublisher: everything that depends on a panorama's publishing `state`: the state
// values and their descriptors (status text and icon, the row's actions), the local operations
// that move a panorama between states, the request texts built from a panorama, and the remote
// operations (upload, update, unpublish, delete) against the service.
//
// Publishing state (Panorama::state), with the operation that makes each transition:
//
//        publish() / shareWhenPublished()                token arrives, no dateCanceled
//   1,3,4,(2 late) ------------------------> -2 (queued) ------------------------> -1 (uploading)
//        ^   ^                                ^  |   ^                              |  |  |
//        |   |   cancelPublishing()           |  |   +--- upload fails, token fails,-+  |  |
//        |   +--------------------------------+--+        stopPublishing()             |  |
//        |   +--- answer is not JSON ---------------------------------------------------+  |
//        |                                  valid JSON answer: identity, datePublished      v
//        |     unpublish request ok       5/6 <--- status poll (4 or more) --- 2 (processing)
//        +------------- -3 <-- unpublish() -+        push "ready": 6; show(): 6 -> 5
//
//   Invariants: (1) a panorama has a running storage upload only in state -1, held as its
//   currentUploadOperation; (2) a cancelled upload calls neither block; (3) nothing assigns 0
//   or 3 (any unknown value behaves like 0).
//
// Lives on the main thread. A small value-like helper over the user defaults (publish interval,
// push token) and a clock; create one wherever needed. The panoramas belong to their Context.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "service/api/APIClient.h"
#include "service/api/Credentials.h"
#include "service/api/ErrorCache.h"
#include "store/ActionDescriptor.h"
#include "store/Panorama.h"

namespace kv::service {

// The service's path for an upload token (publishing asks for one; stopping cancels that request).
inline constexpr char kUploadTokenPath[] = "panoramas/upload_token";

// The publishing state of a panorama; its number is what Panorama::state stores.
enum class PublishState : std::int64_t {
  kUnpublishing = -3,
  kQueued = -2,
  kUploading = -1,
  kUnassigned = 0,
  kLocal = 1,
  kProcessing = 2,
  kProcessingOther = 3,
  kFailed = 4,
  kPublished = 5,
  kReady = 6,
};

// The stable name of a state ("queued", "published"), for JSON output and logs.
const char* publishStateName(PublishState state);

// The same values as numbers, for code that reads and writes Panorama::state.
inline constexpr std::int64_t kStateUnpublishing =
    static_cast<std::int64_t>(PublishState::kUnpublishing);
inline constexpr std::int64_t kStateQueued = static_cast<std::int64_t>(PublishState::kQueued);
inline constexpr std::int64_t kStateUploading = static_cast<std::int64_t>(PublishState::kUploading);
inline constexpr std::int64_t kStateUnassigned =
    static_cast<std::int64_t>(PublishState::kUnassigned);
inline constexpr std::int64_t kStateLocal = static_cast<std::int64_t>(PublishState::kLocal);
inline constexpr std::int64_t kStateProcessing =
    static_cast<std::int64_t>(PublishState::kProcessing);
inline constexpr std::int64_t kStateProcessingOther =
    static_cast<std::int64_t>(PublishState::kProcessingOther);
inline constexpr std::int64_t kStateFailed = static_cast<std::int64_t>(PublishState::kFailed);
inline constexpr std::int64_t kStatePublished = static_cast<std::int64_t>(PublishState::kPublished);
inline constexpr std::int64_t kStateReady = static_cast<std::int64_t>(PublishState::kReady);

// Action tags of a gallery row.
inline constexpr int kPublishTag = 0;
inline constexpr int kShareTag = 1;
inline constexpr int kDeleteTag = 2;
inline constexpr int kShareWhenPublishedTag = 3;
inline constexpr int kUnpublishTag = 4;

// Default minimum publish interval in minutes when the defaults hold none.
inline constexpr std::int64_t kDefaultMinPublishIntervalMinutes = 10;

class PanoramaPublisher {
 public:
  using Reward = nlohmann::json;  // the answer's "reward" object (or null)
  using OnPublished = std::function<void(const Reward& reward, std::int64_t ranking)>;
  using OnDone = std::function<void()>;
  using OnFailure = std::function<void(const ErrorCache& error)>;

  explicit PanoramaPublisher(platform::UserDefaults& defaults,
                             const platform::Clock& clock = platform::Clock::system());

  // --- Descriptors ----------------------------------------------------------------------------
  // The state, with absent and unknown values read as 0.
  static std::int64_t effectiveState(const store::Panorama& panorama);
  // The same as a PublishState.
  static PublishState publishState(const store::Panorama& panorama) {
    return static_cast<PublishState>(effectiveState(panorama));
  }
  // Localised texts; nullopt where the row shows none (states -2 and -1: a progress strip).
  static std::optional<std::string> statusText(const store::Panorama& panorama);
  // The same for a stored state value (absent: std::nullopt), for listings without objects.
  static std::optional<std::string> statusText(std::optional<std::int64_t> storedState);
  static std::optional<std::string> statusImage(const store::Panorama& panorama);
  static std::string publishTitle(const store::Panorama& panorama);
  static int publishTag(const store::Panorama& panorama);
  bool publishEnabled(const store::Panorama& panorama) const;
  std::string publishImageNormal(const store::Panorama& panorama) const;
  std::string publishImageHighlighted(const store::Panorama& panorama) const;
  static std::string shareTitle();
  static int shareTag() { return kShareTag; }
  static bool shareEnabled(const store::Panorama& panorama);
  static std::string shareImageNormal(const store::Panorama& panorama);
  static std::string shareImageHighlighted(const store::Panorama& panorama);
  static std::string deleteTitle();
  static int deleteTag() { return kDeleteTag; }
  static bool deleteEnabled() { return true; }
  static std::string deleteImageNormal() { return "Delete-Panorama-Normal.png"; }
  static std::string deleteImageHighlighted() { return "Delete-Panorama-Highlighted.png"; }
  // The enabled actions in the order publish, share, delete.
  std::vector<store::ActionDescriptor> availableActions(const store::Panorama& panorama) const;
  static bool isCylindrical(const store::Panorama& panorama);
  // The minimum publish interval in minutes (user defaults, 10 when absent).
  std::int64_t minPublishIntervalMinutes() const;

  // --- Local operations (each leaves a breadcrumb; the saving ones save the panorama's context,
  // which wakes the sync manager) ---------------------------------------------------------------
  void publish(store::Panorama& panorama) const;
  void shareWhenPublished(store::Panorama& panorama) const;
  void unpublish(store::Panorama& panorama) const;
  void deletePanorama(store::Panorama& panorama) const;
  void show(store::Panorama& panorama) const;
  static void stopPublishing(store::Panorama& panorama);
  void cancelPublishing(store::Panorama& panorama) const;
  // The push notification's "ready": state 6, progress 0, save (the gallery's updateStateForPanorama).
  void markReady(store::Panorama& panorama) const;

  // --- Request texts -----------------------------------------------------------------------------
  // The stored push token in Base64; nullopt when none is stored.
  std::optional<std::string> deviceToken() const;
  static std::string tagsUrlString(const store::Panorama& panorama);
  static std::string updatePath(const store::Panorama& panorama);
  std::string paramsUrlString(const store::Panorama& panorama) const;
  // "Content-MD5": Base64 of the image's MD5 digest written as 32 lowercase hexadecimal digits.
  static std::string contentMd5(std::span<const std::uint8_t> data);

  // --- Remote operations (success and failure run on the main thread) ---------------------------
  // The upload: token, storage post, redirect to the service's answer. `storageOptions` configure
  // the storage client (CA file); by default those of the shared client's transport.
  void publishPanoramaWithCredentials(store::Panorama& panorama,
                                      const std::optional<Credentials>& credentials,
                                      bool emailWhenDone, bool missionSubmit,
                                      OnPublished success, OnFailure failure) const;
  void updatePanoramaWithCredentials(store::Panorama& panorama,
                                     const std::optional<Credentials>& credentials,
                                     OnPublished success, OnFailure failure) const;
  void unpublishPanoramaWithCredentials(store::Panorama& panorama,
                                        const std::optional<Credentials>& credentials,
                                        OnDone success, OnFailure failure) const;
  void deletePanoramaWithCredentials(store::Panorama& panorama,
                                     const std::optional<Credentials>& credentials,
                                     OnDone success, OnFailure failure) const;

 private:
  store::Date now() const;
  void save(store::Panorama& panorama) const;

  platform::UserDefaults& defaults_;
  const platform::Clock& clock_;
};

}  // namespace kv::service
