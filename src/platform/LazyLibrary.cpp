#include "platform/LazyLibrary.h"

#include <dlfcn.h>

#include "platform/Log.h"

namespace kv::platform {

void* LazyLibrary::symbol(const char* name) {
  std::call_once(opened_, [this] {
    // Local: its symbols serve the calls forwarded to it and nobody else's.
    handle_ = ::dlopen(soname_, RTLD_LAZY | RTLD_LOCAL);
    CHECK(handle_) << "cannot load " << soname_ << ": " << ::dlerror();
  });
  void* address = ::dlsym(handle_, name);
  CHECK(address) << soname_ << " has no " << name;
  return address;
}

}  // namespace kv::platform
