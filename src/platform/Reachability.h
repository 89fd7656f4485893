// Reachability: whether the service's host can be reached from here (stands in for the
// platform's network reachability monitor). A real check resolves the host and asks the system
// for a route to it (a UDP connect, which sends nothing); checks run on a background thread,
// once at start and then periodically, and every change is announced on the main run loop: the
// change handler runs and kReachabilityChangedNotification is posted (object: this monitor).
// Tests flip the answer with setForcedReachable(); it is announced exactly like a real change.
//
//   platform::Reachability reachability("127.0.0.1", 8443);
//   reachability.setChangeHandler([](bool online) { ... });
//   reachability.startNotifier();
//
// Lives on the main thread (the thread whose RunLoop::main() was current at construction).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/NotificationCenter.h"

namespace kv::platform {

inline constexpr char kReachabilityChangedNotification[] =
    "kNetworkReachabilityChangedNotification";

class Reachability {
 public:
  Reachability(std::string host, int port,
               NotificationCenter& center = NotificationCenter::defaultCenter());
  // For the host and port of an address ("https://host:port/path"); port 443 by default.
  static std::unique_ptr<Reachability> forUrl(
      const std::string& url, NotificationCenter& center = NotificationCenter::defaultCenter());
  ~Reachability();
  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

  // Checks now and then every `interval` until stopNotifier().
  void startNotifier(Duration interval = std::chrono::seconds(10));
  void stopNotifier();

  // The last known answer (false until the first check has answered). The first answer is always
  // announced, even a false one: until then the state was unknown.
  bool isReachable() const { return forced_.value_or(reachable_); }
  void setChangeHandler(std::function<void(bool reachable)> handler) {
    onChange_ = std::move(handler);
  }
  // Tests: pins the answer; nullopt returns to real checks.
  void setForcedReachable(std::optional<bool> reachable);

  // One real check, blocking: can the host be resolved and is there a route to it?
  static bool checkRoute(const std::string& host, int port);

  const std::string& host() const { return host_; }
  int port() const { return port_; }

 private:
  struct Worker;
  void apply(bool reachable);
  void announceIfChanged(bool before, bool always = false);

  std::string host_;
  int port_;
  NotificationCenter& center_;
  bool reachable_ = false;
  bool answered_ = false;
  std::optional<bool> forced_;
  std::function<void(bool)> onChange_;
  std::unique_ptr<Worker> worker_;
};

}  // namespace kv::platform
