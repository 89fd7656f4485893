/*
 * Builds the settings screen as a grouped four-section table whose controller is its own data
 * source and delegate, plus a small screen that loads one web address into a web view. Switch
 * values are read from the application defaults once at construction, edited in member copies by
 * switchChanged, and written back only when done runs. Sign-out goes through a confirmation alert
 * and a progress overlay, and sign-in presents the credentials flow. Both end by reloading the
 * table so the account section's row count follows the new state. Page rows push a web screen
 * whose address comes from the environment's base address.
 */
#include "screens/SettingsViewController.h"

#include <algorithm>

#include "accounts/CredentialsManager.h"
#include "platform/Analytics.h"
#include "platform/Localization.h"
#include "screens/PanoramaLocalDetailViewController.h"
#include "screens/ScreenText.h"
#include "store/ApplicationDefaults.h"
#include "store/User.h"
#include "ui/NavigationController.h"

namespace kv::screens {

using platform::L;

namespace {

// Tags carried by each switch and handed back to switchChanged. Values are matched case by case
// there, so a new switch needs a new tag and a new case.
enum SwitchTag { kStorage = 0, kGyro = 1, kPublish = 2, kEmail = 3 };

// Title, relative web path and analytics event of a linked page; visitPage takes all three from
// one of the constants below.
struct Page {
  const char* title;
  const char* path;
  const char* event;
};
constexpr Page kHowTo{"How to shoot panoramas", "how-to-shoot-panoramas/",
                      "HOW-TO-SHOOT-PANORAMAS-SELECTED"};
constexpr Page kAbout{"About", "about", "ABOUT-SELECTED"};
constexpr Page kTerms{"Terms & Conditions of use", "terms-of-use", "TERMS-OF-USE-SELECTED"};
constexpr Page kPrivacy{"Privacy policy", "privacy-policy", "PRIVACY-POLICY-SELECTED"};

}  // namespace

// Only stores the address and upper-cases the title; the web view is created in viewDidLoad, so
// webView() is null until the view loads.
WebViewController::WebViewController(std::string title, std::string url) : url_(std::move(url)) {
  setTitle(upper(std::move(title)));
  navigationItem().backTitle = L("Back");
}

void WebViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(0.93));
  // The view owns the web view and web_ only borrows it for layout and the accessor. An empty
  // address leaves the web view blank.
  web_ = view()->add(std::make_unique<ui::WebView>(view()->bounds()));
  if (!url_.empty()) web_->loadRequest(url_);
}

// Guarded because web_ stays null until viewDidLoad has run.
void WebViewController::viewDidLayoutSubviews() {
  if (web_) web_->setFrame(view()->bounds());
}

// Copies the four switch values once from the application defaults. Without defaults all four stay
// false, and done later writes nothing back.
SettingsViewController::SettingsViewController(const app::Collaborators& c, SettingsEnvironment env)
    : c_(c), env_(std::move(env)) {
  setTitle(upper(L("Settings")));
  if (auto* d = c_.applicationDefaults) {
    automaticStorage_ = d->automaticStorage();
    gyro_ = d->isGyroEnabled();
    automaticPublish_ = d->automaticPublish();
    automaticEmail_ = d->automaticEmail();
  }
}

// Detaches the table from this controller so the table keeps no pointer to a destroyed data source
// or delegate.
SettingsViewController::~SettingsViewController() {
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

// True only when a credentials manager exists and reports credentials. This decides the account
// section's row count, the first account row's text and what tapping that row does.
bool SettingsViewController::signedIn() const {
  return c_.credentialsManager && c_.credentialsManager->credentialsAvailable();
}

void SettingsViewController::viewDidLoad() {
  // The Done callback captures this; done saves the switch copies and dismisses the presented
  // screen.
  navigationItem().rightBarButtonItem = ui::BarButtonItem::button(
      L("Done"), [this] { done(); }, ui::ButtonStyle::kDone);
  navigationItem().backTitle = L("Back");
  updateBars();
  view()->setBackgroundColor(ui::Color::white(0.93));
  // The view owns the table and table_ only borrows it; the data source methods below fill it on
  // reloadData.
  table_ = view()->add(std::make_unique<ui::TableView>(view()->bounds(), ui::TableStyle::kGrouped));
  table_->setDataSource(this);
  table_->setDelegate(this);
  table_->reloadData();
}

void SettingsViewController::viewDidLayoutSubviews() {
  if (table_) table_->setFrame(view()->bounds());
}

// Section 0 holds two switches and two page rows, and section 2 holds the version. Section 1 has
// the login row, plus the publish and email switches when signed in (3 rows, else 1). Sections
// past 2 fall to the default of 2, which are the two legal pages.
int SettingsViewController::numberOfRowsInSection(ui::TableView&, int section) {
  switch (section) {
    case 0:
      return 4;
    case 1:
      return signedIn() ? 3 : 1;
    case 2:
      return 1;
    default:
      return 2;
  }
}

// numberOfSections returns 4, so section indexes 0 to 3 pick the header straight from this
// four-entry table.
std::string SettingsViewController::titleForHeaderInSection(ui::TableView&, int section) {
  static const char* const kHeaders[] = {"General", "Account", "About", "Legal"};
  return upper(L(kHeaders[section]));
}

// Only the legal section has a footer; heightForFooterInSection gives it 40 points and 0 to the
// others.
std::string SettingsViewController::titleForFooterInSection(ui::TableView&, int section) {
  return section == 3 ? L("Kelvora panoramas are shared under the terms of use.") : std::string();
}

std::unique_ptr<ui::TableViewCell> SettingsViewController::cellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath p) {
  // Places the switch 92 points in from the table's right edge. Its change handler captures this
  // and the tag, so flipping it calls switchChanged with the tag and the new state. The
  // untranslated label also becomes the switch's identifier.
  auto switchCell = [&](const char* text, int tag, bool on) {
    auto cell = std::make_unique<ui::TableViewCell>(ui::CellStyle::kDefault, "SwitchCell");
    cell->textLabel()->setText(L(text));
    cell->textLabel()->setFont(ui::Font::condensedBold(16));
    auto sw = std::make_unique<ui::Switch>(ui::Rect{table.bounds().width - 92, 8, 60, 28});
    sw->setOn(on);
    sw->setTag(tag);
    sw->setIdentifier(text);
    sw->addTarget(ui::ControlEvent::kValueChanged, [this, tag](ui::Control& control) {
      switchChanged(tag, static_cast<ui::Switch&>(control).isOn());
    });
    cell->contentView()->add(std::move(sw));
    return cell;
  };
  // Disclosure row for entries that open something; the text is passed in already translated.
  auto plain = [&](const std::string& text) {
    auto cell = std::make_unique<ui::TableViewCell>(ui::CellStyle::kDefault);
    cell->textLabel()->setText(text);
    cell->textLabel()->setFont(ui::Font::condensedBold(16));
    cell->setAccessoryType(ui::CellAccessory::kDisclosureIndicator);
    return cell;
  };
  switch (p.section) {
    case 0:
      if (p.row == 0) return switchCell("Save to Camera roll", kStorage, automaticStorage_);
      if (p.row == 1) return switchCell("Enable gyro", kGyro, gyro_);
      return plain(L(p.row == 2 ? kHowTo.title : kAbout.title));
    case 1: {
      // Rows 1 and 2 exist only while signed in, because numberOfRowsInSection returns 1
      // otherwise, so they are matched before the sign-in check.
      if (p.row == 1) return switchCell("Upload to Kelvora", kPublish, automaticPublish_);
      if (p.row == 2) return switchCell("Send email on publish", kEmail, automaticEmail_);
      if (!signedIn()) return plain(L("Register or log in to Kelvora"));
      // The %@ in the localized pattern is replaced by the current username; a missing user or
      // username puts an empty string there.
      std::string text = L("Log out %@");
      auto* user = c_.applicationDefaults ? c_.applicationDefaults->currentUser() : nullptr;
      text.replace(text.find("%@"), 2, user ? user->username().value_or("") : "");
      return plain(text);
    }
    case 2: {
      // The value style shows the environment's version string as the detail text.
      auto cell = std::make_unique<ui::TableViewCell>(ui::CellStyle::kValue1);
      cell->textLabel()->setText(L("Version"));
      cell->detailTextLabel()->setText(env_.version);
      return cell;
    }
    default:
      return plain(L(p.row == 0 ? kTerms.title : kPrivacy.title));
  }
}

// Taps on switch rows, the signed-in switch rows and the version row fall through every branch and
// do nothing.
void SettingsViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  if (p.section == 0 && p.row >= 2) {
    const Page& page = p.row == 2 ? kHowTo : kAbout;
    visitPage(page.title, page.path, page.event);
  } else if (p.section == 1 && p.row == 0) {
    signedIn() ? displayLogoutDialog() : displayLoginDialog();
  } else if (p.section == 3) {
    const Page& page = p.row == 0 ? kTerms : kPrivacy;
    visitPage(page.title, page.path, page.event);
  }
}

// Changes only the screen's copy and logs an event; nothing reaches the application defaults until
// done. Unknown tags are ignored.
void SettingsViewController::switchChanged(int tag, bool on) {
  switch (tag) {
    case kStorage:
      // The desktop keeps copies in the Pictures folder; no permission to ask for.
      automaticStorage_ = on;
      platform::Analytics::shared().logEvent("SETTINGS-AUTOMATIC-STORAGE-CHANGED");
      break;
    case kGyro:
      gyro_ = on;
      platform::Analytics::shared().logEvent("SETTINGS-GYRO-ENABLED-CHANGED");
      break;
    case kPublish:
      automaticPublish_ = on;
      platform::Analytics::shared().logEvent("SETTINGS-AUTOMATIC-PUBLISH-CHANGED");
      break;
    case kEmail:
      automaticEmail_ = on;
      platform::Analytics::shared().logEvent("SETTINGS-AUTOMATIC-EMAIL-NOTIFICATION-CHANGED");
      break;
    default:
      break;
  }
}

// Writes all four copies back, changed or not. Dismissal goes through whatever presented the
// navigation controller, or this screen when there is none; with no presenter nothing is
// dismissed.
void SettingsViewController::done() {
  if (auto* d = c_.applicationDefaults) {
    d->setAutomaticStorage(automaticStorage_);
    d->setIsGyroEnabled(gyro_);
    d->setAutomaticPublish(automaticPublish_);
    d->setAutomaticEmail(automaticEmail_);
  }
  ui::ViewController* presented =
      navigationController() ? static_cast<ui::ViewController*>(navigationController()) : this;
  if (auto* presenter = presented->presentingViewController()) {
    presenter->dismissViewControllerAnimated(true);
  }
}

// logoutAlert_ keeps the alert so the dismissal callback can tell it apart from other alerts. The
// delegate is passed as a weak handle.
void SettingsViewController::displayLogoutDialog() {
  logoutAlert_ = ui::AlertView::create(L("Logout"), L("Are you sure you want to log out?"),
                                       weakAlerts_.get(), L("Cancel"), {L("Logout")});
  logoutAlert_->show();
}

void SettingsViewController::alertViewDidDismissWithButtonIndex(ui::AlertView& alert,
                                                                int buttonIndex) {
  // Logs out only for this screen's own alert and only for a button other than Cancel.
  if (&alert == logoutAlert_.get() && buttonIndex != alert.cancelButtonIndex()) logout();
}

// Shows a progress overlay, over the navigation controller's view when there is one, and then
// signs out. The completion holds only a weak handle, so it does nothing if the screen is gone.
// Otherwise it hides the overlay and reloads the table, shrinking the account section to one row.
// When the environment has user defaults, the service sign-out is given them; otherwise the plain
// logout runs.
void SettingsViewController::logout() {
  if (!c_.credentialsManager) return;
  hud_ = ui::ProgressHUD::showHUDAddedTo(
      navigationController() ? navigationController()->view() : view(),
      L("Deleting user panoramas"));
  platform::Analytics::shared().logEvent("LOGOUT-SELECTED");
  auto weak = weak_.get();
  auto finished = [weak] {
    auto* self = weak.get();
    if (!self) return;
    if (self->hud_) self->hud_->hide();
    self->hud_ = nullptr;
    if (self->table_) self->table_->reloadData();
  };
  if (env_.userDefaults) {
    c_.credentialsManager->signOutFromServiceWithBlock(*env_.userDefaults, finished);
  } else {
    c_.credentialsManager->logoutWithBlock(finished);
  }
}

// Presents the credentials flow from the navigation controller when present, with a weak handle to
// this screen as its delegate.
void SettingsViewController::displayLoginDialog() {
  presentCredentials(
      navigationController() ? *static_cast<ui::ViewController*>(navigationController()) : *this,
      c_, weak_.get());
}

// Reloads first so a successful sign-in shows the extra account rows. Then it dismisses the flow
// from the same presenter displayLoginDialog used, and logs only on success.
void SettingsViewController::hideCredentialsViewControllerAutomatically(bool success) {
  if (table_) table_->reloadData();
  ui::ViewController* presenter =
      navigationController() ? static_cast<ui::ViewController*>(navigationController()) : this;
  presenter->dismissViewControllerAnimated(true);
  if (success) platform::Analytics::shared().logEvent("LOGIN-SELECTED");
}

void SettingsViewController::visitPage(const std::string& title, const std::string& path,
                                       const std::string& event) {
  std::string base = env_.webBaseUrl;
  if (!base.empty() && base.back() != '/') base += '/';
  // Without a navigation controller nothing is pushed, but the event is still logged.
  if (auto* nav = navigationController()) {
    nav->pushViewController(std::make_unique<WebViewController>(L(title), base + path + "?o=mapp"),
                            true);
  }
  platform::Analytics::shared().logEvent(event);
}

}  // namespace kv::screens
