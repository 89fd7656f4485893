#include "capture/stitch/JpegPlanes.h"

#include <algorithm>
#include <string>

#include "capture/stitch/TurboJpeg.h"

namespace kv::capture {
namespace {

int scaled(int size, int eighths) { return (size * eighths + 7) / 8; }

// Halves a chroma plane of the photo's own subsampling to (cw x ch) by averaging.
void toHalfSize(const std::vector<std::uint8_t>& src, int sw, int sh, std::uint8_t* dst, int cw,
                int ch) {
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      // Map the destination pixel to the source area it covers.
      int x0 = x * sw / cw, x1 = std::max(x0 + 1, (x + 1) * sw / cw);
      int y0 = y * sh / ch, y1 = std::max(y0 + 1, (y + 1) * sh / ch);
      int sum = 0, n = 0;
      for (int yy = y0; yy < std::min(y1, sh); ++yy)
        for (int xx = x0; xx < std::min(x1, sw); ++xx) {
          sum += src[static_cast<std::size_t>(yy) * sw + xx];
          ++n;
        }
      dst[static_cast<std::size_t>(y) * cw + x] = static_cast<std::uint8_t>(n ? sum / n : 128);
    }
  }
}

}  // namespace

void YCbCrPlanes::allocate(int w, int h) {
  width = w;
  height = h;
  chromaWidth = (w + 1) / 2;
  chromaHeight = (h + 1) / 2;
  // libjpeg-turbo writes 4:2:0 luma in pairs of rows: an odd height (a photo scaled to 5/8, say)
  // gets one more row than the picture has.
  y.assign(static_cast<std::size_t>(w) * (h + (h & 1)) + kPadding, 0);
  cb.assign(static_cast<std::size_t>(chromaWidth) * chromaHeight + kPadding, 128);
  cr.assign(static_cast<std::size_t>(chromaWidth) * chromaHeight + kPadding, 128);
}

Result<JpegHeader> readJpegHeader(std::span<const std::uint8_t> jpeg) {
  auto opened = openJpeg(jpeg);
  if (!opened) return opened.error();
  return JpegHeader{opened->width, opened->height};
}

int decodeScaleFor(int width, int height, int frameSize) {
  int d = 8;
  if (frameSize < width && frameSize < height) {
    d = static_cast<int>(static_cast<double>(frameSize) / std::min(width, height) * 8.0);
  }
  return d < 2 ? 1 : d;
}

Status decodeJpegPlanes(std::span<const std::uint8_t> jpeg, int scaleEighths, YCbCrPlanes& planes) {
  auto opened = openJpeg(jpeg);
  if (!opened) return opened.error();
  tjhandle tj = opened->tj.get();
  const auto size = static_cast<unsigned long>(jpeg.size());
  const int w = opened->width, h = opened->height, subsamp = opened->subsamp,
            colorspace = opened->colorspace;
  const int sw = scaled(w, scaleEighths), sh = scaled(h, scaleEighths);
  if (sw != planes.width || sh != planes.height) {
    return Error("photo size " + std::to_string(w) + "x" + std::to_string(h) +
                 " differs from the capture's first photo");
  }
  if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) return Error("CMYK JPEG not supported");
  // A damaged stream makes TurboJPEG report an error (with TJFLAG_STOPONWARNING also for
  // corrupt data that libjpeg would otherwise fill in grey); either way the photo is dropped.
  const int flags = TJFLAG_STOPONWARNING;
  // libjpeg-turbo writes the luma rows padded to the subsampling's block (an odd width at 4:2:0
  // gets one more column, 4:1:1 up to three) and as many rows as that block needs. When that is
  // more than the planes hold, the luma goes to a padded buffer and its rows are copied.
  const int lumaStride = tjPlaneWidth(0, sw, subsamp), lumaRows = tjPlaneHeight(0, sh, subsamp);
  std::vector<std::uint8_t> paddedLuma;
  unsigned char* luma = planes.y.data();
  if (lumaStride != planes.width ||
      static_cast<std::size_t>(lumaStride) * lumaRows > planes.y.size()) {
    paddedLuma.resize(static_cast<std::size_t>(lumaStride) * lumaRows);
    luma = paddedLuma.data();
  }
  const auto copyLuma = [&] {
    if (paddedLuma.empty()) return;
    for (int row = 0; row < sh; ++row)
      std::copy_n(&paddedLuma[static_cast<std::size_t>(row) * lumaStride], sw,
                  &planes.y[static_cast<std::size_t>(row) * planes.width]);
  };
  if (subsamp == TJSAMP_420) {
    unsigned char* dst[3] = {luma, planes.cb.data(), planes.cr.data()};
    int strides[3] = {lumaStride, planes.chromaWidth, planes.chromaWidth};
    if (tjDecompressToYUVPlanes(tj, jpeg.data(), size, dst, sw, strides, sh, flags) != 0) {
      return Error(std::string("JPEG decode failed: ") + tjGetErrorStr2(tj));
    }
    copyLuma();
    return Status::Ok();
  }
  // Other layouts: decode at their own subsampling, then bring chroma to half size.
  const int cw = tjPlaneWidth(1, sw, subsamp), ch = tjPlaneHeight(1, sh, subsamp);
  std::vector<std::uint8_t> cb, cr;
  unsigned char* dst[3] = {luma, nullptr, nullptr};
  int strides[3] = {lumaStride, 0, 0};
  if (subsamp != TJSAMP_GRAY) {
    cb.resize(static_cast<std::size_t>(cw) * ch);
    cr.resize(cb.size());
    dst[1] = cb.data();
    dst[2] = cr.data();
    strides[1] = strides[2] = cw;
  }
  if (tjDecompressToYUVPlanes(tj, jpeg.data(), size, dst, sw, strides, sh, flags) != 0) {
    return Error(std::string("JPEG decode failed: ") + tjGetErrorStr2(tj));
  }
  copyLuma();
  if (subsamp == TJSAMP_GRAY) {
    std::fill(planes.cb.begin(), planes.cb.end(), 128);
    std::fill(planes.cr.begin(), planes.cr.end(), 128);
  } else {
    toHalfSize(cb, cw, ch, planes.cb.data(), planes.chromaWidth, planes.chromaHeight);
    toHalfSize(cr, cw, ch, planes.cr.data(), planes.chromaWidth, planes.chromaHeight);
  }
  return Status::Ok();
}

}  // namespace kv::capture
