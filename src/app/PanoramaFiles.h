// PanoramaFiles: the image files a panorama has on disk beside its stored record: the JPEG in
// the documents folder (panorama-<row>.jpg, what `kelvora shoot` and the gallery export write)
// and the copy in the user's pictures folder (automatic storage, "Save to Camera roll"). The
// record's image in the store is the original; these are copies for the user's other programs.
//
// PanoramaFileCleaner removes a panorama's documents-folder file once its record is gone from
// the store (a save that deletes it), so that deleting a panorama leaves nothing behind. The copy
// in the pictures folder is the user's and stays. Lives on the main thread; owned by the
// AppDelegate, beside the main context.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/Result.h"

namespace kv::app {

// documents/panorama-<row>.jpg
std::filesystem::path panoramaImagePath(const std::filesystem::path& documents, std::int64_t row);
// Its name alone, panorama-<row>.jpg: for a whole gallery checked against one folder listing.
std::string panoramaImageName(std::int64_t row);

// Writes a new panorama's image as documents/panorama-<row>.jpg. A file already there belongs to
// no record of this store (a store that was lost or replaced numbered its panoramas from 1 too):
// it is kept under the first free name "panorama-<row>-kept[-N].jpg", never overwritten.
Result<std::filesystem::path> writePanoramaImage(const std::filesystem::path& documents,
                                                 std::int64_t row,
                                                 std::span<const std::uint8_t> jpeg);

// Writes `jpeg` as pictures/Kelvora/Kelvora-<row>.jpg, or under the next free name when that one
// is taken (the folder is the user's: nothing there is replaced; the folder is made when missing).
// Returns the file written.
Result<std::filesystem::path> savePanoramaToPictures(const std::filesystem::path& pictures,
                                                     std::int64_t row,
                                                     std::span<const std::uint8_t> jpeg);

class PanoramaFileCleaner {
 public:
  PanoramaFileCleaner(platform::NotificationCenter& notes, std::filesystem::path documents);

 private:
  void contextDidSave(const platform::Note& note);

  std::filesystem::path documents_;
  platform::Subscription onSave_;
};

}  // namespace kv::app
