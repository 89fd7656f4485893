// LocationWindow: one precise fix, for at most 9.5 seconds. It listens to its own location source
// and accepts the best fix by how long it has waited: within 100 m during the first 1.5 s, within
// 250 m during the next 2 s, any fix during the last 6 s; without any fix it fails. Used once,
// by the check-in screens.
//
// Owned by the screen that creates it; the delegate is held weakly. Lives on the main thread.
#pragma once

#include <memory>
#include <optional>

#include "platform/LocationSource.h"
#include "platform/Result.h"
#include "platform/RunLoop.h"
#include "platform/WeakPtr.h"

namespace kv::location {

class LocationWindow;

class LocationWindowDelegate {
 public:
  virtual ~LocationWindowDelegate() = default;
  virtual void locationWindowDidFinishWithLocation(LocationWindow&, const platform::GeoLocation&) {}
  virtual void locationWindowDidFailWithError(LocationWindow&, const Error&) {}
};

class LocationWindow {
 public:
  // Starts at once. `source` is this window's own; `loop` null means the main run loop.
  LocationWindow(WeakPtr<LocationWindowDelegate> delegate,
                 std::unique_ptr<platform::LocationSource> source,
                 platform::RunLoop* loop = nullptr);
  ~LocationWindow();
  LocationWindow(const LocationWindow&) = delete;
  LocationWindow& operator=(const LocationWindow&) = delete;

  void startUpdatingLocation();
  void stopUpdatingLocation();
  const std::optional<platform::GeoLocation>& currentLocation() const { return currentLocation_; }
  int currentInterval() const { return currentInterval_; }
  bool isFinished() const { return finished_; }

  // Source callbacks.
  void didUpdateToLocation(const platform::GeoLocation& fix);
  void didFailWithError(const Error& error);

  // The accuracy accepted in an interval (1 to 3; any other interval accepts nothing).
  static bool accepts(int interval, double horizontalAccuracy);

 private:
  void nextInterval();
  void finish(const platform::GeoLocation& fix);
  void fail(const Error& error);

  WeakPtr<LocationWindowDelegate> delegate_;
  std::unique_ptr<platform::LocationSource> source_;
  platform::RunLoop& loop_;
  int currentInterval_ = 0;
  bool finished_ = false;
  std::optional<platform::GeoLocation> currentLocation_;
  WeakFactory<LocationWindow> weak_{this};  // keep last
};

}  // namespace kv::location
