/*
 * Tests the panorama metadata functions: the coordinate and comment conversions, the Exif, GPS and
 * GPano tags written into a camera photo, read back both through readPanoramaMetadata and through
 * the exiftool command, the error for bytes that are not an image, and the attribute dictionary
 * with its vertical field of view. Every test image comes from jpegOf, a synthetic RGB picture
 * encoded to JPEG. The exiftool test needs the command on the path and a writable
 * KV_TEST_BINARY_DIR.
 */
#include "capture/stitch/output/ImageMetadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "capture/sim/VirtualCamera.h"
#include "capture/stitch/Image.h"
#include "capture/stitch/JpegPlanes.h"
#include "platform/Files.h"

namespace kv::capture {
namespace {

// Encodes a w x h image at quality 90 whose bytes step by 7 (wrapping modulo 256 in the cast), so
// the picture is not flat; an encoding failure is recorded as a test failure.
std::vector<std::uint8_t> jpegOf(int w, int h) {
  RgbImage img(w, h);
  for (std::size_t i = 0; i < img.pixels.size(); ++i)
    img.pixels[i] = static_cast<std::uint8_t>(i * 7);
  auto jpeg = encodeJpegRgb(img, 90);
  EXPECT_TRUE(jpeg.ok());
  return *jpeg;
}

TEST(ImageMetadata, Conversions) {
  EXPECT_DOUBLE_EQ(latitudeWithLatitude(-33.9), 33.9);
  EXPECT_EQ(latitudeRefWithLatitude(-33.9), "S");
  EXPECT_DOUBLE_EQ(longitudeWithLongitude(151.2), 151.2);
  EXPECT_EQ(longitudeRefWithLongitude(151.2), "E");
  // Zero counts as north and east; only values strictly below zero take S or W, as -0.1 shows.
  EXPECT_EQ(latitudeRefWithLatitude(0), "N");
  EXPECT_EQ(longitudeRefWithLongitude(0), "E");
  EXPECT_EQ(longitudeRefWithLongitude(-0.1), "W");
  EXPECT_EQ(userCommentWithFovX(360), "Kelvora-compatible; HFOV=360");
  EXPECT_EQ(userCommentWithFovX(36.5), "Kelvora-compatible; HFOV=36.5");
}

TEST(ImageMetadata, WritesCommentDateGpsAndPhotoSphereAndKeepsTheRest) {
  // A camera photo: its own Exif (make, model, focal length) must survive.
  auto withExif = sim::addCameraExif(jpegOf(400, 100), 1, 34);
  ASSERT_TRUE(withExif.ok());
  PanoramaShape shape{false, 5};
  auto out = attributedImageDataWithFovX(*withExif, 180, -33.9, 151.2, shape);
  ASSERT_TRUE(out.ok()) << out.error().message;
  auto meta = readPanoramaMetadata(*out);
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta->userComment, "Kelvora-compatible; HFOV=180");
  EXPECT_EQ(meta->dateTimeOriginal.size(), 19u);  // "YYYY:MM:DD HH:MM:SS"
  ASSERT_TRUE(meta->hasGps);
  EXPECT_NEAR(meta->latitude, 33.9, 1e-6);
  EXPECT_EQ(meta->latitudeRef, "S");
  EXPECT_NEAR(meta->longitude, 151.2, 1e-6);
  EXPECT_EQ(meta->longitudeRef, "E");
  EXPECT_EQ(meta->projectionType, "equirectangular");
  // The full sphere is 2:1, so its height is half of 800, i.e. 400; the crop sits centred, top
  // (400 - 100) / 2 = 150 and left (800 - 400) / 2 = 200.
  EXPECT_EQ(meta->croppedWidth, 400);
  EXPECT_EQ(meta->croppedHeight, 100);
  EXPECT_EQ(meta->fullWidth, 800);  // 400 pixels are 180 degrees
  EXPECT_EQ(meta->fullHeight, 400);
  EXPECT_EQ(meta->croppedLeft, 200);
  EXPECT_EQ(meta->croppedTop, 150);
  EXPECT_EQ(meta->sourcePhotos, 5);
  EXPECT_EQ(focalLength35mmOfJpeg(*out), 34);
  // The pixels are not re-encoded to another size: the header still reports 400 columns.
  auto size = readJpegHeader(*out);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size->width, 400);
}

// What another program reads back: exiftool, as photo-sphere viewers and galleries read the
// fields, with numbers as numbers (-n).
nlohmann::json exiftoolRead(const std::vector<std::uint8_t>& jpeg) {
  const auto path = std::filesystem::path(KV_TEST_BINARY_DIR) / "exiftool-readback.jpg";
  EXPECT_TRUE(platform::writeFileAtomically(path, jpeg).ok());
  // -j prints JSON, -n gives numbers rather than formatted text, and -G1 prefixes each key with
  // its group ("ExifIFD:", "GPS:", "XMP-GPano:"), as the keys below expect; 2>&1 puts error text
  // in the output shown on a non-zero status.
  const std::string cmd = "exiftool -j -n -G1 '" + path.string() + "' 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buf[4096];
  // Reads until fread returns 0, i.e. at end of output or on a read error.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int status = pclose(pipe);
  std::filesystem::remove(path);
  EXPECT_EQ(status, 0) << out;
  // Parsing without exceptions: bad output yields a discarded value, which is not an array, so the
  // caller gets null and its ASSERT stops the case.
  auto parsed = nlohmann::json::parse(out, nullptr, false);
  return parsed.is_array() && !parsed.empty() ? parsed[0] : nlohmann::json{};
}

TEST(ImageMetadata, ExiftoolReadsTheValuesWeMeant) {
  struct Case {
    int width, height;
    double fovx, latitude, longitude;
    bool closed;
    int fullWidth, fullHeight, cropTop, cropLeft;
  };
  // A closed 360 of 52.3 degrees at 1300 rows (equirectangular: 8949 columns), and an open
  // 180-degree strip, its full sphere twice as wide.
  for (const Case& c : {Case{8949, 1300, 360, -33.9, 151.2, true, 8949, 4474, 1587, 0},
                        Case{400, 100, 180, 48.2, -2.5, false, 800, 400, 150, 200}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    auto out = attributedImageDataWithFovX(jpegOf(c.width, c.height), c.fovx, c.latitude,
                                           c.longitude, PanoramaShape{c.closed, 14});
    ASSERT_TRUE(out.ok()) << out.error().message;
    const nlohmann::json tags = exiftoolRead(*out);
    ASSERT_FALSE(tags.is_null());
    EXPECT_EQ(tags.value("ExifIFD:UserComment", ""),
              "Kelvora-compatible; HFOV=" + std::to_string(static_cast<int>(c.fovx)));
    EXPECT_TRUE(tags.contains("ExifIFD:DateTimeOriginal"));
    // Exif keeps GPS as rationals, so the read-back is compared within 1e-5, not exactly.
    EXPECT_NEAR(tags.value("GPS:GPSLatitude", 0.0), std::fabs(c.latitude), 1e-5);
    EXPECT_EQ(tags.value("GPS:GPSLatitudeRef", ""), c.latitude < 0 ? "S" : "N");
    EXPECT_NEAR(tags.value("GPS:GPSLongitude", 0.0), std::fabs(c.longitude), 1e-5);
    EXPECT_EQ(tags.value("GPS:GPSLongitudeRef", ""), c.longitude < 0 ? "W" : "E");
    EXPECT_EQ(tags.value("XMP-GPano:ProjectionType", ""), "equirectangular");
    EXPECT_EQ(tags.value("XMP-GPano:FullPanoWidthPixels", 0), c.fullWidth);
    EXPECT_EQ(tags.value("XMP-GPano:FullPanoHeightPixels", 0), c.fullHeight);
    EXPECT_EQ(tags.value("XMP-GPano:CroppedAreaImageWidthPixels", 0), c.width);
    EXPECT_EQ(tags.value("XMP-GPano:CroppedAreaImageHeightPixels", 0), c.height);
    EXPECT_EQ(tags.value("XMP-GPano:CroppedAreaTopPixels", 0), c.cropTop);
    EXPECT_EQ(tags.value("XMP-GPano:CroppedAreaLeftPixels", 0), c.cropLeft);
    EXPECT_EQ(tags.value("XMP-GPano:SourcePhotosCount", 0), 14);
    // The rows the crop says it holds: 1300 of a 180-degree, 4474-row height is 52.3 degrees.
    EXPECT_NEAR(180.0 * c.height / c.fullHeight, c.closed ? 52.3 : 45.0, 0.05);
  }
}

TEST(ImageMetadata, NotAnImageIsAnError) {
  const std::vector<std::uint8_t> junk(100, 1);
  // A hundred bytes of 1 have no image header.
  auto out = attributedImageDataWithFovX(junk, 90, 0, 0);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().message.find("Could not create image destination"), std::string::npos);
}

TEST(ImageMetadata, AttributedDictionary) {
  // A square image at fovx 90: fovy = 2 atan(200 / 200 * tan 45°) = 90, within the
  // single-precision rounding; fovx and the position come back unchanged.
  auto square = attributedDictionaryWithFovX(jpegOf(200, 200), 90, 47.5, -122.3);
  ASSERT_TRUE(square.ok());
  EXPECT_NEAR((*square)["fovy"].get<double>(), 90, 1e-4);
  EXPECT_EQ((*square)["fovx"].get<double>(), 90);
  EXPECT_EQ((*square)["latitude"].get<double>(), 47.5);
  EXPECT_EQ((*square)["longitude"].get<double>(), -122.3);
  // A 360 panorama: the perspective formula would give about 0 (tan of 180 degrees); the
  // vertical field of view of its 16-column bands is what the image shows.
  const double fovy = fovYForImage(8636, 1300, 360);
  // Half a 16-column band is 8 columns, 8 * 2π / 8636 ≈ 0.00582 rad; times 1300 / 16 = 81.25 gives
  // 0.473, atan 0.442, doubled 0.884 rad ≈ 50.6 degrees.
  EXPECT_NEAR(fovy, 2 * std::atan(1300 / 16.0 * std::tan(8 * 2 * std::numbers::pi / 8636)) *
                        180 / std::numbers::pi, 1e-3);
  EXPECT_NEAR(fovy, 50.6, 0.5);
  // Twice the rows in the same band height ratio gives a wider vertical field of view.
  EXPECT_GT(fovYForImage(8636, 2600, 360), fovy);
}

}  // namespace
}  // namespace kv::capture
