/*
 * Checks PanoramaCache parsing and identity, then drives its requests, the related-panorama query,
 * the favourite-users query and reverse geocoding against the fixture's loopback server, advancing
 * the main loop with runUntil and runUntilIdle. Each request test queues its replies with
 * replyNext or replyForPath before calling, then inspects the recorded requests for method, target
 * and headers. Failure paths wait until the shared HTTP client's operation list is empty and then
 * drain the loop, so a callback posted late would still run before the check. ScriptedGeocoder is
 * the shared geocoder only during the geocoding test.
 */
#include "service/api/PanoramaCache.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "service/api/testing/APIClientTestSupport.h"
#include "service/api/RelatedPanoramas.h"
#include "service/api/ReverseGeocoder.h"

namespace kv::service {
namespace {

// Passed wherever credentials are taken; the list test expects them to produce an Authorization
// header on the request.
const Credentials kAnn{"ann@example.org", "ann", "secret"};

// Numbers given as text ("360", "90", "12") and the flag given as "1" must still be read as
// numbers and true. The second favourite user has no "username", which must stay absent rather
// than become an empty string.
TEST(PanoramaCacheRecord, ParsesEveryMember) {
  auto p = std::make_shared<PanoramaCache>(Json::parse(R"({
      "title": "Harbour", "description": "At dusk", "distance": 42,
      "location": {"lat": 43.3, "lng": 5.37, "title": "Marseille"},
      "author": {"handle": "bob", "username": "Bob"},
      "cube_faces": {"f": "f.jpg"}, "image": {"levels": 3},
      "facebook_thumbnail_url": "https://x/fb.jpg", "handle": "h4x",
      "horizontalFov": "360", "verticalFov": 180.0, "vlookatmin": -90, "vlookatmax": "90",
      "image_type": "SPHERE", "isFavorite": "1", "panorama_id": "12",
      "thumbnail_url": "https://x/t.jpg", "square_thumbnail_url": "https://x/s.jpg",
      "url": "https://x/full.jpg", "tags": ["sea", "boats"],
      "favorite_users": [{"handle": "c", "username": "C"}, {"handle": "d"}]})"));
  // title, desc and location are not declared in PanoramaCache, so these checks cover the
  // inherited members filled from the same attributes; "distance" at the top level lands in the
  // location.
  EXPECT_EQ(p->title, "Harbour");
  EXPECT_EQ(p->desc, "At dusk");
  EXPECT_EQ(p->location.title, "Marseille");
  EXPECT_EQ(p->location.distance, 42.0);
  ASSERT_TRUE(p->author);
  EXPECT_EQ(p->author->handle, "bob");
  EXPECT_EQ(p->cube["f"], "f.jpg");
  EXPECT_EQ(p->imageCache["levels"], 3);
  EXPECT_EQ(p->handle, "h4x");
  EXPECT_FLOAT_EQ(p->horizontalFov, 360.0f);  // numbers may arrive as text
  EXPECT_FLOAT_EQ(p->verticalFov, 180.0f);
  EXPECT_FLOAT_EQ(p->vlookatmin, -90.0f);
  EXPECT_FLOAT_EQ(p->vlookatmax, 90.0f);
  EXPECT_EQ(p->imageType, "SPHERE");
  EXPECT_TRUE(p->isFavorite);
  EXPECT_EQ(p->panoramaId, 12);
  EXPECT_EQ(p->squareThumbnailUrlString, "https://x/s.jpg");
  EXPECT_EQ(p->tags, (std::vector<std::string>{"sea", "boats"}));
  ASSERT_EQ(p->favoriteUsers.size(), 2u);
  EXPECT_FALSE(p->favoriteUsers[1].username);
  // A freshly parsed record is not dirty even though "isFavorite" was present; only a successful
  // like or unlike sets it.
  EXPECT_FALSE(p->isDirty);
}

// An empty object gives absent optionals, a zero identifier, a false flag and no tags.
TEST(PanoramaCacheRecord, MissingMembersStayAbsent) {
  PanoramaCache p(Json::object());
  EXPECT_FALSE(p.title);
  EXPECT_FALSE(p.author);
  EXPECT_FALSE(p.urlString);
  EXPECT_EQ(p.panoramaId, 0);
  EXPECT_FALSE(p.isFavorite);
  EXPECT_TRUE(p.tags.empty());
}

// a and b differ in title and in how the identifier is written (12 and "12"), yet both reduce to
// panoramaId 12, so they compare equal and hash alike. The set of the three identifiers therefore
// holds two.
TEST(PanoramaCacheRecord, EqualityByIdentifier) {
  auto a = std::make_shared<PanoramaCache>(Json{{"panorama_id", 12}, {"title", "one"}});
  auto b = std::make_shared<PanoramaCache>(Json{{"panorama_id", "12"}, {"title", "two"}});
  auto c = std::make_shared<PanoramaCache>(Json{{"panorama_id", 13}});
  EXPECT_TRUE(*a == *b);
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(*a == *c);
  std::unordered_set<std::int64_t> ids{a->panoramaId, b->panoramaId, c->panoramaId};
  EXPECT_EQ(ids.size(), 2u);
}

// The shared record has identifier 12, so its request paths are "/mapi/panoramas/12/...", and it
// carries a latitude for the geocoding test.
class PanoramaQueriesTest : public testing::ServiceTest {
 protected:
  std::shared_ptr<PanoramaCache> record_ =
      std::make_shared<PanoramaCache>(Json{{"panorama_id", 12}, {"location", {{"lat", 1}}}});
};

// Replies are used in order: the first answers the filter query with 2 records of 31; the second
// has a count but no list, which must give an empty list and a total of 0, because the total is
// read only with the list.
TEST_F(PanoramaQueriesTest, ListSendsPathParametersAndCredentials) {
  server().replyNext(200, R"({"panoramas_count": 31, "panoramas": [{"panorama_id": 1},
                                                                    {"panorama_id": 2}]})");
  server().replyNext(200, R"({"panoramas_count": 31})");
  std::vector<std::pair<std::size_t, std::int64_t>> results;
  auto onList = [&](auto list, std::int64_t total) { results.emplace_back(list.size(), total); };
  PanoramaCache::panoramaListWithFilterAttributes(
      {{"path", "panoramas/filter"}, {"params", {{"filter_id", 1}, {"offset", 0}, {"limit", 10}}}},
      kAnn, onList, nullptr);
  // The second query is sent only after the first has answered, so each request takes the next
  // queued reply.
  ASSERT_TRUE(runUntil([&] { return results.size() == 1; }));
  PanoramaCache::sortedPanoramaListWithAttributes({{"path", "panoramas/favorites"}}, kAnn, onList,
                                                  nullptr);
  ASSERT_TRUE(runUntil([&] { return results.size() == 2; }));
  EXPECT_EQ(results[0], (std::pair<std::size_t, std::int64_t>{2, 31}));
  EXPECT_EQ(results[1], (std::pair<std::size_t, std::int64_t>{0, 0}));  // no "panoramas"
  auto seen = server().requests();
  // The parameters appear sorted by name (filter_id, limit, offset), not in the order they were
  // given.
  EXPECT_EQ(seen[0].target, "/mapi/panoramas/filter?filter_id=1&limit=10&offset=0");
  EXPECT_TRUE(seen[0].header("Authorization"));
}

// Each case starts from the opposite of what the call asks for. A success sets the asked-for value
// and marks the record dirty; a failure sets the other value, which here equals the starting one
// and leaves isDirty false.
TEST_F(PanoramaQueriesTest, LikeAndUnlikeOutcomes) {
  const struct {
    const char* name;
    bool like;
    int status;
    bool dirty, favorite;
    const char* method;
  } cases[] = {
      {"like ok", true, 200, true, true, "POST"},
      {"like fails", true, 500, false, false, "POST"},
      {"unlike ok", false, 200, true, false, "DELETE"},
      {"unlike fails", false, 500, false, true, "DELETE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = std::make_shared<PanoramaCache>(Json{{"panorama_id", 12}, {"isFavorite", !c.like}});
    server().replyNext(c.status);
    int calls = 0;
    if (c.like) {
      p->likePanoramaWithCredentials(kAnn, [&] { ++calls; });
    } else {
      p->unlikePanoramaWithCredentials(kAnn, [&] { ++calls; });
    }
    // Checked before the loop runs: the flag must not change until the answer arrives.
    EXPECT_EQ(p->isFavorite, !c.like);  // unchanged until the answer arrives
    ASSERT_TRUE(runUntil([&] { return calls > 0; }));
    // Draining the loop after the first call shows that the block runs exactly once, whatever the
    // outcome.
    loop().runUntilIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(p->isDirty, c.dirty);
    EXPECT_EQ(p->isFavorite, c.favorite);
    auto last = server().requests().back();
    EXPECT_EQ(last.method, c.method);
    EXPECT_EQ(last.path, "/mapi/panoramas/12/favorite");
  }
  // Across all four cases, including the two 500 answers, the fixture's alert presenter must have
  // recorded nothing.
  EXPECT_TRUE(alerts().shownAlerts().empty());  // failures are not reported
}

// A successful info answer first clears isDirty and takes the flag and the users; then a 500 for
// the same path must neither call the block nor change the record.
TEST_F(PanoramaQueriesTest, InfoUpdatesTheRecordOnlyOnSuccess) {
  record_->isDirty = true;
  server().replyNext(200, R"({"isFavorite": true, "favorite_users": [{"handle": "z"}]})");
  int calls = 0;
  record_->fetchPanoramaInfoWithCredentials(kAnn, [&] { ++calls; });
  ASSERT_TRUE(runUntil([&] { return calls == 1; }));
  EXPECT_FALSE(record_->isDirty);
  EXPECT_TRUE(record_->isFavorite);
  ASSERT_EQ(record_->favoriteUsers.size(), 1u);

  server().replyForPath("/mapi/panoramas/12/info", 500);
  bool failedSeen = false;
  record_->fetchPanoramaInfoWithCredentials(kAnn, [&] { ++calls; });
  record_->showPanorama();  // the view report: its outcome is ignored
  // Three requests: the first info request, the failing one, and the view report.
  ASSERT_TRUE(server().waitForRequests(3));
  // An empty operation list means both requests have finished; draining the loop afterwards lets
  // any late callback run before calls is checked.
  failedSeen =
      runUntil([&] { return APIClient::sharedClient().httpClient().operations().empty(); });
  EXPECT_TRUE(failedSeen);
  loop().runUntilIdle();
  EXPECT_EQ(calls, 1);
  // The flag keeps the value from the earlier successful answer.
  EXPECT_TRUE(record_->isFavorite);
}

// The reply is held until the record's last owner is gone. The completion holds the record weakly,
// so after the release nothing is updated and the block is not run.
TEST_F(PanoramaQueriesTest, DroppedRecordIsNotUpdated) {
  server().holdRequests(true);
  bool called = false;
  record_->likePanoramaWithCredentials(kAnn, [&] { called = true; });
  ASSERT_TRUE(server().waitForRequests(1));
  std::weak_ptr<PanoramaCache> weak = record_;
  // record_ was the record's only owner, so the reset destroys it, as the expired weak pointer
  // confirms.
  record_.reset();
  EXPECT_TRUE(weak.expired());
  server().releaseHeld();
  EXPECT_TRUE(
      runUntil([&] { return APIClient::sharedClient().httpClient().operations().empty(); }));
  loop().runUntilIdle();
  EXPECT_FALSE(called);
}

// No credentials are passed to this query. The target shows the path built from panoramaId and the
// parameters sorted by name.
TEST_F(PanoramaQueriesTest, FavoriteUsersList) {
  server().replyNext(200, R"({"favorite_users_count": 11, "favorite_users": [{"handle": "a"}]})");
  std::optional<std::pair<std::size_t, std::int64_t>> result;
  UserCache::userListWithAttributes(
      {{"panoramaId", 12}, {"params", {{"offset", 0}, {"limit", 10}}}},
      [&](auto users, std::int64_t total) { result.emplace(users.size(), total); }, nullptr);
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, (std::pair<std::size_t, std::int64_t>{1, 11}));
  EXPECT_EQ(server().requests()[0].target, "/mapi/panoramas/12/favorite_users?limit=10&offset=0");
}

// A success and then a 404 are queued. The dump must hold the entry breadcrumb and one breadcrumb
// per outcome, each naming the request path.
TEST_F(PanoramaQueriesTest, RelatedLeavesBreadcrumbs) {
  server().replyNext(200, R"({"panoramas_count": 1, "panoramas": [{"panorama_id": 3}]})");
  server().replyNext(404, R"({"error":{"title":"T","message":"M"}})");
  int done = 0;
  fetchRelatedPanoramasWithCredentials(12, kAnn, [&](auto, std::int64_t) { ++done; }, nullptr);
  ASSERT_TRUE(runUntil([&] { return done == 1; }));
  // success is null here; the query calls each callback only when it is set.
  fetchRelatedPanoramasWithCredentials(12, kAnn, nullptr, [&](const ErrorCache&) { ++done; });
  ASSERT_TRUE(runUntil([&] { return done == 2; }));
  const std::string crumbs = breadcrumbs().dump();
  EXPECT_NE(crumbs.find("fetchRelatedPanoramasWithCredentials"), std::string::npos);
  EXPECT_NE(crumbs.find("panoramas/12/related - success"), std::string::npos);
  EXPECT_NE(crumbs.find("panoramas/12/related - failure"), std::string::npos);
}

// The client's authorization header is set first, so its absence on the thumbnail request shows
// the request bypasses the API headers. The User-Agent check does the same for the client's
// identity.
TEST_F(PanoramaQueriesTest, ThumbnailIsAPlainImageRequest) {
  server().replyForPath("/img/t.jpg", {200, "JPEGBYTES", "image/jpeg"});
  api().setAuthorizationHeaderWithUsername("ann@example.org", "secret");
  std::string got;
  const std::string url = server().url("img/t.jpg");
  record_->fetchPanoramaThumbnailWithUrlString(url, [&](auto bytes, const std::string& u) {
    got.assign(bytes->begin(), bytes->end());
    EXPECT_EQ(u, url);
  });
  // The operation is stored on the record as soon as the request starts;
  // cancelFetchingPanoramaThumbnail relies on it.
  EXPECT_TRUE(record_->thumbnailOperation);
  ASSERT_TRUE(runUntil([&] { return !got.empty(); }));
  EXPECT_EQ(got, "JPEGBYTES");
  EXPECT_FALSE(server().requests()[0].header("Authorization"));
  EXPECT_FALSE(server().requests()[0].header("User-Agent").value_or("").starts_with("com.kelvora"));
}

// There are two silent outcomes: the first request is cancelled while held, which also clears
// thumbnailOperation, and a second record's request gets a 404. Neither may call its handler.
TEST_F(PanoramaQueriesTest, CancelledOrFailedThumbnailCallsNothing) {
  server().holdRequests(true);
  bool called = false;
  record_->fetchPanoramaThumbnailWithUrlString(server().url("img/a.jpg"), [&](auto, auto&) {
    called = true;
  });
  ASSERT_TRUE(server().waitForRequests(1));
  record_->cancelFetchingPanoramaThumbnail();
  EXPECT_FALSE(record_->thumbnailOperation);
  server().replyForPath("/img/b.jpg", {404, "", "text/plain"});
  server().releaseHeld();
  bool failedDone = false;
  auto other = std::make_shared<PanoramaCache>(Json{{"panorama_id", 2}});
  other->fetchPanoramaThumbnailWithUrlString(server().url("img/b.jpg"), [&](auto, auto&) {
    called = true;
  });
  failedDone =
      runUntil([&] { return APIClient::sharedClient().httpClient().operations().empty(); });
  EXPECT_TRUE(failedDone);
  loop().runUntilIdle();
  EXPECT_FALSE(called);
}

// Answers every lookup with `answer` on a later main-loop turn, as the hook's contract requires.
// The default answer is an empty list of places.
class ScriptedGeocoder : public ReverseGeocoder {
 public:
  void reverseGeocodeLocation(Coordinate, Completion onDone) override {
    platform::RunLoop::main().post([this, onDone = std::move(onDone)] { onDone(answer); });
  }
  Result<std::vector<Placemark>> answer = std::vector<Placemark>{};
};

// An empty place list must call failure with a null error. With two places scripted, the first
// place's name becomes the location title. Neither run sends a request to the server.
TEST_F(PanoramaQueriesTest, ReverseGeocodedTitle) {
  ScriptedGeocoder geocoder;
  ReverseGeocoder::setShared(&geocoder);
  int ok = 0, failed = 0;
  record_->fetchAndUpdateLocationDescriptionWithCredentials(
      std::nullopt, [&] { ++ok; }, [&](const ServiceError* e) {
        EXPECT_EQ(e, nullptr);
        ++failed;
      });
  loop().runUntilIdle();
  EXPECT_EQ(failed, 1);
  geocoder.answer = std::vector<Placemark>{{"Lausanne", nullptr}, {"Vaud", nullptr}};
  // failure is null this time; only the success path is taken.
  record_->fetchAndUpdateLocationDescriptionWithCredentials(std::nullopt, [&] { ++ok; }, nullptr);
  loop().runUntilIdle();
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(record_->location.title, "Lausanne");
  EXPECT_EQ(server().requestCount(), 0u);
  // Cleared so that no later test reaches this local geocoder after it is destroyed.
  ReverseGeocoder::setShared(nullptr);
}

}  // namespace
}  // namespace kv::service
