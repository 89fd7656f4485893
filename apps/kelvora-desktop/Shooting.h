// The shooting screens in the desktop host: the scene the simulated rig shoots (the default one
// or an equirectangular JPEG the user chose), the camera tab's factory of shooting screens, and
// the screenshot tour's walk through a capture. Qt's GUI thread (the application's main thread).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "capture/stitch/Image.h"
#include "platform/Result.h"
#include "platform/UserDefaults.h"

namespace kv::app {
class TabBarController;
}
namespace kv::ui::testing {
class ScreenDriver;
}

namespace kv::desktop {

// `file` empty: the default scene (resources/scenes/default-street.jpg, else generated).
Result<std::shared_ptr<const capture::RgbImage>> loadShootingScene(const std::string& file);

// The camera tab opens shooting screens on a simulated rig over `scene`: steered by the user
// (drag, wheel, arrow keys) or, with `scripted`, turned by the scripted person.
void installShootingScreens(platform::UserDefaults& defaults, std::filesystem::path documents,
                            std::shared_ptr<const capture::RgbImage> scene, bool scripted);

// The screenshot tour's capture: the shooting screen with the target far, while holding, half
// covered, then the preview. The scratch home has no position, so the location alert is taken
// off the screen (without its button, which would close the screen). `shot(name)` writes one
// screenshot of the window as it is.
void shootingScreenshots(app::TabBarController& tbc, ui::testing::ScreenDriver& screen,
                         std::function<void()> settle, std::function<void(const std::string&)> shot,
                         platform::UserDefaults& defaults, const std::filesystem::path& documents);

}  // namespace kv::desktop
