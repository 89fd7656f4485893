#include "platform/Config.h"

#include <cstdlib>
#include <system_error>

#include "platform/Files.h"
#include "platform/Json.h"

namespace kv::platform {
namespace {

void readString(const nlohmann::json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) out = it->get<std::string>();
}

void readEnv(const char* name, std::string& out) {
  if (const char* v = std::getenv(name); v && *v) out = v;
}

std::string withTrailingSlash(std::string s) {
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

}  // namespace

Result<Config> Config::load(const std::filesystem::path& file) {
  Config c;
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    auto text = readTextFile(file);
    if (!text) return text.error();
    auto j = json::parse(*text);
    if (!j || !j->is_object()) return Error(file.string() + ": not a JSON object");
    readString(*j, "serviceBaseUrl", c.serviceBaseUrl);
    readString(*j, "webUrl", c.webUrl);
    readString(*j, "caFile", c.caFile);
    readString(*j, "crashReporterId", c.crashReporterId);
    readString(*j, "analyticsKey", c.analyticsKey);
    readString(*j, "facebookClientId", c.facebookClientId);
    readString(*j, "foursquareClientId", c.foursquareClientId);
    readString(*j, "foursquareClientSecret", c.foursquareClientSecret);
    auto lat = j->find("latitude"), lng = j->find("longitude");
    if (lat != j->end() && lng != j->end() && lat->is_number() && lng->is_number()) {
      c.latitude = lat->get<double>();
      c.longitude = lng->get<double>();
    }
  }
  readEnv("KELVORA_SERVICE_URL", c.serviceBaseUrl);
  readEnv("KELVORA_WEB_URL", c.webUrl);
  readEnv("KELVORA_CA_FILE", c.caFile);
  c.serviceBaseUrl = withTrailingSlash(c.serviceBaseUrl);
  c.webUrl = withTrailingSlash(c.webUrl);
  return c;
}

}  // namespace kv::platform
