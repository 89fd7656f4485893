// SocialConfig: where the outside platforms and the mail server are, read from the same
// config.json as the service address:
//   "facebookUrl"    the Facebook graph and dialog base address   (default BASE facebook/)
//   "twitterUrl"     the Twitter API and authorisation base address (default BASE twitter/)
//   "foursquareUrl"  the Foursquare API and authorisation base address (default BASE foursquare/)
//   "smtpUrl"        the SMTP server (also KELVORA_SMTP_URL), empty: none
//   "mailFrom"       the sender of e-mails sent through SMTP (default: the signed-in user)
// BASE is the origin of the service address, so that the defaults follow the stand-in service
// (a real deployment sets the platforms' own addresses). Addresses end in "/". A value type.
#pragma once

#include <filesystem>
#include <string>

#include "platform/Config.h"
#include "platform/Result.h"

namespace kv::sharing {

struct SocialConfig {
  std::string webUrl;
  std::string caFile;
  std::string facebookUrl;
  std::string facebookClientId;
  std::string twitterUrl;
  std::string foursquareUrl;
  std::string foursquareClientId;
  std::string smtpUrl;
  std::string mailFrom;

  static Result<SocialConfig> load(const platform::Config& base, const std::filesystem::path& file);
};

// "https://host:port/" of an address ("" when it has none).
std::string originOf(const std::string& url);
// A string member of config.json, or "" (a missing file, member or another type).
std::string configString(const std::filesystem::path& file, const char* key);

}  // namespace kv::sharing
