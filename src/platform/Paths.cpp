/*
 * Resolves the application's directories by precedence. An explicit home, then KELVORA_HOME, each
 * give a fixed layout under one absolute root; otherwise the XDG variables apply, with fallbacks
 * under $HOME. The pictures folder comes from XDG_PICTURES_DIR or a scan of user-dirs.dirs.
 * ensureCreated() creates every directory except pictures with mode 0700 and stops at the first
 * failure.
 */
#include "platform/Paths.h"

#include <cstdlib>

#include "platform/Files.h"

namespace kv::platform {
namespace fs = std::filesystem;
namespace {

fs::path envPath(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset.
  if (v && *v) return fs::path(v);
  return fallback;
}

// XDG_PICTURES_DIR from the environment, else from user-dirs.dirs (lines such as
// XDG_PICTURES_DIR="$HOME/Pictures"), else $HOME/Pictures.
fs::path picturesDirectory(const fs::path& userHome, const fs::path& configHome) {
  if (const char* v = std::getenv("XDG_PICTURES_DIR"); v && *v) return fs::path(v);
  if (auto text = readTextFile(configHome / "user-dirs.dirs")) {
    const std::string key = "XDG_PICTURES_DIR=\"";
    std::size_t at = 0;
    while (at < text->size()) {
      std::size_t end = text->find('\n', at);
      if (end == std::string::npos) end = text->size();
      std::string line = text->substr(at, end - at);
      at = end + 1;
      // Only lines of the exact form XDG_PICTURES_DIR="..." count. For example,
      // XDG_PICTURES_DIR="$HOME/Photos" gives userHome/Photos, while a value starting with neither
      // $HOME/ nor / is skipped and the scan goes on.
      if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
      std::string value = line.substr(key.size(), line.size() - key.size() - 1);
      if (value.rfind("$HOME/", 0) == 0) return userHome / value.substr(6);
      if (!value.empty() && value[0] == '/') return fs::path(value);
    }
  }
  return userHome / "Pictures";
}

}  // namespace

Paths Paths::underHome(const fs::path& home) {
  fs::path h = fs::absolute(home);
  return Paths{h / "Documents", h / "Library", h / "Caches", h / "config", h / "Pictures"};
}

Paths Paths::resolve(const std::optional<fs::path>& home) {
  if (home) return underHome(*home);
  if (const char* k = std::getenv("KELVORA_HOME"); k && *k) return underHome(k);
  // With HOME unset or empty, everything falls under the temporary directory.
  const fs::path userHome = envPath("HOME", fs::temp_directory_path());
  const fs::path data = envPath("XDG_DATA_HOME", userHome / ".local/share") / "kelvora";
  const fs::path cache = envPath("XDG_CACHE_HOME", userHome / ".cache") / "kelvora";
  const fs::path configHome = envPath("XDG_CONFIG_HOME", userHome / ".config");
  return Paths{data / "Documents", data / "Library", cache, configHome / "kelvora",
               picturesDirectory(userHome, configHome)};
}

Status Paths::ensureCreated() const {
  for (const auto* dir : {&documents, &library, &caches, &config}) {
    // Directories made before a failure are left in place.
    if (auto s = makeDirectories(*dir, 0700); !s) return s;
  }
  return Status::Ok();
}

}  // namespace kv::platform
