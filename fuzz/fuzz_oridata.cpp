// The capture folder's orientation file, as `kelvora stitch` reads it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "capture/stitch/output/AutoSaveDirectory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto record = kv::capture::parseOriDataPlist(text);
  if (record) {
    // What was accepted writes back and reads again the same.
    auto again = kv::capture::parseOriDataPlist(kv::capture::oriDataPlist(*record));
    if (!again || again->images.size() != record->images.size()) __builtin_trap();
  }
  return 0;
}
