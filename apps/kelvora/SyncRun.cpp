/*
 * Runs the application's own background work on its main loop until idle, interrupted or timed
 * out. It launches the application in the foreground, borrows its sync manager and push handler,
 * and wires a push channel; a push registration that succeeds or fails both resume uploads. A 200
 * ms repeating timer then reports state changes, shows upload progress, polls processing status
 * every 3 s and, with untilIdle, decides when to stop. The loop ends through finish, after which
 * the timer, channel, signal handlers, registrar and application are torn down before the optional
 * summary.
 */
#include "SyncRun.h"

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>

#include "AppSession.h"
#include "JsonDocuments.h"
#include "accounts/CredentialsManager.h"
#include "platform/Application.h"
#include "platform/Timer.h"
#include "service/publishing/PushChannelClient.h"
#include "service/publishing/PushHandler.h"
#include "service/publishing/SyncManager.h"
#include "store/Panorama.h"

namespace kv::cli {
namespace {

using kv::store::Panorama;

// Written only by the signal handler and read by the tick; volatile sig_atomic_t is the type a
// handler may write.
volatile std::sig_atomic_t gInterrupted = 0;
void onInterrupt(int) { gInterrupted = 1; }

// Rounds to the nearest of 20 slots: 0.42 gives 8.4 + 0.5 = 8.9, cut to 8, so eight '#' and twelve
// '.'.
std::string bar(double fraction) {
  int filled = static_cast<int>(fraction * 20 + 0.5);
  return "[" + std::string(filled, '#') + std::string(20 - filled, '.') + "]";
}

// Prints one line (ending the progress line first) on standard error.
void say(const std::string& line) {
  progressLine("", true);
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

int runBackgroundWork(Context& ctx, const SyncOptions& opt) {
  auto host = launchApplication(ctx, /*foreground=*/true);
  if (!host) return 1;
  auto& app = host->delegate();
  auto& loop = host->mainLoop();
  auto& credentials = *app.credentialsManager();

  // The application's own sync manager and push handler (created by the delegate at launch);
  // a second manager here would answer every save twice.
  service::SyncManager* syncManager = app.syncManager();
  service::PushHandler* pushHandler = app.pushHandler();
  // fail's result is the exit code, and both pointers are checked before references are bound to
  // them.
  if (!syncManager || !pushHandler) return fail("the application has no sync manager");
  service::SyncManager& sync = *syncManager;
  service::PushHandler& push = *pushHandler;

  // Push: the stand-in service's channel takes the platform push service's place.
  platform::HttpClientOptions http;
  http.caFile = ctx.config.caFile;
  http.requestTimeout = std::chrono::seconds(ctx.config.httpTimeoutSeconds);
  service::PushChannelClient channel(ctx.config.webUrl, http, loop);
  bool pushReady = false;
  // The registrar captures these locals by reference, which is why it is cleared after the loop
  // and before they go out of scope.
  platform::Application::shared().setRemoteNotificationRegistrar([&](int) {
    // Success and failure both mark push ready and resume uploads, so a failed registration does
    // not hold uploads back.
    auto ready = [&] {
      pushReady = true;
      sync.resumeUploadingPanoramas();
    };
    channel.registerDevice(
        [&, ready](const std::vector<std::uint8_t>& token) {
          push.didRegisterForRemoteNotificationsWithDeviceToken(token);
          ready();
        },
        [&, ready](const std::string& error) {
          push.didFailToRegisterForRemoteNotificationsWithError(error);
          ready();
        });
  });
  channel.startReceiving(
      [&](const nlohmann::json& payload) { push.didReceiveRemoteNotification(payload); });
  push.registerForRemoteNotifications();

  // The launch happened before the manager existed: report the activation now; the first upload
  // waits for the push registration so that the service learns where to send "ready".
  sync.activateSession();

  // The hint is printed only in open-ended mode and only when standard error is a terminal.
  if (!opt.untilIdle && stderrIsTerminal()) {
    say("Running the background work (uploads, unpublishing, deleting, status) until "
        "interrupted; press Ctrl-C to stop.");
  }

  int exitCode = 0;
  // finish records the code and quits the loop; the code is read once loop.run returns.
  auto finish = [&](int code) {
    exitCode = code;
    loop.quit();
  };
  platform::OneShotTimer timeout(loop);
  if (opt.timeoutSeconds > 0) {
    // Fractional seconds are converted to the platform Duration, so for example 2.5 becomes two
    // and a half seconds.
    timeout.start(std::chrono::duration_cast<platform::Duration>(
                      std::chrono::duration<double>(opt.timeoutSeconds)),
                  [&] {
                    progressLine("", true);
                    std::string why = "timed out with work left (see `kelvora gallery list`)";
                    if (!sync.lastErrorText().empty())
                      why += "; last failure: " + sync.lastErrorText();
                    // A last error containing "cannot be reached" is reported as unreachable;
                    // anything else, including no error, as a timeout.
                    fail(why, sync.lastErrorText().find("cannot be reached") != std::string::npos
                                  ? kErrorUnreachable
                                  : kErrorTimeout);
                    finish(1);
                  });
  }
  // Reset before the handlers are installed, so an earlier interrupt cannot end this run at its
  // first tick.
  gInterrupted = 0;
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  // Set an hour in the past so the first tick with push ready polls the status at once.
  auto last = std::chrono::steady_clock::now() - std::chrono::hours(1);
  std::map<std::int64_t, std::string> states;  // what the lines last said, by gallery id
  int errorsSeen = 0;
  auto reportChanges = [&] {
    auto gallery = currentGallery(*host);
    if (!gallery) return;
    std::map<std::int64_t, std::string> now;
    for (const Panorama* p : *gallery) {
      const std::int64_t id = p->objectID().row;
      // A panorama without a state is named as state 1.
      now[id] = stateName(p->state().value_or(1));
      auto was = states.find(id);
      // Only transitions are printed. A panorama seen for the first time is recorded silently, and
      // ones gone from the gallery drop out when states is replaced.
      if (was != states.end() && was->second != now[id]) {
        say("panorama " + std::to_string(id) + ": " + was->second + " -> " + now[id]);
      }
    }
    states = std::move(now);
    // errorsReported is compared as a count, so one line with the latest error is printed however
    // many failures happened since the last tick.
    if (sync.errorsReported() != errorsSeen) {
      errorsSeen = sync.errorsReported();
      say("failed: " + sync.lastErrorText() + " (retrying)");
    }
  };
  // The first call only records the starting states, so ticks print changes alone.
  reportChanges();
  platform::RepeatingTimer tick(loop);
  tick.start(std::chrono::milliseconds(200), [&] {
    // 130 marks an interrupt. It still allows the summary and becomes exit 0 at the end.
    if (gInterrupted) return finish(130);
    reportChanges();
    // Until push is ready, nothing else runs: no progress line, no status poll and no idle check,
    // so an idle run cannot end before uploads were resumed.
    if (!pushReady) return;
    // Progress of the running upload.
    if (Panorama* p = sync.currentUploadingPanorama()) {
      double f = p->progress().value_or(0);
      progressLine("Uploading " + std::to_string(p->objectID().row) + " " + bar(f) + " " +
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
    bool queued = !sync.queuedPublishingPanoramas().empty() ||
                  !sync.queuedUnpublishingPanoramas().empty() ||
                  !sync.queuedDeletingPanoramas().empty();
    bool busy = sync.isUploading() || sync.isUnpublishing() || sync.isDeleting();
    // Queued work without credentials would never drain, so the run fails with exit 1 instead of
    // waiting.
    if (queued && !credentials.credentialsAvailable()) {
      fail("work is waiting but nobody is signed in (kelvora login EMAIL)", kErrorNotSignedIn);
      return finish(1);
    }
    // Idle means nothing queued, nothing running, nothing still processing on the service and no
    // status request in flight.
    if (!queued && !busy && sync.processingPanoramas().empty() && !sync.isSyncingState()) {
      progressLine("", true);
      finish(0);
    }
  });
  loop.run();
  // The timer and channel stop before the default signal actions and the empty registrar are
  // restored; terminating the host comes last.
  tick.stop();
  channel.stop();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  platform::Application::shared().setRemoteNotificationRegistrar(nullptr);
  host->terminate();  // leaves the foreground: a running upload is stopped and queued again

  // The summary follows a normal end or an interrupt, never a timeout or a failure.
  if ((exitCode == 0 || exitCode == 130) && opt.printSummary) {
    auto gallery = currentGallery(*host);
    nlohmann::json rows = nlohmann::json::array();
    if (gallery) {
      const FolderListing files(ctx.paths.documents);
      for (const Panorama* p : *gallery) {
        rows.push_back(localPanoramaDocument(*p, ctx.config.webUrl, files));
      }
    }
    if (ctx.json) {
      printJson(listDocument(rows));
    } else {
      for (const auto& r : rows) {
        // One row per panorama: id right-aligned in 5 columns, state name in 12, then the page
        // address or nothing.
        std::printf("%5lld  %-12s  %s\n", r["id"].get<long long>(),
                    r["stateName"].get<std::string>().c_str(),
                    r["pageUrl"].is_string() ? r["pageUrl"].get<std::string>().c_str() : "");
      }
    }
  }
  return exitCode == 130 ? 0 : exitCode;
}

}  // namespace kv::cli
