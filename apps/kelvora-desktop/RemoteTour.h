// The screenshot tour's part for the gallery, missions, profile lists and settings screens: each
// reached as a user would, filled with records made on the spot (the tour runs without the
// service). Main thread.
#pragma once

#include <functional>
#include <string>

#include "app/AppDelegate.h"
#include "ui/testing/ScreenDriver.h"

namespace kv::desktop {

// `shot(name)` renders the window under `name` (empty: the top screen's class).
void remoteScreensTour(app::AppDelegate& app, ui::testing::ScreenDriver& screen,
                       const std::function<void(std::string)>& shot,
                       const std::function<void()>& settle);

}  // namespace kv::desktop
