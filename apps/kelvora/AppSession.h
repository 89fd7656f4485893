// The headless application for a command: creates the host (folders, sinks, defaults), runs the
// launch sequence, and saves on the way out.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Cli.h"
#include "app/AppHost.h"
#include "store/Panorama.h"

namespace kv::cli {

// Launches the application for `ctx`; on failure prints the error and returns nullptr. With
// `foreground`, the application becomes active (background work may run: `kelvora sync`).
std::unique_ptr<app::AppHost> launchApplication(Context& ctx, bool foreground = false);

// For a command that only reads the store and the settings (gallery list, show, export, whoami):
// the host without the launch sequence. The store, the settings record and the keychain open when
// first asked for; no screens, managers, location, analytics session or network request are made,
// so the command costs what it reads. On failure prints the error and returns nullptr.
std::unique_ptr<app::AppHost> openApplicationForReading(Context& ctx);

// Sends and waits: runs `loop` until `done()` holds, sleeping until the next due task (answers
// arrive from the HTTP transport's thread). Every command that waits for the service uses this.
void runUntil(platform::RunLoop& loop, const std::function<bool()>& done);

// The local gallery the application shows: the signed-in user's panoramas and the unowned ones,
// newest first.
Result<std::vector<store::Panorama*>> currentGallery(app::AppHost& host);

}  // namespace kv::cli
