/*
 * Checks the publisher's state table, row actions, request texts and local state changes against
 * an in-memory store, then drives the upload path against a scripted loopback server.
 * PanoramaPublisherTest builds a publisher over the fixture's defaults and clock, and counts
 * context saves through the save notification. UploadTest holds the token request on the server so
 * that cancel or stop can happen while it is in flight; answerToken then releases it with a
 * scripted reply. Each test creates its panoramas with addPanorama and reads their state after
 * settle or runUntil has let the queued callbacks run.
 */
#include "service/publishing/PanoramaPublisher.h"

#include <gtest/gtest.h>

#include "platform/Base64.h"
#include "service/publishing/testing/PublishingTestSupport.h"
#include "store/DateFormatter.h"
#include "store/LocationDescription.h"
#include "store/LocationPanorama.h"
#include "store/Tag.h"
#include "store/TextOperations.h"

namespace kv::service {
namespace {

using testing::PublishingTest;
using namespace std::chrono_literals;

class PanoramaPublisherTest : public PublishingTest {
 protected:
  // Built from the base fixture's defaults_ and clock(), which already exist when the test
  // fixture's own members are initialised.
  PanoramaPublisher publisher_{defaults_, clock()};

  int countSaves() { return saves_; }
  // Every context save posts this notification while the subscription lives, so countSaves tells
  // whether an operation saved.
  platform::Subscription onSave_ = notes().observe(store::kContextDidSaveNotification,
                                                   [this](const platform::Note&) { ++saves_; });
  int saves_ = 0;
};

// Each row is one stored state and what the table and the publisher must answer for it. The
// actions field lists the tags availableActions returns, in order; for example, state 5 gives 4
// (unpublish), 1 (share) and 2 (delete).
TEST_F(PanoramaPublisherTest, DescriptorsFollowTheStateTable) {
  struct Row {
    std::int64_t state;
    std::optional<std::string> text, image;
    std::string title;
    int tag;
    bool publish, share;
    std::vector<int> actions;
  };
  // State 2 is not in the table because its publish button depends on datePublished and the clock,
  // which the next test covers. State 9 is outside -3..6, so it must answer exactly like 0.
  const Row rows[] = {
      {-3, "Processing...", "Processing.png", "Upload", 0, false, false, {2}},
      {-2, std::nullopt, std::nullopt, "Upload", 0, false, false, {2}},
      {-1, std::nullopt, std::nullopt, "Upload", 0, false, false, {2}},
      {0, "Local only", "Unpublished.png", "Upload", 0, false, false, {2}},
      {1, "Local only", "Unpublished.png", "Upload", 0, true, true, {0, 1, 2}},
      {3, "Local only", "Unpublished.png", "Upload", 0, true, true, {0, 1, 2}},
      {4, "Failed to publish", "Failure.png", "Upload", 0, true, true, {0, 1, 2}},
      {5, "Uploaded", "Published.png", "Unpublish", 4, true, true, {4, 1, 2}},
      {6, "Uploaded", "Published.png", "Unpublish", 4, true, true, {4, 1, 2}},
      {9, "Local only", "Unpublished.png", "Upload", 0, false, false, {2}},  // unknown: as 0
  };
  for (const Row& r : rows) {
    // Failures inside the loop then name the state they came from.
    SCOPED_TRACE(r.state);
    store::Panorama* p = addPanorama(r.state);
    EXPECT_EQ(PanoramaPublisher::statusText(*p), r.text);
    EXPECT_EQ(PanoramaPublisher::statusImage(*p), r.image);
    EXPECT_EQ(PanoramaPublisher::publishTitle(*p), r.title);
    EXPECT_EQ(PanoramaPublisher::publishTag(*p), r.tag);
    EXPECT_EQ(publisher_.publishEnabled(*p), r.publish);
    EXPECT_EQ(PanoramaPublisher::shareEnabled(*p), r.share);
    std::vector<int> tags;
    // Only the tags are compared; titles are already covered by publishTitle above.
    for (const auto& a : publisher_.availableActions(*p)) tags.push_back(a.tag);
    EXPECT_EQ(tags, r.actions);
  }
}

// The two cases fall on either side of the interval: 10 min 59 s ago still disables publishing,
// and 11 min ago enables it.
TEST_F(PanoramaPublisherTest, ProcessingPanoramaCanBePublishedAgainAfterTheInterval) {
  // (The publish button's image follows `enabled`: screens/PanoramaActionImages_test.cpp.)
  const struct { std::chrono::seconds ago; bool enabled; } cases[] = {
      {10min + 59s, false},
      {11min, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ago.count());
    store::Panorama* p = addPanorama(kStateProcessing);
    // The age is measured against the fixture clock's wall time, so the result does not depend on
    // real time.
    p->setDatePublished(clock().wallNow() - c.ago);
    EXPECT_EQ(publisher_.publishEnabled(*p), c.enabled);
  }
}

TEST_F(PanoramaPublisherTest, RequestTexts) {
  // An id of 42 with no title, description or tags gives empty values and the single bare tags[]
  // placeholder.
  store::Panorama* p = addPanorama(kStateLocal);
  p->setPanoramaId(42);
  EXPECT_EQ(PanoramaPublisher::updatePath(*p), "panoramas/42?&title=&description=&tags[]=");
  auto* tag = store::Tag::createNewManagedObjectInContext(*context_);
  // The space and the ampersand must come out as %20 and %26, so a tag cannot split the query.
  tag->setTitle("a b&c");
  p->addTagsObject(tag);
  EXPECT_EQ(PanoramaPublisher::tagsUrlString(*p), "&tags[]=a%20b%26c");

  // contentMd5 encodes the 32 hex digits, not the 16 raw bytes. Thirty-two characters take 44 in
  // Base64, and decoding must give back the well-known MD5 hex of abc.
  std::string md5 = PanoramaPublisher::contentMd5(std::vector<std::uint8_t>{'a', 'b', 'c'});
  EXPECT_EQ(md5.size(), 44u);
  auto decoded = platform::base64Decode(md5);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), "900150983cd24fb0d6963f7d28e17f72");
}

// The store's flags always hold a value (false until set), so the mission and e-mail flags are
// always sent.
TEST_F(PanoramaPublisherTest, ParamsOfABarePanoramaHaveTheSixFieldsTagsFlagsAndAddress) {
  // Only location, city and creation date are set. Expected: the six fields, shareWhenFinished 0,
  // the empty tags placeholder, both flags as 0 and the address. There is no title, description or
  // apn_token.
  store::Panorama* p = addPanorama(kStateLocal);
  p->location()->setLat(46.05);
  p->location()->setLng(14.5);
  p->location()->locationDescription()->setCity("Ljubljana");
  p->setDateCreated(store::dateFromSecondsSince1970(1767225600));  // 2026-01-01 00:00 UTC
  // The date is formatted and encoded exactly as paramsUrlString does, so the expectation does not
  // depend on the formatter's pattern.
  std::string date = store::urlEncoded(
      store::Panorama::dateFormatter().stringFromDate(*p->dateCreated()));
  EXPECT_EQ(
      publisher_.paramsUrlString(*p),
      "&horizontalFov=360&verticalFov=180&lat=46.05&lng=14.5&dateCreated=" + date +
          "&shareWhenFinished=0&tags[]=&missionSubmit=0&emailWhenDone=0&address-city=Ljubljana");

  p->setTitle("Old town");
  p->setDesc("Square");
  p->setMissionSubmit(true);
  p->setAutomaticEmail(false);
  // Three bytes make one Base64 group with no padding. URL encoding then turns its + and / into
  // %2B and %2F.
  defaults_.setData(store::kCredentialsAPNTokenKey, {0xfb, 0xff, 0x01});
  EXPECT_EQ(*publisher_.deviceToken(), "+/8B");
  std::string full = publisher_.paramsUrlString(*p);
  // Matched as a substring starting at shareWhenFinished, since the earlier fields were checked
  // above. Title and description come before apn_token, and all three come before the tags.
  EXPECT_NE(full.find("&shareWhenFinished=0&title=Old%20town&description=Square&apn_token=%2B%2F8B"
                      "&tags[]=&missionSubmit=1&emailWhenDone=0&address-city=Ljubljana"),
            std::string::npos)
      << full;
}

// One panorama goes through cancel, share, publish, unpublish and delete in turn, each step
// starting from the state the previous one left: -2 to 1, back to -2, then 5 to -3.
TEST_F(PanoramaPublisherTest, LocalOperations) {
  store::Panorama* p = addPanorama(kStateQueued);
  publisher_.cancelPublishing(*p);
  EXPECT_EQ(p->state(), kStateLocal);
  EXPECT_TRUE(p->dateCanceled());
  publisher_.shareWhenPublished(*p);
  EXPECT_EQ(p->state(), kStateQueued);
  EXPECT_TRUE(p->automaticShare());
  EXPECT_TRUE(p->dateCanceled()) << "only publish clears the cancellation";
  publisher_.publish(*p);
  EXPECT_FALSE(p->dateCanceled());
  // Set directly, because reaching 5 takes the remote upload and a status poll.
  p->setState(kStatePublished);
  publisher_.unpublish(*p);
  EXPECT_EQ(p->state(), kStateUnpublishing);
  EXPECT_FALSE(p->automaticShare());
  publisher_.deletePanorama(*p);
  EXPECT_TRUE(p->dateDeleted());
}

// show saves only when it changes the state: 5 stays 5 with no save, and 6 becomes 5 with exactly
// one save.
TEST_F(PanoramaPublisherTest, ShowTurnsReadyIntoPublishedOnly) {
  store::Panorama* published = addPanorama(kStatePublished);
  int before = countSaves();
  publisher_.show(*published);
  EXPECT_EQ(published->state(), kStatePublished);
  EXPECT_EQ(countSaves(), before);
  store::Panorama* ready = addPanorama(kStateReady);
  before = countSaves();
  publisher_.show(*ready);
  EXPECT_EQ(ready->state(), kStatePublished);
  EXPECT_EQ(countSaves(), before + 1);
}

// Upload steps against a scripted service: the token request is held so that the user acts
// while it is on its way.
class UploadTest : public PanoramaPublisherTest {
 protected:
  void SetUp() override {
    // Requests wait on the server until released, so a test can act between sending the token
    // request and receiving its answer.
    useLoopbackServer();
    server_->holdRequests(true);
  }
  std::string tokenAnswer() const {
    // The token answer points both the storage upload and the success redirect back at the same
    // loopback server, so the second request is recorded here too.
    return nlohmann::json{{"url", server_->url("storage/upload")},
                          {"success_action_redirect", server_->url("mapi/done?token=t")},
                          {"key", "k"}, {"Policy", "p"}, {"acl", "private"}}
        .dump();
  }
  void publishNow(store::Panorama* p) {
    // The success block records the ranking and the failure block the error code, so each test can
    // see which block, if any, ran. The wait ensures the token request has reached the server.
    publisher_.publishPanoramaWithCredentials(
        *p, Credentials{"ada@example.org", "ada", "secret-1"}, false, false,
        [this](const nlohmann::json&, std::int64_t ranking) { published_.push_back(ranking); },
        [this](const ErrorCache& e) { failures_.push_back(e.code); });
    ASSERT_TRUE(server_->waitForRequests(1));
  }
  void answerToken() {
    // The reply is queued before holding is turned off and the held request released, so the held
    // token request gets exactly this answer.
    server_->replyNext(200, tokenAnswer());
    server_->holdRequests(false);
    server_->releaseHeld();
  }
  std::vector<std::int64_t> published_;
  std::vector<int> failures_;
};

// A cancel while the token is on its way returns the panorama to 1. When the answer then arrives,
// no storage request follows (one request in total) and neither block runs.
TEST_F(UploadTest, CancelDuringTheTokenRequestStartsNoUpload) {
  store::Panorama* p = addPanorama(kStateQueued);
  publishNow(p);
  publisher_.cancelPublishing(*p);
  answerToken();
  settle();
  EXPECT_EQ(server_->requestCount(), 1u);
  EXPECT_EQ(p->state(), kStateLocal);
  EXPECT_TRUE(published_.empty());
  EXPECT_TRUE(failures_.empty());
}

// stopPublishing leaves -2 as it is, so the token answer still leads to the upload. The test then
// checks what the panorama stored and the shape of both requests.
TEST_F(UploadTest, StopDuringTheTokenRequestChangesNothingAndTheUploadStarts) {
  store::Panorama* p = addPanorama(kStateQueued);
  p->setTitle("Beach");
  publishNow(p);
  PanoramaPublisher::stopPublishing(*p);
  EXPECT_EQ(p->state(), kStateQueued);
  answerToken();
  // This is the answer to the storage upload. Its ranking 12 reaches the success block, and the id
  // and handle are stored on the panorama.
  server_->replyNext(200, R"({"panorama_id": 77, "handle": "h77", "ranking": 12,
                              "facebook_thumbnail_url": "https://x/f.jpg"})");
  ASSERT_TRUE(runUntil([&] { return !published_.empty(); }));
  EXPECT_EQ(published_, std::vector<std::int64_t>{12});
  EXPECT_EQ(p->state(), kStateProcessing);
  EXPECT_EQ(p->panoramaId(), 77);
  EXPECT_EQ(p->handle(), "h77");
  // Exactly equal to the fixture clock's wall time, because that clock does not move on its own.
  EXPECT_EQ(p->datePublished(), clock().wallNow());

  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/mapi/panoramas/upload_token");
  EXPECT_TRUE(requests[0].header("Authorization"));
  const auto& upload = requests[1];
  EXPECT_EQ(upload.method, "POST");
  EXPECT_EQ(upload.path, "/storage/upload");
  EXPECT_FALSE(upload.header("Authorization")) << "the storage endpoint gets no credentials";
  EXPECT_EQ(upload.header("Content-MD5"), PanoramaPublisher::contentMd5(*p->image()->data()));
  // The recording server keeps the parts by name (the wire order is the client's form order).
  auto part = [&](const std::string& name) {
    // Returns the named part; if it is missing, it records a failure and returns an empty part, so
    // the later checks fail instead of crashing.
    for (const auto& f : upload.files)
      if (f.name == name) return f;
    ADD_FAILURE() << "no part " << name;
    return kv::testing::ReceivedRequest::File{};
  };
  EXPECT_EQ(upload.files.size(), 6u);
  EXPECT_EQ(part("key").content, "k");
  EXPECT_EQ(part("url").content, server_->url("storage/upload"));
  std::string redirect = part("success_action_redirect").content;
  // rfind(prefix, 0) == 0 checks that the redirect starts with the token's redirect followed
  // directly by the upload parameters, beginning with horizontalFov.
  EXPECT_EQ(redirect.rfind(server_->url("mapi/done?token=t&horizontalFov=360"), 0), 0u) << redirect;
  EXPECT_NE(redirect.find("&title=Beach"), std::string::npos);
  auto file = part("file");
  EXPECT_EQ(file.filename, "file");
  EXPECT_EQ(file.contentType, "image/jpeg");
  EXPECT_EQ(file.content.size(), p->image()->data()->size());
}

// Sharing queues a cancelled panorama again without clearing dateCanceled. The token therefore
// arrives but no upload starts, and the panorama stays in -2.
TEST_F(UploadTest, CancelledPanoramaQueuedBySharingGetsItsTokenButNoUpload) {
  store::Panorama* p = addPanorama(kStateQueued);
  publisher_.cancelPublishing(*p);
  publisher_.shareWhenPublished(*p);
  publishNow(p);
  answerToken();
  settle();
  EXPECT_EQ(server_->requestCount(), 1u);
  EXPECT_EQ(p->state(), kStateQueued);
}

// A 200 answer in HTML instead of JSON calls the failure block and returns the panorama from -1 to
// 1, with no success call.
TEST_F(UploadTest, AnswerThatIsNotJsonReturnsThePanoramaToLocal) {
  store::Panorama* p = addPanorama(kStateQueued);
  publishNow(p);
  answerToken();
  server_->replyNext(200, "<html>thanks</html>", "text/html");
  ASSERT_TRUE(runUntil([&] { return !failures_.empty(); }));
  EXPECT_EQ(p->state(), kStateLocal);
  EXPECT_TRUE(published_.empty());
}

// A 500 on the token request reports code 500 and puts the panorama back to -2 with progress 0.
TEST_F(UploadTest, TokenFailureQueuesThePanoramaAgain) {
  store::Panorama* p = addPanorama(kStateQueued);
  publishNow(p);
  server_->replyNext(500, R"({"error": {"title": "T", "message": "M"}})");
  server_->holdRequests(false);
  server_->releaseHeld();
  ASSERT_TRUE(runUntil([&] { return !failures_.empty(); }));
  EXPECT_EQ(failures_, std::vector<int>{500});
  EXPECT_EQ(p->state(), kStateQueued);
  EXPECT_EQ(p->progress(), 0.0);
}

}  // namespace
}  // namespace kv::service
