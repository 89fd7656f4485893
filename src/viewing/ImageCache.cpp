#include "viewing/ImageCache.h"

#include <cmath>

namespace kv::viewing {
namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

ImageCache::ImageCache(const nlohmann::json& attributes) {
  if (!attributes.is_object()) return;
  if (auto it = attributes.find("url"); it != attributes.end() && it->is_string()) {
    url = it->get<std::string>();
  }
  if (auto it = attributes.find("levels"); it != attributes.end() && it->is_array()) {
    levels = std::vector<nlohmann::json>(it->begin(), it->end());
  }
}

std::string ImageCache::urlStringWithSideString(const std::string& side, int levelIndex) const {
  if (!url) return {};
  std::string out = *url;
  replaceAll(out, "#{side}", side);
  replaceAll(out, "#{level}", std::to_string(levelIndex));
  return out;
}

std::string ImageCache::levelText(const nlohmann::json& level) {
  if (level.is_string()) return level.get<std::string>();
  if (level.is_number_unsigned()) return std::to_string(level.get<unsigned long long>());
  if (level.is_number_integer()) return std::to_string(level.get<long long>());
  if (level.is_number()) {
    // A whole number written as a double ("1024.0") reads as the integer; anything else, or a
    // value past what an integer holds exactly (converting it would be undefined), as written.
    const double v = level.get<double>();
    if (std::isfinite(v) && std::abs(v) < 9.0e15 && v == std::trunc(v)) {
      return std::to_string(static_cast<long long>(v));
    }
    return level.dump();
  }
  return level.dump();
}

}  // namespace kv::viewing
