// DevService: lifecycle, authentication, faults for tests, the upload path (token, storage
// endpoint, completion), processing, the push channel's routes, media and web pages. The read
// queries, accounts and missions are in DevServiceRoutes.cpp.
#include "DevService.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <cstdio>
#include <ctime>
#include <fstream>

#include "CertificateAuthority.h"
#include "MissionSeeds.h"
#include "PanoramaProcessor.h"
#include "PlatformRoutes.h"
#include "PushChannel.h"
#include "ServiceDatabase.h"
#include "ServiceHttp.h"
#include "ViewerPages.h"
#include "platform/Base64.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Log.h"

namespace kv::devservice {

using nlohmann::json;
using namespace http;

namespace {

// Added to now() to give the "expires" value of each upload policy, so a token can be used for one
// hour.
constexpr double kTokenLifetimeSeconds = 3600;
// 64 << 20 = 67,108,864 bytes is the limit on a whole request body. 64 << 10 = 65,536 bytes is the
// limit on each non-file form field.
constexpr std::size_t kMaxUploadBytes = 64u << 20;
constexpr std::size_t kMaxFieldBytes = 64u << 10;

// Whole seconds held as a double, the same form used for "expires" and for the stored timestamps.
double now() { return static_cast<double>(std::time(nullptr)); }

// Each random byte picks one of the alphabet's 57 characters by remainder, so the result has
// exactly `length` characters. For example, byte 60 gives 60 % 57 = 3, which is 'd'.
std::string randomHandle(std::size_t length) {
  static const char* alphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::vector<unsigned char> b(length);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  std::string out;
  for (unsigned char c : b) out += alphabet[c % 57];
  return out;
}

// Lengths are compared first. Only equal-length strings reach CRYPTO_memcmp, whose running time
// does not depend on where the bytes differ.
bool constantTimeEqual(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Incremental MD5 of the stored file, for the "Content-MD5" check.
class Md5 {
 public:
  Md5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr); }
  ~Md5() { EVP_MD_CTX_free(ctx_); }
  void update(const char* data, std::size_t n) { EVP_DigestUpdate(ctx_, data, n); }
  // Finalizes the digest context, so it is called once, after all update calls.
  std::string hex() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, d, &n);
    return platform::hexEncode({d, n});
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace

DevService::DevService(DevServiceOptions options) : options_(std::move(options)) {}

DevService::~DevService() { stop(); }

// libsodium must be initialized before crypto_pwhash is used. If open() fails, the unique_ptr
// destroys the service, and its destructor runs stop() on whatever was started.
Result<std::unique_ptr<DevService>> DevService::start(DevServiceOptions options) {
  if (sodium_init() < 0) return Error("libsodium cannot start");
  std::unique_ptr<DevService> svc(new DevService(std::move(options)));
  if (auto st = svc->open(); !st) return st.error();
  return svc;
}

// The order is fixed. The certificates must exist before the TLS server is built, the database
// before the push channel and the mission seeds, the secret before any policy or password digest,
// and the routes before listening.
Status DevService::open() {
  const auto& dir = options_.dataDir;
  if (dir.empty()) return Error("no data directory");
  // The empty name creates the data directory itself.
  for (const char* sub : {"", "uploads", "panoramas"}) {
    if (auto st = platform::makeDirectories(dir / sub, 0700); !st) return st.error();
  }
  auto ca = CertificateAuthority::openOrCreate(dir / "tls");
  if (!ca) return ca.error().withContext("certificates");
  // ca_ owns the certificate and key that the TLS server borrows below, so it must outlive
  // server_.
  ca_ = std::make_unique<CertificateAuthority>(std::move(*ca));
  auto db = ServiceDatabase::open(dir / "service.sqlite");
  if (!db) return db.error().withContext("database");
  db_ = std::move(*db);
  push_ = std::make_unique<PushChannel>(*db_);

  auto secret = platform::readTextFile(dir / "secret");
  // A stored secret is reused only if it is exactly 64 characters long. Otherwise a new one is
  // saved, and upload policies signed with the old secret then fail their signature check.
  if (secret && secret->size() == 64) {
    secret_ = *secret;
  } else {
    secret_ = randomHex(32);
    if (auto st = platform::writeFileAtomically(dir / "secret", secret_, 0600); !st)
      return st.error();
  }

  seedMissions(*db_);

  server_ = std::make_unique<httplib::SSLServer>(ca_->serverCertificate(), ca_->serverKey());
  if (!server_->is_valid()) return Error("TLS server cannot start");
  // Requests whose body exceeds kMaxUploadBytes are refused by the server before any handler runs.
  server_->set_payload_max_length(kMaxUploadBytes);
  server_->set_read_timeout(30);
  server_->set_write_timeout(30);
  server_->set_keep_alive_timeout(30);
  // Each connection holds a worker for as long as it stays open; a browser keeps six or more
  // open per page (some idle, speculative), which starved the default eight workers.
  server_->new_task_queue = [] { return new httplib::ThreadPool(48); };
  // An exception thrown by a handler becomes a generic 500 and is not passed on to the client.
  server_->set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                    std::exception_ptr) {
    sendError(res, 500, "Server error", "The service could not handle the request.");
  });
  server_->set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    // A handler that already wrote an error body keeps it. The text below only fills empty error
    // responses.
    if (!res.body.empty()) return;
    // When sendBrowserError reports that it wrote the response, nothing more is done. Otherwise
    // sendError writes the default text.
    if (sendBrowserError(req, res, res.status, res.status == 404 ? "Not found" : "Request failed",
                         res.status == 404 ? "There is nothing at this address."
                                           : "The request could not be handled."))
      return;
    if (res.status == 404)
      sendError(res, 404, "Not found", "There is nothing at " + req.path + ".");
    else
      sendError(res, res.status, "Request failed", "The request could not be handled.");
  });
  // Runs before route matching for every request. It enforces the length rule first, then any
  // pending test fault.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // A body of unknown length would be read until the client closes or the read time-out: one
    // request could hold a worker for half a minute. Such a request is refused at once.
    if ((req.method == "POST" || req.method == "PUT" || req.method == "PATCH") &&
        !req.has_header("Content-Length") &&
        req.get_header_value("Transfer-Encoding").find("chunked") == std::string::npos) {
      // The unread body is still on the connection, so the connection is closed instead of reused.
      res.set_header("Connection", "close");
      sendError(res, 411, "Length required", "The request has a body of unknown length.");
      return httplib::Server::HandlerResponse::Handled;
    }
    return applyFault(req, res) ? httplib::Server::HandlerResponse::Handled
                                : httplib::Server::HandlerResponse::Unhandled;
  });
  registerRoutes();

  if (options_.port == 0) {
    // Port 0 asks for any free port. A bind failure leaves port_ at 0 or below, and the check
    // below turns that into an error.
    port_ = server_->bind_to_any_port(options_.host);
  } else {
    port_ = server_->bind_to_port(options_.host, options_.port) ? options_.port : -1;
  }
  if (port_ <= 0)
    return Error("cannot listen on " + options_.host + ":" + std::to_string(options_.port));

  // Panoramas accepted before a restart are processed now.
  if (auto rows = db_->query("SELECT id FROM panoramas WHERE state = 2 ORDER BY id"); rows) {
    // Rows in state 2 are the ones processingLoop works through. They are queued before the
    // processing thread starts.
    for (const auto& r : *rows) processQueue_.push_back(r["id"].get<std::int64_t>());
  }
  processThread_ = std::thread([this] { processingLoop(); });
  // open() waits until the server is running, so a caller can connect as soon as start() returns.
  serverThread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
  return Status::Ok();
}

void DevService::stop() {
  {
    std::lock_guard lock(processMu_);
    // stopping_ makes stop() run only once, even though the destructor calls it again.
    if (stopping_) return;
    stopping_ = true;
  }
  // The upload hold is released before the server is stopped, so no worker stays blocked in
  // handleStorageUpload waiting for a release.
  processCv_.notify_all();
  {
    std::lock_guard lock(holdMu_);
    holdUploads_ = false;
  }
  holdCv_.notify_all();
  // The push channel is shut down before the server stops.
  if (push_) push_->shutdown();
  if (server_) server_->stop();
  if (serverThread_.joinable()) serverThread_.join();
  if (processThread_.joinable()) processThread_.join();
}

void DevService::setPublicBaseUrl(std::string url) {
  std::lock_guard lock(urlMu_);
  publicBaseUrl_ = std::move(url);
}

std::string DevService::baseUrl() const {
  {
    std::lock_guard lock(urlMu_);
    if (!publicBaseUrl_.empty()) return publicBaseUrl_;
  }
  // Without a public URL, the address is built from the bound host and port and always ends with
  // "/".
  return "https://" + options_.host + ":" + std::to_string(port_) + "/";
}

std::filesystem::path DevService::caFile() const { return ca_->caFile(); }

std::filesystem::path DevService::panoramaDir(std::int64_t id) const {
  return options_.dataDir / "panoramas" / std::to_string(id);
}

// --- Test controls ------------------------------------------------------------------------------

void DevService::replyNext(std::string pathPrefix, int status, std::string body,
                           std::string contentType) {
  std::lock_guard lock(faultsMu_);
  faults_.push_back({std::move(pathPrefix), status, std::move(body), std::move(contentType)});
}

bool DevService::applyFault(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(faultsMu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // The first fault whose prefix starts the path wins, in the order the faults were added. Each
    // fault answers a single request and is then removed. An empty prefix matches every path.
    if (req.path.compare(0, it->prefix.size(), it->prefix) == 0) {
      res.status = it->status;
      res.set_content(it->body, it->contentType);
      faults_.erase(it);
      return true;
    }
  }
  return false;
}

void DevService::holdStorageUploads(bool hold) {
  {
    std::lock_guard lock(holdMu_);
    holdUploads_ = hold;
  }
  holdCv_.notify_all();
}

bool DevService::waitForHeldUpload(std::chrono::milliseconds timeout) {
  std::unique_lock lock(holdMu_);
  // Returns true once at least one storage upload is blocked by holdStorageUploads(true), or false
  // if the timeout passes first.
  return holdCv_.wait_for(lock, timeout, [&] { return heldUploads_ > 0; });
}

void DevService::pauseProcessing(bool paused) {
  {
    std::lock_guard lock(processMu_);
    processingPaused_ = paused;
  }
  processCv_.notify_all();
}

bool DevService::waitUntilProcessed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(processMu_);
  // Both conditions are needed: the queue is already empty while processOne is still running the
  // last item.
  return processCv_.wait_for(lock, timeout,
                             [&] { return processQueue_.empty() && !processing_; });
}

bool DevService::sendPush(const std::string& deviceToken, json payload) {
  return push_->send(deviceToken, std::move(payload));
}

// --- Authentication ------------------------------------------------------------------------------

std::string DevService::hashPassword(const std::string& password) const {
  char out[crypto_pwhash_STRBYTES];
  // The fast option uses libsodium's lowest cost limits instead of its interactive ones.
  auto ops = options_.fastPasswordHashing ? crypto_pwhash_OPSLIMIT_MIN
                                          : crypto_pwhash_OPSLIMIT_INTERACTIVE;
  auto mem = options_.fastPasswordHashing ? crypto_pwhash_MEMLIMIT_MIN
                                          : crypto_pwhash_MEMLIMIT_INTERACTIVE;
  // An empty string signals that hashing failed.
  if (crypto_pwhash_str(out, password.data(), password.size(), ops, mem) != 0) return {};
  return out;
}

bool DevService::verifyPassword(const std::string& email, const std::string& hash,
                                const std::string& password) {
  // Hashing is slow by design; a keyed digest of pairs already verified (kept in memory only)
  // spares repeating it for every request of a signed-in client.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  // The stored hash is part of the digest input, so a changed password hash no longer matches an
  // entry kept from before.
  std::string material = email + '\0' + password + '\0' + hash;
  HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
       reinterpret_cast<const unsigned char*>(material.data()), material.size(), mac, &macLen);
  sodium_memzero(material.data(), material.size());
  std::string digest = platform::hexEncode({mac, macLen});
  {
    std::lock_guard lock(passwordMu_);
    // A match in this cache skips crypto_pwhash_str_verify. On a miss, the full check runs below.
    for (const auto& [e, d] : verified_)
      if (e == email && constantTimeEqual(d, digest)) return true;
  }
  if (crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) != 0) return false;
  std::lock_guard lock(passwordMu_);
  // Each email keeps only its latest verified digest. A failed check leaves the existing entry in
  // place.
  std::erase_if(verified_, [&](const auto& p) { return p.first == email; });
  verified_.emplace_back(email, digest);
  return true;
}

std::optional<DevService::User> DevService::authenticate(const httplib::Request& req) {
  std::string header = req.get_header_value("Authorization");
  // Only the Basic scheme is accepted. The remainder after the six characters of "Basic " is
  // decoded as Base64.
  if (header.rfind("Basic ", 0) != 0) return std::nullopt;
  auto decoded = platform::base64Decode(header.substr(6));
  if (!decoded) return std::nullopt;
  std::string pair(decoded->begin(), decoded->end());
  // The pair is split at the first colon, so a password may contain colons but an email may not.
  auto colon = pair.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string email = pair.substr(0, colon), password = pair.substr(colon + 1);
  // The decoded pair, and later the password copy, are wiped once they are no longer needed.
  sodium_memzero(pair.data(), pair.size());
  auto row = db_->queryOne(
      "SELECT id, email, name, handle, password_hash FROM users WHERE email = ?", {email});
  if (!row || row->is_null()) return std::nullopt;
  // The email and hash passed in come from the database row, not from the request.
  bool ok = verifyPassword((*row)["email"], (*row)["password_hash"], password);
  sodium_memzero(password.data(), password.size());
  if (!ok) return std::nullopt;
  return User{(*row)["id"], (*row)["email"], (*row)["name"], (*row)["handle"]};
}

std::optional<DevService::User> DevService::requireUser(const httplib::Request& req,
                                                        httplib::Response& res) {
  auto user = authenticate(req);
  if (!user) sendError(res, 401, "Unauthorized", "Please log in again.");
  return user;
}

std::optional<DevService::User> DevService::requireOwner(const httplib::Request& req,
                                                         httplib::Response& res, std::int64_t id) {
  auto user = requireUser(req, res);
  if (!user) return std::nullopt;
  // An unknown panorama gives 404, and one owned by another user gives 403.
  auto row = db_->queryOne("SELECT user_id FROM panoramas WHERE id = ?", {id});
  if (!row || row->is_null()) {
    sendError(res, 404, "Not found", "No such panorama.");
    return std::nullopt;
  }
  if ((*row)["user_id"] != user->id) {
    sendError(res, 403, "Forbidden", "This panorama belongs to someone else.");
    return std::nullopt;
  }
  return user;
}

void DevService::registerRoutes() {
  registerUploadRoutes();
  registerQueryRoutes();
  registerAccountRoutes();
  registerMissionRoutes();
  registerViewerRoutes();
  registerWebRoutes();
  // Platform routes receive the server and the database directly instead of this service.
  registerPlatformRoutes(*server_, *db_);
  registerHandleRoutes();
}

// --- Upload: token, storage endpoint, completion ------------------------------------------------

std::string DevService::signPolicy(const std::string& policy) const {
  // The HMAC-SHA256 of the Base64 policy text under the service secret, as lowercase hexadecimal.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
       reinterpret_cast<const unsigned char*>(policy.data()), policy.size(), mac, &macLen);
  return platform::hexEncode({mac, macLen});
}

void DevService::registerUploadRoutes() {
  server_->Get("/mapi/panoramas/upload_token", guarded([this](const httplib::Request& req,
                                                              httplib::Response& res) {
    auto user = requireUser(req, res);
    if (!user) return;
    // Each token is inserted with a null file_path. handleStorageUpload treats a null file_path as
    // "not yet used".
    std::string token = randomHex(32);
    if (!db_->execute("INSERT INTO upload_tokens(token, user_id, created_at) VALUES (?, ?, ?)",
                      {token, user->id, now()})) {
      return sendError(res, 500, "Server error", "No upload token could be issued.");
    }
    ++tokensIssued_;
    json policyDoc = {{"token", token}, {"expires", now() + kTokenLifetimeSeconds}};
    std::string policyText = policyDoc.dump();
    // The signature covers this Base64 text, so the upload check signs exactly the policy string
    // the client sends back.
    std::string policy = platform::base64Encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(policyText.data()),
                                      policyText.size()));
    sendJson(res, {{"url", baseUrl() + "storage/upload"},
                   {"success_action_redirect",
                    serviceUrl() + "panoramas/upload_complete?token=" + token},
                   {"key", "uploads/" + token + ".jpg"},
                   {"acl", "private"},
                   {"Content-Type", "image/jpeg"},
                   {"policy", policy},
                   {"signature", signPolicy(policy)}});
  }));

  // This route takes a ContentReader, so the body is streamed into the handler instead of
  // buffered. The route is not wrapped in guarded(), so failures are caught here instead.
  server_->Post("/storage/upload", [this](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
    try {
      handleStorageUpload(req, res, reader);
    } catch (...) {
      sendError(res, 500, "Server error", "The upload could not be stored.");
    }
  });

  server_->Get("/mapi/panoramas/upload_complete",
               guarded([this](const httplib::Request& req, httplib::Response& res) {
                 completeUpload(req, res);
               }));
}

void DevService::handleStorageUpload(const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
  // Only multipart bodies can be read part by part by the reader below.
  if (!req.is_multipart_form_data())
    return sendError(res, 400, "Upload failed", "The upload must be a multipart form.");
  std::map<std::string, std::string> fields;
  std::string currentName;
  bool inFile = false, sawFile = false, tooLarge = false;
  std::size_t fileBytes = 0;
  Md5 md5;
  auto tmpPath = options_.dataDir / "uploads" / ("incoming-" + randomHex(8) + ".part");
  // The partial file goes on every way out (refusals and exceptions alike) but success.
  struct PartialFile {
    // Holds a reference to tmpPath, which lives for the whole function. The file is removed on
    // every return path and on exceptions, unless kept is set to true.
    const std::filesystem::path& path;
    bool kept = false;
    ~PartialFile() {
      std::error_code ignored;
      if (!kept) std::filesystem::remove(path, ignored);
    }
  } partial{tmpPath};
  std::ofstream out;
  bool held = false;

  // The first callback runs at the start of each part. The second callback receives the body of
  // that part in chunks. Returning false from either one stops the read, and `complete` is then
  // false.
  bool complete = reader(
      [&](const httplib::MultipartFormData& part) {
        currentName = part.name;
        inFile = part.name == "file";
        if (inFile) {
          // A second part named "file" ends the read.
          if (sawFile) return false;
          sawFile = true;
          out.open(tmpPath, std::ios::binary | std::ios::trunc);
          if (!out) return false;
        }
        return true;
      },
      [&](const char* data, std::size_t n) {
        if (!inFile) {
          std::string& v = fields[currentName];
          // Field values build up across chunks. Once the next chunk would push a field past
          // 65,536 bytes, the read stops and tooLarge records why.
          if (v.size() + n > kMaxFieldBytes) {
            tooLarge = true;
            return false;
          }
          v.append(data, n);
          return true;
        }
        out.write(data, static_cast<std::streamsize>(n));
        md5.update(data, n);
        fileBytes += n;
        // Only the first file chunk can be held, so a held upload is stored partly on disk while
        // it waits. heldUploads_ counts the waiting uploads for waitForHeldUpload.
        if (!held) {
          held = true;
          std::unique_lock lock(holdMu_);
          if (holdUploads_) {
            ++heldUploads_;
            holdCv_.notify_all();
            holdCv_.wait(lock, [&] { return !holdUploads_; });
            --heldUploads_;
          }
        }
        // A failed write stops the read.
        return static_cast<bool>(out);
      });
  out.close();
  if (!complete) {
    if (tooLarge) return sendError(res, 413, "Upload failed", "A form field is too large.");
    LOG(INFO) << "devservice: storage upload ended before its body was complete";
    return sendError(res, 400, "Upload failed", "The upload was incomplete.");
  }
  // A file part with no bytes counts as no file.
  if (!sawFile || fileBytes == 0) {
    return sendError(res, 400, "Upload failed", "The form has no file.");
  }

  // The token: a policy signed by this service, naming an upload token not yet used.
  const std::string policy = fields["policy"];
  // The checks happen after the whole body is stored. They run in this order: signature, policy
  // decoding, expiry, unused token, redirect, and Content-MD5.
  if (policy.empty() || !constantTimeEqual(signPolicy(policy), fields["signature"])) {
    return sendError(res, 403, "Upload refused", "The upload token is not valid.");
  }
  auto policyBytes = platform::base64Decode(policy);
  auto policyDoc =
      policyBytes ? platform::json::parse(std::string(policyBytes->begin(), policyBytes->end()))
                  : Result<json>(Error("bad policy"));
  if (!policyDoc || !policyDoc->is_object()) {
    return sendError(res, 403, "Upload refused", "The upload token is not valid.");
  }
  std::string token = platform::json::stringForKeyPath(*policyDoc, "token");
  if (platform::json::numberForKeyPath(*policyDoc, "expires") < now()) {
    return sendError(res, 403, "Upload refused", "The upload token has expired.");
  }
  auto row = db_->queryOne("SELECT id, file_path FROM upload_tokens WHERE token = ?", {token});
  // An unknown token gets the same answer as a token that was already used.
  if (!row || row->is_null() || !(*row)["file_path"].is_null()) {
    return sendError(res, 403, "Upload refused", "The upload token was already used.");
  }
  // The redirect must lead back to this service's completion address for this token.
  const std::string expectedRedirect = serviceUrl() + "panoramas/upload_complete?token=" + token;
  const std::string redirect = fields["success_action_redirect"];
  // The redirect must start with the expected address and may continue only with '&'. For example,
  // "…?token=abc&x=1" passes, but "…?token=abcd" fails because 'd' follows the prefix.
  if (redirect.compare(0, expectedRedirect.size(), expectedRedirect) != 0 ||
      (redirect.size() > expectedRedirect.size() && redirect[expectedRedirect.size()] != '&')) {
    return sendError(res, 400, "Upload refused", "The redirect address is not this service's.");
  }
  // "Content-MD5": Base64 of the file's MD5 digest written as lowercase hexadecimal text.
  std::string hex = md5.hex();
  // The 16-byte digest becomes 32 hexadecimal characters, and their Base64 encoding is 44
  // characters. The header is compared with that text.
  std::string expectedMd5 = platform::base64Encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()));
  if (!req.has_header("Content-MD5")) {
    return sendError(res, 400, "Upload failed", "The Content-MD5 header is missing.");
  }
  if (!constantTimeEqual(req.get_header_value("Content-MD5"), expectedMd5)) {
    return sendError(res, 400, "Upload failed", "The file does not match its Content-MD5.");
  }
  std::int64_t tokenId = (*row)["id"];
  auto finalPath = options_.dataDir / "uploads" / (std::to_string(tokenId) + ".jpg");
  std::error_code ec;
  // The file is renamed to "<token id>.jpg" in the uploads folder.
  std::filesystem::rename(tmpPath, finalPath, ec);
  if (ec) {
    return sendError(res, 500, "Upload failed", "The file could not be stored.");
  }
  // The PartialFile guard must not remove anything from now on.
  partial.kept = true;
  (void)db_->execute(
      "UPDATE upload_tokens SET file_path = ?, content_md5 = ?, size = ? WHERE id = ?",
      {finalPath.string(), expectedMd5, static_cast<std::int64_t>(fileBytes), tokenId});
  // The result of the update is ignored, so the response redirects even if recording the file
  // failed.
  ++uploadsStored_;
  // The redirect uses the client's own address, which passed the prefix check above.
  res.set_redirect(redirect, 303);
}

void DevService::completeUpload(const httplib::Request& req, httplib::Response& res) {
  const std::string token = param(req, "token");
  auto tok = db_->queryOne(
      "SELECT t.id, t.user_id, t.file_path, t.content_md5, t.panorama_id FROM upload_tokens t "
      "WHERE t.token = ?", {token});
  // This answers only after handleStorageUpload has recorded a file for the token.
  if (!tok || tok->is_null() || (*tok)["file_path"].is_null())
    return sendError(res, 404, "Upload not found", "No stored upload belongs to this address.");
  const std::int64_t userId = (*tok)["user_id"];
  const std::string md5 = (*tok)["content_md5"];
  const std::string dateCreated = param(req, "dateCreated");

  std::int64_t panoramaId = 0;
  bool created = false;
  // Completing the same upload again gives the same panorama. The token's panorama_id is used
  // first, then a match on user, MD5 and creation date. Otherwise a new panorama is inserted with
  // state 2 and the file is moved into its folder.
  Status st = db_->transaction([&]() -> Status {
    if (!(*tok)["panorama_id"].is_null()) {
      panoramaId = (*tok)["panorama_id"];
      return Status::Ok();
    }
    // The same upload completed again (same user, file and creation date) is the same panorama.
    auto existing = db_->queryOne(
        "SELECT id FROM panoramas WHERE user_id = ? AND content_md5 = ? AND date_created = ?",
        {userId, md5, dateCreated});
    if (!existing) return existing.error();
    if (!existing->is_null()) {
      panoramaId = (*existing)["id"];
    } else {
      json tags = json::array();
      // Empty "tags[]" values are skipped.
      for (auto [it, end] = req.params.equal_range("tags[]"); it != end; ++it)
        if (!it->second.empty()) tags.push_back(it->second);
      json address = json::object();
      // Parameters named "address-City" and similar are stored under the key after the
      // eight-character prefix. The location title comes from City, then Name, then an empty
      // string.
      for (const auto& [k, v] : req.params)
        if (k.rfind("address-", 0) == 0) address[k.substr(8)] = v;
      auto lat = paramDouble(req, "lat"), lng = paramDouble(req, "lng");
      auto hfov = paramDouble(req, "horizontalFov"), vfov = paramDouble(req, "verticalFov");
      auto id = db_->execute(
          "INSERT INTO panoramas(user_id, handle, state, title, description, tags, lat, lng, "
          "location_title, address, horizontal_fov, vertical_fov, date_created, "
          "share_when_finished, email_when_done, mission_submit, apn_token, content_md5, "
          "published_at) VALUES (?, ?, 2, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {userId, randomHandle(10), param(req, "title"), param(req, "description"), jsonText(tags),
           lat ? json(*lat) : json(), lng ? json(*lng) : json(),
           address.value("City", address.value("Name", std::string())), jsonText(address),
           hfov ? json(*hfov) : json(), vfov ? json(*vfov) : json(), dateCreated,
           param(req, "shareWhenFinished") == "1", param(req, "emailWhenDone") == "1",
           param(req, "missionSubmit") == "1",
           req.has_param("apn_token") ? json(param(req, "apn_token")) : json(), md5, now()});
      if (!id) return id.error();
      panoramaId = *id;
      created = true;
      std::error_code ec;
      std::filesystem::create_directories(panoramaDir(panoramaId), ec);
      // Any error from creating the directory is overwritten by the rename result. A failed rename
      // ends the transaction with an error.
      std::filesystem::rename((*tok)["file_path"].get<std::string>(),
                              panoramaDir(panoramaId) / "original.jpg", ec);
      if (ec) return Error("cannot keep the uploaded file: " + ec.message());
    }
    auto upd = db_->execute("UPDATE upload_tokens SET panorama_id = ? WHERE id = ?",
                            {panoramaId, (*tok)["id"]});
    if (!upd) return upd.error();
    return Status::Ok();
  });
  if (!st) {
    LOG(ERROR) << "devservice: completing an upload: " << st.error().message;
    return sendError(res, 500, "Upload failed", "The panorama could not be created.");
  }
  json answer;
  // Points, the reward check and queuing apply only to a newly created panorama. For example, a
  // user's first, tenth and hundredth panoramas each add a reward.
  if (created) {
    addPoints(userId, 10);
    auto count = db_->queryOne("SELECT COUNT(*) AS n FROM panoramas WHERE user_id = ?", {userId});
    std::int64_t n = count && !count->is_null() ? (*count)["n"].get<std::int64_t>() : 0;
    if (n == 1 || n == 10 || n == 100)
      answer["reward"] = {{"title", n == 1 ? "Your first panorama is on Kelvora!"
                                            : "You have published " + std::to_string(n) +
                                                  " panoramas!"},
                          {"type", 1}};
    // The panorama is queued after the transaction has finished, so processOne finds a row in
    // state 2.
    enqueueProcessing(panoramaId);
  } else {
    // A repeat of an upload already accepted: its file is not needed again.
    std::error_code ec;
    // After a first completion, the file has already been moved and this path no longer exists.
    // Only a file that matched an existing panorama is removed here.
    if (auto path = (*tok)["file_path"].get<std::string>(); std::filesystem::exists(path, ec))
      std::filesystem::remove(path, ec);
  }
  auto pano = db_->queryOne("SELECT handle FROM panoramas WHERE id = ?", {panoramaId});
  answer["panorama_id"] = panoramaId;
  const std::string handle =
      pano && !pano->is_null() ? (*pano)["handle"].get<std::string>() : std::string();
  answer["handle"] = handle;
  // If the handle lookup fails, the handle is empty, and the thumbnail address is built with it
  // anyway.
  answer["facebook_thumbnail_url"] = baseUrl() + "media/panoramas/" + handle + "/facebook.jpg";
  answer["ranking"] = ranking(userId);
  sendJson(res, answer);
}

// --- Processing --------------------------------------------------------------------------------

void DevService::enqueueProcessing(std::int64_t id) {
  {
    std::lock_guard lock(processMu_);
    processQueue_.push_back(id);
  }
  // Wakes processingLoop, and also any waitUntilProcessed caller whose condition has changed.
  processCv_.notify_all();
}

void DevService::processingLoop() {
  std::unique_lock lock(processMu_);
  while (true) {
    // While paused, the queue keeps growing but nothing is taken from it. Stopping returns even
    // with items left, and those rows, still in state 2, are queued again by the next open().
    processCv_.wait(lock,
                    [&] { return stopping_ || (!processingPaused_ && !processQueue_.empty()); });
    if (stopping_) return;
    std::int64_t id = processQueue_.front();
    processQueue_.pop_front();
    // processing_ is set before the lock is released, so waitUntilProcessed cannot see an empty
    // queue and an idle worker in between.
    processing_ = true;
    // The lock is released during processOne, so enqueueProcessing and the test controls do not
    // wait for the image work.
    lock.unlock();
    processOne(id);
    lock.lock();
    processing_ = false;
    processCv_.notify_all();
  }
}

void DevService::processOne(std::int64_t id) {
  auto row = db_->queryOne(
      "SELECT horizontal_fov, vertical_fov, apn_token, share_when_finished FROM panoramas "
      "WHERE id = ? AND state = 2", {id});
  // A panorama that was deleted or has left state 2 is skipped.
  if (!row || row->is_null()) return;  // deleted meanwhile
  auto dir = panoramaDir(id);
  auto bytes = platform::readFile(dir / "original.jpg");
  // A missing or non-numeric field of view becomes 0, which means unknown here and below.
  double hfov = (*row)["horizontal_fov"].is_number() ? (*row)["horizontal_fov"].get<double>() : 0;
  double vfov = (*row)["vertical_fov"].is_number() ? (*row)["vertical_fov"].get<double>() : 0;
  Result<ProcessedPanorama> done = bytes ? processPanorama(*bytes, hfov, vfov, dir)
                                         : Result<ProcessedPanorama>(bytes.error());
  if (!done) {
    // The update to state 4 applies only if the row is still in state 2.
    LOG(WARNING) << "devservice: panorama " << id << " failed: " << done.error().message;
    (void)db_->execute("UPDATE panoramas SET state = 4 WHERE id = ? AND state = 2", {id});
    return;
  }
  if (!(hfov > 0)) hfov = 360;
  // An unknown horizontal field of view becomes 360. An unknown vertical one follows the image
  // shape, capped at 180. For example, 8000×2000 gives 360 × 2000 / 8000 = 90, and 8000×4000 gives
  // 180.
  if (!(vfov > 0)) vfov = std::min(180.0, hfov * done->height / done->width);
  (void)db_->execute(
      "UPDATE panoramas SET state = 5, width = ?, height = ?, levels = ?, horizontal_fov = ?, "
      "vertical_fov = ? WHERE id = ? AND state = 2",
      {done->width, done->height, json(done->levels).dump(), hfov, vfov, id});
  // The update result is not checked, so this line and the notification below also follow a failed
  // update.
  LOG(INFO) << "devservice: panorama " << id << " published";
  // A notification is sent only when the panorama was stored with a string apn_token.
  if ((*row)["apn_token"].is_string()) {
    push_->send((*row)["apn_token"].get<std::string>(),
                {{"aps", {{"alert", "Your panorama is ready."}, {"sound", "default"}}},
                 {"image_id", id},
                 {"shareWhenFinished", (*row)["share_when_finished"].get<std::int64_t>() != 0}});
  }
}

// --- Push channel, media and web pages -----------------------------------------------------------

void DevService::registerWebRoutes() {
  // Registering a device needs no user login. The answer holds the device token and channel key
  // that /push/poll requires.
  server_->Post("/push/register", guarded([this](const httplib::Request&, httplib::Response& res) {
    auto reg = push_->registerDevice();
    if (!reg) return sendError(res, 500, "Server error", "The device could not be registered.");
    sendJson(res, {{"deviceToken", reg->deviceToken}, {"channelKey", reg->channelKey}});
  }));
  server_->Get("/push/poll", guarded([this](const httplib::Request& req, httplib::Response& res) {
    std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) != 0)
      return sendError(res, 401, "Unauthorized", "The channel key is missing.");
    // The "wait" parameter, in seconds, is turned into milliseconds for how long poll may wait.
    auto wait = std::chrono::milliseconds(paramInt(req, "wait", 20, 0, 25) * 1000);
    // The channel key is whatever follows the seven characters of "Bearer ". The device token
    // comes from its own header.
    auto got = push_->poll(req.get_header_value("X-Device-Token"), auth.substr(7), wait);
    if (!got) return sendError(res, 401, "Unauthorized", "Unknown device or wrong channel key.");
    sendJson(res, {{"notifications", *got}});
  }));

  // Processed images. Every part of the path is checked against a fixed pattern before it names
  // a file, so no request can reach outside the panorama's folder.
  server_->Get(
      R"(/media/panoramas/([A-Za-z0-9]{1,32})/()"
      R"((faces/(left|front|right|back|up|down)\.jpg)|)"
      R"((tiles/(left|front|right|back|up|down)/\d{1,2}/\d{1,3}_\d{1,3}\.jpg)|)"
      R"(thumb\.jpg|facebook\.jpg|square\.jpg|original\.jpg))",
      guarded([this](const httplib::Request& req, httplib::Response& res) {
        // Published media by the panorama's random handle; the original (with its GPS tags)
        // only to its owner, whatever the panorama's state.
        auto row = db_->queryOne("SELECT id, user_id, state FROM panoramas WHERE handle = ?",
                                 {req.matches[1].str()});
        // The route pattern limits match 1 to a handle of 1–32 letters and digits, and match 2 to
        // a listed file name, so panoramaDir(id) / match 2 cannot leave the panorama folder.
        if (!row || row->is_null()) return sendError(res, 404, "Not found", "No such panorama.");
        const std::int64_t id = (*row)["id"];
        if (req.matches[2].str() == "original.jpg") {
          // A missing login and a non-owner both get the same 404 as an unknown handle, so the
          // answer does not show that the handle exists.
          auto user = authenticate(req);
          if (!user || user->id != (*row)["user_id"].get<std::int64_t>())
            return sendError(res, 404, "Not found", "No such panorama.");
        } else if ((*row)["state"] != 5) {
          return sendError(res, 404, "Not found", "No such panorama.");
        }
        auto bytes = platform::readFile(panoramaDir(id) / req.matches[2].str());
        if (!bytes) return sendError(res, 404, "Not found", "This image is not ready.");
        res.set_content(reinterpret_cast<const char*>(bytes->data()), bytes->size(), "image/jpeg");
      }));

  // Each page's HTML is built once at registration and captured by value in its handler.
  const std::pair<const char*, const char*> pages[] = {
      {"/", "Kelvora"},
      {"/about", "About Kelvora"},
      {"/terms-of-use", "Terms of use"},
      {"/privacy-policy", "Privacy policy"},
      {"/how-to-shoot-panoramas/", "How to shoot panoramas"},
      {"/photographer_agreement", "Photographer agreement"},
  };
  for (const auto& [path, title] : pages) {
    std::string html =
        sitePage(title, "<p>This is the local stand-in of the Kelvora web site.</p>");
    server_->Get(path, [html](const httplib::Request&, httplib::Response& res) {
      res.set_content(html, "text/html");
    });
  }
}

}  // namespace kv::devservice
