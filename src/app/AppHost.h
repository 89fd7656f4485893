// AppHost: what the phone platform does around the application delegate, for the command line
// and the desktop: makes the application's folders, installs the log, breadcrumb and analytics
// sinks (JSON lines under Library/Logs), opens the user defaults (Library/Preferences), runs the
// main run loop on the calling thread, and hands the delegate its launch and lifecycle events.
//
//   auto host = AppHost::create(paths, config);
//   if (!host) return cli::fail(host.error().message);
//   (*host)->launch();          // didFinishLaunching + did-become-active
//   ... (*host)->delegate().managedObjectContext() ...
//   (*host)->terminate();       // will-terminate: saves
//
// Lives on the main thread; owned by main().
#pragma once

#include <memory>

#include "app/AppDelegate.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"

namespace kv::app {

class AppHost {
 public:
  static Result<std::unique_ptr<AppHost>> create(const platform::Paths& paths,
                                                 const platform::Config& config);
  ~AppHost();

  // Runs the launch sequence. With `becomeActive`, the application then becomes active (posts
  // did-become-active): the foreground session of `kelvora sync`, where the sync manager's
  // workers may run. A command that only looks or edits stays inactive, so that it starts no
  // background transfer it would cut off at exit.
  void launch(const nlohmann::json& launchOptions = nullptr, bool becomeActive = false);
  // Will-resign-active and did-enter-background, then will-terminate: the store is saved.
  void terminate();

  AppDelegate& delegate() { return *delegate_; }
  platform::RunLoop& mainLoop() { return mainLoop_; }
  platform::NotificationCenter& notes() { return platform::NotificationCenter::defaultCenter(); }
  platform::UserDefaults& userDefaults() { return *userDefaults_; }

 private:
  AppHost() = default;

  platform::RunLoop mainLoop_;
  std::unique_ptr<platform::UserDefaults> userDefaults_;
  std::shared_ptr<void> logSinkHandle_;
  std::unique_ptr<AppDelegate> delegate_;
  bool terminated_ = false;
};

}  // namespace kv::app
