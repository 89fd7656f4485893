// SimulatedSession: one whole capture on the simulated rig, faster than real time. Builds the
// session (Monitor with its tracker, camera and engine) on simulated sources: a person who turns
// on the spot reacting to the guidance, sensors with noise and bias, a virtual camera over an
// equirectangular scene. Then drives a virtual clock in 10 ms steps: the person moves, the
// clock advances, and every capture thread is run until nothing more is due at that moment,
// before the next step. The same options (seed) give the same shots.
//
//   SimulatedSession capture(options, clock, mainLoop);   // mainLoop runs on `clock`
//   auto result = capture.run();                           // shoots and stitches
//   capture.monitor().genEquiAt(path, 1300, 0, 0);         // writes the panorama
//
// A recorded capture (an auto-save directory) is replayed by setting `replayDirectory`: the
// person then turns to the recorded shots and the camera hands back the recorded photos.
//
// Lives on the thread that runs `main` (the caller's main loop). With `threads` the capture uses
// its own orientation, engine and background threads (as the application does); without, every
// loop is `main` itself (single-threaded, for tests that step through it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/session/CaptureThreads.h"
#include "capture/session/DeviceHardware.h"
#include "capture/session/Monitor.h"
#include "capture/sim/Person.h"
#include "capture/stitch/Image.h"
#include "platform/Clock.h"
#include "platform/LocationSource.h"
#include "platform/RunLoop.h"

namespace kv::capture {

namespace sim {
class SimulatedSensors;
class SimulatedCamera;
class SimulatedLocation;
}  // namespace sim

struct SimulatedSessionOptions {
  std::uint64_t seed = 1;
  std::shared_ptr<const RgbImage> scene;  // equirectangular; required
  std::string platform = "iPhone4,1";     // the simulated device's machine name
  int maxFovX = 360;                      // degrees
  bool compass = false;                   // compass path instead of device motion
  bool autoSave = false;
  // Photo size of the photo preset (landscape sensor); the 640 x 480 preset is always VGA.
  int photoWidth = 2592;
  int photoHeight = 1936;
  bool singleCore = false;  // a one-core device: 640 x 480 photos, low-resolution stitching
  std::optional<platform::GeoLocation> location;  // none: no fix
  std::filesystem::path documents;                // holds "ZUVIdar/tmp" when auto-saving
  std::filesystem::path replayDirectory;          // a recorded capture to replay instead
  platform::UserDefaults* defaults = nullptr;     // the shooting settings (the monitor's)
  double timeLimitSeconds = 240;  // virtual; the capture is finished (as by Stop) after it
  bool threads = true;
  // Called on the caller's thread whenever a shot is taken: shots so far, coverage (degrees).
  std::function<void(int shots, double coverageDegrees)> onProgress;
  // Who turns the device instead of the scripted person (a person at the desktop steering it).
  std::shared_ptr<sim::Person> person;
};

struct SimulatedSessionResult {
  int shots = 0;           // shots triggered
  int photosStitched = 0;  // photos the engine placed
  int fovx = 0;            // the stitched result's horizontal field of view, degrees
  bool isFullCircle = false;
  double coverageDegrees = 0;
  int direction = 0;
  bool finishedByTimeLimit = false;
  int restarts = 0;              // sessions discarded (compass interference) and started again
  double captureSeconds = 0;     // virtual time from the start to the last shot's photo
  double rigRealSeconds = 0;     // real time of the rig: person, sensors, tracker, camera
  double stitchRealSeconds = 0;  // real time the engine spent placing photos and finishing
  std::vector<sim::Orientation> shotOrientations;  // true orientation at each photo
  std::vector<int> compassEvents;
};

class SimulatedSession : public MonitorDelegate {
 public:
  // `clock` must be the clock `main` runs on; both outlive this.
  SimulatedSession(SimulatedSessionOptions options, platform::ManualClock& clock,
                   platform::RunLoop& main);
  ~SimulatedSession() override;

  // Sets the rig up; an unreadable replay directory is an error.
  Status prepare();
  // Shoots and stitches one panorama (calls prepare() if needed).
  Result<SimulatedSessionResult> run();

  Monitor& monitor() { return *monitor_; }
  const DeviceHardware& device() const { return device_; }
  sim::SimulatedSensors& sensors() { return *sensors_; }
  // Position of the rig's location source (none without a fix).
  std::optional<platform::GeoLocation> location() const { return options_.location; }

  // Moves virtual time by one 10 ms step: person, clock, every loop until idle.
  void step();
  // One 10 ms step for a live screen: as step(), but waits only for the orientation thread (the
  // tracker's tick at this moment), never for the engine or the background queue. A photo being
  // placed, the panorama being finished or an auto-save write runs on while the person and the
  // clock move on, as on a device; their results reach the main loop at a later step. Where the
  // engine's results land is therefore not repeatable: tests that need the same shots from the
  // same seed use step(). Without capture threads it is step().
  void stepLive();
  // Runs every loop until nothing is due at the current moment.
  void settle();
  // The person turning the device.
  const sim::Person& person() const { return *person_; }
  // A shooting screen that drives the session itself: it hears the session's events after the
  // rig has noted them.
  void setScreen(WeakPtr<MonitorDelegate> screen) { screen_ = std::move(screen); }

  // MonitorDelegate
  void takingPhoto() override;
  void shootingCompleted() override;
  void stitchingCompleted(const nlohmann::json& info) override;
  void deviceVerticalityChanged(bool isVertical) override;
  void compassEvent(const nlohmann::json& info) override;
  void autoSavingCompleted() override;

 private:
  SimulatedSessionOptions options_;
  platform::ManualClock& clock_;
  platform::RunLoop& main_;
  DeviceHardware device_;
  std::unique_ptr<CaptureThreads> threads_;
  std::shared_ptr<sim::Person> person_;
  std::unique_ptr<sim::SimulatedSensors> sensors_;
  std::unique_ptr<platform::CameraSource> camera_;
  sim::SimulatedCamera* simCamera_ = nullptr;  // camera_ when not replaying
  std::unique_ptr<sim::SimulatedLocation> locationSource_;
  std::unique_ptr<Monitor> monitor_;

  bool upright_ = true;
  bool shootingCompleted_ = false;
  std::optional<int> stitchedFovx_;
  bool autoSaved_ = false;
  std::vector<int> compassEvents_;
  WeakPtr<MonitorDelegate> screen_;

  void moveOn();                              // the person's and the clock's part of a step
  void settleLoops(bool engineToo);           // settle(); live steps leave the engine and queue be
  WeakFactory<SimulatedSession> weak_{this};  // keep last
};

}  // namespace kv::capture
