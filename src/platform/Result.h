// Result<T> and Status: how expected failures travel in Kelvora (no exceptions from our code).
//
//   Result<Image> decode(std::span<const std::uint8_t> jpeg);
//   auto image = decode(bytes);
//   if (!image) return image.error().withContext("thumbnail");
//
// Value types; no thread affinity.
#pragma once

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kv {

// What kind of failure an error is, for callers that act on it (retry, ask to sign in, report
// damage); the raw code keeps the subsystem's own detail.
enum class ErrorKind {
  kUnknown,
  kNotFound,
  kCorruption,       // stored or received data that is damaged or not what it claims
  kIO,               // the file system or a device
  kNetwork,          // no answer, or the connection failed
  kCancelled,
  kInvalidArgument,  // a caller's or a user's input
  kUnauthorized,     // missing or refused credentials or permission
};

// One failure: a message for people, an optional numeric code (an HTTP status, an errno, an enum
// value of the subsystem that made it) and its kind.
struct Error {
  std::string message;
  int code = 0;
  ErrorKind kind = ErrorKind::kUnknown;

  Error() = default;
  explicit Error(std::string msg, int c = 0, ErrorKind k = ErrorKind::kUnknown)
      : message(std::move(msg)), code(c), kind(k) {}
  Error(ErrorKind k, std::string msg, int c = 0) : message(std::move(msg)), code(c), kind(k) {}

  bool is(ErrorKind k) const { return kind == k; }

  // "context: message", for errors passed up a layer that knows what was being done.
  Error withContext(std::string_view context) const {
    return Error(std::string(context) + ": " + message, code, kind);
  }
};

namespace detail {
// Reading the value of a failed Result is a programming error: it stops the process with the
// error's message in every build (never an exception from the standard library's variant).
[[noreturn]] inline void valueOfError(const Error& error) {
  std::fprintf(stderr, "fatal: Result::value() on an error: %s\n", error.message.c_str());
  std::fflush(stderr);
  std::abort();
}
[[noreturn]] inline void errorOfValue() {
  std::fprintf(stderr, "fatal: Result::error() on a value\n");
  std::fflush(stderr);
  std::abort();
}
}  // namespace detail

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    if (!ok()) [[unlikely]] detail::valueOfError(*std::get_if<1>(&v_));
    return *std::get_if<0>(&v_);
  }
  const T& value() const& {
    if (!ok()) [[unlikely]] detail::valueOfError(*std::get_if<1>(&v_));
    return *std::get_if<0>(&v_);
  }
  T&& value() && {
    if (!ok()) [[unlikely]] detail::valueOfError(*std::get_if<1>(&v_));
    return std::move(*std::get_if<0>(&v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const {
    if (ok()) [[unlikely]] detail::errorOfValue();
    return *std::get_if<1>(&v_);
  }

  T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT
  static Status Ok() { return Status(); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { assert(!ok_); return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

}  // namespace kv
