// kelvora settings [set KEY VALUE]: the settings screen's switches, and the user-defaults values.
#include <cstdio>
#include <map>

#include "AppSession.h"
#include "store/StoreKeys.h"
#include "store/User.h"

namespace {

using kv::store::ApplicationDefaults;

struct Switch {
  const char* label;  // as the settings screen names it
  bool (ApplicationDefaults::*get)() const;
  void (ApplicationDefaults::*set)(bool);
};

const std::map<std::string, Switch>& switches() {
  static const std::map<std::string, Switch> all = {
      {"automaticStorage", {"Save to Camera roll", &ApplicationDefaults::automaticStorage,
                            &ApplicationDefaults::setAutomaticStorage}},
      {"isGyroEnabled", {"Enable gyro", &ApplicationDefaults::isGyroEnabled,
                         &ApplicationDefaults::setIsGyroEnabled}},
      {"automaticPublish", {"Upload to Kelvora", &ApplicationDefaults::automaticPublish,
                            &ApplicationDefaults::setAutomaticPublish}},
      {"automaticEmail", {"Send email on publish", &ApplicationDefaults::automaticEmail,
                          &ApplicationDefaults::setAutomaticEmail}},
  };
  return all;
}

std::optional<bool> parseFlag(const std::string& v) {
  static const std::map<std::string, bool> words = {
      {"true", true}, {"on", true}, {"yes", true}, {"1", true},
      {"false", false}, {"off", false}, {"no", false}, {"0", false}};
  auto it = words.find(v);
  if (it == words.end()) return std::nullopt;
  return it->second;
}

int show(kv::cli::Context& ctx) {
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto* d = host->delegate().applicationDefaults();
  auto& ud = host->userDefaults();
  nlohmann::json out;
  for (const auto& [key, s] : switches()) out[key] = (d->*s.get)();
  out["locationRadius"] = ud.doubleForKey(kv::store::kDefaultsLocationRadiusKey);
  out["locationCount"] = ud.integerForKey(kv::store::kDefaultsLocationCountKey);
  out["minPublishInterval"] = ud.integerForKey(kv::store::kDefaultsMinPublishIntervalKey);
  auto* user = d->currentUser();
  out["currentUser"] = user && user->handle() ? nlohmann::json(*user->handle()) : nullptr;
  if (ctx.json) {
    kv::cli::printJson(out);
    return 0;
  }
  for (const auto& [key, s] : switches()) {
    std::printf("%-18s %-3s  (%s)\n", key.c_str(), (d->*s.get)() ? "on" : "off", s.label);
  }
  std::printf("%-18s %g m\n%-18s %lld\n%-18s %lld min\n", "locationRadius",
              out["locationRadius"].get<double>(), "locationCount",
              out["locationCount"].get<long long>(), "minPublishInterval",
              out["minPublishInterval"].get<long long>());
  return 0;
}

int set(kv::cli::Context& ctx, const std::string& key, const std::string& value) {
  auto it = switches().find(key);
  if (it == switches().end()) {
    std::string known;
    for (const auto& [k, s] : switches()) known += (known.empty() ? "" : ", ") + k;
    std::fprintf(stderr, "kelvora: unknown setting '%s' (one of: %s)\n", key.c_str(),
                 known.c_str());
    return 2;
  }
  auto flag = parseFlag(value);
  if (!flag) {
    std::fprintf(stderr, "kelvora: '%s' is not on or off\n", value.c_str());
    return 2;
  }
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto& app = host->delegate();
  (app.applicationDefaults()->*it->second.set)(*flag);
  if (kv::Status s = app.managedObjectContext()->save(); !s) {
    return kv::cli::fail("settings not saved: " + s.error().message);
  }
  if (ctx.json) kv::cli::printJson({{key, *flag}});
  return 0;
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  auto* settings = app.add_subcommand("settings", "Show or change the settings");
  auto* setCmd = settings->add_subcommand("set", "Change a switch: KEY on|off");
  static std::string key, value;
  setCmd->add_option("KEY", key, "automaticStorage, isGyroEnabled, automaticPublish or "
                                 "automaticEmail")->required();
  setCmd->add_option("VALUE", value, "on or off (true/false, yes/no, 1/0)")->required();
  setCmd->callback([&ctx] { ctx.exitCode = set(ctx, key, value); });
  settings->callback([&ctx, settings] {
    if (settings->get_subcommands().empty()) ctx.exitCode = show(ctx);
  });
}

}  // namespace

KV_REGISTER_COMMAND(settings, add);
