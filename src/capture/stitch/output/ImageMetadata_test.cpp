#include "capture/stitch/output/ImageMetadata.h"

#include <gtest/gtest.h>

#include "capture/sim/VirtualCamera.h"
#include "capture/stitch/Image.h"
#include "capture/stitch/JpegPlanes.h"

namespace kv::capture {
namespace {

std::vector<std::uint8_t> jpegOf(int w, int h) {
  RgbImage img(w, h);
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 7);
  auto jpeg = encodeJpegRgb(img, 90);
  EXPECT_TRUE(jpeg.ok());
  return *jpeg;
}

TEST(ImageMetadata, Conversions) {
  EXPECT_DOUBLE_EQ(latitudeWithLatitude(-33.9), 33.9);
  EXPECT_EQ(latitudeRefWithLatitude(-33.9), "S");
  EXPECT_DOUBLE_EQ(longitudeWithLongitude(151.2), 151.2);
  EXPECT_EQ(longitudeRefWithLongitude(151.2), "E");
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
  EXPECT_EQ(meta->croppedWidth, 400);
  EXPECT_EQ(meta->croppedHeight, 100);
  EXPECT_EQ(meta->fullWidth, 800);  // 400 pixels are 180 degrees
  EXPECT_EQ(meta->fullHeight, 400);
  EXPECT_EQ(meta->croppedLeft, 200);
  EXPECT_EQ(meta->croppedTop, 150);
  EXPECT_EQ(meta->sourcePhotos, 5);
  EXPECT_EQ(focalLength35mmOfJpeg(*out), 34);
  auto size = readJpegHeader(*out);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size->width, 400);
}

TEST(ImageMetadata, NotAnImageIsAnError) {
  const std::vector<std::uint8_t> junk(100, 1);
  auto out = attributedImageDataWithFovX(junk, 90, 0, 0);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().message.find("Could not create image destination"), std::string::npos);
}

TEST(ImageMetadata, AttributedDictionary) {
  auto square = attributedDictionaryWithFovX(jpegOf(200, 200), 90, 47.5, -122.3);
  ASSERT_TRUE(square.ok());
  EXPECT_NEAR((*square)["fovy"].get<double>(), 90, 1e-4);
  EXPECT_EQ((*square)["fovx"].get<double>(), 90);
  EXPECT_EQ((*square)["latitude"].get<double>(), 47.5);
  EXPECT_EQ((*square)["longitude"].get<double>(), -122.3);
  // A 360 panorama: the perspective formula would give about 0 (tan of 180 degrees); the
  // vertical field of view of its 16-column bands is what the image shows.
  const double fovy = fovYForImage(8636, 1300, 360);
  EXPECT_NEAR(fovy, 2 * std::atan(1300 / 16.0 * std::tan(8 * 2 * std::numbers::pi / 8636)) *
                        180 / std::numbers::pi, 1e-3);
  EXPECT_NEAR(fovy, 50.6, 0.5);
  EXPECT_GT(fovYForImage(8636, 2600, 360), fovy);
}

}  // namespace
}  // namespace kv::capture
