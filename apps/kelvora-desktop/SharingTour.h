// The screenshot tour's part for the sharing screens: the tweet, the Facebook post, the e-mail,
// the Foursquare venue picker and check-in, and a platform's authorisation, each filled with
// what it would show (the tour runs without the service: the platforms' answers are made on the
// spot). Main thread.
#pragma once

#include <functional>
#include <string>

#include "app/AppDelegate.h"
#include "ui/testing/ScreenDriver.h"

namespace kv::desktop {

// `shot(name)` renders the window under `name` (empty: the top screen's class).
void sharingScreensTour(app::AppDelegate& app, ui::testing::ScreenDriver& screen,
                        const std::function<void(std::string)>& shot,
                        const std::function<void()>& settle);

}  // namespace kv::desktop
