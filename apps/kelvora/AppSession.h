// The headless application for a command: creates the host (folders, sinks, defaults), runs the
// launch sequence, and saves on the way out.
#pragma once

#include <memory>
#include <vector>

#include "Cli.h"
#include "app/AppHost.h"
#include "store/Panorama.h"

namespace kv::cli {

// Launches the application for `ctx`; on failure prints the error and returns nullptr. With
// `foreground`, the application becomes active (background work may run: `kelvora sync`).
std::unique_ptr<app::AppHost> launchApplication(Context& ctx, bool foreground = false);

// The local gallery the application shows: the signed-in user's panoramas and the unowned ones,
// newest first.
Result<std::vector<store::Panorama*>> currentGallery(app::AppHost& host);

}  // namespace kv::cli
