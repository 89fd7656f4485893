// `kelvora sync [--until-idle] [--timeout S]`: runs the application in the foreground with its
// background work: the publishing, unpublishing and deleting queues (SyncManager), the status
// poll of panoramas the service is still processing, and the push channel. A progress bar per
// upload on a terminal. Without --until-idle it runs until interrupted (Ctrl-C); with it, it ends
// once nothing is queued and no panorama is still being processed. Exit 1 on time-out or when
// nobody is signed in while work waits.
#include <csignal>
#include <cstdio>
#include <memory>

#include "AppSession.h"
#include "Cli.h"
#include "accounts/CredentialsManager.h"
#include "platform/Application.h"
#include "platform/Log.h"
#include "platform/Timer.h"
#include "service/api/APIClient.h"
#include "service/publishing/PushChannelClient.h"
#include "service/publishing/PushHandler.h"
#include "service/publishing/SyncManager.h"
#include "store/Panorama.h"

namespace {

using kv::service::PanoramaPublisher;
using kv::store::Panorama;

volatile std::sig_atomic_t gInterrupted = 0;
void onInterrupt(int) { gInterrupted = 1; }

struct SyncOptions {
  bool untilIdle = false;
  double timeoutSeconds = 0;  // 0: none
};

// Whether someone is signed in, over the application's credentials manager.
struct Credentials : kv::service::CredentialsProvider {
  explicit Credentials(kv::accounts::CredentialsManager& m) : manager(m) {}
  bool credentialsAvailable() const override { return manager.credentialsAvailable(); }
  std::optional<kv::service::Credentials> credentials() const override { return manager.credentials(); }
  kv::accounts::CredentialsManager& manager;
};

std::string bar(double fraction) {
  int filled = static_cast<int>(fraction * 20 + 0.5);
  return "[" + std::string(filled, '#') + std::string(20 - filled, '.') + "]";
}

int runSync(kv::cli::Context& ctx, const SyncOptions& opt) {
  auto host = kv::cli::launchApplication(ctx, /*foreground=*/true);
  if (!host) return 1;
  auto& app = host->delegate();
  auto& loop = host->mainLoop();
  auto& credentialsManager = *app.credentialsManager();

  // The application's own sync manager and push handler (created by the delegate at launch);
  // a second manager here would answer every save twice.
  kv::service::SyncManager* syncManager = app.syncManager();
  kv::service::PushHandler* pushHandler = app.pushHandler();
  if (!syncManager || !pushHandler) return kv::cli::fail("the application has no sync manager");
  kv::service::SyncManager& sync = *syncManager;
  kv::service::PushHandler& push = *pushHandler;
  Credentials credentials(credentialsManager);

  // Push: the stand-in service's channel takes the platform push service's place.
  kv::platform::HttpClientOptions http;
  http.caFile = ctx.config.caFile;
  http.requestTimeout = std::chrono::seconds(ctx.config.httpTimeoutSeconds);
  kv::service::PushChannelClient channel(ctx.config.webUrl, http, loop);
  bool pushReady = false;
  kv::platform::Application::shared().setRemoteNotificationRegistrar([&](int) {
    channel.registerDevice(
        [&](const std::vector<std::uint8_t>& token) {
          push.didRegisterForRemoteNotificationsWithDeviceToken(token);
          pushReady = true;
          sync.resumeUploadingPanoramas();
        },
        [&](const std::string& error) {
          push.didFailToRegisterForRemoteNotificationsWithError(error);
          pushReady = true;
          sync.resumeUploadingPanoramas();
        });
  });
  channel.startReceiving([&](const nlohmann::json& payload) { push.didReceiveRemoteNotification(payload); });
  push.registerForRemoteNotifications();

  // The launch happened before the manager existed: report the activation now; the first upload
  // waits for the push registration so that the service learns where to send "ready".
  sync.activateSession();
  auto* context = app.managedObjectContext();
  auto* user = app.applicationDefaults() ? app.applicationDefaults()->currentUser() : nullptr;

  int exitCode = 0;
  bool done = false;
  auto finish = [&](int code) {
    exitCode = code;
    done = true;
    loop.quit();
  };
  kv::platform::OneShotTimer timeout(loop);
  if (opt.timeoutSeconds > 0) {
    timeout.start(std::chrono::duration_cast<kv::platform::Duration>(
                      std::chrono::duration<double>(opt.timeoutSeconds)),
                  [&] {
                    kv::cli::progressLine("", true);
                    kv::cli::fail("timed out with work left (see `kelvora gallery list`)");
                    finish(1);
                  });
  }
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  auto last = std::chrono::steady_clock::now() - std::chrono::hours(1);
  kv::platform::RepeatingTimer tick(loop);
  tick.start(std::chrono::milliseconds(200), [&] {
    if (gInterrupted) return finish(130);
    if (!pushReady) return;
    // Progress of the running upload.
    if (Panorama* p = sync.currentUploadingPanorama()) {
      double f = p->progress().value_or(0);
      kv::cli::progressLine("Uploading " + std::to_string(p->objectID().row) + " " + bar(f) + " " +
                            std::to_string(static_cast<int>(f * 100)) + "%");
    }
    // Ask about panoramas the service is still processing now and then, as the gallery does
    // when it appears.
    auto now = std::chrono::steady_clock::now();
    if (now - last > std::chrono::seconds(3)) {
      last = now;
      sync.syncPanoramasState();
    }
    if (!opt.untilIdle) return;
    bool queued = !sync.queuedPublishingPanoramas().empty() || !sync.queuedUnpublishingPanoramas().empty() ||
                  !sync.queuedDeletingPanoramas().empty();
    bool busy = sync.isUploading() || sync.isUnpublishing() || sync.isDeleting();
    if (queued && !credentials.credentialsAvailable()) {
      kv::cli::fail("work is waiting but nobody is signed in (kelvora login EMAIL)");
      return finish(1);
    }
    if (!queued && !busy && sync.processingPanoramas().empty() && !sync.isSyncingState()) {
      kv::cli::progressLine("", true);
      finish(0);
    }
  });
  (void)user;
  (void)context;
  loop.run();
  tick.stop();
  channel.stop();
  kv::platform::Application::shared().setRemoteNotificationRegistrar(nullptr);
  host->terminate();  // leaves the foreground: a running upload is stopped and queued again

  if (exitCode == 0 || exitCode == 130) {
    auto gallery = kv::cli::currentGallery(*host);
    nlohmann::json rows = nlohmann::json::array();
    if (gallery) {
      for (const Panorama* p : *gallery) {
        rows.push_back({{"id", p->objectID().row},
                        {"state", p->state().value_or(0)},
                        {"status", PanoramaPublisher::statusText(*p).value_or(sync.queuedPanoramaText())},
                        {"panoramaId", p->panoramaId() ? nlohmann::json(*p->panoramaId()) : nlohmann::json()},
                        {"handle", p->handle() ? nlohmann::json(*p->handle()) : nlohmann::json()},
                        {"page", p->handle() ? nlohmann::json(ctx.config.webUrl + "image/" + *p->handle())
                                             : nlohmann::json()}});
      }
    }
    if (ctx.json) {
      kv::cli::printJson(rows);
    } else {
      for (const auto& r : rows) {
        std::printf("%5lld  %-28s  %s\n", r["id"].get<long long>(), r["status"].get<std::string>().c_str(),
                    r["page"].is_string() ? r["page"].get<std::string>().c_str() : "");
      }
    }
  }
  return exitCode == 130 ? 0 : exitCode;
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  static SyncOptions opt;
  auto* cmd = app.add_subcommand("sync", "Run the background work: uploads, unpublishing, deleting, status, push");
  cmd->add_flag("--until-idle", opt.untilIdle,
                "Stop once nothing is queued and the service has processed every upload");
  cmd->add_option("--timeout", opt.timeoutSeconds, "Give up after this many seconds (exit 1)")
      ->check(CLI::PositiveNumber);
  cmd->callback([&ctx] { ctx.exitCode = runSync(ctx, opt); });
}

}  // namespace

KV_REGISTER_COMMAND(sync, add);
