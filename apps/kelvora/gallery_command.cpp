// kelvora gallery list: the local gallery (the signed-in user's panoramas and those without
// owner, not deleted), newest first.
#include <cstdio>

#include "AppSession.h"
#include "service/publishing/PanoramaPublisher.h"
#include "store/DateFormatter.h"
#include "store/LocationPanorama.h"
#include "store/Panorama.h"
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

nlohmann::json row(const kv::store::Panorama& p, const kv::store::DateFormatter& dates) {
  auto opt = [](const auto& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  nlohmann::json r = {
      {"id", p.objectID().row},
      {"dateCreated", p.dateCreated()
                          ? nlohmann::json(dates.stringFromDate(*p.dateCreated()))
                          : nlohmann::json(nullptr)},
      {"title", opt(p.title())},
      {"state", p.state().value_or(1)},
      {"statusText", opt(kv::service::PanoramaPublisher::statusText(p))},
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
  auto gallery = kv::cli::currentGallery(*host);
  if (!gallery) return kv::cli::fail("cannot read the gallery: " + gallery.error().message);
  nlohmann::json rows = nlohmann::json::array();
  const auto dates = kv::store::Panorama::dateFormatter();
  for (const auto* p : *gallery) rows.push_back(row(*p, dates));
  if (ctx.json) {
    kv::cli::printJson(rows);
    return 0;
  }
  if (rows.empty()) {
    std::printf("The gallery is empty.\n");
    return 0;
  }
  std::printf("%5s  %-25s  %-24s  %5s  %-22s  %s\n", "ID", "DATE", "TITLE", "STATE", "STATUS",
              "PLACE");
  for (const auto& r : rows) {
    std::string title = r["title"].is_string() ? r["title"].get<std::string>() : "(untitled)";
    std::string status = r["statusText"].is_string() ? r["statusText"].get<std::string>() : "";
    const double progress = r["progress"].get<double>();
    if (progress > 0) status += " " + std::to_string(static_cast<int>(progress * 100)) + "%";
    std::printf("%5lld  %-25s  %-24.24s  %5lld  %-22.22s  %s\n", r["id"].get<long long>(),
                r["dateCreated"].is_string() ? r["dateCreated"].get<std::string>().c_str() : "",
                title.c_str(), r["state"].get<long long>(), status.c_str(),
                r["place"].get<std::string>().c_str());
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
