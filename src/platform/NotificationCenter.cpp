/*
 * Keeps observers in a mutex-guarded State, owned by the centre and referenced weakly by each
 * Subscription. post() copies the matching observers under the lock, then calls them without it,
 * rechecking each one's alive flag just before its call. This lets handlers observe, post or
 * unsubscribe during delivery.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>

namespace kv::platform {

struct NotificationCenter::Observer {
  std::string name;
  const void* object;
  Handler handler;
  bool alive = true;
};

struct NotificationCenter::State {
  std::mutex mu;
  std::vector<std::shared_ptr<Observer>> observers;
};

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}
NotificationCenter::~NotificationCenter() = default;

Subscription NotificationCenter::observe(std::string name, Handler handler, const void* object) {
  auto observer = std::make_shared<Observer>(Observer{std::move(name), object, std::move(handler)});
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->observers.push_back(observer);
  }
  std::weak_ptr<State> weakState = state_;
  std::weak_ptr<Observer> weakObserver = observer;
  // The handle stores no pointer; its deleter runs when the last copy is released and does nothing
  // if the centre or the observer is already gone.
  return Subscription(std::shared_ptr<void>(nullptr, [weakState, weakObserver](void*) {
    auto st = weakState.lock();
    auto ob = weakObserver.lock();
    if (!st || !ob) return;
    std::lock_guard<std::mutex> lock(st->mu);
    // Cleared under the same lock that post() reads it with, so an observer removed mid-delivery
    // is skipped.
    ob->alive = false;
    auto& v = st->observers;
    v.erase(std::remove(v.begin(), v.end(), ob), v.end());
  }));
}

void NotificationCenter::post(const std::string& name, const void* object,
                              nlohmann::json userInfo) {
  post(Note{name, object, std::move(userInfo)});
}

void NotificationCenter::post(const Note& note) {
  std::vector<std::shared_ptr<Observer>> targets;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    for (const auto& o : state_->observers) {
      // An observer with no object matches every sender of the name.
      if (o->name == note.name && (o->object == nullptr || o->object == note.object)) {
        targets.push_back(o);
      }
    }
  }
  for (const auto& o : targets) {
    bool alive;
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      alive = o->alive;
    }
    if (alive) o->handler(note);
  }
}

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter();
  return *center;
}

}  // namespace kv::platform
