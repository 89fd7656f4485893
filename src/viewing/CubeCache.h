// CubeCache: the single-resolution cube of a published panorama, one image address per face, built
// from the object the service sends under "cube_faces". A missing or non-text member leaves its
// face absent. A value type; no thread affinity.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kv::viewing {

struct CubeCache {
  CubeCache() = default;
  explicit CubeCache(const nlohmann::json& attributes);  // `initWithAttributes:`

  std::optional<std::string> leftString;   // "left"
  std::optional<std::string> frontString;  // "front"
  std::optional<std::string> rightString;  // "right"
  std::optional<std::string> backString;   // "back"
  std::optional<std::string> upString;     // "up"
  std::optional<std::string> downString;   // "down"

  // The face named "left", "front", "right", "back", "up" or "down"; nullopt for anything else.
  const std::optional<std::string>* faceNamed(const std::string& side) const;
};

}  // namespace kv::viewing
