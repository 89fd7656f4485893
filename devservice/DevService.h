// DevService: a stand-in for the Kelvora web service and its storage endpoint, for tests and
// local runs. One process (or one object in a test) serving HTTPS on loopback with its own
// certificate authority (CertificateAuthority), keeping its data in a directory:
//   DIR/tls/            the CA and server identity (ca.pem is what clients trust)
//   DIR/service.sqlite  users, panoramas, favourites, missions, tokens, push devices
//   DIR/secret          the key that signs upload tokens (0600)
//   DIR/uploads/        files stored by the storage endpoint, named by the service
//   DIR/panoramas/ID/   an accepted panorama: original.jpg, faces, tiles, thumbnails
//
// Addresses (BASE = https://127.0.0.1:PORT/):
//   BASE mapi/...                the JSON interface (every request the application sends)
//   BASE storage/upload          the storage endpoint an upload token names
//   BASE push/register, push/poll  the push channel (PushChannel)
//   BASE media/panoramas/HANDLE/...  processed images of a published panorama, by its random
//                                handle; original.jpg only to its owner
//   BASE image/HANDLE, about, terms-of-use, privacy-policy, how-to-shoot-panoramas/,
//   photographer_agreement       the web pages
// Every failure answers {"error": {"title": ..., "message": ...}} with its HTTP status.
//
// Threads: the HTTP server runs on its own thread pool; panoramas are processed one at a time on
// a processing thread. Every public method is safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Result.h"

namespace httplib {
class ContentReader;
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace kv::devservice {

class CertificateAuthority;
class PushChannel;
class ServiceDatabase;

struct DevServiceOptions {
  std::filesystem::path dataDir;
  std::string host = "127.0.0.1";
  int port = 0;  // 0: an ephemeral port
  // Password hashing cost (libsodium crypto_pwhash). Tests use the minimum to stay fast.
  bool fastPasswordHashing = false;
  // The viewer page's files (resources/viewer); empty: found next to the executable.
  std::filesystem::path viewerDirectory;
};

class DevService {
 public:
  ~DevService();
  // Opens the data directory, creates what is missing, binds and starts serving.
  static Result<std::unique_ptr<DevService>> start(DevServiceOptions options);
  void stop();

  int port() const { return port_; }
  // "https://127.0.0.1:PORT/"
  std::string baseUrl() const;
  // The address clients use when they reach the service through something in between (a test's
  // fault proxy); token, redirect and media addresses then use it. Empty: https://HOST:PORT/.
  void setPublicBaseUrl(std::string url);
  // baseUrl() + "mapi/"
  std::string serviceUrl() const { return baseUrl() + "mapi/"; }
  std::filesystem::path caFile() const;
  ServiceDatabase& database() { return *db_; }

  // Creates an account as registration would; returns its handle.
  Result<std::string> createUser(const std::string& email, const std::string& name,
                                 const std::string& password);

  // --- Controls for tests --------------------------------------------------------------------
  // The next request whose path starts with `pathPrefix` gets this answer instead.
  void replyNext(std::string pathPrefix, int status, std::string body,
                 std::string contentType = "application/json");
  // While held, the storage endpoint stops after the first part of the file has arrived and waits
  // (the upload is "in flight") until released or the service stops.
  void holdStorageUploads(bool hold);
  // Waits until an upload is held in the storage endpoint.
  bool waitForHeldUpload(std::chrono::milliseconds timeout);
  // While paused, accepted panoramas stay in state 2.
  void pauseProcessing(bool paused);
  // Waits until no panorama is waiting for or in processing.
  bool waitUntilProcessed(std::chrono::milliseconds timeout);
  // How many upload tokens were issued and how many storage uploads were stored.
  int tokensIssued() const { return tokensIssued_; }
  int uploadsStored() const { return uploadsStored_; }
  // Publishes `jpeg` as a panorama of the user with `userHandle` (processing it before it
  // returns); returns the panorama's handle. Tests and page fixtures.
  Result<std::string> publishPanoramaForTesting(const std::string& userHandle,
                                                const std::vector<std::uint8_t>& jpeg,
                                                double horizontalFovDeg, double verticalFovDeg,
                                                const std::string& title);
  // Pushes payloads as the service would (tests of the channel).
  bool sendPush(const std::string& deviceToken, nlohmann::json payload);

 private:
  struct User {
    std::int64_t id = 0;
    std::string email;
    std::string name;
    std::string handle;
  };
  struct Fault {
    std::string prefix;
    int status;
    std::string body;
    std::string contentType;
  };

  explicit DevService(DevServiceOptions options);
  Status open();
  void registerRoutes();
  void registerQueryRoutes();
  void registerAccountRoutes();
  void registerMissionRoutes();
  void registerUploadRoutes();
  void registerWebRoutes();
  void registerViewerRoutes();  // ViewerRoutes.cpp
  std::filesystem::path viewerDirectory() const;
  static void prunePreviews(const std::filesystem::path& dir, std::size_t keep);
  void registerHandleRoutes();  // HandleRoutes.cpp
  bool applyFault(const httplib::Request& req, httplib::Response& res);

  // Authentication: the user named by the Basic authorisation, if its password matches.
  std::optional<User> authenticate(const httplib::Request& req);
  std::optional<User> requireUser(const httplib::Request& req, httplib::Response& res);
  // The signed-in user, when panorama `id` exists and is theirs; otherwise the answer (401, 404
  // or 403) is sent and nothing is returned.
  std::optional<User> requireOwner(const httplib::Request& req, httplib::Response& res,
                                   std::int64_t id);
  std::string hashPassword(const std::string& password) const;
  bool verifyPassword(const std::string& email, const std::string& hash,
                      const std::string& password);

  // Records as the service shows them.
  nlohmann::json panoramaObject(const nlohmann::json& row, std::optional<std::int64_t> viewerId,
                                std::optional<std::pair<double, double>> from);
  nlohmann::json panoramaList(const std::string& whereAndOrder, std::vector<nlohmann::json> binds,
                              const httplib::Request& req,
                              std::optional<std::pair<double, double>> from = std::nullopt);
  nlohmann::json missionObject(const nlohmann::json& row,
                               std::optional<std::pair<double, double>> from);
  nlohmann::json userObject(const nlohmann::json& row);
  std::int64_t ranking(std::int64_t userId);
  void addPoints(std::int64_t userId, int points);

  // Uploads.
  std::string signPolicy(const std::string& policy) const;
  void handleStorageUpload(const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader);
  void completeUpload(const httplib::Request& req, httplib::Response& res);
  void enqueueProcessing(std::int64_t panoramaId);
  void processingLoop();
  void processOne(std::int64_t panoramaId);
  std::filesystem::path panoramaDir(std::int64_t panoramaId) const;

  DevServiceOptions options_;
  std::unique_ptr<CertificateAuthority> ca_;
  std::unique_ptr<ServiceDatabase> db_;
  std::unique_ptr<PushChannel> push_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread serverThread_;
  int port_ = 0;
  std::string secret_;

  mutable std::mutex urlMu_;
  std::string publicBaseUrl_;
  std::mutex faultsMu_;
  std::vector<Fault> faults_;

  std::mutex holdMu_;
  std::condition_variable holdCv_;
  bool holdUploads_ = false;
  int heldUploads_ = 0;

  std::mutex passwordMu_;
  std::vector<std::pair<std::string, std::string>> verified_;  // (e-mail, keyed digest)

  std::mutex processMu_;
  std::condition_variable processCv_;
  std::deque<std::int64_t> processQueue_;
  bool processing_ = false;
  bool processingPaused_ = false;
  bool stopping_ = false;
  std::thread processThread_;

  std::atomic<int> tokensIssued_{0};
  std::atomic<int> uploadsStored_{0};
};

}  // namespace kv::devservice
