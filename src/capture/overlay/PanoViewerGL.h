// PanoViewerGL: the post-capture viewer's engine: a thread of its own ("pano-viewer") with the GL
// context, the stitched panorama's texture, the PanoViewer that moves the view, and the display
// link. While started, each display frame (60 Hz on its run loop) advances the view and, only
// when it changed, draws the panorama at the view's yaw, pitch and field of view and presents the
// frame: the RGBA pixels are handed to whoever shows them (the preview screen's viewer) as an
// immutable OverlayFrame.
//
//   PanoViewerGL engine({w, h}, {image, fovx, fovy}, direction);
//   engine.start();            // display link on, the slow initial rotation begins
//   engine.touchBegan(x, y);   // gestures run on the engine thread; the caller waits
//   engine.stop();             // display link off, GL pipeline finished (returns when done)
//
// The panorama is placed on a sphere: its width spans fovx degrees of yaw (yaw 0 at its centre,
// growing to the left), its height fovy degrees of pitch centred on the horizon; a full circle
// (fovx 360) wraps around. Outside the panorama the view is black.
//
// Every call may come from any thread; the panorama's pixels, the GL objects and the view state
// live on the engine thread. Destruction stops the display link, releases the GL objects there
// and joins the thread. Owned by the preview screen's viewer, for as long as the preview lives.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/overlay/IndicatorsGL.h"
#include "capture/overlay/PanoViewer.h"
#include "capture/overlay/PresentedFrames.h"
#include "capture/stitch/Image.h"
#include "platform/Clock.h"
#include "platform/RunLoop.h"

namespace kv::capture {

class PanoViewerGL {
 public:
  using Size = IndicatorsGL::Size;
  // The stitched panorama: its pixels, or its JPEG, which the engine thread decodes (reduced
  // while decoding to about kMaxDecodedWidth wide) before its first frame, so that opening the
  // viewer never waits for a decode. An unreadable JPEG is the engine's error (frames().error())
  // and nothing is drawn.
  struct Panorama {
    std::shared_ptr<const RgbImage> image;
    double fovxDegrees = 360, fovyDegrees = 60;
    std::shared_ptr<const std::vector<std::uint8_t>> jpeg;  // used when there is no image
  };
  static constexpr int kMaxDecodedWidth = 4096;  // finer than a phone-sized view shows
  struct View {
    double yaw = 0, pitch = 0, fov = 0;  // radians; fov is the vertical field of view
    bool animating = false;
  };

  PanoViewerGL(Size size, Panorama panorama, int direction,
               platform::Clock& clock = platform::Clock::system());
  ~PanoViewerGL();
  PanoViewerGL(const PanoViewerGL&) = delete;
  PanoViewerGL& operator=(const PanoViewerGL&) = delete;

  // The view's limits for a panorama of these angles (degrees; clamped to 1..360 and 1..180).
  static PanoLimits limitsFor(double fovxDegrees, double fovyDegrees);

  void start();
  void stop();  // waits until the engine thread has stopped drawing
  bool isRunning() const;
  // Re-frames the view: the next frame is drawn at the new size.
  void setViewSize(Size size);

  // Gestures in framebuffer pixels from the top-left corner (PanoViewer's rules).
  void touchBegan(double x, double y);
  void touchMoved(double x, double y);
  void touchEnded();
  void doubleTap(double x, double y);
  void pinchBegan();
  void pinch(double scale);

  // One display frame now, as the display link runs it: true when the view changed and a new
  // frame was presented.
  bool displayFrame();
  View view() const;

  // The frames presented: the latest (null before the first), their count, a wait for more, and
  // the first error met (the panorama unreadable, GL context, shaders, texture).
  const PresentedFrames& frames() const { return frames_; }

 private:
  struct Gl;
  void tDecode();
  bool tUpdate();
  bool tDraw();
  void tStop();
  void fail(const std::string& message);

  mutable platform::RunLoopThread thread_;  // view() asks it from const
  // Engine thread only.
  std::unique_ptr<Gl> gl_;
  // Shared with other threads.
  PresentedFrames frames_;
  std::atomic<bool> running_{false};
};

}  // namespace kv::capture
