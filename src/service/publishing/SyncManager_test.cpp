/*
 * Tests the publishing queues, the gate and the upload, unpublish, delete, status and activation
 * flows through a SyncManager built by the PublishingTest fixture. Each test seeds the fixture's
 * store with panoramas and picks either the scripted loopback server or the in-process service as
 * the API client's target. It then drives the manager the way the app would: it posts application
 * and login notifications, flips reachability and credentials, and advances the manual clock. The
 * tests check panorama states, the requests the server saw, and the fake managers' counters,
 * scores and alerts.
 */
#include "service/publishing/SyncManager.h"

#include <gtest/gtest.h>

#include "devservice/ServiceDatabase.h"
#include "service/api/ServiceNotifications.h"
#include "service/publishing/testing/PublishingTestSupport.h"

namespace kv::service {
namespace {

using testing::PublishingTest;
using namespace std::chrono_literals;

class SyncManagerTest : public PublishingTest {};

// older is 100 s old and newer 10 s old, so the expected publishing queue lists the older one
// first, and an Uploading panorama counts as queued too.
TEST_F(SyncManagerTest, QueuesComeFromTheCurrentUsersPanoramas) {
  store::Panorama* older = addPanorama(kStateQueued, 100);
  store::Panorama* newer = addPanorama(kStateUploading, 10);  // left over from an earlier run
  store::Panorama* unpublishing = addPanorama(kStateUnpublishing);
  store::Panorama* processing = addPanorama(kStateProcessingOther);
  store::Panorama* deleted = addPanorama(kStatePublished);
  // A deleted panorama is expected only in the deleting queue, not among the published or
  // processing ones.
  deleted->setDateDeleted(clock().wallNow());
  store::Panorama* nobodys = addPanorama(kStateQueued);
  // With no user, this panorama belongs to nobody and must appear in none of the four queues.
  nobodys->setUser(nullptr);
  SyncManager& sync = makeSync();
  EXPECT_EQ(sync.queuedPublishingPanoramas(), (std::vector<store::Panorama*>{older, newer}));
  EXPECT_EQ(sync.queuedUnpublishingPanoramas(), std::vector<store::Panorama*>{unpublishing});
  EXPECT_EQ(sync.processingPanoramas(), std::vector<store::Panorama*>{processing});
  EXPECT_EQ(sync.queuedDeletingPanoramas(), std::vector<store::Panorama*>{deleted});
  older->setPanoramaId(5);
  newer->setPanoramaId(9);
  // The ids are joined with ", ", and an empty list gives an empty string.
  EXPECT_EQ(SyncManager::identifiersSeparatedByComma({older, newer}), "5, 9");
  EXPECT_EQ(SyncManager::identifiersSeparatedByComma({}), "");
}

// Each case closes exactly one of the three conditions (active, online, signed in) and leaves the
// other two open, so no single condition is enough to start an upload.
TEST_F(SyncManagerTest, GateKeepsEveryWorkerClosedUntilAllConditionsHold) {
  useLoopbackServer();
  addPanorama(kStateQueued);
  const struct { const char* what; bool active, online, signedIn; } cases[] = {
      {"background", false, true, true},
      {"offline", true, false, true},
      {"signed out", true, true, false},
  };
  SyncManager& sync = makeSync();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    credentials_.available = c.signedIn;
    platform::Application::shared().setState(c.active ? platform::ApplicationState::kActive
                                                       : platform::ApplicationState::kBackground);
    reachability_->set(c.online);
    // Saving first, then resuming, covers both ways the manager can be woken.
    sync.saveManagedObjectContext();
    sync.resumeUploadingPanoramas();
    EXPECT_FALSE(sync.isUploading());
  }
  // While every case kept one condition closed, no request may have reached the server.
  EXPECT_EQ(server_->requestCount(), 0u);
  // The last case left the user signed out, so the text names login; once signed in but offline,
  // the text changes to the Internet message.
  EXPECT_EQ(sync.queuedPanoramaText(), "Waiting for login/registration");
  credentials_.available = true;
  reachability_->set(false);
  EXPECT_EQ(sync.queuedPanoramaText(), "Waiting for Internet connection");
}

TEST_F(SyncManagerTest, TwoQueuedPanoramasAreUploadedOneAfterTheOther) {
  useDevService();
  store::Panorama* first = addPanorama(kStateQueued, 100);
  store::Panorama* second = addPanorama(kStateQueued, 10);
  SyncManager& sync = makeSync();
  sync.saveManagedObjectContext();  // nothing changed: no did-save, so wake by hand
  sync.resumeUploadingPanoramas();
  EXPECT_TRUE(sync.isUploading());
  EXPECT_EQ(sync.currentUploadingPanorama(), first);
  // One long-term task is open while uploads run, and the count drops back to 0 once both
  // panoramas are done.
  EXPECT_EQ(tasks_.level, 1);
  ASSERT_TRUE(runUntil([&] { return second->state() == kStateProcessing; }));
  EXPECT_EQ(first->state(), kStateProcessing);
  // The first panorama was queued 100 s earlier and is uploaded first, so the service gives it the
  // lower id.
  EXPECT_LT(*first->panoramaId(), *second->panoramaId());
  // One token per uploaded panorama.
  EXPECT_EQ(service_->tokensIssued(), 2);
  EXPECT_EQ(scores_.scores.size(), 2u);
  EXPECT_EQ(scores_.rewards[0]["type"], 1);  // the first panorama's reward
  EXPECT_EQ(tasks_.level, 0);
}

TEST_F(SyncManagerTest, GoingToTheBackgroundCancelsTheUploadAndBecomingActiveRestartsIt) {
  useDevService();
  store::Panorama* p = addPanorama(kStateQueued);
  SyncManager& sync = makeSync();
  // Holding storage uploads keeps the panorama in Uploading, so resigning active lands in the
  // middle of a transfer.
  service_->holdStorageUploads(true);
  post(platform::kApplicationDidBecomeActiveNotification);
  ASSERT_TRUE(runUntil([&] { return p->state() == kStateUploading; }));
  ASSERT_TRUE(service_->waitForHeldUpload(20s));

  platform::Application::shared().setState(platform::ApplicationState::kInactive);
  post(platform::kApplicationWillResignActiveNotification);
  // Cancelling puts the panorama back in the queue with its progress reset and closes the
  // long-term task.
  EXPECT_EQ(p->state(), kStateQueued);
  EXPECT_EQ(p->progress(), 0.0);
  EXPECT_FALSE(sync.isUploading());
  EXPECT_EQ(tasks_.level, 0);
  service_->holdStorageUploads(false);
  settle();
  // The held upload is released after cancellation; its late reply must not move the panorama out
  // of Queued.
  EXPECT_EQ(p->state(), kStateQueued) << "the cancelled upload reports nothing";

  platform::Application::shared().setState(platform::ApplicationState::kActive);
  post(platform::kApplicationDidBecomeActiveNotification);
  ASSERT_TRUE(runUntil([&] { return p->state() == kStateProcessing; }));
  // A second token shows the restart began again from the token request, not from the half-done
  // storage upload.
  EXPECT_EQ(service_->tokensIssued(), 2) << "restarted from the token request";
  auto row = service_->database().queryOne("SELECT COUNT(*) AS n FROM panoramas");
  // The cancelled attempt must not leave a second copy in the service's database.
  EXPECT_EQ((*row)["n"], 1) << "one published copy";
}

TEST_F(SyncManagerTest, LosingTheInternetStopsUploadsButNotUnpublishOrDelete) {
  useLoopbackServer();
  store::Panorama* uploading = addPanorama(kStateQueued);
  store::Panorama* unpublishing = addPanorama(kStateUnpublishing);
  unpublishing->setPanoramaId(11);
  store::Panorama* deleting = addPanorama(kStatePublished);
  deleting->setPanoramaId(12);
  deleting->setDateDeleted(clock().wallNow());
  ASSERT_TRUE(context_->save());
  server_->holdRequests(true);
  SyncManager& sync = makeSync();
  post(platform::kApplicationDidBecomeActiveNotification);
  // Three requests are held: one each for the upload, the unpublish and the delete, all in flight
  // together.
  ASSERT_TRUE(server_->waitForRequests(3));
  EXPECT_TRUE(sync.isUploading() && sync.isUnpublishing() && sync.isDeleting());

  // Only uploading depends on reachability; the unpublish and delete requests already sent keep
  // running.
  reachability_->set(false);
  EXPECT_FALSE(sync.isUploading());
  EXPECT_TRUE(sync.isUnpublishing());
  EXPECT_TRUE(sync.isDeleting());
  server_->holdRequests(false);
  server_->releaseHeld();
  ASSERT_TRUE(runUntil([&] { return !sync.isUnpublishing() && !sync.isDeleting(); }));
  EXPECT_EQ(unpublishing->state(), kStateLocal);
  // A finished unpublish returns the panorama to Local and drops its service id.
  EXPECT_FALSE(unpublishing->panoramaId());
  EXPECT_TRUE(deleting->isDeleted());
  EXPECT_EQ(uploading->state(), kStateQueued);
}

TEST_F(SyncManagerTest, LocalOnlyDeletionsNeedNoRequestButAnOpenGate) {
  useLoopbackServer();
  store::Panorama* a = addPanorama(kStateLocal);
  store::Panorama* b = addPanorama(kStateQueued);
  SyncManager& sync = makeSync();
  // Signed out, the gate is closed, so local-only deletions wait even though they need no request.
  credentials_.available = false;
  sync.deleteSelectedPanorama(a);
  sync.deleteSelectedPanorama(b);
  EXPECT_FALSE(a->isDeleted());
  credentials_.available = true;
  post(platform::kApplicationDidBecomeActiveNotification);
  EXPECT_TRUE(a->isDeleted());
  EXPECT_TRUE(b->isDeleted());
  // Neither panorama ever had a service id, so both deletions finish locally without any request.
  EXPECT_EQ(server_->requestCount(), 0u);
}

TEST_F(SyncManagerTest, DeletingAPanoramaTheServiceKnowsRemovesItThereInAnyState) {
  useLoopbackServer();
  const struct {
    std::int64_t state;
    std::optional<std::int64_t> panoramaId;
    bool request;
  } cases[] = {
      {kStatePublished, 21, true},
      {kStateUnpublishing, 22, true},  // unpublish still queued
      {kStateQueued, 23, true},        // queued again for an update
      {kStateUploading, 24, true},
      {kStateFailed, std::nullopt, false},
      {kStateQueued, std::nullopt, false},  // never uploaded
  };
  std::vector<store::Panorama*> panoramas;
  for (const auto& c : cases) {
    store::Panorama* p = addPanorama(c.state);
    p->setPanoramaId(c.panoramaId);
    p->setDateDeleted(clock().wallNow());
    panoramas.push_back(p);
  }
  ASSERT_TRUE(context_->save());
  SyncManager& sync = makeSync();
  post(platform::kApplicationDidBecomeActiveNotification);
  ASSERT_TRUE(
      runUntil([&] { return sync.queuedDeletingPanoramas().empty() && !sync.isDeleting(); }));
  std::vector<std::string> paths;
  for (const auto& r : server_->requests()) {
    if (r.method == "DELETE") paths.push_back(r.path);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(panoramas[i]->isDeleted());
    // A case counts as sent when a DELETE to /mapi/panoramas/<its id> was seen; cases without an
    // id never count.
    const bool sent = cases[i].panoramaId &&
                      std::find(paths.begin(), paths.end(),
                                "/mapi/panoramas/" + std::to_string(*cases[i].panoramaId)) !=
                          paths.end();
    EXPECT_EQ(sent, cases[i].request);
  }
  // Four cases have ids, so exactly four DELETE requests must go out, one per panorama.
  EXPECT_EQ(paths.size(), 4u);
}

TEST_F(SyncManagerTest, StatusPollAppliesOnlyFinalStates) {
  useLoopbackServer();
  store::Panorama* still = addPanorama(kStateProcessing);
  still->setPanoramaId(5);
  store::Panorama* ready = addPanorama(kStateProcessing);
  ready->setPanoramaId(9);
  ASSERT_TRUE(context_->save());
  SyncManager& sync = makeSync();
  int saves = 0;
  auto onSave = notes().observe(store::kContextDidSaveNotification, [&](const auto&) { ++saves; });
  // The reply mixes numeric and string forms for both id and state, so the parser must accept
  // either form.
  server_->replyNext(200, R"({"panoramas": [{"panorama_id": 5, "state": 3},
                                            {"panorama_id": "9", "state": "6"}]})");
  sync.syncPanoramasState();
  EXPECT_TRUE(sync.isSyncingState());
  ASSERT_TRUE(runUntil([&] { return !sync.isSyncingState(); }));
  EXPECT_EQ(still->state(), kStateProcessing);
  EXPECT_EQ(ready->state(), kStateReady);
  // Only one panorama changes, and the test expects exactly one context save for the whole poll.
  EXPECT_EQ(saves, 1);
  auto request = server_->requests().at(0);
  EXPECT_EQ(request.path, "/mapi/panoramas/upload_status");
  // The ids are joined with ", " and percent-encoded (%2C is the comma, %20 the space); the
  // expected order lists 9 before 5.
  EXPECT_NE(request.target.find("panorama_ids=9%2C%205"), std::string::npos) << request.target;
}

TEST_F(SyncManagerTest, ActivationIsReportedUntilItSucceeds) {
  useLoopbackServer();
  SyncManager& sync = makeSync();
  // The first activation report gets a 503, so the first-time flag must stay set for the next
  // launch.
  server_->replyNext(503, "{}");
  post(platform::kApplicationDidFinishLaunchingNotification);
  settle();
  EXPECT_TRUE(settings_->firstTimeActivation());
  post(platform::kApplicationDidFinishLaunchingNotification);
  ASSERT_TRUE(runUntil([&] { return !settings_->firstTimeActivation(); }));
  EXPECT_FALSE(settings_->hasChanges()) << "saved";
  post(platform::kApplicationDidFinishLaunchingNotification);
  settle();
  // The third launch sends nothing once activation succeeded, so only the failed and the
  // successful report reach the server.
  EXPECT_EQ(server_->requestCount(), 2u);
  EXPECT_EQ(server_->requests()[0].path, "/mapi/stats/activation");
  (void)sync;
}

TEST_F(SyncManagerTest, UpdateWhileOfflineIsNeverSent) {
  useLoopbackServer();
  store::Panorama* p = addPanorama(kStatePublished);
  p->setPanoramaId(3);
  SyncManager& sync = makeSync();
  reachability_->set(false);
  // An update asked for while offline is dropped, not queued: coming back online must not send it.
  sync.updatePanorama(p);
  reachability_->set(true);
  settle();
  EXPECT_EQ(server_->requestCount(), 0u);
}

TEST_F(SyncManagerTest, PersistingFailureIsRetriedWithGrowingDelayAndReportedOnce) {
  useLoopbackServer();
  server_->setDefaultReply({500, R"({"error": {"title": "Busy", "message": "Try later."}})"});
  store::Panorama* p = addPanorama(kStateQueued);
  SyncManager& sync = makeSync();
  post(platform::kApplicationDidBecomeActiveNotification);
  // The first failure schedules a retry rather than resending at once.
  ASSERT_TRUE(runUntil([&] { return sync.pendingRetryDelay().has_value(); }));
  settle();
  EXPECT_EQ(server_->requestCount(), 1u) << "no retry in a tight loop";
  EXPECT_EQ(p->state(), kStateQueued);

  // Each retry waits twice as long as the one before.
  for (std::size_t attempt = 2; attempt <= 4; ++attempt) {
    auto delay = *sync.pendingRetryDelay();
    // Attempt 2 waits 1 s, attempt 3 waits 2 s and attempt 4 waits 4 s.
    EXPECT_EQ(delay, std::chrono::seconds(1 << (attempt - 2)));
    // One millisecond short of the delay, no new request may have gone out; the last millisecond
    // must trigger it.
    loop().advance(delay - 1ms);
    EXPECT_EQ(server_->requestCount(), attempt - 1);
    loop().advance(1ms);
    ASSERT_TRUE(
        runUntil([&] { return server_->requestCount() == attempt && sync.pendingRetryDelay(); }));
  }
  settle();
  // Four identical failures produce a single alert.
  EXPECT_EQ(alerts_.shownAlerts().size(), 1u) << "the same failure is reported once";

  // Becoming active starts afresh; a success resets the delay.
  server_->setDefaultReply({200, "{}"});
  post(platform::kApplicationDidBecomeActiveNotification);
  // Becoming active clears the pending retry and starts a new upload at once.
  EXPECT_FALSE(sync.pendingRetryDelay());
  EXPECT_TRUE(sync.isUploading());
}

TEST_F(SyncManagerTest, RetryDelayStopsGrowingAtFiveMinutes) {
  useLoopbackServer();
  server_->setDefaultReply({500, "{}"});
  addPanorama(kStateQueued);
  SyncManager& sync = makeSync();
  post(platform::kApplicationDidBecomeActiveNotification);
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(runUntil([&] { return sync.pendingRetryDelay().has_value(); }));
    auto delay = *sync.pendingRetryDelay();
    // Doubling from 1 s would reach 2048 s by the twelfth wait, so every delay must stay at or
    // below the cap, and the last one must equal it.
    EXPECT_LE(delay, SyncManager::kMaxRetryDelay);
    if (i == 11) {
      EXPECT_EQ(delay, SyncManager::kMaxRetryDelay);
    }
    loop().advance(delay);
  }
}

TEST_F(SyncManagerTest, SignOutStopsTheUpload) {
  useDevService();
  store::Panorama* p = addPanorama(kStateQueued);
  SyncManager& sync = makeSync();
  service_->holdStorageUploads(true);
  sync.resumeUploadingPanoramas();
  ASSERT_TRUE(runUntil([&] { return p->state() == kStateUploading; }));
  credentials_.available = false;
  // The logout notification alone, with credentials now unavailable, must cancel the running
  // upload and requeue the panorama.
  post(kLogoutCredentialsSucceededNotification);
  EXPECT_FALSE(sync.isUploading());
  EXPECT_EQ(p->state(), kStateQueued);
  service_->holdStorageUploads(false);
}

}  // namespace
}  // namespace kv::service
