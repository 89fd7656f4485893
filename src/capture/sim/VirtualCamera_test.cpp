#include "capture/sim/VirtualCamera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "capture/sim/SyntheticScene.h"
#include "capture/stitch/output/ImageMetadata.h"

namespace kv::capture::sim {
namespace {

double columnLuma(const RgbImage& img, int x) {
  double sum = 0;
  for (int y = 0; y < img.height; ++y) sum += img.row(y)[3 * x + 1];
  return sum / img.height;
}

TEST(VirtualCamera, PhotoLiesOnItsSideAsTheSensorReadsIt) {
  VirtualCamera camera(std::make_shared<const RgbImage>(makeSyntheticScene(512, 256, 1)),
                       CameraModel{240, 180, 34, 90, 0, 0});
  auto jpeg = camera.takePhoto({0, 0.3, 0, 1});  // looking up a little: sky and buildings
  ASSERT_TRUE(jpeg.ok());
  auto image = decodeJpegRgb(*jpeg);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->width, 240);
  EXPECT_EQ(image->height, 180);
  // The scene's top (bright sky) is along the left edge.
  const RgbImage sensor = camera.renderSensorImage({0, -0.2, 0, 1});
  EXPECT_GT(columnLuma(sensor, 2), columnLuma(sensor, 237));
  EXPECT_EQ(focalLength35mmOfJpeg(*jpeg), 34);
}

TEST(VirtualCamera, YawTurnsTheViewLeft) {
  // A scene black except one bright column at yaw +10 degrees (left of straight ahead).
  auto scene = std::make_shared<RgbImage>(720, 360);
  const int column = static_cast<int>((std::numbers::pi - 10 * std::numbers::pi / 180) /
                                      (2 * std::numbers::pi) * 720);
  for (int y = 0; y < 360; ++y)
    for (int c = 0; c < 3; ++c) scene->row(y)[3 * column + c] = 255;
  VirtualCamera camera(scene, CameraModel{200, 150, 34, 90, 0, 0});
  // Looking straight ahead the line is left of centre in the upright picture, which is down
  // (large y) in the sensor image; looking 10 degrees left it is at the centre.
  auto rowOfLine = [&](double yaw) {
    const RgbImage s = camera.renderSensorImage({yaw, 0, 0, 1});
    int best = 0;
    double bestValue = -1;
    for (int y = 0; y < s.height; ++y)
      if (s.row(y)[3 * 100] > bestValue) bestValue = s.row(y)[3 * 100], best = y;
    return best;
  };
  EXPECT_GT(rowOfLine(0), 80);
  EXPECT_NEAR(rowOfLine(10 * std::numbers::pi / 180), 75, 2);
}

}  // namespace
}  // namespace kv::capture::sim
