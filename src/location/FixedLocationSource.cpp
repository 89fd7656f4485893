/*
 * Serves one fixed position through the LocationSource interface: each start posts a single fix
 * stamped with the current wall time to the run loop, and stopping or destruction cancels a fix
 * not yet delivered.
 */
#include "location/FixedLocationSource.h"

namespace kv::location {

FixedLocationSource::FixedLocationSource(double latitude, double longitude, double accuracyMeters,
                                         platform::RunLoop* loop)
    : latitude_(latitude),
      longitude_(longitude),
      accuracy_(accuracyMeters),
      loop_(loop ? *loop : platform::RunLoop::main()) {}

FixedLocationSource::~FixedLocationSource() { loop_.cancelTasksFor(this); }

void FixedLocationSource::setHandlers(OnUpdate onUpdate, OnFailure onFailure) {
  onUpdate_ = std::move(onUpdate);
  onFailure_ = std::move(onFailure);
}

void FixedLocationSource::startUpdatingLocation() {
  // Drops an undelivered fix first, so several starts before the loop runs deliver once, not once
  // per call.
  loop_.cancelTasksFor(this);
  loop_.post(
      [this] {
        platform::GeoLocation fix;
        fix.latitude = latitude_;
        fix.longitude = longitude_;
        fix.horizontalAccuracy = accuracy_;
        fix.timestamp = loop_.clock().wallSeconds();
        if (onUpdate_) onUpdate_(fix);
      },
      this);
}

void FixedLocationSource::stopUpdatingLocation() { loop_.cancelTasksFor(this); }

}  // namespace kv::location
