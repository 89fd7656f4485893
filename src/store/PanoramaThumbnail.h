// PanoramaThumbnail: the thumbnail JPEG of a panorama. The bytes are read from the store
// only when data() is first called. Lives on the main thread; owned by its Context.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "store/ManagedObject.h"

namespace kv::store {

class Panorama;

class PanoramaThumbnail : public ManagedObject {
 public:
  static constexpr const char* kEntityName = "PanoramaThumbnail";
  enum Property { kData, kPanorama };

  static PanoramaThumbnail* createNewManagedObjectInContext(Context& context);

  const std::optional<std::vector<std::uint8_t>>& data() const {
    return ManagedObject::data(kData);
  }
  void setData(std::optional<std::vector<std::uint8_t>> v) {
    ManagedObject::setData(kData, std::move(v));
  }
  Panorama* panorama() const;
  void setPanorama(Panorama* p);
};

}  // namespace kv::store
