// Reachability: whether the general Internet route is reachable, with a notification when that
// changes (kReachabilityChangedNotification, object: the monitor).
//
// RouteReachability is the publishing layer's view of platform::Reachability (the one route
// monitor: it asks the kernel for a route to the service's host on a thread of its own, so a slow
// name lookup never holds the main thread). It reads as reachable until the first check answers.
// ManualReachability is set by tests. Both live on the main thread.
#pragma once

#include <memory>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"

namespace kv::service {

inline constexpr char kReachabilityChangedNotification[] =
    "kNetworkReachabilityChangedNotification";

class Reachability {
 public:
  explicit Reachability(platform::NotificationCenter& notes) : notes_(notes) {}
  virtual ~Reachability() = default;
  virtual void startNotifier() {}
  virtual void stopNotifier() {}
  bool isReachable() const { return reachable_; }

 protected:
  // Records the new value and posts the change notification when it differs.
  void setReachable(bool reachable);

 private:
  platform::NotificationCenter& notes_;
  bool reachable_ = true;
};

class ManualReachability : public Reachability {
 public:
  using Reachability::Reachability;
  void set(bool reachable) { setReachable(reachable); }
};

class RouteReachability : public Reachability {
 public:
  // `serviceUrl`: the address whose host must be reachable (https://host:port/...).
  RouteReachability(platform::NotificationCenter& notes, const std::string& serviceUrl);
  // Checks at once, then every few seconds.
  void startNotifier() override;
  void stopNotifier() override;

 private:
  // The monitor announces its changes here, not on `notes`: only this object's change is posted
  // there, so observers see one notification per change.
  platform::NotificationCenter monitorNotes_;
  std::unique_ptr<platform::Reachability> monitor_;
};

}  // namespace kv::service
