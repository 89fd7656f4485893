// Config: the configuration values of the application (service and web addresses, CA file, the
// identifiers of the outside services). Read from config.json in the configuration directory
// (Paths::config); the environment overrides the addresses and the CA file:
//   KELVORA_SERVICE_URL, KELVORA_WEB_URL, KELVORA_CA_FILE, KELVORA_KEYCHAIN.
// The defaults point at the local stand-in service. A value type.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/Result.h"

namespace kv::platform {

struct Config {
  // The service's base address, always ending in "mapi/".
  std::string serviceBaseUrl = "https://127.0.0.1:8443/mapi/";
  // The web site (panorama pages, static pages), ending in "/".
  std::string webUrl = "https://127.0.0.1:8443/";
  // A PEM file of certificate authorities to trust instead of the system's; empty: the system's.
  std::string caFile;
  // Crash reporter: 24 lowercase hexadecimal characters.
  std::string crashReporterId = "6b656c766f72616465763031";
  // Usage analytics: 20 uppercase letters and digits.
  std::string analyticsKey = "KELVORADEVANALYTICS0";
  std::string facebookClientId = "000000000000000";
  std::string foursquareClientId;
  std::string foursquareClientSecret;
  // A fixed position ("latitude", "longitude" in degrees) for a machine without a location
  // service; both or neither.
  std::optional<double> latitude, longitude;
  // The longest any one HTTP request may take, from start to its last byte ("httpTimeoutSeconds").
  int httpTimeoutSeconds = 300;
  // Where passwords and tokens are kept ("keychain"): "auto" uses the desktop session's Secret
  // Service when it offers one and our encrypted files otherwise; "file" always the files.
  std::string keychain = "auto";

  // Reads `file` if it exists (a missing file gives the defaults; a malformed one is an error),
  // then applies the environment. The two addresses must be https:// addresses (they become the
  // links people share); the file is bounded in size and nesting like every settings file.
  static Result<Config> load(const std::filesystem::path& file);
};

}  // namespace kv::platform
