/*
 * Prepares a private viewer directory under the Library directory, and the page address, for one
 * panorama. The constructor first runs initializeCore. That step reads the file list from the
 * resources directory's property list and copies each listed file, plus the three.js module, into
 * the directory unless it is already there. It then runs initializeConfiguration, which writes the
 * document produced by xmlString. Each failure is logged and stored in status_, so a later failure
 * replaces an earlier one and construction itself never fails. ViewerResources::locate finds the
 * resources from an environment variable, the executable's ancestor directories or a build-time
 * source path.
 */
#include "viewing/KrpanoController.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <memory>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/PercentEncoding.h"

namespace kv::viewing {
namespace fs = std::filesystem;
namespace {

constexpr char kDirectoryName[] = "Krpano";
constexpr char kDocumentName[] = "krpano.xml";
constexpr char kPageName[] = "krpano.html";
constexpr char kFileList[] = "krpano.plist";
constexpr char kSystemThreeModule[] = "/usr/share/javascript/three/three.module.js";

// xmlNodeGetContent returns a newly allocated string or null; it is freed once copied. The text of
// all descendants is joined.
std::string nodeText(xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

// Skips text, comment and other non-element nodes, such as the whitespace between plist elements;
// returns null at the end of the sibling list.
xmlNode* nextElement(xmlNode* node) {
  while (node && node->type != XML_ELEMENT_NODE) node = node->next;
  return node;
}

}  // namespace

ViewerResources ViewerResources::locate() {
  ViewerResources r;
  r.threeModule = kSystemThreeModule;
  // The environment variable wins outright; the directory is not checked for the page.
  if (const char* dir = std::getenv("KELVORA_RESOURCES")) {
    r.directory = fs::path(dir) / "viewer";
    return r;
  }
  std::error_code ec;
  // On Linux this link names the running executable; if reading it fails, ec is set and the search
  // loop does not run.
  fs::path at = fs::read_symlink("/proc/self/exe", ec).parent_path();
  // Checks the executable's directory and up to five ancestors for resources/viewer/krpano.html,
  // stopping at the root, where a path is its own parent.
  for (int i = 0; !ec && i < 6 && !at.empty(); ++i, at = at.parent_path()) {
    if (fs::exists(at / "resources/viewer" / kPageName)) {
      r.directory = at / "resources/viewer";
      return r;
    }
    if (at == at.parent_path()) break;
  }
#ifdef KV_SOURCE_DIR
  // Without this build definition the directory is left empty.
  r.directory = fs::path(KV_SOURCE_DIR) / "resources/viewer";
#endif
  return r;
}

ViewerPanorama viewerPanoramaFrom(const service::PanoramaCache& panorama) {
  ViewerPanorama p;
  p.imageType = panorama.imageType;
  p.horizontalFov = panorama.horizontalFov;
  p.vlookatmin = panorama.vlookatmin;
  p.vlookatmax = panorama.vlookatmax;
  p.cube = CubeCache(panorama.cube);
  p.imageCache = ImageCache(panorama.imageCache);
  return p;
}

// Members initialise in declaration order, so options_ is already moved in when clock_ reads its
// clock pointer. clock_ is a reference, so a supplied clock must outlive the controller.
KrpanoController::KrpanoController(const ViewerPanorama& panorama, bool isGyroEnabled,
                                   Options options)
    : panorama_(panorama),
      isGyroEnabled_(isGyroEnabled),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : platform::Clock::system()) {
  // Files are copied before the document is written; both go to the same directory.
  initializeCore();
  initializeConfiguration();
}

Result<std::vector<KrpanoController::ResourceEntry>> KrpanoController::resources() const {
  const fs::path list = options_.resources.directory / kFileList;
  auto text = platform::readTextFile(list);
  if (!text) return text.error();
  // XML_PARSE_NONET blocks network fetches while parsing, and the other two flags silence
  // libxml2's diagnostics. The unique_ptr frees the document on every return.
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadMemory(text->data(), static_cast<int>(text->size()), list.c_str(), nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      &xmlFreeDoc);
  if (!doc) return Error("not a property list: " + list.string());
  // <plist><array><dict><key>filename</key><string>..</string><key>type</key>...</dict>...
  xmlNode* root = xmlDocGetRootElement(doc.get());
  // The array must be the first element child of the root.
  xmlNode* array = root ? nextElement(root->children) : nullptr;
  if (!array || xmlStrcmp(array->name, BAD_CAST "array") != 0) {
    return Error("the property list holds no array: " + list.string());
  }
  std::vector<ResourceEntry> entries;
  for (xmlNode* dict = nextElement(array->children); dict; dict = nextElement(dict->next)) {
    ResourceEntry entry;
    // Walks the dict as key/value pairs: a key's value is the next element. key then jumps to that
    // value, so the loop step lands on the following key. A key with no value ends the dict.
    for (xmlNode* key = nextElement(dict->children); key; key = nextElement(key->next)) {
      xmlNode* value = nextElement(key->next);
      if (!value) break;
      const std::string name = nodeText(key);
      // Other keys are ignored; a later duplicate key overwrites an earlier one.
      if (name == "filename") entry.filename = nodeText(value);
      if (name == "type") entry.type = nodeText(value);
      key = value;
    }
    // Entries without a filename are dropped.
    if (!entry.filename.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

fs::path KrpanoController::internalLibraryDirectory() const {
  const fs::path dir = options_.libraryDirectory / kDirectoryName;
  // The failure is only logged; the path is returned anyway, and the copy or write that follows
  // reports its own error.
  if (auto made = platform::makeDirectories(dir, 0700); !made) {
    LOG(ERROR) << "Unresolved error " << made.error().message;
  }
  return dir;
}

void KrpanoController::initializeCore() {
  auto entries = resources();
  if (!entries) {
    LOG(ERROR) << "Unresolved error " << entries.error().message;
    status_ = entries.error();
    return;
  }
  const fs::path dir = internalLibraryDirectory();
  auto copyOne = [&](const fs::path& from) {
    // Only a plain name from the list names a file: "../x" cannot reach outside either folder.
    const fs::path to = dir / from.filename();
    std::error_code ec;
    if (fs::exists(to, ec)) return;  // files already there are kept
    auto bytes = platform::readFile(from);
    // A read error is turned into a Status, so both failures take the same logging path.
    Status st = bytes ? platform::writeFileAtomically(to, *bytes, 0644) : Status(bytes.error());
    if (!st) {
      LOG(ERROR) << "Unresolved error " << st.error().message;
      status_ = st;
    }
  };
  for (const auto& e : *entries) {
    // E.g. filename "viewer" and type "js" give "viewer.js", while an empty type leaves the bare
    // name; filename() keeps only the last component.
    const fs::path name = fs::path(e.filename + (e.type.empty() ? "" : "." + e.type)).filename();
    copyOne(options_.resources.directory / name);
  }
  // The three.js module comes from its own path, not from the list, and keeps its own file name.
  copyOne(options_.resources.threeModule);
}

void KrpanoController::initializeConfiguration() {
  const fs::path path = internalLibraryDirectory() / kDocumentName;
  if (auto st = platform::writeFileAtomically(path, xmlString(), 0644); !st) {
    LOG(ERROR) << "Unresolved error " << st.error().message;
    status_ = st;
  }
}

std::string KrpanoController::xmlString() const {
  // Rendered anew on each call from the stored panorama, the gyro flag and the current wall-clock
  // time, so two calls can differ.
  return viewerDocumentXml(panorama_, isGyroEnabled_, referenceDateSeconds(clock_.wallSeconds()));
}

std::string KrpanoController::url() const {
  // A file address: every byte outside the unreserved set and "/" percent-encoded.
  const std::string path = (options_.libraryDirectory / kDirectoryName / kPageName).string();
  return "file://" + platform::percentEncoded(path, platform::kFilePathCharacters);
}

}  // namespace kv::viewing
