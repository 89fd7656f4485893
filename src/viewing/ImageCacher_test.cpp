/*
 * Exercises ImageCacher against a loopback HTTP server. The fixture's clock and notification
 * centre are injected, so the tests drive file ages and memory warnings. Each test builds a cacher
 * in a temporary caches directory and checks one behaviour: hashed file names, persistence across
 * instances, the five-minute rewrite rule, memory warnings, the LRU bound, fetch-once loading,
 * dropping damaged files, rejecting broken answers, and shared, cancellable requests.
 */
#include "viewing/ImageCacher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/Files.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestMain.h"

namespace kv::viewing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A small valid JPEG of one colour.
std::vector<std::uint8_t> makeJpeg(unsigned char shade, int size = 32) {
  // Tightly packed RGB, three bytes per pixel of one shade: 32 × 32 × 3 = 3072 bytes. Pitch 0
  // tells TurboJPEG that each row is width × 3 bytes long.
  std::vector<unsigned char> rgb(static_cast<std::size_t>(size) * size * 3, shade);
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  EXPECT_EQ(tjCompress2(tj, rgb.data(), size, 0, size, TJPF_RGB, &out, &outSize, TJSAMP_420, 90, 0),
            0);
  std::vector<std::uint8_t> jpeg(out, out + outSize);
  // TurboJPEG allocated the output buffer, so it is released with tjFree.
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

ImageBytes share(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

std::string asString(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

class ImageCacherTest : public testing::MainLoopTest {
 protected:
  // The cacher compares file times, which the real filesystem sets, against this clock's wall
  // time. Starting the clock at the real time keeps fresh files near age zero, which the
  // five-minute tests rely on.
  ImageCacherTest() { clock().setWallSeconds(platform::Clock::system().wallSeconds()); }

  std::unique_ptr<ImageCacher> makeCacher(
      std::size_t limit = ImageCacher::kDefaultMemoryLimitBytes) {
    ImageCacher::Options options;
    // Every cacher made by one test uses the same directory, so a second instance sees the first
    // one's files and name key.
    options.cachesDirectory = tempPath() / "Caches";
    options.memoryLimitBytes = limit;
    options.notificationCenter = &notes();
    options.clock = &clock();
    options.httpClient = &http_;
    return std::make_unique<ImageCacher>(std::move(options));
  }

  // Loads `url` and runs the main loop until the answer is there.
  ImageCacher::LoadResult load(ImageCacher& cacher, const std::string& url, bool persist = true) {
    std::optional<ImageCacher::LoadResult> result;
    (void)cacher.loadImageWithUrlString(url, persist, [&](const auto& r) { result = r; });
    EXPECT_TRUE(testing::runMainLoopUntil(loop(), [&] { return result.has_value(); }));
    // On timeout the expectation fails and an error result is returned, so the caller's checks
    // fail instead of reading an empty optional.
    return result.value_or(Error("no answer"));
  }

  void truncateFile(const fs::path& path, std::uintmax_t bytes) { fs::resize_file(path, bytes); }

  testing::LoopbackServer server_;
  platform::HttpClient http_{testing::loopbackHttpOptions()};
};

TEST_F(ImageCacherTest, FileNamesAreKeyedHashesInsideTheCache) {
  auto cacher = makeCacher();
  const std::string keys[] = {"../../etc/passwd",
                              "/absolute/path.jpg",
                              "a/b/../../../c",
                              "https://127.0.0.1/img?x=1&y=..%2F",
                              "",
                              "uniqueIdentifier-1"};
  std::set<std::string> names;
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    const fs::path path = cacher->imagePathForKey(key);
    EXPECT_EQ(path.parent_path(), cacher->cachesDirectory());
    const std::string name = path.filename().string();
    ASSERT_EQ(name.size(), 64u + 4u);
    // The first character outside the hex digits must be the dot at index 64, so the whole stem is
    // hex.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 64u);
    EXPECT_EQ(path.extension(), ".jpg");
    names.insert(name);
    ASSERT_TRUE(cacher->persistImage(share(makeJpeg(10)), key));
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_EQ(names.size(), std::size(keys));
  // Only the cache files and the name key exist, all inside the cache directory.
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(tempPath())) files += e.is_regular_file();
  // Six images plus the name key, counted across the whole temporary tree, which shows that no key
  // wrote anywhere outside the caches directory.
  EXPECT_EQ(files, std::size(keys) + 1);

  // The secret is private and the names stay the same for the next instance of the cache.
  struct stat st {};
  ASSERT_EQ(::stat((cacher->cachesDirectory() / ".namekey").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A new instance reads the stored secret and derives the same name.
  EXPECT_EQ(makeCacher()->imagePathForKey(keys[0]), cacher->imagePathForKey(keys[0]));
}

TEST_F(ImageCacherTest, PersistedImageReloadsInANewInstanceAndIsNotKeptInMemory) {
  const auto jpeg = makeJpeg(200);
  {
    auto cacher = makeCacher();
    ASSERT_TRUE(cacher->cacheImage(share(jpeg), "pano-1", /*persist=*/true));
    // The persist overload writes only to disk, so memory stays empty.
    EXPECT_EQ(cacher->cachedImageForKey("pano-1"), nullptr);
  }
  auto cacher = makeCacher();
  auto image = cacher->persistedImageForKey("pano-1");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(*image, jpeg);
  EXPECT_EQ(cacher->persistedImageForKey("pano-2"), nullptr);
}

TEST_F(ImageCacherTest, PersistingAgainWithinFiveMinutesKeepsTheFile) {
  auto cacher = makeCacher();
  const auto first = makeJpeg(10), second = makeJpeg(250);
  ASSERT_TRUE(cacher->persistImage(share(first), "k"));
  // 299 seconds truncates to 4 whole minutes, under the five-minute bound, so the second write is
  // skipped and the first bytes remain.
  clock().setWallSeconds(clock().wallSeconds() + 4 * 60 + 59);
  ASSERT_TRUE(cacher->persistImage(share(second), "k"));
  EXPECT_EQ(*platform::readFile(cacher->imagePathForKey("k")), first);
  // 301 seconds is 5 whole minutes, no longer under the bound.
  clock().setWallSeconds(clock().wallSeconds() + 2);  // 5 minutes and a second
  ASSERT_TRUE(cacher->persistImage(share(second), "k"));
  EXPECT_EQ(*platform::readFile(cacher->imagePathForKey("k")), second);
}

TEST_F(ImageCacherTest, MemoryWarningEmptiesTheMapAndKeepsTheFiles) {
  auto cacher = makeCacher();
  cacher->cacheImage(share(makeJpeg(1)), "a");
  ASSERT_TRUE(cacher->persistImage(share(makeJpeg(2)), "b"));
  ASSERT_NE(cacher->cachedImageForKey("a"), nullptr);
  // Posted on the injected centre, so it reaches this cacher's observer.
  notes().post(kDidReceiveMemoryWarningNotification);
  EXPECT_EQ(cacher->cachedImageForKey("a"), nullptr);
  EXPECT_EQ(cacher->memoryBytes(), 0u);
  EXPECT_NE(cacher->persistedImageForKey("b"), nullptr);
}

TEST_F(ImageCacherTest, MemoryMapDropsLeastRecentlyUsedBeyondItsBound) {
  // A 300-byte bound holds exactly three of the 100-byte images below.
  auto cacher = makeCacher(/*limit=*/300);
  auto image = [](char c) { return share(std::vector<std::uint8_t>(100, c)); };
  cacher->cacheImage(image('a'), "a");
  cacher->cacheImage(image('b'), "b");
  cacher->cacheImage(image('c'), "c");
  ASSERT_NE(cacher->cachedImageForKey("a"), nullptr);  // "b" is now the oldest
  // 400 bytes exceed the bound, so the least recently used "b" is evicted.
  cacher->cacheImage(image('d'), "d");
  EXPECT_EQ(cacher->cachedImageForKey("b"), nullptr);
  for (const char* k : {"a", "c", "d"}) EXPECT_NE(cacher->cachedImageForKey(k), nullptr) << k;
  EXPECT_EQ(cacher->memoryBytes(), 300u);
  cacher->cacheImage(image('a'), "a");  // replacing counts once
  EXPECT_EQ(cacher->memoryBytes(), 300u);
  // 301 bytes exceed the whole bound, so the image is refused and three entries remain.
  cacher->cacheImage(share(std::vector<std::uint8_t>(301, 'x')), "huge");
  EXPECT_EQ(cacher->cachedImageForKey("huge"), nullptr);
  EXPECT_EQ(cacher->memoryCount(), 3u);
}

TEST_F(ImageCacherTest, LoadFetchesOnceThenServesFromMemoryAndDisk) {
  const auto jpeg = makeJpeg(120);
  server_.setDefaultReply(testing::ScriptedReply(200, asString(jpeg), "image/jpeg"));
  auto cacher = makeCacher();
  const std::string url = server_.url("thumbs/1.jpg");
  auto first = load(*cacher, url);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(**first, jpeg);
  EXPECT_EQ(load(*cacher, url).ok(), true);
  EXPECT_EQ(server_.requestCount(), 1u);  // the second came from memory
  cacher->didReceiveMemoryWarning();
  // The first load persisted by default, so after the memory map is emptied, the disk serves the
  // image.
  EXPECT_TRUE(load(*cacher, url).ok());
  EXPECT_EQ(server_.requestCount(), 1u);  // and now from disk
}

TEST_F(ImageCacherTest, DamagedCachedFileIsDroppedAndFetchedAgain) {
  const auto jpeg = makeJpeg(60, 64);
  auto cacher = makeCacher();
  const std::string url = server_.url("thumbs/2.jpg");
  ASSERT_TRUE(cacher->persistImage(share(jpeg), url));
  const fs::path path = cacher->imagePathForKey(url);
  truncateFile(path, jpeg.size() / 2);

  server_.setDefaultReply(testing::ScriptedReply(200, asString(jpeg), "image/jpeg"));
  // Ten seconds on, the file is younger than five minutes, yet the fetch rewrites it. Reading the
  // file found the damage and removed it, so persistImage finds no file to date.
  clock().setWallSeconds(clock().wallSeconds() + 10);
  auto result = load(*cacher, url);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(server_.requestCount(), 1u);
  // The fetched image replaced the damaged file although the file was young.
  EXPECT_EQ(*platform::readFile(path), jpeg);
}

TEST_F(ImageCacherTest, BrokenAnswersAreErrorsAndCacheNothing) {
  const auto jpeg = makeJpeg(60, 64);
  const struct {
    const char* name;
    testing::ScriptedReply reply;
  } cases[] = {
      {"not found", {404, "{}", "application/json"}},
      {"cut JPEG", {200, asString(jpeg).substr(0, jpeg.size() / 2), "image/jpeg"}},
      {"cut PNG", {200, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image/png"}},
      {"empty", {200, "", "image/jpeg"}},
  };
  auto cacher = makeCacher();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.replyNext(c.reply);
    // Each case uses its own address, so no result comes from an earlier case's cache entry.
    const std::string url = server_.url(std::string("bad/") + c.name);
    auto result = load(*cacher, url);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(cacher->cachedImageForKey(url), nullptr);
    EXPECT_FALSE(fs::exists(cacher->imagePathForKey(url)));
  }
}

TEST_F(ImageCacherTest, LoadsShareOneRequestAndCancelledOnesNeverAnswer) {
  const auto jpeg = makeJpeg(30);
  server_.setDefaultReply(testing::ScriptedReply(200, asString(jpeg), "image/jpeg"));
  auto cacher = makeCacher();
  const std::string url = server_.url("tiles/3/4/5.jpg");
  int delivered = 0, cancelledDelivered = 0;
  (void)cacher->loadImageWithUrlString(url, false, [&](const auto& r) { delivered += r.ok(); });
  auto ticket =
      cacher->loadImageWithUrlString(url, false, [&](const auto&) { ++cancelledDelivered; });
  (void)cacher->loadImageWithUrlString(url, false, [&](const auto& r) { delivered += r.ok(); });
  cacher->cancelLoad(ticket);
  ASSERT_TRUE(testing::runMainLoopUntil(loop(), [&] { return delivered == 2; }));
  EXPECT_EQ(cancelledDelivered, 0);
  EXPECT_EQ(server_.requestCount(), 1u);
  // No waiter asked to persist, so no file is written.
  EXPECT_FALSE(fs::exists(cacher->imagePathForKey(url)));  // persist was not asked for
}

}  // namespace
}  // namespace kv::viewing
