/*
 * Coordinates sharing through one process-wide pointer, wiring three social clients and their
 * keychain-backed tokens from the environment's configuration. share and checkin send a panorama
 * or place to a composing screen, passing first through authorize. authorize either runs the
 * continuation at once, fetches the authorization redirect on a background thread, or presents a
 * browser authorization screen. In the last case it keeps the continuation until handleOpenURL
 * sees the matching callback. Background results are posted to the main run loop and dropped once
 * this object is gone. Finished threads are joined on the next background call, and all remaining
 * ones in the destructor.
 */
#include "screens/Sharing.h"

#include "location/LocationManager.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"
#include "platform/Localization.h"
#include "platform/RunLoop.h"
#include "screens/SharingScreens.h"
#include "service/api/ErrorController.h"
#include "service/api/ServiceNotifications.h"
#include "sharing/EmailController.h"
#include "store/ApplicationDefaults.h"
#include "store/User.h"
#include "ui/AlertView.h"

namespace kv::screens {

using platform::L;

namespace {

// Storage behind shared and setShared; the destructor clears it only while it still points at the
// object being destroyed.
Sharing*& sharedSlot() {
  static Sharing* sharing = nullptr;
  return sharing;
}

// Title for the authorization screen; the trailing return covers values outside the three
// enumerators.
const char* platformName(Sharing::Platform p) {
  switch (p) {
    case Sharing::Platform::kFacebook:
      return "Facebook";
    case Sharing::Platform::kTwitter:
      return "Twitter";
    case Sharing::Platform::kFoursquare:
      return "Foursquare";
  }
  return "";
}

void showError(const service::ServiceError& error) {
  service::ErrorController::sharedController().handleError(error);
}

// The composer's handler of the builder: keeps what the mail composer would show.
struct ComposedMail : sharing::EmailControllerDelegate {
  // Filled only if the email controller gets as far as creating a composer. share reads it right
  // after send to decide whether to present the mail screen.
  std::optional<sharing::MailComposeController> composed;
  void emailControllerDidCreateMailComposeController(sharing::EmailController&,
                                                     sharing::MailComposeController& c) override {
    composed = c;
  }
  WeakFactory<ComposedMail> weak{this};  // keep last
};

}  // namespace

// The token stores and the clients dereference env.keychain and env.userDefaults, so both must be
// set. Every HTTP client gets the same options, carrying the configured CA file.
Sharing::Sharing(Environment env)
    : env_(std::move(env)),
      facebookToken_(*env_.keychain, sharing::kFacebookKeychainService,
                     env_.config.facebookClientId),
      twitterToken_(*env_.keychain, sharing::kTwitterKeychainService, "kelvora") {
  platform::HttpClientOptions http;
  http.caFile = env_.config.caFile;
  facebook_ =
      std::make_unique<sharing::FacebookClient>(env_.config.facebookUrl, facebookToken_, http);
  twitter_ = std::make_unique<sharing::TwitterClient>(env_.config.twitterUrl, twitterToken_, http);
  foursquareData_ = std::make_unique<sharing::FoursquareData>(*env_.userDefaults, *env_.keychain);
  sharing::FoursquareOptions fsq;
  fsq.apiBaseUrl = env_.config.foursquareUrl;
  fsq.clientId = env_.config.foursquareClientId;
  fsq.http = http;
  foursquare_ = std::make_unique<sharing::FoursquareController>(*foursquareData_, fsq);
}

// Joining blocks until every background task returns. Results still queued on the main run loop
// are dropped later, because their weak pointer to alive_ no longer locks.
Sharing::~Sharing() {
  if (sharedSlot() == this) sharedSlot() = nullptr;
  for (auto& w : workers_) w.thread.join();
}

Sharing* Sharing::shared() { return sharedSlot(); }
void Sharing::setShared(Sharing* sharing) { sharedSlot() = sharing; }

std::string Sharing::pageUrl(const ShareItem& item) const {
  return sharing::pageUrl(env_.config.webUrl, item.handle);
}

// Follows the presented chain from the environment's presenter up to the topmost controller; null
// when there is no presenter.
ui::ViewController* Sharing::topPresenter() const {
  ui::ViewController* top = env_.presenter;
  while (top && top->presentedViewController()) top = top->presentedViewController();
  return top;
}

std::optional<std::string> Sharing::userName() const {
  auto* user = env_.applicationDefaults ? env_.applicationDefaults->currentUser() : nullptr;
  return user ? user->username() : std::nullopt;
}

// A configured sender address wins; otherwise the current user's email, or an empty string when
// there is none.
std::string Sharing::mailSender() const {
  if (!env_.config.mailFrom.empty()) return env_.config.mailFrom;
  auto* user = env_.applicationDefaults ? env_.applicationDefaults->currentUser() : nullptr;
  return user && user->email() ? *user->email() : std::string();
}

// With SMTP in use mail can always be sent; otherwise an injected check, if provided, replaces the
// desktop mail client probe.
bool Sharing::canSendMail() const {
  if (sendsThroughSmtp()) return true;
  return env_.desktopMailClientAvailable ? env_.desktopMailClientAvailable()
                                         : sharing::desktopMailClientAvailable();
}

// work runs on a new thread, and its result is posted to the main run loop. done runs there only
// while alive_ exists, so done may capture this. The finished flag is set after posting, so a
// joined worker has already queued its result.
void Sharing::runInBackground(std::function<Result<std::string>()> work,
                              std::function<void(Result<std::string>)> done) {
  // Finished workers are joined here, so the list stays short.
  std::erase_if(workers_, [](Worker& w) {
    if (!w.finished->load()) return false;
    w.thread.join();
    return true;
  });
  auto deliver = [alive = std::weak_ptr<int>(alive_),
                  done = std::move(done)](Result<std::string> r) mutable {
    if (alive.lock()) done(std::move(r));
  };
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([work = std::move(work), deliver = std::move(deliver), finished]() mutable {
    auto result = work();
    platform::RunLoop::main().post(
        [deliver = std::move(deliver), result = std::move(result)]() mutable {
          deliver(std::move(result));
        });
    finished->store(true);
  });
  workers_.push_back({std::move(thread), std::move(finished)});
}

// Copies the settings first so the background task reads no member. Success travels as an empty
// string and becomes an empty Status on the main thread.
void Sharing::deliverMail(sharing::MailMessage message, std::function<void(Status)> done) {
  const bool smtp = sendsThroughSmtp();
  const std::string url = env_.config.smtpUrl, caFile = env_.config.caFile;
  runInBackground(
      [message = std::move(message), smtp, url, caFile]() -> Result<std::string> {
        Status st = smtp ? sharing::sendSmtp(url, message, caFile)
                         : sharing::openDesktopMailClient(message);
        if (!st) return st.error();
        return std::string();
      },
      [done = std::move(done)](Result<std::string> r) { done(r ? Status() : Status(r.error())); });
}

// Every share logs the channel event and the overall event, and mission shares stop there.
// Panorama shares also log by scope. A Facebook share of a remote panorama adds
// PANORAMA-REMOTE-SHARE and PANORAMA-REMOTE-SHARE-FACEBOOK. kUpper is indexed by channel in the
// same order as kNames in share.
void Sharing::logShareEvents(Channel channel, const ShareItem& item) {
  static const char* const kUpper[] = {"TWITTER", "FACEBOOK", "EMAIL"};
  const std::string upper = kUpper[channel];
  const nlohmann::json origin = {{"action-origin", item.origin}};
  auto& a = platform::Analytics::shared();
  a.logEvent("SHARE-" + upper, origin);
  a.logEvent("PANORAMA-SHARE", origin);
  if (item.context == sharing::ShareContext::kMission) return;
  const std::string scope =
      item.context == sharing::ShareContext::kRemotePanorama ? "REMOTE" : "LOCAL";
  a.logEvent("PANORAMA-" + scope + "-SHARE", origin);
  a.logEvent("PANORAMA-" + scope + "-SHARE-" + upper, origin);
}

// Items without a handle leave only a breadcrumb. Twitter opens its composer directly. Facebook
// first goes through authorize and presents only if this object still exists. Email is built on
// the spot and presented only when a composer was produced.
void Sharing::share(Channel channel, const ShareItem& item) {
  static const char* const kNames[] = {"Twitter", "Facebook", "Email"};
  platform::CrashReporter::shared().leaveBreadcrumb(std::string("share on ") + kNames[channel]);
  if (item.handle.empty()) return;  // only published panoramas have a page
  auto weak = weak_.get();
  switch (channel) {
    case kTwitter:
      presentSharingScreen(*this, std::make_unique<TweetComposeViewController>(*this, item),
                           ui::NavigationStyle::kStyle2);
      return;
    case kFacebook:
      authorize(Platform::kFacebook, [weak, item] {
        if (Sharing* self = weak.get())
          presentSharingScreen(*self, std::make_unique<FacebookViewController>(*self, item),
                               ui::NavigationStyle::kFacebook);
      });
      return;
    case kEmail: {
      // composer lives on the stack for this call only. Its weak handle is what the email
      // controller reports to, and composed is read right after send.
      ComposedMail composer;
      const auto name = userName();
      sharing::EmailController mail(composer.weak.get(), sharing::emailSubject(name),
                                    sharing::emailBody(name, pageUrl(item)), std::nullopt,
                                    std::nullopt);
      // The availability check captures this and is used only while mail, a local, is alive.
      mail.setEnvironment({[this] { return canSendMail(); }, showError});
      mail.send();
      if (!composer.composed) return;  // "Email required" was shown
      presentSharingScreen(
          *this, std::make_unique<MailComposeViewController>(*this, item, *composer.composed),
          ui::NavigationStyle::kStyle2);
      return;
    }
  }
}

// ---- Authorisation
// -------------------------------------------------------------------------------

bool Sharing::isAuthorized(Platform p) const {
  switch (p) {
    case Platform::kFacebook:
      return facebook_->isSessionOpen();
    case Platform::kTwitter:
      return twitter_->isAuthorized();
    case Platform::kFoursquare:
      return foursquare_->isSessionValid();
  }
  return false;
}

std::string Sharing::authorizationUrl(Platform p) const {
  switch (p) {
    case Platform::kFacebook:
      return facebook_->authorizationUrl();
    case Platform::kTwitter:
      return twitter_->authorizationUrl();
    case Platform::kFoursquare:
      return foursquare_->authorizationUrl();
  }
  return {};
}

// Returns nothing when the callback is accepted, or a message to show. The message covers an
// address the client does not recognise or the platform's refusal. Facebook's refusal text is the
// error's errorMessage, with a default. Foursquare counts as refused when its session is still
// invalid after handling.
std::optional<std::string> Sharing::acceptCallback(Platform p, const std::string& callback) {
  switch (p) {
    case Platform::kFacebook: {
      std::optional<service::ServiceError> refused;
      if (!facebook_->handleOpenURL(callback, &refused))
        return L("This is not the address Facebook sends back.");
      if (refused) return refused->userInfo.value("errorMessage", L("Authorization refused."));
      return std::nullopt;
    }
    case Platform::kTwitter: {
      std::optional<std::string> refused;
      if (!twitter_->handleOpenURL(callback, &refused))
        return L("This is not the address Twitter sends back.");
      return refused;
    }
    case Platform::kFoursquare:
      if (!foursquare_->handleOpenURL(callback))
        return L("This is not the address Foursquare sends back.");
      if (!foursquare_->isSessionValid()) return L("Authorization refused.");
      return std::nullopt;
  }
  return std::nullopt;
}

// Wraps the message as errorMessage in the platform's error domain and hands it to the shared
// error controller.
void Sharing::reportAuthorizationError(Platform p, const std::string& message) {
  switch (p) {
    case Platform::kFacebook:
      // Code 5 asks whether to authorise again (the composer's retry path).
      showError({service::kFacebookErrorDomain, 5, {{"errorMessage", message}}});
      return;
    case Platform::kTwitter:
      showError({sharing::kTwitterErrorDomain, 0, {{"errorMessage", message}}});
      return;
    case Platform::kFoursquare:
      showError({service::kFoursquareErrorDomain, 0, {{"errorMessage", message}}});
      return;
  }
}

void Sharing::authorize(Platform p, std::function<void()> then) {
  // Already authorized: the continuation runs at once, with no screen shown.
  if (isAuthorized(p)) {
    then();
    return;
  }
  const std::string url = authorizationUrl(p);
  // A loopback authorization address is handled without a browser. Its redirect is fetched in the
  // background and accepted as the callback directly.
  if (sharing::isLoopbackUrl(url)) {
    // The stand-in service's platforms: approved here, as a browser would after the user's yes.
    ui::ProgressHUD* hud = nullptr;
    if (auto* top = topPresenter())
      hud = ui::ProgressHUD::showHUDAddedTo(top->view(), L("Authorizing"));
    // Weak handle to the controller the overlay sits on; the overlay is hidden only while that
    // controller still exists.
    auto hudAlive =
        hud ? std::optional<WeakPtr<ui::ViewController>>(topPresenter()->weakController())
            : std::nullopt;
    const std::string caFile = env_.config.caFile;
    runInBackground([url, caFile] { return sharing::fetchAuthorizationRedirect(url, caFile); },
                    [this, p, then = std::move(then), hud, hudAlive](Result<std::string> r) {
                      if (hud && hudAlive && hudAlive->get()) hud->hide();
                      if (!r) {
                        reportAuthorizationError(p, r.error().message);
                        return;
                      }
                      if (auto refused = acceptCallback(p, *r)) {
                        reportAuthorizationError(p, *refused);
                        return;
                      }
                      then();
                    });
    return;
  }
  // Kept for handleOpenURL; a later authorize replaces an earlier pending entry.
  pendingAuthorization_ = std::make_pair(p, then);
  auto weak = weak_.get();
  presentSharingScreen(*this,
                       std::make_unique<SocialAuthorizationViewController>(
                           platformName(p), url, env_.openBrowser,
                           [weak, p](const std::string& callback) -> std::optional<std::string> {
                             Sharing* self = weak.get();
                             if (!self) return std::nullopt;
                             return self->acceptCallback(p, callback);
                           },
                           [weak, then] {
                             if (Sharing* self = weak.get()) self->pendingAuthorization_.reset();
                             then();
                           }),
                       p == Platform::kFacebook     ? ui::NavigationStyle::kFacebook
                       : p == Platform::kFoursquare ? ui::NavigationStyle::kFoursquare
                                                    : ui::NavigationStyle::kStyle2);
}

// Matches the address by prefix against each platform's callback, Facebook's being fb followed by
// the client id. A match consumes any pending authorization. When that entry is for the same
// platform, the authorization screen is dismissed if it is on top, and the continuation runs only
// if the callback was accepted. A refusal is reported whether or not anything was pending. Returns
// false when no platform claims the address.
bool Sharing::handleOpenURL(const std::string& url) {
  // The browser came back through the application's address: the screen waiting for it closes.
  for (Platform p : {Platform::kFoursquare, Platform::kFacebook, Platform::kTwitter}) {
    const bool mine =
        (p == Platform::kFoursquare && url.rfind(sharing::kFoursquareCallbackUrl, 0) == 0) ||
        (p == Platform::kTwitter && url.rfind(sharing::kTwitterCallbackUrl, 0) == 0) ||
        (p == Platform::kFacebook && url.rfind("fb" + env_.config.facebookClientId, 0) == 0);
    if (!mine) continue;
    auto refused = acceptCallback(p, url);
    // Moving leaves the optional engaged, so it is reset explicitly; the pending entry is consumed
    // even when it belongs to another platform.
    auto pending = std::move(pendingAuthorization_);
    pendingAuthorization_.reset();
    if (pending && pending->first == p) {
      // The topmost controller is treated as a navigation controller and closed through its
      // presenter only when its top screen is the authorization screen.
      if (auto* top = topPresenter();
          top && dynamic_cast<SocialAuthorizationViewController*>(
                     static_cast<ui::NavigationController*>(top)->topViewController())) {
        top->presentingViewController()->dismissViewControllerAnimated(true);
      }
      if (!refused) pending->second();
    }
    if (refused) reportAuthorizationError(p, *refused);
    return true;
  }
  return false;
}

// ---- Check-in ----------------------------------------------------------------------------------

void Sharing::checkin(const CheckinPlace& place) {
  platform::CrashReporter::shared().leaveBreadcrumb("check in on Foursquare");
  auto* location = env_.locationManager;
  // Without a location manager or an available location the user is told, and no authorization
  // starts.
  if (!location || !location->locationAvailable()) {
    ui::AlertView::create(L("Location unavailable"),
                          L("Please turn on location services in order to continue"), {}, L("OK"))
        ->show();
    return;
  }
  auto weak = weak_.get();
  // After authorization, a non-empty venue id checks in directly. Otherwise the check-in screen
  // opens with the current location, which may be empty.
  authorize(Platform::kFoursquare, [weak, place] {
    Sharing* self = weak.get();
    if (!self) return;
    if (place.venueId && !place.venueId->empty()) {
      self->checkinAtVenue(place);
      return;
    }
    std::optional<platform::GeoLocation> here = self->env_.locationManager->currentLocation();
    presentSharingScreen(
        *self,
        std::make_unique<FoursquareViewController>(
            *self, here, L("Check out this mission using the Kelvora' iPhone app!"),
            self->env_.config.webUrl),
        ui::NavigationStyle::kFoursquare);
  });
}

// Success callback of the check-in request: shows a confirmation alert.
void Sharing::foursquereRequestDidFinish(const std::string&, const nlohmann::json&) {
  ui::AlertView::create(L("Foursquare"), L("You have successfully checked in."), {}, L("OK"))
      ->show();
}

// Failure callback of the check-in request: the error goes to the shared error controller.
void Sharing::foursquereRequestDidFailWithError(const std::string&,
                                                const service::ServiceError& error) {
  showError(error);
}

// Needs a venue id, which the check in checkin guarantees. This object receives the request's two
// callbacks above through a weak handle.
void Sharing::checkinAtVenue(const CheckinPlace& place) {
  foursquare_->checkin(*place.venueId, L("Checked in to a Kelvora' mission"), place.longitude,
                       place.latitude, weak_.get());
}

}  // namespace kv::screens
