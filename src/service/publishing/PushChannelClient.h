// PushChannelClient: the device side of the stand-in service's push channel, which takes the
// place of the platform's push notification service on this system. It registers the device
// (POST push/register on the web address) and receives the device token, then keeps a long poll
// open (GET push/poll, presenting the channel key) and hands every payload over on the main run
// loop. The channel key lives only in memory; a new launch registers again and gets a new token,
// which the application stores as it would any renewed push token.
//
//   PushChannelClient channel(config.webUrl, httpOptions);
//   Application::shared().setRemoteNotificationRegistrar([&](int) {
//     channel.registerDevice([&](auto token) { push.didRegister...(token); },
//                            [&](auto error) { push.didFail...(error); });
//   });
//   channel.startReceiving([&](const json& payload) { push.didReceiveRemoteNotification(payload);
//   });
//
// Lives on the main thread; the transfers run on its own HTTP client.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/HttpClient.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"
#include "platform/WeakPtr.h"

namespace kv::service {

class PushChannelClient {
 public:
  using OnToken = std::function<void(const std::vector<std::uint8_t>& token)>;
  using OnError = std::function<void(const std::string& error)>;
  using OnPayload = std::function<void(const nlohmann::json& payload)>;

  PushChannelClient(std::string webUrl, platform::HttpClientOptions options,
                    platform::RunLoop& loop = platform::RunLoop::main());
  ~PushChannelClient();

  void registerDevice(OnToken onToken, OnError onError);
  // Polls while registered; payloads that arrive before registration completes wait for it.
  void startReceiving(OnPayload onPayload);
  void stop();
  bool isRegistered() const { return !deviceToken_.empty(); }

 private:
  void poll();
  void retryLater();

  std::string webUrl_;
  platform::HttpClient http_;
  platform::RunLoop& loop_;
  platform::OneShotTimer retry_;
  std::string deviceToken_;  // Base64, as the channel names it
  std::string channelKey_;
  OnPayload onPayload_;
  bool receiving_ = false;
  std::shared_ptr<platform::HttpOperation> pollOp_;
  std::shared_ptr<platform::HttpOperation> registerOp_;
  WeakFactory<PushChannelClient> weak_{this};  // keep last
};

}  // namespace kv::service
