// TiledTexture: a wide image as GL textures, one per vertical strip, so that images wider than the
// GL texture limit can be drawn. Strips are as wide as the limit, the rest is split into
// power-of-two widths from its highest bit down (5000 px with a 2048 limit: 2048, 2048, 512, 256,
// 128, 8), so every strip is a power of two wide. Strip 0 is cut at the image's right edge and the
// strips go leftwards: strip i covers columns [width - sum(w[0..i]), width - sum(w[0..i-1])).
// Mipmaps are made when the height is a power of two, but not by upload(): the viewer draws its
// first frame without them and asks for them afterwards (generateMipmaps), so a new panorama shows
// without waiting for them (on a software renderer they take longer than the upload itself).
//
// Lives on the thread whose GL context is current; owned by its viewer. Needs that context current
// to upload, bind and destroy.
#pragma once

#include <GLES2/gl2.h>

#include <cstdint>
#include <vector>

namespace kv::viewing {

class TiledTexture {
 public:
  explicit TiledTexture(std::int32_t maxWidth) : maxWidth_(maxWidth) {}
  ~TiledTexture() { destroy(); }
  TiledTexture(const TiledTexture&) = delete;
  TiledTexture& operator=(const TiledTexture&) = delete;

  // The strip widths for an image `width` pixels wide.
  static std::vector<std::int32_t> stripWidths(std::int32_t width, std::int32_t maxWidth);

  // Uploads `pixels` (rows top to bottom, no padding; 3 bytes per pixel = RGB, else RGBA); returns
  // the number of strips.
  std::int32_t upload(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                      std::int32_t components);
  // Makes the mipmaps upload() left pending (nothing when none are pending).
  void generateMipmaps();
  bool mipmapsPending() const { return mipmapsPending_; }
  // Binds strip `index` to the current texture unit with its sampling parameters (plain linear
  // filtering while mipmaps are pending).
  void bind(std::int32_t index) const;
  void destroy();

  std::int32_t count() const { return count_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  double aspect() const { return aspect_; }
  bool mipmapped() const { return mipmapped_; }
  std::int32_t tileWidth(std::int32_t index) const { return tileWidths_[index]; }
  const std::vector<std::int32_t>& tileWidths() const { return tileWidths_; }

 private:
  std::int32_t count_ = -1;
  std::vector<GLuint> textures_;
  std::int32_t maxWidth_;
  double aspect_ = -1.0;
  std::int32_t width_ = -1;
  std::int32_t height_ = -1;
  bool mipmapped_ = false;
  bool mipmapsPending_ = false;
  std::vector<std::int32_t> tileWidths_;
};

}  // namespace kv::viewing
