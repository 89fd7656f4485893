// WeakPtr<T> / WeakFactory<T>: a reference that reads null once its target is destroyed. For
// callbacks posted back to an object that may be gone by then. Single-thread: create, copy,
// check and destroy on the target's thread. Make the factory the last member of the class so it
// is destroyed first.
#pragma once

#include <memory>

namespace kv {

template <typename T>
class WeakPtr {
 public:
  WeakPtr() = default;
  explicit WeakPtr(std::shared_ptr<T*> cell) : cell_(std::move(cell)) {}
  T* get() const { return cell_ ? *cell_ : nullptr; }
  T* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

 private:
  std::shared_ptr<T*> cell_;
};

template <typename T>
class WeakFactory {
 public:
  explicit WeakFactory(T* target) : cell_(std::make_shared<T*>(target)) {}
  ~WeakFactory() { *cell_ = nullptr; }
  WeakFactory(const WeakFactory&) = delete;
  WeakFactory& operator=(const WeakFactory&) = delete;

  WeakPtr<T> get() const { return WeakPtr<T>(cell_); }
  // Invalidates every WeakPtr handed out so far.
  void invalidate() {
    T* target = *cell_;
    *cell_ = nullptr;
    cell_ = std::make_shared<T*>(target);
  }

 private:
  std::shared_ptr<T*> cell_;
};

}  // namespace kv
