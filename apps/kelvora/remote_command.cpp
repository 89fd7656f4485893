// `kelvora remote ...`: the published panoramas of the service.
//   remote list [--filter featured|popular|recent|nearby|favorites] [--offset N] [--limit N]
//               [--lat L --lng L]        (nearby needs the position)
//   remote like PANORAMA | remote unlike PANORAMA  (signed in)
//   remote favorite-users PANORAMA [--offset N] [--limit N]
// PANORAMA is a panorama's number on the service, its handle or its page address. The lists are
// the remote list screens' requests; errors show the service's title and message, or that the
// service cannot be reached.
#include <cstdio>
#include <iostream>

#include "AppSession.h"
#include "Cli.h"
#include "JsonDocuments.h"
#include "RemoteReference.h"
#include "accounts/CredentialsManager.h"
#include "service/api/APIClient.h"
#include "service/api/ErrorManager.h"
#include "service/api/PanoramaCache.h"
#include "service/api/UserCache.h"
#include "store/StoreKeys.h"

namespace {

using kv::service::ErrorCache;
using kv::service::PanoramaCache;

// One instance serves every `remote` subcommand. The defaults are the featured list, offset 0 and
// limit 10. `lat` and `lng` stay empty unless given, which `runList` checks for `nearby`.
struct RemoteOptions {
  std::string filter = "featured";
  long long offset = 0;
  long long limit = 10;
  std::optional<double> lat, lng;
  std::string panorama;  // number, handle or page address
};

// An error code of -1 is reported as "service unreachable"; any other code is reported as a
// service error.
const char* errorCode(const ErrorCache& e) {
  return e.code == -1 ? kv::cli::kErrorUnreachable : kv::cli::kErrorService;
}

// The application around one remote command: the service client, the accounts, the store.
struct Session {
  // The session owns the launched host. `finish` terminates it and passes the exit code through,
  // so every return after `open` should go through `finish`.
  std::unique_ptr<kv::app::AppHost> host;

  // Returns `nullopt` when the launch fails, and callers then return 1.
  static std::optional<Session> open(kv::cli::Context& ctx) {
    auto host = kv::cli::launchApplication(ctx);
    if (!host) return std::nullopt;
    return Session{std::move(host)};
  }
  kv::accounts::CredentialsManager& credentials() {
    return *host->delegate().credentialsManager();
  }
  kv::platform::RunLoop& loop() { return host->mainLoop(); }
  // Sends a list request (`send(onList, onFailure)`) and runs the loop until it answers: the
  // items and the total, or the failure's exit code (its line already printed).
  template <typename Item, typename Send>
  int fetchList(Send send, std::vector<Item>& items, std::int64_t& total) {
    // `code` stays 0 when the list arrives, so a nonzero result always means the failure callback
    // ran.
    int code = 0;
    send(
        [&](std::vector<Item> list, std::int64_t count) {
          items = std::move(list);
          total = count;
          loop().quit();
        },
        [&](const ErrorCache& e) {
          code = kv::cli::fail(kv::service::errorSummary(e), errorCode(e));
          loop().quit();
        });
    loop().run();
    return code;
  }
  // The service's number of the panorama the user named; a handle is looked up.
  kv::Result<std::int64_t> resolve(const std::string& text) {
    // A reference with a number needs no request. A handle is looked up with the user's
    // credentials, even when those are absent. A 404 becomes a "no published panorama" message,
    // and any other failure becomes the service's summary.
    auto ref = kv::cli::parseRemoteReference(text);
    if (!ref) return ref.error();
    if (ref->panoramaId) return *ref->panoramaId;
    std::optional<std::int64_t> id;
    std::optional<kv::Error> error;
    kv::service::APIClient::sharedClient().sendWithCredentials(
        "GET", "panoramas/handle/" + *ref->handle, nullptr, credentials().credentials(),
        [&](kv::platform::HttpOperation&, const nlohmann::json& answer) {
          PanoramaCache found(answer);
          // A number of 0 or less in the answer is treated as missing, which yields the "has no
          // number" error.
          if (found.panoramaId > 0) id = found.panoramaId;
          loop().quit();
        },
        [&](kv::platform::HttpOperation&, const ErrorCache& e) {
          error = kv::Error(e.code == 404 ? "no published panorama has the handle '" +
                                                *ref->handle + "'"
                                          : kv::service::errorSummary(e));
          loop().quit();
        });
    loop().run();
    if (error) return *error;
    if (!id) return kv::Error("the service's answer about '" + *ref->handle + "' has no number");
    return *id;
  }
  int finish(int code) {
    host->terminate();
    return code;
  }
};

// Builds the range line of the text list. For example, offset 20, 10 shown and a total of 25 give
// last 30 and "21-30 of 30". With none shown, a total of 0 gives "No panoramas.", while offset 50
// and a total of 40 give "No panoramas after 50 (of 40).".
std::string listRange(long long offset, std::size_t shown, std::int64_t total) {
  if (shown == 0) {
    return total == 0 ? "No panoramas."
                      : "No panoramas after " + std::to_string(offset) + " (of " +
                            std::to_string(total) + ").";
  }
  const long long last = offset + static_cast<long long>(shown);
  // The service's count may lag its list (or be absent): never print fewer than shown.
  const long long of = std::max<long long>(total, last);
  return std::to_string(offset + 1) + "-" + std::to_string(last) + " of " + std::to_string(of);
}

int runList(kv::cli::Context& ctx, const RemoteOptions& opt) {
  nlohmann::json params = {{"offset", opt.offset}, {"limit", opt.limit}};
  std::string path = "panoramas/filter";
  // This is checked before launching, so missing coordinates are a usage error and no session
  // starts.
  if (opt.filter == "nearby" && (!opt.lat || !opt.lng)) {
    return kv::cli::usageError("--filter nearby needs --lat and --lng");
  }
  auto session = Session::open(ctx);
  if (!session) return 1;
  // `--filter` accepts only these five names, so one branch always applies. Featured, popular and
  // recent use `panoramas/filter` with filter ids 0, 1 and 2; featured also sends the stored seed.
  if (opt.filter == "featured") {
    params["filter_id"] = 0;
    params["seed"] =
        session->host->userDefaults().integerForKey(kv::store::kDefaultsFeaturedSeedKey);
  } else if (opt.filter == "popular") {
    params["filter_id"] = 1;
  } else if (opt.filter == "recent") {
    params["filter_id"] = 2;
  } else if (opt.filter == "nearby") {
    path = "panoramas/location";
    params["lat"] = *opt.lat;
    params["lng"] = *opt.lng;
  } else if (opt.filter == "favorites") {
    // Only favorites demands credentials; the other lists send whatever credentials exist.
    if (!session->credentials().credentialsAvailable()) {
      return session->finish(
          kv::cli::fail("sign in first (kelvora login EMAIL)", kv::cli::kErrorNotSignedIn));
    }
    path = "panoramas/favorites";
  }
  std::vector<std::shared_ptr<PanoramaCache>> list;
  std::int64_t total = 0;
  const int failed = session->fetchList(
      [&](auto onList, auto onFailure) {
        PanoramaCache::panoramaListWithFilterAttributes({{"path", path}, {"params", params}},
                                                        session->credentials().credentials(),
                                                        onList, onFailure);
      },
      list, total);
  if (failed) return session->finish(failed);
  nlohmann::json items = nlohmann::json::array();
  for (const auto& p : list)
    items.push_back(kv::cli::remotePanoramaDocument(*p, ctx.config.webUrl));
  if (ctx.json) {
    auto doc = kv::cli::listDocument(
        items, std::max<std::int64_t>(total, opt.offset + static_cast<long long>(list.size())));
    doc["offset"] = opt.offset;
    doc["limit"] = opt.limit;
    kv::cli::printJson(doc);
    return session->finish(0);
  }
  std::printf("%s\n", listRange(opt.offset, list.size(), total).c_str());
  for (const auto& item : items) {
    std::string where = item["place"].is_string() ? item["place"].get<std::string>() : "";
    if (item["distanceMeters"].is_number()) {
      const double m = item["distanceMeters"];
      char buf[32];
      // Under 1000 m the distance is shown in whole metres, otherwise in kilometres to one
      // decimal. For example, 850 gives "850 m" and 2345 gives "2.3 km".
      std::snprintf(buf, sizeof buf, m < 1000 ? "%.0f m" : "%.1f km", m < 1000 ? m : m / 1000);
      where = where.empty() ? buf : std::string(buf) + " - " + where;
    }
    // Each row shows the service number (width 8), "* " for a favorite, the title cut or padded to
    // 32 characters, the author's handle to 16, and the distance or place, or "-" when there is
    // neither.
    std::printf("%8lld  %s%-32.32s  %-16.16s  %s\n", item["panoramaId"].get<long long>(),
                item["isFavorite"].get<bool>() ? "* " : "  ",
                item["title"].is_string() ? item["title"].get<std::string>().c_str() : "(untitled)",
                item["author"].is_object() && item["author"]["handle"].is_string()
                    ? item["author"]["handle"].get<std::string>().c_str()
                    : "",
                where.empty() ? "-" : where.c_str());
  }
  return session->finish(0);
}

// The reference is parsed before launching, so malformed input is a usage error with no session.
// Credentials are required before the handle is resolved. The record starts with `isFavorite`
// opposite to the requested state, and the printed value is read from it after the request.
int runFavorite(kv::cli::Context& ctx, const RemoteOptions& opt, bool like) {
  auto ref = kv::cli::parseRemoteReference(opt.panorama);
  if (!ref) return kv::cli::usageError(ref.error().message);
  auto session = Session::open(ctx);
  if (!session) return 1;
  auto credentials = session->credentials().credentials();
  if (!credentials) {
    return session->finish(
        kv::cli::fail("sign in first (kelvora login EMAIL)", kv::cli::kErrorNotSignedIn));
  }
  auto id = session->resolve(opt.panorama);
  if (!id) return session->finish(kv::cli::fail(id.error().message, kv::cli::kErrorNotFound));
  auto record = std::make_shared<PanoramaCache>(nlohmann::json{{"panorama_id", *id},
                                                                {"isFavorite", !like}});
  int code = 0;
  auto& loop = session->loop();
  // Only the success callback quits the loop; the failure callback just records the exit code.
  auto done = [&] { loop.quit(); };
  auto failed = [&](const ErrorCache& e) {
    code = kv::cli::fail(kv::service::errorSummary(e), errorCode(e));
  };
  if (like) {
    record->likePanoramaWithCredentials(credentials, done, failed);
  } else {
    record->unlikePanoramaWithCredentials(credentials, done, failed);
  }
  loop.run();
  if (code) return session->finish(code);
  if (ctx.json) {
    kv::cli::printJson({{"panoramaId", *id}, {"isFavorite", record->isFavorite}});
  } else {
    std::cout << "Panorama " << *id
              << (like ? " added to your favorites.\n" : " removed from your favorites.\n");
  }
  return session->finish(0);
}

// Unlike liking, listing favorite users needs no sign-in check. The reference is still parsed
// before launch so bad input gives a usage error.
int runFavoriteUsers(kv::cli::Context& ctx, const RemoteOptions& opt) {
  auto ref = kv::cli::parseRemoteReference(opt.panorama);
  if (!ref) return kv::cli::usageError(ref.error().message);
  auto session = Session::open(ctx);
  if (!session) return 1;
  auto id = session->resolve(opt.panorama);
  if (!id) return session->finish(kv::cli::fail(id.error().message, kv::cli::kErrorNotFound));
  std::vector<kv::service::UserCache> users;
  std::int64_t total = 0;
  const int failed = session->fetchList(
      [&](auto onList, auto onFailure) {
        kv::service::UserCache::userListWithAttributes(
            {{"panoramaId", *id}, {"params", {{"offset", opt.offset}, {"limit", opt.limit}}}},
            onList, onFailure);
      },
      users, total);
  if (failed) return session->finish(failed);
  // The total is raised so it is never below offset plus the users returned. For example, offset
  // 10 with 3 users and a reported total of 0 gives 13.
  total = std::max<std::int64_t>(total, opt.offset + static_cast<std::int64_t>(users.size()));
  if (ctx.json) {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& u : users) items.push_back(kv::cli::userDocument(u));
    kv::cli::printJson(kv::cli::listDocument(items, total));
  } else {
    if (total == 0) {
      std::cout << "Nobody has panorama " << *id << " among their favorites yet.\n";
    } else {
      // The count is `total`, not the users on this page, so it can exceed the lines printed
      // below.
      std::cout << total << (total == 1 ? " user has" : " users have") << " panorama " << *id
                << " among their favorites:\n";
    }
    for (const auto& u : users) {
      std::cout << "  " << u.username.value_or("") << " (" << u.handle.value_or("") << ")\n";
    }
  }
  return session->finish(0);
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  // The options are `static` and shared by list, like, unlike and favorite-users; each callback
  // reads them without capturing.
  static RemoteOptions opt;
  auto* remote = app.add_subcommand("remote", "Published panoramas on the Kelvora service");
  remote->group(kv::cli::kGroupRemote);
  remote->require_subcommand(1);

  auto* list = remote->add_subcommand("list", "List published panoramas");
  list->add_option("--filter", opt.filter, "Which list (default featured)")
      ->check(CLI::IsMember({"featured", "popular", "recent", "nearby", "favorites"}));
  list->add_option("--offset", opt.offset, "Panoramas to skip (default 0)")
      ->check(CLI::NonNegativeNumber);
  list->add_option("--limit", opt.limit, "Panoramas to show, 1 to 100 (default 10)")
      ->check(CLI::Range(1, 100));
  list->add_option("--lat", opt.lat, "Latitude for nearby, degrees (-90 to 90)")
      ->check(CLI::Range(-90.0, 90.0));
  list->add_option("--lng", opt.lng, "Longitude for nearby, degrees (-180 to 180)")
      ->check(CLI::Range(-180.0, 180.0));
  list->callback([&ctx] { ctx.exitCode = runList(ctx, opt); });

  const char* panoramaHelp = "The panorama: its number, its handle or its page address";
  auto* like = remote->add_subcommand("like", "Add a panorama to your favorites");
  like->add_option("panorama", opt.panorama, panoramaHelp)->required()->option_text("PANORAMA");
  like->callback([&ctx] { ctx.exitCode = runFavorite(ctx, opt, true); });

  auto* unlike = remote->add_subcommand("unlike", "Remove a panorama from your favorites");
  unlike->add_option("panorama", opt.panorama, panoramaHelp)->required()->option_text("PANORAMA");
  unlike->callback([&ctx] { ctx.exitCode = runFavorite(ctx, opt, false); });

  auto* users = remote->add_subcommand("favorite-users", "Users who have a panorama among their "
                                                         "favorites");
  users->add_option("panorama", opt.panorama, panoramaHelp)->required()->option_text("PANORAMA");
  users->add_option("--offset", opt.offset, "Users to skip (default 0)")
      ->check(CLI::NonNegativeNumber);
  users->add_option("--limit", opt.limit, "Users to show, 1 to 100 (default 10)")
      ->check(CLI::Range(1, 100));
  users->callback([&ctx] { ctx.exitCode = runFavoriteUsers(ctx, opt); });
}

}  // namespace

KV_REGISTER_COMMAND(remote, add);
