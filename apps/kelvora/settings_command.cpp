// `kelvora settings`: the settings screen's switches and the values the service sets.
//   settings                 every setting with its value and allowed values
//   settings get KEY         one setting's value
//   settings set KEY VALUE   change a switch (on|off)
// KEY is the setting's key (automaticPublish) or its name on the settings screen ("Upload to
// Kelvora", also written upload-to-kelvora), in any letter case.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "AppSession.h"
#include "JsonDocuments.h"
#include "store/StoreKeys.h"
#include "store/User.h"

namespace {

using kv::store::ApplicationDefaults;

// One switch of the settings screen. Reads and writes go through the member-function pointers,
// called with ->* on the application's current defaults, so show and set treat every row the same
// way.
struct Switch {
  const char* key;
  const char* title;  // as the settings screen names it
  bool (ApplicationDefaults::*get)() const;
  void (ApplicationDefaults::*set)(bool);
};

// In the settings screen's order.
const Switch kSwitches[] = {
    {"automaticStorage", "Save to Camera roll", &ApplicationDefaults::automaticStorage,
     &ApplicationDefaults::setAutomaticStorage},
    {"isGyroEnabled", "Enable gyro", &ApplicationDefaults::isGyroEnabled,
     &ApplicationDefaults::setIsGyroEnabled},
    {"automaticPublish", "Upload to Kelvora", &ApplicationDefaults::automaticPublish,
     &ApplicationDefaults::setAutomaticPublish},
    {"automaticEmail", "Send email on publish", &ApplicationDefaults::automaticEmail,
     &ApplicationDefaults::setAutomaticEmail},
};

// Values the service sets (read only here).
struct Value {
  const char* key;
  const char* title;
  // The key under which valueDocument reads the service's value from the user defaults.
  const char* defaultsKey;
  const char* unit;
};
const Value kValues[] = {
    {"locationRadiusMeters", "Location radius", kv::store::kDefaultsLocationRadiusKey, " m"},
    {"locationCount", "Positions per report", kv::store::kDefaultsLocationCountKey, ""},
    {"minPublishIntervalMinutes", "Minimum publish interval",
     kv::store::kDefaultsMinPublishIntervalKey, " min"},
};

// "Upload to Kelvora", "upload-to-kelvora" and "automaticpublish" all read "uploadtokelvora" or
// the key in lower case.
std::string folded(const std::string& s) {
  // Keeps letters and digits only, lower-cased. "Enable gyro" folds to "enablegyro" while its key
  // folds to "isgyroenabled", which is why findByName compares both. An empty input folds to an
  // empty string.
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
  }
  return out;
}

// Returns the first row whose folded key or folded title equals the folded name, as a pointer into
// the static table, or nullptr otherwise. An empty name matches nothing, because every key and
// title folds to a non-empty string.
template <typename T, std::size_t N>
const T* findByName(const T (&all)[N], const std::string& name) {
  for (const T& s : all) {
    if (folded(name) == folded(s.key) || folded(name) == folded(s.title)) return &s;
  }
  return nullptr;
}

// Lists the switches as key ("title"), then the service values by key alone. Only the very first
// entry lacks the ", " separator, which relies on kSwitches having rows.
std::string knownNames() {
  std::string known;
  for (const auto& s : kSwitches) {
    known += std::string(known.empty() ? "" : ", ") + s.key + " (\"" + s.title + "\")";
  }
  for (const auto& v : kValues) known += std::string(", ") + v.key;
  return known;
}

// The word is folded first, so "ON", "Yes" and even "o-n" all read as on. Anything outside the
// table gives nullopt, not false.
std::optional<bool> parseFlag(const std::string& v) {
  static const std::map<std::string, bool> words = {
      {"true", true}, {"on", true}, {"yes", true}, {"1", true},
      {"false", false}, {"off", false}, {"no", false}, {"0", false}};
  auto it = words.find(folded(v));
  if (it == words.end()) return std::nullopt;
  return it->second;
}

nlohmann::json switchDocument(const Switch& s, ApplicationDefaults& d) {
  return {{"key", s.key},
          {"title", s.title},
          {"value", (d.*s.get)()},
          {"allowedValues", {"on", "off"}},
          {"settable", true}};
}

// The value is null when the key is absent or holds something other than a number. These entries
// are never settable and list no allowed values.
nlohmann::json valueDocument(const Value& v, kv::platform::UserDefaults& ud) {
  const auto raw = ud.objectForKey(v.defaultsKey);
  return {{"key", v.key},
          {"title", v.title},
          {"value", raw && raw->is_number() ? *raw : nlohmann::json(nullptr)},
          {"allowedValues", nullptr},
          {"settable", false}};
}

// Prints one aligned row: the key, the value (on/off, a number or "-"), the quoted title, and the
// allowed values.
void printLine(const nlohmann::json& s) {
  std::string value = s["value"].is_boolean() ? (s["value"].get<bool>() ? "on" : "off")
                      : s["value"].is_number() ? s["value"].dump()
                                               : "-";
  std::string allowed = s["settable"].get<bool>() ? "on|off" : "(set by the service)";
  std::printf("%-26s %-8s %-23s %s\n", s["key"].get<std::string>().c_str(), value.c_str(),
              ("\"" + s["title"].get<std::string>() + "\"").c_str(), allowed.c_str());
}

// With an empty name, lists every setting. Otherwise the name is resolved before the application
// is launched, so an unknown name fails at once with the list of names. A switch match is tried
// first, so it wins over a value match.
int show(kv::cli::Context& ctx, const std::string& only) {
  const Switch* sw = only.empty() ? nullptr : findByName(kSwitches, only);
  const Value* val = only.empty() || sw ? nullptr : findByName(kValues, only);
  if (!only.empty() && !sw && !val) {
    return kv::cli::usageError("unknown setting '" + only + "'; the settings are: " +
                               knownNames());
  }
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto* d = host->delegate().applicationDefaults();
  auto& ud = host->userDefaults();
  nlohmann::json items = nlohmann::json::array();
  // With no name, both tables are listed, switches first. With a name, exactly one item is pushed,
  // which is why items[0] is read below.
  for (const auto& s : kSwitches) {
    if (!sw && !val) items.push_back(switchDocument(s, *d));
  }
  for (const auto& v : kValues) {
    if (!sw && !val) items.push_back(valueDocument(v, ud));
  }
  if (sw) items.push_back(switchDocument(*sw, *d));
  if (val) items.push_back(valueDocument(*val, ud));
  // All values are already copied into items, so the host can end before anything is printed.
  host->terminate();
  if (ctx.json) {
    kv::cli::printJson(only.empty() ? kv::cli::listDocument(items) : items[0]);
  } else if (!only.empty()) {
    const auto& v = items[0]["value"];
    std::printf("%s\n", v.is_boolean() ? (v.get<bool>() ? "on" : "off")
                        : v.is_number() ? v.dump().c_str()
                                        : "-");
  } else {
    for (const auto& s : items) printLine(s);
  }
  return 0;
}

// Resolves the switch and parses the value before launching the application, so bad input never
// opens the store. Service values get their own refusal instead of the list of names.
int set(kv::cli::Context& ctx, const std::string& key, const std::string& value) {
  const Switch* sw = findByName(kSwitches, key);
  if (!sw) {
    if (findByName(kValues, key)) {
      return kv::cli::usageError("'" + key + "' is set by the service, not here");
    }
    return kv::cli::usageError("unknown setting '" + key + "'; the settings are: " +
                               knownNames());
  }
  auto flag = parseFlag(value);
  if (!flag) {
    return kv::cli::usageError("'" + value + "' is not a value of " + sw->key +
                               ": give on or off");
  }
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto& app = host->delegate();
  (app.applicationDefaults()->*sw->set)(*flag);
  kv::Status saved = app.managedObjectContext()->save();
  auto doc = switchDocument(*sw, *app.applicationDefaults());
  host->terminate();
  // A failed save is reported only after the host is terminated, and the document of the attempted
  // value is not printed.
  if (!saved) return kv::cli::fail("settings not saved: " + saved.error().message);
  if (ctx.json) {
    kv::cli::printJson(doc);
  } else {
    std::printf("%s (\"%s\") is %s.\n", sw->key, sw->title, *flag ? "on" : "off");
  }
  return 0;
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  auto* settings = app.add_subcommand("settings", "Show or change the settings");
  settings->group(kv::cli::kGroupApplication);
  // Static, so the references held by the options and callbacks stay valid after add returns. Both
  // get and set write their KEY into the same key.
  static std::string key, value;
  auto* get = settings->add_subcommand("get", "Print one setting's value");
  get->add_option("key", key, "The setting's key or its name on the settings screen")
      ->required()
      ->option_text("KEY");
  get->callback([&ctx] { ctx.exitCode = show(ctx, key); });
  auto* setCmd = settings->add_subcommand("set", "Change a switch: KEY on|off");
  setCmd->add_option("key", key,
                     "automaticStorage (\"Save to Camera roll\"), isGyroEnabled (\"Enable "
                     "gyro\"), automaticPublish (\"Upload to Kelvora\") or automaticEmail "
                     "(\"Send email on publish\")")
      ->required()
      ->option_text("KEY");
  setCmd->add_option("value", value, "on or off (also true/false, yes/no, 1/0)")
      ->required()
      ->option_text("on|off");
  setCmd->callback([&ctx] { ctx.exitCode = set(ctx, key, value); });
  // Lists every setting only when neither get nor set was parsed under settings.
  settings->callback([&ctx, settings] {
    if (settings->get_subcommands().empty()) ctx.exitCode = show(ctx, "");
  });
}

}  // namespace

KV_REGISTER_COMMAND(settings, add);
