// FixedLocationSource: a position given by the user (the configuration's "latitude"/"longitude",
// or --lat/--lng on the command line) served as if a location service had measured it: every
// startUpdatingLocation() delivers it once, stamped with the current time, on the run loop.
// Lives on the main thread.
#pragma once

#include "platform/LocationSource.h"
#include "platform/RunLoop.h"

namespace kv::location {

class FixedLocationSource : public platform::LocationSource {
 public:
  // `accuracyMeters`: what the fix claims (a typed-in position is taken as good to 50 m).
  FixedLocationSource(double latitude, double longitude, double accuracyMeters = 50,
                      platform::RunLoop* loop = nullptr);
  ~FixedLocationSource() override;

  void setHandlers(OnUpdate onUpdate, OnFailure onFailure) override;
  bool locationServicesEnabled() const override { return true; }
  void startUpdatingLocation() override;
  void stopUpdatingLocation() override;
  std::string sourceName() const override { return "configuration"; }

 private:
  double latitude_, longitude_, accuracy_;
  platform::RunLoop& loop_;
  OnUpdate onUpdate_;
  OnFailure onFailure_;
};

}  // namespace kv::location
