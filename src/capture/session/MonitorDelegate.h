// MonitorDelegate: what a shooting screen hears from the capture session. Called on the main
// thread; held weakly by Monitor.
#pragma once

#include <nlohmann/json.hpp>

namespace kv::capture {

// Compass events ({"event": n}).
enum CompassEvent : int {
  kCompassUsable = 0,
  kCompassInitializing = 1,  // unusable before shooting, heading accuracy exactly 0
  kCompassNeedsCalibration = 2,  // unusable before shooting otherwise
  kCompassInterrupted = 3,   // became unusable while shooting
};

class MonitorDelegate {
 public:
  virtual ~MonitorDelegate() = default;
  virtual void takingPhoto() = 0;
  // Shooting ended; stitching goes on on the engine thread.
  virtual void shootingCompleted() = 0;
  // {"fovx": the result's horizontal field of view in whole degrees}.
  virtual void stitchingCompleted(const nlohmann::json& info) = 0;
  virtual void deviceVerticalityChanged(bool isVertical) = 0;
  // {"event": CompassEvent}.
  virtual void compassEvent(const nlohmann::json& info) = 0;
  // The raw photos and their orientation file are written (auto-save sessions only).
  virtual void autoSavingCompleted() {}
};

}  // namespace kv::capture
