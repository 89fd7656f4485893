// Reachability: whether the general Internet route is reachable, with a notification when that
// changes (kReachabilityChangedNotification, object: the monitor).
//
// RouteReachability asks the kernel for a route to the service's host (a UDP socket connect:
// no packet is sent) every few seconds on the main run loop. ManualReachability is set by tests.
// Both live on the main thread.
#pragma once

#include <memory>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"

namespace kv::service {

inline constexpr char kReachabilityChangedNotification[] = "kNetworkReachabilityChangedNotification";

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
  RouteReachability(platform::NotificationCenter& notes, platform::RunLoop& loop,
                    std::string serviceUrl);
  void startNotifier() override;
  void stopNotifier() override;
  // Checks now (also done by the notifier every few seconds).
  void check();

 private:
  std::string host_;
  int port_ = 443;
  platform::RepeatingTimer timer_;
};

}  // namespace kv::service
