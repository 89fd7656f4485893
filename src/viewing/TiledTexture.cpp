/*
 * Cuts a decoded image into the vertical strips stripWidths gives, uploads each strip as its own
 * GL texture from the right edge leftwards, and binds them one at a time for drawing. upload()
 * first clears earlier textures through destroy(), and when the height is a power of two it leaves
 * mipmaps pending until generateMipmaps() runs; bind() only switches to mipmapped filtering after
 * that.
 */
#include "viewing/TiledTexture.h"

#include <cmath>
#include <cstring>

namespace kv::viewing {

std::vector<std::int32_t> TiledTexture::stripWidths(std::int32_t width, std::int32_t maxWidth) {
  // Full strips come from integer division: 1000 wide with a 256 limit gives three strips of 256
  // and a remainder of 232.
  std::vector<std::int32_t> widths(static_cast<std::size_t>(width / maxWidth), maxWidth);
  std::int32_t remainder = width % maxWidth;
  while (remainder > 0) {
    std::int32_t strip = 1;
    while (strip * 2 <= remainder) strip *= 2;
    widths.push_back(strip);
    remainder -= strip;
  }
  return widths;
}

std::int32_t TiledTexture::upload(const std::uint8_t* pixels, std::int32_t width,
                                  std::int32_t height, std::int32_t components) {
  destroy();
  tileWidths_ = stripWidths(width, maxWidth_);
  count_ = static_cast<std::int32_t>(tileWidths_.size());
  width_ = width;
  height_ = height;
  aspect_ = static_cast<double>(width) / height;
  const double log2h = std::log(static_cast<double>(height)) / std::log(2.0);
  // A height of 1024 gives log2 exactly 10 and is mipmapped; 896 is not.
  mipmapped_ = std::abs(log2h - std::round(log2h)) < 1e-9;
  const GLenum format = components == 3 ? GL_RGB : GL_RGBA;

  // Strip rows are packed at w * components bytes, which need not be a multiple of GL's default
  // row alignment of 4.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  textures_.assign(static_cast<std::size_t>(count_), 0);
  glGenTextures(count_, textures_.data());
  std::vector<std::uint8_t> strip;
  std::int32_t right = width;  // strips are cut from the right edge leftwards
  for (std::int32_t i = 0; i < count_; ++i) {
    const std::int32_t w = tileWidths_[i];
    const std::int32_t left = right - w;
    const std::size_t rowBytes = static_cast<std::size_t>(w) * components;
    strip.resize(rowBytes * height);
    // GLES2 has no unpack row length, so each strip's slice of every row is copied into a
    // contiguous buffer.
    for (std::int32_t y = 0; y < height; ++y) {
      std::memcpy(&strip[rowBytes * y],
                  pixels + (static_cast<std::size_t>(y) * width + left) * components, rowBytes);
    }
    glBindTexture(GL_TEXTURE_2D, textures_[i]);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), w, height, 0, format,
                 GL_UNSIGNED_BYTE, strip.data());
    right = left;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  mipmapsPending_ = mipmapped_;
  return count_;
}

void TiledTexture::generateMipmaps() {
  if (!mipmapsPending_) return;
  glHint(GL_GENERATE_MIPMAP_HINT, GL_NICEST);
  for (GLuint texture : textures_) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glGenerateMipmap(GL_TEXTURE_2D);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  mipmapsPending_ = false;
}

void TiledTexture::bind(std::int32_t index) const {
  glBindTexture(GL_TEXTURE_2D, textures_[index]);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                  mipmapped_ && !mipmapsPending_ ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void TiledTexture::destroy() {
  if (!textures_.empty())
    glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
  textures_.clear();
  // Without this reset, generateMipmaps would bind texture names that were already deleted.
  mipmapsPending_ = false;
}

}  // namespace kv::viewing
