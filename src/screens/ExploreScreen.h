// ExploreScreen: the content of the explore tab, phone and tablet. A search field for places and a
// Map/List switch over the map (ui::MapView drawing the tiles and the clustered pins of an
// explore::ClusteringMapView) or the list of the items found; a locate button centres the map on
// the user. What to load and when is the ExploreController's: the map view reports its drags and
// zooms to it, and it asks the service for the panoramas and missions of the visible box once the
// map has settled. On a tablet the list stays beside the map.
//
// A pin (or a row) opens the item's screen, pushed on the tab's navigation controller: the remote
// panorama's detail or the mission's screen, made by the function installed with
// setExploreItemScreens(); until one is installed a placeholder names the item. A cluster pin
// zooms in on its pins.
//
// Lives on the main thread; owned by the explore tab's root screen, whose view it fills. Its
// collaborators outlive it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "explore/ExploreController.h"
#include "ui/Controls.h"
#include "ui/MapView.h"
#include "ui/TableView.h"
#include "ui/ViewController.h"

namespace kv::screens {

// The screen an explore item opens (null: nothing to open).
using ExploreItemScreens =
    std::function<std::unique_ptr<ui::ViewController>(const explore::ItemPtr&)>;
// Installed once by the screens that show remote panoramas and missions; empty: placeholders.
void setExploreItemScreens(ExploreItemScreens screens);
std::unique_ptr<ui::ViewController> makeExploreItemScreen(const explore::ItemPtr& item);

struct ExploreScreenOptions {
  bool tablet = false;
  ui::TileSource* tiles = nullptr;  // null: the grid only
  std::string tileUrlTemplate;
  explore::ExploreLocationSource* location = nullptr;  // null: no centring on the user
  explore::PlaceSearch* places = nullptr;              // null: the search field is hidden
  explore::ExploreFeed feed;                           // empty: the service's explore feed
  std::function<void(const service::ErrorCache&)> onError;
  // Where opened items go (the tab's navigation controller).
  std::function<void(std::unique_ptr<ui::ViewController>)> push;
};

class ExploreScreen : public ui::TableViewDataSource,
                      public ui::TableViewDelegate,
                      public ui::TextFieldDelegate {
 public:
  static constexpr double kBarHeight = 44;
  static constexpr double kTabletListWidth = 300;

  // Builds the screen's views inside `container` (filling it).
  ExploreScreen(platform::RunLoop& loop, ui::View& container, ExploreScreenOptions options);
  ~ExploreScreen() override;

  void layout();
  void viewDidAppear() { controller_->viewDidAppear(); }

  explore::ClusteringMapView& clusters() { return clusters_; }
  explore::ExploreController& controller() { return *controller_; }
  ui::MapView* mapView() const { return map_; }
  ui::TableView* listView() const { return list_; }
  ui::TextField* searchField() const { return search_; }
  // Opens the pin named `key` (what a tap on it does).
  void openPin(const std::string& key);
  // Shows the map or the list (the switch does this).
  void setDisplayType(explore::ExploreController::DisplayType type);
  // Brings the list, the placeholder and the activity line up to date (after loads).
  void refresh();

  // TableViewDataSource / TableViewDelegate
  int numberOfRowsInSection(ui::TableView& table, int section) override;
  std::unique_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table,
                                                           ui::IndexPath indexPath) override;
  double heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override {
    return explore::ExploreController::kRowHeight;
  }
  void didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath indexPath) override;
  // TextFieldDelegate
  bool textFieldShouldReturn(ui::TextField& field) override;

 private:
  std::vector<ui::MapPin> pins() const;
  void open(const explore::ItemPtr& item);

  platform::RunLoop& loop_;
  ui::View& container_;
  ExploreScreenOptions options_;
  explore::ClusteringMapView clusters_;
  std::unique_ptr<explore::ExploreController> controller_;
  ui::MapView* map_ = nullptr;
  ui::TableView* list_ = nullptr;
  ui::TextField* search_ = nullptr;
  ui::SegmentedControl* switch_ = nullptr;
  ui::Button* locate_ = nullptr;
  ui::Label* placeholder_ = nullptr;
  ui::Label* activity_ = nullptr;
  std::vector<explore::ExploreRow> rows_;
  WeakFactory<ExploreScreen> weak_{this};  // keep last
};

}  // namespace kv::screens
