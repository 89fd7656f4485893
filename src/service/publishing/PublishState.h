// PublishState: a panorama's publishing state (the number Panorama::state stores), its stable
// names, and the state table's texts for a gallery row (status text and icon, the publish
// action's title and tag, whether sharing is possible). Which transitions lead where is described
// in PanoramaPublisher.h, beside the operations that make them.
//
// Pure functions of a panorama's stored values; no thread affinity of their own (panoramas are
// read on the main thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/Panorama.h"

namespace kv::service {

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

// The state table: what a row shows and offers in each state. Static only; PanoramaPublisher
// offers the same functions under its own name, beside those that also need the user defaults
// and the clock (whether publishing is enabled yet).
class PublishStateTable {
 public:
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
  static std::string shareTitle();
  static int shareTag() { return kShareTag; }
  static bool shareEnabled(const store::Panorama& panorama);
  static std::string deleteTitle();
  static int deleteTag() { return kDeleteTag; }
  static bool deleteEnabled() { return true; }
  static bool isCylindrical(const store::Panorama& panorama);
};

}  // namespace kv::service
