// The stand-in service with known panoramas, for the viewer page's browser test and benchmark.
// Prints one JSON line on standard output:
//   {"baseUrl": "https://127.0.0.1:PORT/", "cube": HANDLE, "partial": HANDLE,
//    "preview": "previews/ID.jpg", "stitched": "previews/ID.jpg"}
// and serves until standard input closes.
//
// The panoramas are coloured by cube face, so the page's pixels tell where it looks:
//   front red, right green, back blue, left yellow, up cyan, down magenta.
// "cube" goes all the way round (4096 x 2048: a pyramid of 1024 and 512 pixel faces plus the
// preview level); "partial" covers 120 x 60 degrees and is black outside. "preview" is a 120 x 60
// degree equirectangular JPEG with photo-sphere metadata.
// "stitched" is what the capture engine exports, metadata included, for a simulated 14-photo
// capture of a scene with magenta lines drawn on it: a vertical line every 30 degrees of yaw and
// a ring round the scene about 15 degrees up, so the page can show whether verticals stay straight
// and rows sit at their pitch.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "capture/sim/SimulatedCapture.h"
#include "capture/sim/SyntheticScene.h"
#include "capture/stitch/StripLayout.h"
#include "capture/stitch/output/ImageMetadata.h"
#include "capture/stitch/pano.h"
#include "devservice/DevService.h"
#include "devservice/PanoramaProcessor.h"
#include "devservice/testing/TestService.h"
#include "platform/Files.h"

namespace {
using kv::devservice::RgbImage;

constexpr double kPi = 3.14159265358979323846;

void faceColour(double x, double y, double z, std::uint8_t* rgb) {
  const double ax = std::abs(x), ay = std::abs(y), az = std::abs(z);
  static const std::uint8_t colours[6][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                             {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
  int face;
  if (ay >= ax && ay >= az)
    face = y > 0 ? 4 : 5;
  else if (az >= ax)
    face = z > 0 ? 0 : 2;
  else
    face = x > 0 ? 1 : 3;
  for (int c = 0; c < 3; ++c) rgb[c] = colours[face][c];
}

// An image covering hfov x vfov degrees centred on the front, coloured by cube face.
RgbImage colouredPanorama(int width, int height, double hfov, double vfov) {
  RgbImage img{width, height,
               std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (int j = 0; j < height; ++j) {
    const double lat = (0.5 - (j + 0.5) / height) * vfov * kPi / 180;
    for (int i = 0; i < width; ++i) {
      const double lon = ((i + 0.5) / width - 0.5) * hfov * kPi / 180;
      faceColour(std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon),
                 &img.pixels[(static_cast<std::size_t>(j) * width + i) * 3]);
    }
  }
  return img;
}

// `jpeg` with an XMP packet (photo-sphere fields) right after its start marker.
std::vector<std::uint8_t> withPhotoSphereXmp(const std::vector<std::uint8_t>& jpeg, int width,
                                             int height, double hfov, double vfov) {
  const int fullW = static_cast<int>(std::lround(width * 360.0 / hfov));
  const int fullH = static_cast<int>(std::lround(height * 180.0 / vfov));
  const std::string xmp =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/"
      "22-rdf-syntax-ns#\"><rdf:Description "
      "xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\" "
      "GPano:ProjectionType=\"equirectangular\" "
      "GPano:UsePanoramaViewer=\"True\" "
      "GPano:CroppedAreaImageWidthPixels=\"" +
      std::to_string(width) + "\" GPano:CroppedAreaImageHeightPixels=\"" + std::to_string(height) +
      "\" GPano:FullPanoWidthPixels=\"" + std::to_string(fullW) +
      "\" GPano:FullPanoHeightPixels=\"" + std::to_string(fullH) +
      "\" GPano:CroppedAreaLeftPixels=\"" + std::to_string((fullW - width) / 2) +
      "\" GPano:CroppedAreaTopPixels=\"" + std::to_string((fullH - height) / 2) +
      "\"/></rdf:RDF></x:xmpmeta>";
  const std::string payload = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + xmp;
  const std::size_t length = payload.size() + 2;
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                         static_cast<std::uint8_t>(length & 0xFF)});
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

constexpr int kSceneHeight = 1024;
// The ring's rows: centred on the scene row nearest to 15 degrees up.
constexpr int kRingRow = 427;
// The pitch of that row's centre (14.85 degrees): what the page must show.
constexpr double kRingPitchDegrees = 90.0 - (kRingRow + 0.5) * 180.0 / kSceneHeight;

// The synthetic scene with the magenta lines, 5 pixels wide (0.9 degrees).
std::shared_ptr<const kv::capture::RgbImage> linedScene() {
  auto scene = std::make_shared<kv::capture::RgbImage>(
      kv::capture::sim::makeSyntheticScene(2 * kSceneHeight, kSceneHeight, 3));
  auto paint = [&](int x, int y) {
    std::uint8_t* px = scene->row(y) + static_cast<std::size_t>(x) * 3;
    px[0] = 255, px[1] = 0, px[2] = 255;
  };
  for (int k = 0; k < 12; ++k) {
    const int centre = k * scene->width / 12;
    for (int y = scene->height / 6; y < scene->height * 5 / 6; ++y)
      for (int dx = -2; dx <= 2; ++dx) paint((centre + dx + scene->width) % scene->width, y);
  }
  for (int y = kRingRow - 2; y <= kRingRow + 2; ++y)
    for (int x = 0; x < scene->width; ++x) paint(x, y);
  return scene;
}

// The engine's export of a level, hand-held-free capture of the lined scene, with its metadata.
kv::Result<std::vector<std::uint8_t>> stitchedPanorama() {
  const kv::capture::sim::VirtualCamera camera(
      linedScene(), kv::capture::sim::CameraModel{648, 484, 34, 92, 0, 0.5f});
  kv::capture::sim::CaptureScript script;
  script.pitchDegrees = 0;
  script.rollDegrees = 0;
  script.seed = 8;
  auto capture = kv::capture::sim::makeSimulatedCapture(camera, script);
  if (!capture) return capture.error();
  kv::capture::pano p;
  p.setUp(34, kv::capture::OpenState::kUndecided, 3, kv::capture::kDefaultTolerance, true);
  for (std::size_t i = 0; i < capture->jpegs.size(); ++i) {
    auto added = p.loadImage(capture->jpegs[i], capture->record.images[i],
                             kv::capture::turnDirectionFromSign(capture->record.ori));
    if (!added) return added.error();
  }
  p.finish(kv::capture::OpenState::kClosed);
  auto jpeg = p.encodeEquirect(400);
  if (!jpeg) return jpeg.error();
  kv::capture::PanoramaShape shape;
  shape.closed = p.openState() == kv::capture::OpenState::kClosed;
  shape.sourcePhotos = static_cast<int>(capture->jpegs.size());
  return kv::capture::attributedImageDataWithFovX(*jpeg, p.fovDegrees(), shape);
}

int fail(const std::string& what) {
  std::cerr << "viewer_page_fixture: " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: viewer_page_fixture DATA_DIR");
  auto service = kv::devservice::startTestService(argv[1]);
  if (!service) return fail(service.error().message);
  auto& svc = **service;
  auto user = svc.createUser("viewer@example.org", "Viewer Test", "viewer-secret");
  if (!user) return fail(user.error().message);

  auto publish = [&](int w, int h, double hfov, double vfov,
                     const char* title) -> kv::Result<std::string> {
    auto jpeg = kv::devservice::encodeJpeg(colouredPanorama(w, h, hfov, vfov), 92);
    if (!jpeg) return jpeg.error();
    return svc.publishPanoramaForTesting(*user, *jpeg, hfov, vfov, title);
  };
  auto cube = publish(4096, 2048, 360, 180, "Coloured cube");
  if (!cube) return fail(cube.error().message);
  auto partial = publish(1024, 512, 120, 60, "Partial strip");
  if (!partial) return fail(partial.error().message);

  auto previewJpeg = kv::devservice::encodeJpeg(colouredPanorama(2048, 1024, 120, 60), 92);
  if (!previewJpeg) return fail(previewJpeg.error().message);
  const std::string previewId = "0123456789abcdef0123456789abcdef";
  const auto previewDir = std::filesystem::path(argv[1]) / "previews";
  if (auto st = kv::platform::makeDirectories(previewDir); !st) return fail(st.error().message);
  if (auto st = kv::platform::writeFileAtomically(
          previewDir / (previewId + ".jpg"), withPhotoSphereXmp(*previewJpeg, 2048, 1024, 120, 60));
      !st)
    return fail(st.error().message);

  auto stitched = stitchedPanorama();
  if (!stitched) return fail("stitching: " + stitched.error().message);
  const std::string stitchedId = "fedcba9876543210fedcba9876543210";
  if (auto st = kv::platform::writeFileAtomically(previewDir / (stitchedId + ".jpg"), *stitched);
      !st)
    return fail(st.error().message);

  std::cout << "{\"baseUrl\": \"" << svc.baseUrl() << "\", \"cube\": \"" << *cube
            << "\", \"partial\": \"" << *partial << "\", \"preview\": \"previews/" << previewId
            << ".jpg\", \"stitched\": \"previews/" << stitchedId
            << ".jpg\", \"ringPitchDegrees\": " << kRingPitchDegrees << "}" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  svc.stop();
  return 0;
}
