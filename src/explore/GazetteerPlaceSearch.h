// GazetteerPlaceSearch: place search by name in the offline gazetteer (libgeonames' cities of
// more than about 1,000 people), for the explore screen's search bar. A place's radius follows
// its population, so that a village is shown at street level and a capital whole.
// Lives on the main thread; answers are posted to the run loop, never delivered inline.
#pragma once

#include "explore/ExploreController.h"
#include "platform/RunLoop.h"

namespace kv::explore {

struct GazetteerPlace {
  Place place;
  std::string country;
  unsigned population = 0;
};

// The places whose name matches `text`, most populous first (at most `limit`).
std::vector<GazetteerPlace> searchGazetteer(const std::string& text, std::size_t limit = 10);
// The radius shown around a town of `population` people, in metres.
double radiusForPopulation(unsigned population);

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
