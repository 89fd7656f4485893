// SimulatedLocation: the location source of the simulated rig. With a position, each
// startUpdatingLocation() delivers it once (posted to the caller's run loop); without one it
// reports a failure, as a device without a fix does. Lives on the thread that starts it.
#pragma once

#include <optional>

#include "platform/LocationSource.h"
#include "platform/RunLoop.h"

namespace kv::capture::sim {

class SimulatedLocation : public platform::LocationSource {
 public:
  // `loop` receives the callbacks; it outlives this.
  SimulatedLocation(platform::RunLoop& loop, std::optional<platform::GeoLocation> fix)
      : loop_(loop), fix_(fix) {}
  ~SimulatedLocation() override { loop_.cancelTasksFor(this); }

  void setHandlers(OnUpdate onUpdate, OnFailure onFailure) override {
    onUpdate_ = std::move(onUpdate);
    onFailure_ = std::move(onFailure);
  }
  bool locationServicesEnabled() const override { return true; }
  void startUpdatingLocation() override;
  void stopUpdatingLocation() override { loop_.cancelTasksFor(this); }

 private:
  platform::RunLoop& loop_;
  std::optional<platform::GeoLocation> fix_;
  OnUpdate onUpdate_;
  OnFailure onFailure_;
};

}  // namespace kv::capture::sim
