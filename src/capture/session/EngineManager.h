// EngineManager: the engine side of a capture session. Owns the shooting state and the panorama
// being stitched (`pano`), places each arriving photo on the strip, finishes and exports the
// panorama (at the photos' own scale when shooting started with the full-resolution setting:
// the photos are then kept until the next capture), and, when asked, saves the session's raw
// material (the photos, their orientation file and a small equirectangular preview) to
// "ZUVIdar/tmp" in the documents directory.
//
// Threads: every operation runs on the engine thread (asserted) except the constructor and the
// accessors. The shooting state's reset and start are posted to the orientation thread, which
// is the only writer of the tracking fields (see ShootingManager.h); the panorama is touched
// only here. Auto-save writes go to the background queue. Results are posted to the main thread.
// One per process, owned by Monitor.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "capture/session/DeviceHardware.h"
#include "capture/session/Photo.h"
#include "capture/session/ShootingManager.h"
#include "capture/stitch/pano.h"
#include "platform/RunLoop.h"

namespace kv::capture {

// What the engine reports to the session; called on the main thread.
class EngineEvents {
 public:
  virtual ~EngineEvents() = default;
  virtual void doneStitching(int fovx) = 0;
  virtual void doneAutoSaving() = 0;
};

struct EngineLoops {
  platform::RunLoop& engine;
  platform::RunLoop& orientation;
  platform::RunLoop& main;
  platform::RunLoop& background;
};

class EngineManager {
 public:
  // Creates the shooting state at once (so the tracker can be handed it) and sets up the
  // panorama on the engine thread. `events` outlives this.
  EngineManager(EngineLoops loops, double focalLengthMm, DeviceProfile device,
                std::filesystem::path documents, EngineEvents& events);
  ~EngineManager();

  platform::RunLoop& thread() const { return loops_.engine; }
  ShootingManager& shM() { return *shM_; }
  const ShootingManager& shM() const { return *shM_; }

  // Engine thread.
  void reInit();
  void startShooting(bool hd, bool autoSave, int maxFovX, bool fullResolution = false);
  void loadImage(Photo photo);
  void finishShooting();
  // With the full-resolution setting the height and width give way to the photos' own scale
  // (maxWidth still applies); should that export fail, the panorama is written as asked.
  Status genEqui(const std::filesystem::path& name, int height, int width, int maxWidth);
  pano& panorama();
  bool isStitchingHD() const { return isStitchingHD_; }
  // Real time spent stitching (placing photos and finishing) since the engine was created.
  // Written on the engine thread; read it from a task on that thread.
  double stitchSeconds() const { return stitchSeconds_; }
  bool autoSave() const { return autoSave_; }
  bool fullResolution() const { return fullResolution_; }

  // The auto-save directory ("ZUVIdar/tmp" under the documents directory).
  std::filesystem::path autoSaveDirectory() const;

 private:
  void assertOnThread() const;
  void setUp();

  EngineLoops loops_;
  const double focalLength_;
  DeviceProfile device_;
  std::filesystem::path documents_;
  EngineEvents& events_;
  std::unique_ptr<ShootingManager> shM_;
  std::unique_ptr<pano> pano_;  // the panorama being stitched; engine thread only
  std::vector<Photo> images_;   // photos kept for the auto-save and the full-resolution export
  bool isStitchingHD_ = false;
  bool autoSave_ = false;
  bool fullResolution_ = false;
  double stitchSeconds_ = 0;
};

}  // namespace kv::capture
