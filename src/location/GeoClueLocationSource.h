// GeoClueLocationSource: positions from the GeoClue service on the system D-Bus, at city
// accuracy. The GLib side (the client object, its signals) runs on a thread of its own
// ("geoclue") with its own main context; positions and failures are posted to the run loop given
// at creation. Refusal by the desktop's location agent reads as access denied.
//
// Owned by the location manager; create, start, stop and destroy on the run loop's thread.
#pragma once

#include <atomic>
#include <memory>

#include "platform/LocationSource.h"
#include "platform/RunLoop.h"

namespace kv::location {

class GeoClueLocationSource : public platform::LocationSource {
 public:
  // Null when there is no system bus or no GeoClue service on it (checked in well under a
  // second).
  static std::unique_ptr<GeoClueLocationSource> createIfPresent(platform::RunLoop& loop);
  ~GeoClueLocationSource() override;

  void setHandlers(OnUpdate onUpdate, OnFailure onFailure) override;
  bool locationServicesEnabled() const override { return true; }
  void startUpdatingLocation() override;
  void stopUpdatingLocation() override;
  platform::LocationAuthorization authorizationStatus() const override;
  std::string sourceName() const override { return "GeoClue"; }

  struct Glib;  // the GLib thread and client (GeoClueLocationSource.cpp)

 private:
  explicit GeoClueLocationSource(platform::RunLoop& loop);

  platform::RunLoop& loop_;
  OnUpdate onUpdate_;
  OnFailure onFailure_;
  std::shared_ptr<std::atomic<int>> status_;  // a LocationAuthorization, written by the GLib side
  std::unique_ptr<Glib> glib_;
};

}  // namespace kv::location
