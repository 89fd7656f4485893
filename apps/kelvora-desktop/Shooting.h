// The shooting screens in the desktop host: the scene the simulated rig shoots (the default one
// or an equirectangular JPEG the user chose), the camera tab's factory of shooting screens, and
// the screenshot tour's walk through a capture. Qt's GUI thread (the application's main thread).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "capture/stitch/Image.h"
#include "platform/LocationSource.h"
#include "platform/Result.h"
#include "platform/UserDefaults.h"

namespace kv::app {
class TabBarController;
}
namespace kv::ui::testing {
class ScreenDriver;
}

namespace kv::desktop {

// The scene the simulated phone stands in, and where: the GPS position in the scene's Exif when
// the JPEG has one, else the default scene's place (kDefaultScenePlace). The rig is the phone,
// so its place stands in for the platform's position when the desktop has no location service;
// a configured position still wins.
struct ShootingScene {
  std::shared_ptr<const capture::RgbImage> image;
  platform::GeoLocation place;
};
// Ljubljana, Prešeren Square (the first of the predefined places).
inline constexpr platform::GeoLocation kDefaultScenePlace{46.0511, 14.5051};

// `file` empty: the default scene (resources/scenes/default-street.jpg, else generated).
Result<ShootingScene> loadShootingScene(const std::string& file);

// The camera tab opens shooting screens on a simulated rig in `scene`: steered by the user
// (drag, wheel, arrow keys) or, with `scripted`, turned by the scripted person.
void installShootingScreens(platform::UserDefaults& defaults, std::filesystem::path documents,
                            ShootingScene scene, bool scripted);

// The screenshot tour's capture: the shooting screen with the target far, while holding, half
// covered, then the preview, then the post-capture viewer zoomed in. `shot(name)` writes one
// screenshot of the window as it is.
void shootingScreenshots(app::TabBarController& tbc, ui::testing::ScreenDriver& screen,
                         std::function<void()> settle, std::function<void(const std::string&)> shot,
                         platform::UserDefaults& defaults, const std::filesystem::path& documents);

}  // namespace kv::desktop
