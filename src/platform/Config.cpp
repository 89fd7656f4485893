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

void readString(const nlohmann::json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) out = it->get<std::string>();
}

void readEnv(const char* name, std::string& out) {
  if (const char* v = std::getenv(name); v && *v) out = v;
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
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

}  // namespace

Result<Config> Config::load(const std::filesystem::path& file) {
  Config c;
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    auto text = readTextFile(file, kMaxConfigBytes);
    if (!text) return text.error();
    auto j = json::parse(*text);
    if (!j) return Error(file.string() + ": " + j.error().message);
    if (!j->is_object()) return Error(file.string() + ": not a JSON object");
    if (auto it = j->find("httpTimeoutSeconds"); it != j->end()) {
      if (!it->is_number_integer() || it->get<std::int64_t>() < 1 ||
          it->get<std::int64_t>() > 86400) {
        return Error(file.string() + ": httpTimeoutSeconds must be a whole number from 1 to 86400");
      }
      c.httpTimeoutSeconds = it->get<int>();
    }
    readString(*j, "serviceBaseUrl", c.serviceBaseUrl);
    readString(*j, "webUrl", c.webUrl);
    readString(*j, "caFile", c.caFile);
    readString(*j, "crashReporterId", c.crashReporterId);
    readString(*j, "analyticsKey", c.analyticsKey);
    readString(*j, "facebookClientId", c.facebookClientId);
    readString(*j, "foursquareClientId", c.foursquareClientId);
    readString(*j, "foursquareClientSecret", c.foursquareClientSecret);
  }
  readEnv("KELVORA_SERVICE_URL", c.serviceBaseUrl);
  readEnv("KELVORA_WEB_URL", c.webUrl);
  readEnv("KELVORA_CA_FILE", c.caFile);
  c.serviceBaseUrl = withTrailingSlash(c.serviceBaseUrl);
  c.webUrl = withTrailingSlash(c.webUrl);
  for (const auto& [name, url] : {std::pair{"serviceBaseUrl", &c.serviceBaseUrl},
                                  std::pair{"webUrl", &c.webUrl}}) {
    if (!isHttpsAddress(*url)) {
      return Error(std::string(name) + " \"" + *url + "\" is not an https:// address");
    }
  }
  return c;
}

}  // namespace kv::platform
