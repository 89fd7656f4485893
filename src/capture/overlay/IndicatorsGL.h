// IndicatorsGL: the capture overlay's own thread ("overlay"), GL context and display link. While
// started, it reads the shooting state once per display frame (60 Hz on its run loop), redraws
// the OverlayScene into its framebuffer (the indicators view) and presents the frame: the
// premultiplied RGBA pixels are handed to whoever shows them (the shooting screen's overlay
// view) as an immutable OverlayFrame.
//
//   IndicatorsGL overlay({w, h}, [&] { return state(); });
//   overlay.start();   // display link on: a frame every 1/60 s
//   overlay.stop();    // display link off, GL pipeline finished (returns when done)
//
// The scene is built on the first frame the state source answers (before that the tracker is
// not ready and nothing is drawn), with the level bubble when that state is on the
// device-motion path. start/stop/setViewSize may be called from any thread; the state source is
// called on the overlay thread and must only read (ShootingManager's fields are atomics).
// Destruction stops the display link, releases the GL objects on the overlay thread and joins
// it. The application keeps one for the life of the process (shared()); tests make their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/overlay/GuidanceState.h"
#include "capture/overlay/PresentedFrames.h"
#include "platform/Clock.h"
#include "platform/RunLoop.h"

namespace kv::capture {

class OverlayScene;

class IndicatorsGL {
 public:
  using StateSource = std::function<std::optional<GuidanceState>()>;
  struct Size {
    int width = 0, height = 0;  // framebuffer pixels
  };

  IndicatorsGL(Size size, StateSource source, platform::Clock& clock = platform::Clock::system());
  ~IndicatorsGL();
  IndicatorsGL(const IndicatorsGL&) = delete;
  IndicatorsGL& operator=(const IndicatorsGL&) = delete;

  // The process's overlay, created with the first capture view's size; later calls re-frame it
  // and give it the new state source.
  static IndicatorsGL& shared(Size size, StateSource source);

  void start();
  void stop();  // waits until the overlay thread has stopped drawing
  bool isRunning() const;
  // Re-frames the view: the next frame is drawn at the new size (the scene is rebuilt).
  void setViewSize(Size size);
  void setStateSource(StateSource source);

  // The frames presented: the latest (premultiplied; null before the first), their count, a
  // wait for more, and the first GL error met (context creation, incomplete framebuffer).
  const PresentedFrames& frames() const { return frames_; }

 private:
  struct Gl;
  void tStart();
  void tStop();
  void update();
  void present(int width, int height, double drawSeconds);

  platform::Clock& clock_;
  platform::RunLoopThread thread_;
  // Overlay thread only.
  std::unique_ptr<Gl> gl_;
  StateSource source_;
  Size size_;
  bool sceneWantsRebuild_ = true;
  // Shared with other threads.
  PresentedFrames frames_;
  std::atomic<bool> running_{false};
};

}  // namespace kv::capture
