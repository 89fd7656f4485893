/*
 * Screens for missions: the Missions tab's list of missions near the user, a mission's detail with
 * its place, actions and the user's panoramas, the score screen shown after a submission, and two
 * profile screens (ranking and completed missions) read from the local store. The detail screen
 * hands an eligible panorama to the local panorama detail together with a ServiceMission, which
 * submits it through the sync manager's publisher and builds the score screen from the result. The
 * profile screens observe the sign-in, sign-up and sign-out notifications and refetch when they
 * arrive. Shooting for a mission goes through a single process-wide hook, empty until set.
 * Table-backed screens detach their table's data source and delegate on destruction, and
 * asynchronous callbacks reach them only through weak pointers.
 */
#include "screens/MissionScreens.h"

#include "screens/Sharing.h"

#include <algorithm>
#include <utility>

#include "accounts/CredentialsManager.h"
#include "app/TabBarController.h"
#include "location/Gazetteer.h"
#include "location/LocationManager.h"
#include "missions/GameKeys.h"
#include "missions/Missions.h"
#include "missions/Score.h"
#include "platform/Analytics.h"
#include "platform/Application.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "screens/PanoramaRemoteScreens.h"
#include "screens/ScreenText.h"
#include "screens/Sharing.h"
#include "service/api/ErrorManager.h"
#include "service/api/RelatedPanoramas.h"
#include "service/api/ServiceNotifications.h"
#include "service/publishing/SyncManager.h"
#include "store/ApplicationDefaults.h"
#include "store/LocationMission.h"
#include "store/StoreKeys.h"
#include "store/Context.h"
#include "store/Mission.h"
#include "store/Panorama.h"
#include "store/PanoramaThumbnail.h"
#include "store/User.h"
#include "ui/NavigationController.h"

namespace kv::screens {

using platform::L;

namespace {

// No manager, or a manager without credentials, gives nullopt; callers treat that as signed out
// (shoot, choosePanorama, signedIn) or pass it on to service calls as is.
std::optional<service::Credentials> credentialsOf(const app::Collaborators& c) {
  if (!c.credentialsManager || !c.credentialsManager->credentialsAvailable()) return std::nullopt;
  return c.credentialsManager->credentials();
}

// Null when there are no application defaults; callers pass the null on to list loading and store
// queries.
store::User* currentUser(const app::Collaborators& c) {
  return c.applicationDefaults ? c.applicationDefaults->currentUser() : nullptr;
}

// The look shared by the profile screens' empty-state labels; zero lines lets their long text
// wrap.
std::unique_ptr<ui::Label> placeholderLabel() {
  auto label = std::make_unique<ui::Label>();
  label->setFont(ui::Font::condensedBold(15));
  label->setTextColor(ui::Color::white(0.45));
  label->setAlignment(ui::TextAlignment::kCenter);
  label->setNumberOfLines(0);
  label->setIdentifier("placeholder");
  return label;
}

// Observers use the context's own notification center when there is a context, else the default
// center.
platform::NotificationCenter& notesOf(const app::Collaborators& c) {
  return c.managedObjectContext ? c.managedObjectContext->notificationCenter()
                                : platform::NotificationCenter::defaultCenter();
}

// A function-local static: one hook for the whole process, made on first use; setHook replaces it
// and hook() reads it. While it is empty, shoot() shows an alert instead.
MissionShooting::Hook& shootingHook() {
  static MissionShooting::Hook hook;
  return hook;
}

}  // namespace

void MissionShooting::setHook(Hook hook) { shootingHook() = std::move(hook); }
const MissionShooting::Hook& MissionShooting::hook() { return shootingHook(); }

// ---- The service's mission as the panorama screens submit to it --------------------------------

void ServiceMission::submitMissionWithPanorama(store::Panorama& panorama,
                                               const service::Credentials& credentials,
                                               Success success, Failure failure) {
  // With no sync manager there is no publisher: failure is called at once with a default
  // ServiceError and submitted_ is left as it was.
  if (!c_.syncManager) {
    failure(service::ServiceError{});
    return;
  }
  // Kept as a pointer so makeScoreScreen can pass the submitted panorama on to the score screen.
  submitted_ = &panorama;
  missions::Missions::submitMissionWithPanorama(
      *mission_, panorama, credentials, c_.syncManager->publisher(),
      [success](std::int64_t missionId, const nlohmann::json& ranking,
                service::RewardCache reward) {
        // The reward goes out as JSON only when it has a title, otherwise as null JSON.
        success({missionId, ranking, reward.hasTitle() ? reward.toJson() : nlohmann::json()});
      },
      [failure](const service::ErrorCache& error) { failure(error); });
}

store::Mission* ServiceMission::recordCompletedMission(store::Context& context,
                                                       store::Panorama& panorama,
                                                       std::int64_t missionId) const {
  return missions::Missions::recordCompletedMission(context, *mission_, panorama, missionId);
}

std::unique_ptr<ui::ViewController> ServiceMission::makeScoreScreen(
    const MissionSubmissionResult& result, ScoreScreenDelegate& delegate) {
  // A numeric ranking is read as a double and truncated (1234.9 gives 1234); any other JSON value
  // leaves the score at 0.
  std::int64_t score = 0;
  if (result.ranking.is_number()) score = static_cast<std::int64_t>(result.ranking.get<double>());
  return std::make_unique<ScoreRemoteViewController>(c_, score, submitted_, title(), delegate);
}

// ---- Missions tab ------------------------------------------------------------------------------

MissionRemoteListViewController::MissionRemoteListViewController() {
  setTitle(upper(L("Missions")));
}

MissionRemoteListViewController::~MissionRemoteListViewController() {
  // The table was given this object as data source and delegate; clearing both stops it calling
  // back once the controller is gone.
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

void MissionRemoteListViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(0.2));
  navigationItem().backTitle = L("Back");
  // Refresh reloads through loadMissions, which does nothing while there is no list controller.
  navigationItem().rightBarButtonItem =
      ui::BarButtonItem::button(L("Refresh"), [this] { loadMissions(); });
  updateBars();
  table_ = view()->add(std::make_unique<ui::TableView>(view()->bounds()));
  table_->setDataSource(this);
  table_->setDelegate(this);
  table_->reloadData();
  const auto& c = collaborators();
  // The list controller needs both the location manager and the context; without either, the table
  // stays empty and loading does nothing.
  if (c.locationManager && c.managedObjectContext) {
    list_ = std::make_unique<missions::MissionListController>(
        *c.locationManager, *c.managedObjectContext, c.errorManager);
    auto weak = weak_.get();
    // Through a weak pointer, so a change reported after this controller is destroyed is dropped.
    list_->setOnChange([weak] {
      if (auto* self = weak.get()) self->listDidChange();
    });
  }
}

void MissionRemoteListViewController::viewDidLayoutSubviews() {
  if (table_) table_->setFrame(view()->bounds());
}

void MissionRemoteListViewController::viewDidAppear(bool) {
  // Only the first appearance loads; after that the Refresh button does.
  if (appeared_) return;
  appeared_ = true;
  loadMissions();
}

void MissionRemoteListViewController::loadMissions() {
  if (!list_) return;
  // The current user is set again before each load, so a sign-in or sign-out between loads is
  // taken into account.
  list_->setCurrentUser(currentUser(collaborators()));
  list_->loadMissions();
}

void MissionRemoteListViewController::listDidChange() {
  if (!table_) return;
  // A header label is shown when the list controller has header text and removed when it has none;
  // the rows are reloaded in both cases.
  const auto header = list_->headerText();
  if (header) {
    auto label = std::make_unique<ui::Label>(ui::Rect{0, 0, view()->bounds().width, 64}, *header);
    label->setNumberOfLines(0);
    label->setAlignment(ui::TextAlignment::kCenter);
    label->setTextColor(ui::Color::white(0.85));
    label->setFont(ui::Font::condensedBold(14));
    label->setIdentifier("missionsHeader");
    table_->setTableHeaderView(std::move(label));
  } else {
    table_->setTableHeaderView(nullptr);
  }
  table_->reloadData();
}

int MissionRemoteListViewController::numberOfRowsInSection(ui::TableView&, int) {
  return list_ ? static_cast<int>(list_->missions().size()) : 0;
}

std::unique_ptr<ui::TableViewCell> MissionRemoteListViewController::cellForRowAtIndexPath(
    ui::TableView&, ui::IndexPath p) {
  auto mission = list_->missions()[static_cast<std::size_t>(p.row)];
  auto cell = std::make_unique<ui::TableViewCell>(ui::CellStyle::kSubtitle, "MissionCell");
  cell->textLabel()->setText(mission->title.value_or(""));
  std::string place = mission->location.title.value_or("");
  const std::string distance = mission->location.displayDistanceTitle();
  // "place · distance", or the distance alone when the mission has no place title.
  cell->detailTextLabel()->setText(place.empty() ? distance : place + " · " + distance);
  cell->imageView()->setImageName("TabBar-Missions.png");
  cell->setAccessoryType(ui::CellAccessory::kDisclosureIndicator);
  // A mission without a place title starts a description fetch each time its cell is built;
  // success reloads the table, which builds the cell again with the title now filled in. Fetch
  // errors are ignored here.
  if (!mission->location.title || mission->location.title->empty()) {
    // The first signed-in user who sees a mission without an address reports it.
    auto weak = weak_.get();
    mission->fetchLocationDescriptionWithCredentials(
        credentialsOf(collaborators()),
        [weak] {
          if (auto* self = weak.get(); self && self->table_) self->table_->reloadData();
        },
        [](const service::ErrorCache*) {});
  }
  return cell;
}

void MissionRemoteListViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  openMission(static_cast<std::size_t>(p.row));
}

void MissionRemoteListViewController::openMission(std::size_t index) {
  // An index past the end or a missing navigation controller opens nothing.
  if (!list_ || index >= list_->missions().size() || !navigationController()) return;
  // The radius comes from radius_ when it is set, else 1000 metres; the detail screen uses it to
  // find the user's panoramas shot close enough.
  const double radius = radius_ ? radius_() : 1000.0;
  navigationController()->pushViewController(std::make_unique<MissionRemoteDetailViewController>(
                                                 collaborators(), list_->missions()[index], radius),
                                             true);
}

// ---- Mission detail ----------------------------------------------------------------------------

MissionRemoteDetailViewController::MissionRemoteDetailViewController(
    const app::Collaborators& c, std::shared_ptr<service::MissionCache> mission,
    double radiusMeters)
    : c_(c), mission_(std::move(mission)), radius_(radiusMeters) {
  // The mission's title in capitals, or the localized "Mission" when it has none.
  setTitle(upper(mission_->title.value_or(L("Mission"))));
  navigationItem().backTitle = L("Back");
}

MissionRemoteDetailViewController::~MissionRemoteDetailViewController() {
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

void MissionRemoteDetailViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(0.93));
  table_ = view()->add(std::make_unique<ui::TableView>(view()->bounds(), ui::TableStyle::kGrouped));
  table_->setDataSource(this);
  table_->setDelegate(this);
  table_->reloadData();
  // As in the list, a missing place title is fetched; here a reported error goes to the error
  // manager, when there is one.
  if (!mission_->location.title || mission_->location.title->empty()) {
    auto weak = weak_.get();
    mission_->fetchLocationDescriptionWithCredentials(
        credentialsOf(c_),
        [weak] {
          if (auto* self = weak.get(); self && self->table_) self->table_->reloadData();
        },
        [weak](const service::ErrorCache* error) {
          auto* self = weak.get();
          if (self && error && self->c_.errorManager) self->c_.errorManager->handleError(*error);
        });
  }
}

void MissionRemoteDetailViewController::viewDidLayoutSubviews() {
  if (table_) table_->setFrame(view()->bounds());
}

// Both panorama lists are read again on every appearance, so panoramas shot or submitted meanwhile
// show up.
void MissionRemoteDetailViewController::viewWillAppear(bool) { reloadEligible(); }

void MissionRemoteDetailViewController::reloadEligible() {
  // Both lists are cleared first, so a failed fetch leaves its section empty instead of showing
  // the last result.
  eligible_.clear();
  submitted_.clear();
  if (c_.managedObjectContext) {
    auto found = c_.managedObjectContext->fetch<store::Panorama>(
        missions::Missions::missionPanoramasRequest(currentUser(c_), mission_->missionId));
    if (found) {
      submitted_ = *found;
    } else {
      LOG(ERROR) << "Unresolved error " << found.error().message;
    }
  }
  if (c_.managedObjectContext) {
    auto found = missions::Missions::eligiblePanoramas(*c_.managedObjectContext, *mission_,
                                                       currentUser(c_), radius_);
    if (found) {
      eligible_ = *found;
    } else {
      LOG(ERROR) << "Unresolved error " << found.error().message;
    }
  }
  if (table_) table_->reloadData();
}

int MissionRemoteDetailViewController::numberOfRowsInSection(ui::TableView&, int section) {
  switch (section) {
    case 0:
      // Section 0: place and distance, plus a description row only when the description is
      // non-empty.
      return mission_->desc && !mission_->desc->empty() ? 3 : 2;
    case 1:
      return 2;  // shoot; check in on Foursquare
    case 2:
      // Never fewer than one row: with nothing eligible, row 0 carries the "none close enough"
      // message.
      return std::max<int>(1, static_cast<int>(eligible_.size()));
    default:
      // Section 3, and any section number above it, show the submitted panoramas.
      return static_cast<int>(submitted_.size());
  }
}

std::string MissionRemoteDetailViewController::titleForHeaderInSection(ui::TableView&,
                                                                       int section) {
  // Only sections 2 and 3 have headers; the others get an empty title.
  if (section == 3) return L("Submitted for this mission");
  return section == 2 ? L("Your panoramas shot here") : std::string();
}

double MissionRemoteDetailViewController::heightForRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  if (p.section == 0 && p.row == 2) {
    // Roughly 28 characters per line at 22 points each plus 16, never under 44: 70 characters give
    // 1 + 2 = 3 lines and 82 points, 20 characters give 38 and so 44.
    const auto lines = 1 + mission_->desc.value_or("").size() / 28;
    return std::max(44.0, 22.0 * static_cast<double>(lines) + 16);
  }
  // Panorama rows (section 2 with items, section 3) are 56 high; every other row, including the
  // "none close enough" row, is 44.
  return (p.section == 2 && !eligible_.empty()) || p.section == 3 ? 56 : 44;
}

std::unique_ptr<ui::TableViewCell> MissionRemoteDetailViewController::cellForRowAtIndexPath(
    ui::TableView&, ui::IndexPath p) {
  if (p.section == 0) {
    // Place and distance are label-and-value rows; the description row uses the default style so
    // its text can wrap.
    auto cell = std::make_unique<ui::TableViewCell>(p.row == 2 ? ui::CellStyle::kDefault
                                                               : ui::CellStyle::kValue1);
    if (p.row == 0) {
      cell->textLabel()->setText(L("Place"));
      cell->detailTextLabel()->setText(mission_->location.displayLocationTitle());
    } else if (p.row == 1) {
      cell->textLabel()->setText(L("Distance"));
      // Without a known distance (no position here) the row would repeat the place.
      cell->detailTextLabel()->setText(mission_->location.distance
                                           ? mission_->location.displayDistanceTitle()
                                           : L("Unknown"));
    } else {
      cell->textLabel()->setText(mission_->desc.value_or(""));
      cell->textLabel()->setNumberOfLines(0);
    }
    return cell;
  }
  auto cell = std::make_unique<ui::TableViewCell>(ui::CellStyle::kSubtitle);
  // Row 1 of section 1 is the check-in at the mission's venue; row 0 below is shooting.
  if (p.section == 1 && p.row == 1) {
    cell->textLabel()->setText(L("Check in on Foursquare"));
    cell->imageView()->setImageName("Foursquare-Checkin.png");
    cell->setAccessoryType(ui::CellAccessory::kDisclosureIndicator);
    return cell;
  }
  if (p.section == 1) {
    cell->textLabel()->setText(L("Shoot a new panorama"));
    cell->imageView()->setImageName("TabBar-Camera.png");
    cell->setAccessoryType(ui::CellAccessory::kDisclosureIndicator);
    return cell;
  }
  if (p.section == 2 && eligible_.empty()) {
    cell->textLabel()->setText(L("None of your panoramas was shot close enough."));
    cell->textLabel()->setTextColor(ui::Color::white(0.45));
    return cell;
  }
  // Past the rows handled above only panorama rows remain: section 3 reads submitted_, section 2
  // reads eligible_.
  auto* panorama = (p.section == 3 ? submitted_ : eligible_)[static_cast<std::size_t>(p.row)];
  cell->textLabel()->setText(panorama->title().value_or(L("Untitled")));
  if (auto date = panorama->dateCreated()) cell->detailTextLabel()->setText(longDateString(*date));
  // The thumbnail bytes are copied into a shared buffer for the image view; without bytes a
  // placeholder image is shown.
  if (const auto* thumb = panorama->thumbnail(); thumb && thumb->data()) {
    cell->imageView()->setImageData(
        std::make_shared<const std::vector<std::uint8_t>>(*thumb->data()));
  } else {
    cell->imageView()->setImageName("Placeholder-Panorama.png");
  }
  cell->setAccessoryType(ui::CellAccessory::kDisclosureIndicator);
  return cell;
}

void MissionRemoteDetailViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  // At most one of these tests matches a row: each section, and section 1's row, names one action.
  if (p.section == 1 && p.row == 0) shoot();
  if (p.section == 1 && p.row == 1) checkin();
  if (p.section == 2) choosePanorama(static_cast<std::size_t>(p.row));
  if (p.section == 3) openSubmitted(static_cast<std::size_t>(p.row));
}

void MissionRemoteDetailViewController::openSubmitted(std::size_t index) {
  if (index >= submitted_.size() || !navigationController()) return;
  // No mission is passed, so the submitted panorama opens as a plain local detail.
  navigationController()->pushViewController(
      makeLocalDetailViewController(c_, submitted_[index], nullptr), true);
}

void MissionRemoteDetailViewController::checkin() {
  platform::Analytics::shared().logEvent("MISSION-CHECKIN-SELECTED",
                                         {{"action-origin", "Mission detail"}});
  // Only when a Sharing instance exists; the check-in carries the mission's coordinate and venue
  // id.
  if (Sharing* sharing = Sharing::shared()) {
    sharing->checkin({mission_->location.coordinate.latitude,
                      mission_->location.coordinate.longitude, mission_->foursquareId()});
  }
}

void MissionRemoteDetailViewController::shoot() {
  // Checked in this order: location first, then credentials, then the hook. A missing fix shows an
  // alert and nothing else.
  if (!c_.locationManager || !c_.locationManager->locationAvailable()) {
    ui::AlertView::create(L("Location unavailable"),
                          L("Please make sure that location services are enabled."), nullptr,
                          L("OK"))
        ->show();
    return;
  }
  if (!credentialsOf(c_)) {
    // Signed out: sign-in is presented on the tab bar controller, with this screen as weak
    // delegate; hideCredentialsViewControllerAutomatically then refreshes the lists.
    if (c_.tbc) presentCredentials(*c_.tbc, c_, weak_.get());
    return;
  }
  if (MissionShooting::hook()) {
    MissionShooting::hook()(c_, mission_);
  } else {
    ui::AlertView::create(L("Shoot a new panorama"),
                          L("Shooting for a mission is not available in this version."), nullptr,
                          L("OK"))
        ->show();
  }
}

void MissionRemoteDetailViewController::choosePanorama(std::size_t index) {
  if (index >= eligible_.size() || !navigationController()) return;
  if (!credentialsOf(c_)) {
    if (c_.tbc) presentCredentials(*c_.tbc, c_, weak_.get());
    return;
  }
  // The local detail submits through a ServiceMission built for this mission, and reports its end
  // to this screen through a weak delegate.
  auto detail = makeLocalDetailViewController(c_, eligible_[index],
                                              std::make_shared<ServiceMission>(c_, mission_));
  detail->setDelegate(weakDetailDelegate_.get());
  navigationController()->pushViewController(std::move(detail), true);
}

void MissionRemoteDetailViewController::panoramaDetailControllerDidFinishWithActionType(
    PanoramaLocalDetailViewController&, int type) {
  // Without a navigation controller nothing is popped; any other action type returns to this
  // detail screen.
  auto* nav = navigationController();
  if (!nav) return;
  if (type == 2) {
    // Submitted: back to the missions near the user.
    nav->popToRootViewControllerAnimated(true);
  } else {
    nav->popToViewController(this, true);
  }
}

// The lists are read again whether sign-in succeeded or not, since the current user may have
// changed.
void MissionRemoteDetailViewController::hideCredentialsViewControllerAutomatically(bool success) {
  if (c_.tbc) c_.tbc->dismissViewControllerAnimated(true);
  if (success) platform::Analytics::shared().logEvent("LOGIN-SELECTED");
  reloadEligible();
}

// ---- Score cell --------------------------------------------------------------------------------

std::unique_ptr<ui::TableViewCell> makeScoreCell(std::int64_t score, double width) {
  // scoreText supplies the big label, the bar's fraction and an optional description line.
  const auto text = missions::scoreText(score);
  auto cell = std::make_unique<ui::TableViewCell>(ui::CellStyle::kDefault, "ScoreCell");
  cell->setBackgroundColor(ui::Color::white(0.15));
  // Layout: score label from 8 to 64, description from 64 to 112, bar at 118 and 8 high, all inset
  // 16 on each side and clamped to zero width; this fits in the 140-point row of the score screen.
  auto* ring = cell->contentView()->add(
      std::make_unique<ui::ProgressView>(ui::Rect{16, 118, std::max(0.0, width - 32), 8}));
  ring->setProgress(text.ringFraction);
  auto* big = cell->contentView()->add(
      std::make_unique<ui::Label>(ui::Rect{16, 8, std::max(0.0, width - 32), 56}, text.label));
  big->setFont(ui::Font::condensedBold(44));
  big->setTextColor(ui::Color::rgb(222, 88, 36));
  big->setAlignment(ui::TextAlignment::kCenter);
  big->setIdentifier("scoreLabel");
  auto* description = cell->contentView()->add(std::make_unique<ui::Label>(
      ui::Rect{16, 64, std::max(0.0, width - 32), 48}, text.description.value_or("")));
  description->setNumberOfLines(0);
  description->setFont(ui::Font::condensedBold(14));
  description->setTextColor(ui::Color::white(0.7));
  description->setAlignment(ui::TextAlignment::kCenter);
  description->setIdentifier("scoreDescription");
  return cell;
}

// ---- Congratulation ----------------------------------------------------------------------------

ScoreRemoteViewController::ScoreRemoteViewController(const app::Collaborators& c,
                                                     std::int64_t score, store::Panorama* panorama,
                                                     std::string missionTitle,
                                                     ScoreScreenDelegate& delegate)
    : c_(c),
      score_(score),
      panoramaId_(panorama ? panorama->panoramaId() : std::nullopt),
      handle_(panorama ? panorama->handle() : std::nullopt),
      facebookThumbnail_(panorama ? panorama->facebookThumbnailUrlString() : std::nullopt),
      missionTitle_(std::move(missionTitle)),
      delegate_(delegate) {
  // The panorama's id, handle and thumbnail address are copied here; a null panorama leaves all
  // three empty, so the related fetch and the share page are both without a panorama.
  setTitle(upper(L("Congratulations")));
  // No way back to the edit screen: its submission is done (a second Submit would send it again).
  auto none = ui::BarButtonItem::flexibleSpace();
  none.style = ui::ButtonStyle::kPlain;
  navigationItem().leftBarButtonItem = none;
}

void ScoreRemoteViewController::viewDidLoad() {
  navigationItem().rightBarButtonItem = ui::BarButtonItem::button(
      L("Done"), [this] { delegate_.scoreViewControllerDidFinish(); }, ui::ButtonStyle::kDone);
  updateBars();
  view()->setBackgroundColor(ui::Color::white(0.2));
  table_ = view()->add(std::make_unique<ui::TableView>(view()->bounds(), ui::TableStyle::kGrouped));
  table_->setDataSource(this);
  table_->setDelegate(this);
  table_->reloadData();
  // Without a panorama id no related panoramas are fetched and section 2 stays empty.
  if (!panoramaId_) return;
  auto weak = weak_.get();
  service::fetchRelatedPanoramasWithCredentials(
      *panoramaId_, credentialsOf(c_),
      [weak](std::vector<std::shared_ptr<service::PanoramaCache>> related, std::int64_t) {
        if (auto* self = weak.get()) {
          self->related_ = std::move(related);
          self->table_->reloadData();
        }
      },
      [weak](const service::ErrorCache& error) {
        auto* self = weak.get();
        if (self && self->c_.errorManager) self->c_.errorManager->handleError(error);
      });
}

void ScoreRemoteViewController::viewDidLayoutSubviews() {
  if (table_) table_->setFrame(view()->bounds());
}

int ScoreRemoteViewController::numberOfRowsInSection(ui::TableView&, int section) {
  // Sections 0 (score) and 1 (share) have one row each; section 2 has one per related panorama.
  return section == 2 ? static_cast<int>(related_.size()) : 1;
}

std::string ScoreRemoteViewController::titleForHeaderInSection(ui::TableView&, int section) {
  return section == 2 && !related_.empty() ? L("Related panoramas") : std::string();
}

double ScoreRemoteViewController::heightForRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  return p.section == 0 ? 140 : (p.section == 2 ? 56 : 44);
}

std::unique_ptr<ui::TableViewCell> ScoreRemoteViewController::cellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath p) {
  // The score cell is laid out for the table's width less 20.
  if (p.section == 0) return makeScoreCell(score_, table.bounds().width - 20);
  auto cell = std::make_unique<ui::TableViewCell>(ui::CellStyle::kSubtitle);
  if (p.section == 1) {
    cell->textLabel()->setText(L("Share"));
    cell->setAccessoryType(ui::CellAccessory::kDisclosureIndicator);
    return cell;
  }
  const auto& r = *related_[static_cast<std::size_t>(p.row)];
  cell->textLabel()->setText(r.title.value_or(""));
  cell->detailTextLabel()->setText(r.author ? r.author->username.value_or("") : "");
  cell->setAccessoryType(ui::CellAccessory::kDisclosureIndicator);
  return cell;
}

void ScoreRemoteViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  if (p.section == 1) {
    share();
    return;
  }
  // A row past the related list opens nothing.
  if (p.section == 2 && p.row < static_cast<int>(related_.size())) {
    openRemotePanoramaDetail(c_, related_[static_cast<std::size_t>(p.row)], "Congratulations");
  }
}

void ScoreRemoteViewController::share() {
  platform::Analytics::shared().logEvent("MISSION-SHARE-SELECTED",
                                         {{"action-origin", "Congratulations"}});
  // A Share tap while the sheet is showing dismisses it as if Cancel were pressed, instead of
  // opening a second one.
  if (sheet_ && sheet_->isVisible()) {
    sheet_->dismissWithClickedButtonIndex(sheet_->cancelButtonIndex());
    return;
  }
  sheet_ = ui::AlertView::createActionSheet(
      L("Share"), weakSheet_.get(), {L("Twitter"), L("Facebook"), L("Email"), L("Cancel")}, 3);
  // On a pad the sheet is anchored to this screen's frame in the window.
  if (platform::Application::shared().isPad() && isViewLoaded())
    sheet_->setAnchor(view()->frameInWindow());
  sheet_->show();
}

void ScoreRemoteViewController::alertViewDidDismissWithButtonIndex(ui::AlertView&, int index) {
  sheet_.reset();
  // The sheet is released first. Buttons 0 to 2 map to sharing channels; Cancel, a negative index
  // or no Sharing instance shares nothing.
  if (index < 0 || index > 2 || !Sharing::shared()) return;
  // The mission's texts, with the page of the panorama just submitted.
  Sharing::shared()->share(static_cast<Sharing::Channel>(index),
                           {handle_.value_or(""), facebookThumbnail_,
                            sharing::ShareContext::kMission, "Congratulations"});
}

// ---- Profile: ranking --------------------------------------------------------------------------

ScoreLocalViewController::ScoreLocalViewController(const app::Collaborators& c) : c_(c) {
  // Sign-in, sign-up and sign-out all refetch the score; a score change only redraws it.
  auto& notes = notesOf(c_);
  for (const char* name : {service::kLoginCredentialsSucceededNotification,
                           service::kRegisterCredentialsSucceededNotification,
                           service::kLogoutCredentialsSucceededNotification}) {
    subscriptions_.push_back(notes.observe(name, [this](const platform::Note&) { fetchScore(); }));
  }
  subscriptions_.push_back(notes.observe(missions::kUserScoreDidChangeValueNotification,
                                         [this](const platform::Note&) { refresh(); }));
}

ScoreLocalViewController::~ScoreLocalViewController() {
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

bool ScoreLocalViewController::signedIn() const { return credentialsOf(c_).has_value(); }

// Zero when there is no current user or no stored score.
std::int64_t ScoreLocalViewController::shownScore() const {
  auto* user = currentUser(c_);
  return user ? user->score().value_or(0) : 0;
}

// Redrawn first, so the stored score shows at once; the fetch needs both a current user and
// credentials, and success and failure both redraw again.
void ScoreLocalViewController::fetchScore() {
  refresh();
  auto* user = currentUser(c_);
  const auto credentials = credentialsOf(c_);
  if (!user || !credentials) return;
  auto weak = weak_.get();
  missions::fetchScoreWithCredentials(
      *user, credentials,
      [weak] {
        if (auto* self = weak.get()) self->refresh();
      },
      [weak](const service::ErrorCache& error) {
        auto* self = weak.get();
        if (!self) return;
        self->refresh();
        if (self->c_.errorManager) self->c_.errorManager->handleError(error);
      });
}

void ScoreLocalViewController::refresh() {
  if (button_) {
    // When a button is attached, it shows the score's label with "Ranking" beneath.
    button_->setTitle(missions::scoreText(shownScore()).label);
    button_->setSubtitle(L("Ranking"));
  }
  if (!table_) return;
  table_->reloadData();
  // The sign-in prompt is shown only while signed out.
  placeholder_->setHidden(signedIn());
}

int ScoreLocalViewController::numberOfRowsInSection(ui::TableView&, int) {
  // One score row when signed in, none otherwise.
  return signedIn() ? 1 : 0;
}

std::unique_ptr<ui::TableViewCell> ScoreLocalViewController::cellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath) {
  return makeScoreCell(shownScore(), table.bounds().width);
}

void ScoreLocalViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(0.2));
  table_ = view()->add(std::make_unique<ui::TableView>(view()->bounds()));
  table_->setDataSource(this);
  table_->setDelegate(this);
  table_->reloadData();
  placeholder_ = view()->add(placeholderLabel());
  placeholder_->setText(L("Log in to view your ranking"));
  // Laid out and refreshed at once, so the placeholder has its frame and visibility before the
  // first display.
  viewDidLayoutSubviews();
  refresh();
}

void ScoreLocalViewController::viewDidLayoutSubviews() {
  if (!table_) return;
  const ui::Rect b = view()->bounds();
  table_->setFrame(b);
  placeholder_->setFrame({24, 40, std::max(0.0, b.width - 48), 80});
}

// Every appearance refetches the score.
void ScoreLocalViewController::viewWillAppear(bool) { fetchScore(); }

// ---- Profile: completed missions ---------------------------------------------------------------

MissionLocalListViewController::MissionLocalListViewController(const app::Collaborators& c)
    : c_(c) {
  // A change of user means a different set of missions, so each credentials notification refetches
  // them.
  auto& notes = notesOf(c_);
  for (const char* name : {service::kLoginCredentialsSucceededNotification,
                           service::kRegisterCredentialsSucceededNotification,
                           service::kLogoutCredentialsSucceededNotification}) {
    subscriptions_.push_back(
        notes.observe(name, [this](const platform::Note&) { fetchMissions(); }));
  }
}

MissionLocalListViewController::~MissionLocalListViewController() {
  if (list_) list_->setDelegate(nullptr);
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

void MissionLocalListViewController::fetchMissions() {
  if (!c_.managedObjectContext) return;
  // The old results controller's delegate is cleared before it is replaced, so it cannot call back
  // into this screen afterwards.
  if (list_) list_->setDelegate(nullptr);
  list_ = std::make_unique<store::FetchedResultsController>(
      *c_.managedObjectContext, missions::Missions::localMissionsRequest(currentUser(c_)));
  // A failed fetch is only logged; the new controller is installed anyway and the list may show no
  // missions.
  if (Status s = list_->performFetch(); !s) LOG(ERROR) << "Unresolved error " << s.error().message;
  list_->setDelegate(this);
  refresh();
}

void MissionLocalListViewController::refresh() {
  if (button_) {
    // When a button is attached, it shows the count with "Missions" beneath.
    button_->setTitle(std::to_string(count()));
    button_->setSubtitle(L("Missions"));
  }
  if (!table_) return;
  table_->reloadData();
  // The empty-state text shows only when there are no missions.
  placeholder_->setHidden(count() != 0);
}

int MissionLocalListViewController::numberOfRowsInSection(ui::TableView&, int) {
  return static_cast<int>(count());
}

store::Mission* MissionLocalListViewController::missionAt(std::size_t index) const {
  // Null past the end; the cell builder returns a blank cell for such a row.
  if (index >= count()) return nullptr;
  return static_cast<store::Mission*>(list_->objectAtIndex(index));
}

std::unique_ptr<ui::TableViewCell> MissionLocalListViewController::cellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath p) {
  auto* mission = missionAt(static_cast<std::size_t>(p.row));
  auto cell = std::make_unique<ui::TableViewCell>(ui::CellStyle::kSubtitle, "MissionCell");
  if (!mission) return cell;
  cell->setFrame({0, 0, table.frame().width, 56});
  cell->setAccessoryType(ui::CellAccessory::kDisclosureIndicator);
  // The swipe menu: the mission's enabled actions (share only once its last panorama has a page).
  std::vector<std::unique_ptr<ui::Button>> buttons;
  for (const auto& action : mission->availableActions()) {
    auto b = std::make_unique<ui::Button>(ui::Rect{}, action.title);
    b->setStyle(ui::ButtonStyle::kDark);
    b->setTag(action.tag);
    b->setIdentifier("action" + std::to_string(action.tag));
    // The button captures the mission's object id and the action tag, not the row: on a tap it
    // looks the id up among the current missions, so a list changed since the cell was built still
    // acts on the right mission, and a mission gone meanwhile does nothing.
    b->addTarget(ui::ControlEvent::kTouchUpInside,
                 [weak = weak_.get(), id = mission->objectID(), tag = action.tag](ui::Control&) {
                   auto* self = weak.get();
                   if (!self) return;
                   for (std::size_t i = 0; i < self->count(); ++i) {
                     if (!(self->missionAt(i)->objectID() == id)) continue;
                     // The revealed swipe row is closed before the action starts.
                     if (self->table_) self->table_->closeRevealedRow();
                     if (tag == store::Mission::kShareTag) self->shareMission(i);
                     if (tag == store::Mission::kDeleteTag) self->deleteMission(i);
                     return;
                   }
                 });
    buttons.push_back(std::move(b));
  }
  cell->setSwipeButtons(std::move(buttons));
  cell->textLabel()->setText(mission->title().value_or(""));
  const auto panoramas = mission->panoramas().size();
  // For example "1 panorama" or "3 panoramas", followed by " · date" when the mission has a
  // creation date.
  std::string detail =
      std::to_string(panoramas) + " " + (panoramas == 1 ? L("panorama") : L("panoramas"));
  if (auto date = mission->dateCreated()) detail += " · " + longDateString(*date);
  cell->detailTextLabel()->setText(detail);
  cell->imageView()->setImageName("TabBar-Missions.png");
  return cell;
}

void MissionLocalListViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  openMission(static_cast<std::size_t>(p.row));
}

void MissionLocalListViewController::openMission(std::size_t index) {
  store::Mission* mission = missionAt(index);
  // nav_ is used when set, otherwise this screen's own navigation controller.
  ui::NavigationController* nav = nav_ ? nav_ : navigationController();
  if (!mission || !nav) return;
  // The detail of a mission as the device remembers it: its place, its venue and what the user
  // submitted for it.
  nlohmann::json attributes = {{"mission_id", mission->missionId().value_or(0)},
                               {"title", mission->title().value_or("")}};
  if (mission->desc()) attributes["description"] = *mission->desc();
  if (mission->handle()) attributes["handle"] = *mission->handle();
  if (mission->foursquareId())
    attributes["foursquare"] = {{"foursquare_id", "FS-" + *mission->foursquareId()}};
  if (const store::LocationMission* place = mission->location()) {
    // A missing latitude or longitude becomes 0 here, but the distance is added only when both are
    // known along with a current location.
    attributes["location"] = {{"lat", place->lat().value_or(0)}, {"lng", place->lng().value_or(0)}};
    if (place->title()) attributes["location"]["title"] = *place->title();
    // How far it is from here, when the device knows where it is.
    if (c_.locationManager && c_.locationManager->currentLocation() && place->lat() &&
        place->lng()) {
      const auto& here = *c_.locationManager->currentLocation();
      attributes["distance"] = location::Gazetteer::distanceMeters(here.latitude, here.longitude,
                                                                   *place->lat(), *place->lng());
    }
  }
  platform::Analytics::shared().logEvent("MISSION-DETAIL-DISPLAYED",
                                         {{"action-origin", "Profile"}});
  nav->pushViewController(std::make_unique<MissionRemoteDetailViewController>(
                              c_, std::make_shared<service::MissionCache>(attributes),
                              store::kDefaultLocationRadiusMeters),
                          true);
}

void MissionLocalListViewController::shareMission(std::size_t index) {
  store::Mission* mission = missionAt(index);
  // Shared only when the mission reports sharing enabled.
  if (!mission || !mission->shareEnabled()) return;
  platform::Analytics::shared().logEvent("MISSION-SHARE-SELECTED", {{"action-origin", "Profile"}});
  // The action and the mission's id are kept until the sheet is dismissed; the one dismissal
  // callback tells share from delete by pending_.
  pending_ = Pending::kShare;
  pendingMission_ = mission->objectID();
  sheet_ = ui::AlertView::createActionSheet(
      L("Share"), weakSheet_.get(), {L("Twitter"), L("Facebook"), L("Email"), L("Cancel")}, 3);
  sheet_->show();
}

void MissionLocalListViewController::deleteMission(std::size_t index) {
  store::Mission* mission = missionAt(index);
  if (!mission) return;
  pending_ = Pending::kDelete;
  pendingMission_ = mission->objectID();
  // In this sheet Delete is button 0 and Cancel is button 1.
  sheet_ = ui::AlertView::createActionSheet(
      L("This device forgets the mission; what you submitted stays on Kelvora."), weakSheet_.get(),
      {L("Delete"), L("Cancel")}, 1);
  sheet_->show();
}

void MissionLocalListViewController::alertViewDidDismissWithButtonIndex(ui::AlertView&,
                                                                        int index) {
  // The pending action and id are taken and reset at once, so a later dismissal finds nothing to
  // do.
  const Pending pending = std::exchange(pending_, Pending::kNone);
  const auto id = std::exchange(pendingMission_, std::nullopt);
  sheet_.reset();
  store::Mission* mission = nullptr;
  // The mission is found again by id among the current results, since the list may have changed
  // while the sheet was up.
  for (std::size_t i = 0; id && i < count(); ++i) {
    if (missionAt(i)->objectID() == *id) mission = missionAt(i);
  }
  if (!mission) return;  // gone meanwhile (signed out)
  if (pending == Pending::kDelete && index == 0) {
    platform::Analytics::shared().logEvent("MISSION-DELETE-SELECTED",
                                           {{"action-origin", "Profile"}});
    // Deleted through the sync manager when there is one, otherwise locally, with a failure only
    // logged.
    if (c_.syncManager) {
      c_.syncManager->deleteSelectedMission(mission);
    } else if (Status s = mission->deleteMission(); !s) {
      LOG(ERROR) << "Unresolved error " << s.error().message;
    }
    return;
  }
  // Buttons 0 to 2 share through their channel, and only when the mission's last assigned panorama
  // has a handle.
  if (pending == Pending::kShare && index >= 0 && index <= 2 && Sharing::shared()) {
    const store::Panorama* last = mission->lastPanoramaAssigned();
    if (!last || !last->handle()) return;
    Sharing::shared()->share(static_cast<Sharing::Channel>(index),
                             {*last->handle(), last->facebookThumbnailUrlString(),
                              sharing::ShareContext::kMission, "Profile"});
  }
}

void MissionLocalListViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(1));
  table_ = view()->add(std::make_unique<ui::TableView>(view()->bounds()));
  table_->setDataSource(this);
  table_->setDelegate(this);
  table_->reloadData();
  placeholder_ = view()->add(placeholderLabel());
  placeholder_->setText(
      L("You have not accepted any missions yet.\nAccept your first mission and join the action "
        "by tapping on the Missions section and choosing a mission near you."));
  viewDidLayoutSubviews();
  // Missions are fetched here only the first time; after that the credentials notifications
  // refetch them.
  if (!list_) fetchMissions();
  refresh();
}

void MissionLocalListViewController::viewDidLayoutSubviews() {
  if (!table_) return;
  const ui::Rect b = view()->bounds();
  table_->setFrame(b);
  // The empty-state text sits 20 points down, inset 24 on each side, 120 high.
  placeholder_->setFrame({24, 20, std::max(0.0, b.width - 48), 120});
}

}  // namespace kv::screens
