// `kelvora remote ...`: the published panoramas of the service.
//   remote list [--filter featured|popular|recent|nearby|favorites] [--offset N] [--limit N]
//               [--lat L --lng L]        (nearby needs the position)
//   remote like ID | remote unlike ID  (signed in)
//   remote favorite-users ID [--offset N] [--limit N]
// The lists are the remote list screens' requests; errors show the service's title and message,
// or that the service cannot be reached.
#include <cstdio>
#include <iostream>

#include "AppSession.h"
#include "Cli.h"
#include "accounts/CredentialsManager.h"
#include "service/api/ErrorManager.h"
#include "service/api/PanoramaCache.h"
#include "service/api/UserCache.h"
#include "store/StoreKeys.h"

namespace {

using kv::service::ErrorCache;
using kv::service::PanoramaCache;

struct RemoteOptions {
  std::string filter = "featured";
  long long offset = 0;
  long long limit = 10;
  std::optional<double> lat, lng;
  long long id = 0;
};

// The application around one remote command: the service client, the accounts, the store.
struct Session {
  std::unique_ptr<kv::app::AppHost> host;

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
  // items and the total, or the error's summary.
  template <typename Item, typename Send>
  std::optional<std::string> fetchList(Send send, std::vector<Item>& items, std::int64_t& total) {
    std::optional<std::string> error;
    send(
        [&](std::vector<Item> list, std::int64_t count) {
          items = std::move(list);
          total = count;
          loop().quit();
        },
        [&](const ErrorCache& e) {
          error = kv::service::errorSummary(e);
          loop().quit();
        });
    loop().run();
    return error;
  }
  int finish(int code) {
    host->terminate();
    return code;
  }
};

nlohmann::json panoramaJson(const PanoramaCache& p) {
  auto opt = [](const std::optional<std::string>& s) {
    return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
  };
  nlohmann::json author = nullptr;
  if (p.author) author = {{"handle", opt(p.author->handle)}, {"username", opt(p.author->username)}};
  return {{"panoramaId", p.panoramaId},
          {"title", opt(p.title)},
          {"description", opt(p.desc)},
          {"handle", opt(p.handle)},
          {"author", author},
          {"place", p.location.displayLocationTitle()},
          {"distance", p.location.distanceString()},
          {"isFavorite", p.isFavorite},
          {"tags", p.tags},
          {"thumbnailUrl", opt(p.thumbnailUrlString)},
          {"url", opt(p.urlString)}};
}

int runList(kv::cli::Context& ctx, const RemoteOptions& opt) {
  nlohmann::json params = {{"offset", opt.offset}, {"limit", opt.limit}};
  std::string path = "panoramas/filter";
  auto session = Session::open(ctx);
  if (!session) return 1;
  if (opt.filter == "featured") {
    params["filter_id"] = 0;
    params["seed"] = session->host->userDefaults().integerForKey(kv::store::kDefaultsFeaturedSeedKey);
  } else if (opt.filter == "popular") {
    params["filter_id"] = 1;
  } else if (opt.filter == "recent") {
    params["filter_id"] = 2;
  } else if (opt.filter == "nearby") {
    if (!opt.lat || !opt.lng) return session->finish(kv::cli::fail("nearby needs --lat and --lng"));
    path = "panoramas/location";
    params["lat"] = *opt.lat;
    params["lng"] = *opt.lng;
  } else if (opt.filter == "favorites") {
    if (!session->credentials().credentialsAvailable()) {
      return session->finish(kv::cli::fail("sign in first (kelvora login EMAIL)"));
    }
    path = "panoramas/favorites";
  }
  std::vector<std::shared_ptr<PanoramaCache>> list;
  std::int64_t total = 0;
  const auto error = session->fetchList(
      [&](auto onList, auto onFailure) {
        PanoramaCache::panoramaListWithFilterAttributes({{"path", path}, {"params", params}},
                                                        session->credentials().credentials(),
                                                        onList, onFailure);
      },
      list, total);
  if (error) return session->finish(kv::cli::fail(*error));
  if (ctx.json) {
    nlohmann::json out = {{"total", total}, {"panoramas", nlohmann::json::array()}};
    for (const auto& p : list) out["panoramas"].push_back(panoramaJson(*p));
    kv::cli::printJson(out);
  } else {
    std::printf("%lld-%lld of %lld\n", static_cast<long long>(list.empty() ? 0 : opt.offset + 1),
                static_cast<long long>(opt.offset + static_cast<long long>(list.size())),
                static_cast<long long>(total));
    for (const auto& p : list) {
      std::printf("%8lld  %s%-32s  %-16s  %s\n", static_cast<long long>(p->panoramaId),
                  p->isFavorite ? "* " : "  ", p->title.value_or("").c_str(),
                  p->author ? p->author->handle.value_or("").c_str() : "",
                  p->location.displayDistanceTitle().c_str());
    }
  }
  return session->finish(0);
}

int runFavorite(kv::cli::Context& ctx, const RemoteOptions& opt, bool like) {
  auto session = Session::open(ctx);
  if (!session) return 1;
  auto credentials = session->credentials().credentials();
  if (!credentials) return session->finish(kv::cli::fail("sign in first (kelvora login EMAIL)"));
  auto record = std::make_shared<PanoramaCache>(nlohmann::json{{"panorama_id", opt.id},
                                                                {"isFavorite", !like}});
  std::optional<std::string> error;
  auto& loop = session->loop();
  auto done = [&] { loop.quit(); };
  auto failed = [&](const ErrorCache& e) { error = kv::service::errorSummary(e); };
  if (like) {
    record->likePanoramaWithCredentials(credentials, done, failed);
  } else {
    record->unlikePanoramaWithCredentials(credentials, done, failed);
  }
  loop.run();
  if (error) return session->finish(kv::cli::fail(*error));
  if (ctx.json) {
    kv::cli::printJson({{"panoramaId", opt.id}, {"isFavorite", record->isFavorite}});
  } else {
    std::cout << "Panorama " << opt.id << (like ? " marked as a favourite.\n" : " unmarked.\n");
  }
  return session->finish(0);
}

int runFavoriteUsers(kv::cli::Context& ctx, const RemoteOptions& opt) {
  auto session = Session::open(ctx);
  if (!session) return 1;
  std::vector<kv::service::UserCache> users;
  std::int64_t total = 0;
  const auto error = session->fetchList(
      [&](auto onList, auto onFailure) {
        kv::service::UserCache::userListWithAttributes(
            {{"panoramaId", opt.id}, {"params", {{"offset", opt.offset}, {"limit", opt.limit}}}},
            onList, onFailure);
      },
      users, total);
  if (error) return session->finish(kv::cli::fail(*error));
  if (ctx.json) {
    nlohmann::json out = {{"total", total}, {"users", nlohmann::json::array()}};
    for (const auto& u : users) {
      out["users"].push_back({{"handle", u.handle ? nlohmann::json(*u.handle) : nullptr},
                              {"username", u.username ? nlohmann::json(*u.username) : nullptr}});
    }
    kv::cli::printJson(out);
  } else {
    std::cout << total << " users marked panorama " << opt.id << " as a favourite\n";
    for (const auto& u : users) {
      std::cout << "  " << u.username.value_or("") << " (" << u.handle.value_or("") << ")\n";
    }
  }
  return session->finish(0);
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  static RemoteOptions opt;
  auto* remote = app.add_subcommand("remote", "Published panoramas on the Kelvora service");
  remote->require_subcommand(1);

  auto* list = remote->add_subcommand("list", "List published panoramas");
  list->add_option("--filter", opt.filter, "Which list")
      ->check(CLI::IsMember({"featured", "popular", "recent", "nearby", "favorites"}));
  list->add_option("--offset", opt.offset, "Panoramas to skip")->check(CLI::NonNegativeNumber);
  list->add_option("--limit", opt.limit, "Panoramas to show")->check(CLI::Range(1, 100));
  list->add_option("--lat", opt.lat, "Latitude for nearby, degrees")->check(CLI::Range(-90.0, 90.0));
  list->add_option("--lng", opt.lng, "Longitude for nearby, degrees")
      ->check(CLI::Range(-180.0, 180.0));
  list->callback([&ctx] { ctx.exitCode = runList(ctx, opt); });

  auto* like = remote->add_subcommand("like", "Mark a panorama as a favourite");
  like->add_option("id", opt.id, "The panorama's identifier")->required()->check(CLI::PositiveNumber);
  like->callback([&ctx] { ctx.exitCode = runFavorite(ctx, opt, true); });

  auto* unlike = remote->add_subcommand("unlike", "Remove a panorama from the favourites");
  unlike->add_option("id", opt.id, "The panorama's identifier")->required()->check(CLI::PositiveNumber);
  unlike->callback([&ctx] { ctx.exitCode = runFavorite(ctx, opt, false); });

  auto* users = remote->add_subcommand("favorite-users", "Users who marked a panorama");
  users->add_option("id", opt.id, "The panorama's identifier")->required()->check(CLI::PositiveNumber);
  users->add_option("--offset", opt.offset, "Users to skip")->check(CLI::NonNegativeNumber);
  users->add_option("--limit", opt.limit, "Users to show")->check(CLI::Range(1, 100));
  users->callback([&ctx] { ctx.exitCode = runFavoriteUsers(ctx, opt); });
}

}  // namespace

KV_REGISTER_COMMAND(remote, add);
