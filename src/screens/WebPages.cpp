/*
 * Decides which web pages may be opened. The constructor keeps the https origins of the configured
 * web and service base URLs. check() accepts a URL only if all its characters are plain printable
 * ASCII and its origin is one of those. open() passes a checked URL to the launcher and fails when
 * the launcher is missing or returns false. Origins are lowercased and given an explicit port
 * first, so host case and a written-out :443 do not matter.
 */
#include "screens/WebPages.h"

#include <algorithm>
#include <cctype>

#include "platform/Localization.h"

namespace kv::screens {
namespace {

constexpr char kHttps[] = "https://";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// "https://host[:port]" of an https URL (port 443 written out), or empty when it has none.
std::string originOf(const std::string& url) {
  if (lower(url.substr(0, sizeof(kHttps) - 1)) != kHttps) return {};
  const std::size_t start = sizeof(kHttps) - 1;
  // The authority ends at the first path, query or fragment sign; with none, it runs to the end.
  const std::size_t end = url.find_first_of("/?#", start);
  std::string authority = lower(url.substr(start, end == std::string::npos ? end : end - start));
  // An authority holding user information (an '@') gets no origin, so it never matches a
  // configured one.
  if (authority.empty() || authority.find('@') != std::string::npos) return {};
  // A port is what follows the last colon outside an IPv6 literal's brackets.
  const std::size_t colon = authority.rfind(':');
  const std::size_t bracket = authority.rfind(']');
  // Example: "Host.Name" becomes "host.name:443". "[::1]" has its last colon before the ']', so it
  // also gains ":443", while "[::1]:8443" keeps its port.
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
    authority += ":443";
  }
  return kHttps + authority;
}

bool plainUrlCharacters(const std::string& url) {
  return std::all_of(url.begin(), url.end(), [](unsigned char c) {
    // Rejects spaces, control characters, bytes 0x7f and above, and the listed characters such as
    // quotes, angle brackets and braces.
    return c > 0x20 && c < 0x7f && c != '"' && c != '<' && c != '>' && c != '\\' && c != '`' &&
           c != '{' && c != '}' && c != '|' && c != '^';
  });
}

}  // namespace

WebPages::WebPages(const platform::Config& config, Launcher launcher)
    : launcher_(std::move(launcher)) {
  // A base URL without an https origin adds nothing. If neither has one, check() refuses every
  // URL.
  for (const std::string& base : {config.webUrl, config.serviceBaseUrl}) {
    if (std::string origin = originOf(base); !origin.empty()) origins_.push_back(origin);
  }
}

// The character test runs first, then the scheme, then the origin list; each gives its own
// message.
Status WebPages::check(const std::string& url) const {
  if (!plainUrlCharacters(url)) {
    return Error(platform::L("This address cannot be opened: it is not a plain web address."));
  }
  const std::string origin = originOf(url);
  if (origin.empty()) {
    return Error(platform::L("Only secure (https) pages of Kelvora can be opened: ") + url);
  }
  if (std::find(origins_.begin(), origins_.end(), origin) == origins_.end()) {
    return Error(platform::L("This page is not on Kelvora's web site and was not opened: ") + url);
  }
  return Status::Ok();
}

Status WebPages::open(const std::string& url) const {
  if (Status s = check(url); !s) return s;
  if (!launcher_ || !launcher_(url)) {
    return Error(platform::L("The web browser could not be started for ") + url);
  }
  return Status::Ok();
}

}  // namespace kv::screens
