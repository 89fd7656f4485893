// CredentialsViewController: the one screen on which a user signs in to an existing account or
// creates one. A segmented control in the bar switches between registration (name, e-mail,
// password, verification) and sign-in (e-mail, password); Done validates what was typed, shows an
// alert for the first problem, or sends the request under a progress overlay. Success stores the
// credentials and the current user, announces it, and asks the presenter to close the screen.
//
// Lives on the main thread; owned by the navigation controller its presenter wraps it in.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "accounts/CredentialsController.h"
#include "platform/WeakPtr.h"
#include "ui/Overlays.h"
#include "ui/TableView.h"
#include "ui/ViewController.h"

namespace kv::accounts {
class CredentialsManager;
}
namespace kv::service {
class ErrorManager;
}
namespace kv::store {
class ApplicationDefaults;
}

namespace kv::screens {

class CredentialsViewControllerDelegate {
 public:
  virtual ~CredentialsViewControllerDelegate() = default;
  // true after a successful sign-in or registration; false when the user leaves without one.
  virtual void hideCredentialsViewControllerAutomatically(bool /*success*/) {}
};

class CredentialsViewController : public ui::ViewController,
                                  public ui::TableViewDataSource,
                                  public ui::TableViewDelegate,
                                  public ui::TextFieldDelegate,
                                  public accounts::CredentialsControllerDelegate {
 public:
  enum Field { kEmail = 0, kPassword = 1, kPasswordVerification = 2, kUsername = 3 };
  enum Error { kErrorMissing = 0, kErrorMismatch = 1, kErrorEmail = 2, kErrorPassword = 3 };

  CredentialsViewController();
  ~CredentialsViewController() override;

  void setDelegate(WeakPtr<CredentialsViewControllerDelegate> d) { delegate_ = std::move(d); }
  void setApplicationDefaults(store::ApplicationDefaults* d) { applicationDefaults_ = d; }
  void setCredentialsManager(accounts::CredentialsManager* m) { credentialsManager_ = m; }
  void setErrorManager(service::ErrorManager* m) { errorManager_ = m; }
  // The service's web site, for the membership agreement link.
  void setWebBaseUrl(std::string url) { webBaseUrl_ = std::move(url); }

  int credentialsType() const { return credentialsType_; }
  const std::optional<std::string>& email() const { return email_; }
  const std::optional<std::string>& username() const { return username_; }

  void continueWithCredentials();
  void continueWithoutCredentials();
  void credentialsTypeChanged(int index);
  void visitMembershipAgreementWithURLString(const std::string& url);
  // The message of an error code (alerts titled "Incorrect credentials").
  static std::string errorMessage(int code);

  // Table
  int numberOfRowsInSection(ui::TableView&, int) override;
  std::unique_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  std::unique_ptr<ui::View> viewForFooterInSection(ui::TableView&, int) override;
  double heightForFooterInSection(ui::TableView&, int) override;
  std::optional<double> heightForHeaderInSection(ui::TableView&, int) override { return 20; }
  // Text fields
  void textFieldDidEndEditing(ui::TextField& field) override;
  bool textFieldShouldReturn(ui::TextField& field) override;
  // Requests
  void credentialsControllerDidFinishWithSuccess(accounts::CredentialsController& c,
                                                 bool success) override;
  void credentialsControllerDidFailWithError(accounts::CredentialsController& c,
                                             const service::ErrorCache& error) override;

 public:
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  struct Row {
    const char* label;
    const char* placeholder;
    Field field;
  };
  const Row& rowAt(int row) const;
  std::optional<std::string>& storage(Field f);
  void saveTextFromTextField(ui::TextField& field);
  void displayError(int code);
  void displayProgressHUD(int type);
  ui::TextField* fieldForRow(int row);

  int credentialsType_ = 0;
  std::optional<std::string> email_, password_, passwordVerification_, username_;
  store::ApplicationDefaults* applicationDefaults_ = nullptr;
  accounts::CredentialsManager* credentialsManager_ = nullptr;
  service::ErrorManager* errorManager_ = nullptr;
  std::unique_ptr<accounts::CredentialsController> credentialsController_;
  WeakPtr<ui::View> progressHUD_;
  std::shared_ptr<ui::SegmentedControl> segmentedControl_;
  ui::TableView* tableView_ = nullptr;
  WeakPtr<CredentialsViewControllerDelegate> delegate_;
  std::string webBaseUrl_ = "https://127.0.0.1:8443/";
  WeakFactory<CredentialsViewController> weak_{this};  // keep last
};

}  // namespace kv::screens
