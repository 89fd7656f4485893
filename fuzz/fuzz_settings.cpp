// The user defaults file and the configuration file as they are read at launch (and, for the
// defaults, written back on the next change).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/Config.h"
#include "platform/Files.h"
#include "platform/UserDefaults.h"

namespace {
const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    auto d =
        std::filesystem::temp_directory_path() / ("kelvora-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto file = folder() / "settings.json";
  std::error_code ec;
  std::filesystem::remove(folder() / "settings.json.corrupt", ec);
  if (!kv::platform::writeFileAtomically(file, text)) return 0;
  (void)kv::platform::Config::load(file);
  kv::platform::UserDefaults defaults(file);
  defaults.setInteger("KVFuzzKey", 1);
  return 0;
}
