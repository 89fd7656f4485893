// Scratch content for screenshots and benchmarks: panoramas in a throw-away store, with
// thumbnails and images drawn here (a landscape in a different light for each), titles, places
// and a spread of publishing states, so that lists are not empty.
// Main thread.
#pragma once

#include <cstddef>

#include "explore/ExploreController.h"
#include "store/Context.h"

namespace kv::desktop {

// Inserts `count` panoramas (one minute apart, newest last) and saves. With `images`, each gets a
// full-size image besides its thumbnail (a few only: they are large).
void addScratchPanoramas(store::Context& context, std::size_t count, bool images);

// An explore feed that answers at once with published panoramas and missions around Ljubljana
// (inside the asked box only), in place of the service.
explore::ExploreFeed scratchExploreFeed();

}  // namespace kv::desktop
