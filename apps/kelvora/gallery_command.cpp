// kelvora gallery list: the local gallery (the signed-in user's panoramas and those without
// owner, not deleted), newest first.
#include <cstdio>

#include "AppSession.h"
#include "store/DateFormatter.h"
#include "store/LocationPanorama.h"
#include "store/Panorama.h"
#include "store/Queries.h"
#include "store/User.h"

namespace {

std::string placeOf(const kv::store::Panorama& p) {
  const auto* where = p.location();
  if (!where) return "";
  if (auto title = where->title(); title && !title->empty()) return *title;
  if (where->lat() && where->lng() && (*where->lat() != 0 || *where->lng() != 0)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.5f, %.5f", *where->lat(), *where->lng());
    return buf;
  }
  return "";
}

nlohmann::json row(const kv::store::Panorama& p) {
  auto opt = [](const auto& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  nlohmann::json r = {
      {"id", p.objectID().row},
      {"dateCreated", p.dateCreated()
                          ? nlohmann::json(kv::store::Panorama::dateFormatter().stringFromDate(
                                *p.dateCreated()))
                          : nlohmann::json(nullptr)},
      {"title", opt(p.title())},
      {"state", p.state().value_or(1)},
      {"progress", p.progress().value_or(0.0)},
      {"place", placeOf(p)},
      {"horizontalFov", opt(p.horizontalFov())},
      {"panoramaId", opt(p.panoramaId())},
      {"handle", opt(p.handle())},
  };
  return r;
}

int listGallery(kv::cli::Context& ctx) {
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto& app = host->delegate();
  auto* defaults = app.applicationDefaults();
  auto gallery = kv::store::Queries::localGallery(*app.managedObjectContext(),
                                                  defaults ? defaults->currentUser() : nullptr);
  if (!gallery) return kv::cli::fail("cannot read the gallery: " + gallery.error().message);
  nlohmann::json rows = nlohmann::json::array();
  for (const auto* p : *gallery) rows.push_back(row(*p));
  if (ctx.json) {
    kv::cli::printJson(rows);
    return 0;
  }
  if (rows.empty()) {
    std::printf("The gallery is empty.\n");
    return 0;
  }
  std::printf("%5s  %-25s  %-28s  %5s  %s\n", "ID", "DATE", "TITLE", "STATE", "PLACE");
  for (const auto& r : rows) {
    std::string title = r["title"].is_string() ? r["title"].get<std::string>() : "(untitled)";
    std::printf("%5lld  %-25s  %-28.28s  %5lld  %s\n", r["id"].get<long long>(),
                r["dateCreated"].is_string() ? r["dateCreated"].get<std::string>().c_str() : "",
                title.c_str(), r["state"].get<long long>(), r["place"].get<std::string>().c_str());
  }
  return 0;
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  auto* gallery = app.add_subcommand("gallery", "The local gallery");
  gallery->require_subcommand(1);
  auto* list = gallery->add_subcommand("list", "List the local panoramas, newest first");
  list->callback([&ctx] { ctx.exitCode = listGallery(ctx); });
}

}  // namespace

KV_REGISTER_COMMAND(gallery, add);
