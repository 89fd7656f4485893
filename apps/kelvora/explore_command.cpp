// `kelvora explore`: the explore map without a screen.
//   explore --bbox S,W,N,E [--zoom Z] [--size WxH]   the service's panoramas and missions in
//       the box, and the pins as the map shows them (clustered on a WxH-point view, 1024x768 by
//       default, fitted to the box or at zoom Z around its centre)
//       --render FILE.jpg also draws that map (tiles of "mapTileUrl", pins) into a JPEG
//   explore search PLACE                               places of that name (offline gazetteer)
// --json prints the list of items {"items": [...], "total": N} with "region", "zoomLevel" and
// "pins": {"items", "total"}; search prints the list of places.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "AppSession.h"
#include "Cli.h"
#include "PlaceJson.h"
#include "explore/ClusteringMapView.h"
#include "explore/ExploreController.h"
#include "explore/GazetteerPlaceSearch.h"
#include "explore/MapTiles.h"
#include "platform/Files.h"
#include "service/api/ErrorManager.h"
#include "service/api/MissionCache.h"
#include "service/api/PanoramaCache.h"

namespace {

using kv::explore::Coordinate;

// Filled by CLI11 as given on the command line; runExplore parses bbox and size itself.
struct ExploreOptions {
  std::string bbox;
  std::optional<double> zoom;
  std::string size = "1024x768";
  std::string place;
  std::string render;
};

// Degrees. west may exceed east when the box crosses the 180th meridian.
struct Box {
  double south, west, north, east;
};

// Reads four numbers separated by exactly three commas, with nothing after them. On failure it
// returns nullopt and puts a one-line reason in why. "45.9,14.3,46.2,14.7" gives south 45.9, west
// 14.3, north 46.2 and east 14.7.
std::optional<Box> parseBox(const std::string& text, std::string& why) {
  std::istringstream in(text);
  double v[4];
  char comma = 0;
  for (int i = 0; i < 4; ++i) {
    // A comma is required only between numbers, so a trailing comma is left over and rejected by
    // the check below.
    if (!(in >> v[i]) || (i < 3 && !(in >> comma && comma == ','))) {
      why = "--bbox takes S,W,N,E in degrees (e.g. 45.9,14.3,46.2,14.7)";
      return std::nullopt;
    }
  }
  std::string rest;
  if (in >> rest) {
    why = "--bbox takes four numbers";
    return std::nullopt;
  }
  Box b{v[0], v[1], v[2], v[3]};
  // Non-finite values are refused before the range checks, since every comparison with NaN is
  // false and would let it through.
  for (double d : v) {
    if (!std::isfinite(d)) {
      why = "--bbox values must be numbers";
      return std::nullopt;
    }
  }
  // South must lie below north; "46.2,14.3,45.9,14.7" fails here.
  if (b.south < -90 || b.north > 90 || b.south >= b.north) {
    why = "--bbox: latitudes must satisfy -90 <= S < N <= 90";
    return std::nullopt;
  }
  // Longitudes need no order, since W > E is a box across the 180th meridian; only a zero-width
  // box (W equal to E) is refused.
  if (b.west < -180 || b.west > 180 || b.east < -180 || b.east > 180 || b.west == b.east) {
    why =
        "--bbox: longitudes must lie in [-180, 180] and differ (W > E crosses the 180th meridian)";
    return std::nullopt;
  }
  return b;
}

// One JSON shape for map items and pin members. annotationType 0 is a panorama and anything else a
// mission. A missing title, handle or author becomes null, and the concrete cache type adds its
// own identifier.
nlohmann::json itemJson(const kv::service::ItemCache& item) {
  nlohmann::json j = {{"type", item.annotationType == 0 ? "panorama" : "mission"},
                      {"title", item.title ? nlohmann::json(*item.title) : nlohmann::json(nullptr)},
                      {"latitudeDegrees", item.location.coordinate.latitude},
                      {"longitudeDegrees", item.location.coordinate.longitude},
                      {"place", item.location.displayLocationTitle()}};
  if (const auto* p = dynamic_cast<const kv::service::PanoramaCache*>(&item)) {
    j["panoramaId"] = p->panoramaId;
    j["handle"] = p->handle ? nlohmann::json(*p->handle) : nlohmann::json(nullptr);
    j["author"] = p->author && p->author->username ? nlohmann::json(*p->author->username)
                                                   : nlohmann::json(nullptr);
  } else if (const auto* m = dynamic_cast<const kv::service::MissionCache*>(&item)) {
    j["missionId"] = m->missionId;
  }
  return j;
}

int runExplore(kv::cli::Context& ctx, const ExploreOptions& opt) {
  std::string why;
  auto box = parseBox(opt.bbox, why);
  if (!box) return kv::cli::failWith(ctx, "usage", why), 2;
  double width = 0, height = 0;
  char x = 0;
  std::istringstream sizeIn(opt.size);
  // "1024x768" is read as 1024, 'x', 768, and each side must lie in 64 to 8192.
  if (!(sizeIn >> width >> x >> height) || x != 'x' || width < 64 || height < 64 || width > 8192 ||
      height > 8192)
    return kv::cli::failWith(ctx, "usage", "--size takes WxH in points, 64 to 8192 each"), 2;

  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto& loop = host->mainLoop();
  kv::explore::ClusteringMapView map(loop, {width, height});
  // Across the 180th meridian, east is shifted by 360 so the centre and width stay right: W 170
  // and E -170 give east 190, centre 180 and width 20.
  const double east = box->east < box->west ? box->east + 360 : box->east;
  const Coordinate center{(box->south + box->north) / 2, (box->west + east) / 2};
  std::optional<std::string> error;
  kv::explore::ExploreOptions options;
  options.onError = [&](const kv::service::ErrorCache& e) { error = kv::service::errorSummary(e); };
  kv::explore::ExploreController controller(loop, map, nullptr, nullptr, options);
  // With a zoom level the box only supplies the centre; otherwise the region spans its latitude
  // and longitude extent.
  if (opt.zoom) {
    map.map().setCenter({center.latitude, center.longitude}, *opt.zoom);
  } else {
    map.map().setRegion({center.latitude, center.longitude},
                        {box->north - box->south, east - box->west});
  }
  map.regionDidChange();
  controller.loadItems();
  // Waits until the reload ends or onError has set error; error is checked first, so a failed load
  // exits with the service's message.
  kv::cli::runUntil(loop, [&] { return !controller.isReloading() || error; });
  if (error) {
    host->terminate();
    return kv::cli::failWith(ctx, "service", *error);
  }
  // Let the merge and split slides finish, as on screen.
  map.updatePinClusters();
  // Steps the loop in 50 ms waits until the cluster animations end, so the pins read below sit at
  // their final positions.
  while (map.isAnimating()) {
    loop.waitForDueTask(std::chrono::milliseconds(50));
    loop.runUntilIdle();
  }

  if (!opt.render.empty()) {
    kv::viewing::ImageCacher::setSharedCachesDirectory(ctx.paths.caches);
    kv::explore::CachedTileSource source(kv::viewing::ImageCacher::sharedCacher());
    kv::ui::MapTileLayer tiles(
        source, kv::explore::mapTileUrlTemplate(ctx.config, ctx.paths.config / "config.json"));
    tiles.update(map.map());
    // The snapshot is drawn only once no tile request is pending.
    kv::cli::runUntil(loop, [&] { return source.pending() == 0; });
    auto jpeg = kv::explore::renderMapSnapshot(map, tiles);
    // Every exit after launch terminates the host before returning the failure.
    if (!jpeg) {
      host->terminate();
      return kv::cli::failWith(ctx, "render", jpeg.error().message);
    }
    const std::string bytes(jpeg->begin(), jpeg->end());
    if (auto st = kv::platform::writeFileAtomically(opt.render, bytes, 0644); !st) {
      host->terminate();
      return kv::cli::failWith(ctx, "io", "cannot write " + opt.render + ": " + st.error().message);
    }
  }

  const auto [nw, se] = kv::explore::feedCorners(map);
  nlohmann::json items = nlohmann::json::array();
  for (const auto& item : controller.listItems()) items.push_back(itemJson(*item));
  nlohmann::json pins = nlohmann::json::array();
  // A pin is listed only if it is an explore Annotation with a visible view. Its members are its
  // own item followed by its children's items, so count is 1 for a single pin and above 1 for a
  // cluster.
  for (const auto& a : map.annotations()) {
    auto* pin = dynamic_cast<kv::explore::Annotation*>(a.get());
    const auto* view = map.viewForAnnotation(*a);
    if (!pin || !view || view->hidden) continue;
    const auto point = map.pointForCoordinate(a->coordinate);
    nlohmann::json members = nlohmann::json::array({itemJson(*pin->item)});
    for (const auto& child : a->childAnnotations)
      if (auto* c = dynamic_cast<kv::explore::Annotation*>(child.get()))
        members.push_back(itemJson(*c->item));
    pins.push_back({{"key", a->getKey()},
                    {"title", *pin->title()},
                    {"latitudeDegrees", a->coordinate.latitude},
                    {"longitudeDegrees", a->coordinate.longitude},
                    {"xPoints", std::round(point.x * 10) / 10},
                    {"yPoints", std::round(point.y * 10) / 10},
                    {"count", members.size()},
                    {"members", members}});
  }
  if (ctx.json) {
    kv::cli::printJson({{"region",
                         {{"nwLatitudeDegrees", nw.latitude},
                          {"nwLongitudeDegrees", nw.longitude},
                          {"seLatitudeDegrees", se.latitude},
                          {"seLongitudeDegrees", se.longitude}}},
                        {"zoomLevel", map.currentZoomLevel()},
                        {"items", items},
                        {"total", items.size()},
                        {"pins", {{"items", pins}, {"total", pins.size()}}}});
  } else {
    std::printf("Region %.4f,%.4f to %.4f,%.4f at zoom level %d\n", nw.latitude, nw.longitude,
                se.latitude, se.longitude, map.currentZoomLevel());
    std::printf("%zu items, %zu pins on the map\n", items.size(), pins.size());
    for (const auto& p : pins) {
      // In text, a star and an item count mark clusters.
      std::printf("  %s %-32s %10.5f %11.5f%s\n", p["count"].get<std::size_t>() > 1 ? "*" : " ",
                  p["title"].get<std::string>().c_str(), p["latitudeDegrees"].get<double>(),
                  p["longitudeDegrees"].get<double>(),
                  p["count"].get<std::size_t>() > 1
                      ? ("  (" + std::to_string(p["count"].get<std::size_t>()) + " items)").c_str()
                      : "");
    }
    if (items.empty()) std::printf("No results found.\n");
  }
  host->terminate();
  return 0;
}

int runSearch(kv::cli::Context& ctx, const std::string& place) {
  // A name made only of spaces and tabs counts as none: usage error, exit 2.
  if (place.find_first_not_of(" \t") == std::string::npos)
    return kv::cli::failWith(ctx, "usage", "name a place"), 2;
  const auto found =
      kv::location::Gazetteer::shared().searchPlaces(place, kv::explore::kPlaceSearchLimit);
  // An empty search is reported as notFound rather than as an empty list.
  if (found.empty()) return kv::cli::failWith(ctx, "notFound", "No results found.");
  nlohmann::json items = nlohmann::json::array();
  for (const auto& town : found) {
    items.push_back({{"name", town.name},
                     {"administrativeArea", town.administrativeArea},
                     {"country", town.country},
                     {"countryCode", town.countryCode},
                     {"latitudeDegrees", town.latitude},
                     {"longitudeDegrees", town.longitude},
                     {"population", town.population},
                     {"radiusMeters", kv::explore::placeForTown(town).radiusMeters}});
  }
  if (ctx.json) {
    kv::cli::printJson({{"items", items}, {"total", items.size()}});
  } else {
    for (const auto& town : found) {
      std::printf("%-40s %9.4f %10.4f  %u people\n",
                  kv::cli::townLine(town.name, town.administrativeArea, town.country).c_str(),
                  town.latitude, town.longitude, town.population);
    }
  }
  return 0;
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  // Static because the callbacks run after add returns and still read it.
  static ExploreOptions opt;
  auto* explore = app.add_subcommand("explore", "Published panoramas and missions on the map");
  explore->add_option("--bbox", opt.bbox, "The map's box: S,W,N,E in degrees");
  explore->add_option("--zoom", opt.zoom, "Zoom level instead of fitting the box")
      ->check(CLI::Range(0.0, 20.0));
  explore->add_option("--size", opt.size, "The map view's size in points, WxH (1024x768)");
  explore->add_option("--render", opt.render, "Also draw the map into this JPEG file");
  auto* search = explore->add_subcommand("search", "Find a place by name (offline)");
  search->add_option("place", opt.place, "The place's name")->required();
  search->callback([&ctx] { ctx.exitCode = runSearch(ctx, opt.place); });
  // This callback also runs when search was given; search->parsed() leaves that case to search's
  // own callback.
  explore->callback([&ctx, explore, search] {
    if (search->parsed()) return;
    // Without --bbox there is nothing to show, so the run stops with a usage message and exit 2.
    if (opt.bbox.empty()) {
      std::cerr << "kelvora: explore needs --bbox S,W,N,E (or: explore search PLACE)\n";
      ctx.exitCode = 2;
      return;
    }
    (void)explore;
    ctx.exitCode = runExplore(ctx, opt);
  });
}

}  // namespace

KV_REGISTER_COMMAND(explore, add);
