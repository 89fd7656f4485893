// The sharing screens (see Sharing.h for the way in). This header holds the small screens of one
// feature together:
//   FacebookViewController            the post composer: the user's name and picture, the title
//                                     and address of the link, the user's own message; "Post"
//   TweetComposeViewController        the tweet: the share text, editable, with the characters
//                                     left; "Tweet"
//   MailComposeViewController         the e-mail: recipient, subject and body as they will be
//                                     sent, and how (mail client or SMTP server); "Send"
//   FoursquareViewController          the venue picker: venues around a place, a search field
//   FSQComposeViewController          the check-in at one venue; "Check in"
//   SocialAuthorizationViewController authorising Kelvora on a platform through the browser
// A failed post, tweet, mail or check-in shows the error alert and leaves the composer as it was
// (the text typed is kept; the button works again).
//
// Main thread. Each screen is owned by the navigation container it is presented in; the
// Sharing object outlives them.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/LocationSource.h"
#include "platform/NotificationCenter.h"
#include "screens/Sharing.h"
#include "sharing/EmailController.h"
#include "ui/AlertView.h"
#include "ui/NavigationController.h"
#include "ui/Overlays.h"
#include "ui/TableView.h"
#include "ui/ViewController.h"

namespace kv::screens {

class FacebookViewController : public ui::ViewController,
                               public sharing::FacebookComposerDelegate,
                               public ui::AlertViewDelegate {
 public:
  FacebookViewController(Sharing& sharing, ShareItem item);
  ~FacebookViewController() override;
  sharing::FacebookComposer& composer() { return composer_; }
  ui::TextField* messageField() const { return message_; }
  bool isLoading() const { return hud_ != nullptr; }
  // Shows the loaded user (composer().user): name, picture, and the cursor in the message.
  void showUser();
  void post();
  void cancel();

  void didFinishPostingWithSuccess() override;
  void alertViewDidDismissWithButtonIndex(ui::AlertView& alert, int buttonIndex) override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  void failed(const service::ServiceError& error);
  Sharing& sharing_;
  ShareItem item_;
  sharing::FacebookComposer composer_;
  ui::Label *name_ = nullptr, *title_ = nullptr, *url_ = nullptr;
  ui::ImageView* picture_ = nullptr;
  ui::TextField* message_ = nullptr;
  ui::ProgressHUD* hud_ = nullptr;
  std::shared_ptr<ui::AlertView> done_;
  platform::Subscription errorObserver_;
  WeakFactory<ui::AlertViewDelegate> weakAlerts_{this};
  WeakFactory<FacebookViewController> weak_{this};  // keep last
};

class TweetComposeViewController : public ui::ViewController {
 public:
  static constexpr int kMaxLength = 280;
  TweetComposeViewController(Sharing& sharing, ShareItem item);
  ui::TextField* textView() const { return text_; }
  void tweet();
  void cancel();
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  void updateCount();
  Sharing& sharing_;
  ShareItem item_;
  ui::TextField* text_ = nullptr;
  ui::Label* count_ = nullptr;
  ui::ProgressHUD* hud_ = nullptr;
  bool sending_ = false;
  WeakFactory<TweetComposeViewController> weak_{this};  // keep last
};

class MailComposeViewController : public ui::ViewController, public ui::AlertViewDelegate {
 public:
  MailComposeViewController(Sharing& sharing, ShareItem item,
                            sharing::MailComposeController composed);
  ui::TextField* toField() const { return to_; }
  const sharing::MailComposeController& composed() const { return composed_; }
  void send();
  void cancel();
  void alertViewDidDismissWithButtonIndex(ui::AlertView& alert, int buttonIndex) override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  Sharing& sharing_;
  ShareItem item_;
  sharing::MailComposeController composed_;
  ui::TextField* to_ = nullptr;
  ui::Label *subject_ = nullptr, *body_ = nullptr, *via_ = nullptr;
  ui::ProgressHUD* hud_ = nullptr;
  bool sending_ = false;
  std::shared_ptr<ui::AlertView> alert_;
  WeakFactory<ui::AlertViewDelegate> weakAlerts_{this};
  WeakFactory<MailComposeViewController> weak_{this};  // keep last
};

struct FoursquareVenue {
  std::string id, name, address;
};

class FoursquareViewController : public ui::ViewController,
                                 public ui::TableViewDataSource,
                                 public ui::TableViewDelegate,
                                 public ui::TextFieldDelegate,
                                 public sharing::FoursquareRequestDelegate {
 public:
  // `location`: the place to search around (absent: a fix is asked for on refresh).
  FoursquareViewController(Sharing& sharing, std::optional<platform::GeoLocation> location,
                           std::string postText, std::string postUrl);
  ~FoursquareViewController() override;
  const std::vector<FoursquareVenue>& venues() const { return venues_; }
  bool isLoading() const { return hud_ != nullptr; }
  void refresh();
  void search(const std::string& query);
  void chooseVenue(std::size_t index);
  void cancel();

  int numberOfRowsInSection(ui::TableView& table, int section) override;
  std::unique_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table,
                                                           ui::IndexPath p) override;
  void didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  bool textFieldShouldReturn(ui::TextField& field) override;
  void foursquereRequestDidFinish(const std::string& path, const nlohmann::json& response) override;
  void foursquereRequestDidFailWithError(const std::string& path,
                                         const service::ServiceError& error) override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewDidAppear(bool animated) override;

 private:
  void searchAround(const platform::GeoLocation& at);
  void loadingDidEnd();
  Sharing& sharing_;
  std::optional<platform::GeoLocation> location_;
  std::string query_, postText_, postUrl_;
  std::vector<FoursquareVenue> venues_;
  ui::TextField* searchField_ = nullptr;
  ui::TableView* table_ = nullptr;
  ui::ProgressHUD* hud_ = nullptr;
  bool appeared_ = false;
  WeakFactory<FoursquareViewController> weak_{this};  // keep last
};

class FSQComposeViewController : public ui::ViewController,
                                 public ui::AlertViewDelegate,
                                 public sharing::FoursquareRequestDelegate {
 public:
  FSQComposeViewController(Sharing& sharing, FoursquareVenue venue, std::string description,
                           std::optional<platform::GeoLocation> location);
  ~FSQComposeViewController() override;
  void checkin();
  ui::Button* checkinButton() const { return button_; }

  void foursquereRequestDidFinish(const std::string& path, const nlohmann::json& response) override;
  void foursquereRequestDidFailWithError(const std::string& path,
                                         const service::ServiceError& error) override;
  void alertViewDidDismissWithButtonIndex(ui::AlertView& alert, int buttonIndex) override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  void checkinAt(const platform::GeoLocation& at);
  void failed();
  Sharing& sharing_;
  FoursquareVenue venue_;
  std::string description_;
  std::optional<platform::GeoLocation> location_;
  ui::Label *name_ = nullptr, *address_ = nullptr, *description_label_ = nullptr;
  ui::Button* button_ = nullptr;
  ui::ProgressHUD* hud_ = nullptr;
  std::shared_ptr<ui::AlertView> done_;
  WeakFactory<ui::AlertViewDelegate> weakAlerts_{this};
  WeakFactory<FSQComposeViewController> weak_{this};  // keep last
};

class SocialAuthorizationViewController : public ui::ViewController {
 public:
  // `accept` takes the address the browser was sent back to; an error text when refused.
  SocialAuthorizationViewController(
      std::string platformName, std::string authorizationUrl,
      std::function<Status(const std::string&)> openBrowser,
      std::function<std::optional<std::string>(const std::string&)> accept,
      std::function<void()> onAuthorized);
  ui::TextField* callbackField() const { return field_; }
  void openBrowser();
  void done();
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  std::string platform_, url_;
  std::function<Status(const std::string&)> openBrowser_;
  std::function<std::optional<std::string>(const std::string&)> accept_;
  std::function<void()> onAuthorized_;
  ui::Label *explanation_ = nullptr, *address_ = nullptr, *status_ = nullptr;
  ui::Button* open_ = nullptr;
  ui::TextField* field_ = nullptr;
};

// Presents `root` in a navigation container of `style` over the topmost screen (a form sheet on
// a tablet).
void presentSharingScreen(Sharing& sharing, std::unique_ptr<ui::ViewController> root,
                          ui::NavigationStyle style);

}  // namespace kv::screens
