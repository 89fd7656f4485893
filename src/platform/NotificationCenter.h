// NotificationCenter: named notifications with an object and a user-info dictionary, delivered
// synchronously on the poster's thread, in the order observers registered. Observation returns
// a Subscription; destroying it unsubscribes. An observer may unsubscribe itself, or others,
// while a notification is being delivered. Safe to use from any thread (the list is guarded);
// Kelvora posts on the main thread by convention.
//
//   Subscription onLogout_ =
//       center.observe(kLogoutSucceeded, [this](const Note&) { clearScore(); });
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv::platform {

struct Note {
  std::string name;
  const void* object = nullptr;  // the sender, compared by address; not owned
  nlohmann::json userInfo;       // an object, or null
};

class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::shared_ptr<void> handle) : handle_(std::move(handle)) {}
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&&) noexcept = default;
  void reset() { handle_.reset(); }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  std::shared_ptr<void> handle_;
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Note&)>;

  NotificationCenter();
  ~NotificationCenter();

  // Observes `name`; with `object` set, only notifications posted with that object.
  [[nodiscard]] Subscription observe(std::string name, Handler handler,
                                     const void* object = nullptr);
  void post(const std::string& name, const void* object = nullptr,
            nlohmann::json userInfo = nullptr);
  void post(const Note& note);

  // The process's default centre.
  static NotificationCenter& defaultCenter();

 private:
  struct Observer;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kv::platform
