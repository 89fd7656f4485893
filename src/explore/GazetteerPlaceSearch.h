// GazetteerPlaceSearch: place search by name for the explore screen's search bar, in the
// application's offline gazetteer (location::Gazetteer: the towns of 15,000 people or more). A
// place's radius follows its population, so that a small town is shown at street level and a
// capital whole.
// Lives on the main thread; answers are posted to the run loop, never delivered inline.
#pragma once

#include "explore/ExploreController.h"
#include "location/Gazetteer.h"
#include "platform/RunLoop.h"

namespace kv::explore {

// How many places a search offers.
inline constexpr std::size_t kPlaceSearchLimit = 10;

// The radius shown around a town of `population` people, in metres.
double radiusForPopulation(unsigned population);
// The explore map's place for a town of the gazetteer.
Place placeForTown(const location::GazetteerPlace& town);

class GazetteerPlaceSearch : public PlaceSearch {
 public:
  explicit GazetteerPlaceSearch(platform::RunLoop& loop) : loop_(loop) {}
  void geocodeAddressString(
      const std::string& text,
      std::function<void(std::vector<Place>, std::optional<GeocodeError>)> onDone) override;

 private:
  platform::RunLoop& loop_;
};

}  // namespace kv::explore
