/*
 * Renders what a pinhole camera sees of the shared equirectangular scene. For each sensor pixel it
 * casts a ray, rotates it by the pose and converts it to yaw and pitch. It then samples the scene
 * bilinearly, wrapping horizontally, and applies exposure, vignetting and Gaussian noise. Rows are
 * rendered in parallel, each with its own random generator. takePhoto encodes the result as a
 * 4:2:0 JPEG and passes the bytes through addCameraExif, which rewrites them with Exiv2 and reads
 * the whole buffer back.
 */
#include "capture/sim/VirtualCamera.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "capture/stitch/Parallel.h"

namespace kv::capture::sim {
namespace {

// Row-major 3 x 3 matrix: m[3 * i + j] is row i, column j, and the product is the ordinary matrix
// product.
struct Mat3 {
  double m[9];
  Mat3 operator*(const Mat3& o) const {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += m[3 * i + k] * o.m[3 * k + j];
        r.m[3 * i + j] = s;
      }
    return r;
  }
};

// Rotations of the right-handed frame x right, y up, z backwards (the camera looks along -z).
Mat3 rotY(double a) {  // yaw: turns -z towards -x (to the left) for positive a
  const double c = std::cos(a), s = std::sin(a);
  return Mat3{{c, 0, s, 0, 1, 0, -s, 0, c}};
}
Mat3 rotX(double a) {  // pitch: turns -z towards +y (up) for positive a
  const double c = std::cos(a), s = std::sin(a);
  return Mat3{{1, 0, 0, 0, c, -s, 0, s, c}};
}
Mat3 rotZ(double a) {  // roll: turns +x towards +y (counter-clockwise seen from behind)
  const double c = std::cos(a), s = std::sin(a);
  return Mat3{{c, -s, 0, s, c, 0, 0, 0, 1}};
}

}  // namespace

VirtualCamera::VirtualCamera(std::shared_ptr<const RgbImage> scene, CameraModel model)
    : scene_(std::move(scene)), model_(model) {}

// focal35mm is measured against a 36 mm sensor width, so the defaults give 34 / 36 * 2592 = 2448
// pixels.
double VirtualCamera::focalPixels() const {
  return model_.focal35mm / 36.0 * model_.sensorWidth;
}

RgbImage VirtualCamera::renderSensorImage(const CameraPose& pose, std::uint32_t noiseSeed) const {
  const int w = model_.sensorWidth, h = model_.sensorHeight;
  RgbImage out(w, h);
  const RgbImage& scene = *scene_;
  // Applied to a device-frame ray, the roll acts first about the viewing axis, then the pitch,
  // then the yaw about the world's vertical axis.
  const Mat3 rot = rotY(pose.yaw) * rotX(pose.pitch) * rotZ(pose.roll);
  const double f = focalPixels();
  const double cx = w / 2.0, cy = h / 2.0;
  const double pi = std::numbers::pi;
  const double diag2 = cx * cx + cy * cy;
  parallelRows(h, [&](int rowBegin, int rowEnd) {
    for (int py = rowBegin; py < rowEnd; ++py) {
      // The noise of a row from its own seed: the same picture however the rows are shared out
      // among threads (and on any number of cores).
      std::mt19937 rng(noiseSeed * 65537u + static_cast<std::uint32_t>(py));
      std::normal_distribution<float> gauss(0.0f, 1.0f);
      std::uint8_t* row = out.row(py);
      for (int px = 0; px < w; ++px) {
        // The sensor lies on its side: the device's right is the sensor's up, its up the
        // sensor's left.
        const double ox = px + 0.5 - cx, oy = py + 0.5 - cy;
        // A pixel below the sensor's centre (oy > 0) gets dx < 0, so its ray points to the
        // device's left.
        const double dx = -oy, dy = -ox;
        const double v[3] = {dx, dy, -f};
        const double X = rot.m[0] * v[0] + rot.m[1] * v[1] + rot.m[2] * v[2];
        const double Y = rot.m[3] * v[0] + rot.m[4] * v[1] + rot.m[5] * v[2];
        const double Z = rot.m[6] * v[0] + rot.m[7] * v[1] + rot.m[8] * v[2];
        // The forward ray (0, 0, -1) gives yaw 0; a ray towards -x, e.g. (-1, 0, -1), gives +pi/4,
        // matching the scene's yaw growing to the left.
        const double yaw = std::atan2(-X, -Z);
        const double pitch = std::atan2(Y, std::sqrt(X * X + Z * Z));
        // Scene pixel coordinates (centres at integers), wrapping around horizontally.
        double sx = (pi - yaw) / (2 * pi) * scene.width - 0.5;
        const double sy = std::clamp((pi / 2 - pitch) / pi * scene.height - 0.5, 0.0,
                                     static_cast<double>(scene.height - 1));
        sx = std::fmod(sx, static_cast<double>(scene.width));
        if (sx < 0) sx += scene.width;
        // The % guards against fmod's result rounding up to exactly width. x1 wraps to column 0 at
        // the seam, so sampling across yaw +-pi blends the two edges.
        const int x0 = static_cast<int>(sx) % scene.width, x1 = (x0 + 1) % scene.width;
        const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, scene.height - 1);
        const float fx = static_cast<float>(sx - std::floor(sx));
        const float fy = static_cast<float>(sy - y0);
        const std::uint8_t* r0 = scene.row(y0);
        const std::uint8_t* r1 = scene.row(y1);
        float gain = pose.exposure;
        // The gain falls off with squared distance from the centre, leaving 1 - vignetting at the
        // corners, where ox² + oy² is about diag2.
        if (model_.vignetting > 0)
          gain *= 1.0f - model_.vignetting * static_cast<float>((ox * ox + oy * oy) / diag2);
        for (int c = 0; c < 3; ++c) {
          const float a = r0[3 * x0 + c] + (r0[3 * x1 + c] - r0[3 * x0 + c]) * fx;
          const float b = r1[3 * x0 + c] + (r1[3 * x1 + c] - r1[3 * x0 + c]) * fx;
          float value = (a + (b - a) * fy) * gain;
          if (model_.noise > 0) value += model_.noise * gauss(rng);
          // Adding 0.5 before truncation rounds to the nearest level; the clamp keeps noisy or
          // over-exposed values within a byte.
          row[3 * px + c] = static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
        }
      }
    }
  });
  return out;
}

Result<std::vector<std::uint8_t>> VirtualCamera::takePhoto(const CameraPose& pose,
                                                           std::uint32_t noiseSeed) const {
  RgbImage image = renderSensorImage(pose, noiseSeed);
  auto jpeg = encodeJpegRgb(image, model_.jpegQuality, /*subsample420=*/true);
  if (!jpeg) return jpeg.error();
  // 6 matches the axis swap in renderSensorImage; changing that mapping means changing this value
  // too.
  return addCameraExif(*jpeg, 6, model_.focal35mm);
}

Result<std::vector<std::uint8_t>> addCameraExif(std::span<const std::uint8_t> jpeg,
                                                int orientation, float focal35mm) {
  try {
    auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
    if (!image.get()) return Error("not an image");
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Kelvora";
    exif["Exif.Image.Model"] = "VirtualCamera";
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
    exif["Exif.Photo.FocalLengthIn35mmFilm"] =
        static_cast<std::uint16_t>(std::lround(focal35mm));
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    // writeMetadata rewrote the image in its own io, so reading from offset 0 returns the complete
    // JPEG with the new Exif.
    io.seek(0, Exiv2::BasicIo::beg);
    std::vector<std::uint8_t> out(io.size());
    if (io.read(out.data(), static_cast<long>(out.size())) != static_cast<long>(out.size()))
      return Error("could not read back the image with Exif");
    return out;
  } catch (const std::exception& e) {
    return Error(std::string("Exif write failed: ") + e.what());
  }
}

}  // namespace kv::capture::sim
