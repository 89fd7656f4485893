#include "service/publishing/Reachability.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace kv::service {

void Reachability::setReachable(bool reachable) {
  if (reachable == reachable_) return;
  reachable_ = reachable;
  notes_.post(kReachabilityChangedNotification, this);
}

RouteReachability::RouteReachability(platform::NotificationCenter& notes, platform::RunLoop& loop,
                                     std::string serviceUrl)
    : Reachability(notes), timer_(loop) {
  // https://host[:port]/...
  auto start = serviceUrl.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  auto end = serviceUrl.find('/', start);
  std::string hostPort = serviceUrl.substr(start, end == std::string::npos ? std::string::npos : end - start);
  auto colon = hostPort.rfind(':');
  if (colon != std::string::npos && hostPort.find(']') == std::string::npos) {
    host_ = hostPort.substr(0, colon);
    port_ = std::atoi(hostPort.c_str() + colon + 1);
  } else {
    host_ = hostPort;
  }
  check();
}

void RouteReachability::startNotifier() {
  timer_.start(std::chrono::seconds(5), [this] { check(); });
}

void RouteReachability::stopNotifier() { timer_.stop(); }

void RouteReachability::check() {
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  bool reachable = false;
  if (getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found) == 0) {
    for (addrinfo* a = found; a && !reachable; a = a->ai_next) {
      int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      reachable = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
      ::close(fd);
    }
    freeaddrinfo(found);
  }
  setReachable(reachable);
}

}  // namespace kv::service
