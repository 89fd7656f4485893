// FaultProxy: a TCP relay on loopback in front of a server, for tests that need the network to
// fail in a precise way. It relays bytes unchanged (TLS passes through end to end), and can cut
// a connection in the middle of a request body:
//
//   FaultProxy proxy(service->port());
//   proxy.dropNextConnectionAfter(64 * 1024);   // the first connection that sends more is cut
//   ... point the client at https://127.0.0.1:<proxy.port()>/ ...
//
// Runs its own threads; every method is safe from any thread. Destruction closes everything.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::devservice::testing {

class FaultProxy {
 public:
  explicit FaultProxy(int targetPort);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  int port() const { return port_; }
  // The first connection whose client has sent more than `bytes` is closed at that point (both
  // directions, without a response); later connections pass.
  void dropNextConnectionAfter(std::size_t bytes);
  // How many connections were cut.
  int connectionsDropped() const { return dropped_; }

 private:
  void acceptLoop();
  void relay(int client);

  int targetPort_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<long long> dropAfter_{-1};
  std::atomic<int> dropped_{0};
  std::thread acceptThread_;
  std::mutex mu_;
  std::vector<std::thread> relays_;
  std::vector<int> openFds_;
};

}  // namespace kv::devservice::testing
