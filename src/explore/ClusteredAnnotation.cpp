/*
 * Implements the map pins: each key is the printed actual position. An Annotation takes its title,
 * subtitle and image from its item cache entry. An item's identity comes from its panorama or
 * mission id, or else from its position and title.
 */
#include "explore/ClusteredAnnotation.h"

#include <cstdio>

#include "platform/Localization.h"
#include "service/api/MissionCache.h"
#include "service/api/PanoramaCache.h"

namespace kv::explore {

std::string annotationKey(Coordinate c) {
  char buf[96];
  // %f prints six decimals, so positions closer than a millionth of a degree share one key.
  std::snprintf(buf, sizeof buf, "%f-%f", c.latitude, c.longitude);
  return buf;
}

ClusteredAnnotation::ClusteredAnnotation(Coordinate c)
    : coordinate(c), clusterCoordinate(c), actualCoordinate(c), key_(annotationKey(c)) {}

void ClusteredAnnotation::addChild(std::shared_ptr<ClusteredAnnotation> child) {
  childAnnotations.push_back(std::move(child));
}

Annotation::Annotation(std::shared_ptr<service::ItemCache> i)
    : ClusteredAnnotation(i ? i->location.coordinate : Coordinate{}), item(std::move(i)) {}

std::optional<std::string> Annotation::title() const {
  if (!item || !item->title || item->title->empty()) return std::string(" ");
  return item->title;
}

bool Annotation::isPanorama() const {
  return item && item->annotationType == service::ItemCache::kPanoramaAnnotation;
}

std::optional<std::string> Annotation::subtitle() const {
  if (!isPanorama()) return std::nullopt;
  // The cast can still fail when the type tag says panorama; then there is no subtitle.
  const auto* panorama = dynamic_cast<const service::PanoramaCache*>(item.get());
  if (!panorama || !panorama->author) return std::nullopt;
  return panorama->author->username;
}

std::string Annotation::image() const {
  return isPanorama() ? "Annotation-Panorama.png" : "Annotation-Mission.png";
}

std::optional<std::string> UserLocationAnnotation::title() const {
  return platform::L("You are here");
}

std::string itemIdentity(const service::ItemCache& item) {
  if (const auto* p = dynamic_cast<const service::PanoramaCache*>(&item))
    return "panorama:" + std::to_string(p->panoramaId);
  if (const auto* m = dynamic_cast<const service::MissionCache*>(&item))
    return "mission:" + std::to_string(m->missionId);
  // For other items, two with the same printed position and the same title get the same identity.
  return "item:" + annotationKey(item.location.coordinate) + ":" + item.title.value_or("");
}

}  // namespace kv::explore
