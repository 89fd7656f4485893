// The engine's auto-save directory: the raw photos of a capture ("%i.jpeg", from 0), their
// orientation file "oridata.plist" (an XML property list) and "equi_thumb.jpeg". The same
// layout is what `kelvora stitch` reads back to stitch a recorded capture.
//
// "oridata.plist": an array; element 0 {"ori": +1 / -1 (0 with one photo), "is360": bool,
// "fullres": bool}; element i + 1 {"r", "p", "y1", "y2"} of photo i, radians.
// Free functions; no thread affinity (the writer is run on a background queue by the session).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/stitch/ImageData.h"
#include "platform/Result.h"

namespace kv::capture {

inline constexpr char kAutoSaveFolder[] = "ZUVIdar";
inline constexpr char kAutoSaveSubfolder[] = "tmp";
inline constexpr char kOriDataFile[] = "oridata.plist";
inline constexpr char kEquiThumbFile[] = "equi_thumb.jpeg";

struct CaptureRecord {
  int ori = 0;          // turning direction +1 / -1, 0 with a single photo
  bool is360 = false;   // the circle was closed
  bool fullres = false; // shot in HD (1024-pixel frames)
  std::vector<ImageData> images;  // one per photo
};

// "%i.jpeg" for photo i.
std::string photoFileName(int index);

// The property list text of a record.
std::string oriDataPlist(const CaptureRecord& record);
// Parses "oridata.plist" text; a malformed list is an error naming what is wrong.
Result<CaptureRecord> parseOriDataPlist(const std::string& text);

// Writes photo i's bytes to "%i.jpeg" and then "oridata.plist" (atomically) into `dir`,
// which must exist. photos.size() must equal record.images.size().
Status writeAutoSaveDirectory(const std::filesystem::path& dir, const CaptureRecord& record,
                              const std::vector<std::vector<std::uint8_t>>& photos);
// Reads "oridata.plist" of a capture directory (the photos are read one by one by the caller).
Result<CaptureRecord> readAutoSaveDirectory(const std::filesystem::path& dir);

}  // namespace kv::capture
