/*
 * Builds the host around the delegate and drives its lifecycle. create makes the folders,
 * configures the service client, registers the main run loop, installs the three JSON-lines sinks,
 * opens the user defaults and makes the delegate; a step that fails returns its error before any
 * host exists. launch and terminate pair each delegate callback with the platform notification of
 * the same name, then drain the main loop. The destructor terminates while the delegate still
 * exists and only then clears the main-loop registration.
 */
#include "app/AppHost.h"

#include "platform/Analytics.h"
#include "platform/Application.h"
#include "platform/CrashReporter.h"
#include "platform/EventSink.h"
#include "platform/Files.h"
#include "accounts/AccountsEnvironment.h"
#include "platform/Log.h"
#include "platform/LazySecretStore.h"
#include "platform/SecretService.h"
#include "service/api/APIClient.h"

namespace kv::app {
namespace {
// How long terminate keeps serving the loop while HTTP operations are still outstanding.
constexpr auto kRequestGrace = std::chrono::seconds(3);
}  // namespace

Result<std::unique_ptr<AppHost>> AppHost::create(const platform::Paths& paths,
                                                 const platform::Config& config) {
  // These checks run before the host exists, so a failure leaves no run loop or sink registered.
  if (Status s = paths.ensureCreated(); !s) return s.error();
  if (Status s = accounts::AccountsEnvironment::configureServiceClient(config); !s) {
    return s.error();
  }
  const auto logs = paths.library / "Logs";
  const auto prefs = paths.library / "Preferences";
  for (const auto& dir : {logs, prefs}) {
    // 0700 keeps the logs and preferences readable only by their owner.
    if (Status s = platform::makeDirectories(dir, 0700); !s) return s.error();
  }
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<AppHost> host(new AppHost());
  // Registered before the sinks, defaults and delegate are made, so they all find this loop as the
  // main one.
  platform::RunLoop::setMain(&host->mainLoop_);
  host->logSinkHandle_ = platform::Logging::addSink(
      std::make_shared<platform::JsonLinesLogSink>((logs / "kelvora.log.jsonl").string()));
  platform::CrashReporter::shared().setSink(
      std::make_shared<platform::JsonLinesEventSink>((logs / "breadcrumbs.jsonl").string()));
  platform::Analytics::shared().setSink(
      std::make_shared<platform::JsonLinesEventSink>((logs / "analytics.jsonl").string()));
  host->userDefaults_ = std::make_unique<platform::UserDefaults>(prefs / "defaults.json",
                                                               &host->mainLoop_);
  // Null hooks and an empty store path leave the delegate's defaults in force: the store under
  // documents, print-and-exit on a fatal error, the service route check and the chosen location
  // source.
  host->delegate_ = std::make_unique<AppDelegate>(AppEnvironment{
      paths, config, host->mainLoop_, platform::NotificationCenter::defaultCenter(),
      *host->userDefaults_, /*storePath=*/{}, /*version=*/"0.1.0", /*terminate=*/nullptr,
      /*makeReachability=*/nullptr, /*makeLocationSource=*/nullptr});
  // The session's keyring, unless the configuration keeps passwords in our files; asked for at
  // the first password read or written, so that a command that reads none never asks the bus.
  if (config.keychain == "auto") {
    // Set only for "auto"; any other value leaves the keychain with its own files.
    host->delegate_->setSecretStoreMaker(
        [] { return std::make_unique<platform::LazySecretStore>(platform::connectSecretService); });
  }
  return host;
}

AppHost::~AppHost() {
  // Runs before the delegate is destroyed so the save happens; it does nothing if terminate was
  // already called.
  terminate();
  delegate_.reset();
  platform::RunLoop::setMain(nullptr);
}

void AppHost::launch(const nlohmann::json& launchOptions, bool becomeActive) {
  auto& app = platform::Application::shared();
  // The delegate runs first, so observers of the notification see a launched application.
  delegate_->didFinishLaunchingWithOptions(launchOptions);
  notes().post(platform::kApplicationDidFinishLaunchingNotification);
  if (becomeActive) {
    // The state turns active before the callback and notification, so anything they check already
    // reads active.
    app.setState(platform::ApplicationState::kActive);
    delegate_->applicationDidBecomeActive();
    notes().post(platform::kApplicationDidBecomeActiveNotification);
  }
  mainLoop_.runUntilIdle();
}

void AppHost::terminate() {
  // The flag makes a second call, including the destructor's, a no-op.
  if (terminated_ || !delegate_) return;
  terminated_ = true;
  auto& app = platform::Application::shared();
  delegate_->applicationWillResignActive();
  notes().post(platform::kApplicationWillResignActiveNotification);
  app.setState(platform::ApplicationState::kBackground);
  delegate_->applicationDidEnterBackground();
  notes().post(platform::kApplicationDidEnterBackgroundNotification);
  delegate_->applicationWillTerminate();
  notes().post(platform::kApplicationWillTerminateNotification);
  // Work queued by the callbacks runs before the defaults are synchronized, so values it writes
  // are persisted.
  mainLoop_.runUntilIdle();
  (void)userDefaults_->synchronize();
  // Requests made on the way (the language update of the launch) get a few seconds to finish;
  // then the HTTP worker stops, so nothing is inside the TLS library when the process exits.
  auto& http = service::APIClient::sharedClient().httpClient();
  const auto deadline = std::chrono::steady_clock::now() + kRequestGrace;
  // Waits up to 50 ms per round for a due task, then runs it; with requests still open after 3
  // seconds, the loop ends and the HTTP client shuts down anyway.
  while (!http.operations().empty() && std::chrono::steady_clock::now() < deadline) {
    mainLoop_.waitForDueTask(std::chrono::milliseconds(50));
    mainLoop_.runUntilIdle();
  }
  http.shutdown();
}

}  // namespace kv::app
