/*
 * Each start posts one delivery to the loop: the fix to the update handler, or an error to the
 * failure handler, skipping whichever handler is unset.
 */
#include "capture/sim/SimulatedLocation.h"

namespace kv::capture::sim {

void SimulatedLocation::startUpdatingLocation() {
  loop_.post(
      [this] {
        if (fix_) {
          if (onUpdate_) onUpdate_(*fix_);
        } else if (onFailure_) {
          onFailure_(Error("no location fix"));
        }
      },
      this);
}

}  // namespace kv::capture::sim
