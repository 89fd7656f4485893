/*
 * Loads the settings from an optional JSON file, lets four environment variables override it,
 * normalises both addresses and validates the result. The first problem comes back as an error
 * naming the file key or variable it came from. A missing file is not an error: the defaults then
 * stand, under the same checks.
 */
#include "platform/Config.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <system_error>

#include "platform/Files.h"
#include "platform/Json.h"

namespace kv::platform {
namespace {

// A value of config.json must be a string when present; anything else is named, not ignored.
Status readString(const nlohmann::json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  // Absent and null both leave the field's current value.
  if (it == j.end() || it->is_null()) return Status::Ok();
  if (!it->is_string()) {
    return Error(std::string(key) + " must be a text in quotes, not " + it->dump());
  }
  out = it->get<std::string>();
  return Status::Ok();
}

bool readEnv(const char* name, std::string& out) {
  // An empty variable counts as unset, so it cannot blank a setting.
  if (const char* v = std::getenv(name); v && *v) {
    out = v;
    return true;
  }
  return false;
}

// 1 MiB: the settings are a handful of short texts.
constexpr std::uint64_t kMaxConfigBytes = 1 << 20;

bool isHttpsAddress(const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return url[kScheme.size()] != '/';
}

std::string withTrailingSlash(std::string s) {
  // An empty address stays empty and then fails the https check.
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

}  // namespace

Result<Config> Config::load(const std::filesystem::path& file) {
  Config c;
  std::error_code ec;
  // With the error_code form, a path that cannot be checked counts as absent instead of throwing.
  if (std::filesystem::exists(file, ec)) {
    auto text = readTextFile(file, kMaxConfigBytes);
    if (!text) return text.error();
    auto j = json::parse(*text);
    if (!j) return Error(file.string() + ": " + j.error().message);
    if (!j->is_object()) return Error(file.string() + ": not a JSON object");
    if (auto it = j->find("httpTimeoutSeconds"); it != j->end()) {
      // Checked as an integer in range before get<int>: 0, 2.5 and 90000 are refused.
      if (!it->is_number_integer() || it->get<std::int64_t>() < 1 ||
          it->get<std::int64_t>() > 86400) {
        return Error(file.string() + ": httpTimeoutSeconds must be a whole number from 1 to 86400");
      }
      c.httpTimeoutSeconds = it->get<int>();
    }
    const std::pair<const char*, std::string*> fields[] = {
        {"serviceBaseUrl", &c.serviceBaseUrl},
        {"webUrl", &c.webUrl},
        {"caFile", &c.caFile},
        {"crashReporterId", &c.crashReporterId},
        {"analyticsKey", &c.analyticsKey},
        {"facebookClientId", &c.facebookClientId},
        {"foursquareClientId", &c.foursquareClientId},
        {"foursquareClientSecret", &c.foursquareClientSecret},
        {"keychain", &c.keychain},
    };
    for (const auto& [key, out] : fields) {
      // The field's error gains the file name as context.
      if (Status s = readString(*j, key, *out); !s) return s.error().withContext(file.string());
    }
    auto lat = j->find("latitude"), lng = j->find("longitude");
    // Both must be numbers for either to be taken; one alone is ignored.
    if (lat != j->end() && lng != j->end() && lat->is_number() && lng->is_number()) {
      c.latitude = lat->get<double>();
      c.longitude = lng->get<double>();
    }
  }
  // Read after the file, so environment values win; each flag records which source an error must
  // name.
  const bool serviceFromEnv = readEnv("KELVORA_SERVICE_URL", c.serviceBaseUrl);
  const bool webFromEnv = readEnv("KELVORA_WEB_URL", c.webUrl);
  const bool caFromEnv = readEnv("KELVORA_CA_FILE", c.caFile);
  const bool keychainFromEnv = readEnv("KELVORA_KEYCHAIN", c.keychain);
  c.serviceBaseUrl = withTrailingSlash(c.serviceBaseUrl);
  c.webUrl = withTrailingSlash(c.webUrl);
  // Gives either the variable's name or, for example, "caFile in config.json".
  auto where = [&](bool fromEnv, const char* env, const char* key) {
    return fromEnv ? std::string(env) : std::string(key) + " in " + file.string();
  };
  if (!isHttpsAddress(c.serviceBaseUrl)) {
    return Error(where(serviceFromEnv, "KELVORA_SERVICE_URL", "serviceBaseUrl") + ": '" +
                 c.serviceBaseUrl + "' is not an https:// address");
  }
  if (!isHttpsAddress(c.webUrl)) {
    return Error(where(webFromEnv, "KELVORA_WEB_URL", "webUrl") + ": '" + c.webUrl +
                 "' is not an https:// address");
  }
  if (c.keychain != "auto" && c.keychain != "file") {
    return Error(where(keychainFromEnv, "KELVORA_KEYCHAIN", "keychain") + ": '" + c.keychain +
                 "' is neither auto nor file");
  }
  if (!c.caFile.empty()) {
    // Checked here: a missing or foreign file would otherwise surface later as a connection
    // that cannot be made, without saying why.
    const std::string name = where(caFromEnv, "KELVORA_CA_FILE", "caFile");
    auto pem = readTextFile(c.caFile);
    if (!pem) return Error(name + ": " + pem.error().message);
    // Only the PEM marker is looked for; the certificate itself is not parsed here.
    if (pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      return Error(name + ": " + c.caFile + " holds no PEM certificate");
    }
  }
  return c;
}

}  // namespace kv::platform
