// Application: what the platform's application object gives the rest of the system: the
// lifecycle notification names, the application state, the idle-timer flag, the icon badge, the
// user-interface idiom and remote-notification registration. A process-wide object; read and
// changed on the main thread. Tests read its flags directly.
#pragma once

#include <functional>
#include <string>

namespace kv::platform {

// Lifecycle notifications, posted on the default NotificationCenter by the application host.
inline constexpr char kApplicationDidFinishLaunchingNotification[] =
    "UIApplicationDidFinishLaunchingNotification";
inline constexpr char kApplicationDidBecomeActiveNotification[] =
    "UIApplicationDidBecomeActiveNotification";
inline constexpr char kApplicationWillResignActiveNotification[] =
    "UIApplicationWillResignActiveNotification";
inline constexpr char kApplicationDidEnterBackgroundNotification[] =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr char kApplicationWillEnterForegroundNotification[] =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr char kApplicationWillTerminateNotification[] =
    "UIApplicationWillTerminateNotification";
inline constexpr char kCurrentLocaleDidChangeNotification[] =
    "NSCurrentLocaleDidChangeNotification";

enum class ApplicationState { kActive, kInactive, kBackground };
enum class UserInterfaceIdiom { kUnspecified, kPhone, kPad };

// Remote-notification kinds for registration.
enum RemoteNotificationType : int { kBadge = 1, kSound = 2, kAlert = 4 };

class Application {
 public:
  static Application& shared();

  ApplicationState state() const { return state_; }
  void setState(ApplicationState s) { state_ = s; }

  bool idleTimerDisabled() const { return idleTimerDisabled_; }
  void setIdleTimerDisabled(bool v) { idleTimerDisabled_ = v; }

  int iconBadgeNumber() const { return iconBadgeNumber_; }
  void setIconBadgeNumber(int n) { iconBadgeNumber_ = n; }

  // Kelvora runs on desktops and servers: the idiom is what the host says (phone by default).
  UserInterfaceIdiom idiom() const { return idiom_; }
  void setIdiom(UserInterfaceIdiom i) { idiom_ = i; }
  bool isPad() const { return idiom_ == UserInterfaceIdiom::kPad; }

  // Registration goes to whatever push channel the host installed; without one it is recorded
  // and nothing else happens.
  void registerForRemoteNotifications(int types);
  void setRemoteNotificationRegistrar(std::function<void(int types)> registrar);
  int registeredNotificationTypes() const { return registeredTypes_; }

  // Restores the initial values (tests).
  void reset();

 private:
  ApplicationState state_ = ApplicationState::kInactive;
  bool idleTimerDisabled_ = false;
  int iconBadgeNumber_ = 0;
  UserInterfaceIdiom idiom_ = UserInterfaceIdiom::kPhone;
  int registeredTypes_ = 0;
  std::function<void(int)> registrar_;
};

}  // namespace kv::platform
