// ClusteredAnnotation: a map pin that can stand for others, and Annotation, the pin of one
// explore item (a published panorama or a mission).
//
// A pin has three coordinates: `coordinate` (where it is drawn now; animations move it),
// `clusterCoordinate` (where it goes when merged into another pin) and `actualCoordinate` (the
// item's true position). getKey() names a pin across reloads by its actual position ("%f-%f",
// latitude then longitude, six decimals each); it is computed once, since the actual position
// never changes.
//
// Held by shared_ptr by the map view and by the clusters they belong to; main thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/api/ItemCache.h"

namespace kv::explore {

using service::Coordinate;

class ClusteredAnnotation {
 public:
  explicit ClusteredAnnotation(Coordinate coordinate);  // `initWithCoordinate:`
  virtual ~ClusteredAnnotation() = default;

  void addChild(std::shared_ptr<ClusteredAnnotation> child);
  void removeAllChildren() { childAnnotations.clear(); }
  virtual std::optional<std::string> title() const { return std::nullopt; }
  virtual std::optional<std::string> subtitle() const { return std::nullopt; }
  const std::string& getKey() const { return key_; }
  bool isClusterAnnotation() const { return !childAnnotations.empty(); }
  // The platform's own pin for the user's position is not clustered.
  virtual bool isUserLocation() const { return false; }

  Coordinate coordinate;
  Coordinate clusterCoordinate;
  Coordinate actualCoordinate;
  std::vector<std::shared_ptr<ClusteredAnnotation>> childAnnotations;

 private:
  friend class ClusteringMapView;
  std::string key_;
  // Where this pin's running slide sits in its map view's table (a pin is on one map view at a
  // time); checked against the table before use.
  std::size_t slideIndex_ = static_cast<std::size_t>(-1);
};

// "%f-%f" of a coordinate's latitude and longitude.
std::string annotationKey(Coordinate c);

class Annotation : public ClusteredAnnotation {
 public:
  explicit Annotation(std::shared_ptr<service::ItemCache> item);  // `initWithItem:`

  // The item's title, or a single space when it is absent or empty (a callout needs a title).
  std::optional<std::string> title() const override;
  // The author's user name for a panorama; absent for a mission.
  std::optional<std::string> subtitle() const override;
  // "Annotation-Panorama.png" or "Annotation-Mission.png".
  std::string image() const;
  bool isPanorama() const;

  std::shared_ptr<service::ItemCache> item;
};

// The user's own position marker, titled "You are here".
class UserLocationAnnotation : public ClusteredAnnotation {
 public:
  using ClusteredAnnotation::ClusteredAnnotation;
  std::optional<std::string> title() const override;
  bool isUserLocation() const override { return true; }
};

// A stable identity of an explore item across feed answers: "panorama:<id>", "mission:<id>".
std::string itemIdentity(const service::ItemCache& item);

}  // namespace kv::explore
