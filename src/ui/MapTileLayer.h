// MapTileLayer: the raster tiles under a map view. For the tiles a MapModel needs it asks a
// TileSource for each one it does not hold yet (once; a tile that is loading is not asked for
// again), keeps the images that arrive, and remembers tiles that failed so that the host draws
// a blank square in their place (and the next reload() asks again). The host draws
// placedTiles(): each visible tile with its state and image bytes.
//
//   ui::MapTileLayer tiles(source, config.mapTileUrl);
//   tiles.update(map);                    // after every pan or zoom
//   for (const auto& t : tiles.placedTiles(map)) host.draw(t);
//
// Lives on the main thread; the source calls back on the main thread. Owned by its map view.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/WeakPtr.h"
#include "ui/MapModel.h"

namespace kv::ui {

using TileImage = std::shared_ptr<const std::vector<std::uint8_t>>;  // encoded (JPEG or PNG)

// Where tiles come from (the image cache in front of the network). `onDone` runs once on the
// main thread with the image, or nullptr when the tile could not be loaded.
class TileSource {
 public:
  virtual ~TileSource() = default;
  virtual void fetchTile(const std::string& url, std::function<void(TileImage image)> onDone) = 0;
};

class MapTileLayer {
 public:
  enum class State { kLoading, kLoaded, kFailed };
  struct Tile {
    PlacedTile placed;
    State state = State::kLoading;
    TileImage image;  // set when loaded
  };

  // `source`: not owned; outlives this.
  MapTileLayer(TileSource& source, std::string urlTemplate);

  // Requests the visible tiles not held, loading or failed.
  void update(const MapModel& map);
  // Forgets failures, so that update() asks for those tiles again.
  void reload();
  std::vector<Tile> placedTiles(const MapModel& map) const;
  // Tiles kept; a layer keeps at most `limit` loaded tiles, dropping the ones not drawn lately.
  std::size_t cachedCount() const { return tiles_.size(); }
  void setCacheLimit(std::size_t limit) { limit_ = limit; }

 private:
  struct Entry {
    State state = State::kLoading;
    TileImage image;
    std::uint64_t lastUsed = 0;
  };
  void trim();

  TileSource& source_;
  std::string urlTemplate_;
  std::map<TileKey, Entry> tiles_;
  std::uint64_t generation_ = 0;
  std::size_t limit_ = 512;
  WeakFactory<MapTileLayer> weak_{this};  // keep last
};

}  // namespace kv::ui
