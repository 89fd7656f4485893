// SettingsViewController: the preferences screen the profile presents. Four switches (save to the
// photo library, gyro, upload to the service, e-mail on publish; the last two only while signed
// in), the account row (sign in, or sign out after a confirmation), the version, and the
// service's pages (how to shoot, about, terms, privacy), pushed as a page screen that opens them
// in the desktop's browser. Switch changes stay in the screen until Done writes them into the
// settings record (the next save of the store keeps them).
//
// Main thread; owned by its navigation controller, presented by the profile.
#pragma once

#include <string>

#include "app/Collaborators.h"
#include "platform/WeakPtr.h"
#include "screens/CredentialsViewController.h"
#include "ui/AlertView.h"
#include "ui/Overlays.h"
#include "ui/TableView.h"
#include "ui/ViewController.h"

namespace kv::platform {
class UserDefaults;
}

namespace kv::screens {

// What the settings need beyond the shared managers.
struct SettingsEnvironment {
  std::string webBaseUrl = "https://127.0.0.1:8443/";    // the service's web site
  std::string version;                                   // the application's short version
  const platform::UserDefaults* userDefaults = nullptr;  // the push token for the sign-out
};

// A page of the service's web site under a title.
class WebViewController : public ui::ViewController {
 public:
  WebViewController(std::string title, std::string url);
  ui::WebView* webView() const { return web_; }
  const std::string& request() const { return url_; }
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  std::string url_;
  ui::WebView* web_ = nullptr;
};

class SettingsViewController : public ui::ViewController,
                               public ui::TableViewDataSource,
                               public ui::TableViewDelegate,
                               public ui::AlertViewDelegate,
                               public CredentialsViewControllerDelegate {
 public:
  SettingsViewController(const app::Collaborators& c, SettingsEnvironment env);
  ~SettingsViewController() override;

  // The screen's copies of the switches (written on Done).
  bool automaticStorage() const { return automaticStorage_; }
  bool isGyroEnabled() const { return gyro_; }
  bool automaticPublish() const { return automaticPublish_; }
  bool automaticEmail() const { return automaticEmail_; }
  void switchChanged(int tag, bool on);
  void done();
  void displayLogoutDialog();
  void displayLoginDialog();
  void visitPage(const std::string& title, const std::string& path, const std::string& event);
  ui::TableView* tableView() const { return table_; }

  int numberOfSections(ui::TableView&) override { return 4; }
  int numberOfRowsInSection(ui::TableView& table, int section) override;
  std::unique_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table,
                                                           ui::IndexPath p) override;
  std::string titleForHeaderInSection(ui::TableView& table, int section) override;
  std::string titleForFooterInSection(ui::TableView& table, int section) override;
  double heightForFooterInSection(ui::TableView&, int section) override {
    return section == 3 ? 40 : 0;
  }
  void didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  void alertViewDidDismissWithButtonIndex(ui::AlertView& alert, int buttonIndex) override;
  void hideCredentialsViewControllerAutomatically(bool success) override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  bool signedIn() const;
  void logout();

  app::Collaborators c_;
  SettingsEnvironment env_;
  bool automaticStorage_ = false, gyro_ = false, automaticPublish_ = false, automaticEmail_ = false;
  ui::TableView* table_ = nullptr;
  ui::ProgressHUD* hud_ = nullptr;
  std::shared_ptr<ui::AlertView> logoutAlert_;
  WeakFactory<ui::AlertViewDelegate> weakAlerts_{this};
  WeakFactory<SettingsViewController> weak_{this};  // keep last
};

}  // namespace kv::screens
