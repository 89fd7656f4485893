/*
 * Holds images in three tiers: a memory map bounded by bytes and kept in least-recently-used order
 * by a list plus an index of list iterators; files named by a keyed BLAKE2b hash of the key; and
 * HTTP fetches merged per address. loadImageWithUrlString tries memory, then a validated file,
 * then joins or starts one request. finishLoad validates the body, fills memory and, if any waiter
 * asked for it, disk, then answers every waiter. Tickets map to addresses, so cancelLoad can drop
 * a single waiter.
 */
#include "viewing/ImageCacher.h"

#include <sodium.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/Base64.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "service/api/APIClient.h"

namespace kv::viewing {
namespace fs = std::filesystem;
namespace {

constexpr char kNameKeyFile[] = ".namekey";
constexpr std::size_t kNameKeyBytes = crypto_generichash_KEYBYTES;

bool startsWith(const std::vector<std::uint8_t>& b, std::initializer_list<std::uint8_t> prefix) {
  return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
}

// Decodes the whole stream at the smallest scale: every entropy-coded byte is still read, so a
// truncated or damaged image fails (libjpeg's warnings count as failures here), at a fraction of a
// full decode's cost.
Status validateJpeg(const std::vector<std::uint8_t>& bytes) {
  tjhandle tj = tjInitDecompress();
  if (!tj) return Error("cannot start the JPEG decoder");
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  Status status;
  if (tjDecompressHeader3(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), &width,
                          &height, &subsamp, &colorspace) != 0) {
    status = Error(std::string("not a JPEG image: ") + tjGetErrorStr2(tj));
  } else {
    // One eighth of each side, rounded up: a 64×64 image decodes into an 8×8 grey buffer, and a
    // 33-pixel side becomes 5.
    const int w = (width + 7) / 8, h = (height + 7) / 8;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h);
    // Grey output at one byte per pixel makes `w` the row pitch. TJFLAG_STOPONWARNING turns a
    // recoverable warning, such as data ending early, into a failure.
    if (tjDecompress2(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), pixels.data(), w,
                      0, h, TJPF_GRAY, TJFLAG_STOPONWARNING) != 0) {
      status = Error(std::string("damaged JPEG image: ") + tjGetErrorStr2(tj));
    }
  }
  tjDestroy(tj);
  return status;
}

std::optional<std::chrono::system_clock::time_point> modificationTime(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

std::filesystem::path& sharedDirectory() {
  static std::filesystem::path dir;
  return dir;
}
bool& sharedCreated() {
  static bool created = false;
  return created;
}

}  // namespace

Status validateImageBytes(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return Error("empty image");
  if (startsWith(bytes, {0xFF, 0xD8})) return validateJpeg(bytes);
  if (startsWith(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) {
    // The stream ends with the IEND chunk (length 0, type, CRC): a cut file lacks it.
    static const std::uint8_t kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    // The stream must hold at least the signature plus the end chunk, 8 + 12 = 20 bytes; a 16-byte
    // stream fails on length before its tail is compared.
    if (bytes.size() < 8 + sizeof kEnd ||
        !std::equal(std::begin(kEnd), std::end(kEnd), bytes.end() - sizeof kEnd)) {
      return Error("damaged PNG image: no end chunk");
    }
  }
  return Status::Ok();
}

ImageCacher::ImageCacher(Options options)
    : cachesDirectory_(std::move(options.cachesDirectory)),
      memoryLimitBytes_(options.memoryLimitBytes),
      clock_(options.clock ? *options.clock : platform::Clock::system()),
      http_(options.httpClient) {
  platform::NotificationCenter& notes = options.notificationCenter
                                            ? *options.notificationCenter
                                            : platform::NotificationCenter::defaultCenter();
  onMemoryWarning_ = notes.observe(kDidReceiveMemoryWarningNotification,
                                   [this](const platform::Note&) { didReceiveMemoryWarning(); });
}

ImageCacher::~ImageCacher() {
  // Cancels every request still in flight; a completion that still arrives reaches the cacher only
  // through the weak handle.
  for (auto& [url, load] : pending_) {
    if (load.operation) load.operation->cancel();
  }
}

bool ImageCacher::setSharedCachesDirectory(std::filesystem::path directory) {
  if (sharedCreated()) return false;
  sharedDirectory() = std::move(directory);
  return true;
}

ImageCacher& ImageCacher::sharedCacher() {
  // Runs once, under the static's guarded initialisation. The flag is set first, so
  // setSharedCachesDirectory refuses from this point on.
  static ImageCacher* shared = [] {
    sharedCreated() = true;
    Options options;
    options.cachesDirectory =
        sharedDirectory().empty() ? platform::Paths::resolve().caches : sharedDirectory();
    return new ImageCacher(std::move(options));  // lives until the process ends
  }();
  return *shared;
}

ImageBytes ImageCacher::cachedImageForKey(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  // Moves the hit to the front as most recently used. splice relinks the node, so the iterator
  // stored in entries_ stays valid.
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->image;
}

void ImageCacher::cacheImage(ImageBytes image, const std::string& key) {
  if (!image) return;
  // Drops an existing entry for the key first, so memoryBytes_ counts each key once. A replacement
  // larger than the whole budget therefore leaves the key absent.
  if (auto it = entries_.find(key); it != entries_.end()) {
    memoryBytes_ -= it->second->image->size();
    lru_.erase(it->second);
    entries_.erase(it);
  }
  // An image larger than the whole budget would only empty the map for nothing.
  if (image->size() > memoryLimitBytes_) return;
  memoryBytes_ += image->size();
  lru_.push_front(Entry{key, std::move(image)});
  entries_[key] = lru_.begin();
  evictToLimit();
}

void ImageCacher::evictToLimit() {
  // Removes entries from the least recently used end until the total fits. With a 300-byte limit
  // and three 100-byte entries, adding a fourth makes 400 bytes and drops the oldest, leaving 300.
  while (memoryBytes_ > memoryLimitBytes_ && !lru_.empty()) {
    memoryBytes_ -= lru_.back().image->size();
    entries_.erase(lru_.back().key);
    lru_.pop_back();
  }
}

Status ImageCacher::cacheImage(ImageBytes image, const std::string& key, bool persist) {
  if (persist) return persistImage(image, key);
  cacheImage(std::move(image), key);
  return Status::Ok();
}

const std::vector<std::uint8_t>& ImageCacher::nameKey() {
  if (!nameKey_.empty()) return nameKey_;
  const fs::path keyPath = cachesDirectory_ / kNameKeyFile;
  // A stored key is taken only when it is exactly the key size. A missing, unreadable or wrongly
  // sized file leads to a new random key.
  if (auto bytes = platform::readFile(keyPath); bytes && bytes->size() == kNameKeyBytes) {
    nameKey_ = std::move(*bytes);
    return nameKey_;
  }
  if (sodium_init() < 0) LOG(FATAL) << "image cache: libsodium cannot start";
  nameKey_.resize(kNameKeyBytes);
  randombytes_buf(nameKey_.data(), nameKey_.size());
  // Without the key file names would change on the next start: files already written become
  // unreachable (and are purged with the caches directory), nothing else breaks.
  if (auto made = platform::makeDirectories(cachesDirectory_, 0700); !made) {
    LOG(WARNING) << "image cache: " << made.error().message;
  } else if (auto written = platform::writeFileAtomically(keyPath, nameKey_, 0600); !written) {
    LOG(WARNING) << "image cache: " << written.error().message;
  }
  return nameKey_;
}

fs::path ImageCacher::imagePathForKey(const std::string& key) {
  const auto& secret = nameKey();
  // A 32-byte keyed hash of the key's bytes, written as 64 hex digits plus ".jpg". The same key
  // and secret always give the same name, even for PNG bytes.
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(key.data()),
                     key.size(), secret.data(), secret.size());
  return cachesDirectory_ / (platform::hexEncode(digest) + ".jpg");
}

Status ImageCacher::persistImage(const ImageBytes& image, const std::string& key) {
  if (!image || image->empty()) return Error("image cache: no image to persist");
  const fs::path path = imagePathForKey(key);
  if (auto written = modificationTime(path)) {
    // Files are replaced whole by rename, so the modification time is when this file was made.
    const auto ageMinutes =
        std::chrono::duration_cast<std::chrono::minutes>(clock_.wallNow() - *written).count();
    // Age is counted in whole minutes, truncated. 4 min 59 s counts as 4 and keeps the file; 5 min
    // 1 s counts as 5 and rewrites it. A negative age, from a file time ahead of the clock, also
    // rewrites.
    if (ageMinutes >= 0 && ageMinutes < kPersistMinimumAgeMinutes) return Status::Ok();
  }
  if (auto made = platform::makeDirectories(cachesDirectory_, 0700); !made) {
    return made.error().withContext("image cache");
  }
  if (auto written = platform::writeFileAtomically(path, *image, 0600); !written) {
    return written.error().withContext("image cache");
  }
  return Status::Ok();
}

ImageBytes ImageCacher::persistedImageForKey(const std::string& key) {
  const fs::path path = imagePathForKey(key);
  auto bytes = platform::readFile(path);
  if (!bytes) return nullptr;
  if (auto valid = validateImageBytes(*bytes); !valid) {
    LOG(WARNING) << "image cache: dropping " << path.filename().string() << ": "
                 << valid.error().message;
    // The error_code overload keeps a failed removal from throwing. The result is null either way,
    // so the caller fetches the image again.
    std::error_code ec;
    fs::remove(path, ec);
    return nullptr;
  }
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

platform::HttpClient& ImageCacher::http() {
  return http_ ? *http_ : service::APIClient::sharedClient().httpClient();
}

ImageCacher::Ticket ImageCacher::loadImageWithUrlString(const std::string& url, bool persist,
                                                        LoadHandler onLoaded) {
  // Every call takes a new ticket, including calls answered at once. Those tickets are never
  // recorded in ticketUrls_, so cancelling them does nothing.
  const Ticket ticket = nextTicket_++;
  if (auto image = cachedImageForKey(url)) {
    if (onLoaded) onLoaded(image);
    return ticket;
  }
  if (auto image = persistedImageForKey(url)) {
    cacheImage(image, url);
    if (onLoaded) onLoaded(image);
    return ticket;
  }
  // Creates the pending entry on the first waiter. The persist flag is OR-ed, so a single waiter
  // asking for it makes the fetched image be written.
  auto& load = pending_[url];
  load.persist = load.persist || persist;
  load.handlers.emplace_back(ticket, std::move(onLoaded));
  ticketUrls_[ticket] = url;
  if (!load.operation) {
    platform::HttpRequest request;
    request.url = url;
    // The address is captured by value because the pending entry may be gone when the completion
    // runs. The completion reaches the cacher through the weak handle rather than `this`, and does
    // nothing when the handle yields null.
    load.operation = http().start(std::move(request), [weak = weak_.get(), url](const auto& op) {
      if (ImageCacher* self = weak.get()) self->finishLoad(url, *op);
    });
  }
  return ticket;
}

void ImageCacher::cancelLoad(Ticket ticket) {
  auto t = ticketUrls_.find(ticket);
  if (t == ticketUrls_.end()) return;
  const std::string url = t->second;
  ticketUrls_.erase(t);
  auto p = pending_.find(url);
  if (p == pending_.end()) return;
  auto& handlers = p->second.handlers;
  // Removes only this ticket's handler. The request keeps running while any other waiter remains;
  // it is cancelled and forgotten with the last one.
  std::erase_if(handlers, [ticket](const auto& h) { return h.first == ticket; });
  if (handlers.empty()) {
    if (p->second.operation) p->second.operation->cancel();
    pending_.erase(p);
  }
}

void ImageCacher::finishLoad(const std::string& url, const platform::HttpOperation& operation) {
  auto p = pending_.find(url);
  if (p == pending_.end()) return;
  // The entry is moved out and erased, and its tickets unmapped, before any handler runs. A
  // handler that cancels its own ticket, or loads the same address again, therefore finds no stale
  // state.
  PendingLoad load = std::move(p->second);
  pending_.erase(p);
  for (const auto& [ticket, handler] : load.handlers) ticketUrls_.erase(ticket);

  const auto& response = operation.response();
  // Replaced on every branch below: no response gives the transport's error; a status outside 200
  // to 299 gives an error carrying that status, such as 404; a valid body gives the bytes.
  LoadResult result = Error("image cache: no image");
  if (!operation.hasResponse()) {
    result = Error("image request failed: " + operation.errorMessage(), operation.errorCode());
  } else if (response.statusCode < 200 || response.statusCode > 299) {
    result = Error("image request failed with HTTP status " + std::to_string(response.statusCode),
                   response.statusCode);
  } else {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(response.body.begin(),
                                                                   response.body.end());
    if (auto valid = validateImageBytes(*bytes); !valid) {
      result = valid.error().withContext("image from the network");
    } else {
      cacheImage(bytes, url);
      if (load.persist) {
        // A write failure is only logged; the waiters still receive the image.
        if (auto persisted = persistImage(bytes, url); !persisted) {
          LOG(WARNING) << persisted.error().message;
        }
      }
      result = bytes;
    }
  }
  for (const auto& [ticket, handler] : load.handlers) {
    if (handler) handler(result);
  }
}

void ImageCacher::didReceiveMemoryWarning() {
  lru_.clear();
  entries_.clear();
  memoryBytes_ = 0;
}

}  // namespace kv::viewing
