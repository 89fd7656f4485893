// The service client's record decoders on any JSON answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Json.h"
#include "service/api/MissionCache.h"
#include "service/api/PanoramaCache.h"
#include "service/api/UserCache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto answer =
      kv::platform::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!answer) return 0;
  std::int64_t total = 0;
  (void)kv::service::PanoramaCache::panoramasFromAnswer(*answer, &total);
  kv::service::PanoramaCache panorama(*answer);
  kv::service::UserCache user(*answer);
  kv::service::MissionCache mission(*answer);
  return 0;
}
