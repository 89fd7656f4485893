// The local publishing operations of the command line, as the gallery rows offer them:
//   kelvora publish ID     queue the panorama for upload (state -2); `kelvora sync` uploads it
//   kelvora unpublish ID   queue a published panorama for unpublishing (state -3)
//   kelvora delete ID      mark the panorama deleted; `kelvora sync` removes it (and tells the
//                          service when it was published)
//   kelvora cancel ID      cancel a queued or running upload (state 1)
// ID is the `id` that `kelvora gallery list` prints. Each saves the store and exits; the work
// with the service happens in `kelvora sync`.
#include <cstdio>
#include <functional>

#include "AppSession.h"
#include "Cli.h"
#include "service/publishing/PanoramaPublisher.h"
#include "store/Panorama.h"

namespace {

using kv::service::PanoramaPublisher;
using kv::store::Panorama;

// Checks and applies one operation; returns an error text when the state does not allow it.
using Operation = std::function<std::optional<std::string>(const PanoramaPublisher&, Panorama&)>;

int runOperation(kv::cli::Context& ctx, long long id, const char* verb, const Operation& op) {
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto& app = host->delegate();
  auto gallery = kv::cli::currentGallery(*host);
  if (!gallery) return kv::cli::fail("cannot read the gallery: " + gallery.error().message);
  Panorama* panorama = nullptr;
  for (Panorama* p : *gallery)
    if (p->objectID().row == id) panorama = p;
  if (!panorama) {
    host->terminate();
    return kv::cli::fail("no panorama " + std::to_string(id) + " in the gallery (see `kelvora gallery list`)");
  }
  PanoramaPublisher publisher(host->userDefaults(), host->mainLoop().clock());
  if (auto refused = op(publisher, *panorama)) {
    host->terminate();
    return kv::cli::fail(*refused);
  }
  auto saved = app.managedObjectContext()->save();
  std::int64_t state = panorama->state().value_or(0);
  host->terminate();
  if (!saved) return kv::cli::fail("the gallery could not be saved: " + saved.error().message);
  if (ctx.json) {
    kv::cli::printJson({{"id", id}, {"state", state}});
  } else {
    std::printf("Panorama %lld %s (state %lld). Run `kelvora sync` to carry it out.\n", id, verb,
                static_cast<long long>(state));
  }
  return 0;
}

std::optional<std::string> doPublish(const PanoramaPublisher& publisher, Panorama& p) {
  if (PanoramaPublisher::publishTag(p) != kv::service::kPublishTag || !publisher.publishEnabled(p))
    return "panorama cannot be published now (state " + std::to_string(p.state().value_or(0)) + ")";
  publisher.publish(p);
  return std::nullopt;
}

std::optional<std::string> doUnpublish(const PanoramaPublisher& publisher, Panorama& p) {
  if (PanoramaPublisher::publishTag(p) != kv::service::kUnpublishTag)
    return "only a published panorama can be unpublished (state " +
           std::to_string(p.state().value_or(0)) + ")";
  publisher.unpublish(p);
  return std::nullopt;
}

std::optional<std::string> doDelete(const PanoramaPublisher& publisher, Panorama& p) {
  publisher.deletePanorama(p);
  return std::nullopt;
}

std::optional<std::string> doCancel(const PanoramaPublisher& publisher, Panorama& p) {
  auto s = p.state().value_or(0);
  if (s != kv::service::kStateQueued && s != kv::service::kStateUploading)
    return "panorama is not waiting for upload (state " + std::to_string(s) + ")";
  publisher.cancelPublishing(p);
  return std::nullopt;
}

void addOne(CLI::App& app, kv::cli::Context& ctx, const char* name, const char* help,
            const char* verb, Operation op) {
  auto* cmd = app.add_subcommand(name, help);
  auto id = std::make_shared<long long>(0);
  cmd->add_option("id", *id, "The panorama's id (kelvora gallery list)")->required();
  cmd->callback([&ctx, id, verb, op] { ctx.exitCode = runOperation(ctx, *id, verb, op); });
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  addOne(app, ctx, "publish", "Queue a local panorama for publishing", "queued for upload", doPublish);
  addOne(app, ctx, "unpublish", "Queue a published panorama for unpublishing", "queued for unpublishing",
         doUnpublish);
  addOne(app, ctx, "delete", "Delete a panorama (and unpublish it when published)", "marked deleted",
         doDelete);
  addOne(app, ctx, "cancel", "Cancel the upload of a queued panorama", "no longer queued", doCancel);
}

}  // namespace

KV_REGISTER_COMMAND(publish, add);
