/*
 * Builds the modal screens that Sharing presents: the Facebook, tweet and mail composers, the
 * Foursquare venue picker with its check-in screen, and the screen that takes a platform's
 * authorisation callback. Each screen holds a reference to the Sharing object and works through
 * its clients, environment and authorize(). Every asynchronous answer captures a weak pointer, so
 * a screen that has closed ignores late results. Screens close through dismissSharingScreen, which
 * dismisses the navigation container they were presented in. The picker pushes the check-in screen
 * onto its own container, so a finished check-in closes both.
 */
#include "screens/SharingScreens.h"

#include <algorithm>
#include <cmath>

#include "location/LocationManager.h"
#include "platform/Application.h"
#include "platform/Json.h"
#include "platform/Localization.h"
#include "service/api/ErrorController.h"
#include "service/api/ServiceNotifications.h"
#include "sharing/MailMessage.h"
#include "ui/NavigationController.h"
#include "viewing/ImageCacher.h"

namespace kv::screens {

using platform::L;

namespace {

// All sharing errors go to the one shared error controller, which decides how to show them.
void showError(const service::ServiceError& error) {
  service::ErrorController::sharedController().handleError(error);
}

// Closes the navigation container a sharing screen was presented in.
void dismissSharingScreen(ui::ViewController& vc) {
  // Inside a navigation container, the container is what was presented, so it is dismissed from
  // its presenter; a bare screen dismisses itself.
  ui::ViewController* presented =
      vc.navigationController() ? static_cast<ui::ViewController*>(vc.navigationController()) : &vc;
  // A screen that was never presented has no presenter, and nothing happens.
  if (auto* presenter = presented->presentingViewController())
    presenter->dismissViewControllerAnimated(true);
}

// Builds a label with the given font, colour and line count; 0 lines lets the text wrap without
// limit, as the mail body and descriptions use it.
std::unique_ptr<ui::Label> label(ui::Font font, ui::Color color, int lines = 1) {
  auto l = std::make_unique<ui::Label>();
  l->setFont(font);
  l->setTextColor(color);
  l->setNumberOfLines(lines);
  return l;
}

// Rough height of a wrapped text at about 7 points a character (15-point type).
double wrappedHeight(const std::string& text, double width, double lineHeight = 19) {
  // At least one character per line, so a zero or negative width cannot divide by zero; a width of
  // 72 gives 10 characters a line.
  const double perLine = std::max(1.0, width / 7.2);
  double lines = 0;
  std::size_t start = 0;
  // Each newline-separated segment counts at least one line, so empty text and a trailing newline
  // each add a line; with 10 per line, "abc\ndefgh" gives 1 + 1 = 2 lines, that is 38 points at
  // 19.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines += std::max(1.0, std::ceil(static_cast<double>(end - start) / perLine));
    start = end + 1;
  }
  return lines * lineHeight;
}

}  // namespace

// Wraps a sharing screen in a navigation container of the given style and presents it over the
// topmost screen.
void presentSharingScreen(Sharing& sharing, std::unique_ptr<ui::ViewController> root,
                          ui::NavigationStyle style) {
  auto nav = std::make_unique<ui::NavigationController>(std::move(root), style);
  // On a pad the container is presented as a form sheet.
  if (platform::Application::shared().isPad())
    nav->setModalPresentationStyle(ui::ModalPresentationStyle::kFormSheet);
  // With no topmost screen the container is destroyed here and nothing appears.
  if (auto* top = sharing.topPresenter()) top->presentViewController(std::move(nav), true);
}

// ---- Facebook ----------------------------------------------------------------------------------

FacebookViewController::FacebookViewController(Sharing& sharing, ShareItem item)
    : sharing_(sharing), item_(std::move(item)), composer_(sharing.facebook()) {
  // The composer is filled before the view loads, with no message of its own, so viewDidLoad can
  // read its title and URL strings and whether each is hidden.
  composer_.postTitle(sharing::facebookTitle(item_.context), std::nullopt, sharing_.pageUrl(item_),
                      item_.facebookThumbnail);
  // The composer reports back through a weak pointer, so a closed screen receives no calls.
  composer_.setDelegate(weak_.get());
  // The error controller's answer to "You have not authorized this application...": the session
  // is closed and its token cleared; "Yes" authorises again and posts, "No" closes the composer.
  errorObserver_ = platform::NotificationCenter::defaultCenter().observe(
      service::kErrorNotification, [this](const platform::Note& note) {
        // Only notes without a sender object and with a JSON object as their user info are
        // handled; others are ignored.
        if (note.object != nullptr || !note.userInfo.is_object()) return;
        if (note.userInfo.value("domain", "") != service::kFacebookErrorDomain) return;
        sharing_.facebook().closeAndClearTokenInformation();
        // The new authorisation retries the post through a weak pointer, so a screen closed in the
        // meantime does nothing.
        if (platform::json::integerForKeyPath(note.userInfo, "userChoose") == 1) {
          auto weak = weak_.get();
          sharing_.authorize(Sharing::Platform::kFacebook, [weak] {
            if (auto* self = weak.get()) self->post();
          });
        } else {
          cancel();
        }
      });
}

FacebookViewController::~FacebookViewController() = default;

void FacebookViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(1));
  navigationItem().title = L("Facebook");
  navigationItem().leftBarButtonItem = ui::BarButtonItem::button(L("Cancel"), [this] { cancel(); });
  navigationItem().rightBarButtonItem = ui::BarButtonItem::button(
      L("Post"), [this] { post(); }, ui::ButtonStyle::kDone);
  picture_ = view()->add(std::make_unique<ui::ImageView>());
  picture_->setImageName("Facebook-Profile.png");
  name_ = view()->add(label(ui::Font::bold_(16), ui::Color::rgb(59, 89, 152)));
  name_->setIdentifier("facebookName");
  title_ = view()->add(label(ui::Font::bold_(14), ui::Color::white(0.15), 2));
  title_->setText(composer_.titleString.value_or(""));
  title_->setHidden(composer_.titleHidden());
  url_ = view()->add(label(ui::Font::system(13), ui::Color::white(0.45), 2));
  url_->setText(composer_.URLString.value_or(""));
  url_->setHidden(composer_.urlHidden());
  message_ = view()->add(std::make_unique<ui::TextField>());
  message_->setMultiline(true);
  message_->setIdentifier("facebookMessage");
  message_->setPlaceholder(L("Write something..."));
  // The HUD covers the screen until the composer has loaded the user; the load callback hides it
  // on both outcomes.
  hud_ = ui::ProgressHUD::showHUDAddedTo(view(), L("Loading"));
  auto weak = weak_.get();
  composer_.load([weak](const service::ServiceError* error) {
    FacebookViewController* self = weak.get();
    if (!self) return;
    if (self->hud_) self->hud_->hide();
    self->hud_ = nullptr;
    // On a failed load the screen stays open and shows the error; the name and picture stay empty.
    if (error) {
      self->failed(*error);
      return;
    }
    self->showUser();
  });
  updateBars();
}

void FacebookViewController::viewDidLayoutSubviews() {
  const double w = view()->bounds().width;
  picture_->setFrame({12, 12, 50, 50});
  name_->setFrame({72, 12, w - 84, 22});
  title_->setFrame({72, 36, w - 84, 36});
  url_->setFrame({72, 72, w - 84, 34});
  // The message field is at least 80 points high, else 35% of the view; a 400-point view gives
  // 140.
  message_->setFrame({12, 116, w - 24, std::max(80.0, view()->bounds().height * 0.35)});
}

void FacebookViewController::showUser() {
  // Without a loaded user the name stays empty and the placeholder picture stays.
  if (!composer_.user) return;
  name_->setText(composer_.user->name);
  if (!composer_.user->pictureUrl.empty()) {
    auto weak = weak_.get();
    // The profile picture is not persisted in the cache and replaces the placeholder only when
    // bytes arrive while the screen still exists.
    viewing::ImageCacher::sharedCacher().loadImageWithUrlString(
        composer_.user->pictureUrl, /*persist=*/false,
        [weak](const viewing::ImageCacher::LoadResult& bytes) {
          if (auto* self = weak.get(); self && bytes) self->picture_->setImageData(*bytes);
        });
  }
  message_->becomeFirstResponder();
}

void FacebookViewController::post() {
  // Taps while the composer is already posting are ignored.
  if (composer_.posting) return;
  // Ending editing first commits the text being typed, so the message read next is complete.
  ui::TextField::endEditing();
  composer_.message = message_ ? message_->text() : std::string();
  // post can also run from the re-authorisation callback, so the HUD is shown only when the view
  // exists.
  if (isViewLoaded()) hud_ = ui::ProgressHUD::showHUDAddedTo(view(), L("Posting"));
  auto weak = weak_.get();
  composer_.post(
      [weak](const std::string& title, const std::string& message) {
        FacebookViewController* self = weak.get();
        if (!self) return;
        if (self->hud_) self->hud_->hide();
        self->hud_ = nullptr;
        // The success alert carries the composer's title and message; its dismissal closes the
        // screen.
        self->done_ = ui::AlertView::create(title, message, self->weakAlerts_.get(), L("OK"));
        self->done_->show();
      },
      [weak](const service::ServiceError& error) {
        if (auto* self = weak.get()) self->failed(error);
      });
}

void FacebookViewController::failed(const service::ServiceError& error) {
  if (hud_) hud_->hide();
  hud_ = nullptr;
  showError(error);  // the message typed stays in its field
}

void FacebookViewController::didFinishPostingWithSuccess() {
  // The share events come from the composer's success report, not from the alert.
  Sharing::logShareEvents(Sharing::kFacebook, item_);
}

void FacebookViewController::alertViewDidDismissWithButtonIndex(ui::AlertView&, int) {
  done_.reset();
  dismissSharingScreen(*this);
}

void FacebookViewController::cancel() {
  // The observer is dropped first so no further error notes reach a closing screen.
  errorObserver_.reset();
  dismissSharingScreen(*this);
}

// ---- Twitter -----------------------------------------------------------------------------------

TweetComposeViewController::TweetComposeViewController(Sharing& sharing, ShareItem item)
    : sharing_(sharing), item_(std::move(item)) {}

void TweetComposeViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(1));
  navigationItem().title = L("Twitter");
  navigationItem().leftBarButtonItem = ui::BarButtonItem::button(L("Cancel"), [this] { cancel(); });
  navigationItem().rightBarButtonItem = ui::BarButtonItem::button(
      L("Tweet"), [this] { tweet(); }, ui::ButtonStyle::kDone);
  text_ = view()->add(std::make_unique<ui::TextField>());
  text_->setMultiline(true);
  text_->setIdentifier("tweetText");
  // The editable text starts as the context's tweet text with the panorama's page address in it.
  text_->setText(sharing::twitterText(item_.context, sharing_.pageUrl(item_)));
  // Every edit updates the remaining-characters count.
  text_->addTarget(ui::ControlEvent::kValueChanged, [this](ui::Control&) { updateCount(); });
  count_ = view()->add(label(ui::Font::bold_(14), ui::Color::white(0.5)));
  count_->setAlignment(ui::TextAlignment::kRight);
  count_->setIdentifier("tweetCount");
  updateCount();
  text_->becomeFirstResponder();
  updateBars();
}

void TweetComposeViewController::viewDidLayoutSubviews() {
  const double w = view()->bounds().width;
  text_->setFrame({12, 12, w - 24, std::max(100.0, view()->bounds().height * 0.4)});
  count_->setFrame({12, text_->frame().y + text_->frame().height + 6, w - 24, 20});
}

void TweetComposeViewController::updateCount() {
  // Characters, not bytes: UTF-8 continuation bytes do not count.
  const std::string& t = text_->text();
  // A byte whose top two bits are 10 continues a UTF-8 character; "ab" followed by "é" is 4 bytes
  // and counts 3.
  const auto chars = std::count_if(
      t.begin(), t.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  // Once the text passes kMaxLength the count goes below zero and is shown in red; the Tweet
  // button stays enabled.
  const auto left = kMaxLength - static_cast<int>(chars);
  count_->setText(std::to_string(left));
  count_->setTextColor(left < 0 ? ui::Color::rgb(204, 26, 26) : ui::Color::white(0.5));
}

void TweetComposeViewController::tweet() {
  // sending_ blocks a second tweet while one is authorising or in flight.
  if (sending_) return;
  ui::TextField::endEditing();
  sending_ = true;
  auto weak = weak_.get();
  sharing_.authorize(Sharing::Platform::kTwitter, [weak] {
    auto* self = weak.get();
    if (!self) return;
    // The HUD appears only once the platform holds a token, not while the authorisation screen is
    // up.
    self->hud_ = ui::ProgressHUD::showHUDAddedTo(self->view(), L("Sending"));
    self->sharing_.twitter().tweetText(
        self->text_->text(), [weak](Result<std::string> id, const service::ServiceError* error) {
          auto* self = weak.get();
          if (!self) return;
          self->sending_ = false;
          if (self->hud_) self->hud_->hide();
          self->hud_ = nullptr;
          if (!id) {
            // A 401 answer signs the client out, so the next tweet authorises again.
            if (error && error->code == 401) self->sharing_.twitter().signOut();
            // When the client gives no error, a generic Twitter-domain error with code 0 is shown.
            showError(error ? *error
                            : service::ServiceError(sharing::kTwitterErrorDomain, 0, nullptr));
            return;  // the text stays for another try
          }
          // Events are logged only for a tweet that returned an id, then the screen closes.
          Sharing::logShareEvents(Sharing::kTwitter, self->item_);
          dismissSharingScreen(*self);
        });
  });
  // An authorisation that did not finish leaves the button usable again.
  if (!sharing_.isAuthorized(Sharing::Platform::kTwitter)) sending_ = false;
}

void TweetComposeViewController::cancel() { dismissSharingScreen(*this); }

// ---- E-mail ------------------------------------------------------------------------------------

MailComposeViewController::MailComposeViewController(Sharing& sharing, ShareItem item,
                                                     sharing::MailComposeController composed)
    : sharing_(sharing), item_(std::move(item)), composed_(std::move(composed)) {}

void MailComposeViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(1));
  navigationItem().title = L("Email");
  navigationItem().leftBarButtonItem = ui::BarButtonItem::button(L("Cancel"), [this] { cancel(); });
  navigationItem().rightBarButtonItem = ui::BarButtonItem::button(
      L("Send"), [this] { send(); }, ui::ButtonStyle::kDone);
  auto* toLabel = view()->add(label(ui::Font::bold_(15), ui::Color::white(0.45)));
  toLabel->setText(L("To:"));
  // Tag 1 is how viewDidLayoutSubviews finds this label again; no other view here may take that
  // tag.
  toLabel->setTag(1);
  to_ = view()->add(std::make_unique<ui::TextField>());
  to_->setIdentifier("mailTo");
  // The placeholder matches send(): a recipient is required only when mail goes through SMTP.
  to_->setPlaceholder(sharing_.sendsThroughSmtp() ? L("Recipient's email")
                                                  : L("Recipient's email (optional)"));
  to_->setKeyboardType(ui::KeyboardType::kEmailAddress);
  to_->setAutocapitalization(ui::Autocapitalization::kNone);
  to_->setAutocorrection(false);
  for (const auto& r : composed_.toRecipients) to_->setText(r);
  subject_ = view()->add(label(ui::Font::bold_(15), ui::Color::white(0.1), 2));
  subject_->setText(composed_.subject.value_or(""));
  body_ = view()->add(label(ui::Font::system(14), ui::Color::white(0.2), 0));
  // The composed body is HTML; it is shown as plain text, while the HTML itself is what gets sent.
  body_->setText(sharing::plainTextFromHtml(composed_.body));
  via_ = view()->add(label(ui::Font::system(12), ui::Color::white(0.5)));
  via_->setIdentifier("mailVia");
  // The line tells the user whether mail leaves from their own address through the server or opens
  // in the desktop mail program.
  via_->setText(sharing_.sendsThroughSmtp()
                    ? L("Sent from ") + sharing_.mailSender() + L(" through the mail server")
                    : L("Opens in your mail program, ready to send"));
  to_->becomeFirstResponder();
  updateBars();
}

void MailComposeViewController::viewDidLayoutSubviews() {
  const double w = view()->bounds().width;
  // How the mail goes sits under the recipient, where the keyboard never covers it.
  view()->viewWithTag(1)->setFrame({12, 12, 40, 30});
  to_->setFrame({52, 12, w - 64, 30});
  via_->setFrame({12, 46, w - 24, 18});
  subject_->setFrame({12, 70, w - 24, 40});
  // The body label is sized for all its wrapped text at 18-point lines.
  body_->setFrame({12, 114, w - 24, wrappedHeight(body_->text(), w - 24, 18)});
}

void MailComposeViewController::send() {
  if (sending_) return;
  ui::TextField::endEditing();
  sharing::MailMessage message;
  message.subject = composed_.subject.value_or("");
  message.html = composed_.body;
  const std::string to = to_->text();
  // The desktop client accepts an empty recipient, so only a non-empty address is added and
  // checked.
  if (!to.empty()) message.to.push_back(to);
  if (!to.empty() && !sharing::isValidMailAddress(to)) {
    alert_ =
        ui::AlertView::create(L("Email"), L("Please enter a valid email address."), {}, L("OK"));
    alert_->show();
    return;
  }
  // Through SMTP both a recipient and a sender are needed; mailSender is "mailFrom", else the
  // signed-in user's address.
  if (sharing_.sendsThroughSmtp()) {
    if (to.empty()) {
      alert_ = ui::AlertView::create(L("Email"), L("Please enter the recipient's email address."),
                                     {}, L("OK"));
      alert_->show();
      return;
    }
    message.from = sharing_.mailSender();
    if (message.from.empty()) {
      alert_ = ui::AlertView::create(
          L("Email"), L("Log in to Kelvora to send email from your address."), {}, L("OK"));
      alert_->show();
      return;
    }
  }
  // sending_ and the HUD hold until deliverMail's answer arrives on the main run loop.
  sending_ = true;
  hud_ = ui::ProgressHUD::showHUDAddedTo(view(), L("Sending"));
  auto weak = weak_.get();
  sharing_.deliverMail(std::move(message), [weak](Status st) {
    auto* self = weak.get();
    if (!self) return;
    self->sending_ = false;
    if (self->hud_) self->hud_->hide();
    self->hud_ = nullptr;
    // On failure the alert shows the delivery error's message; it has no delegate, so it does not
    // close the screen.
    if (!st) {
      // Nothing is lost: the screen stays with what was entered.
      self->alert_ = ui::AlertView::create(L("Email not sent"), st.error().message, {}, L("OK"));
      self->alert_->show();
      return;
    }
    // Only a sent mail counts as a share.
    Sharing::logShareEvents(Sharing::kEmail, self->item_);
    self->alert_ = ui::AlertView::create(L("Email"),
                                         self->sharing_.sendsThroughSmtp()
                                             ? L("Your email was sent.")
                                             : L("Your email is ready in your mail program."),
                                         self->weakAlerts_.get(), L("OK"));
    // Tag 1 marks the success alert, the only alert that closes the screen when dismissed.
    self->alert_->setTag(1);
    self->alert_->show();
  });
}

void MailComposeViewController::alertViewDidDismissWithButtonIndex(ui::AlertView& alert, int) {
  // Alerts without tag 1 leave the composer open with what was entered.
  if (alert.tag() == 1) dismissSharingScreen(*this);
}

void MailComposeViewController::cancel() { dismissSharingScreen(*this); }

// ---- Foursquare venue picker -------------------------------------------------------------------

FoursquareViewController::FoursquareViewController(Sharing& sharing,
                                                   std::optional<platform::GeoLocation> location,
                                                   std::string postText, std::string postUrl)
    : sharing_(sharing),
      location_(std::move(location)),
      postText_(std::move(postText)),
      postUrl_(std::move(postUrl)) {}

FoursquareViewController::~FoursquareViewController() = default;

void FoursquareViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(1));
  navigationItem().title = L("Foursquare");
  navigationItem().backTitle = L("Places");
  navigationItem().leftBarButtonItem = ui::BarButtonItem::button(L("Cancel"), [this] { cancel(); });
  navigationItem().rightBarButtonItem =
      ui::BarButtonItem::button(L("Refresh"), [this] { refresh(); });
  searchField_ = view()->add(std::make_unique<ui::TextField>());
  searchField_->setPlaceholder(L("Find location"));
  searchField_->setIdentifier("venueSearch");
  // The search field reports the return key to this screen through a weak pointer.
  searchField_->setDelegate(weak_.get());
  table_ = view()->add(std::make_unique<ui::TableView>());
  table_->setDataSource(this);
  table_->setDelegate(this);
  updateBars();
}

void FoursquareViewController::viewDidLayoutSubviews() {
  const auto b = view()->bounds();
  searchField_->setFrame({8, 8, b.width - 16, 30});
  table_->setFrame({0, 46, b.width, b.height - 46});
}

void FoursquareViewController::viewDidAppear(bool) {
  // The search runs only on the first appearance, so coming back from the check-in screen keeps
  // the list.
  if (appeared_) return;
  appeared_ = true;
  refresh();
}

void FoursquareViewController::refresh() {
  // hud_ doubles as the running-search flag; the Refresh button stays disabled until
  // loadingDidEnd.
  if (hud_) return;  // a search is running
  hud_ = ui::ProgressHUD::showHUDAddedTo(view(), L("Loading"));
  if (navigationItem().rightBarButtonItem) navigationItem().rightBarButtonItem->enabled = false;
  updateBars();
  // A location already known is reused; a new fix is stored so later refreshes and the check-in
  // skip acquiring one.
  if (location_) {
    searchAround(*location_);
    return;
  }
  auto* manager = sharing_.environment().locationManager;
  auto weak = weak_.get();
  if (!manager) return;
  manager->acquireLocationWithCompletionHandler(
      [weak](const platform::GeoLocation& fix) {
        if (auto* self = weak.get()) {
          self->location_ = fix;
          self->searchAround(fix);
        }
      },
      [weak](const Error&) {
        auto* self = weak.get();
        if (!self) return;
        self->loadingDidEnd();
        showError({service::kLocationErrorDomain, service::kLocationErrorLocationUnknown, nullptr});
        self->cancel();
      });
}

void FoursquareViewController::searchAround(const platform::GeoLocation& at) {
  // The client takes longitude before latitude; an empty query searches around the location
  // without a query.
  sharing_.foursquare().searchVenuesWithLongitude(
      at.longitude, at.latitude, query_.empty() ? std::nullopt : std::optional<std::string>(query_),
      weak_.get());
}

void FoursquareViewController::search(const std::string& query) {
  query_ = query;
  // A running search is cancelled and its HUD cleared, otherwise refresh would see hud_ and not
  // start the new query.
  if (hud_) {
    sharing_.foursquare().cancel();
    loadingDidEnd();
  }
  refresh();
}

bool FoursquareViewController::textFieldShouldReturn(ui::TextField& field) {
  field.resignFirstResponder();
  // The return key runs the search with the field's text.
  search(field.text());
  return true;
}

void FoursquareViewController::loadingDidEnd() {
  if (hud_) hud_->hide();
  hud_ = nullptr;
  if (navigationItem().rightBarButtonItem) navigationItem().rightBarButtonItem->enabled = true;
  updateBars();
}

void FoursquareViewController::foursquereRequestDidFinish(const std::string&,
                                                          const nlohmann::json& response) {
  loadingDidEnd();
  // Each answer replaces the list; entries without an id are dropped, and the address comes from
  // "location.address".
  venues_.clear();
  const auto it = response.find("venues");
  if (it != response.end() && it->is_array()) {
    for (const auto& v : *it) {
      FoursquareVenue venue;
      venue.id = v.value("id", "");
      venue.name = v.value("name", "");
      venue.address = platform::json::stringForKeyPath(v, "location.address");
      if (!venue.id.empty()) venues_.push_back(std::move(venue));
    }
  }
  table_->reloadData();
}

void FoursquareViewController::foursquereRequestDidFailWithError(
    const std::string&, const service::ServiceError& error) {
  // On failure the previous list stays and the error is shown.
  loadingDidEnd();
  showError(error);
}

int FoursquareViewController::numberOfRowsInSection(ui::TableView&, int) {
  return static_cast<int>(venues_.size());
}

std::unique_ptr<ui::TableViewCell> FoursquareViewController::cellForRowAtIndexPath(
    ui::TableView&, ui::IndexPath p) {
  auto cell = std::make_unique<ui::TableViewCell>(ui::CellStyle::kSubtitle, "CellIdentifier");
  // Rows are counted from venues_, so the row index is within it.
  const auto& v = venues_[static_cast<std::size_t>(p.row)];
  cell->textLabel()->setText(v.name);
  cell->detailTextLabel()->setText(v.address);
  cell->setAccessoryType(ui::CellAccessory::kDisclosureIndicator);
  return cell;
}

void FoursquareViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  chooseVenue(static_cast<std::size_t>(p.row));
}

void FoursquareViewController::chooseVenue(std::size_t index) {
  // An index past the list, or a picker outside a navigation container, is ignored.
  if (index >= venues_.size() || !navigationController()) return;
  navigationController()->pushViewController(
      std::make_unique<FSQComposeViewController>(sharing_, venues_[index],
                                                 postText_ + "\n" + postUrl_, location_),
      true);
}

void FoursquareViewController::cancel() {
  // The running request is cancelled before closing so its answer does not arrive at a closed
  // screen.
  sharing_.foursquare().cancel();
  dismissSharingScreen(*this);
}

// ---- Foursquare check-in -----------------------------------------------------------------------

FSQComposeViewController::FSQComposeViewController(Sharing& sharing, FoursquareVenue venue,
                                                   std::string description,
                                                   std::optional<platform::GeoLocation> location)
    : sharing_(sharing),
      venue_(std::move(venue)),
      description_(std::move(description)),
      location_(std::move(location)) {}

FSQComposeViewController::~FSQComposeViewController() = default;

void FSQComposeViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(1));
  navigationItem().title = L("Foursquare");
  name_ = view()->add(label(ui::Font::bold_(17), ui::Color::white(0.1)));
  name_->setText(venue_.name);
  address_ = view()->add(label(ui::Font::system(14), ui::Color::white(0.45)));
  address_->setText(venue_.address);
  description_label_ = view()->add(label(ui::Font::system(14), ui::Color::white(0.2), 0));
  description_label_->setText(description_);
  button_ = view()->add(std::make_unique<ui::Button>(ui::Rect{}, L("Check in")));
  button_->setStyle(ui::ButtonStyle::kDark);
  button_->addTarget(ui::ControlEvent::kTouchUpInside, [this](ui::Control&) { checkin(); });
  updateBars();
}

void FSQComposeViewController::viewDidLayoutSubviews() {
  const double w = view()->bounds().width;
  name_->setFrame({12, 14, w - 24, 24});
  address_->setFrame({12, 40, w - 24, 20});
  const double h = wrappedHeight(description_, w - 24, 18);
  description_label_->setFrame({12, 70, w - 24, h});
  // The button sits 14 points under the description, which starts at 70, so it moves down as the
  // text wraps.
  button_->setFrame({12, 84 + h, w - 24, 44});
}

void FSQComposeViewController::checkin() {
  // A disabled button means a check-in is already running.
  if (!button_->isEnabled()) return;
  button_->setEnabled(false);
  hud_ = ui::ProgressHUD::showHUDAddedTo(view(), L("Checking in"));
  if (location_) {
    checkinAt(*location_);
    return;
  }
  auto* manager = sharing_.environment().locationManager;
  // Without a location manager the check-in cannot start; failed() hides the HUD and re-enables
  // the button.
  if (!manager) return failed();
  auto weak = weak_.get();
  manager->acquireLocationWithCompletionHandler(
      [weak](const platform::GeoLocation& fix) {
        if (auto* self = weak.get()) {
          self->location_ = fix;
          self->checkinAt(fix);
        }
      },
      [weak](const Error&) {
        if (auto* self = weak.get()) {
          showError(
              {service::kLocationErrorDomain, service::kLocationErrorLocationUnknown, nullptr});
          self->failed();
        }
      });
}

void FSQComposeViewController::checkinAt(const platform::GeoLocation& at) {
  // The client takes longitude before latitude, as in the venue search.
  sharing_.foursquare().checkin(venue_.id, description_, at.longitude, at.latitude, weak_.get());
}

// Restores the button so the user can try again; the screen stays open.
void FSQComposeViewController::failed() {
  if (hud_) hud_->hide();
  hud_ = nullptr;
  button_->setEnabled(true);
}

void FSQComposeViewController::foursquereRequestDidFinish(const std::string&,
                                                          const nlohmann::json&) {
  if (hud_) hud_->hide();
  hud_ = nullptr;
  // The success alert's dismissal closes the whole navigation container, picker included.
  done_ = ui::AlertView::create(L("Foursquare"), L("You have successfully checked in."),
                                weakAlerts_.get(), L("OK"));
  done_->show();
}

void FSQComposeViewController::foursquereRequestDidFailWithError(
    const std::string&, const service::ServiceError& error) {
  showError(error);
  failed();
}

void FSQComposeViewController::alertViewDidDismissWithButtonIndex(ui::AlertView&, int) {
  done_.reset();
  dismissSharingScreen(*this);  // the whole picker
}

// ---- Authorisation -----------------------------------------------------------------------------

SocialAuthorizationViewController::SocialAuthorizationViewController(
    std::string platformName, std::string authorizationUrl,
    std::function<Status(const std::string&)> openBrowser,
    std::function<std::optional<std::string>(const std::string&)> accept,
    std::function<void()> onAuthorized)
    : platform_(std::move(platformName)),
      url_(std::move(authorizationUrl)),
      openBrowser_(std::move(openBrowser)),
      accept_(std::move(accept)),
      onAuthorized_(std::move(onAuthorized)) {}

void SocialAuthorizationViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(1));
  navigationItem().title = platform_;
  navigationItem().leftBarButtonItem =
      ui::BarButtonItem::button(L("Cancel"), [this] { dismissSharingScreen(*this); });
  navigationItem().rightBarButtonItem = ui::BarButtonItem::button(
      L("Done"), [this] { done(); }, ui::ButtonStyle::kDone);
  explanation_ = view()->add(label(ui::Font::system(15), ui::Color::white(0.15), 0));
  explanation_->setText(L("Kelvora needs your permission to share on ") + platform_ +
                        L(". Approve it in your browser, then paste here the address the browser "
                          "shows afterwards."));
  address_ = view()->add(label(ui::Font::system(12), ui::Color::white(0.45), 3));
  address_->setText(url_);
  open_ = view()->add(std::make_unique<ui::Button>(ui::Rect{}, L("Open in browser")));
  open_->setStyle(ui::ButtonStyle::kDark);
  open_->addTarget(ui::ControlEvent::kTouchUpInside, [this](ui::Control&) { openBrowser(); });
  field_ = view()->add(std::make_unique<ui::TextField>());
  field_->setIdentifier("authorizationCallback");
  field_->setPlaceholder(L("Address after approving"));
  field_->setAutocapitalization(ui::Autocapitalization::kNone);
  field_->setAutocorrection(false);
  status_ = view()->add(label(ui::Font::system(13), ui::Color::rgb(204, 26, 26), 0));
  status_->setIdentifier("authorizationStatus");
  updateBars();
}

void SocialAuthorizationViewController::viewDidLayoutSubviews() {
  const double w = view()->bounds().width;
  explanation_->setFrame({12, 12, w - 24, 80});
  address_->setFrame({12, 94, w - 24, 48});
  open_->setFrame({12, 146, w - 24, 40});
  field_->setFrame({12, 198, w - 24, 30});
  status_->setFrame({12, 236, w - 24, 60});
}

void SocialAuthorizationViewController::openBrowser() {
  // Without a browser function the status shows an error instead.
  Status st = openBrowser_ ? openBrowser_(url_) : Status(Error(L("No web browser here.")));
  // A successful open clears any earlier error.
  status_->setText(st ? std::string() : st.error().message);
}

void SocialAuthorizationViewController::done() {
  const std::string callback = field_->text();
  if (callback.empty()) {
    status_->setText(L("Paste the address your browser shows after approving."));
    return;
  }
  // accept returns a refusal text, or nothing once the platform's client has taken the callback.
  if (auto refused = accept_(callback)) {
    status_->setText(*refused);  // the field keeps what was pasted
    return;
  }
  // The callback is copied out first, because dismissing may release this screen and its members.
  auto then = onAuthorized_;
  dismissSharingScreen(*this);
  if (then) then();
}

}  // namespace kv::screens
