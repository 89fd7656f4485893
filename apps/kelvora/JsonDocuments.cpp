/*
 * Builds the JSON documents the commands print. A local panorama goes from a managed object to
 * StoredPanorama, then through localPanoramaRow, where the display rules apply, and
 * forEachLocalPanoramaMember turns the row into an object. FolderListing lets a whole gallery test
 * its image files against one directory read. Remote panoramas and users become objects directly,
 * and isoDate writes dates with a fast path for the common years.
 */
#include "JsonDocuments.h"

#include <chrono>
#include <ctime>

#include "app/PanoramaFiles.h"
#include "service/api/PanoramaCache.h"
#include "service/api/UserCache.h"
#include "service/publishing/PanoramaPublisher.h"
#include "store/LocationPanorama.h"
#include "store/Panorama.h"
#include "store/Tag.h"
#include "store/User.h"

namespace kv::cli {
namespace {

template <typename T>
nlohmann::json orNull(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

nlohmann::json nonEmptyOrNull(const std::optional<std::string>& s) {
  return s && !s->empty() ? nlohmann::json(*s) : nlohmann::json(nullptr);
}

}  // namespace

std::string isoDate(store::Date date) {
  using namespace std::chrono;
  // time_point_cast truncates toward zero, so -0.5 s becomes 0 and -1.5 s becomes -1 before the
  // date is split.
  const std::time_t t = system_clock::to_time_t(time_point_cast<seconds>(date));
  // Written by hand for the years 1000-9999 (a listing writes thousands of dates; strftime takes
  // the locale and time zone machinery each time); the same text as strftime's below.
  const sys_seconds at{seconds(t)};
  // floor, not truncation, keeps the time of day non-negative: t = -1 lands on the day before the
  // epoch with 86399 s left, written 23:59:59.
  const sys_days day = floor<days>(at);
  const year_month_day ymd(day);
  const int y = static_cast<int>(ymd.year());
  // Years outside this range do not fit four digits in the fixed template, so strftime writes
  // them.
  if (y >= 1000 && y <= 9999) {
    const hh_mm_ss<seconds> hms(at - day);
    auto two = [](char* p, unsigned v) {
      p[0] = static_cast<char>('0' + v / 10);
      p[1] = static_cast<char>('0' + v % 10);
    };
    // Each field is two digits at a fixed offset; the year is written as its two halves, 2027 as
    // "20" then "27".
    std::string out = "0000-00-00T00:00:00Z";
    two(&out[0], static_cast<unsigned>(y) / 100);
    two(&out[2], static_cast<unsigned>(y) % 100);
    two(&out[5], static_cast<unsigned>(ymd.month()));
    two(&out[8], static_cast<unsigned>(ymd.day()));
    two(&out[11], static_cast<unsigned>(hms.hours().count()));
    two(&out[14], static_cast<unsigned>(hms.minutes().count()));
    two(&out[17], static_cast<unsigned>(hms.seconds().count()));
    return out;
  }
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

// Both processing states share one name; any value without a case, such as 0 or 99, is "local".
std::string stateName(std::int64_t state) {
  switch (state) {
    case service::kStateUnpublishing: return "unpublishing";
    case service::kStateQueued: return "queued";
    case service::kStateUploading: return "uploading";
    case service::kStateProcessing:
    case service::kStateProcessingOther: return "processing";
    case service::kStateFailed: return "failed";
    case service::kStatePublished: return "published";
    case service::kStateReady: return "ready";
    default: return "local";
  }
}

nlohmann::json listDocument(nlohmann::json items, std::int64_t total) {
  // A non-array becomes an empty list but keeps the given total.
  if (!items.is_array()) items = nlohmann::json::array();
  return {{"items", std::move(items)}, {"total", total}};
}

nlohmann::json listDocument(nlohmann::json items) {
  const auto n = items.is_array() ? static_cast<std::int64_t>(items.size()) : 0;
  return listDocument(std::move(items), n);
}

std::string pageUrl(const std::string& webUrl, const std::string& handle) {
  // webUrl is used as it stands, with no slash added between it and "image/".
  return webUrl + "image/" + handle;
}

namespace {

// The stored values of a managed panorama; `file` when it is there.
StoredPanorama storedPanorama(const store::Panorama& p, std::optional<std::filesystem::path> file) {
  StoredPanorama s;
  s.id = p.objectID().row;
  s.title = p.title();
  s.desc = p.desc();
  s.handle = p.handle();
  // Tags without a title are dropped; tags with an empty title are kept.
  for (const store::Tag* t : p.tags()) {
    if (t->title()) s.tags.push_back(*t->title());
  }
  s.dateCreated = p.dateCreated();
  s.datePublished = p.datePublished();
  s.state = p.state();
  s.panoramaId = p.panoramaId();
  s.progress = p.progress();
  s.horizontalFov = p.horizontalFov();
  s.verticalFov = p.verticalFov();
  if (const store::LocationPanorama* where = p.location()) {
    s.placeTitle = where->title();
    s.lat = where->lat();
    s.lng = where->lng();
  }
  s.file = std::move(file);
  return s;
}

std::optional<std::string> nonEmpty(std::optional<std::string> s) {
  return s && !s->empty() ? std::move(s) : std::nullopt;
}

std::optional<std::string> isoDateOrNone(const std::optional<store::Date>& d) {
  return d ? std::optional<std::string>(isoDate(*d)) : std::nullopt;
}

}  // namespace

LocalPanoramaRow localPanoramaRow(StoredPanorama s, const std::string& webUrl) {
  LocalPanoramaRow row;
  row.id = s.id;
  row.title = nonEmpty(std::move(s.title));
  row.description = nonEmpty(std::move(s.desc));
  row.dateCreated = isoDateOrNone(s.dateCreated);
  row.datePublished = isoDateOrNone(s.datePublished);
  row.tags = std::move(s.tags);
  // An absent state becomes the local state, while statusText receives the stored optional, not
  // the defaulted value.
  row.state = s.state.value_or(service::kStateLocal);
  row.statusText = service::PanoramaPublisher::statusText(s.state);
  row.progress = s.progress.value_or(0.0);
  row.place = nonEmpty(std::move(s.placeTitle));
  // 0, 0 is what a capture without a position fix stores: no position.
  if (s.lat.value_or(0) != 0 || s.lng.value_or(0) != 0) {
    row.lat = s.lat;
    row.lng = s.lng;
  }
  row.horizontalFov = s.horizontalFov;
  row.verticalFov = s.verticalFov;
  row.panoramaId = s.panoramaId;
  row.handle = nonEmpty(std::move(s.handle));
  // Only the published and ready states with a non-empty handle get a page; a handle on any other
  // state is listed without one.
  const bool published = row.state == service::kStatePublished || row.state == service::kStateReady;
  if (row.handle && published) row.pageUrl = pageUrl(webUrl, *row.handle);
  if (s.file) row.file = s.file->string();
  return row;
}

nlohmann::json localPanoramaDocument(const LocalPanoramaRow& row) {
  nlohmann::json doc = nlohmann::json::object();
  forEachLocalPanoramaMember(row, [&doc](const char* name, const auto& value) {
    // Optionals become null when empty; plain values and the tag list are assigned directly, the
    // tags as an array.
    if constexpr (requires { value.has_value(); }) {
      doc[name] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    } else {
      doc[name] = value;
    }
  });
  return doc;
}

nlohmann::json localPanoramaDocument(const store::Panorama& p, const std::string& webUrl,
                                     const std::filesystem::path& documents) {
  auto file = app::panoramaImagePath(documents, p.objectID().row);
  std::error_code ec;
  // A check that fails sets ec and counts as no file instead of throwing.
  const bool exists = std::filesystem::exists(file, ec);
  return localPanoramaDocument(localPanoramaRow(
      storedPanorama(p, exists ? std::optional(std::move(file)) : std::nullopt), webUrl));
}

FolderListing::FolderListing(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::error_code ec;
  // An unreadable folder, or an error in the middle of the listing, ends it with the names read so
  // far and reports nothing.
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code typeError;
    // Only regular files count; an entry whose type cannot be read is skipped.
    if (it->is_regular_file(typeError)) names_.insert(it->path().filename().string());
  }
}

bool FolderListing::contains(const std::filesystem::path& file) const {
  // The parent path must equal folder_, so the file must be built from folder(), as the overload
  // below does it; containsName checks a bare name.
  return file.parent_path() == folder_ && names_.count(file.filename().string()) > 0;
}

nlohmann::json localPanoramaDocument(const store::Panorama& p, const std::string& webUrl,
                                     const FolderListing& documents) {
  auto file = app::panoramaImagePath(documents.folder(), p.objectID().row);
  const bool exists = documents.contains(file);
  return localPanoramaDocument(localPanoramaRow(
      storedPanorama(p, exists ? std::optional(std::move(file)) : std::nullopt), webUrl));
}

nlohmann::json remotePanoramaDocument(const service::PanoramaCache& p, const std::string& webUrl) {
  const auto& where = p.location;
  // The service sends 0, 0 and a distance from there for a panorama shot without a position
  // fix: that is no place.
  const bool located = where.coordinate.latitude != 0 || where.coordinate.longitude != 0;
  const std::string title = where.titleString();
  nlohmann::json author = nullptr;
  // An author with neither a handle nor a username is written as null, not as an object of nulls.
  if (p.author && (p.author->handle || p.author->username)) author = userDocument(*p.author);
  // Unlike localPanoramaRow, the page here depends only on a non-empty handle, whatever the
  // panorama's state.
  return {
      {"panoramaId", p.panoramaId},
      {"title", nonEmptyOrNull(p.title)},
      {"description", nonEmptyOrNull(p.desc)},
      {"tags", p.tags},
      {"author", author},
      {"place", title.empty() ? nlohmann::json(nullptr) : nlohmann::json(title)},
      {"latitudeDegrees", located ? nlohmann::json(where.coordinate.latitude) : nullptr},
      {"longitudeDegrees", located ? nlohmann::json(where.coordinate.longitude) : nullptr},
      {"distanceMeters", located && where.distance ? nlohmann::json(*where.distance) : nullptr},
      {"horizontalFovDegrees", p.horizontalFov},
      {"verticalFovDegrees", p.verticalFov},
      {"isFavorite", p.isFavorite},
      {"handle", nonEmptyOrNull(p.handle)},
      {"pageUrl", p.handle && !p.handle->empty() ? nlohmann::json(pageUrl(webUrl, *p.handle))
                                                 : nlohmann::json(nullptr)},
      {"thumbnailUrl", nonEmptyOrNull(p.thumbnailUrlString)},
  };
}

nlohmann::json userDocument(const store::User& user) {
  // Only the store's user carries the e-mail address; the service's user document has none.
  return {{"handle", orNull(user.handle())},
          {"username", orNull(user.username())},
          {"email", orNull(user.email())}};
}

nlohmann::json userDocument(const service::UserCache& user) {
  return {{"handle", orNull(user.handle)}, {"username", orNull(user.username)}};
}

}  // namespace kv::cli
