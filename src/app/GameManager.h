// The application's game manager is the missions subsystem's (missions/GameManager.h); the shell
// refers to it by this name.
#pragma once

#include "missions/GameManager.h"

namespace kv::app {

using GameManager = missions::GameManager;

}  // namespace kv::app
