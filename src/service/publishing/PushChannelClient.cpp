/*
 * A client for a push channel reached over HTTP: it registers the device, then long-polls for
 * notifications and passes each payload to the receiver. Registration stores the device token and
 * channel key, and each poll sends both. A poll starts only once both registration has succeeded
 * and startReceiving has been called, whichever of the two happens last. Each finished poll either
 * starts the next one or, after a failure, waits on the retry timer. The callbacks hold a weak
 * pointer, so answers that arrive after the client is destroyed are dropped.
 */
#include "service/publishing/PushChannelClient.h"

#include <chrono>

#include "platform/Base64.h"
#include "platform/Json.h"
#include "platform/Log.h"

namespace kv::service {
namespace {
// The server is asked to hold each poll open for up to this many seconds.
constexpr int kPollWaitSeconds = 20;
constexpr auto kRetryDelay = std::chrono::seconds(5);
}  // namespace

PushChannelClient::PushChannelClient(std::string webUrl, platform::HttpClientOptions options,
                                     platform::RunLoop& loop)
    : webUrl_(std::move(webUrl)), http_(std::move(options)), loop_(loop), retry_(loop) {
  if (!webUrl_.empty() && webUrl_.back() != '/') webUrl_ += '/';
}

PushChannelClient::~PushChannelClient() { stop(); }

void PushChannelClient::registerDevice(OnToken onToken, OnError onError) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = webUrl_ + "push/register";
  platform::setHeader(request.headers, "Accept", "application/json");
  auto weak = weak_.get();
  registerOp_ = http_.start(std::move(request), [weak, onToken, onError](const auto& op) {
    PushChannelClient* self = weak.get();
    if (!self) return;
    const auto& response = op->response();
    auto answer = platform::json::parse(response.body);
    // A body that is not JSON gives empty strings, so the check below reports it as an error.
    std::string token = answer ? platform::json::stringForKeyPath(*answer, "deviceToken") : "";
    std::string key = answer ? platform::json::stringForKeyPath(*answer, "channelKey") : "";
    auto bytes = platform::base64Decode(token);
    if (response.statusCode != 200 || !bytes || key.empty()) {
      // A status of 0 means no HTTP answer arrived, so the transport's message is used; otherwise
      // the text reads like "registration answered 503".
      onError(response.statusCode == 0
                  ? op->errorMessage()
                  : "registration answered " + std::to_string(response.statusCode));
      return;
    }
    self->deviceToken_ = token;
    self->channelKey_ = key;
    onToken(*bytes);
    // This starts polling when startReceiving ran before registration had finished.
    if (self->receiving_ && !self->pollOp_) self->poll();
  });
}

void PushChannelClient::startReceiving(OnPayload onPayload) {
  onPayload_ = std::move(onPayload);
  receiving_ = true;
  // If not yet registered, the registration callback starts the poll later.
  if (isRegistered() && !pollOp_) poll();
}

void PushChannelClient::stop() {
  receiving_ = false;
  retry_.stop();
  if (pollOp_) pollOp_->cancel();
  if (registerOp_) registerOp_->cancel();
  // The token and key are kept, so a later startReceiving polls again without registering.
  pollOp_.reset();
}

void PushChannelClient::poll() {
  platform::HttpRequest request;
  request.url = webUrl_ + "push/poll?wait=" + std::to_string(kPollWaitSeconds);
  platform::setHeader(request.headers, "Accept", "application/json");
  platform::setHeader(request.headers, "Authorization", "Bearer " + channelKey_);
  platform::setHeader(request.headers, "X-Device-Token", deviceToken_);
  auto weak = weak_.get();
  pollOp_ = http_.start(std::move(request), [weak](const auto& op) {
    PushChannelClient* self = weak.get();
    if (!self) return;
    // Cleared first, so the `!pollOp_` guards here and in retryLater allow the next poll.
    self->pollOp_.reset();
    if (!self->receiving_) return;
    const auto& response = op->response();
    auto answer = platform::json::parse(response.body);
    if (response.statusCode != 200 || !answer) {
      LOG(WARNING) << "push channel: poll failed ("
                   << (response.statusCode ? std::to_string(response.statusCode)
                                           : op->errorMessage())
                   << "); trying again";
      self->retryLater();
      return;
    }
    if (const auto* list = platform::json::valueForKeyPath(*answer, "notifications");
        list && list->is_array()) {
      for (const auto& payload : *list)
        if (self->onPayload_) self->onPayload_(payload);
    }
    // The payload callback may have destroyed the client, stopped it, or already started a poll,
    // so all three are checked again.
    if (weak.get() && self->receiving_ && !self->pollOp_) self->poll();
  });
}

void PushChannelClient::retryLater() {
  retry_.start(kRetryDelay, [this] {
    // Checked again when the timer fires, because stop or a new poll may have happened during the
    // delay.
    if (receiving_ && isRegistered() && !pollOp_) poll();
  });
}

}  // namespace kv::service
