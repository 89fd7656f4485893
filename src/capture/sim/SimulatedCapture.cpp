/*
 * Builds a synthetic hand-held capture with its ground truth. One seeded generator draws each
 * photo's yaw jitter, pitch, roll, exposure and tracker drift in a fixed order. Each pose is then
 * rendered with the virtual camera, while the record gets the roll, pitch and a yaw window around
 * the drifting measured step. writeSimulatedCapture stores the JPEGs and record in the auto-save
 * layout.
 */
#include "capture/sim/SimulatedCapture.h"

#include <cmath>
#include <numbers>
#include <random>

#include "platform/Files.h"

namespace kv::capture::sim {

Result<SimulatedCapture> makeSimulatedCapture(const VirtualCamera& camera,
                                              const CaptureScript& script) {
  const double deg = std::numbers::pi / 180;
  std::mt19937 rng(script.seed);
  std::uniform_real_distribution<double> uni(-1.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  SimulatedCapture out;
  // A single photo records direction 0.
  out.record.ori = script.photos > 1 ? script.direction : 0;
  out.record.fullres = camera.model().sensorWidth > 1024;
  const double step = script.spanDegrees / script.photos * deg;
  // Coverage as the session counts it: one photo width, then every turn.
  const double fovX = 2 * std::atan(13.5 / camera.model().focal35mm);
  // For 14 photos over 360 degrees, step is 25.7 degrees, so the test reduces to 0.75 fovX >= 25.7
  // degrees; focal 34 gives fovX of about 43.3 degrees, so is360 is true.
  out.record.is360 = script.photos > 1 &&
                     (script.photos - 1) * step + fovX >= fovX * 0.25 + 2 * std::numbers::pi;
  double walk = 0, previousMeasured = 0;
  // The first yaw is random anywhere in -pi..pi; the direction signs the whole offset, jitter
  // included.
  const double start = uni(rng) * std::numbers::pi;
  for (int i = 0; i < script.photos; ++i) {
    CameraPose pose;
    pose.yaw = start + script.direction * (i * step + uni(rng) * script.yawJitterDegrees * deg);
    pose.pitch = uni(rng) * script.pitchDegrees * deg;
    pose.roll = uni(rng) * script.rollDegrees * deg;
    pose.exposure = static_cast<float>(1 + uni(rng) * script.exposureSpread);
    // Drift starts after photo 0, so its measured yaw equals the true yaw and later errors
    // accumulate.
    if (i > 0) walk += gauss(rng) * script.yawWalkDegrees * deg;
    const double measured = pose.yaw + walk;
    ImageData data;
    data.r = pose.roll;
    data.p = pose.pitch;
    if (i > 0) {
      // The window is centred on the absolute measured step; photo 0 keeps the ImageData defaults.
      const double d = std::fabs(measured - previousMeasured);
      data.y1 = d - kYawWindowHalfWidthRad;
      data.y2 = d + kYawWindowHalfWidthRad;
    }
    previousMeasured = measured;
    // Per-photo render seed, e.g. seed 1 gives 1000, 1001, and so on.
    auto jpeg = camera.takePhoto(pose, script.seed * 1000u + static_cast<std::uint32_t>(i));
    if (!jpeg) return jpeg.error().withContext("photo " + std::to_string(i));
    out.jpegs.push_back(std::move(*jpeg));
    out.truth.push_back(pose);
    out.record.images.push_back(data);
  }
  return out;
}

Status writeSimulatedCapture(const SimulatedCapture& capture, const std::filesystem::path& dir) {
  Status made = platform::makeDirectories(dir);
  if (!made) return made;
  return writeAutoSaveDirectory(dir, capture.record, capture.jpegs);
}

}  // namespace kv::capture::sim
