// Test fixture for publishing and sync: a manual-clock main loop, an in-memory store with a
// signed-in current user, fakes for the managers above the service layer, and either a scripted
// loopback server or the stand-in service (in-process, on an ephemeral loopback port) as the
// shared API client's service.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devservice/DevService.h"
#include "devservice/PanoramaProcessor.h"
#include "devservice/testing/TestService.h"
#include "platform/Application.h"
#include "platform/UserDefaults.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestMain.h"
#include "service/api/APIClient.h"
#include "service/api/ErrorManager.h"
#include "service/publishing/PanoramaPublisher.h"
#include "service/publishing/SyncManager.h"
#include "store/ApplicationDefaults.h"
#include "store/Context.h"
#include "store/PanoramaImage.h"
#include "store/PersistentStoreCoordinator.h"
#include "store/StoreKeys.h"
#include "store/User.h"
#include "ui/AlertView.h"

namespace kv::service::testing {

// Both credentialsAvailable() and credentials() follow `available`, so one flag signs the user in
// or out.
struct FakeCredentials : CredentialsProvider {
  bool available = true;
  Credentials value{"ada@example.org", "ada", "secret-1"};
  bool credentialsAvailable() const override { return available; }
  std::optional<Credentials> credentials() const override {
    return available ? std::optional(value) : std::nullopt;
  }
};

// `level` counts open long-term tasks; the tests expect 1 during an upload and 0 after it.
struct FakeTasks : LongTermTaskCounter {
  int level = 0;
  void startNewLongTermTask() override { ++level; }
  void stopLongTermTask() override { --level; }
};

// Keeps every score and reward reply in arrival order so tests can inspect them.
struct FakeScores : ScoreHandler {
  std::vector<nlohmann::json> scores, rewards;
  void handleScore(const nlohmann::json& r) override { scores.push_back(r); }
  void handleReward(const nlohmann::json& r) override { rewards.push_back(r); }
};

// A small equirectangular JPEG; `width` sets its size.
inline std::vector<std::uint8_t> tinyJpeg(int width = 64) {
  // Makes an image `width` wide and half as tall with 3 bytes per pixel; for example, 64 gives
  // 64×32×3 = 6144 bytes.
  devservice::RgbImage img{
      width, width / 2, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * width / 2 * 3)};
  // Each byte is its index times 31, truncated to 8 bits, which gives non-uniform pixel data.
  for (std::size_t i = 0; i < img.pixels.size(); ++i)
    img.pixels[i] = static_cast<std::uint8_t>(i * 31);
  return *devservice::encodeJpeg(img);
}

class PublishingTest : public kv::testing::MainLoopTest {
 protected:
  // Resets the shared application and marks it active, so every test starts with an open gate and
  // a fresh in-memory store.
  PublishingTest() {
    platform::Application::shared().reset();
    platform::Application::shared().setState(platform::ApplicationState::kActive);
    openStore(":memory:");
  }

  ~PublishingTest() override {
    // The manager goes first, before the context, client and loop it was built with; the shared
    // client pointer is cleared before api_ is freed.
    sync_.reset();
    APIClient::setSharedClientForTesting(nullptr);
    api_.reset();
    context_.reset();
    coordinator_.reset();
    service_.reset();
    platform::Application::shared().reset();
  }

  void openStore(const std::filesystem::path& path) {
    coordinator_ = std::move(*store::PersistentStoreCoordinator::open(path));
    context_ = std::make_unique<store::Context>(*coordinator_, notes());
    auto record = context_->fetch<store::ApplicationDefaults>(
        store::FetchRequest::forEntity<store::ApplicationDefaults>());
    // An existing store keeps its defaults record and current user; only an empty store gets a new
    // user, which is then saved.
    if (record && !record->empty()) {
      settings_ = record->front();
      user_ = settings_->currentUser();
      return;
    }
    settings_ = store::ApplicationDefaults::createNewManagedObjectInContext(*context_);
    user_ = store::User::createNewManagedObjectInContext(*context_);
    user_->setEmail("ada@example.org");
    user_->setHandle("ada");
    user_->setUsername("Ada");
    settings_->setCurrentUser(user_);
    EXPECT_TRUE(context_->save());
  }

  // A panorama of the current user in `state`, created `ageSeconds` before now, saved.
  store::Panorama* addPanorama(std::int64_t state, double ageSeconds = 0, int width = 64) {
    auto* p = store::Panorama::createNewManagedObjectInContext(*context_);
    p->setState(state);
    // created_++ adds one second per call, so panoramas of equal age still get distinct,
    // increasing dates; ageSeconds is truncated to whole seconds.
    p->setDateCreated(clock().wallNow() - std::chrono::seconds(static_cast<long>(ageSeconds)) +
                      std::chrono::seconds(created_++));
    p->setHorizontalFov(360.0);
    p->setVerticalFov(180.0);
    auto* image = store::PanoramaImage::createNewManagedObjectInContext(*context_);
    image->setData(tinyJpeg(width));
    p->setImage(image);
    p->setUser(user_);
    // Each panorama is saved at once, so the manager's fetches see it without a separate save.
    EXPECT_TRUE(context_->save());
    return p;
  }

  // The shared client talks to a scripted loopback server.
  void useLoopbackServer() {
    server_ = std::make_unique<kv::testing::LoopbackServer>();
    installClient(server_->url("mapi/"), kv::testing::loopbackHttpOptions());
  }

  // The shared client talks to the stand-in service, with the fixture's user registered.
  void useDevService() {
    // The ASSERTs return from this void helper early, leaving service_ and the client unset when
    // the service fails to start.
    auto svc = devservice::startTestService(tempPath() / "service");
    ASSERT_TRUE(svc) << svc.error().message;
    service_ = std::move(*svc);
    // Registers the same e-mail and password that FakeCredentials hands out, so its token requests
    // succeed.
    ASSERT_TRUE(service_->createUser("ada@example.org", "Ada", "secret-1"));
    platform::HttpClientOptions http;
    // The client trusts the service's own CA file, which is needed for its TLS endpoint.
    http.caFile = service_->caFile().string();
    installClient(service_->serviceUrl(), http);
  }

  void installClient(const std::string& baseUrl, platform::HttpClientOptions http) {
    APIClientOptions options;
    options.http = std::move(http);
    options.preferredLanguages = {"en"};
    api_ = APIClient::initWithBaseURL(baseUrl, options);
    // The API client makes this client the shared one; the destructor clears it before freeing
    // api_.
    APIClient::setSharedClientForTesting(api_.get());
  }

  SyncManager& makeSync() {
    // The manager owns the reachability object; reachability_ is a non-owning pointer that lets
    // tests flip it.
    auto reach = std::make_unique<ManualReachability>(notes());
    reachability_ = reach.get();
    sync_ = std::make_unique<SyncManager>(*context_, defaults_, notes(), std::move(reach), loop());
    sync_->setApplicationDefaults(settings_);
    sync_->setApplicationManager(&tasks_);
    sync_->setCredentialsManager(&credentials_);
    sync_->setErrorManager(&errors_);
    sync_->setGameManager(&scores_);
    return *sync_;
  }

  // Returns the runner's result so tests can ASSERT that the condition was reached.
  bool runUntil(const std::function<bool()>& done) {
    return kv::testing::runMainLoopUntil(loop(), done);
  }
  // Lets every request in flight finish (there is nothing to wait for once all are answered).
  void settle() {
    // Each round waits until the client has no operations left and then drains the loop, so
    // requests started while draining get two more rounds.
    for (int i = 0; i < 3; ++i) {
      runUntil([&] { return api_ && api_->httpClient().operations().empty(); });
      loop().runUntilIdle();
    }
  }
  void post(const char* name) { notes().post(name); }

  platform::UserDefaults defaults_;
  std::unique_ptr<store::PersistentStoreCoordinator> coordinator_;
  std::unique_ptr<store::Context> context_;
  store::ApplicationDefaults* settings_ = nullptr;
  store::User* user_ = nullptr;
  int created_ = 0;

  std::unique_ptr<kv::testing::LoopbackServer> server_;
  std::unique_ptr<devservice::DevService> service_;
  std::unique_ptr<APIClient> api_;

  FakeCredentials credentials_;
  FakeTasks tasks_;
  FakeScores scores_;
  ui::RecordingAlertPresenter alerts_;
  // Built from the base class's notification center, which already exists when this member is
  // initialized.
  ErrorManager errors_{notes()};
  // Owned by sync_; it is valid only after makeSync().
  ManualReachability* reachability_ = nullptr;
  std::unique_ptr<SyncManager> sync_;
};

}  // namespace kv::service::testing
