#include "viewing/ViewerDocument.h"

#include <libxml/xmlwriter.h>

#include <array>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/PercentEncoding.h"

namespace kv::viewing {
namespace {

constexpr std::array<const char*, 6> kSides = {"left", "front", "right", "back", "up", "down"};

std::string format4(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

// `value` with every byte that an XML 1.0 document cannot hold percent-encoded: NUL and the other
// control characters but tab, line feed and carriage return, U+FFFE and U+FFFF, and bytes that are
// not UTF-8. The writer escapes markup but would copy these as they are, and one of them makes the
// whole document unreadable. Values are addresses and numbers, where %XX is how a URL carries an
// odd byte.
std::string xmlSafe(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  auto escape = [&out](unsigned char c) { platform::appendPercentEscape(out, c); };
  const auto* p = reinterpret_cast<const unsigned char*>(value.data());
  const std::size_t n = value.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
        escape(c);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The length of a well-formed UTF-8 sequence starting here (0: not one).
    std::size_t len = 0;
    if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if (c >= 0xE0 && c <= 0xEF)
      len = 3;
    else if (c >= 0xF0 && c <= 0xF4)
      len = 4;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    if (ok && len == 3) {
      ok = !(c == 0xE0 && p[i + 1] < 0xA0) && !(c == 0xED && p[i + 1] >= 0xA0) &&  // overlong,
           !(c == 0xEF && p[i + 1] == 0xBF && p[i + 2] >= 0xBE);  // surrogate, U+FFFE/F
    }
    if (ok && len == 4) ok = !(c == 0xF0 && p[i + 1] < 0x90) && !(c == 0xF4 && p[i + 1] >= 0x90);
    if (!ok) {
      escape(c);
      ++i;
      continue;
    }
    out.append(value, i, len);
    i += len;
  }
  return out;
}

// A thin RAII over xmlTextWriter; its calls cannot fail on a memory buffer except on allocation.
class Writer {
 public:
  Writer() : buffer_(xmlBufferCreate()), writer_(xmlNewTextWriterMemory(buffer_, 0)) {
    xmlTextWriterSetIndent(writer_, 1);
    xmlTextWriterSetIndentString(writer_, BAD_CAST "  ");
    xmlTextWriterStartDocument(writer_, "1.0", "UTF-8", nullptr);
  }
  ~Writer() {
    if (writer_) xmlFreeTextWriter(writer_);
    xmlBufferFree(buffer_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void start(const char* name) { xmlTextWriterStartElement(writer_, BAD_CAST name); }
  void end() { xmlTextWriterEndElement(writer_); }
  void attr(const char* name, const std::string& value) {
    xmlTextWriterWriteAttribute(writer_, BAD_CAST name, BAD_CAST xmlSafe(value).c_str());
  }
  void element(const char* name, std::initializer_list<std::pair<const char*, std::string>> attrs) {
    start(name);
    for (const auto& [n, v] : attrs) attr(n, v);
    end();
  }
  std::string finish() {
    xmlTextWriterEndDocument(writer_);
    xmlFreeTextWriter(writer_);  // flushes into the buffer
    writer_ = nullptr;
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer_)),
                       static_cast<std::size_t>(xmlBufferLength(buffer_)));
  }

 private:
  xmlBufferPtr buffer_;
  xmlTextWriterPtr writer_;
};

}  // namespace

double referenceDateSeconds(double unixSeconds) { return unixSeconds - 978307200.0; }

std::string viewerDocumentXml(const ViewerPanorama& panorama, bool isGyroEnabled,
                              double timeSuffixSeconds) {
  char suffixBuf[64];
  std::snprintf(suffixBuf, sizeof suffixBuf, "?t=%f", timeSuffixSeconds);
  const std::string suffix = suffixBuf;
  auto stamped = [&](const std::string& url) { return url + suffix; };

  Writer w;
  w.start("krpano");
  w.attr("version", "1.0.8.15");
  w.attr("showerrors", "false");
  w.attr("logkey", "false");
  w.attr("ispartialpano",
         "false");  // also for partial panoramas: the view limits do the work

  if (isGyroEnabled) {
    w.element("plugin", {{"name", "gyro"},
                         {"devices", "html5"},
                         {"url", "gyro.js"},
                         {"keep", "true"},
                         {"enabled", "true"},
                         {"camroll", "true"},
                         {"friction", "0.5"},
                         {"velastic", "0.2"},
                         {"vrelative", "false"},
                         {"onavailable", ""}});
  }

  const std::string type = panorama.imageType.value_or("");
  if (type == "spherical") {
    w.element("view", {{"fovtype", "VFOV"}, {"fov", "100"}, {"fovmin", "50"}, {"fovmax", "150"}});
  } else if (type == "cylindrical") {
    w.element("view", {{"fovtype", "VFOV"},
                       {"fov", "100"},
                       {"fovmin", "50"},
                       {"fovmax", "150"},
                       {"limitview", "range"},
                       {"vlookatmin", format4(panorama.vlookatmin)},
                       {"vlookatmax", format4(panorama.vlookatmax)}});
  } else if (type == "partial") {
    // Computed in single precision, as the record holds the field of view.
    const float halfMin = -panorama.horizontalFov / 2.0f;
    const float halfMax = panorama.horizontalFov / 2.0f;
    w.element("view", {{"fovtype", "VFOV"},
                       {"fov", format4(100)},
                       {"fovmin", format4(50)},
                       {"fovmax", format4(150)},
                       {"limitview", "range"},
                       {"vlookatmin", format4(panorama.vlookatmin)},
                       {"vlookatmax", format4(panorama.vlookatmax)},
                       {"hlookatmin", format4(halfMin)},
                       {"hlookatmax", format4(halfMax)}});
    w.element("events",
              {{"name", "limitview"},
               {"onviewchange", "if(view.hlookatmin > view.hlookat, set(view.hlookat, " +
                                    format4(halfMin) +
                                    ")); if(view.hlookat > view.hlookatmax, set(view.hlookat, " +
                                    format4(halfMax) + "));"}});
  }

  w.element("control", {{"touchfriction", "0.89"}});

  const ImageCache& multires = panorama.imageCache;
  w.start("image");
  w.attr("type", "CUBE");
  if (multires.url && multires.levels) {
    w.attr("multires", "true");
    w.attr("tilesize", "512");
    w.attr("baseindex", "0");
    w.attr("progressive", "false");
    w.attr("multiresthreshold", "-0.3");
    // The last entry is the service's preview level, which is not listed.
    const auto& levels = *multires.levels;
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
      const std::string size = ImageCache::levelText(levels[i]);
      w.start("level");
      w.attr("download", "view");
      w.attr("decode", "view");
      w.attr("tiledimagewidth", size);
      w.attr("tiledimageheight", size);
      for (const char* side : kSides) {
        w.element(side,
                  {{"url", stamped(multires.urlStringWithSideString(side, static_cast<int>(i)))}});
      }
      w.end();
    }
  } else {
    for (const char* side : kSides) {
      const auto* face = panorama.cube.faceNamed(side);
      w.start(side);
      // A missing face has no address; the page shows that face empty.
      if (face && *face) w.attr("url", stamped(**face));
      w.end();
    }
  }
  w.end();  // image
  w.end();  // krpano
  return w.finish();
}

}  // namespace kv::viewing
