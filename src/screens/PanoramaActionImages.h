// PanoramaActionImages: the image names of a gallery row's swipe buttons (publish or unpublish,
// share, delete) in their normal, highlighted and disabled looks, from the publishing state and
// whether the action is enabled (PanoramaPublisher decides that).
// Pure functions; no thread affinity.
#pragma once

#include <string>

#include "service/publishing/PublishState.h"

namespace kv::screens {

// Publish in the local and failed states (disabled while processing within the interval),
// unpublish once published; disabled in every other state.
std::string publishButtonImage(service::PublishState state, bool enabled, bool highlighted);
std::string shareButtonImage(bool enabled, bool highlighted);
std::string deleteButtonImage(bool highlighted);

}  // namespace kv::screens
