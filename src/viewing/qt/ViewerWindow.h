// runViewerWindow: the interactive viewer as a program's only window (`kelvora view open`): a
// PanoramaWidget in a top-level window, Qt's event loop running the application's run loop, Esc
// or q to close. Keeps Qt out of the caller's headers.
//
// Main thread only; returns when the window closes.
#pragma once

#include <filesystem>
#include <string>

#include "platform/Result.h"

namespace kv::viewing {

// Opens `path` (horizontal field of view in degrees) in a window titled `title` and runs until the
// window is closed. An error when the panorama cannot be loaded (the window then closes at once).
Status runViewerWindow(const std::filesystem::path& path, double horizontalFovDegrees,
                       const std::string& title);

}  // namespace kv::viewing
