// The stitcher's shared start of every TurboJPEG decode: a decoder handle that frees itself, and a
// JPEG's header read through it with the checks and messages all decoders give. For the capture
// subsystem's image code (the stitcher, the post-capture viewer's sizing); no thread affinity (one
// handle per call).
#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <memory>
#include <span>

#include "platform/Result.h"

namespace kv::capture {

struct TjDeleter {
  void operator()(void* h) const { tjDestroy(static_cast<tjhandle>(h)); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// A decoder with the header of `jpeg` read: empty data, an unreadable header and a JPEG without
// pixels are errors.
struct OpenedJpeg {
  TjHandle tj;
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
};
Result<OpenedJpeg> openJpeg(std::span<const std::uint8_t> jpeg);

}  // namespace kv::capture
