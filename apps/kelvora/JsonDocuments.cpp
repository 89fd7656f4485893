#include "JsonDocuments.h"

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

nlohmann::json dateOrNull(const std::optional<store::Date>& d) {
  return d ? nlohmann::json(isoDate(*d)) : nlohmann::json(nullptr);
}

nlohmann::json nonEmptyOrNull(const std::optional<std::string>& s) {
  return s && !s->empty() ? nlohmann::json(*s) : nlohmann::json(nullptr);
}

}  // namespace

std::string isoDate(store::Date date) {
  const std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(date));
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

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
  if (!items.is_array()) items = nlohmann::json::array();
  return {{"items", std::move(items)}, {"total", total}};
}

nlohmann::json listDocument(nlohmann::json items) {
  const auto n = items.is_array() ? static_cast<std::int64_t>(items.size()) : 0;
  return listDocument(std::move(items), n);
}

std::string pageUrl(const std::string& webUrl, const std::string& handle) {
  return webUrl + "image/" + handle;
}

namespace {

nlohmann::json localPanoramaDocument(const store::Panorama& p, const std::string& webUrl,
                                     const std::filesystem::path& file, bool fileExists) {
  const std::int64_t state = p.state().value_or(service::kStateLocal);
  nlohmann::json tags = nlohmann::json::array();
  for (const store::Tag* t : p.tags()) {
    if (t->title()) tags.push_back(*t->title());
  }
  const store::LocationPanorama* where = p.location();
  std::optional<double> lat = where ? where->lat() : std::nullopt;
  std::optional<double> lng = where ? where->lng() : std::nullopt;
  // 0, 0 is what a capture without a position fix stores: no position.
  if (lat.value_or(0) == 0 && lng.value_or(0) == 0) lat = lng = std::nullopt;
  const bool published = state == service::kStatePublished || state == service::kStateReady;
  return {
      {"id", p.objectID().row},
      {"title", nonEmptyOrNull(p.title())},
      {"description", nonEmptyOrNull(p.desc())},
      {"tags", tags},
      {"dateCreated", dateOrNull(p.dateCreated())},
      {"datePublished", dateOrNull(p.datePublished())},
      {"state", state},
      {"stateName", stateName(state)},
      {"statusText", orNull(service::PanoramaPublisher::statusText(p))},
      {"progress", p.progress().value_or(0.0)},
      {"place", nonEmptyOrNull(where ? where->title() : std::nullopt)},
      {"latitudeDegrees", orNull(lat)},
      {"longitudeDegrees", orNull(lng)},
      {"horizontalFovDegrees", orNull(p.horizontalFov())},
      {"verticalFovDegrees", orNull(p.verticalFov())},
      {"panoramaId", orNull(p.panoramaId())},
      {"handle", nonEmptyOrNull(p.handle())},
      {"pageUrl", p.handle() && !p.handle()->empty() && published
                      ? nlohmann::json(pageUrl(webUrl, *p.handle()))
                      : nlohmann::json(nullptr)},
      {"file", fileExists ? nlohmann::json(file.string()) : nlohmann::json(nullptr)},
  };
}

}  // namespace

nlohmann::json localPanoramaDocument(const store::Panorama& p, const std::string& webUrl,
                                     const std::filesystem::path& documents) {
  const auto file = app::panoramaImagePath(documents, p.objectID().row);
  std::error_code ec;
  return localPanoramaDocument(p, webUrl, file, std::filesystem::exists(file, ec));
}

FolderListing::FolderListing(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError)) names_.insert(it->path().filename().string());
  }
}

bool FolderListing::contains(const std::filesystem::path& file) const {
  return file.parent_path() == folder_ && names_.count(file.filename().string()) > 0;
}

nlohmann::json localPanoramaDocument(const store::Panorama& p, const std::string& webUrl,
                                     const FolderListing& documents) {
  const auto file = app::panoramaImagePath(documents.folder(), p.objectID().row);
  return localPanoramaDocument(p, webUrl, file, documents.contains(file));
}

nlohmann::json remotePanoramaDocument(const service::PanoramaCache& p, const std::string& webUrl) {
  const auto& where = p.location;
  // The service sends 0, 0 and a distance from there for a panorama shot without a position
  // fix: that is no place.
  const bool located = where.coordinate.latitude != 0 || where.coordinate.longitude != 0;
  const std::string title = where.titleString();
  nlohmann::json author = nullptr;
  if (p.author && (p.author->handle || p.author->username)) author = userDocument(*p.author);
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
  return {{"handle", orNull(user.handle())},
          {"username", orNull(user.username())},
          {"email", orNull(user.email())}};
}

nlohmann::json userDocument(const service::UserCache& user) {
  return {{"handle", orNull(user.handle)}, {"username", orNull(user.username)}};
}

}  // namespace kv::cli
