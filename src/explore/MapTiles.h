// The explore map's raster tiles: where they come from (the "mapTileUrl" template of the
// configuration, {z}/{x}/{y}; by default the stand-in service's tiles next to the service
// address) and a TileSource that fetches them over HTTPS and keeps them in memory.
// MapSnapshot draws a map view (its tiles and its visible pins) into a JPEG, for the command
// line and for looking at the map without a window.
// Main thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "explore/ClusteringMapView.h"
#include "platform/Config.h"
#include "platform/HttpClient.h"
#include "ui/MapTileLayer.h"

namespace kv::explore {

// "mapTileUrl" of config.json, or BASE tiles/{z}/{x}/{y}.jpg with BASE the service's origin.
std::string mapTileUrlTemplate(const platform::Config& config,
                               const std::filesystem::path& configFile);

// Tiles over HTTPS (TLS verified as for every request), kept in memory by address. A tile that
// does not load (no answer, not 200, not an image) is reported as nullptr and asked again next
// time.
class HttpTileSource : public ui::TileSource {
 public:
  explicit HttpTileSource(platform::HttpClientOptions options) : http_(std::move(options)) {}
  void fetchTile(const std::string& url, std::function<void(ui::TileImage)> onDone) override;
  std::size_t pending() const { return pending_; }

 private:
  platform::HttpClient http_;
  std::map<std::string, ui::TileImage> cache_;
  std::size_t pending_ = 0;
};

// Draws the tiles the layer holds (a blank square where a tile failed or is missing) and the
// shown pins (panoramas blue, missions orange, a cluster bigger with a white ring) as a JPEG of
// the view's size.
Result<std::vector<std::uint8_t>> renderMapSnapshot(const ClusteringMapView& view,
                                                    const ui::MapTileLayer& tiles);

}  // namespace kv::explore
