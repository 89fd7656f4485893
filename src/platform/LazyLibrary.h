// LazyLibrary: a shared library the program opens at its first use instead of at its start.
//
// Every library a program is linked with is loaded, relocated and initialised before main(),
// whether the command that runs needs it or not; for the large ones with long chains of their
// own (libcurl: Kerberos, LDAP, GnuTLS, SSH, ...; GLib behind libsecret and GeoClue) that is
// most of a short command's cost. Such a library is left out of the link, and the functions the
// program calls are defined in one file of ours, each forwarding to the library's own, which
// is opened at the first call (CurlLibrary.cpp, GlibLibrary.cpp, ...). Callers are unchanged:
//
//   KV_LAZY_LIBRARY(libcurl, "libcurl.so.4")
//   extern "C" {
//   KV_LAZY_FORWARD(libcurl(), CURL*, curl_easy_init, (), ())
//   KV_LAZY_FORWARD(libcurl(), void, curl_easy_cleanup, (CURL * curl), (curl))
//   }
//
// A forwarder takes its type from the library's header, so a mismatch does not compile; a
// function called for the first time is added to its file (the link fails until it is). A
// variadic function is forwarded through its twin that takes a va_list, or by reading its one
// argument as the library does. A library or function that cannot be found ends the program
// with its name: it is a dependency of the package, missing only from a broken installation.
// Any thread.
#pragma once

#include <mutex>

namespace kv::platform {

class LazyLibrary {
 public:
  explicit LazyLibrary(const char* soname) : soname_(soname) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The address of `name` in the library (or the libraries it depends on), which is opened at
  // the first call.
  void* symbol(const char* name);
  template <typename Function>
  Function function(const char* name) {
    return reinterpret_cast<Function>(symbol(name));
  }

 private:
  const char* soname_;
  std::once_flag opened_;
  void* handle_ = nullptr;  // never closed: its functions stay in use until the process ends
};

}  // namespace kv::platform

// Defines `LazyLibrary& accessor()`, the library `soname` (one instance, made at the first call).
#define KV_LAZY_LIBRARY(accessor, soname)             \
  kv::platform::LazyLibrary& accessor() {             \
    static kv::platform::LazyLibrary library(soname); \
    return library;                                   \
  }

// Inside a forwarder: `real`, the library's function `name`, found once.
#define KV_LAZY_FUNCTION(library, name) \
  static const auto real = (library).function<decltype(&::name)>(#name)

// Defines the function `ret name params` as a call of the library's `name` with `args`.
#define KV_LAZY_FORWARD(library, ret, name, params, args) \
  ret name params {                                       \
    KV_LAZY_FUNCTION(library, name);                      \
    return real args;                                     \
  }
