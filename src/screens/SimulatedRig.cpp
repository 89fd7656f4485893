/*
 * Implements the simulated rig on a SimulatedSession that shares the rig's manual clock and run
 * loop. prepare() checks the scene, prepares the session and builds a small virtual camera for the
 * preview. step() and advance() move the session in 10 ms steps, and each step marks the preview
 * stale. previewFrame() therefore renders the scene at the person's orientation at most once
 * between steps; otherwise it hands back the same shared frame.
 */
#include "screens/SimulatedRig.h"

#include "capture/session/DeviceCategory.h"

#include <algorithm>

namespace kv::screens {

namespace {
// One virtual step. advance() spends real time only in whole steps of this size and carries the
// remainder over.
constexpr double kStepSeconds = 0.01;
}

SimulatedRig::SimulatedRig(SimulatedRigOptions options) : options_(std::move(options)) {
  loop_.bindToCurrentThread();
  capture::SimulatedSessionOptions o;
  o.seed = options_.seed;
  o.scene = options_.scene;
  o.platform = options_.platform;
  o.photoWidth = options_.photoWidth;
  o.photoHeight = options_.photoHeight;
  o.singleCore = options_.singleCore;
  o.location = options_.location;
  o.documents = options_.documents;
  o.timeLimitSeconds = 1e9;  // the user decides when to stop
  if (options_.userSteers) {
    user_ = std::make_shared<capture::sim::UserPerson>();
    o.person = user_;
  }
  // The session is given clock_ and loop_, which are declared before session_, so they are built
  // before it and destroyed after it.
  session_ = std::make_unique<capture::SimulatedSession>(std::move(o), clock_, loop_);
}

SimulatedRig::~SimulatedRig() {
  // The session's threads stop before the loop they post to goes.
  session_.reset();
}

Status SimulatedRig::prepare() {
  if (!options_.scene || options_.scene->empty()) return Error("no scene to shoot");
  if (Status s = session_->prepare(); !s) return s;
  capture::sim::CameraModel model;
  // The preview shows what the photo shows, at screen size: same field of view, fewer pixels.
  model.sensorWidth = options_.previewWidth * 4 / 3;
  model.sensorHeight = options_.previewWidth;
  model.focal35mm = static_cast<float>(capture::focalLength35(session_->device().platform()));
  previewCamera_ = std::make_unique<capture::sim::VirtualCamera>(options_.scene, model);
  session_->monitor().rpyMgr().startLocation();
  return Status::Ok();
}

void SimulatedRig::setScreen(WeakPtr<capture::MonitorDelegate> screen) {
  session_->setScreen(std::move(screen));
}

void SimulatedRig::step() {
  session_->step();
  previewStale_ = true;
}

void SimulatedRig::advance(double realSeconds) {
  // Real time is capped at a quarter second, so a long pause runs at most 25 steps at once. For
  // example, pending 0.004 plus 0.013 makes 0.017: that runs one step and leaves 0.007.
  pending_ = std::min(pending_ + realSeconds, 0.25);
  while (pending_ >= kStepSeconds) {
    pending_ -= kStepSeconds;
    session_->stepLive();
    previewStale_ = true;
  }
}

double SimulatedRig::virtualSeconds() const {
  return std::chrono::duration<double>(clock_.monotonic()).count();
}

std::shared_ptr<const ui::PixelFrame> SimulatedRig::previewFrame() {
  if (!previewCamera_) return nullptr;
  // The cached frame is reused until a step marks it stale. Before prepare() succeeds there is no
  // camera and the result is null.
  if (!previewStale_ && preview_) return preview_;
  const capture::sim::Orientation o = session_->person().orientation();
  const capture::RgbImage sensor =
      previewCamera_->renderSensorImage({o.heading, o.pitch, o.roll, 1.0f});
  // The sensor reads out landscape with the picture on its side (scene top along its left
  // edge): turn it upright.
  auto frame = std::make_shared<ui::PixelFrame>();
  frame->width = sensor.height;
  frame->height = sensor.width;
  frame->rgba.resize(static_cast<std::size_t>(frame->width) * frame->height * 4);
  for (int y = 0; y < frame->height; ++y) {
    std::uint8_t* out = &frame->rgba[static_cast<std::size_t>(y) * frame->width * 4];
    for (int x = 0; x < frame->width; ++x) {
      // Output pixel (x, y) takes sensor row width-1-x, column y. This quarter turn puts the
      // sensor's left edge at the top of the frame.
      const std::uint8_t* in = sensor.row(frame->width - 1 - x) + static_cast<std::size_t>(y) * 3;
      out[x * 4] = in[0];
      out[x * 4 + 1] = in[1];
      out[x * 4 + 2] = in[2];
      // The sensor has three channels; alpha is always opaque.
      out[x * 4 + 3] = 255;
    }
  }
  preview_ = std::move(frame);
  previewStale_ = false;
  return preview_;
}

}  // namespace kv::screens
