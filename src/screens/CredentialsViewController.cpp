/*
 * Drives the sign-in and registration screen, where credentialsType_ picks the mode: 1 is sign-in
 * and 0 is registration. A grouped table builds its rows from two static row tables chosen by that
 * mode. Each text field copies its text into an optional slot for its field when editing ends.
 * Done checks those slots and starts a CredentialsController request. The controller's callbacks
 * remove the overlay and then show a failure overlay, pass the error to the ErrorManager, or hand
 * the credentials to the CredentialsManager before asking the presenter to close.
 */
#include "screens/CredentialsViewController.h"

#include "accounts/CredentialsManager.h"
#include "accounts/CredentialsValidation.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"
#include "platform/Localization.h"
#include "platform/RunLoop.h"
#include "screens/ScreenText.h"
#include "service/api/ErrorManager.h"
#include "ui/AlertView.h"
#include "ui/NavigationController.h"

namespace kv::screens {

using platform::L;
namespace {

// Rows by mode: registration (0), sign-in (1).
struct RowSpec {
  const char* label;
  const char* placeholder;
  CredentialsViewController::Field field;
};
// Order matters: switching modes inserts or deletes rows 0 and 3, so Name must stay first and
// Verify last. Removing them leaves exactly the two sign-in rows below.
const RowSpec kRegistrationRows[] = {
    {"Name", "Your name", CredentialsViewController::kUsername},
    {"Email", "Email address", CredentialsViewController::kEmail},
    {"Password", "", CredentialsViewController::kPassword},
    {"Verify", "", CredentialsViewController::kPasswordVerification},
};
const RowSpec kSignInRows[] = {
    {"Email", "Email address", CredentialsViewController::kEmail},
    {"Password", "", CredentialsViewController::kPassword},
};

// A footer whose rows stretch across its width.
class FooterView : public ui::View {
 public:
  // Only x and width are forced, to the footer's full width. Each subview keeps the y and height
  // it was given, so the footer's label and link stay stacked at their own offsets.
  void layoutSubviews() override {
    for (ui::View* v : subviews()) {
      ui::Rect f = v->frame();
      f.x = 0;
      f.width = frame().width;
      v->setFrame(f);
    }
  }
};

// Records the step with the crash reporter so a crash report shows which action ran last.
void breadcrumb(const char* what) { platform::CrashReporter::shared().leaveBreadcrumb(what); }

}  // namespace

CredentialsViewController::CredentialsViewController() = default;

// Detaching the data source and delegate keeps the table from calling into a destroyed controller.
// cancelTasksFor drops the alerts that displayError posted with this as owner and that have not
// run yet.
CredentialsViewController::~CredentialsViewController() {
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setDelegate(nullptr);
  }
  platform::RunLoop::main().cancelTasksFor(this);
}

// Copies the namespace-scope tables once into static arrays of the class's own Row type. Any
// credentialsType_ other than 1 reads the registration rows, which matches numberOfRowsInSection.
// The row index must be below that count.
const CredentialsViewController::Row& CredentialsViewController::rowAt(int row) const {
  static const Row reg[] = {
      {kRegistrationRows[0].label, kRegistrationRows[0].placeholder, kRegistrationRows[0].field},
      {kRegistrationRows[1].label, kRegistrationRows[1].placeholder, kRegistrationRows[1].field},
      {kRegistrationRows[2].label, kRegistrationRows[2].placeholder, kRegistrationRows[2].field},
      {kRegistrationRows[3].label, kRegistrationRows[3].placeholder, kRegistrationRows[3].field}};
  static const Row in[] = {
      {kSignInRows[0].label, kSignInRows[0].placeholder, kSignInRows[0].field},
      {kSignInRows[1].label, kSignInRows[1].placeholder, kSignInRows[1].field}};
  return credentialsType_ == 1 ? in[row] : reg[row];
}

// Maps a field tag to its slot. The return after the switch handles values outside the enum and
// sends them to email_.
std::optional<std::string>& CredentialsViewController::storage(Field f) {
  switch (f) {
    case kEmail:
      return email_;
    case kPassword:
      return password_;
    case kPasswordVerification:
      return passwordVerification_;
    case kUsername:
      return username_;
  }
  return email_;
}

// The segmented control starts on credentialsType_, so a mode set before the view loads is shown.
// A change of segment goes through credentialsTypeChanged, which also updates the table rows.
void CredentialsViewController::viewDidLoad() {
  navigationItem().leftBarButtonItem =
      ui::BarButtonItem::button(L("Cancel"), [this] { continueWithoutCredentials(); });
  navigationItem().rightBarButtonItem = ui::BarButtonItem::button(
      L("Done"), [this] { continueWithCredentials(); }, ui::ButtonStyle::kDone);
  segmentedControl_ = std::make_shared<ui::SegmentedControl>(
      ui::Rect{0, 0, 180, 30}, std::vector<std::string>{L("Register"), L("Login")});
  segmentedControl_->setSelectedSegmentIndex(credentialsType_);
  segmentedControl_->addTarget(ui::ControlEvent::kValueChanged, [this](ui::Control& c) {
    credentialsTypeChanged(static_cast<ui::SegmentedControl&>(c).selectedSegmentIndex());
  });
  navigationItem().titleView = segmentedControl_;
  // The view owns the table; tableView_ is only a raw pointer into it.
  tableView_ =
      view()->add(std::make_unique<ui::TableView>(view()->bounds(), ui::TableStyle::kGrouped));
  tableView_->setDataSource(this);
  tableView_->setDelegate(this);
  tableView_->reloadData();
  updateBars();
}

void CredentialsViewController::viewDidLayoutSubviews() {
  if (tableView_) tableView_->setFrame(view()->bounds());
}

int CredentialsViewController::numberOfRowsInSection(ui::TableView&, int) {
  // 2 rows for sign-in, 4 for any other mode.
  return credentialsType_ == 1 ? 2 : 4;
}

// A new cell is built on every call. The label column is 90 wide at x = 14, and the field starts
// at x = 104 and is table width − 118 wide, leaving 14 at the right. The field's tag is its Field
// value, which fieldForRow and saveTextFromTextField read back. Its identifier is the untranslated
// label.
std::unique_ptr<ui::TableViewCell> CredentialsViewController::cellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath p) {
  const Row& row = rowAt(p.row);
  auto cell = std::make_unique<ui::TableViewCell>(ui::CellStyle::kDefault, "CredentialsCell");
  cell->setFrame({0, 0, table.frame().width, 44});
  auto* label =
      cell->contentView()->add(std::make_unique<ui::Label>(ui::Rect{14, 0, 90, 44}, L(row.label)));
  label->setFont(ui::Font::condensedBold(17));
  auto* field = cell->contentView()->add(
      std::make_unique<ui::TextField>(ui::Rect{104, 7, table.frame().width - 118, 30}));
  field->setTag(row.field);
  field->setIdentifier(row.label);
  // The password rows have empty placeholders, which are not passed through L.
  field->setPlaceholder(*row.placeholder ? L(row.placeholder) : std::string());
  field->setMinimumFontSize(14);
  field->setDelegate(weak_.get());
  // Every row but the last gets Next and the last gets Done. For example, sign-in row 1 of 2 gets
  // Done, and registration row 1 of 4 gets Next.
  const bool last = p.row == numberOfRowsInSection(table, 0) - 1;
  field->setReturnKeyType(last ? ui::ReturnKeyType::kDone : ui::ReturnKeyType::kNext);
  switch (row.field) {
    case kUsername:
      field->setAutocapitalization(ui::Autocapitalization::kWords);
      break;
    case kEmail:
      field->setKeyboardType(ui::KeyboardType::kEmailAddress);
      field->setAutocapitalization(ui::Autocapitalization::kNone);
      field->setAutocorrection(false);
      break;
    case kPassword:
    case kPasswordVerification:
      field->setSecureTextEntry(true);
      field->setAutocapitalization(ui::Autocapitalization::kNone);
      field->setAutocorrection(false);
      break;
  }
  // Restoring from storage keeps typed text in rows that are rebuilt after scrolling or a mode
  // switch.
  field->setText(storage(row.field).value_or(""));
  return cell;
}

double CredentialsViewController::heightForFooterInSection(ui::TableView&, int) {
  // Sign-in has one footer line (44); registration has two lines plus the link (80).
  return credentialsType_ == 1 ? 44 : 80;
}

std::unique_ptr<ui::View> CredentialsViewController::viewForFooterInSection(ui::TableView&, int) {
  auto footer = std::make_unique<FooterView>();
  auto* text = footer->add(std::make_unique<ui::Label>());
  text->setFont(ui::Font::condensedBold(14));
  text->setTextColor(ui::Color::white(0.3));
  text->setAlignment(ui::TextAlignment::kCenter);
  text->setNumberOfLines(0);
  if (credentialsType_ == 1) {
    text->setText(L("Log in to your Kelvora account."));
    text->setFrame({0, 10, 300, 24});
  } else {
    text->setText(
        L("By creating an account in Kelvora\nI confirm that I have read and agree to "
          "the"));
    text->setFrame({0, 6, 300, 40});
    // The link opens the agreement page of the service's web site.
    auto* link = footer->add(
        std::make_unique<ui::Button>(ui::Rect{0, 46, 300, 22}, L("terms & conditions of use.")));
    link->setStyle(ui::ButtonStyle::kPlain);
    link->setFont(ui::Font::condensedBold(14));
    link->setTitleColor(ui::Color::white(0.2));
    link->setIdentifier("membershipAgreement");
    link->addTarget(ui::ControlEvent::kTouchUpInside, [this](ui::Control&) {
      // A slash is added when the base lacks one, so "…/site" and "…/site/" give the same URL. An
      // empty base leaves only the relative path.
      std::string base = webBaseUrl_;
      if (!base.empty() && base.back() != '/') base += '/';
      visitMembershipAgreementWithURLString(base + "photographer_agreement?o=mapp");
    });
  }
  return footer;
}

// Scrolls the row into view first so the table has a cell for it, then finds the text field by its
// Field tag. Returns null when there is no table, no cell or no text field with that tag.
ui::TextField* CredentialsViewController::fieldForRow(int row) {
  if (!tableView_) return nullptr;
  tableView_->scrollToRowAtIndexPath({0, row});
  ui::TableViewCell* cell = tableView_->cellForRowAtIndexPath({0, row});
  return cell ? dynamic_cast<ui::TextField*>(cell->contentView()->viewWithTag(rowAt(row).field))
              : nullptr;
}

// An empty field is stored as nullopt, not as "", so the missing-field checks count a cleared
// field as unfilled. The slot is assigned only when the value differs.
void CredentialsViewController::saveTextFromTextField(ui::TextField& field) {
  auto& slot = storage(static_cast<Field>(field.tag()));
  std::optional<std::string> value;
  if (!field.text().empty()) value = field.text();
  if (slot != value) slot = std::move(value);
}

void CredentialsViewController::textFieldDidEndEditing(ui::TextField& field) {
  saveTextFromTextField(field);
}

// The return key type is read before resigning. Resigning ends editing, and textFieldDidEndEditing
// stores the text. The loop stops one row short of the end, so r + 1 is always a valid row to
// focus.
bool CredentialsViewController::textFieldShouldReturn(ui::TextField& field) {
  const bool next = field.returnKeyType() == ui::ReturnKeyType::kNext;
  field.resignFirstResponder();  // saves the text
  if (next) {
    const int rows = numberOfRowsInSection(*tableView_, 0);
    for (int r = 0; r + 1 < rows; ++r) {
      if (rowAt(r).field == field.tag()) {
        if (ui::TextField* f = fieldForRow(r + 1)) f->becomeFirstResponder();
        break;
      }
    }
  } else {
    // Done on the last row submits, the same as the Done bar button.
    continueWithCredentials();
    if (tableView_) tableView_->scrollToTop();
  }
  return true;
}

// Ends editing first so the field being edited saves its text before its row can go away. The
// values typed in Name and Verify stay in username_ and passwordVerification_, so switching back
// to registration shows them again. The segment is set here as well for calls that do not come
// from the control.
void CredentialsViewController::credentialsTypeChanged(int index) {
  if (index == credentialsType_) return;
  ui::TextField::endEditing();
  credentialsType_ = index;
  if (segmentedControl_) segmentedControl_->setSelectedSegmentIndex(index);
  if (tableView_) {
    tableView_->beginUpdates();
    if (index == 1) {
      tableView_->deleteRowsAtIndexPaths({{0, 0}, {0, 3}});
    } else {
      tableView_->insertRowsAtIndexPaths({{0, 0}, {0, 3}});
    }
    tableView_->endUpdates();
  }
}

std::string CredentialsViewController::errorMessage(int code) {
  // Codes outside the Error enum map to "Unknown error".
  switch (code) {
    case kErrorMissing:
      return L("Please fill in all required fields!");
    case kErrorMismatch:
      return L("Please make sure both password fields match");
    case kErrorEmail:
      return L("The provided email address does not appear to be valid");
    case kErrorPassword:
      return L("Please choose a password that is at least 6 characters long");
    default:
      return L("Unknown error");
  }
}

// The alert is posted to the main loop with this as owner rather than shown now, so the destructor
// can cancel it. Only the code is captured, since errorMessage is static.
void CredentialsViewController::displayError(int code) {
  platform::RunLoop::main().post(
      [code] {
        ui::AlertView::create(L("Incorrect credentials"), errorMessage(code), nullptr, L("OK"))
            ->show();
      },
      this);
}

// Type 1 gets the sign-in title and anything else the sign-up title. The overlay goes on the
// navigation controller's view when there is one. Only a weak handle to it is kept.
void CredentialsViewController::displayProgressHUD(int type) {
  ui::View* over = navigationController() ? navigationController()->view() : view();
  progressHUD_ =
      ui::ProgressHUD::showHUDAddedTo(over, type == 1 ? L("Signing in") : L("Signing up"))
          ->weakView();
}

// Ends editing first so the field still being typed in is saved before the checks. The checks run
// in order, and the first failure posts its alert and stops. For example, registering with
// password "abc" and verification "abd" reports the mismatch, not the length. A new
// CredentialsController replaces any earlier one; the delegate callbacks drop reports from any
// controller but the current one.
void CredentialsViewController::continueWithCredentials() {
  breadcrumb("CredentialsViewController continueWithCredentials");
  ui::TextField::endEditing();
  if (credentialsType_ == 1) {
    if (!email_ || !password_) return displayError(kErrorMissing);
    if (!accounts::validateEmail(*email_)) return displayError(kErrorEmail);
    displayProgressHUD(1);
    credentialsController_ = std::make_unique<accounts::CredentialsController>();
    credentialsController_->setDelegate(weak_.get());
    credentialsController_->setCredentialsType(accounts::kCredentialsTypeSignIn);
    credentialsController_->tryLoggingInExistingEmail(email_, password_);
    platform::Analytics::shared().logEvent("CREDENTIALS-LOGIN-ATTEMPTED");
  } else if (credentialsType_ == 0) {
    if (!email_ || !username_ || !password_ || !passwordVerification_) {
      return displayError(kErrorMissing);
    }
    if (*password_ != *passwordVerification_) return displayError(kErrorMismatch);
    if (!accounts::validateEmail(*email_)) return displayError(kErrorEmail);
    if (!accounts::validatePassword(*password_)) return displayError(kErrorPassword);
    displayProgressHUD(0);
    credentialsController_ = std::make_unique<accounts::CredentialsController>();
    credentialsController_->setDelegate(weak_.get());
    credentialsController_->setCredentialsType(accounts::kCredentialsTypeRegistration);
    credentialsController_->setUsername(username_);
    credentialsController_->tryCreatingNewUser(username_, email_, password_);
    platform::Analytics::shared().logEvent("CREDENTIALS-REGISTRATION-ATTEMPTED");
  }
}

void CredentialsViewController::continueWithoutCredentials() {
  breadcrumb("CredentialsViewController continueWithoutCredentials");
  ui::TextField::endEditing();
  // false tells the presenter that the user left without signing in.
  if (auto* d = delegate_.get()) d->hideCredentialsViewControllerAutomatically(false);
}

// Failure shows an overlay with a custom image that hides itself after 3 seconds; the screen stays
// open. On success, the CredentialsManager and both the email and password must be present.
// Without them, or when completeSignInWithEmail returns false, the screen stays and the delegate
// is not told. The username and handle come from the controller's result, and the type comes from
// the request it made.
void CredentialsViewController::credentialsControllerDidFinishWithSuccess(
    accounts::CredentialsController& c, bool success) {
  if (&c != credentialsController_.get()) return;
  breadcrumb("CredentialsViewController didFinishWithSuccess");
  if (auto* hud = progressHUD_.get()) hud->removeFromSuperview();
  if (!success) {
    ui::View* over = navigationController() ? navigationController()->view() : view();
    auto* failure = ui::ProgressHUD::showHUDAddedTo(over, L("Authentication failed."),
                                                    ui::ProgressHUD::Mode::kCustomView);
    failure->setCustomImage("HUD-Failure.png");
    failure->hide(std::chrono::seconds(3));
    return;
  }
  if (!credentialsManager_ || !email_ || !password_) return;
  const int type = c.credentialsType();
  if (!credentialsManager_->completeSignInWithEmail(*email_, *password_, c.username(), c.handle(),
                                                    type)) {
    return;  // the keychain refused: the screen stays, as it was
  }
  if (auto* d = delegate_.get()) d->hideCredentialsViewControllerAutomatically(true);
}

void CredentialsViewController::credentialsControllerDidFailWithError(
    accounts::CredentialsController& c, const service::ErrorCache& error) {
  // Uses the same identity check. With no ErrorManager set, the overlay is removed and nothing
  // else happens.
  if (&c != credentialsController_.get()) return;
  breadcrumb("CredentialsViewController didFailWithError");
  if (auto* hud = progressHUD_.get()) hud->removeFromSuperview();
  if (errorManager_) errorManager_->displayError(error);
}

// The event is logged even when there is no navigation controller to push onto; in that case the
// page is discarded.
void CredentialsViewController::visitMembershipAgreementWithURLString(const std::string& url) {
  auto page = std::make_unique<ui::ViewController>();
  page->setTitle(upper(L("Membership agreement")));
  auto* web = page->view()->add(std::make_unique<ui::WebView>(page->view()->bounds()));
  web->loadRequest(url);
  platform::Analytics::shared().logEvent("MEMBERSHIP-AGREEMENT-SELECTED");
  if (auto* nav = navigationController()) nav->pushViewController(std::move(page), true);
}

}  // namespace kv::screens
