// LocationManager: the device position and the places of stored panoramas. For now it holds the
// store context it is created with and says whether it was asked to start updates; the position
// tracking, position reports and reverse geocoding grow here.
// Lives on the main thread; owned by AppDelegate.
#pragma once

namespace kv::store {
class Context;
}

namespace kv::app {

class LocationManager {
 public:
  // Starts location updates at once.
  explicit LocationManager(store::Context* context) : context_(context) { startUpdating(); }

  void startUpdating() { updating_ = true; }
  void stopUpdating() { updating_ = false; }
  bool isUpdating() const { return updating_; }
  store::Context* managedObjectContext() const { return context_; }

 private:
  store::Context* context_;  // not owned; outlives this
  bool updating_ = false;
};

}  // namespace kv::app
