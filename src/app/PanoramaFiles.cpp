#include "app/PanoramaFiles.h"

#include <system_error>

#include "platform/Files.h"
#include "platform/Log.h"
#include "store/ObjectID.h"
#include "store/Panorama.h"
#include "store/StoreKeys.h"

namespace kv::app {
namespace fs = std::filesystem;

fs::path panoramaImagePath(const fs::path& documents, std::int64_t row) {
  return documents / ("panorama-" + std::to_string(row) + ".jpg");
}

Result<fs::path> savePanoramaToPictures(const fs::path& pictures, std::int64_t row,
                                        std::span<const std::uint8_t> jpeg) {
  const fs::path folder = pictures / "Kelvora";
  if (Status s = platform::makeDirectories(folder, 0755); !s) {
    return s.error().withContext(folder.string());
  }
  const fs::path file = folder / ("Kelvora-" + std::to_string(row) + ".jpg");
  if (Status s = platform::writeFileAtomically(file, jpeg); !s) {
    return s.error().withContext(file.string());
  }
  return file;
}

PanoramaFileCleaner::PanoramaFileCleaner(platform::NotificationCenter& notes, fs::path documents)
    : documents_(std::move(documents)),
      onSave_(notes.observe(store::kContextDidSaveNotification,
                            [this](const platform::Note& note) { contextDidSave(note); })) {}

void PanoramaFileCleaner::contextDidSave(const platform::Note& note) {
  if (!note.userInfo.is_object() || !note.userInfo.contains(store::kDeletedObjectsKey)) return;
  for (const auto& uri : note.userInfo[store::kDeletedObjectsKey]) {
    if (!uri.is_string()) continue;
    auto id = store::ObjectID::fromURIRepresentation(uri.get<std::string>());
    if (!id || !id->entity || id->entity->name() != store::Panorama::kEntityName) continue;
    std::error_code ec;
    const fs::path file = panoramaImagePath(documents_, id->row);
    if (!fs::remove(file, ec) && ec) LOG(WARNING) << "panorama " << id->row << ": " << ec.message();
  }
}

}  // namespace kv::app
