#include "sharing/SocialConfig.h"

#include <cstdlib>

#include "platform/Files.h"
#include "platform/Json.h"

namespace kv::sharing {

std::string originOf(const std::string& url) {
  const auto scheme = url.find("://");
  // Without a scheme the origin is "", so load's fallbacks become bare "facebook/" and the like,
  // which then fail the https check.
  if (scheme == std::string::npos) return {};
  const auto slash = url.find('/', scheme + 3);
  return (slash == std::string::npos ? url : url.substr(0, slash)) + "/";
}

std::string configString(const std::filesystem::path& file, const char* key) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  auto text = platform::readTextFile(file);
  if (!text) return {};
  auto j = platform::json::parse(*text);
  if (!j || !j->is_object()) return {};
  auto it = j->find(key);
  return it != j->end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<SocialConfig> SocialConfig::load(const platform::Config& base,
                                        const std::filesystem::path& file) {
  SocialConfig c;
  c.webUrl = base.webUrl;
  c.caFile = base.caFile;
  c.facebookClientId = base.facebookClientId;
  c.foursquareClientId = base.foursquareClientId.empty()
                             ? "KELVORADEVFOURSQUARE0000000000000000000000000000"
                             : base.foursquareClientId;
  const std::string origin = originOf(base.serviceBaseUrl);
  auto pick = [&](const char* key, const std::string& fallback) {
    std::string v = configString(file, key);
    if (v.empty()) v = fallback;
    if (!v.empty() && v.back() != '/') v += '/';
    return v;
  };
  c.facebookUrl = pick("facebookUrl", origin + "facebook/");
  c.twitterUrl = pick("twitterUrl", origin + "twitter/");
  c.foursquareUrl = pick("foursquareUrl", origin + "foursquare/");
  c.smtpUrl = configString(file, "smtpUrl");
  // A non-empty environment value replaces whatever config.json gave.
  if (const char* v = std::getenv("KELVORA_SMTP_URL"); v && *v) c.smtpUrl = v;
  c.mailFrom = configString(file, "mailFrom");
  // Only the three platform addresses are checked; smtpUrl and mailFrom may hold anything. rfind
  // with position 0 is a prefix test.
  for (const std::string* url : {&c.facebookUrl, &c.twitterUrl, &c.foursquareUrl}) {
    if (url->rfind("https://", 0) != 0) return Error("platform addresses must be https: " + *url);
  }
  return c;
}

}  // namespace kv::sharing
