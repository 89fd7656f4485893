// SimulatedCapture: a hand-held capture made with the virtual camera, with the truth kept for
// checking: photo i taken at a known yaw, a few degrees of roll and pitch, and the yaw windows
// the tracker would have given (its yaw record drifting by a random walk). Used by tests, the
// stitch benchmark and its input generator. Deterministic for a seed. No thread affinity.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "capture/sim/VirtualCamera.h"
#include "capture/stitch/ImageData.h"
#include "capture/stitch/output/AutoSaveDirectory.h"
#include "platform/Result.h"

namespace kv::capture::sim {

struct CaptureScript {
  int photos = 14;
  int direction = 1;             // +1: turning left (yaw growing)
  double spanDegrees = 360;      // the true yaw distance is spanDegrees / photos per photo
  double yawJitterDegrees = 1;   // uniform +- on each true yaw
  double rollDegrees = 3;        // uniform +- roll
  double pitchDegrees = 3;       // uniform +- pitch
  double yawWalkDegrees = 0.5;   // standard deviation per photo of the tracker's yaw error
  double exposureSpread = 0.08;  // uniform +- relative brightness per photo
  std::uint32_t seed = 1;
};

struct SimulatedCapture {
  std::vector<std::vector<std::uint8_t>> jpegs;
  std::vector<CameraPose> truth;  // the true pose of each photo
  CaptureRecord record;           // what the tracker reported (as in "oridata.plist")
};

Result<SimulatedCapture> makeSimulatedCapture(const VirtualCamera& camera,
                                              const CaptureScript& script);

// Writes the capture in the auto-save layout ("%i.jpeg" and "oridata.plist") into dir.
Status writeSimulatedCapture(const SimulatedCapture& capture, const std::filesystem::path& dir);

}  // namespace kv::capture::sim
