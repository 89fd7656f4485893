// PanoramaPublisher: everything that depends on a panorama's publishing `state`, in one place for
// its callers: the local operations that move a panorama between states and the row's actions
// that depend on the user defaults and the clock (publishing again after the interval), here;
// the state values and their texts (PublishState.h), the request texts (PublishRequests.h) and
// the remote operations (RemotePanoramaOperations.h) through its bases, under this class's name.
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
// The images of the gallery row's buttons belong to the screens (screens/PanoramaActionImages.h).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "service/publishing/PublishRequests.h"
#include "service/publishing/PublishState.h"
#include "service/publishing/RemotePanoramaOperations.h"
#include "store/ActionDescriptor.h"
#include "store/Panorama.h"

namespace kv::service {

// Default minimum publish interval in minutes when the defaults hold none.
inline constexpr std::int64_t kDefaultMinPublishIntervalMinutes = 10;

class PanoramaPublisher : public PublishStateTable,
                          public PublishRequests,
                          public RemotePanoramaOperations {
 public:
  explicit PanoramaPublisher(platform::UserDefaults& defaults,
                             const platform::Clock& clock = platform::Clock::system());

  // --- Row actions that depend on the defaults and the clock ---------------------------------
  bool publishEnabled(const store::Panorama& panorama) const;
  // The enabled actions in the order publish, share, delete.
  std::vector<store::ActionDescriptor> availableActions(const store::Panorama& panorama) const;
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
  // The push notification's "ready": state 6, progress 0, save (the gallery's
  // updateStateForPanorama).
  void markReady(store::Panorama& panorama) const;

 private:
  store::Date now() const;
  void save(store::Panorama& panorama) const;
};

}  // namespace kv::service
