// The application's location manager is the location subsystem's (location/LocationManager.h);
// the shell refers to it by this name.
#pragma once

#include "location/LocationManager.h"

namespace kv::app {

using LocationManager = location::LocationManager;

}  // namespace kv::app
