// ImageCache: the multi-resolution cube of a published panorama, built from the object the service
// sends under "image": a tile address template with the placeholders "#{side}" and "#{level}", and
// one entry per pyramid level (the level's face edge in pixels, largest first; the service's last
// entry is a small preview level). A missing member leaves the field absent. A value type; no
// thread affinity.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kv::viewing {

struct ImageCache {
  ImageCache() = default;
  explicit ImageCache(const nlohmann::json& attributes);  // `initWithAttributes:`

  std::optional<std::string> url;                     // "url"
  std::optional<std::vector<nlohmann::json>> levels;  // "levels", each entry as sent

  // The template with every "#{side}" replaced by `side`, then every "#{level}" by `level` in
  // decimal. Empty without a template.
  std::string urlStringWithSideString(const std::string& side, int levelIndex) const;

  // A level entry's text form: a number as written by the service ("1024"), a text as it is.
  static std::string levelText(const nlohmann::json& level);
};

}  // namespace kv::viewing
