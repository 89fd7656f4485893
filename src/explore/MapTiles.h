// The explore map's raster tiles: where they come from (the "mapTileUrl" template of the
// configuration, {z}/{x}/{y}; by default the stand-in service's tiles next to the service
// address) and a TileSource that loads them through the image cache.
// MapSnapshot draws a map view (its tiles and its visible pins) into a JPEG, for the command
// line and for looking at the map without a window.
// Main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "explore/ClusteringMapView.h"
#include "platform/Config.h"
#include "ui/MapTileLayer.h"
#include "viewing/ImageCacher.h"

namespace kv::explore {

// "mapTileUrl" of config.json, or BASE tiles/{z}/{x}/{y}.jpg with BASE the service's origin.
std::string mapTileUrlTemplate(const platform::Config& config,
                               const std::filesystem::path& configFile);

// Tiles through the application's image cache (memory, then disk, then the network; tiles are
// kept on disk across runs). A tile that does not load (no answer, not 200, not an image) is
// reported as nullptr and asked again next time. Loads still running when this goes away are
// cancelled, so no answer reaches a layer that is gone.
class CachedTileSource : public ui::TileSource {
 public:
  // `cacher`: not owned; outlives this.
  explicit CachedTileSource(viewing::ImageCacher& cacher) : cacher_(cacher) {}
  ~CachedTileSource() override;
  void fetchTile(const std::string& url, std::function<void(ui::TileImage)> onDone) override;
  std::size_t pending() const { return pending_.size(); }

 private:
  viewing::ImageCacher& cacher_;
  std::set<viewing::ImageCacher::Ticket> pending_;
};

// Draws the tiles the layer holds (a blank square where a tile failed or is missing) and the
// shown pins (panoramas blue, missions orange, a cluster bigger with a white ring) as a JPEG of
// the view's size.
Result<std::vector<std::uint8_t>> renderMapSnapshot(const ClusteringMapView& view,
                                                    const ui::MapTileLayer& tiles);

}  // namespace kv::explore
