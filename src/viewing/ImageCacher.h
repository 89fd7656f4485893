// ImageCacher: the one shared image cache of the application. Screens show many small images of
// published panoramas (list thumbnails, map thumbnails and tiles, related panoramas) that come from
// the service by address; the local viewer needs a panorama image as a file. The cacher keeps
//   - a memory map from a key (usually the image address) to the encoded image bytes, bounded by
//     kDefaultMemoryLimitBytes (least recently used entries leave first) and emptied whenever
//     kDidReceiveMemoryWarningNotification is posted (the desktop host posts it on memory pressure;
//     tests post it directly);
//   - a disk store in the caches directory: one file per persisted key, named by a keyed hash of
//     the key in hex with the extension "jpg". The hash key is a random secret kept in the caches
//     directory (".namekey", 0600), so a key's text never names a file: an address with "/" or ".."
//     stays inside the cache, and file names reveal nothing of the addresses behind them. Files are
//     written atomically (temporary file, fsync, rename): a crash never leaves half a file under a
//     cache name.
//
//   auto& cacher = viewing::ImageCacher::sharedCacher();
//   if (auto image = cacher.cachedImageForKey(url)) show(image);
//   else ticket_ = cacher.loadImageWithUrlString(url, /*persist=*/true, [](auto result) {...});
//   cacher.cancelLoad(ticket_);  // a reused row: the late answer is never delivered
//
// Images are kept encoded (JPEG or PNG bytes, as they came) and shared read-only: decoding is the
// drawing code's business, and the memory bound counts what is actually held.
//
// Lives on the main thread (HTTP completions arrive there). The shared instance lives until the
// process ends; other instances are owned by whoever made them (tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/NotificationCenter.h"
#include "platform/Result.h"
#include "platform/WeakPtr.h"

namespace kv::viewing {

// Posted on the main thread when the system is short of memory; observers drop what they can
// rebuild.
inline constexpr char kDidReceiveMemoryWarningNotification[] =
    "KVDidReceiveMemoryWarningNotification";

// Encoded image bytes, shared read-only.
using ImageBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// What an image's bytes look like: a complete JPEG or PNG stream is valid, a truncated or damaged
// one is not; other formats are taken on trust when not empty.
Status validateImageBytes(const std::vector<std::uint8_t>& bytes);

class ImageCacher {
 public:
  // 32 MiB of encoded images: about a thousand list thumbnails or map tiles (10 to 40 KB each),
  // several screens' worth, while a low-end desktop session stays small.
  static constexpr std::size_t kDefaultMemoryLimitBytes = 32u << 20;
  // A file younger than this is not written again (reopening the viewer does not re-encode a large
  // panorama).
  static constexpr int kPersistMinimumAgeMinutes = 5;

  using LoadResult = Result<ImageBytes>;
  using LoadHandler = std::function<void(const LoadResult& result)>;
  using Ticket = std::uint64_t;

  struct Options {
    std::filesystem::path cachesDirectory;
    std::size_t memoryLimitBytes = kDefaultMemoryLimitBytes;
    platform::NotificationCenter* notificationCenter = nullptr;  // default centre when null
    platform::Clock* clock = nullptr;                            // system clock when null
    platform::HttpClient* httpClient = nullptr;  // the service client's transport when null
  };

  explicit ImageCacher(Options options);
  ~ImageCacher();
  ImageCacher(const ImageCacher&) = delete;
  ImageCacher& operator=(const ImageCacher&) = delete;

  // `sharedCacher`: created on first use in the caches directory of Paths::resolve(), or in the
  // directory given to setSharedCachesDirectory() before that.
  static ImageCacher& sharedCacher();
  // Returns false (and changes nothing) once the shared cacher exists.
  static bool setSharedCachesDirectory(std::filesystem::path directory);

  // The image kept in memory under `key`, or null.
  ImageBytes cachedImageForKey(const std::string& key);
  // Keeps `image` in memory under `key`, replacing an earlier one.
  void cacheImage(ImageBytes image, const std::string& key);
  // With `persist`: writes it to disk (persistImage); without: keeps it in memory.
  Status cacheImage(ImageBytes image, const std::string& key, bool persist);
  // Writes `image` to imagePathForKey(key) unless a file younger than five minutes is there. A
  // failed write leaves no file and the next call tries again.
  Status persistImage(const ImageBytes& image, const std::string& key);
  // The cache file for `key` (whether or not it exists).
  std::filesystem::path imagePathForKey(const std::string& key);
  const std::filesystem::path& cachesDirectory() const { return cachesDirectory_; }

  // The persisted image of `key` when its file holds a valid image. A damaged file is removed, so
  // that the next load fetches it again.
  ImageBytes persistedImageForKey(const std::string& key);

  // Memory, then disk, then the network (a plain GET, no service headers). A fetched image is
  // validated, kept in memory and, with `persist`, written to disk. Loads of the same address share
  // one request. `onLoaded` runs on the main thread: at once when memory or disk has the image,
  // later otherwise; never after cancelLoad(ticket).
  Ticket loadImageWithUrlString(const std::string& url, bool persist, LoadHandler onLoaded);
  void cancelLoad(Ticket ticket);

  // Empties the memory map (files stay).
  void didReceiveMemoryWarning();

  std::size_t memoryCount() const { return entries_.size(); }
  std::size_t memoryBytes() const { return memoryBytes_; }
  std::size_t memoryLimitBytes() const { return memoryLimitBytes_; }

 private:
  struct Entry {
    std::string key;
    ImageBytes image;
  };
  struct PendingLoad {
    std::shared_ptr<platform::HttpOperation> operation;
    bool persist = false;
    std::vector<std::pair<Ticket, LoadHandler>> handlers;
  };

  const std::vector<std::uint8_t>& nameKey();
  void evictToLimit();
  void finishLoad(const std::string& url, const platform::HttpOperation& operation);
  platform::HttpClient& http();

  std::filesystem::path cachesDirectory_;
  std::size_t memoryLimitBytes_;
  platform::Clock& clock_;
  platform::HttpClient* http_;
  std::vector<std::uint8_t> nameKey_;
  // Most recently used first.
  std::list<Entry> lru_;
  std::unordered_map<std::string, std::list<Entry>::iterator> entries_;
  std::size_t memoryBytes_ = 0;
  std::unordered_map<std::string, PendingLoad> pending_;
  std::unordered_map<Ticket, std::string> ticketUrls_;
  Ticket nextTicket_ = 1;
  platform::Subscription onMemoryWarning_;
  WeakFactory<ImageCacher> weak_{this};  // keep last
};

}  // namespace kv::viewing
