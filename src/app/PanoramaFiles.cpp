/*
 * Writes a panorama's JPEG into the documents folder, and a copy into the user's pictures folder,
 * without replacing a file already at either name. It also removes documents-folder images when
 * their panorama records are deleted. The two writers are free functions sharing one naming rule,
 * panorama-<row>.jpg. PanoramaFileCleaner listens for the store's did-save notification and maps
 * each deleted Panorama object ID back to that name.
 */
#include "app/PanoramaFiles.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/Files.h"
#include "platform/Log.h"
#include "store/ObjectID.h"
#include "store/Panorama.h"
#include "store/StoreKeys.h"

namespace kv::app {
namespace fs = std::filesystem;

std::string panoramaImageName(std::int64_t row) {
  return "panorama-" + std::to_string(row) + ".jpg";
}

fs::path panoramaImagePath(const fs::path& documents, std::int64_t row) {
  return documents / panoramaImageName(row);
}

Result<fs::path> writePanoramaImage(const fs::path& documents, std::int64_t row,
                                    std::span<const std::uint8_t> jpeg) {
  const fs::path file = panoramaImagePath(documents, row);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link at the name also counts as a file in
  // the way.
  if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
    // link() gives the old file its new name only where that name is free; then the old name goes.
    const std::string stem = "panorama-" + std::to_string(row) + "-kept";
    fs::path kept;
    // Candidates run panorama-<row>-kept.jpg, then -kept-2.jpg, up to -kept-999.jpg. link fails
    // with EEXIST on a taken name, so with panorama-1-kept.jpg present the earlier panorama-1.jpg
    // ends up as panorama-1-kept-2.jpg. Any other link failure ends the write with that error.
    for (int n = 1; n < 1000 && kept.empty(); ++n) {
      const fs::path candidate =
          documents / (n == 1 ? stem + ".jpg" : stem + "-" + std::to_string(n) + ".jpg");
      if (::link(file.c_str(), candidate.c_str()) == 0) {
        kept = candidate;
      } else if (errno != EEXIST) {
        return Error(file.string() + ": cannot keep the earlier file: " + std::strerror(errno),
                     errno);
      }
    }
    if (kept.empty()) return Error(file.string() + ": no free name to keep the earlier file");
    // The first name is removed only after the earlier file has its second name, so that file
    // always has at least one name.
    if (::unlink(file.c_str()) != 0) {
      return Error(file.string() + ": cannot keep the earlier file: " + std::strerror(errno),
                   errno);
    }
    LOG(WARNING) << file.filename().string() << " belonged to no panorama of this gallery; kept as "
                 << kept.filename().string();
  }
  // The new image goes in under the name just freed, written atomically.
  if (Status s = platform::writeFileAtomically(file, jpeg); !s) {
    return s.error().withContext(file.string());
  }
  return file;
}

Result<fs::path> savePanoramaToPictures(const fs::path& pictures, std::int64_t row,
                                        std::span<const std::uint8_t> jpeg) {
  const fs::path folder = pictures / "Kelvora";
  // The folder is created when missing, before the file is written into it.
  if (Status s = platform::makeDirectories(folder, 0755); !s) {
    return s.error().withContext(folder.string());
  }
  auto file =
      platform::writeNewFileAtomically(folder, "Kelvora-" + std::to_string(row), "jpg", jpeg);
  if (!file) return file.error().withContext(folder.string());
  return *file;
}

// documents_ is declared before onSave_, so it is already set when the subscription is made and
// can call contextDidSave.
PanoramaFileCleaner::PanoramaFileCleaner(platform::NotificationCenter& notes, fs::path documents)
    : documents_(std::move(documents)),
      onSave_(notes.observe(store::kContextDidSaveNotification,
                            [this](const platform::Note& note) { contextDidSave(note); })) {}

void PanoramaFileCleaner::contextDidSave(const platform::Note& note) {
  // Only the deleted-objects list matters; a save without it, or with a userInfo that is not an
  // object, does nothing.
  if (!note.userInfo.is_object() || !note.userInfo.contains(store::kDeletedObjectsKey)) return;
  for (const auto& uri : note.userInfo[store::kDeletedObjectsKey]) {
    if (!uri.is_string()) continue;
    auto id = store::ObjectID::fromURIRepresentation(uri.get<std::string>());
    // Entries that are not strings, do not parse as object URIs, or belong to another entity are
    // skipped.
    if (!id || !id->entity || id->entity->name() != store::Panorama::kEntityName) continue;
    std::error_code ec;
    const fs::path file = panoramaImagePath(documents_, id->row);
    // remove returns false with no error when the file is already gone, which is not logged; only
    // real failures are.
    if (!fs::remove(file, ec) && ec) LOG(WARNING) << "panorama " << id->row << ": " << ec.message();
  }
}

}  // namespace kv::app
