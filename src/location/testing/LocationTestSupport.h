// Test doubles of the location subsystem: a location source the test drives by hand and a
// geocoder that answers from a script (or holds its answer until released).
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/LocationSource.h"
#include "platform/RunLoop.h"
#include "service/api/ReverseGeocoder.h"

namespace kv::location::testing {

class ManualLocationSource : public platform::LocationSource {
 public:
  void setHandlers(OnUpdate u, OnFailure f) override {
    onUpdate = std::move(u);
    onFailure = std::move(f);
  }
  bool locationServicesEnabled() const override { return enabled; }
  void startUpdatingLocation() override {
    running = true;
    ++starts;
  }
  void stopUpdatingLocation() override { running = false; }
  platform::LocationAuthorization authorizationStatus() const override { return status; }

  void deliver(double lat, double lng, double accuracy, double timestamp) {
    platform::GeoLocation fix;
    fix.latitude = lat;
    fix.longitude = lng;
    fix.horizontalAccuracy = accuracy;
    fix.timestamp = timestamp;
    if (onUpdate) onUpdate(fix);
  }
  void fail(int code) {
    if (onFailure) onFailure(Error("location error", code));
  }

  bool enabled = true;
  platform::LocationAuthorization status = platform::LocationAuthorization::kAuthorized;
  bool running = false;
  int starts = 0;
  OnUpdate onUpdate;
  OnFailure onFailure;
};

// Answers each request with the next scripted answer (the last one repeats), posted to the main
// run loop; records the coordinates asked about.
class ScriptedGeocoder : public service::ReverseGeocoder {
 public:
  void reverseGeocodeLocation(service::Coordinate c, Completion onDone) override {
    asked.push_back(c);
    Result<std::vector<service::Placemark>> answer =
        answers.empty() ? Result<std::vector<service::Placemark>>(std::vector<service::Placemark>{})
                        : answers.front();
    if (answers.size() > 1) answers.pop_front();
    platform::RunLoop::main().post([answer, onDone = std::move(onDone)] { onDone(answer); });
  }
  static service::Placemark place(std::string name, double lat, double lng) {
    service::Placemark p;
    p.name = name;
    p.addressDictionary = {{"City", name}, {"Country", "Slovenia"}, {"CountryCode", "SI"}};
    p.location = service::Coordinate{lat, lng};
    return p;
  }
  std::deque<Result<std::vector<service::Placemark>>> answers;
  std::vector<service::Coordinate> asked;
};

}  // namespace kv::location::testing
