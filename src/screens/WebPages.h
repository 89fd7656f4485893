// WebPages: opens the service's web pages (the membership agreement, the service's help and
// policy pages, a published panorama's page) in the desktop's web browser. Only https pages of
// the configured web site or service are handed to the browser: the same scheme, host and port,
// no user name in the address, nothing that is not a plain URL character. Anything else is
// refused with an error that says why, and the browser never starts for it.
//
// Main thread. Plain value apart from the launcher it holds.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Config.h"
#include "platform/Result.h"

namespace kv::screens {

class WebPages {
 public:
  // Starts the desktop's browser on a URL (QDesktopServices, xdg-open); false when it could not.
  using Launcher = std::function<bool(const std::string& url)>;

  WebPages(const platform::Config& config, Launcher launcher);

  // Ok when `url` is an https page of the configured web site or service.
  Status check(const std::string& url) const;
  // check, then the launcher.
  Status open(const std::string& url) const;

 private:
  std::vector<std::string> origins_;  // "https://host:port", lower case
  Launcher launcher_;
};

}  // namespace kv::screens
