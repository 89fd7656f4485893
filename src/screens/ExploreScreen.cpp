/*
 * Builds the explore screen inside a container owned by the caller and connects it to an
 * ExploreController. The screen has a map fed by the cluster state, a list of the controller's
 * rows, a search field, a Map/List switch, a locate button, a placeholder label and a loading
 * label. Map gestures, searches and selections are forwarded to the controller. On refresh, the
 * screen copies the controller's rows and visibility flags into the views. The lambdas that reach
 * back into the screen hold a weak handle, so they do nothing once the screen is gone. Item
 * screens come from a replaceable process-wide factory; when none is installed, a placeholder
 * screen is shown.
 */
#include "screens/ExploreScreen.h"

#include <cstdio>

#include "platform/Localization.h"
#include "screens/ScreenText.h"
#include "ui/AlertView.h"

namespace kv::screens {
namespace {

using explore::ExploreController;
using platform::L;

// A function-local static, created on first use. It stays empty until setExploreItemScreens
// installs a factory.
ExploreItemScreens& itemScreens() {
  static ExploreItemScreens screens;
  return screens;
}

// Until the remote screens are installed: a screen that names the item and where it is.
class ExploreItemPlaceholder : public ui::ViewController {
 public:
  explicit ExploreItemPlaceholder(explore::ItemPtr item) : item_(std::move(item)) {
    // The title is the item's title in upper case, or empty when the item has none.
    setTitle(upper(item_->title.value_or("")));
  }
  const explore::ItemPtr& item() const { return item_; }
  // Shows the item's kind, title and coordinates to four decimals. For example, latitude 48.85661
  // and longitude 2.35222 render as "48.8566, 2.3522". snprintf cuts the text to fit the 64-byte
  // buffer.
  void viewDidLoad() override {
    view()->setBackgroundColor(ui::Color::white(0.95));
    const bool panorama = item_->annotationType == service::ItemCache::kPanoramaAnnotation;
    char where[64];
    std::snprintf(where, sizeof where, "%.4f, %.4f", item_->location.coordinate.latitude,
                  item_->location.coordinate.longitude);
    auto label = std::make_unique<ui::Label>(ui::Rect{20, 20, view()->bounds().width - 40, 120},
                                             (panorama ? L("Published panorama") : L("Mission")) +
                                                 "\n" + item_->title.value_or("") + "\n" + where);
    label->setNumberOfLines(4);
    label->setAlignment(ui::TextAlignment::kCenter);
    label->setIdentifier("exploreItem");
    view()->addSubview(std::move(label));
  }

 private:
  explore::ItemPtr item_;
};

}  // namespace

void setExploreItemScreens(ExploreItemScreens screens) { itemScreens() = std::move(screens); }

std::unique_ptr<ui::ViewController> makeExploreItemScreen(const explore::ItemPtr& item) {
  // A null item gives no screen. An installed factory takes precedence over the placeholder.
  if (!item) return nullptr;
  if (itemScreens()) return itemScreens()(item);
  return std::make_unique<ExploreItemPlaceholder>(item);
}

// clusters_ gets the container's size at construction. controller_ is built on clusters_ before
// any view exists, because layout and refresh below both read it. The controller's loading
// callback refreshes the screen through the weak handle.
ExploreScreen::ExploreScreen(platform::RunLoop& loop, ui::View& container,
                             ExploreScreenOptions options)
    : loop_(loop),
      container_(container),
      options_(std::move(options)),
      clusters_(loop, {container.bounds().width, container.bounds().height}) {
  explore::ExploreOptions o;
  o.tablet = options_.tablet;
  o.feed = options_.feed;
  o.onError = options_.onError;
  o.onAlert = [](const std::string& title, const std::string& message) {
    ui::AlertView::create(title, message, nullptr, L("OK"))->show();
  };
  o.onLoadingChanged = [weak = weak_.get()] {
    if (auto* self = weak.get()) self->refresh();
  };
  controller_ = std::make_unique<ExploreController>(loop, clusters_, options_.location,
                                                    options_.places, std::move(o));

  container_.setBackgroundColor(ui::Color::white(0.2));
  // The map gets a tile layer only when tiles were supplied; otherwise it gets null.
  std::unique_ptr<ui::MapTileLayer> tiles;
  if (options_.tiles) {
    tiles = std::make_unique<ui::MapTileLayer>(*options_.tiles, options_.tileUrlTemplate);
  }
  map_ =
      container_.add(std::make_unique<ui::MapView>(ui::Rect{}, clusters_.map(), std::move(tiles)));
  map_->setIdentifier("map");
  // The map pulls its pins on demand, and gets an empty list once the screen is gone.
  map_->setPinSource([weak = weak_.get()] {
    auto* self = weak.get();
    return self ? self->pins() : std::vector<ui::MapPin>{};
  });
  auto weak = weak_.get();
  ui::MapView::Callbacks gestures;
  gestures.gestureBegan = [weak] {
    if (auto* s = weak.get()) s->controller_->gestureBegan(ExploreController::Gesture::kPan);
  };
  gestures.panEnded = [weak](ui::Point translation, ui::Point velocity) {
    if (auto* s = weak.get()) s->controller_->panEnded(translation, velocity);
  };
  gestures.zoomEnded = [weak](double scale) {
    if (auto* s = weak.get()) s->controller_->pinchEnded(scale);
  };
  gestures.regionChanged = [weak] {
    if (auto* s = weak.get()) s->clusters_.regionDidChange(false);
  };
  gestures.pinTapped = [weak](const std::string& key) {
    if (auto* s = weak.get()) s->openPin(key);
  };
  map_->setCallbacks(std::move(gestures));

  list_ = container_.add(std::make_unique<ui::TableView>());
  list_->setIdentifier("exploreList");
  list_->setDataSource(this);
  list_->setDelegate(this);

  auto search = std::make_unique<ui::TextField>();
  search->setPlaceholder(L("Search places"));
  search->setIdentifier("Search places");
  search->setDelegate(WeakPtr<ui::TextFieldDelegate>(weak_.get()));
  // The search field is hidden when there is no place search.
  search->setHidden(!options_.places);
  search_ = container_.add(std::move(search));

  switch_ = container_.add(std::make_unique<ui::SegmentedControl>(
      ui::Rect{}, std::vector<std::string>{L("Map"), L("List")}));
  switch_->setIdentifier("displayType");
  switch_->addTarget(ui::ControlEvent::kValueChanged, [weak](ui::Control& c) {
    auto* s = weak.get();
    if (!s) return;
    // Segment 0 selects the map; any other index selects the list.
    s->setDisplayType(static_cast<ui::SegmentedControl&>(c).selectedSegmentIndex() == 0
                          ? ExploreController::DisplayType::kMap
                          : ExploreController::DisplayType::kList);
  });

  locate_ = container_.add(std::make_unique<ui::Button>(ui::Rect{}, L("Locate")));
  locate_->setStyle(ui::ButtonStyle::kDark);
  locate_->setIdentifier("locate");
  locate_->addTarget(ui::ControlEvent::kTouchUpInside, [weak](ui::Control&) {
    if (auto* s = weak.get()) s->controller_->locateUser();
  });

  auto placeholder = std::make_unique<ui::Label>();
  placeholder->setFont(ui::Font::condensedBold(17));
  placeholder->setTextColor(ui::Color::white(0.45));
  placeholder->setAlignment(ui::TextAlignment::kCenter);
  placeholder->setIdentifier("placeholder");
  placeholder_ = container_.add(std::move(placeholder));

  auto activity = std::make_unique<ui::Label>(ui::Rect{}, L("Loading..."));
  activity->setFont(ui::Font::condensedBold(13));
  activity->setTextColor(ui::Color::white(1));
  activity->setBackgroundColor(ui::Color{0, 0, 0, 0.6});
  activity->setAlignment(ui::TextAlignment::kCenter);
  activity->setIdentifier("activity");
  activity_ = container_.add(std::move(activity));

  // layout ends in setDisplayType, which already refreshes, so the constructor refreshes twice.
  layout();
  refresh();
}

// The container owns these views, so removing them is what takes them off screen when the screen
// is destroyed.
ExploreScreen::~ExploreScreen() {
  for (ui::View* v :
       std::vector<ui::View*>{map_, list_, search_, switch_, locate_, placeholder_, activity_}) {
    if (v) v->removeFromSuperview();
  }
}

// On a phone, the search field sits left of a 110-wide switch, and the map and list both fill the
// space under the bar. For example, at width 375 the search field is 375 − 24 − 110 = 241 wide at
// x = 8, and the switch is at x = 257. On a tablet the switch has width 0 and is hidden, the list
// is kTabletListWidth wide at the left, and the map fills the rest. The locate button sits 10 in
// from the map's bottom-right corner. The placeholder goes over whichever view is shown.
void ExploreScreen::layout() {
  const ui::Rect b = container_.bounds();
  const double top = kBarHeight;
  const bool tablet = options_.tablet;
  const double switchWidth = tablet ? 0 : 110;
  search_->setFrame({8, 7, b.width - 24 - switchWidth, 30});
  switch_->setFrame({b.width - 8 - switchWidth, 7, switchWidth, 30});
  switch_->setHidden(tablet);
  const double listWidth = tablet ? kTabletListWidth : b.width;
  const ui::Rect mapFrame = tablet ? ui::Rect{listWidth, top, b.width - listWidth, b.height - top}
                                   : ui::Rect{0, top, b.width, b.height - top};
  map_->setFrame(mapFrame);
  list_->setFrame({0, top, listWidth, b.height - top});
  locate_->setFrame({mapFrame.x + mapFrame.width - 90, mapFrame.y + mapFrame.height - 50, 80, 40});
  activity_->setFrame({mapFrame.x + mapFrame.width / 2 - 50, mapFrame.y + 8, 100, 24});
  const ui::Rect shown =
      tablet || controller_->displayType() == ExploreController::DisplayType::kList ? list_->frame()
                                                                                    : mapFrame;
  placeholder_->setFrame({shown.x + 20, shown.y + 60, shown.width - 40, 30});
  setDisplayType(controller_->displayType());
}

// On a tablet both the map and the list stay visible; on a phone only the chosen one is shown.
void ExploreScreen::setDisplayType(ExploreController::DisplayType type) {
  controller_->setDisplayType(type);
  const bool list = type == ExploreController::DisplayType::kList;
  switch_->setSelectedSegmentIndex(list ? 1 : 0);
  map_->setHidden(list && !options_.tablet);
  list_->setHidden(!list && !options_.tablet);
  refresh();
}

void ExploreScreen::refresh() {
  // rows_ is a snapshot that the table's data source reads until the next refresh, so the table is
  // reloaded only after copying.
  rows_ = controller_->rows();
  list_->reloadData();
  const auto text = controller_->placeholderText();
  placeholder_->setText(text.value_or(""));
  // The placeholder is hidden when the controller returns no text.
  placeholder_->setHidden(!text);
  activity_->setHidden(!controller_->isActivityVisible());
  locate_->setHidden(!controller_->locateButtonVisible());
}

// The user location is always included and is never clustered. Other annotations are included only
// when the cluster state has a visible view for them. The count is 1 plus the children: an
// annotation with 3 children shows 4. The last flag is always false there, because user locations
// returned earlier.
std::vector<ui::MapPin> ExploreScreen::pins() const {
  std::vector<ui::MapPin> out;
  for (const auto& a : clusters_.annotations()) {
    if (a->isUserLocation()) {  // not clustered, always shown
      out.push_back({a->getKey(), {a->coordinate.latitude, a->coordinate.longitude}, {}, 1, true});
      continue;
    }
    const explore::PinView* v = clusters_.viewForAnnotation(*a);
    if (!v || v->hidden) continue;
    out.push_back({a->getKey(),
                   {a->coordinate.latitude, a->coordinate.longitude},
                   v->image,
                   1 + static_cast<int>(a->childAnnotations.size()),
                   a->isUserLocation()});
  }
  return out;
}

// Matches the pin by key and skips the user location. A cluster zooms in 4× about its screen
// point. An Annotation opens its item. Any other annotation type, or no match at all, does
// nothing.
void ExploreScreen::openPin(const std::string& key) {
  for (const auto& a : clusters_.annotations()) {
    if (a->getKey() != key || a->isUserLocation()) continue;
    if (a->isClusterAnnotation()) {
      // A cluster: closer in, where its pins come apart.
      const ui::Point at = clusters_.pointForCoordinate(a->coordinate);
      map_->zoomBy(4, at);
      return;
    }
    if (auto* pin = dynamic_cast<explore::Annotation*>(a.get())) open(pin->item);
    return;
  }
}

void ExploreScreen::open(const explore::ItemPtr& item) {
  auto screen = makeExploreItemScreen(item);
  // Pushes only when a screen was made and a push callback was given.
  if (screen && options_.push) options_.push(std::move(screen));
}

int ExploreScreen::numberOfRowsInSection(ui::TableView&, int) {
  return static_cast<int>(rows_.size());
}

std::unique_ptr<ui::TableViewCell> ExploreScreen::cellForRowAtIndexPath(ui::TableView&,
                                                                        ui::IndexPath indexPath) {
  // at() throws std::out_of_range for a row outside the snapshot.
  const auto& row = rows_.at(static_cast<std::size_t>(indexPath.row));
  auto cell = std::make_unique<ui::TableViewCell>(ui::CellStyle::kSubtitle, row.reuseIdentifier);
  cell->textLabel()->setText(row.title);
  cell->detailTextLabel()->setText(row.subtitle);
  cell->setAccessoryType(ui::CellAccessory::kDisclosureIndicator);
  return cell;
}

void ExploreScreen::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) {
  // Indices outside the snapshot are ignored.
  if (indexPath.row >= 0 && static_cast<std::size_t>(indexPath.row) < rows_.size()) {
    open(rows_[static_cast<std::size_t>(indexPath.row)].item);
  }
}

bool ExploreScreen::textFieldShouldReturn(ui::TextField& field) {
  ui::TextField::endEditing();
  // Empty text ends editing without searching.
  if (!field.text().empty()) controller_->search(field.text());
  return false;
}

}  // namespace kv::screens
