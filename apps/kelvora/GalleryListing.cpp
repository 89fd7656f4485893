#include "GalleryListing.h"

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "JsonDocuments.h"
#include "app/AppHost.h"
#include "app/PanoramaFiles.h"
#include "service/publishing/PanoramaPublisher.h"
#include "store/ApplicationDefaults.h"
#include "store/Context.h"
#include "store/Panorama.h"
#include "store/Queries.h"
#include "store/ValueListing.h"

namespace kv::cli {
namespace {

using store::Value;

// The key paths read for each panorama, in this order.
enum Field {
  kTitle,
  kDesc,
  kDateCreated,
  kDatePublished,
  kState,
  kProgress,
  kHorizontalFov,
  kVerticalFov,
  kPanoramaId,
  kHandle,
  kPlace,
  kLat,
  kLng,
  kTags
};
const std::vector<std::string> kKeyPaths = {
    "title",          "desc",          "dateCreated",  "datePublished", "state",
    "progress",       "horizontalFov", "verticalFov",  "panoramaId",    "handle",
    "location.title", "location.lat",  "location.lng", "tags.title"};

std::optional<std::string> text(const Value& v) {
  auto* s = std::get_if<std::string>(&v);
  return s ? std::optional<std::string>(*s) : std::nullopt;
}
std::optional<std::string> nonEmptyText(const Value& v) {
  auto* s = std::get_if<std::string>(&v);
  return s && !s->empty() ? std::optional<std::string>(*s) : std::nullopt;
}
std::optional<double> real(const Value& v) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  return std::nullopt;
}
std::optional<std::int64_t> integer(const Value& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  return std::nullopt;
}
std::optional<std::string> date(const Value& v) {
  auto* d = std::get_if<store::Date>(&v);
  return d ? std::optional<std::string>(isoDate(*d)) : std::nullopt;
}

// One row of the gallery, as it is shown: the same values localPanoramaDocument gives.
struct GalleryRow {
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

GalleryRow galleryRow(const store::ListedRow& r, const GalleryListingOptions& options,
                      const FolderListing& files) {
  const auto& v = r.values;
  GalleryRow row;
  row.id = r.row;
  row.title = nonEmptyText(v[kTitle]);
  row.description = nonEmptyText(v[kDesc]);
  row.dateCreated = date(v[kDateCreated]);
  row.datePublished = date(v[kDatePublished]);
  for (const Value& t : r.lists[kTags]) {
    if (auto title = text(t)) row.tags.push_back(std::move(*title));
  }
  const auto stored = integer(v[kState]);
  row.state = stored.value_or(service::kStateLocal);
  row.statusText = service::PanoramaPublisher::statusText(stored);
  row.progress = real(v[kProgress]).value_or(0.0);
  row.place = nonEmptyText(v[kPlace]);
  row.lat = real(v[kLat]);
  row.lng = real(v[kLng]);
  // 0, 0 is what a capture without a position fix stores: no position.
  if (row.lat.value_or(0) == 0 && row.lng.value_or(0) == 0) row.lat = row.lng = std::nullopt;
  row.horizontalFov = real(v[kHorizontalFov]);
  row.verticalFov = real(v[kVerticalFov]);
  row.panoramaId = integer(v[kPanoramaId]);
  row.handle = nonEmptyText(v[kHandle]);
  const bool published = row.state == service::kStatePublished || row.state == service::kStateReady;
  if (row.handle && published) row.pageUrl = pageUrl(options.webUrl, *row.handle);
  const auto file = app::panoramaImagePath(files.folder(), row.id);
  if (files.contains(file)) row.file = file.string();
  return row;
}

// JSON text of one value exactly as printJson writes it.
template <typename T>
void appendJson(std::string& out, const T& value) {
  out += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
template <typename T>
void appendJson(std::string& out, const std::optional<T>& value) {
  if (value) {
    appendJson(out, *value);
  } else {
    out += "null";
  }
}

// One item of the list document, at the depth printJson puts it (members in its order: sorted).
void appendJsonItem(std::string& out, const GalleryRow& r) {
  const char* const kIndent = "      ";
  auto member = [&](const char* name, const auto& value, bool last = false) {
    out += kIndent;
    out += '"';
    out += name;
    out += "\": ";
    appendJson(out, value);
    out += last ? "\n" : ",\n";
  };
  out += "    {\n";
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
  out += kIndent;
  out += "\"tags\": [";
  for (std::size_t i = 0; i < r.tags.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    out += kIndent;
    out += "  ";
    appendJson(out, r.tags[i]);
  }
  out += r.tags.empty() ? "],\n" : std::string("\n") + kIndent + "],\n";
  member("title", r.title);
  member("verticalFovDegrees", r.verticalFov, /*last=*/true);
  out += "    }";
}

// printf into `out`, however long the result.
template <typename... Args>
void appendFormatted(std::string& out, const char* format, Args... args) {
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, format, args...);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<std::size_t>(n));
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(n) + 1);
  std::snprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, args...);
  out.resize(at + static_cast<std::size_t>(n));
}

constexpr const char* kLineFormat = "%5s  %-20s  %-24s  %-12s  %-24s  %s\n";
constexpr const char* kRowFormat = "%5lld  %-20s  %-24.24s  %-12s  %-24.24s  %s\n";

void appendTextLine(std::string& out, const GalleryRow& r) {
  std::string state = stateName(r.state);
  if (r.progress > 0) {
    state += ' ';
    state += std::to_string(static_cast<int>(r.progress * 100));
    state += '%';
  }
  std::string created = r.dateCreated.value_or("");
  if (created.size() == 20) created = created.substr(0, 10) + " " + created.substr(11, 8);
  appendFormatted(out, kRowFormat, static_cast<long long>(r.id), created.c_str(),
                  r.title.value_or("(untitled)").c_str(), state.c_str(),
                  r.place.value_or("-").c_str(), r.pageUrl.value_or("").c_str());
}

}  // namespace

Status writeGalleryListing(app::AppHost& host, const GalleryListingOptions& options,
                           std::FILE* out) {
  auto& app = host.delegate();
  store::PersistentStoreCoordinator* coordinator = app.persistentStoreCoordinator();
  if (!coordinator) return Error("the store cannot be opened");
  const store::ApplicationDefaults* defaults = app.applicationDefaults();
  const store::User* user = defaults ? defaults->currentUser() : nullptr;
  // Panoramas of a user who is not signed in (not deleted): hidden until they sign in again.
  std::size_t hidden = 0;
  if (!user) {
    auto request = store::FetchRequest::forEntity<store::Panorama>();
    request.predicate = store::Key("user") != nullptr && store::Key("dateDeleted") == nullptr;
    auto n = store::ValueListing::count(*coordinator, request);
    if (!n) return n.error();
    hidden = *n;
  }

  const FolderListing files(options.documents);
  std::size_t total = 0;
  std::string chunk;
  auto flush = [&] {
    std::fwrite(chunk.data(), 1, chunk.size(), out);
    chunk.clear();
  };
  Status listed =
      store::ValueListing::list(*coordinator, store::Queries::localGalleryRequest(user), kKeyPaths,
                                [&](const store::ListedRow& listedRow) {
                                  const GalleryRow row = galleryRow(listedRow, options, files);
                                  if (options.json) {
                                    chunk += total == 0 ? "{\n  \"items\": [\n" : ",\n";
                                    appendJsonItem(chunk, row);
                                  } else {
                                    if (total == 0) {
                                      appendFormatted(chunk, kLineFormat, "ID", "CREATED (UTC)",
                                                      "TITLE", "STATE", "PLACE", "PAGE");
                                    }
                                    appendTextLine(chunk, row);
                                  }
                                  ++total;
                                  if (chunk.size() >= 1 << 16) flush();
                                });
  if (!listed) {
    flush();
    return listed;
  }
  const std::string n = std::to_string(hidden);
  const char* panoramas = hidden == 1 ? " panorama" : " panoramas";
  if (options.json) {
    appendFormatted(chunk, "%s  \"total\": %zu\n}\n",
                    total == 0 ? "{\n  \"items\": [],\n" : "\n  ],\n", total);
  } else if (total == 0 && hidden > 0) {
    appendFormatted(chunk,
                    "Nobody is signed in: %s%s of the signed-out user %s hidden until they sign in "
                    "again (kelvora login EMAIL).\n",
                    n.c_str(), panoramas, hidden == 1 ? "is" : "are");
  } else if (total == 0) {
    chunk += "The gallery is empty. Shoot a panorama with `kelvora shoot --simulate`.\n";
  } else if (hidden > 0) {
    appendFormatted(chunk, "(%s%s of a signed-out user hidden until they sign in again)\n",
                    n.c_str(), panoramas);
  }
  flush();
  return Status();
}

}  // namespace kv::cli
