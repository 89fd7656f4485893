/*
 * Sets up the headless application for commands. launchApplication creates the host and runs its
 * launch sequence, while openApplicationForReading only creates it. currentGallery fetches the
 * local gallery through the host's delegate, and runUntil drives a run loop until a condition
 * holds. If the host cannot be created, both creators report the error through fail and return
 * nullptr.
 */
#include "AppSession.h"

#include "platform/Application.h"
#include "store/Queries.h"

namespace kv::cli {

std::unique_ptr<app::AppHost> launchApplication(Context& ctx, bool foreground) {
  auto host = app::AppHost::create(ctx.paths, ctx.config);
  if (!host) {
    fail("cannot prepare the application's folders: " + host.error().message);
    return nullptr;
  }
  (*host)->launch(nullptr, foreground);
  return std::move(*host);
}

std::unique_ptr<app::AppHost> openApplicationForReading(Context& ctx) {
  auto host = app::AppHost::create(ctx.paths, ctx.config);
  if (!host) {
    fail("cannot prepare the application's folders: " + host.error().message);
    return nullptr;
  }
  return std::move(*host);
}

Result<std::vector<store::Panorama*>> currentGallery(app::AppHost& host) {
  auto& app = host.delegate();
  auto* defaults = app.applicationDefaults();
  // When there are no application defaults, the request is built with a null user.
  auto request = store::Queries::localGalleryRequest(defaults ? defaults->currentUser() : nullptr);
  // Every listing shows the place and the tags: read them with the panoramas.
  request.relationshipKeyPathsForPrefetching = {"location", "tags"};
  return app.managedObjectContext()->fetch<store::Panorama>(request);
}

void runUntil(platform::RunLoop& loop, const std::function<bool()>& done) {
  while (!done()) {
    // The wait is capped at 200 ms, so done() is checked again at least that often even when no
    // task falls due.
    loop.waitForDueTask(std::chrono::milliseconds(200));
    loop.runUntilIdle();
  }
}

}  // namespace kv::cli
