/*
 * Turns the Locations property list into coordinates using libxml2. It walks plist, then array,
 * then each dict entry, then its "coordinate" dict, and reads the latitude and longitude values
 * with the key/value helpers. loadPredefinedPlaces tries the resource directory from the
 * environment first, then resources directories beside and above the executable. It returns the
 * first non-empty list it finds, otherwise the compiled-in places.
 */
#include "location/PredefinedPlaces.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/Files.h"
#include "platform/Log.h"

namespace kv::location {
namespace {

namespace fs = std::filesystem;

// The same places as resources/Locations.plist, for an installation without its resources.
constexpr service::Coordinate kBuiltInPlaces[] = {
    {46.0511, 14.5051},  // Ljubljana, Prešeren Square
    {46.5547, 15.6459},  // Maribor
    {45.5469, 13.7294},  // Koper
    {46.3683, 14.1146},  // Bled
};

// Matches element nodes only, by exact, case-sensitive name.
bool isNamed(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name),
                                                       name) == 0;
}

// xmlNodeGetContent returns the concatenated text of all descendants in memory that the caller
// owns, so it is freed here. A null result gives an empty string.
std::string textOf(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

// Skips text and comment nodes, such as the whitespace between plist elements. A null input
// returns null.
const xmlNode* nextElement(const xmlNode* node) {
  for (node = node ? node->next : nullptr; node; node = node->next) {
    if (node->type == XML_ELEMENT_NODE) return node;
  }
  return nullptr;
}

const xmlNode* firstElement(const xmlNode* parent) {
  for (const xmlNode* n = parent->children; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE) return n;
  }
  return nullptr;
}

// The value element under `key` in a <dict>, or nullptr.
const xmlNode* valueForKey(const xmlNode* dict, const char* key) {
  // In a plist dict each value is the element right after its key. The first matching key wins,
  // and a key with no element after it yields null.
  for (const xmlNode* n = firstElement(dict); n; n = nextElement(n)) {
    if (isNamed(n, "key") && textOf(n) == key) return nextElement(n);
  }
  return nullptr;
}

// String elements are accepted as numbers too. strtod reads a leading number, so "12abc" gives 12,
// while "x" consumes nothing and gives no value. Infinite and NaN results are rejected.
std::optional<double> numberOf(const xmlNode* node) {
  if (!node || !(isNamed(node, "real") || isNamed(node, "integer") || isNamed(node, "string"))) {
    return std::nullopt;
  }
  const std::string text = textOf(node);
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(v)) return std::nullopt;
  return static_cast<float>(v);  // the list's coordinates are single-precision values
}

}  // namespace

Result<std::vector<service::Coordinate>> parsePredefinedPlaces(const std::string& text) {
  // No network access and no entity substitution: the file is plain data.
  xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "Locations.plist",
                              nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return Error("The predefined places list is not valid XML");
  // The unique_ptr frees the document on every return path, including the error return just below.
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> owner(doc, xmlFreeDoc);
  const xmlNode* root = xmlDocGetRootElement(doc);
  // Only the first element under the plist root is looked at, and it must be an array.
  const xmlNode* array = root && isNamed(root, "plist") ? firstElement(root) : nullptr;
  if (!array || !isNamed(array, "array")) {
    return Error("The predefined places list has no array at its root");
  }
  std::vector<service::Coordinate> places;
  for (const xmlNode* entry = firstElement(array); entry; entry = nextElement(entry)) {
    // Non-dict entries, such as a string in the array, are skipped rather than treated as errors.
    if (!isNamed(entry, "dict")) continue;
    const xmlNode* coordinate = valueForKey(entry, "coordinate");
    if (!coordinate || !isNamed(coordinate, "dict")) continue;
    auto lat = numberOf(valueForKey(coordinate, "latitude"));
    auto lng = numberOf(valueForKey(coordinate, "longitude"));
    // The range test runs on the float-rounded values, and its bounds are inclusive.
    if (!lat || !lng || std::fabs(*lat) > 90 || std::fabs(*lng) > 180) continue;
    places.push_back({*lat, *lng});
  }
  return places;
}

Result<std::vector<service::Coordinate>> readPredefinedPlaces(const fs::path& file) {
  auto bytes = platform::readFile(file);
  // The read error is given the file path as context before it is returned.
  if (!bytes) return bytes.error().withContext(file.string());
  return parsePredefinedPlaces(std::string(bytes->begin(), bytes->end()));
}

std::vector<service::Coordinate> loadPredefinedPlaces() {
  std::vector<fs::path> candidates;
  // The environment directory is tried before any directory derived from the executable.
  if (const char* dir = std::getenv("KELVORA_RESOURCES")) {
    candidates.push_back(fs::path(dir) / kPredefinedPlacesFile);
  }
  std::error_code ec;
  // On a read_symlink failure, ec is set and the search beside the executable is skipped entirely.
  fs::path at = fs::read_symlink("/proc/self/exe", ec).parent_path();
  // Looks in the executable's own directory and up to five ancestors. For /a/b/bin it tries
  // /a/b/bin, /a/b, /a and / with resources/Locations.plist appended, then stops at the root
  // because the root is its own parent.
  for (int i = 0; !ec && i < 6 && !at.empty(); ++i, at = at.parent_path()) {
    candidates.push_back(at / "resources" / kPredefinedPlacesFile);
    if (at == at.parent_path()) break;
  }
  for (const fs::path& file : candidates) {
    // An error while checking existence counts as absence.
    if (!fs::exists(file, ec)) continue;
    auto places = readPredefinedPlaces(file);
    // A file that fails to parse, or that lists no place, is logged, and the next candidate is
    // tried.
    if (places && !places->empty()) return *places;
    LOG(WARNING) << "Predefined places: "
                 << (places ? file.string() + " lists no place" : places.error().message);
  }
  // Because the compiled-in list is the last resort, the result is never empty.
  return {std::begin(kBuiltInPlaces), std::end(kBuiltInPlaces)};
}

}  // namespace kv::location
