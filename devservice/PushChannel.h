// PushChannel: the stand-in for the platform's push notification service. A device registers
// and gets an opaque device token (32 random bytes, given in Base64) and a channel key; the
// service sends payloads to a device token; the device fetches them with a long poll that must
// present its channel key, so only the device that registered reads its notifications. Only a
// hash of the key is kept. Payloads wait in memory until fetched (a restarted service drops
// them, as the real push service may). Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ServiceDatabase.h"
#include "platform/Result.h"

namespace kv::devservice {

class PushChannel {
 public:
  struct Registration {
    std::string deviceToken;  // Base64 of the token bytes
    std::string channelKey;   // secret; presented by the device when it polls
  };

  explicit PushChannel(ServiceDatabase& db) : db_(db) {}

  Result<Registration> registerDevice();
  // Payloads for the device, waiting up to `wait` for the first one. An unknown token or a key
  // that does not match is an error (the caller answers 401).
  Result<std::vector<nlohmann::json>> poll(const std::string& deviceToken,
                                           const std::string& channelKey,
                                           std::chrono::milliseconds wait);
  // Queues `payload` for the device, with "aps.badge" set to the device's running count.
  // Unknown tokens are ignored. Returns whether it was queued.
  bool send(const std::string& deviceToken, nlohmann::json payload);
  // Wakes every poll (they return what they have); later polls return at once.
  void shutdown();

 private:
  ServiceDatabase& db_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::deque<nlohmann::json>> pending_;
  bool shutdown_ = false;
};

}  // namespace kv::devservice
