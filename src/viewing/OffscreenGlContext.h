// OffscreenGlContext: a GLES2 context without a window (EGL on Mesa: the surfaceless platform, else
// the default display with a pbuffer), drawing into a framebuffer object of a given size whose
// pixels can be read back. The renderer's tests, `kelvora view render` and the benchmark draw with
// it.
//
// Lives on the thread that created it (the context is current there); owned by its user.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Result.h"

namespace kv::viewing {

class OffscreenGlContext {
 public:
  // A context with a width x height RGBA colour target, current and bound, its GL viewport set.
  static Result<std::unique_ptr<OffscreenGlContext>> create(int width, int height);
  ~OffscreenGlContext();
  OffscreenGlContext(const OffscreenGlContext&) = delete;
  OffscreenGlContext& operator=(const OffscreenGlContext&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // RGB pixels of the colour target, rows top to bottom (glFinish first).
  std::vector<std::uint8_t> readRgb() const;
  // RGBA pixels as drawn (premultiplied where the drawing blends so), rows top to bottom.
  std::vector<std::uint8_t> readRgba() const;
  // The GL renderer's name ("llvmpipe ...").
  const char* rendererName() const;

 private:
  OffscreenGlContext() = default;
  struct Egl;
  std::unique_ptr<Egl> egl_;
  int width_ = 0, height_ = 0;
  unsigned framebuffer_ = 0, colour_ = 0;
};

}  // namespace kv::viewing
