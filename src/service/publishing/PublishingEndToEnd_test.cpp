// Publishing against the stand-in service on loopback, with the faults a real network and a
// real device produce: a connection cut in the middle of the upload, an answer that is not JSON,
// a 401 while polling, a process that ends during an upload, and the push that a processed
// panorama brings.
#include <gtest/gtest.h>

#include "devservice/ServiceDatabase.h"
#include "devservice/testing/FaultProxy.h"
#include "service/api/ServiceNotifications.h"
#include "service/publishing/testing/PublishingTestSupport.h"
#include "service/publishing/PushChannelClient.h"
#include "service/publishing/PushHandler.h"

namespace kv::service {
namespace {

using testing::PublishingTest;
using namespace std::chrono_literals;

class PublishingEndToEndTest : public PublishingTest {
 protected:
  // Each test runs against the development service over HTTPS.
  void SetUp() override { useDevService(); }

  std::int64_t servicePanoramas() {
    // Counts the panoramas the service has stored, to show that a retried upload leaves no
    // duplicate.
    auto row = service_->database().queryOne("SELECT COUNT(*) AS n FROM panoramas");
    return (*row)["n"].get<std::int64_t>();
  }
};

TEST_F(PublishingEndToEndTest, ConnectionCutMidBodyUploadsAgainAndLeavesOneCopy) {
  // The proxy sits between client and service. The service's public base URL points at it too, so
  // the storage upload and the redirect also pass through it.
  devservice::testing::FaultProxy proxy(service_->port());
  std::string viaProxy = "https://127.0.0.1:" + std::to_string(proxy.port()) + "/";
  service_->setPublicBaseUrl(viaProxy);
  installClient(viaProxy + "mapi/", {.caFile = service_->caFile().string()});
  store::Panorama* p = addPanorama(kStateQueued, 0, 1024);
  ASSERT_GT(p->image()->data()->size(), 60000u);
  // Cuts the next connection after 30000 bytes, inside an image of more than 60000, so the cut
  // lands in the middle of the body.
  proxy.dropNextConnectionAfter(30000);

  SyncManager& sync = makeSync();
  sync.resumeUploadingPanoramas();
  // After the cut, the panorama is back in -2 and the sync manager has scheduled a retry rather
  // than trying again at once.
  ASSERT_TRUE(runUntil([&] { return sync.pendingRetryDelay().has_value(); }));
  EXPECT_EQ(proxy.connectionsDropped(), 1);
  EXPECT_EQ(p->state(), kStateQueued);
  EXPECT_EQ(service_->uploadsStored(), 0);

  // Advancing the loop by the pending delay runs the retry without real waiting. The retry fetches
  // a fresh token, so two tokens are issued but the service keeps one panorama.
  loop().advance(*sync.pendingRetryDelay());
  ASSERT_TRUE(runUntil([&] { return p->state() == kStateProcessing; }));
  ASSERT_TRUE(service_->waitUntilProcessed(30s));
  EXPECT_EQ(servicePanoramas(), 1);
  EXPECT_EQ(service_->tokensIssued(), 2);
}

TEST_F(PublishingEndToEndTest, FinalAnswerThatIsNotJsonLeavesThePanoramaLocal) {
  // Only the final answer after the storage upload is HTML; the token request and the upload go
  // through normally.
  service_->replyNext("/mapi/panoramas/upload_complete", 200, "<html>done</html>", "text/html");
  store::Panorama* p = addPanorama(kStateQueued);
  SyncManager& sync = makeSync();
  sync.resumeUploadingPanoramas();
  ASSERT_TRUE(runUntil([&] { return !sync.isUploading(); }));
  EXPECT_EQ(p->state(), kStateLocal);
  EXPECT_EQ(sync.errorsReported(), 1);
  // The return to state 1 is already saved, not just set in memory.
  EXPECT_FALSE(p->hasChanges()) << "saved";
}

TEST_F(PublishingEndToEndTest, UnauthorizedStatusPollSignsOutAndLosesNothing) {
  // Signing out is reduced here to clearing the credentials' availability when the unauthorized
  // notification arrives.
  auto signOut = notes().observe(kUnauthorizedAccessNotification,
                                 [&](const auto&) { credentials_.available = false; });
  store::Panorama* p = addPanorama(kStateProcessing);
  p->setPanoramaId(1);
  ASSERT_TRUE(context_->save());
  service_->replyNext("/mapi/panoramas/upload_status", 401,
                      R"({"error": {"title": "Unauthorized", "message": "Please log in again."}})");
  SyncManager& sync = makeSync();
  // The poll receives a 401. The panorama must keep state 2 and its id, and remain among the
  // user's panoramas.
  sync.syncPanoramasState();
  ASSERT_TRUE(runUntil([&] { return !sync.isSyncingState(); }));
  EXPECT_FALSE(credentials_.available);
  EXPECT_EQ(p->state(), kStateProcessing);
  EXPECT_EQ(p->panoramaId(), 1);
  EXPECT_EQ(user_->panoramas().size(), 1u);
}

TEST_F(PublishingEndToEndTest, ProcessEndingDuringAnUploadRestartsFromTheToken) {
  // The store is reopened on a file, so its contents survive the simulated end of the process.
  context_.reset();
  coordinator_.reset();
  const auto storeFile = tempPath() / "KVR.sqlite";
  openStore(storeFile);
  store::Panorama* p = addPanorama(kStateQueued);
  const auto id = p->objectID();
  service_->holdStorageUploads(true);
  makeSync().resumeUploadingPanoramas();
  ASSERT_TRUE(runUntil([&] { return p->state() == kStateUploading; }));
  ASSERT_TRUE(service_->waitForHeldUpload(20s));
  // Saving while the storage upload is held writes state -1 to disk with the upload still
  // unanswered.
  ASSERT_TRUE(context_->save());  // the worst moment: state -1 is on disk

  // The process ends: nothing more is saved; the connection goes with it.
  sync_.reset();
  // Dropping the shared client, the API, the context and the coordinator discards every in-memory
  // object, as a process ending would. The store is then reopened from the same file.
  APIClient::setSharedClientForTesting(nullptr);
  api_.reset();
  context_.reset();
  coordinator_.reset();
  service_->holdStorageUploads(false);

  platform::HttpClientOptions http;
  http.caFile = service_->caFile().string();
  installClient(service_->serviceUrl(), http);
  openStore(storeFile);
  auto* again = context_->objectWithID<store::Panorama>(id);
  ASSERT_NE(again, nullptr);
  // The reopened panorama still reads -1, although no upload is running for it.
  EXPECT_EQ(again->state(), kStateUploading);
  SyncManager& sync = makeSync();
  // Becoming active makes the sync manager resume uploads, including this -1 panorama. It starts
  // again from a new token: two tokens issued, one stored panorama.
  post(platform::kApplicationDidBecomeActiveNotification);
  EXPECT_TRUE(sync.isUploading());
  ASSERT_TRUE(runUntil([&] { return again->state() == kStateProcessing; }));
  EXPECT_EQ(service_->tokensIssued(), 2);
  EXPECT_EQ(servicePanoramas(), 1);
}

TEST_F(PublishingEndToEndTest, ProcessedPanoramaIsPushedAndBecomesReady) {
  // A minimal tab container: the gallery's state update becomes markReady, and the badge from the
  // push payload's aps object is kept for the check.
  struct Tabs : TabContainer {
    explicit Tabs(const PanoramaPublisher& p) : publisher(p) {}
    void updateStateForPanorama(store::Panorama* p) override { publisher.markReady(*p); }
    void presentLocalListType(int) override {}
    void presentLocalPanoramaViewControllerAnimated(bool, const nlohmann::json&) override {}
    void updateLocalPanoramasBadgeWithUserInfo(const nlohmann::json& info) override {
      badge = info["aps"]["badge"];
    }
    const PanoramaPublisher& publisher;
    nlohmann::json badge;
    WeakFactory<TabContainer> weak{this};
  };
  PanoramaPublisher publisher(defaults_, clock());
  Tabs tabs(publisher);
  PushHandler push(defaults_);
  push.setCredentialsManager(&credentials_);
  push.setApplicationDefaults(settings_);
  push.setTabContainer(tabs.weak.get());
  push.setAlertSound([] {});
  PushChannelClient channel(service_->baseUrl(), {.caFile = service_->caFile().string()}, loop());
  bool registered = false;
  // The device token from the push channel is passed to the push handler, and the test waits for
  // this before queueing the panorama, so registration finishes before any upload starts.
  channel.registerDevice(
      [&](const std::vector<std::uint8_t>& token) {
        push.didRegisterForRemoteNotificationsWithDeviceToken(token);
        registered = true;
      },
      [&](const std::string& error) { ADD_FAILURE() << error; });
  channel.startReceiving(
      [&](const nlohmann::json& payload) { push.didReceiveRemoteNotification(payload); });
  ASSERT_TRUE(runUntil([&] { return registered; }));

  store::Panorama* p = addPanorama(kStateQueued);
  SyncManager& sync = makeSync();
  sync.resumeUploadingPanoramas();
  // After the service processes the panorama and pushes, the handler calls updateStateForPanorama,
  // which marks it ready (6) and sets the badge to 1.
  ASSERT_TRUE(runUntil([&] { return p->state() == kStateReady; }));
  EXPECT_EQ(tabs.badge, 1);
  channel.stop();
}

}  // namespace
}  // namespace kv::service
