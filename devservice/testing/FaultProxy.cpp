/*
 * A loopback TCP relay for tests that can cut one connection partway through. The constructor
 * listens on a free loopback port and starts an accept thread. Each accepted client gets its own
 * relay thread, which connects to the target port and copies bytes both ways.
 * dropNextConnectionAfter arms a one-shot limit on client-to-server bytes, used up by the first
 * relay that crosses it. The relay threads and their open sockets are shared under mu_; the
 * destructor stops accepting, shuts those sockets and joins every thread.
 */
#include "FaultProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace kv::devservice::testing {
namespace {

int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE; a zero or
// failed send gives false.
bool sendAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

FaultProxy::FaultProxy(int targetPort) : targetPort_(targetPort) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel choose; getsockname below reads the chosen port back.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listenFd_, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

FaultProxy::~FaultProxy() {
  // Shutting the listening socket wakes a blocked accept4, so the loop sees stopping_ and returns.
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  ::close(listenFd_);
  acceptThread_.join();
  {
    std::lock_guard lock(mu_);
    // Shutting each open socket makes its relay's poll and recv return, so the joins below finish.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : relays_) t.join();
}

void FaultProxy::dropNextConnectionAfter(std::size_t bytes) {
  dropAfter_ = static_cast<long long>(bytes);
}

void FaultProxy::acceptLoop() {
  while (!stopping_) {
    int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mu_);
    relays_.emplace_back([this, client] { relay(client); });
  }
}

void FaultProxy::relay(int client) {
  // If the target refuses, the loop is skipped and the client is closed at once.
  int server = connectLoopback(targetPort_);
  {
    std::lock_guard lock(mu_);
    openFds_.push_back(client);
    if (server >= 0) openFds_.push_back(server);
  }
  long long sent = 0;
  char buf[16384];
  while (server >= 0 && !stopping_) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    // The 200 ms timeout lets an idle relay notice stopping_.
    if (::poll(fds, 2, 200) < 0) break;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      long long limit = dropAfter_;
      // With limit 100, 80 bytes already sent and 50 received, 20 are forwarded and the connection
      // closes.
      if (limit >= 0 && sent + n > limit) {
        // Forward up to the limit, then cut both sides as a failing network would.
        long long keep = std::max(0LL, limit - sent);
        sendAll(server, buf, static_cast<std::size_t>(keep));
        // Only the relay that swaps the limit it read for -1 counts the drop, so one arming cuts
        // one connection.
        if (dropAfter_.compare_exchange_strong(limit, -1)) ++dropped_;
        break;
      }
      sent += n;
      if (!sendAll(server, buf, static_cast<std::size_t>(n))) break;
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(server, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (!sendAll(client, buf, static_cast<std::size_t>(n))) break;
    }
  }
  std::lock_guard lock(mu_);
  // Descriptors are removed under the lock before closing, so the destructor never shuts a number
  // the system has already reused.
  std::erase(openFds_, client);
  if (server >= 0) std::erase(openFds_, server);
  ::shutdown(client, SHUT_RDWR);
  ::close(client);
  if (server >= 0) {
    ::shutdown(server, SHUT_RDWR);
    ::close(server);
  }
}

}  // namespace kv::devservice::testing
