#include "platform/Paths.h"

#include <cstdlib>

#include "platform/Files.h"

namespace kv::platform {
namespace fs = std::filesystem;
namespace {

fs::path envPath(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  if (v && *v) return fs::path(v);
  return fallback;
}

}  // namespace

Paths Paths::underHome(const fs::path& home) {
  fs::path h = fs::absolute(home);
  return Paths{h / "Documents", h / "Library", h / "Caches", h / "config"};
}

Paths Paths::resolve(const std::optional<fs::path>& home) {
  if (home) return underHome(*home);
  if (const char* k = std::getenv("KELVORA_HOME"); k && *k) return underHome(k);
  const fs::path userHome = envPath("HOME", fs::temp_directory_path());
  const fs::path data = envPath("XDG_DATA_HOME", userHome / ".local/share") / "kelvora";
  const fs::path cache = envPath("XDG_CACHE_HOME", userHome / ".cache") / "kelvora";
  const fs::path config = envPath("XDG_CONFIG_HOME", userHome / ".config") / "kelvora";
  return Paths{data / "Documents", data / "Library", cache, config};
}

Status Paths::ensureCreated() const {
  for (const auto* dir : {&documents, &library, &caches, &config}) {
    if (auto s = makeDirectories(*dir, 0700); !s) return s;
  }
  return Status::Ok();
}

}  // namespace kv::platform
