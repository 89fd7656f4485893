#include "GalleryListing.h"

#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "JsonDocuments.h"
#include "app/AppHost.h"
#include "app/PanoramaFiles.h"
#include "store/ApplicationDefaults.h"
#include "store/Context.h"
#include "store/Panorama.h"
#include "store/Queries.h"
#include "store/ValueListing.h"

namespace kv::cli {
namespace {

using store::Value;

// What is read of each panorama: every field for the JSON form, and for the text form only
// what its columns show (six key paths of fourteen and no tags query: half the instructions).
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
  kTags,
  kFieldCount
};
constexpr const char* kKeyPathOf[kFieldCount] = {
    "title",          "desc",          "dateCreated",  "datePublished", "state",
    "progress",       "horizontalFov", "verticalFov",  "panoramaId",    "handle",
    "location.title", "location.lat",  "location.lng", "tags.title"};
constexpr Field kTextFields[] = {kTitle, kDateCreated, kState, kProgress, kHandle, kPlace};

// The key paths listed and where each field's value is in a listed row (-1: not read).
struct FieldSelection {
  std::vector<std::string> keyPaths;
  int at[kFieldCount];
  explicit FieldSelection(bool everything) {
    for (int& i : at) i = -1;
    auto add = [this](Field f) {
      at[f] = static_cast<int>(keyPaths.size());
      keyPaths.emplace_back(kKeyPathOf[f]);
    };
    if (everything) {
      for (int f = 0; f < kFieldCount; ++f) add(static_cast<Field>(f));
    } else {
      for (Field f : kTextFields) add(f);
    }
  }
};

// The values are taken from the listed row (each row's are read afresh).
std::optional<std::string> text(Value* v) {
  auto* s = v ? std::get_if<std::string>(v) : nullptr;
  return s ? std::optional<std::string>(std::move(*s)) : std::nullopt;
}
std::optional<double> real(const Value* v) {
  if (auto* d = v ? std::get_if<double>(v) : nullptr) return *d;
  return std::nullopt;
}
std::optional<std::int64_t> integer(const Value* v) {
  if (auto* i = v ? std::get_if<std::int64_t>(v) : nullptr) return *i;
  return std::nullopt;
}
std::optional<store::Date> date(const Value* v) {
  auto* d = v ? std::get_if<store::Date>(v) : nullptr;
  return d ? std::optional<store::Date>(*d) : std::nullopt;
}

LocalPanoramaRow galleryRow(store::ListedRow& r, const FieldSelection& fields,
                            const GalleryListingOptions& options, const FolderListing& files) {
  auto v = [&](Field f) { return fields.at[f] < 0 ? nullptr : &r.values[fields.at[f]]; };
  StoredPanorama s;
  s.id = r.row;
  s.title = text(v(kTitle));
  s.desc = text(v(kDesc));
  s.dateCreated = date(v(kDateCreated));
  s.datePublished = date(v(kDatePublished));
  if (fields.at[kTags] >= 0) {
    for (Value& t : r.lists[fields.at[kTags]]) {
      if (auto title = text(&t)) s.tags.push_back(std::move(*title));
    }
  }
  s.state = integer(v(kState));
  s.progress = real(v(kProgress));
  s.placeTitle = text(v(kPlace));
  s.lat = real(v(kLat));
  s.lng = real(v(kLng));
  s.horizontalFov = real(v(kHorizontalFov));
  s.verticalFov = real(v(kVerticalFov));
  s.panoramaId = integer(v(kPanoramaId));
  s.handle = text(v(kHandle));
  if (!files.empty()) {
    std::string name = app::panoramaImageName(r.row);
    if (files.containsName(name)) s.file = files.folder() / name;
  }
  return localPanoramaRow(std::move(s), options.webUrl);
}

// JSON text of one value exactly as printJson writes it.
template <typename T>
void appendJson(std::string& out, const T& value) {
  out += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
// The common cases without a JSON value in between: an integer, and a text of printable ASCII
// with nothing to escape (which the serialiser copies as it is).
void appendJson(std::string& out, std::int64_t value) { out += std::to_string(value); }
void appendJson(std::string& out, const std::string& value) {
  for (const char c : value) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
      out += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
    }
  }
  out += '"';
  out += value;
  out += '"';
}
template <typename T>
void appendJson(std::string& out, const std::optional<T>& value) {
  if (value) {
    appendJson(out, *value);
  } else {
    out += "null";
  }
}

// One item of the list document, at the depth printJson puts it.
void appendJsonItem(std::string& out, const LocalPanoramaRow& r) {
  const char* const kIndent = "      ";
  bool first = true;
  out += "    {";
  forEachLocalPanoramaMember(r, [&](const char* name, const auto& value) {
    out += first ? "\n" : ",\n";
    first = false;
    out += kIndent;
    out += '"';
    out += name;
    out += "\": ";
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::vector<std::string>>) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        out += i == 0 ? "[\n" : ",\n";
        out += kIndent;
        out += "  ";
        appendJson(out, value[i]);
      }
      out += value.empty() ? "[]" : std::string("\n") + kIndent + "]";
    } else {
      appendJson(out, value);
    }
  });
  out += "\n    }";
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

// The columns of the text form: ID right-aligned in 5, then CREATED, TITLE, STATE and PLACE
// left-aligned in 20, 24, 12 and 24 (TITLE and PLACE cut at 24 bytes), then PAGE; two spaces
// between. Written by hand rather than through printf: a listing writes ten thousand lines.
void appendPadded(std::string& out, std::string_view text, std::size_t width, bool cut) {
  if (cut && text.size() > width) text = text.substr(0, width);
  out += text;
  if (text.size() < width) out.append(width - text.size(), ' ');
}

void appendLine(std::string& out, std::string_view id, std::string_view created,
                std::string_view title, std::string_view state, std::string_view place,
                std::string_view page) {
  if (id.size() < 5) out.append(5 - id.size(), ' ');
  out += id;
  out += "  ";
  appendPadded(out, created, 20, false);
  out += "  ";
  appendPadded(out, title, 24, true);
  out += "  ";
  appendPadded(out, state, 12, false);
  out += "  ";
  appendPadded(out, place, 24, true);
  out += "  ";
  out += page;
  out += '\n';
}

void appendHeaderLine(std::string& out) {
  appendLine(out, "ID", "CREATED (UTC)", "TITLE", "STATE", "PLACE", "PAGE");
}

void appendTextLine(std::string& out, const LocalPanoramaRow& r) {
  std::string state = stateName(r.state);
  if (r.progress > 0) {
    state += ' ';
    state += std::to_string(static_cast<int>(r.progress * 100));
    state += '%';
  }
  // "2024-05-01T10:00:00Z" as "2024-05-01 10:00:00".
  std::string_view created = r.dateCreated ? std::string_view(*r.dateCreated) : "";
  char spaced[19];
  if (created.size() == 20) {
    created.copy(spaced, 19);
    spaced[10] = ' ';
    created = std::string_view(spaced, 19);
  }
  const std::string id = std::to_string(r.id);
  appendLine(out, id, created, r.title ? std::string_view(*r.title) : "(untitled)", state,
             r.place ? std::string_view(*r.place) : "-",
             r.pageUrl ? std::string_view(*r.pageUrl) : "");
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

  const FieldSelection fields(options.json);
  // The text form shows no file.
  const FolderListing files(options.json ? options.documents : std::filesystem::path());
  std::size_t total = 0;
  std::string chunk;
  auto flush = [&] {
    std::fwrite(chunk.data(), 1, chunk.size(), out);
    chunk.clear();
  };
  auto onRow = [&](store::ListedRow& listedRow) {
    const LocalPanoramaRow row = galleryRow(listedRow, fields, options, files);
    if (options.json) {
      chunk += total == 0 ? "{\n  \"items\": [\n" : ",\n";
      appendJsonItem(chunk, row);
    } else {
      if (total == 0) appendHeaderLine(chunk);
      appendTextLine(chunk, row);
    }
    ++total;
    if (chunk.size() >= 1 << 16) flush();
  };
  Status listed = store::ValueListing::list(*coordinator, store::Queries::localGalleryRequest(user),
                                            fields.keyPaths, onRow);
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
