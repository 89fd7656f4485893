/*
 * Builds one optional address per cube face from a JSON object, and maps face names to those
 * members.
 */
#include "viewing/CubeCache.h"

namespace kv::viewing {
namespace {

std::optional<std::string> text(const nlohmann::json& attributes, const char* key) {
  // A non-object leaves every face absent, as does a missing or non-string member for its own
  // face.
  if (!attributes.is_object()) return std::nullopt;
  auto it = attributes.find(key);
  if (it == attributes.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

CubeCache::CubeCache(const nlohmann::json& attributes)
    : leftString(text(attributes, "left")),
      frontString(text(attributes, "front")),
      rightString(text(attributes, "right")),
      backString(text(attributes, "back")),
      upString(text(attributes, "up")),
      downString(text(attributes, "down")) {}

// Returns a pointer into this cache, so it lives only as long as the cache; nullptr for an unknown
// name.
const std::optional<std::string>* CubeCache::faceNamed(const std::string& side) const {
  if (side == "left") return &leftString;
  if (side == "front") return &frontString;
  if (side == "right") return &rightString;
  if (side == "back") return &backString;
  if (side == "up") return &upString;
  if (side == "down") return &downString;
  return nullptr;
}

}  // namespace kv::viewing
