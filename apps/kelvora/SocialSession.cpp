/*
 * Loads the sharing configuration and opens the keychain, then runs one authorisation round for a
 * platform. For a loopback address the callback address is fetched directly. Otherwise the user
 * pastes it, which is only possible on a terminal. The callback address then goes to the caller's
 * handle function, and its error text comes back prefixed with the platform name.
 */
#include "SocialSession.h"

#include <unistd.h>

#include <iostream>

#include "PlaceJson.h"
#include "platform/SecretService.h"
#include "sharing/SocialHttp.h"

namespace kv::cli {

std::optional<SocialSession> SocialSession::open(Context& ctx) {
  auto config = sharing::SocialConfig::load(ctx.config, ctx.paths.config / "config.json");
  if (!config) {
    // open reports the failure itself through failWith, so callers only test for nullopt and
    // return.
    failWith(ctx, "configuration", "configuration: " + config.error().message);
    return std::nullopt;
  }
  SocialSession s;
  s.config = std::move(*config);
  s.keychain = platform::openKeychain(ctx.paths.library / "Keychain", ctx.config);
  return s;
}

std::optional<std::string> SocialSession::authorize(
    const std::string& platformName, const std::string& url,
    const std::function<std::optional<std::string>(const std::string&)>& handle) const {
  std::string callback;
  if (sharing::isLoopbackUrl(url)) {
    auto redirect = sharing::fetchAuthorizationRedirect(url, config.caFile);
    if (!redirect) return platformName + " " + redirect.error().message;
    callback = *redirect;
  } else if (::isatty(STDIN_FILENO) == 1) {
    std::cerr << "Authorise Kelvora on " << platformName << ": open\n  " << url
              << "\nin a browser, approve, then paste here the address it sends you to:\n> ";
    // End of input, such as Ctrl-D, counts as a cancelled authorisation.
    if (!std::getline(std::cin, callback)) return "authorisation cancelled";
  } else {
    return "Kelvora is not authorised on " + platformName +
           " yet: run this command once on a terminal to authorise it";
  }
  // A nullopt from handle means the platform accepted the callback, and authorize then returns
  // nullopt as well.
  if (auto error = handle(callback)) return platformName + ": " + *error;
  return std::nullopt;
}

}  // namespace kv::cli
