// keepGlDriverLoaded: in sanitizer builds, marks the GL driver modules that a context loaded
// (Mesa's *_dri.so, libgallium, the GLX/EGL vendor libraries) as never to be unloaded, so that
// LeakSanitizer's report at exit can still name them and the project's suppression file
// (tests/lsan.supp) can match the driver's own allocations. Without it the driver is unloaded
// with its last context and its allocations show as frames of an unknown module, which no
// suppression can tell apart from the program's own. Does nothing in other builds.
//
// Call on any thread after a context was made current; thread-safe (dlopen is).
#pragma once

namespace kv::viewing {

void keepGlDriverLoaded();

}  // namespace kv::viewing
