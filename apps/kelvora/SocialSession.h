// What `kelvora share` and `kelvora checkin` need besides the application: the platforms'
// configuration, the keychain the tokens live in, and the authorisation step. A platform on this
// machine (the stand-in service) is approved directly; another one prints its authorisation
// address and reads back the address the browser was sent to (only on a terminal).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Cli.h"
#include "platform/Keychain.h"
#include "platform/RunLoop.h"
#include "sharing/SocialConfig.h"

namespace kv::cli {

struct SocialSession {
  sharing::SocialConfig config;
  std::unique_ptr<platform::Keychain> keychain;

  static std::optional<SocialSession> open(Context& ctx);
  // Runs the authorisation at `url`; `handle` receives the callback address and says whether the
  // platform accepted it. Returns an error for people on failure.
  std::optional<std::string> authorize(
      const std::string& platformName, const std::string& url,
      const std::function<std::optional<std::string>(const std::string& callback)>& handle) const;
};

}  // namespace kv::cli
