// The explore tab's root screen: the explore screen with the application's location manager,
// place search and map tiles.
#include "app/RootScreens.h"
#include "app/TabBarController.h"
#include "explore/GazetteerPlaceSearch.h"
#include "explore/MapTiles.h"
#include "location/LocationManager.h"
#include "platform/Application.h"
#include "platform/RunLoop.h"
#include "screens/MissionScreens.h"
#include "screens/PanoramaRemoteScreens.h"
#include "service/api/MissionCache.h"
#include "service/api/PanoramaCache.h"
#include "store/StoreKeys.h"
#include "service/api/ErrorManager.h"
#include "ui/NavigationController.h"
#include "viewing/ImageCacher.h"

namespace kv::app {
namespace {

// The location manager as the explore controller asks it.
class ManagerLocation : public explore::ExploreLocationSource {
 public:
  // Adapts the location manager to the explore controller's location interface. It holds a
  // reference, so the manager must outlive this source.
  explicit ManagerLocation(LocationManager& manager) : manager_(manager) {}
  std::optional<explore::Coordinate> anyLocation() override {
    // No fix yet gives nullopt; a fix is reduced to its latitude and longitude.
    auto here = manager_.anyLocation();
    if (!here) return std::nullopt;
    return explore::Coordinate{here->latitude, here->longitude};
  }
  bool locationAvailable() override { return manager_.locationAvailable(); }
  void acquireLocation(std::function<void(explore::Coordinate)> onFix,
                       std::function<void(const std::string&)> onError) override {
    // Both outcomes are translated, the fix to a Coordinate and the error to its message text, so
    // the explore side sees no platform types.
    manager_.acquireLocationWithCompletionHandler(
        [onFix](const platform::GeoLocation& fix) {
          onFix({fix.latitude, fix.longitude});
        },
        [onError](const Error& e) { onError(e.message); });
  }

 private:
  LocationManager& manager_;
};

}  // namespace

// The sources the explore screen reads through raw pointers, kept here until after the screen is
// gone.
struct ExploreViewController::Sources {
  std::unique_ptr<ManagerLocation> location;
  std::unique_ptr<explore::GazetteerPlaceSearch> places;
  // The tile source keeps a reference to the cacher, and members are destroyed in reverse order;
  // that is why tiles is declared after the cacher.
  std::unique_ptr<viewing::ImageCacher> cacher;
  std::unique_ptr<explore::CachedTileSource> tiles;  // after the cacher: goes first
};

ExploreViewController::ExploreViewController() { setTitle("EXPLORE"); }

// The process-wide item-screen hook is cleared first, so pins stop opening screens once this tab
// is gone. The screen is then destroyed before the sources, because it holds raw pointers into
// them.
ExploreViewController::~ExploreViewController() {
  screens::setExploreItemScreens(nullptr);
  screen_.reset();
  sources_.reset();
}

void ExploreViewController::setMapTiles(std::string urlTemplate,
                                        std::filesystem::path cachesDirectory) {
  tileUrlTemplate_ = std::move(urlTemplate);
  tileCaches_ = std::move(cachesDirectory);
}

void ExploreViewController::viewDidLoad() {
  // Sources are made on each load. A missing collaborator leaves its pointer null, and the screen
  // goes without that source.
  sources_ = std::make_unique<Sources>();
  auto& loop = platform::RunLoop::main();
  if (collaborators().locationManager) {
    sources_->location = std::make_unique<ManagerLocation>(*collaborators().locationManager);
  }
  sources_->places = std::make_unique<explore::GazetteerPlaceSearch>(loop);
  // Tiles need both a URL template and a cache folder. With either one empty, options.tiles stays
  // null and the map draws only its grid.
  if (!tileUrlTemplate_.empty() && !tileCaches_.empty()) {
    viewing::ImageCacher::Options options;
    options.cachesDirectory = tileCaches_;
    sources_->cacher = std::make_unique<viewing::ImageCacher>(std::move(options));
    sources_->tiles = std::make_unique<explore::CachedTileSource>(*sources_->cacher);
  }
  screens::ExploreScreenOptions options;
  options.tablet = platform::Application::shared().isPad();
  options.tiles = sources_->tiles.get();
  options.tileUrlTemplate = tileUrlTemplate_;
  options.location = sources_->location.get();
  options.places = sources_->places.get();
  // The replacement feed may be set after the view has loaded (the screenshot tour does).
  options.feed = [this](std::optional<explore::Coordinate> here, explore::Coordinate nw,
                        explore::Coordinate se, int zoom, service::ItemCache::ListSuccess ok,
                        service::ItemCache::Failure failed) {
    // Checked per request. Without a replacement feed, the request goes to the service's explore
    // feed with the same arguments.
    if (feed_) return feed_(here, nw, se, zoom, std::move(ok), std::move(failed));
    service::ItemCache::exploreFeedWithUserLocation(here, nw, se, zoom, std::move(ok),
                                                    std::move(failed));
  };
  // The error manager pointer is copied when the view loads, so a manager set later is not seen
  // here; a null one drops the error.
  options.onError = [errors = collaborators().errorManager](const service::ErrorCache& e) {
    if (errors) errors->handleError(e);
  };
  // Pins open what the other tabs open: a published panorama's detail over the tabs (as from the
  // gallery), a mission's screen pushed on this tab (as on the missions tab).
  screens::setExploreItemScreens(
      [c = collaborators(), radius = missionRadius_](
          const explore::ItemPtr& item) -> std::unique_ptr<ui::ViewController> {
        // A copy of the collaborators and the radius function is taken at load. A published
        // panorama opens as a detail over the tabs and returns null, so nothing is pushed. A
        // mission returns its screen for this tab to push, with the radius function's value or the
        // stored default. Any other item opens nothing.
        if (auto panorama = std::dynamic_pointer_cast<service::PanoramaCache>(item)) {
          screens::openRemotePanoramaDetail(c, std::move(panorama), "Explore");
          return nullptr;
        }
        if (auto mission = std::dynamic_pointer_cast<service::MissionCache>(item)) {
          return std::make_unique<screens::MissionRemoteDetailViewController>(
              c, std::move(mission), radius ? radius() : store::kDefaultLocationRadiusMeters);
        }
        return nullptr;
      });
  // Pushes go through this tab's navigation controller when there is one; otherwise the screen is
  // discarded.
  options.push = [this](std::unique_ptr<ui::ViewController> screen) {
    if (auto* nav = navigationController()) nav->pushViewController(std::move(screen), true);
  };
  // The screen is built last, once every option is set, on the main run loop and inside this
  // controller's view.
  screen_ = std::make_unique<screens::ExploreScreen>(loop, *view(), std::move(options));
}

void ExploreViewController::viewDidLayoutSubviews() {
  // Each forward is skipped until viewDidLoad has made the screen.
  if (screen_) screen_->layout();
}

void ExploreViewController::viewDidAppear(bool animated) {
  RootScreen::viewDidAppear(animated);
  if (screen_) screen_->viewDidAppear();
}

}  // namespace kv::app
