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
#include <vector>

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

// A panorama of the local gallery as the store holds it, in plain values: read from a managed
// object or from a listing of the store's values.
struct StoredPanorama {
  std::int64_t id = 0;  // its row
  std::optional<std::string> title, desc, handle, placeTitle;
  std::vector<std::string> tags;  // the titles of its titled tags
  std::optional<store::Date> dateCreated, datePublished;
  std::optional<std::int64_t> state, panoramaId;
  std::optional<double> progress, lat, lng, horizontalFov, verticalFov;
  std::optional<std::filesystem::path> file;  // its image file, when it is there
};

// What a panorama of the local gallery shows, as every command prints it (the document's
// members and the gallery's table): the stored values with the rules of docs/json.md applied.
struct LocalPanoramaRow {
  std::int64_t id = 0;
  std::optional<std::string> title, description, dateCreated, datePublished;
  std::vector<std::string> tags;
  std::int64_t state = 0;
  std::optional<std::string> statusText;
  double progress = 0;
  std::optional<std::string> place;
  std::optional<double> lat, lng, horizontalFov, verticalFov;
  std::optional<std::int64_t> panoramaId;
  std::optional<std::string> handle, pageUrl, file;
};

// The one builder of a local panorama's row: empty texts are absent, an unknown state is a local
// panorama's, 0, 0 is no position, and a published one with a handle has its page on `webUrl`.
LocalPanoramaRow localPanoramaRow(StoredPanorama stored, const std::string& webUrl);

// The members of a local panorama's document, in the order of their names (the order printJson
// writes them in): `member(name, value)` for each, value an integer, a number, a text, an
// optional one of those (null when absent) or the list of tags. The document's one schema.
template <typename Member>
void forEachLocalPanoramaMember(const LocalPanoramaRow& r, Member&& member) {
  member("dateCreated", r.dateCreated);
  member("datePublished", r.datePublished);
  member("description", r.description);
  member("file", r.file);
  member("handle", r.handle);
  member("horizontalFovDegrees", r.horizontalFov);
  member("id", r.id);
  member("latitudeDegrees", r.lat);
  member("longitudeDegrees", r.lng);
  member("pageUrl", r.pageUrl);
  member("panoramaId", r.panoramaId);
  member("place", r.place);
  member("progress", r.progress);
  member("state", r.state);
  member("stateName", stateName(r.state));
  member("statusText", r.statusText);
  member("tags", r.tags);
  member("title", r.title);
  member("verticalFovDegrees", r.verticalFov);
}

nlohmann::json localPanoramaDocument(const LocalPanoramaRow& row);
// A panorama of the local gallery. `documents`: where its image file would be.
nlohmann::json localPanoramaDocument(const store::Panorama& panorama, const std::string& webUrl,
                                     const std::filesystem::path& documents);

// The files present in a folder, read once: for documents of a whole gallery, one listing of the
// folder instead of one file check for every panorama.
class FolderListing {
 public:
  explicit FolderListing(std::filesystem::path folder);
  const std::filesystem::path& folder() const { return folder_; }
  bool empty() const { return names_.empty(); }
  bool contains(const std::filesystem::path& file) const;
  // Whether the folder holds a file of this name (no path to take apart).
  bool containsName(const std::string& name) const { return names_.count(name) > 0; }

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
