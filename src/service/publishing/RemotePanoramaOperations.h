// RemotePanoramaOperations: a panorama's requests to the service: the upload (token, storage
// post, the service's answer through the storage's redirect), the update of its texts, unpublish
// and delete; and the running upload each panorama holds as its currentUploadOperation.
// Success and failure run on the main thread. A panorama is named across a request by its
// context and id, so an answer that arrives after the record went away changes nothing.
//
// Lives on the main thread. A small value-like helper over the user defaults (push token) and a
// clock, which outlive it and every request it starts; the requests go through the shared
// APIClient.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "service/api/APIClient.h"
#include "service/api/Credentials.h"
#include "service/api/ErrorCache.h"
#include "store/Panorama.h"

namespace kv::service {

class RemotePanoramaOperations {
 public:
  using Reward = nlohmann::json;  // the answer's "reward" object (or null)
  using OnPublished = std::function<void(const Reward& reward, std::int64_t ranking)>;
  using OnDone = std::function<void()>;
  using OnFailure = std::function<void(const ErrorCache& error)>;

  RemotePanoramaOperations(platform::UserDefaults& defaults, const platform::Clock& clock)
      : defaults_(defaults), clock_(clock) {}

  // The upload: token, storage post, redirect to the service's answer. The storage client
  // uses the shared client's transport options (CA file, deadlines, limits).
  void publishPanoramaWithCredentials(store::Panorama& panorama,
                                      const std::optional<Credentials>& credentials,
                                      bool emailWhenDone, bool missionSubmit, OnPublished success,
                                      OnFailure failure) const;
  void updatePanoramaWithCredentials(store::Panorama& panorama,
                                     const std::optional<Credentials>& credentials,
                                     OnPublished success, OnFailure failure) const;
  void unpublishPanoramaWithCredentials(store::Panorama& panorama,
                                        const std::optional<Credentials>& credentials,
                                        OnDone success, OnFailure failure) const;
  void deletePanoramaWithCredentials(store::Panorama& panorama,
                                     const std::optional<Credentials>& credentials, OnDone success,
                                     OnFailure failure) const;

  // Whether the panorama holds an upload that has not ended (it may be cancelled already).
  static bool hasRunningUpload(const store::Panorama& panorama);
  // Cancels the panorama's running upload (neither of its blocks runs) and lets go of it;
  // nothing when none runs.
  static void cancelUpload(store::Panorama& panorama);

 protected:
  const platform::Clock& clock() const { return clock_; }

 private:
  platform::UserDefaults& defaults_;
  const platform::Clock& clock_;
};

}  // namespace kv::service
