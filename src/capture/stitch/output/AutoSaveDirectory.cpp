/*
 * Writes and reads a capture's auto-save folder: the photos as numbered JPEG files and their
 * angles as an XML property list. oriDataPlist builds the list with PlistWriter, a thin wrapper on
 * libxml2's text writer. parseOriDataPlist walks the parsed tree back into a CaptureRecord, where
 * element 0 holds the header fields and each later element one photo's angles.
 * writeAutoSaveDirectory writes every photo before the list, and readAutoSaveDirectory reads only
 * the list, refusing a folder whose next-numbered photo lies past the records.
 */
#include "capture/stitch/output/AutoSaveDirectory.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/Files.h"

namespace kv::capture {
namespace {

// Roll and pitch are angles of the device; the yaw window is a distance from the previous photo,
// which may pass a whole turn by the window's half width.
constexpr double kMaxAbsRollPitch = 2 * std::numbers::pi;
// Bounds y1 and y2. 4π lets a distance of one full turn (2π) plus a window half width pass; the
// test accepts a y2 of 6.4.
constexpr double kMaxAbsYawWindow = 4 * std::numbers::pi;

// Seventeen significant digits read back as the same double, which keeps the round trip exact. The
// parse errors print with it too, so 7 shows as "7" and 1e9 as "1000000000".
std::string realText(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Minimal property-list writer on libxml2's text writer.
class PlistWriter {
 public:
  // Starts the in-memory document at once: the XML declaration, the property-list DTD and the
  // <plist version="1.0"> root, which stays open for finish() to close. Nesting is indented with
  // tabs.
  PlistWriter() : buffer_(xmlBufferCreate()), writer_(xmlNewTextWriterMemory(buffer_, 0)) {
    xmlTextWriterSetIndent(writer_, 1);
    xmlTextWriterSetIndentString(writer_, BAD_CAST "\t");
    xmlTextWriterStartDocument(writer_, nullptr, "UTF-8", nullptr);
    xmlTextWriterWriteDTD(writer_, BAD_CAST "plist", BAD_CAST "-//Apple//DTD PLIST 1.0//EN",
                          BAD_CAST "http://www.apple.com/DTDs/PropertyList-1.0.dtd", nullptr);
    xmlTextWriterStartElement(writer_, BAD_CAST "plist");
    xmlTextWriterWriteAttribute(writer_, BAD_CAST "version", BAD_CAST "1.0");
  }
  // finish() nulls writer_, so the writer is freed here only when finish() was never called; the
  // buffer is freed here in every case.
  ~PlistWriter() {
    if (writer_) xmlFreeTextWriter(writer_);
    xmlBufferFree(buffer_);
  }
  void start(const char* element) { xmlTextWriterStartElement(writer_, BAD_CAST element); }
  void end() { xmlTextWriterEndElement(writer_); }
  // A dictionary entry is key() followed by exactly one value call; the caller keeps that order.
  void key(const char* k) { xmlTextWriterWriteElement(writer_, BAD_CAST "key", BAD_CAST k); }
  void integer(long v) {
    xmlTextWriterWriteElement(writer_, BAD_CAST "integer", BAD_CAST std::to_string(v).c_str());
  }
  void real(double v) {
    xmlTextWriterWriteElement(writer_, BAD_CAST "real", BAD_CAST realText(v).c_str());
  }
  void boolean(bool v) {
    // A boolean is an empty <true/> or <false/> element, told apart on reading by its name alone.
    xmlTextWriterStartElement(writer_, BAD_CAST(v ? "true" : "false"));
    xmlTextWriterEndElement(writer_);
  }
  // Closes the root, ends the document and frees the writer before buffer_ is read, so all written
  // text is in it. Call it once: writer_ is null afterwards.
  std::string finish() {
    xmlTextWriterEndElement(writer_);  // plist
    xmlTextWriterEndDocument(writer_);
    xmlFreeTextWriter(writer_);
    writer_ = nullptr;
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer_)),
                       static_cast<std::size_t>(xmlBufferLength(buffer_)));
  }

 private:
  xmlBufferPtr buffer_;
  xmlTextWriterPtr writer_;
};

bool isElement(const xmlNode* n, const char* name) {
  return n && n->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// Skips every non-element node, such as the whitespace text between elements; null at the end of
// the siblings.
const xmlNode* nextElement(const xmlNode* n) {
  while (n && n->type != XML_ELEMENT_NODE) n = n->next;
  return n;
}

std::string textOf(const xmlNode* n) {
  xmlChar* c = xmlNodeGetContent(n);
  std::string s = c ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return s;
}

// Reads a number node (<real> or <integer>); false when it is neither or does not parse.
bool numberOf(const xmlNode* n, double& out) {
  if (!isElement(n, "real") && !isElement(n, "integer")) return false;
  const std::string s = textOf(n);
  char* end = nullptr;
  // strtod accepts "nan" and "inf", so callers must still range-check the value.
  out = std::strtod(s.c_str(), &end);
  return end && end != s.c_str();
}

struct DocDeleter {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// 16 MiB: a record is about 200 bytes a photo.
constexpr std::uint64_t kMaxOriDataBytes = 16 << 20;

}  // namespace

std::string photoFileName(int index) { return std::to_string(index) + ".jpeg"; }

// Element 0 is the header dictionary and each later one a photo in order; the parser tells them
// apart by position, not by key.
std::string oriDataPlist(const CaptureRecord& record) {
  PlistWriter w;
  w.start("array");
  w.start("dict");
  w.key("ori");
  w.integer(record.ori);
  w.key("is360");
  w.boolean(record.is360);
  w.key("fullres");
  w.boolean(record.fullres);
  w.end();
  for (const ImageData& d : record.images) {
    w.start("dict");
    w.key("r");
    w.real(d.r);
    w.key("p");
    w.real(d.p);
    w.key("y1");
    w.real(d.y1);
    w.key("y2");
    w.real(d.y2);
    w.end();
  }
  w.end();
  return w.finish();
}

// Each dictionary is a run of key elements, each followed by its value element. Keys it does not
// know are skipped in both kinds of dictionary, and in element 0 an "ori" that is not a number
// leaves ori at 0.
Result<CaptureRecord> parseOriDataPlist(const std::string& text) {
  // No network, no entity substitution: the file is data, never a reference to elsewhere.
  std::unique_ptr<xmlDoc, DocDeleter> doc(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), "oridata.plist", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return Error("oridata.plist is not well-formed XML");
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!isElement(root, "plist")) return Error("oridata.plist: no <plist> root");
  const xmlNode* array = nextElement(root->children);
  if (!isElement(array, "array")) return Error("oridata.plist: the top level is not an array");
  CaptureRecord record;
  // index counts dictionaries: 0 is the header and photo i sits at index i + 1, so the errors
  // print index - 1.
  int index = 0;
  for (const xmlNode* dict = nextElement(array->children); dict;
       dict = nextElement(dict->next), ++index) {
    if (!isElement(dict, "dict"))
      return Error("oridata.plist: element " + std::to_string(index) + " is not a dictionary");
    ImageData data;
    // Notes which of r, p, y1 and y2 appeared. Only r is required below; the others keep the
    // values of a default-constructed ImageData.
    bool seen[4] = {false, false, false, false};
    for (const xmlNode* k = nextElement(dict->children); k; k = nextElement(k->next)) {
      if (!isElement(k, "key")) return Error("oridata.plist: malformed dictionary");
      const std::string key = textOf(k);
      const xmlNode* v = nextElement(k->next);
      if (!v) return Error("oridata.plist: key \"" + key + "\" without a value");
      if (index == 0) {
        double num = 0;
        if (key == "ori" && numberOf(v, num)) {
          // NaN compares unequal to all three and is refused, and so is 1e300, before the cast to
          // int.
          if (num != -1 && num != 0 && num != 1)
            return Error("oridata.plist: \"ori\" is " + realText(num) + ", not 1, -1 or 0");
          record.ori = static_cast<int>(num);
        }
        // Any value element other than <true/> reads as false.
        if (key == "is360") record.is360 = isElement(v, "true");
        if (key == "fullres") record.fullres = isElement(v, "true");
      } else {
        double num = 0;
        const char* names[4] = {"r", "p", "y1", "y2"};
        double* fields[4] = {&data.r, &data.p, &data.y1, &data.y2};
        for (int i = 0; i < 4; ++i)
          if (key == names[i]) {
            if (!numberOf(v, num))
              return Error("oridata.plist: photo " + std::to_string(index - 1) + " has a bad \"" +
                           key + "\"");
            // A NaN slips through every clamp later on and an absurd angle makes an absurd
            // panorama size: the file is refused here, naming the photo and the field.
            const double bound = i < 2 ? kMaxAbsRollPitch : kMaxAbsYawWindow;
            // r and p are bound by 2π and y1 and y2 by 4π. An r of 7 exceeds 6.283… and is
            // refused, while a y2 of 6.4 passes.
            if (!std::isfinite(num) || std::fabs(num) > bound)
              return Error("oridata.plist: photo " + std::to_string(index - 1) + " has an \"" +
                           key + "\" of " + realText(num) + " (outside -" + realText(bound) +
                           " to " + realText(bound) + " radians)");
            *fields[i] = num;
            seen[i] = true;
          }
      }
      // Steps past the value so that the next key is sought after it; otherwise the value would be
      // taken as the next key and fail the key check.
      k = v;
    }
    // The header adds no photo, and a photo dictionary is kept only when it had a roll.
    if (index > 0) {
      if (!seen[0])
        return Error("oridata.plist: photo " + std::to_string(index - 1) + " has no roll");
      record.images.push_back(data);
    }
  }
  if (index == 0) return Error("oridata.plist: empty array");
  return record;
}

Status writeAutoSaveDirectory(const std::filesystem::path& dir, const CaptureRecord& record,
                              const std::vector<std::vector<std::uint8_t>>& photos) {
  // Checked before any write, so a mismatch leaves the folder untouched.
  if (photos.size() != record.images.size())
    return Error("auto-save: " + std::to_string(photos.size()) + " photos but " +
                 std::to_string(record.images.size()) + " orientation records");
  for (std::size_t i = 0; i < photos.size(); ++i) {
    // Photos go first and the list last, each written atomically, so by the time this call writes
    // the list, all of its photos are already written.
    Status s = platform::writeFileAtomically(dir / photoFileName(static_cast<int>(i)), photos[i]);
    if (!s) return s;
  }
  return platform::writeFileAtomically(dir / kOriDataFile, oriDataPlist(record));
}

Result<CaptureRecord> readAutoSaveDirectory(const std::filesystem::path& dir) {
  // Capped at 16 MiB, which is over 80,000 records at about 200 bytes each.
  auto text = platform::readTextFile(dir / kOriDataFile, kMaxOriDataBytes);
  if (!text) return text.error().withContext(std::string(kOriDataFile));
  auto record = parseOriDataPlist(*text);
  if (!record) return record;
  // A photo past the last record would be left out without a word, and the rest stitched as if
  // it were the whole capture.
  const int count = static_cast<int>(record->images.size());
  std::error_code ec;
  // Only the file just after the last record is checked, e.g. 2.jpeg for two records. If exists()
  // fails, the file counts as absent.
  if (std::filesystem::exists(dir / photoFileName(count), ec))
    return Error("oridata.plist has orientation records for " + std::to_string(count) +
                 " photos, but the folder also holds " + photoFileName(count));
  return record;
}

}  // namespace kv::capture
