// WeakPtr<T> / WeakFactory<T>: a reference that reads null once its target is destroyed. For
// callbacks posted back to an object that may be gone by then, and for delegates. A WeakPtr to a
// derived class converts to one of its base (a delegate interface). Single-thread: create, copy,
// check and destroy on the target's thread. Make the factory the last member of the class so it
// is destroyed first.
#pragma once

#include <memory>
#include <type_traits>

namespace kv {

template <typename T>
class WeakPtr {
 public:
  WeakPtr() = default;
  WeakPtr(std::nullptr_t) {}  // NOLINT
  WeakPtr(std::shared_ptr<const bool> alive, T* ptr) : alive_(std::move(alive)), ptr_(ptr) {}
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  WeakPtr(const WeakPtr<U>& other)  // NOLINT: derived-to-base conversion
      : alive_(other.aliveFlag()), ptr_(other.rawPointer()) {}

  T* get() const { return alive_ && *alive_ ? ptr_ : nullptr; }
  T* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

  // For conversions; use get() otherwise.
  const std::shared_ptr<const bool>& aliveFlag() const { return alive_; }
  T* rawPointer() const { return ptr_; }

 private:
  std::shared_ptr<const bool> alive_;
  T* ptr_ = nullptr;
};

template <typename T>
class WeakFactory {
 public:
  explicit WeakFactory(T* target) : target_(target), alive_(std::make_shared<bool>(true)) {}
  ~WeakFactory() { *alive_ = false; }
  WeakFactory(const WeakFactory&) = delete;
  WeakFactory& operator=(const WeakFactory&) = delete;

  WeakPtr<T> get() const { return WeakPtr<T>(alive_, target_); }
  // Invalidates every WeakPtr handed out so far.
  void invalidate() {
    *alive_ = false;
    alive_ = std::make_shared<bool>(true);
  }

 private:
  T* target_;
  std::shared_ptr<bool> alive_;
};

}  // namespace kv
