// Adding a panorama JPEG made elsewhere (`kelvora stitch --import`, `kelvora gallery import`) to
// the local gallery, as a panorama shot here: its field of view from the Kelvora tag the stitcher
// writes (or 360 degrees for a 2:1 image), its position from the GPS tags, a gallery thumbnail,
// owned by the signed-in user, queued for upload when automatic publishing is on, and a copy in
// the documents folder (panorama-ID.jpg). Main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "app/AppHost.h"
#include "platform/Result.h"

namespace kv::cli {

// Returns the new panorama's gallery id.
Result<std::int64_t> importPanoramaJpeg(app::AppHost& host,
                                        const std::filesystem::path& documents,
                                        std::span<const std::uint8_t> jpeg);

}  // namespace kv::cli
