#include "viewing/ViewerDocument.h"

#include <libxml/xmlwriter.h>

#include <array>
#include <cstdio>
#include <memory>
#include <utility>

namespace kv::viewing {
namespace {

constexpr std::array<const char*, 6> kSides = {"left", "front", "right", "back", "up", "down"};

std::string format4(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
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
    xmlTextWriterWriteAttribute(writer_, BAD_CAST name, BAD_CAST value.c_str());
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
