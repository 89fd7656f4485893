// Tag: one tag of one panorama. Lives on the main thread; owned by its Context.
#pragma once

#include <optional>
#include <string>

#include "store/ManagedObject.h"

namespace kv::store {

class Panorama;

class Tag : public ManagedObject {
 public:
  static constexpr const char* kEntityName = "Tag";
  enum Property { kTitle, kPanorama };

  static Tag* createNewManagedObjectInContext(Context& context);

  std::optional<std::string> title() const { return text(kTitle); }
  void setTitle(std::optional<std::string> v) { setText(kTitle, std::move(v)); }
  Panorama* panorama() const;
  void setPanorama(Panorama* p);
};

}  // namespace kv::store
