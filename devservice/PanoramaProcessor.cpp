/*
 * Turns an uploaded JPEG panorama into a viewer's cube-map tile pyramid plus preview images.
 * decodeJpeg loads the image into RGB. pyramidLevels chooses face sizes from the image width and
 * horizontal field of view. For each of six sides and each level, renderCubeFace resamples the
 * panorama, and processPanorama cuts the result into kTileSize tiles under
 * outDir/tiles/<side>/<level>/<row>_<col>.jpg. It then writes one face image per side and three
 * scaled previews. The first failing write returns its error, and files already written stay on
 * disk.
 */
#include "PanoramaProcessor.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "platform/Files.h"

namespace kv::devservice {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Larger images are refused rather than decoded (a 16k x 8k RGB image is already 400 MB).
constexpr long kMaxPixels = 16384L * 8192L;
constexpr int kMaxFaceImage = 1024;

// Owns a turbojpeg handle and destroys it on every return path.
struct TjHandle {
  tjhandle h;
  explicit TjHandle(tjhandle handle) : h(handle) {}
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
};

void sampleBilinear(const RgbImage& img, double x, double y, bool wrapX, std::uint8_t* out) {
  // Shifts from pixel-centre coordinates to array indices. Rows are clamped, while columns wrap
  // around for a full 360-degree image and are clamped otherwise.
  x -= 0.5;
  y -= 0.5;
  y = std::clamp(y, 0.0, static_cast<double>(img.height - 1));
  int x0 = static_cast<int>(std::floor(x));
  int y0 = static_cast<int>(std::floor(y));
  // The fractions are taken before x0 and x1 are wrapped or clamped, so the weights stay correct
  // across the seam.
  double fx = x - x0, fy = y - y0;
  int x1 = x0 + 1, y1 = std::min(y0 + 1, img.height - 1);
  auto fixX = [&](int xi) {
    if (wrapX) return ((xi % img.width) + img.width) % img.width;
    return std::clamp(xi, 0, img.width - 1);
  };
  x0 = fixX(x0);
  x1 = fixX(x1);
  const std::uint8_t* p00 = &img.pixels[(static_cast<std::size_t>(y0) * img.width + x0) * 3];
  const std::uint8_t* p10 = &img.pixels[(static_cast<std::size_t>(y0) * img.width + x1) * 3];
  const std::uint8_t* p01 = &img.pixels[(static_cast<std::size_t>(y1) * img.width + x0) * 3];
  const std::uint8_t* p11 = &img.pixels[(static_cast<std::size_t>(y1) * img.width + x1) * 3];
  for (int c = 0; c < 3; ++c) {
    double top = p00[c] + (p10[c] - p00[c]) * fx;
    double bottom = p01[c] + (p11[c] - p01[c]) * fx;
    out[c] = static_cast<std::uint8_t>(std::lround(top + (bottom - top) * fy));
  }
}

RgbImage resize(const RgbImage& src, int width, int height) {
  RgbImage out{width, height,
               std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  // Box filter: each output pixel averages the source pixels it covers.
  for (int y = 0; y < height; ++y) {
    // Output row y averages source rows [y * sh / h, (y + 1) * sh / h), with at least one row.
    // Scaling width 1000 to 400, column 0 averages source columns 0 and 1, and column 1 averages
    // columns 2 to 4. Upscaling takes a single source pixel.
    int sy0 = static_cast<int>(static_cast<long>(y) * src.height / height);
    int sy1 = std::max(sy0 + 1, static_cast<int>(static_cast<long>(y + 1) * src.height / height));
    for (int x = 0; x < width; ++x) {
      int sx0 = static_cast<int>(static_cast<long>(x) * src.width / width);
      int sx1 = std::max(sx0 + 1, static_cast<int>(static_cast<long>(x + 1) * src.width / width));
      long sum[3] = {0, 0, 0};
      for (int sy = sy0; sy < sy1; ++sy) {
        const std::uint8_t* row = &src.pixels[(static_cast<std::size_t>(sy) * src.width) * 3];
        for (int sx = sx0; sx < sx1; ++sx)
          for (int c = 0; c < 3; ++c) sum[c] += row[sx * 3 + c];
      }
      long n = static_cast<long>(sy1 - sy0) * (sx1 - sx0);
      for (int c = 0; c < 3; ++c)
        out.pixels[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<std::uint8_t>(sum[c] / n);
    }
  }
  return out;
}

// Does no bounds checking: the rectangle must lie inside src.
RgbImage crop(const RgbImage& src, int x0, int y0, int width, int height) {
  RgbImage out{width, height,
               std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* from =
        &src.pixels[((static_cast<std::size_t>(y0) + y) * src.width + x0) * 3];
    std::copy(from, from + static_cast<std::size_t>(width) * 3,
              &out.pixels[static_cast<std::size_t>(y) * width * 3]);
  }
  return out;
}

Status writeJpeg(const std::filesystem::path& path, const RgbImage& image) {
  auto bytes = encodeJpeg(image);
  if (!bytes) return bytes.error();
  return platform::writeFileAtomically(path, std::span<const std::uint8_t>(*bytes));
}

}  // namespace

Result<RgbImage> decodeJpeg(std::span<const std::uint8_t> jpeg) {
  TjHandle tj(tjInitDecompress());
  if (!tj.h) return Error("turbojpeg: cannot initialise");
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width,
                          &height, &subsamp, &colorspace) != 0) {
    return Error(std::string("not a readable JPEG: ") + tjGetErrorStr2(tj.h));
  }
  // The header is read first, so an oversized image is refused before its buffer is allocated.
  if (width <= 0 || height <= 0 || static_cast<long>(width) * height > kMaxPixels)
    return Error("image too large");
  RgbImage img{width, height,
               std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  // Only a fatal error fails the decode; warnings such as a truncated file still return the
  // pixels.
  if (tjDecompress2(tj.h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), img.pixels.data(),
                    width, 0, height, TJPF_RGB, TJFLAG_ACCURATEDCT) != 0 &&
      tjGetErrorCode(tj.h) == TJERR_FATAL) {
    return Error(std::string("not a readable JPEG: ") + tjGetErrorStr2(tj.h));
  }
  return img;
}

Result<std::vector<std::uint8_t>> encodeJpeg(const RgbImage& image, int quality) {
  TjHandle tj(tjInitCompress());
  if (!tj.h) return Error("turbojpeg: cannot initialise");
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(tj.h, image.pixels.data(), image.width, 0, image.height, TJPF_RGB, &out, &size,
                  TJSAMP_420, quality, 0) != 0) {
    // The output buffer is freed on failure as well.
    tjFree(out);
    return Error(std::string("turbojpeg: ") + tjGetErrorStr2(tj.h));
  }
  std::vector<std::uint8_t> bytes(out, out + size);
  tjFree(out);
  return bytes;
}

RgbImage renderCubeFace(const RgbImage& src, int side, int size, double hfovDeg, double vfovDeg) {
  // Pixels outside the panorama's field of view stay black, with all zeros.
  RgbImage out{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 3, 0)};
  const double hfov = hfovDeg * kPi / 180.0, vfov = vfovDeg * kPi / 180.0;
  const bool wrap = hfovDeg >= 359.999;
  for (int j = 0; j < size; ++j) {
    // u and v run from -1 to 1 across the face at pixel centres. Each side maps them to a
    // direction on the unit cube. The front face centre, (0, 0, 1), gives lon 0 and lat 0, which
    // lands in the middle of the source image.
    double v = (2.0 * (j + 0.5) / size) - 1.0;
    for (int i = 0; i < size; ++i) {
      double u = (2.0 * (i + 0.5) / size) - 1.0;
      double x = 0, y = 0, z = 0;
      switch (side) {
        case 0: x = -1; y = -v; z = u; break;   // left
        case 1: x = u; y = -v; z = 1; break;    // front
        case 2: x = 1; y = -v; z = -u; break;   // right
        case 3: x = -u; y = -v; z = -1; break;  // back
        case 4: x = u; y = 1; z = v; break;     // up
        default: x = u; y = -1; z = -v; break;  // down
      }
      double lon = std::atan2(x, z);
      double lat = std::atan2(y, std::sqrt(x * x + z * z));
      if (!wrap && std::abs(lon) > hfov / 2) continue;
      if (std::abs(lat) > vfov / 2) continue;
      // Longitude -hfov/2 maps to column 0 and +hfov/2 to the right edge. Latitude +vfov/2 maps to
      // the top row.
      double sx = (lon / hfov + 0.5) * src.width;
      double sy = (0.5 - lat / vfov) * src.height;
      sampleBilinear(src, sx, sy, wrap, &out.pixels[(static_cast<std::size_t>(j) * size + i) * 3]);
    }
  }
  return out;
}

std::vector<int> pyramidLevels(int width, double hfovDeg) {
  // A cube face spans 90 degrees, so it gets the source's pixels per degree. For example, width
  // 8000 at 360 degrees gives a face of 2000. Each further level halves the size, rounding up,
  // until it is at most kTileSize. A final preview level is half of that, and never less than 8.
  int face = static_cast<int>(std::lround(width * 90.0 / hfovDeg));
  face = std::clamp(face, 16, 4096);
  std::vector<int> levels{face};
  while (levels.back() > kTileSize) levels.push_back((levels.back() + 1) / 2);
  levels.push_back(std::max(8, levels.back() / 2));  // the preview level
  return levels;
}

Result<ProcessedPanorama> processPanorama(std::span<const std::uint8_t> jpeg, double hfovDeg,
                                          double vfovDeg, const std::filesystem::path& outDir) {
  auto decoded = decodeJpeg(jpeg);
  if (!decoded) return decoded.error();
  const RgbImage& img = *decoded;
  // An out-of-range or NaN horizontal field falls back to 360. A missing vertical field is derived
  // from the aspect ratio; for example, 8000 x 4000 at 360 degrees gives 180.
  if (!(hfovDeg > 0 && hfovDeg <= 360)) hfovDeg = 360;
  if (!(vfovDeg > 0 && vfovDeg <= 180))
    vfovDeg = std::min(180.0, hfovDeg * img.height / static_cast<double>(img.width));

  ProcessedPanorama result{img.width, img.height, pyramidLevels(img.width, hfovDeg)};
  for (int side = 0; side < 6; ++side) {
    const std::string sideName = kCubeSides[side];
    for (std::size_t level = 0; level < result.levels.size(); ++level) {
      int size = result.levels[level];
      RgbImage face = renderCubeFace(img, side, size, hfovDeg, vfovDeg);
      auto dir = outDir / "tiles" / sideName / std::to_string(level);
      if (auto st = platform::makeDirectories(dir); !st) return st.error();
      for (int row = 0; row * kTileSize < size; ++row) {
        for (int col = 0; col * kTileSize < size; ++col) {
          // Tiles in the last row and column are cut to the face's remaining width and height.
          int w = std::min(kTileSize, size - col * kTileSize);
          int h = std::min(kTileSize, size - row * kTileSize);
          auto name = std::to_string(row) + "_" + std::to_string(col) + ".jpg";
          if (auto st = writeJpeg(dir / name, crop(face, col * kTileSize, row * kTileSize, w, h));
              !st)
            return st.error();
        }
      }
      // Levels shrink from first to last, so each side's face image comes from the first level at
      // or below kMaxFaceImage, or from the last level. An existing face file is not overwritten.
      bool faceLevel = size <= kMaxFaceImage || level + 1 == result.levels.size();
      if (faceLevel && !std::filesystem::exists(outDir / "faces" / (sideName + ".jpg"))) {
        if (auto st = platform::makeDirectories(outDir / "faces"); !st) return st.error();
        if (auto st = writeJpeg(outDir / "faces" / (sideName + ".jpg"), face); !st)
          return st.error();
      }
    }
  }
  auto scaledWidth = [&](int w) {
    return resize(img, w,
                  std::max(1, static_cast<int>(static_cast<long>(img.height) * w / img.width)));
  };
  if (auto st = writeJpeg(outDir / "thumb.jpg", scaledWidth(std::min(400, img.width))); !st)
    return st.error();
  if (auto st = writeJpeg(outDir / "facebook.jpg", scaledWidth(std::min(600, img.width))); !st)
    return st.error();
  // The square preview is cut from the image centre and scaled to at most 200 pixels per side.
  int side = std::min(img.width, img.height);
  RgbImage square = resize(crop(img, (img.width - side) / 2, (img.height - side) / 2, side, side),
                           std::min(200, side), std::min(200, side));
  if (auto st = writeJpeg(outDir / "square.jpg", square); !st) return st.error();
  return result;
}

}  // namespace kv::devservice
