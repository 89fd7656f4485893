/*
 * Decides which actions a stored panorama's row offers and applies each action's state changes to
 * the panorama. Most actions reset progress to 0, set the state, leave a crash-report breadcrumb
 * and save through the panorama's own context. The class builds its two bases, PublishRequests and
 * RemotePanoramaOperations, over the same defaults. The clock supplies the dates written into the
 * record.
 */
#include "service/publishing/PanoramaPublisher.h"

#include <chrono>
#include <cmath>

#include "platform/CrashReporter.h"
#include "store/Context.h"
#include "store/StoreKeys.h"

namespace kv::service {
namespace {

using store::Panorama;

void breadcrumb(const std::string& text) {
  platform::CrashReporter::shared().leaveBreadcrumb(text);
}

}  // namespace

PanoramaPublisher::PanoramaPublisher(platform::UserDefaults& defaults, const platform::Clock& clock)
    : PublishRequests(defaults), RemotePanoramaOperations(defaults, clock) {}

// Wall-clock time, used for deletion and cancellation dates and for the publish interval.
store::Date PanoramaPublisher::now() const { return clock().wallNow(); }

// A panorama without a context is not saved.
void PanoramaPublisher::save(Panorama& panorama) const {
  // A failed save is logged by the context ("Unresolved error ...") and otherwise ignored.
  if (store::Context* context = panorama.managedObjectContext()) (void)context->save();
}

// --- Row actions ---------------------------------------------------------------------------------

std::int64_t PanoramaPublisher::minPublishIntervalMinutes() const {
  // Without a stored value the default applies; a stored value, even 0, is used as it is.
  if (!defaults().hasKey(store::kDefaultsMinPublishIntervalKey))
    return kDefaultMinPublishIntervalMinutes;
  return defaults().integerForKey(store::kDefaultsMinPublishIntervalKey);
}

bool PanoramaPublisher::publishEnabled(const Panorama& panorama) const {
  using enum PublishState;
  // Only the processing state is time-gated; the other listed states always allow publishing, and
  // any unlisted state never does.
  switch (publishState(panorama)) {
    case kLocal:
    case kProcessingOther:
    case kFailed:
    case kPublished:
    case kReady:
      return true;
    case kProcessing: {
      auto published = panorama.datePublished();
      // A processing panorama with no publish date can be published again at once.
      if (!published) return true;
      // Elapsed minutes are truncated and must exceed the limit. With a limit of 5, 5 min 59 s
      // gives 5, which is not more than 5, so publishing returns only after six whole minutes.
      double seconds = std::chrono::duration<double>(now() - *published).count();
      auto minutes = static_cast<std::int64_t>(std::trunc(seconds / 60.0));
      return minutes > minPublishIntervalMinutes();
    }
    default:
      return false;
  }
}

std::vector<store::ActionDescriptor> PanoramaPublisher::availableActions(
    const Panorama& panorama) const {
  std::vector<store::ActionDescriptor> actions;
  if (publishEnabled(panorama)) actions.push_back({publishTitle(panorama), publishTag(panorama)});
  if (shareEnabled(panorama)) actions.push_back({shareTitle(), kShareTag});
  // Delete is always offered, after publish and share when those are enabled.
  actions.push_back({deleteTitle(), kDeleteTag});
  return actions;
}

// --- Local operations ----------------------------------------------------------------------------

void PanoramaPublisher::publish(Panorama& panorama) const {
  breadcrumb("Panorama publish");
  // A manual publish switches automatic publishing off and clears any earlier cancellation date,
  // which cancelPublishing sets.
  panorama.setAutomaticPublish(false);
  panorama.setProgress(0.0);
  panorama.setState(kStateQueued);
  panorama.setDateCanceled(std::nullopt);
  save(panorama);
}

void PanoramaPublisher::shareWhenPublished(Panorama& panorama) const {
  breadcrumb("Panorama shareWhenPublished");
  // Unlike publish, this leaves the automatic-publish flag and the cancellation date untouched.
  panorama.setAutomaticShare(true);
  panorama.setProgress(0.0);
  panorama.setState(kStateQueued);
  save(panorama);
}

void PanoramaPublisher::unpublish(Panorama& panorama) const {
  breadcrumb("Panorama unpublish");
  // Both automatic flags are cleared so that the panorama is not queued again on its own.
  panorama.setAutomaticPublish(false);
  panorama.setAutomaticShare(false);
  panorama.setProgress(0.0);
  panorama.setState(kStateUnpublishing);
  save(panorama);
}

void PanoramaPublisher::deletePanorama(Panorama& panorama) const {
  breadcrumb("Panorama deletePanorama");
  // Any running upload is stopped first; stopPublishing does not save, and the save below covers
  // its changes too.
  stopPublishing(panorama);
  panorama.setDateDeleted(now());
  save(panorama);
}

void PanoramaPublisher::show(Panorama& panorama) const {
  // Only a ready panorama moves to published; any other state is left alone, with no breadcrumb.
  if (panorama.state() != kStateReady) return;
  breadcrumb("Panorama show");
  panorama.setState(kStatePublished);
  panorama.setProgress(0.0);
  save(panorama);
}

void PanoramaPublisher::markReady(Panorama& panorama) const {
  // Unlike the other actions, this leaves no breadcrumb.
  panorama.setState(kStateReady);
  panorama.setProgress(0.0);
  save(panorama);
}

void PanoramaPublisher::stopPublishing(Panorama& panorama) {
  // Without a running upload nothing changes. With one, the panorama returns to the queue before
  // its upload is cancelled, and nothing is saved here.
  if (!hasRunningUpload(panorama)) return;
  breadcrumb("Panorama stopPublishing");
  panorama.setProgress(0.0);
  panorama.setState(kStateQueued);
  cancelUpload(panorama);
}

void PanoramaPublisher::cancelPublishing(Panorama& panorama) const {
  breadcrumb("Panorama cancelPublishing");
  panorama.setProgress(0.0);
  // The panorama returns to local and is stamped with a cancellation date, which a later publish
  // clears. Nothing is saved here.
  panorama.setState(kStateLocal);
  panorama.setDateCanceled(now());
  cancelUpload(panorama);
}

}  // namespace kv::service
