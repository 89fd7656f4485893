// Test helpers of the explore tests: items as the explore feed builds them.
#pragma once

#include <memory>
#include <string>

#include "service/api/MissionCache.h"
#include "service/api/PanoramaCache.h"

namespace kv::explore::testing {

// Builds a panorama the way the feed does: from its JSON with an author and a titled location,
// then tagged with the panorama annotation type; `title` defaults to "Pano".
inline std::shared_ptr<service::PanoramaCache> panoramaItem(long long id, double lat, double lng,
                                                            std::string title = "Pano") {
  auto p = std::make_shared<service::PanoramaCache>(
      nlohmann::json{{"panorama_id", id},
                     {"title", title},
                     {"author", {{"username", "ana"}, {"handle", "ana1"}}},
                     {"location", {{"lat", lat}, {"lng", lng}, {"title", "Somewhere"}}}});
  p->annotationType = service::ItemCache::kPanoramaAnnotation;
  return p;
}

// Same for a mission, whose JSON has no author and an untitled location; it is tagged with the
// mission annotation type.
inline std::shared_ptr<service::MissionCache> missionItem(long long id, double lat, double lng) {
  auto m = std::make_shared<service::MissionCache>(nlohmann::json{
      {"mission_id", id}, {"title", "Mission"}, {"location", {{"lat", lat}, {"lng", lng}}}});
  m->annotationType = service::ItemCache::kMissionAnnotation;
  return m;
}

}  // namespace kv::explore::testing
