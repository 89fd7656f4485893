/*
 * Tracks a reachable flag that posts a change notification; RouteReachability feeds it from a
 * platform route monitor.
 */
#include "service/publishing/Reachability.h"

#include <chrono>

namespace kv::service {

void Reachability::setReachable(bool reachable) {
  // Repeated values are dropped, so observers see one note per actual change.
  if (reachable == reachable_) return;
  reachable_ = reachable;
  notes_.post(kReachabilityChangedNotification, this);
}

RouteReachability::RouteReachability(platform::NotificationCenter& notes,
                                     const std::string& serviceUrl)
    : Reachability(notes), monitor_(platform::Reachability::forUrl(serviceUrl, monitorNotes_)) {
  // The monitor's answers go through setReachable so that duplicates are filtered.
  monitor_->setChangeHandler([this](bool reachable) { setReachable(reachable); });
}

void RouteReachability::startNotifier() { monitor_->startNotifier(std::chrono::seconds(5)); }

void RouteReachability::stopNotifier() { monitor_->stopNotifier(); }

}  // namespace kv::service
