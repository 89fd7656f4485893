/*
 * Checks that the gallery listing built from plain values prints byte for byte what a listing
 * built from managed objects printed, and that isoDate writes the same text as strftime. The
 * fixture starts an application host on a fresh temporary home. listingOfObjects fetches the
 * gallery through the store and turns each object into its document. listing runs
 * writeGalleryListing into a memory stream. The gallery test fills the store with 36 panoramas
 * whose fields cycle through absent, empty, odd and ordinary values, then compares both outputs
 * signed out and signed in.
 */
#include "GalleryListing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "JsonDocuments.h"
#include "app/AppHost.h"
#include "app/PanoramaFiles.h"
#include "platform/Config.h"
#include "platform/Paths.h"
#include "platform/testing/TestMain.h"
#include "store/ApplicationDefaults.h"
#include "store/Context.h"
#include "store/LocationPanorama.h"
#include "store/Panorama.h"
#include "store/Queries.h"
#include "store/Tag.h"
#include "store/User.h"

namespace kv::cli {
namespace {

using store::Panorama;

class GalleryListingTest : public ::testing::Test {
 protected:
  // paths_ reads home_, which is declared, and so constructed, before it; keep that member order.
  GalleryListingTest() : paths_(platform::Paths::resolve(home_.path())) {
    auto host = app::AppHost::create(paths_, config_);
    EXPECT_TRUE(host.ok());
    host_ = std::move(*host);
  }
  ~GalleryListingTest() override { host_->terminate(); }

  store::Context& ctx() { return *host_->delegate().managedObjectContext(); }

  // What the listing printed before it read plain values: the gallery's managed objects, each
  // made into its document, the list printed whole.
  std::string listingOfObjects() {
    auto* defaults = host_->delegate().applicationDefaults();
    auto request =
        store::Queries::localGalleryRequest(defaults ? defaults->currentUser() : nullptr);
    // localPanoramaDocument reads each row's location and tags, so they are fetched together with
    // the rows.
    request.relationshipKeyPathsForPrefetching = {"location", "tags"};
    auto gallery = ctx().fetch<Panorama>(request);
    EXPECT_TRUE(gallery.ok());
    nlohmann::json rows = nlohmann::json::array();
    const FolderListing files(paths_.documents);
    for (const Panorama* p : *gallery)
      rows.push_back(localPanoramaDocument(*p, config_.webUrl, files));
    // The replace handler writes invalid UTF-8 bytes, such as those of the \xff title below, as
    // U+FFFD instead of throwing; the indent of two and the trailing newline give the exact text
    // that is compared.
    return listDocument(rows).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }

  std::string listing(bool json) {
    char* buffer = nullptr;
    std::size_t size = 0;
    // open_memstream grows a malloc'd buffer; buffer and size are final only after fclose, so the
    // text is copied after it and the buffer is released with free.
    std::FILE* out = open_memstream(&buffer, &size);
    Status s = writeGalleryListing(*host_, {paths_.documents, config_.webUrl, json}, out);
    EXPECT_TRUE(s.ok()) << s.error().message;
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
  }

  platform::Config config_;
  testing::TempDir home_;
  platform::Paths paths_;
  std::unique_ptr<app::AppHost> host_;
};

TEST_F(GalleryListingTest, PrintsWhatTheListingOfManagedObjectsPrinted) {
  EXPECT_EQ(listing(true), listingOfObjects());
  EXPECT_EQ(listing(false),
            "The gallery is empty. Shoot a panorama with `kelvora shoot --simulate`.\n");

  store::User* ann = store::User::createNewManagedObjectInContext(ctx());
  ann->setEmail("ann@example.com");
  store::User* bob = store::User::createNewManagedObjectInContext(ctx());
  // States and titles cycle with i: absent, negative, outside the named states (0, 99) and each
  // named state; absent, empty, quoted with a newline, with an invalid byte, and longer than the
  // column.
  const std::optional<std::int64_t> states[] = {std::nullopt, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 99};
  const std::optional<std::string> titles[] = {"Harbour",
                                               std::nullopt,
                                               "",
                                               "Café \"au\" lait\n☕",
                                               "bad \xff byte",
                                               "A title far longer than the column"};
  for (int i = 0; i < 36; ++i) {
    Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
    p->setTitle(titles[i % 6]);
    if (i % 5 != 0) p->setDesc("Morning " + std::to_string(i));
    // Panorama 7 has no creation date; the others take 1.8e9 s plus (i % 9) × 3600.5 s, so i = 35
    // gives 8 × 3600.5 = 28804 s, eight hours and four seconds past the time of i = 9, as the rows
    // checked below show.
    if (i != 7) p->setDateCreated(store::dateFromSecondsSince1970(1.8e9 + (i % 9) * 3600.5));
    if (i % 4 == 1) p->setDatePublished(store::dateFromSecondsSince1970(1.9e9 + i));
    p->setState(states[i % 12]);
    p->setProgress(i % 3 == 0 ? 0.0 : i / 37.0);
    if (i % 2) p->setHandle(i % 6 == 1 ? "" : "h" + std::to_string(i));
    if (i % 3) p->setPanoramaId(1000 + i);
    if (i % 4) p->setHorizontalFov(360.0 - i / 3.0);
    if (i % 4 == 2) p->setVerticalFov(1.0 / 3.0);
    // i % 5 picks the place: a title with a position, the 0, 0 of a capture without a fix, an
    // empty title with only a latitude, only a longitude, or nothing set.
    switch (i % 5) {
      case 0:
        p->location()->setTitle("Quay " + std::to_string(i));
        p->location()->setLat(59.9);
        p->location()->setLng(10.75 + i / 1e6);
        break;
      case 1:
        p->location()->setLat(0.0);
        p->location()->setLng(0.0);
        break;  // no fix
      case 2:
        p->location()->setTitle("");
        p->location()->setLat(-33.5);
        break;
      case 3:
        p->location()->setLng(151.2);
        break;
      default:
        break;
    }
    for (int k = 0; k < i % 4; ++k) {
      store::Tag* tag = store::Tag::createNewManagedObjectInContext(ctx());
      if (k != 2) tag->setTitle(k == 0 ? "harbour" : "");
      p->addTagsObject(tag);
    }
    // Owners cycle between the user with an e-mail address (i % 3 == 0), the other user and none;
    // i % 8 == 5 deletes 5, 13, 21 and 29.
    p->setUser(i % 3 == 0 ? ann : i % 3 == 1 ? bob : nullptr);
    if (i % 8 == 5) p->setDateDeleted(store::dateFromSecondsSince1970(2e9));
  }
  ASSERT_TRUE(ctx().save().ok());
  // Some panoramas have their image file beside the store, the others do not.
  for (std::int64_t id = 1; id <= 36; id += 3) {
    std::ofstream(app::panoramaImagePath(paths_.documents, id)) << "jpeg";
  }

  // Signed out: the unowned panoramas, and the others said to be hidden.
  std::string objects = listingOfObjects();
  // The 12 unowned panoramas (i % 3 == 2), less the deleted 5 and 29, give 10; the 24 owned ones,
  // less the deleted 13 and 21, give the 22 reported hidden.
  ASSERT_NE(objects.find("\"total\": 10"), std::string::npos);
  EXPECT_EQ(listing(true), objects);
  std::string text = listing(false);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "   ID  CREATED (UTC)         TITLE                     STATE         PLACE            "
            "         PAGE");
  EXPECT_NE(text.find("\n(22 panoramas of a signed-out user hidden until they sign in again)\n"),
            std::string::npos);

  // Signed in: their panoramas with the unowned ones.
  host_->delegate().applicationDefaults()->setCurrentUser(ann);
  ASSERT_TRUE(ctx().save().ok());
  objects = listingOfObjects();
  // The signed-in user's 12 (i % 3 == 0), less the deleted 21, plus the 10 unowned ones, give 21.
  ASSERT_NE(objects.find("\"total\": 21"), std::string::npos);
  EXPECT_EQ(listing(true), objects);
  text = listing(false);
  // Titles are cut at 24 bytes, a progress shows beside its state, a published one has its page.
  EXPECT_NE(text.find("\n   36  2027-01-15 16:00:04   A title far longer than   local 94%     "
                      "Quay 35                   \n"),
            std::string::npos)
      << text;
  // Row 10 is i = 9: state 5 with handle "h9" has its page; i % 5 == 4 leaves no place, shown as
  // "-"; the title's newline is printed as it is.
  EXPECT_NE(text.find("\n   10  2027-01-15 08:00:00   Café \"au\" lait\n☕       published     -"
                      "                         https://127.0.0.1:8443/image/h9\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos);
}

// isoDate writes the years 1000-9999 by hand: the same text as strftime's, seconds truncated
// toward zero as before, on both sides of 1970, leap days and the ends of that range.
TEST(IsoDateTest, WritesWhatStrftimeWrites) {
  auto strftimeText = [](double seconds) {
    const std::time_t t =
        std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(
            store::dateFromSecondsSince1970(seconds)));
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(buf);
  };
  // The values cross zero with fractions (-0.5 truncates to 0, -1.5 to -1) and include a leap day
  // and both ends of the hand-written years; one second past either end takes the strftime path.
  for (double s : {0.0, 0.999, -0.5, -1.0, -1.5, -86400.25, 951782400.0 /* 2000-02-29 */,
                   1709164799.75, 1.8e9 + 3600.5, -30610224000.0 /* 1000-01-01 */, -30610224001.0,
                   253402300799.0 /* 9999-12-31T23:59:59 */, 253402300800.0,
                   -62135596800.0 /* year 1 */, 4102444800.0}) {
    EXPECT_EQ(isoDate(store::dateFromSecondsSince1970(s)), strftimeText(s)) << s;
  }
  EXPECT_EQ(isoDate(store::dateFromSecondsSince1970(951782400.0)), "2000-02-29T00:00:00Z");
}

}  // namespace
}  // namespace kv::cli
