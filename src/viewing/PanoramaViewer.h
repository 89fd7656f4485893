// PanoramaViewer: the local panorama renderer's view state, gesture rules, animation engine and
// drawing on OpenGL ES 2.0. CylindricalPanoramaViewer loads an equirectangular JPEG and maps it
// onto the inside of a cylinder. The viewer draws into whatever GLES2 context is current when it is
// called (the desktop window's, or an offscreen one in tests and the command line); it has no
// windowing code and reads no sensors.
//
// Angles are radians. pan grows when the view turns left (0: the image's right edge, i.e. the seam
// of a 360-degree panorama); tilt grows upwards; fov is the vertical field of view. View points
// have their origin at the top left, y downwards, in the drawing view's units.
//
// Animation runs in frame steps: the host calls render(false) once per frame (FrameLoop does so on
// the main run loop's clock at 60 Hz); velocities are per frame.
//
// Host calls per event: touchBegan, dragTo, touchEnded, pinchZoom, doubleTapZoom, setViewport,
// render. State diagram:
//   idle --touchBegan--> touching --dragTo--> dragging --touchEnded--> animating (inertia)
//   animating --touchBegan--> touching;  a load ends in animating (auto-rotation)
// (1) idle draws only when `changed`; (2) animating draws every frame.
//
// Lives on the thread whose GL context is current (the main thread); owned by its host.
#pragma once

#include <GLES2/gl2.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/Result.h"
#include "viewing/Geometry.h"
#include "viewing/TiledTexture.h"

namespace kv::viewing {

class PanoramaViewer {
 public:
  // Sets up GL state and the shader program (a current context is required).
  PanoramaViewer(const std::filesystem::path& path, double horizontalFovDegrees);
  virtual ~PanoramaViewer();
  PanoramaViewer(const PanoramaViewer&) = delete;
  PanoramaViewer& operator=(const PanoramaViewer&) = delete;

  virtual void enforceLimits();
  virtual void stopMotion();
  // Advances the running animation by one frame; true when a redraw is due.
  virtual bool advanceAnimation();
  virtual void startInertia(double dPan, double dTilt);
  virtual void animateBy(double dPan, double dTilt, double targetFov, double duration);
  virtual void startAutoRotation();
  // Loads the panorama; does nothing in the base class.
  virtual void load(const std::filesystem::path& path, double horizontalFovDegrees);
  // Draws a frame when an animation runs, the view changed, or `force` is set.
  virtual void render(bool force);
  // Draws the current view without moving the animation (hosts that step the animation on their
  // own clock and draw when the window system asks).
  void draw();
  virtual void doubleTapZoom(double x, double y);
  virtual void pinchZoom(double scale);
  virtual void zoomTowards(double delta, double x, double y);
  virtual void dragTo(double x, double y);
  virtual void touchBegan(double x, double y);
  virtual int touchEnded();
  virtual void setPan(double value);
  virtual double getPan() const;
  virtual void setViewport(double width, double height);

  // The last load's failure, if any (the viewer then draws only its grey background).
  const Status& loadStatus() const { return loadStatus_; }
  bool isLoaded() const { return texture && geometry; }

  std::unique_ptr<TiledTexture> texture;
  std::unique_ptr<Geometry> geometry;
  GLint maxTextureSize = 0;
  GLuint vertexShader = 0, fragmentShader = 0, program = 0;
  GLint matrixUniform = -1;
  GLint pitchSpanUniform = -1;
  double pitchSpan = 0;  // radians of pitch the texture's height covers (0: the mesh's rows)
  std::array<float, 16> mvp{};
  double nearPlane = 0.1, farPlane = 500.0;
  bool partial = true;
  std::int32_t viewportWidth = 1600, viewportHeight = 1000;
  double aspect = 1.6;
  bool dragging = false;
  double viewportCenterX = 0, viewportCenterY = 0;
  double lastPan = 0, lastTilt = 0, previousPan = 0, previousTilt = 0;
  bool animating = false;
  double animationProgress = 1.0;
  double fov = 0.78539816339744831;  // pi/4
  double fovAtTouch = 0, fovVelocity = 0, fovMin = 0, fovMax = 0;
  double tilt = 0, tiltAnchor = 0, tiltVelocity = 0, tiltMin = 0, tiltMax = 0;
  double pan = 0, panAnchor = 0, panVelocity = 0, panMin = 0, panMax = 0;
  double autoRotateDirection = 1.0;
  double animationDuration = 0;
  bool bounce = false, changed = false;
  std::array<double, 4> easing{};

 protected:
  double focalLength() const;
  Status loadStatus_;
  bool firstFrameDrawn_ = false;  // of the panorama loaded last
};

class CylindricalPanoramaViewer : public PanoramaViewer {
 public:
  CylindricalPanoramaViewer(const std::filesystem::path& path, double horizontalFovDegrees);
  ~CylindricalPanoramaViewer() override;

  void load(const std::filesystem::path& path, double horizontalFovDegrees) override;

  std::vector<double> columnAngles;
};

}  // namespace kv::viewing
