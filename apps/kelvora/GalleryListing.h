// GalleryListing: `kelvora gallery list`, printed as it is read. The gallery's panoramas come
// from the store as plain values (store::ValueListing: no managed objects) and each row is
// written as soon as it is read, in the table of the terminal or as the JSON list document of
// docs/json.md ({"items": [...], "total": N}, each item as localPanoramaDocument writes it,
// indented by two as printJson does), so memory stays flat however large the gallery is.
// Reads the saved store only: a command that lists has no unsaved changes.
// Main thread.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/Result.h"

namespace kv::app {
class AppHost;
}  // namespace kv::app

namespace kv::cli {

struct GalleryListingOptions {
  std::filesystem::path documents;  // where the panoramas' image files are
  std::string webUrl;               // the service's web address, for the pages of published ones
  bool json = false;
};

// Writes the gallery of `host` (its signed-in user's panoramas and the unowned ones, newest
// first) to `out`. When nobody is signed in, the panoramas of a signed-out user are counted and
// said to be hidden. A store failure is returned (rows before it have been written).
Status writeGalleryListing(app::AppHost& host, const GalleryListingOptions& options,
                           std::FILE* out);

}  // namespace kv::cli
