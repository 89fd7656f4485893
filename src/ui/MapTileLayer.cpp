/*
 * Keeps one entry per tile key that a MapModel has shown. The TileSource is asked once for each
 * new key, and its answer is recorded as loaded or failed. update() stamps every visible key with
 * a new generation number, which trim() uses to drop tiles not drawn lately. reload() erases
 * failed entries so that the next update() asks for them again. placedTiles() only reads, so
 * update() must run after each move for the tiles on screen to be requested.
 */
#include "ui/MapTileLayer.h"

#include <algorithm>

namespace kv::ui {

MapTileLayer::MapTileLayer(TileSource& source, std::string urlTemplate)
    : source_(source), urlTemplate_(std::move(urlTemplate)) {}

void MapTileLayer::update(const MapModel& map) {
  ++generation_;
  for (const auto& placed : map.visibleTiles()) {
    // try_emplace creates a kLoading entry only for an unseen key. An existing entry, whether
    // loading, loaded or failed, is just stamped and not fetched again.
    auto [it, inserted] = tiles_.try_emplace(placed.key);
    it->second.lastUsed = generation_;
    if (!inserted) continue;
    const TileKey key = placed.key;
    // The callback captures a weak reference and the key, not an iterator, because the layer may
    // be destroyed or the entry trimmed before the answer arrives.
    source_.fetchTile(tileUrl(urlTemplate_, key), [weak = weak_.get(), key](TileImage image) {
      MapTileLayer* self = weak.get();
      if (!self) return;
      auto found = self->tiles_.find(key);
      if (found == self->tiles_.end()) return;  // trimmed meanwhile
      // A null image and an empty one both end as kFailed with no image kept. In the test, a
      // two-byte image loads, while nullptr and an empty vector both fail.
      found->second.state = image && !image->empty() ? State::kLoaded : State::kFailed;
      found->second.image = found->second.state == State::kLoaded ? std::move(image) : nullptr;
    });
  }
  trim();
}

void MapTileLayer::reload() {
  std::erase_if(tiles_, [](const auto& kv) { return kv.second.state == State::kFailed; });
}

std::vector<MapTileLayer::Tile> MapTileLayer::placedTiles(const MapModel& map) const {
  std::vector<Tile> out;
  for (const auto& placed : map.visibleTiles()) {
    Tile t;
    t.placed = placed;
    if (auto it = tiles_.find(placed.key); it != tiles_.end()) {
      t.state = it->second.state;
      t.image = it->second.image;
    }
    out.push_back(std::move(t));
  }
  return out;
}

void MapTileLayer::trim() {
  if (tiles_.size() <= limit_) return;
  // Drop the loaded or failed tiles drawn longest ago; loading ones finish first.
  std::vector<std::pair<std::uint64_t, TileKey>> old;
  // Entries still loading or stamped by this update are never candidates, so tiles_ can stay above
  // limit_ when those alone exceed it.
  for (const auto& [key, entry] : tiles_)
    if (entry.state != State::kLoading && entry.lastUsed != generation_)
      old.emplace_back(entry.lastUsed, key);
  // Pairs sort by generation first, so the tiles drawn longest ago are erased first.
  std::sort(old.begin(), old.end());
  for (const auto& [used, key] : old) {
    if (tiles_.size() <= limit_) break;
    tiles_.erase(key);
  }
}

}  // namespace kv::ui
