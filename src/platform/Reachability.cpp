/*
 * Runs route checks on a background thread and hands each answer to the main run loop, where
 * apply() records it and announces changes. The Worker reschedules itself after each check, so
 * checks repeat every interval after the previous one ends. Queued results can outlive the
 * monitor, so each carries a shared alive flag; stopNotifier() clears it, cancels pending checks
 * and destroys the worker. A forced answer overrides the real one in isReachable(), and changes
 * from either source go through announceIfChanged().
 */
#include "platform/Reachability.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "platform/RunLoop.h"

namespace kv::platform {

// The checking thread and a flag that tells posted results whether the monitor still exists.
struct Reachability::Worker {
  explicit Worker(Reachability* owner) : owner(owner) {}
  Reachability* owner;  // main thread only, and only while *alive
  // Shared so results already posted to the main loop can still read it after the Worker is gone.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  RunLoop* main = &RunLoop::main();
  RunLoopThread thread{"reachability"};
  Duration interval{};

  void schedule(Duration delay) {
    thread.loop().postDelayed(delay, [this] { check(); }, this);
  }
  void check() {
    // A check already queued when stopNotifier() ran exits here.
    if (!alive->load()) return;
    const bool ok = checkRoute(owner->host_, owner->port_);
    main->post([alive = alive, owner = owner, ok] {
      if (alive->load()) owner->apply(ok);
    });
    schedule(interval);
  }
};

Reachability::Reachability(std::string host, int port, NotificationCenter& center)
    : host_(std::move(host)), port_(port), center_(center) {}

std::unique_ptr<Reachability> Reachability::forUrl(const std::string& url,
                                                   NotificationCenter& center) {
  std::string rest = url;
  if (auto scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  int port = 443;
  std::string host = rest;
  if (!rest.empty() && rest.front() == '[') {  // [IPv6]:port
    auto close = rest.find(']');
    host = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':') {
      port = std::atoi(rest.c_str() + close + 2);
    }
  } else if (auto colon = rest.rfind(':'); colon != std::string::npos) {
    host = rest.substr(0, colon);
    port = std::atoi(rest.c_str() + colon + 1);
  }
  return std::make_unique<Reachability>(host, port > 0 ? port : 443, center);
}

Reachability::~Reachability() { stopNotifier(); }

void Reachability::startNotifier(Duration interval) {
  stopNotifier();
  worker_ = std::make_unique<Worker>(this);
  worker_->interval = interval;
  worker_->schedule(Duration::zero());
}

void Reachability::stopNotifier() {
  if (!worker_) return;
  worker_->alive->store(false);
  worker_->thread.loop().cancelTasksFor(worker_.get());
  worker_.reset();  // joins the thread
}

void Reachability::setForcedReachable(std::optional<bool> reachable) {
  const bool before = isReachable();
  forced_ = reachable;
  announceIfChanged(before);
}

void Reachability::apply(bool reachable) {
  const bool before = isReachable();
  const bool first = !answered_;
  answered_ = true;
  reachable_ = reachable;
  // The first real answer is announced even when unchanged (false before and after), unless a
  // forced value hides it.
  announceIfChanged(before, first && !forced_);
}

void Reachability::announceIfChanged(bool before, bool always) {
  const bool now = isReachable();
  if (now == before && !always) return;
  if (onChange_) onChange_(now);
  center_.post(kReachabilityChangedNotification, this, {{"reachable", now}});
}

bool Reachability::checkRoute(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // Resolution failure or no addresses means unreachable.
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return false;
  bool routed = false;
  // Tries each resolved address in turn until one has a route.
  for (addrinfo* a = found; a && !routed; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // Connecting a datagram socket only looks up the route; nothing is sent.
    routed = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return routed;
}

}  // namespace kv::platform
