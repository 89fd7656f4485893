// The local publishing operations of the command line, as the gallery rows offer them:
//   kelvora publish ID [--title T] [--description D] [--tag TAG]... [--wait]
//                          queue the panorama for upload (state -2); `kelvora sync` uploads it,
//                          or --wait does it now and waits until the service has processed it
//   kelvora unpublish ID   queue a published panorama for unpublishing (state -3)
//   kelvora delete ID      delete the panorama: at once when the service never had it, else
//                          marked deleted until `kelvora sync` has removed it there too
//   kelvora cancel ID      cancel a queued or running upload (state 1)
// ID is the `id` that `kelvora gallery list` prints.
#include <algorithm>
#include <cstdio>
#include <functional>

#include "AppSession.h"
#include "Cli.h"
#include "JsonDocuments.h"
#include "SyncRun.h"
#include "service/publishing/PanoramaPublisher.h"
#include "store/Panorama.h"
#include "store/Tag.h"

namespace {

using kv::service::PanoramaPublisher;
using kv::store::Panorama;

// One instance is shared by all four subcommands. `title` and `description` are optional so that
// an option left unset keeps the panorama's current value, while an empty string still overwrites
// it. `timeoutSeconds` matters only with `--wait`.
struct PublishOptions {
  long long id = 0;
  std::optional<std::string> title, description;
  std::vector<std::string> tags;
  bool wait = false;
  double timeoutSeconds = 600;
};

// Checks and applies one operation; returns an error text when the state does not allow it.
using Operation = std::function<std::optional<std::string>(const PanoramaPublisher&, Panorama&)>;

// A missing state is treated as 1. For example, state -2 gives the state's name followed by ",
// state -2".
std::string stateText(const Panorama& p) {
  const auto s = p.state().value_or(1);
  return kv::cli::stateName(s) + ", state " + std::to_string(s);
}

// Launches the application and finds the panorama whose object row equals `opt.id`. It then runs
// `op` with a publisher and saves the context. Everything printed is gathered before `terminate`,
// because the panorama belongs to the host's store. `verb` and `next` form the text line, and
// `print=false` suppresses all output on success.
int runOperation(kv::cli::Context& ctx, const PublishOptions& opt, const char* verb,
                 const char* next, const Operation& op, bool print = true) {
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto& app = host->delegate();
  auto gallery = kv::cli::currentGallery(*host);
  if (!gallery) return kv::cli::fail("cannot read the gallery: " + gallery.error().message);
  Panorama* panorama = nullptr;
  // This scans the whole gallery, and when several rows match, the last one is kept.
  for (Panorama* p : *gallery)
    if (p->objectID().row == opt.id) panorama = p;
  if (!panorama) {
    host->terminate();
    return kv::cli::fail("no panorama " + std::to_string(opt.id) +
                             " in the gallery (see `kelvora gallery list`)",
                         kv::cli::kErrorNotFound);
  }
  PanoramaPublisher publisher(host->userDefaults(), host->mainLoop().clock());
  // A refusal ends the host before reporting, and nothing is saved.
  if (auto refused = op(publisher, *panorama)) {
    host->terminate();
    return kv::cli::fail(*refused, kv::cli::kErrorInvalidState);
  }
  // The save runs after every change `op` made. A failed save is reported only after `terminate`,
  // and no document is printed.
  auto saved = app.managedObjectContext()->save();
  // `doDelete` can remove the record outright. Such a record yields only its id and a deleted
  // flag, instead of a full document.
  const bool gone = panorama->isDeleted();
  nlohmann::json doc = gone ? nlohmann::json{{"id", opt.id}, {"deleted", true}}
                            : kv::cli::localPanoramaDocument(*panorama, ctx.config.webUrl,
                                                             ctx.paths.documents);
  const std::string state = gone ? "" : stateText(*panorama);
  host->terminate();
  if (!saved) return kv::cli::fail("the gallery could not be saved: " + saved.error().message);
  if (!print) return 0;
  if (ctx.json) {
    kv::cli::printJson(doc);
  } else if (gone) {
    std::printf("Panorama %lld deleted.\n", opt.id);
  } else {
    // For example: "Panorama 12 queued for upload (<state name>, state -2). Run `kelvora sync` to
    // carry it out."
    std::printf("Panorama %lld %s (%s).%s\n", opt.id, verb, state.c_str(), next);
  }
  return 0;
}

// Allowed only when the row's publish tag is `kPublishTag` and the publisher enables publishing.
// Title and description are applied first, then the tags, and `publish` runs last.
std::optional<std::string> doPublish(const PublishOptions& opt, const PanoramaPublisher& publisher,
                                     Panorama& p) {
  if (PanoramaPublisher::publishTag(p) != kv::service::kPublishTag || !publisher.publishEnabled(p))
    return "panorama " + std::to_string(opt.id) + " cannot be published now (" + stateText(p) +
           ")";
  if (opt.title) p.setTitle(*opt.title);
  if (opt.description) p.setDesc(*opt.description);
  if (!opt.tags.empty()) {
    std::vector<std::string> existing;
    // Existing tags without a title count as the empty string.
    for (const kv::store::Tag* t : p.tags()) existing.push_back(t->title().value_or(""));
    for (const auto& title : opt.tags) {
      if (std::find(existing.begin(), existing.end(), title) != existing.end()) continue;
      auto* tag = kv::store::Tag::createNewManagedObjectInContext(*p.managedObjectContext());
      tag->setTitle(title);
      p.addTagsObject(tag);
      // Adding each new title to `existing` also skips repeats within the `--tag` list itself. For
      // example, `--tag a --tag a` creates a single tag.
      existing.push_back(title);
    }
  }
  publisher.publish(p);
  return std::nullopt;
}

std::optional<std::string> doUnpublish(const PanoramaPublisher& publisher, Panorama& p) {
  // Unpublishing is accepted only when the publish tag is `kUnpublishTag`.
  if (PanoramaPublisher::publishTag(p) != kv::service::kUnpublishTag)
    return "only a published panorama can be unpublished (" + stateText(p) + ")";
  publisher.unpublish(p);
  return std::nullopt;
}

std::optional<std::string> doDelete(const PanoramaPublisher& publisher, Panorama& p) {
  // An absent or zero service id is treated as never uploaded.
  if (p.panoramaId().value_or(0) == 0) {
    // The service never had it: nothing to tell it, so the record goes now (the sync would do
    // the same, later).
    PanoramaPublisher::stopPublishing(p);
    p.managedObjectContext()->deleteObject(&p);
    return std::nullopt;
  }
  // The service knows this panorama, so the publisher handles the deletion instead of removing the
  // record here.
  publisher.deletePanorama(p);
  return std::nullopt;
}

std::optional<std::string> doCancel(const PanoramaPublisher& publisher, Panorama& p) {
  // A missing state counts as 0. Only the queued and uploading states can be cancelled.
  auto s = p.state().value_or(0);
  if (s != kv::service::kStateQueued && s != kv::service::kStateUploading)
    return "panorama is not waiting for upload (" + stateText(p) + ")";
  publisher.cancelPublishing(p);
  return std::nullopt;
}

// After `publish --wait`: the background work until the service has processed the panorama.
int waitForPublishing(kv::cli::Context& ctx, const PublishOptions& opt) {
  // Runs the background work until it is idle or the timeout passes, without a summary. It then
  // relaunches the application to read the panorama again. Success requires its state name to be
  // "published" or "ready".
  kv::cli::SyncOptions sync;
  sync.untilIdle = true;
  sync.timeoutSeconds = opt.timeoutSeconds;
  sync.printSummary = false;
  const bool json = ctx.json;
  int code = kv::cli::runBackgroundWork(ctx, sync);
  if (code != 0) return code;
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto gallery = kv::cli::currentGallery(*host);
  nlohmann::json doc;
  if (gallery) {
    for (const Panorama* p : *gallery)
      if (p->objectID().row == opt.id)
        doc = kv::cli::localPanoramaDocument(*p, ctx.config.webUrl, ctx.paths.documents);
  }
  host->terminate();
  // `doc` stays null when the gallery cannot be read or no row has this id.
  if (doc.is_null()) return kv::cli::fail("panorama " + std::to_string(opt.id) + " is gone");
  const std::string name = doc["stateName"];
  if (name != "published" && name != "ready") {
    return kv::cli::fail("panorama " + std::to_string(opt.id) + " was not published (" + name +
                         ")");
  }
  if (json) {
    kv::cli::printJson(doc);
  } else {
    // When the document has no page address as a string, an empty address is printed.
    std::printf("Panorama %lld is published: %s\n", opt.id,
                doc["pageUrl"].is_string() ? doc["pageUrl"].get<std::string>().c_str() : "");
  }
  return 0;
}

// Adds the positional panorama id shared by every publishing subcommand and places the subcommand
// in the publishing help group.
CLI::App* addOne(CLI::App& app, const std::shared_ptr<PublishOptions>& opt, const char* name,
                 const char* help) {
  auto* cmd = app.add_subcommand(name, help);
  cmd->group(kv::cli::kGroupPublishing);
  cmd->add_option("id", opt->id, "The panorama's id (kelvora gallery list)")
      ->required()
      ->option_text("ID");
  return cmd;
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  auto opt = std::make_shared<PublishOptions>();
  // The leading space lets the hint follow the sentence directly.
  const char* syncHint = " Run `kelvora sync` to carry it out.";
  auto* publish = addOne(app, opt, "publish", "Queue a local panorama for publishing");
  publish->add_option_function<std::string>(
      "--title", [opt](const std::string& v) { opt->title = v; }, "The panorama's title")
      ->option_text("TEXT");
  publish->add_option_function<std::string>(
      "--description", [opt](const std::string& v) { opt->description = v; },
      "The panorama's description")
      ->option_text("TEXT");
  publish->add_option("--tag", opt->tags, "A tag (repeat for several)")->option_text("TAG");
  publish->add_flag("--wait", opt->wait,
                    "Upload now and wait until the service has processed the panorama");
  publish->add_option("--timeout", opt->timeoutSeconds,
                      "With --wait: give up after this many seconds (default 600)")
      ->check(CLI::PositiveNumber);
  // With `--wait`, `runOperation` prints nothing and gets no hint. The wait starts only after the
  // queueing succeeded, so one document or line comes at the end.
  publish->callback([&ctx, opt, syncHint] {
    ctx.exitCode = runOperation(
        ctx, *opt, "queued for upload", opt->wait ? "" : syncHint,
        [opt](const PanoramaPublisher& pub, Panorama& p) { return doPublish(*opt, pub, p); },
        /*print=*/!opt->wait);  // with --wait, one document (or line) at the end
    if (ctx.exitCode == 0 && opt->wait) ctx.exitCode = waitForPublishing(ctx, *opt);
  });
  auto* unpublish = addOne(app, opt, "unpublish", "Queue a published panorama for unpublishing");
  unpublish->callback([&ctx, opt, syncHint] {
    ctx.exitCode = runOperation(ctx, *opt, "queued for unpublishing", syncHint, doUnpublish);
  });
  auto* remove = addOne(app, opt, "delete",
                        "Delete a panorama and its files (and remove it from the service)");
  // The hint appears only when the record still exists. A panorama deleted at once prints
  // "deleted" instead.
  remove->callback([&ctx, opt] {
    ctx.exitCode = runOperation(ctx, *opt, "marked deleted",
                                " `kelvora sync` removes it from the service.", doDelete);
  });
  auto* cancel = addOne(app, opt, "cancel", "Cancel the upload of a queued panorama");
  cancel->callback([&ctx, opt] {
    ctx.exitCode = runOperation(ctx, *opt, "no longer queued", "", doCancel);
  });
}

}  // namespace

KV_REGISTER_COMMAND(publish, add);
