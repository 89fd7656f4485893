// `kelvora share ID --via email|facebook|twitter`: shares a published panorama of the gallery
// (ID as `kelvora gallery list` prints it; --handle H shares any published panorama instead).
// Every way sends the panorama's page address (the web site's "image/HANDLE").
//   --via email     the share e-mail (HTML and plain text) to --to ADDRESS through the SMTP server
//                   of --smtp URL, KELVORA_SMTP_URL or "smtpUrl" in the configuration; without
//                   one, the desktop's mail client (xdg-email) opens it
//   --via facebook  a link post on the user's wall (--message adds the user's own text)
//   --via twitter   a status with the share text
// The first Facebook or Twitter share authorises Kelvora on the platform.
#include <cstdio>
#include <iostream>

#include "AppSession.h"
#include "Cli.h"
#include "PlaceJson.h"
#include "SocialSession.h"
#include "accounts/CredentialsManager.h"
#include "platform/Analytics.h"
#include "service/api/ErrorManager.h"
#include "sharing/EmailController.h"
#include "sharing/Facebook.h"
#include "sharing/MailMessage.h"
#include "sharing/ShareTexts.h"
#include "sharing/Twitter.h"
#include "store/ApplicationDefaults.h"
#include "store/Panorama.h"
#include "store/User.h"

namespace {

using kv::sharing::ShareContext;

// Holds the parsed command-line values. id stays 0 when no positional ID is given, and runShare
// treats that as none, since the option accepts only positive numbers.
struct ShareOptions {
  long long id = 0;
  std::string handle;
  std::string via;
  std::vector<std::string> to;
  std::string smtp;
  std::string message;
};

// Describes what gets shared: the page handle, plus the title and thumbnail when the panorama
// comes from the local gallery. context stays kLocalPanorama unless --handle chose a remote
// panorama.
struct Target {
  std::string handle;
  std::optional<std::string> title;
  std::optional<std::string> facebookThumbnail;
  ShareContext context = ShareContext::kLocalPanorama;
};

// Logs four events for each successful share; any via other than email or facebook is named
// TWITTER. For example, a Facebook share of a --handle panorama logs SHARE-FACEBOOK,
// PANORAMA-SHARE, PANORAMA-REMOTE-SHARE and PANORAMA-REMOTE-SHARE-FACEBOOK.
void logShareEvents(const std::string& via, ShareContext context) {
  auto& a = kv::platform::Analytics::shared();
  const nlohmann::json origin = {{"action-origin", "Command line"}};
  const std::string upper = via == "email" ? "EMAIL" : via == "facebook" ? "FACEBOOK" : "TWITTER";
  const std::string scope = context == ShareContext::kRemotePanorama ? "REMOTE" : "LOCAL";
  a.logEvent("SHARE-" + upper, origin);
  a.logEvent("PANORAMA-SHARE", origin);
  a.logEvent("PANORAMA-" + scope + "-SHARE", origin);
  a.logEvent("PANORAMA-" + scope + "-SHARE-" + upper, origin);
}

// Lets EmailController build the subject and body, and keeps the composer it hands to the
// delegate. The message then goes either to the desktop mail client or out through SMTP.
int shareByEmail(kv::cli::Context& ctx, kv::app::AppHost& host, kv::cli::SocialSession& social,
                 const ShareOptions& opt, const Target& target, const std::string& url) {
  auto* user = host.delegate().applicationDefaults()
                   ? host.delegate().applicationDefaults()->currentUser()
                   : nullptr;
  const std::optional<std::string> userName = user ? user->username() : std::nullopt;
  // --smtp takes precedence over the configured smtpUrl.
  const std::string smtp = !opt.smtp.empty() ? opt.smtp : social.config.smtpUrl;
  // The desktop client is used only when no SMTP URL is known, so a known SMTP server always wins.
  const bool desktop = smtp.empty() && kv::sharing::desktopMailClientAvailable();

  // The builder's composer is the message we send.
  struct Composer : kv::sharing::EmailControllerDelegate {
    std::optional<kv::sharing::MailComposeController> composed;
    void emailControllerDidCreateMailComposeController(
        kv::sharing::EmailController&, kv::sharing::MailComposeController& c) override {
      composed = c;
    }
    // The controller reaches the delegate only through this weak pointer. composer is declared
    // before mail, so it is destroyed after it.
    kv::WeakFactory<Composer> weak{this};
  } composer;
  bool noMail = false;
  kv::sharing::EmailController mail(composer.weak.get(), kv::sharing::emailSubject(userName),
                                    kv::sharing::emailBody(userName, url), std::nullopt,
                                    std::nullopt);
  // The first function tells the controller whether mail can be sent at all. The second records a
  // refusal in noMail.
  mail.setEnvironment({[&] { return !smtp.empty() || desktop; },
                       [&](const kv::service::ServiceError&) { noMail = true; }});
  mail.send();
  // Nothing can be sent if the controller refused, or if the delegate never received a composer.
  if (noMail || !composer.composed) {
    return kv::cli::failWith(
        ctx, "noMail",
        "Email required: no mail client here; give an SMTP server with --smtp URL, "
        "KELVORA_SMTP_URL or \"smtpUrl\" in the configuration");
  }
  kv::sharing::MailMessage message;
  message.subject = composer.composed->subject.value_or("");
  message.html = composer.composed->body;
  message.to = opt.to;
  // The desktop client accepts an empty recipient list; the SMTP branch requires --to.
  if (desktop) {
    if (auto st = kv::sharing::openDesktopMailClient(message); !st)
      return kv::cli::failWith(ctx, "mail", st.error().message);
  } else {
    if (opt.to.empty())
      return kv::cli::failWith(ctx, "usage", "--to ADDRESS is needed to send through SMTP"), 2;
    message.from = social.config.mailFrom;
    // The configured sender wins; otherwise the signed-in user's e-mail address is used.
    if (message.from.empty() && user && user->email()) message.from = *user->email();
    if (message.from.empty())
      return kv::cli::failWith(ctx, "noSender",
                               "no sender: sign in (kelvora login EMAIL) or set \"mailFrom\"");
    // The SMTP URL is checked only after the recipients and the sender are known.
    if (auto st = kv::sharing::checkSmtpUrl(smtp); !st)
      return kv::cli::failWith(ctx, "usage", st.error().message), 2;
    if (auto st = kv::sharing::sendSmtp(smtp, message, social.config.caFile); !st)
      return kv::cli::failWith(ctx, "mail", st.error().message);
  }
  logShareEvents("email", target.context);
  if (ctx.json) {
    kv::cli::printJson({{"via", "email"},
                        {"url", url},
                        {"to", opt.to},
                        {"delivery", desktop ? "mailClient" : "smtp"},
                        {"subject", message.subject}});
  } else {
    // Only the first recipient is named in the text output.
    std::cout << (desktop ? "Opened the mail client with " : "Sent ") << url
              << (opt.to.empty() ? "" : " to " + opt.to.front()) << "\n";
  }
  return 0;
}

// Opens the Facebook client with the keychain token stored under the configured client id, and
// authorises first when no session is open. It then posts the link and runs the main loop until
// the success or error callback sets done.
int shareOnFacebook(kv::cli::Context& ctx, kv::app::AppHost& host, kv::cli::SocialSession& social,
                    const ShareOptions& opt, const Target& target, const std::string& url) {
  kv::sharing::PlatformToken token(*social.keychain, kv::sharing::kFacebookKeychainService,
                                   social.config.facebookClientId);
  kv::sharing::FacebookClient client(social.config.facebookUrl, token, {social.config.caFile});
  if (!client.isSessionOpen()) {
    auto error =
        social.authorize("Facebook", client.authorizationUrl(), [&](const std::string& cb) {
          std::optional<kv::service::ServiceError> refused;
          if (!client.handleOpenURL(cb, &refused))
            return std::optional<std::string>("unexpected answer");
          if (refused)
            return std::optional<std::string>(refused->userInfo.value("errorMessage", "refused"));
          return std::optional<std::string>();
        });
    if (error) return kv::cli::failWith(ctx, "notAuthorized", *error);
  }
  kv::sharing::FacebookComposer composer(client);
  composer.postTitle(kv::sharing::facebookTitle(target.context), std::nullopt, url,
                     target.facebookThumbnail);
  composer.message = opt.message;
  auto& loop = host.mainLoop();
  bool done = false;
  std::optional<std::string> failure;
  auto onError = [&](const kv::service::ServiceError& e) {
    if (e.code == 5) client.closeAndClearTokenInformation();  // authorise again next time
    failure = "Facebook: " + e.userInfo.value("errorMessage", std::string("the post failed")) +
              (e.code == 5 ? " (Kelvora will ask for authorisation again)" : "");
    done = true;
  };
  composer.post([&](const std::string&, const std::string&) { done = true; }, onError);
  // Returns once either callback has set done.
  kv::cli::runUntil(loop, [&] { return done; });
  if (failure) return kv::cli::failWith(ctx, "facebook", *failure);
  logShareEvents("facebook", target.context);
  if (ctx.json) {
    kv::cli::printJson(
        {{"via", "facebook"}, {"url", url}, {"parameters", composer.postParameters()}});
  } else {
    std::cout << "You have successfully posted to your wall: " << url << "\n";
  }
  return 0;
}

// Follows the same flow as Facebook, with the token stored under the fixed account "kelvora". A
// 401 answer signs the client out. The status id is set only on success, so *id below is read only
// when failure is empty.
int shareOnTwitter(kv::cli::Context& ctx, kv::app::AppHost& host, kv::cli::SocialSession& social,
                   const Target& target, const std::string& url) {
  kv::sharing::PlatformToken token(*social.keychain, kv::sharing::kTwitterKeychainService,
                                   "kelvora");
  kv::sharing::TwitterClient client(social.config.twitterUrl, token, {social.config.caFile});
  if (!client.isAuthorized()) {
    auto error = social.authorize("Twitter", client.authorizationUrl(), [&](const std::string& cb) {
      std::optional<std::string> refused;
      if (!client.handleOpenURL(cb, &refused))
        return std::optional<std::string>("unexpected answer");
      return refused;
    });
    if (error) return kv::cli::failWith(ctx, "notAuthorized", *error);
  }
  const std::string text = kv::sharing::twitterText(target.context, url);
  bool done = false;
  std::optional<std::string> failure, id;
  client.tweetText(text, [&](kv::Result<std::string> r, const kv::service::ServiceError* e) {
    if (r)
      id = *r;
    else {
      if (e && e->code == 401) client.signOut();
      failure = "Twitter: " + (e ? e->userInfo.value("errorMessage", std::string("the post failed"))
                                 : std::string("the post failed"));
    }
    done = true;
  });
  kv::cli::runUntil(host.mainLoop(), [&] { return done; });
  if (failure) return kv::cli::failWith(ctx, "twitter", *failure);
  logShareEvents("twitter", target.context);
  if (ctx.json) {
    kv::cli::printJson({{"via", "twitter"}, {"url", url}, {"text", text}, {"statusId", *id}});
  } else {
    std::cout << "Tweeted: " << text << "\n";
  }
  return 0;
}

// Checks the arguments before any social session or host is opened. It then resolves the target,
// builds the page URL and dispatches on --via; finish terminates the host on every path after
// launch.
int runShare(kv::cli::Context& ctx, const ShareOptions& opt) {
  // When both ID and --handle are given, --handle is used and ID is ignored.
  if (opt.id == 0 && opt.handle.empty())
    return kv::cli::failWith(ctx, "usage", "name a panorama: ID or --handle H"), 2;
  for (const auto& to : opt.to)
    if (!kv::sharing::isValidMailAddress(to))
      return kv::cli::failWith(ctx, "usage", "not an e-mail address: " + to), 2;
  auto social = kv::cli::SocialSession::open(ctx);
  if (!social) return 1;
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto finish = [&](int code) {
    host->terminate();
    return code;
  };
  Target target;
  if (!opt.handle.empty()) {
    target.handle = opt.handle;
    target.context = ShareContext::kRemotePanorama;
  } else {
    auto gallery = kv::cli::currentGallery(*host);
    if (!gallery) return finish(kv::cli::failWith(ctx, "store", gallery.error().message));
    kv::store::Panorama* found = nullptr;
    // The loop does not stop at a match, so the last panorama with that row wins.
    for (auto* p : *gallery)
      if (p->objectID().row == opt.id) found = p;
    if (!found)
      return finish(kv::cli::failWith(
          ctx, "notFound",
          "no panorama " + std::to_string(opt.id) + " in the gallery (see kelvora gallery list)"));
    // A panorama with no handle, or an empty one, has no page to share.
    if (!found->handle() || found->handle()->empty())
      return finish(
          kv::cli::failWith(ctx, "notPublished",
                            "panorama " + std::to_string(opt.id) +
                                " is not published yet: publish it first (kelvora publish ID)"));
    target.handle = *found->handle();
    target.title = found->title();
    target.facebookThumbnail = found->facebookThumbnailUrlString();
  }
  const std::string url = kv::sharing::pageUrl(social->config.webUrl, target.handle);
  if (opt.via == "email") return finish(shareByEmail(ctx, *host, *social, opt, target, url));
  if (opt.via == "facebook") return finish(shareOnFacebook(ctx, *host, *social, opt, target, url));
  // The option check limits --via to three values, so anything reaching this line is twitter.
  return finish(shareOnTwitter(ctx, *host, *social, target, url));
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  // Static, so the callback's reference stays valid after add returns.
  static ShareOptions opt;
  auto* share =
      app.add_subcommand("share", "Share a published panorama by e-mail, on Facebook or Twitter");
  share->add_option("id", opt.id, "The panorama's gallery id")->check(CLI::PositiveNumber);
  share->add_option("--handle", opt.handle,
                    "Share the published panorama with this handle instead");
  share->add_option("--via", opt.via, "email, facebook or twitter")
      ->required()
      ->check(CLI::IsMember({"email", "facebook", "twitter"}));
  share->add_option("--to", opt.to, "Recipient of the e-mail (repeatable)");
  share->add_option("--smtp", opt.smtp, "SMTP server, smtp[s]://[user:password@]host[:port]");
  share->add_option("--message", opt.message, "Your own text on Facebook");
  share->callback([&ctx] { ctx.exitCode = runShare(ctx, opt); });
}

}  // namespace

KV_REGISTER_COMMAND(share, add);
