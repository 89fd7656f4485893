// The viewer document written from a published panorama's record as the service sends it (the
// "cube_faces" and "image" objects, the image type and limits), then read back the way the web
// viewer page reads it. Whatever the record holds, the document must be well-formed XML with the
// expected structure, and each face address must read back as written.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "viewing/ViewerDocument.h"

namespace {

std::string attribute(xmlNodePtr node, const char* name) {
  xmlChar* v = xmlGetProp(node, BAD_CAST name);
  if (!v) return "<absent>";
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

// True when XML can hold `s` as it is (the record's text is UTF-8 already: JSON demands it).
bool plainText(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
        static_cast<unsigned char>(s[i + 2]) >= 0xBE)
      return false;
  }
  return true;
}

float number(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<float>() : 0.0f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (!record.is_object()) return 0;
  kv::viewing::ViewerPanorama p;
  if (auto t = record.find("image_type"); t != record.end() && t->is_string()) p.imageType = *t;
  p.horizontalFov = number(record, "horizontal_fov");
  p.vlookatmin = number(record, "vlookatmin");
  p.vlookatmax = number(record, "vlookatmax");
  if (auto c = record.find("cube_faces"); c != record.end()) p.cube = kv::viewing::CubeCache(*c);
  if (auto i = record.find("image"); i != record.end()) p.imageCache = kv::viewing::ImageCache(*i);
  const auto g = record.find("gyro");
  const bool gyro = g != record.end() && g->is_boolean() && g->get<bool>();

  const std::string xml = kv::viewing::viewerDocumentXml(p, gyro, 1.5);
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "krpano.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) std::abort();  // the writer made a document the page cannot read
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (!root || std::string(reinterpret_cast<const char*>(root->name)) != "krpano") std::abort();
  xmlNodePtr image = nullptr;
  for (xmlNodePtr n = root->children; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE && !xmlStrcmp(n->name, BAD_CAST "image")) image = n;
  if (!image) std::abort();
  // Single faces: each address as the record gave it, plus the time stamp (odd bytes encoded).
  if (!(p.imageCache.url && p.imageCache.levels)) {
    for (xmlNodePtr n = image->children; n; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      const auto* face = p.cube.faceNamed(reinterpret_cast<const char*>(n->name));
      if (!face) std::abort();
      const std::string url = attribute(n, "url");
      if (!*face) {
        if (url != "<absent>") std::abort();
      } else if (plainText(**face)
                     ? url != **face + "?t=1.500000"
                     : url.size() < 11 || url.substr(url.size() - 11) != "?t=1.500000") {
        std::abort();
      }
    }
  }
  xmlFreeDoc(doc);
  return 0;
}
