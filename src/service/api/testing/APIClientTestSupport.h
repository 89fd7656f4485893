// Test fixture for code that talks to the service: a loopback HTTPS server standing in for the
// service, an APIClient pointed at its "mapi/" and installed as the shared client, a recording
// alert presenter, and helpers that run the main loop until requests finish.
#pragma once

#include <memory>

#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestMain.h"
#include "service/api/APIClient.h"
#include "ui/AlertView.h"

namespace kv::service::testing {

class ServiceTest : public kv::testing::MainLoopTest {
 protected:
  ServiceTest() {
    APIClientOptions options;
    options.http = kv::testing::loopbackHttpOptions();
    options.identity.bundleIdentifier = "com.kelvora.Kelvora";
    options.identity.shortVersion = "1.2";
    options.identity.systemName = "Linux";
    options.identity.systemVersion = "6.1";
    options.identity.model = "x86_64";
    options.preferredLanguages = {"en"};
    client_ = APIClient::initWithBaseURL(server_.url("mapi/"), options);
    APIClient::setSharedClientForTesting(client_.get());
  }
  ~ServiceTest() override {
    APIClient::setSharedClientForTesting(nullptr);
    client_.reset();  // before the server goes: no request outlives the test
  }

  APIClient& api() { return *client_; }
  kv::testing::LoopbackServer& server() { return server_; }
  ui::RecordingAlertPresenter& alerts() { return alerts_; }

  // Runs the main loop until `done` holds (bounded in real time).
  bool runUntil(const std::function<bool()>& done) {
    return kv::testing::runMainLoopUntil(loop(), done);
  }
  kv::testing::LoopbackServer server_;
  std::unique_ptr<APIClient> client_;
  ui::RecordingAlertPresenter alerts_;
};

}  // namespace kv::service::testing
