/*
 * Picks the image file name for each swipe button. Publish is offered in kLocal, kProcessingOther
 * and kFailed; in kProcessing it is offered only when enabled. Unpublish is offered in kPublished
 * and kReady.
 */
#include "screens/PanoramaActionImages.h"

namespace kv::screens {

std::string publishButtonImage(service::PublishState state, bool enabled, bool highlighted) {
  using enum service::PublishState;
  switch (state) {
    case kLocal:
    case kProcessingOther:
    case kFailed:
      return highlighted ? "Publish-Panorama-Highlighted.png" : "Publish-Panorama-Normal.png";
    case kProcessing:
      if (!enabled) return "Publish-Panorama-Disabled.png";
      return highlighted ? "Publish-Panorama-Highlighted.png" : "Publish-Panorama-Normal.png";
    case kPublished:
    case kReady:
      return highlighted ? "Unpublish-Panorama-Highlighted.png" : "Unpublish-Panorama-Normal.png";
    // Any state not listed above, such as kQueued and kUnpublishing in the tests, gets the
    // disabled publish image whatever the flags say.
    default:
      return "Publish-Panorama-Disabled.png";
  }
}

std::string shareButtonImage(bool enabled, bool highlighted) {
  if (!enabled) return "Share-Panorama-Disabled.png";
  return highlighted ? "Share-Panorama-Highlighted.png" : "Share-Panorama-Normal.png";
}

std::string deleteButtonImage(bool highlighted) {
  return highlighted ? "Delete-Panorama-Highlighted.png" : "Delete-Panorama-Normal.png";
}

}  // namespace kv::screens
