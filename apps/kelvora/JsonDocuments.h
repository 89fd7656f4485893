// The JSON documents of `kelvora --json`, one schema for every command (docs/json.md): names in
// lowerCamelCase, dates in ISO 8601 UTC ("2026-12-13T23:41:18Z"), numbers with their unit in
// the name (distanceMeters, horizontalFovDegrees), a panorama's publishing state as its number
// and a stable name, lists as {"items": [...], "total": N}. Main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "store/ObjectID.h"

namespace kv::service {
class PanoramaCache;
class UserCache;
}  // namespace kv::service
namespace kv::store {
class Panorama;
class User;
}  // namespace kv::store

namespace kv::cli {

// "2026-12-13T23:41:18Z"
std::string isoDate(store::Date date);
// The stable name of a publishing state: -3 "unpublishing", -2 "queued", -1 "uploading",
// 1 "local", 2 and 3 "processing", 4 "failed", 5 "published", 6 "ready"; other values behave
// as a local panorama and are named "local".
std::string stateName(std::int64_t state);
// {"items": items, "total": total}
nlohmann::json listDocument(nlohmann::json items, std::int64_t total);
nlohmann::json listDocument(nlohmann::json items);  // total: the number of items

// The page of a published panorama: webUrl + "image/" + handle.
std::string pageUrl(const std::string& webUrl, const std::string& handle);

// A panorama of the local gallery. `documents`: where its image file would be.
nlohmann::json localPanoramaDocument(const store::Panorama& panorama, const std::string& webUrl,
                                     const std::filesystem::path& documents);

// The files present in a folder, read once: for documents of a whole gallery, one listing of the
// folder instead of one file check for every panorama.
class FolderListing {
 public:
  explicit FolderListing(std::filesystem::path folder);
  const std::filesystem::path& folder() const { return folder_; }
  bool contains(const std::filesystem::path& file) const;

 private:
  std::filesystem::path folder_;
  std::unordered_set<std::string> names_;
};
nlohmann::json localPanoramaDocument(const store::Panorama& panorama, const std::string& webUrl,
                                     const FolderListing& documents);
// A panorama published on the service.
nlohmann::json remotePanoramaDocument(const service::PanoramaCache& panorama,
                                      const std::string& webUrl);
// A user: handle, username, and the e-mail address only for the signed-in user's own record.
nlohmann::json userDocument(const store::User& user);
nlohmann::json userDocument(const service::UserCache& user);

}  // namespace kv::cli
