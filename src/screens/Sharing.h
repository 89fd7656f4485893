// Sharing: the application's way out to Twitter, Facebook, e-mail and Foursquare. The screens
// that offer sharing (remote detail and info, the local detail, info and lists, the
// congratulation, the mission detail) call share() or checkin(); this object authorises the
// platform when it has no token yet, then presents the composer for the channel over the topmost
// screen:
//   Twitter   TweetComposeViewController (the share text, editable, then "Tweet")
//   Facebook  FacebookViewController in the Facebook-styled container (the link, the user's own
//             message, "Post")
//   Email     MailComposeViewController (recipient, subject and body as sent; "Send" hands the
//             message to the desktop's mail client, or to the configured SMTP server)
//   check-in  at the mission's venue at once, or FoursquareViewController (venues around the
//             user) leading to FSQComposeViewController
// Every share sends the panorama's page address ("image/HANDLE" on the web site).
//
// Authorisation: a platform on this machine (the stand-in service) is approved without a
// browser; another one shows SocialAuthorizationViewController (its address, "Open in browser",
// and the field for the address the browser is sent back to), and AppDelegate::openURL hands a
// callback address to handleOpenURL(). Errors go to the shared error controller.
//
// The SMTP conversation and the authorisation request block, so they run on a worker thread of
// this object and report on the main run loop; the destructor waits for them.
//
// Main thread. The application delegate owns the one instance for the life of the process and
// registers it with setShared().
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Keychain.h"
#include "platform/Result.h"
#include "platform/UserDefaults.h"
#include "platform/WeakPtr.h"
#include "sharing/Facebook.h"
#include "sharing/Foursquare.h"
#include "sharing/MailMessage.h"
#include "sharing/ShareTexts.h"
#include "sharing/SocialConfig.h"
#include "sharing/SocialHttp.h"
#include "sharing/Twitter.h"
#include "ui/ViewController.h"

namespace kv::store {
class ApplicationDefaults;
}
namespace kv::location {
class LocationManager;
}

namespace kv::screens {

// What is shared: a published panorama's page, in the texts of the screen it was shared from.
struct ShareItem {
  std::string handle;
  std::optional<std::string> facebookThumbnail;
  sharing::ShareContext context = sharing::ShareContext::kLocalPanorama;
  std::string origin;  // "action-origin" of the share events ("Panorama remote detail", ...)
};

// A mission's place to check in at.
struct CheckinPlace {
  double latitude = 0;
  double longitude = 0;
  std::optional<std::string> venueId;  // the mission's Foursquare venue, when it has one
};

class Sharing : public sharing::FoursquareRequestDelegate {
 public:
  enum Channel { kTwitter = 0, kFacebook = 1, kEmail = 2 };
  enum class Platform { kFacebook, kTwitter, kFoursquare };

  struct Environment {
    sharing::SocialConfig config;
    platform::Keychain* keychain = nullptr;                     // not owned; outlives this
    platform::UserDefaults* userDefaults = nullptr;             // not owned; outlives this
    store::ApplicationDefaults* applicationDefaults = nullptr;  // the current user; may be null
    location::LocationManager* locationManager = nullptr;       // may be null
    // The screen composers are presented over (the tab container).
    ui::ViewController* presenter = nullptr;
    // Opens an address in the desktop's browser (authorisation of a platform elsewhere).
    std::function<Status(const std::string& url)> openBrowser;
    // Whether the desktop's mail client can be started; null: xdg-email and a session.
    std::function<bool()> desktopMailClientAvailable;
  };

  explicit Sharing(Environment env);
  ~Sharing() override;
  Sharing(const Sharing&) = delete;
  Sharing& operator=(const Sharing&) = delete;

  static Sharing* shared();
  static void setShared(Sharing* sharing);

  // The desktop host's browser, for authorising a platform that is not on this machine.
  void setOpenBrowser(std::function<Status(const std::string& url)> open) {
    env_.openBrowser = std::move(open);
  }

  void share(Channel channel, const ShareItem& item);
  void checkin(const CheckinPlace& place);
  // Callback addresses of the platforms (the application's URL schemes).
  bool handleOpenURL(const std::string& url);

  // Runs `then` once the platform holds a token (after authorising it when needed); nothing
  // happens when the authorisation fails or is cancelled (its error was shown).
  void authorize(Platform platform, std::function<void()> then);
  bool isAuthorized(Platform platform) const;

  // Where mail goes: the SMTP server when one is configured, else the desktop's mail client;
  // false when neither is there.
  bool canSendMail() const;
  bool sendsThroughSmtp() const { return !env_.config.smtpUrl.empty(); }
  // The sender of mail through SMTP: "mailFrom", else the signed-in user's address ("" none).
  std::string mailSender() const;
  std::optional<std::string> userName() const;
  // Delivers the message off the main thread; `done` runs on the main run loop.
  void deliverMail(sharing::MailMessage message, std::function<void(Status)> done);

  // Runs `work` on a worker thread, then `done` with its outcome on the main run loop.
  void runInBackground(std::function<Result<std::string>()> work,
                       std::function<void(Result<std::string>)> done);

  // The share events of a finished share ("SHARE-TWITTER", "PANORAMA-REMOTE-SHARE", ...).
  static void logShareEvents(Channel channel, const ShareItem& item);

  const Environment& environment() const { return env_; }
  sharing::FacebookClient& facebook() { return *facebook_; }
  sharing::TwitterClient& twitter() { return *twitter_; }
  sharing::FoursquareController& foursquare() { return *foursquare_; }
  std::string pageUrl(const ShareItem& item) const;
  // The answer of a check-in at a mission's own venue.
  void foursquereRequestDidFinish(const std::string& path, const nlohmann::json& response) override;
  void foursquereRequestDidFailWithError(const std::string& path,
                                         const service::ServiceError& error) override;
  // The topmost presented screen (composers go over it).
  ui::ViewController* topPresenter() const;

 private:
  std::string authorizationUrl(Platform platform) const;
  // Hands a callback address to the platform's client; an error text when it was refused.
  std::optional<std::string> acceptCallback(Platform platform, const std::string& callback);
  void reportAuthorizationError(Platform platform, const std::string& message);
  void checkinAtVenue(const CheckinPlace& place);

  Environment env_;
  sharing::PlatformToken facebookToken_;
  sharing::PlatformToken twitterToken_;
  std::unique_ptr<sharing::FacebookClient> facebook_;
  std::unique_ptr<sharing::TwitterClient> twitter_;
  std::unique_ptr<sharing::FoursquareData> foursquareData_;
  std::unique_ptr<sharing::FoursquareController> foursquare_;
  // What to run once the browser's answer for a platform comes back through handleOpenURL.
  std::optional<std::pair<Platform, std::function<void()>>> pendingAuthorization_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::vector<Worker> workers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  WeakFactory<Sharing> weak_{this};  // keep last
};

}  // namespace kv::screens
