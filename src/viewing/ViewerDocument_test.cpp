/*
 * Tests for the viewer document, the image-cache helpers it draws on, and the controller that
 * writes the document to disk. Each document is parsed back with libxml2, so every check also
 * proves that the output is well-formed XML. Attribute lists are compared in document order, which
 * pins the writer's ordering as well as its values. Panoramas come from facesPanorama and are then
 * varied per case, and every document is stamped with the fixed time kT. The controller tests run
 * on a main-loop fixture that supplies a temporary library directory and a test clock.
 */
#include "viewing/ViewerDocument.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>

#include "platform/Files.h"
#include "platform/testing/TestMain.h"
#include "viewing/KrpanoController.h"

namespace kv::viewing {
namespace {
namespace fs = std::filesystem;
using Attrs = std::vector<std::pair<std::string, std::string>>;

// The document parsed back with libxml2; queries by XPath.
class Parsed {
 public:
  // XML_PARSE_NONET stops the parser from fetching anything over the network. If the text is not
  // well-formed XML, xmlReadMemory returns null, so ok() is false and the tests that assert on it
  // stop there.
  explicit Parsed(const std::string& xml)
      : doc_(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "doc.xml", nullptr,
                           XML_PARSE_NONET),
             &xmlFreeDoc) {}
  bool ok() const { return doc_ != nullptr; }

  // Runs the XPath over the whole document and returns the matching nodes, or an empty list when
  // nothing matches. The nodes belong to doc_, not to the freed result object, so they stay usable
  // for as long as this Parsed lives.
  std::vector<xmlNode*> nodes(const std::string& xpath) const {
    std::vector<xmlNode*> out;
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(
        xmlXPathNewContext(doc_.get()), &xmlXPathFreeContext);
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> res(
        xmlXPathEvalExpression(BAD_CAST xpath.c_str(), ctx.get()), &xmlXPathFreeObject);
    if (res && res->nodesetval) {
      for (int i = 0; i < res->nodesetval->nodeNr; ++i) out.push_back(res->nodesetval->nodeTab[i]);
    }
    return out;
  }
  // Attributes of the one element at `xpath`, in document order.
  Attrs attrs(const std::string& xpath) const {
    // The element must match exactly once, so querying a missing element fails the test here
    // instead of silently returning no attributes.
    auto found = nodes(xpath);
    EXPECT_EQ(found.size(), 1u) << xpath;
    Attrs out;
    if (found.empty()) return out;
    // libxml2 keeps attributes in the order they were read, which is the order the writer emitted
    // them, so Attrs equality checks that order too.
    for (xmlAttr* a = found[0]->properties; a; a = a->next) {
      // xmlNodeGetContent returns a newly allocated copy of the attribute value, which must be
      // released with xmlFree right after it is copied into the result.
      xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
      out.emplace_back(reinterpret_cast<const char*>(a->name), reinterpret_cast<const char*>(v));
      xmlFree(v);
    }
    return out;
  }
  std::vector<std::string> childNames(const std::string& xpath) const {
    std::vector<std::string> out;
    for (xmlNode* n : nodes(xpath + "/*")) out.emplace_back(reinterpret_cast<const char*>(n->name));
    return out;
  }
  // Returns "<absent>" when the element lacks the attribute, which keeps a missing url distinct
  // from an attribute written empty, such as the gyro plugin's onavailable.
  std::string attr(const std::string& xpath, const char* name) const {
    for (auto& [k, v] : attrs(xpath)) {
      if (k == name) return v;
    }
    return "<absent>";
  }

 private:
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc_;
};

// A panorama with all six cube faces set and no tile template, so the single-face branch is taken
// unless a test sets imageCache. The ±45 limits come back as "-45.0000" and "45.0000" in the
// cylindrical view.
ViewerPanorama facesPanorama(const std::string& type) {
  ViewerPanorama p;
  p.imageType = type;
  p.horizontalFov = 360;
  p.vlookatmin = -45;
  p.vlookatmax = 45;
  p.cube = CubeCache(nlohmann::json{{"left", "https://s/l.jpg"},
                                    {"front", "https://s/f.jpg"},
                                    {"right", "https://s/r.jpg"},
                                    {"back", "https://s/b.jpg"},
                                    {"up", "https://s/u.jpg"},
                                    {"down", "https://s/d.jpg"}});
  return p;
}

// The fractional part makes the "%f" formatting visible: every stamped address ends in
// "?t=787310478.250000", six decimals.
constexpr double kT = 787310478.25;  // 2025-12-13 in seconds since 2001

// Gyro is off and the type is spherical, so the root's children are only view, control and image,
// and image carries nothing but type because there is no tile template.
TEST(ViewerDocument, SingleFacesSphericalWithoutGyro) {
  Parsed doc(viewerDocumentXml(facesPanorama("spherical"), false, kT));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc.attrs("/krpano"), (Attrs{{"version", "1.0.8.15"},
                                         {"showerrors", "false"},
                                         {"logkey", "false"},
                                         {"ispartialpano", "false"}}));
  EXPECT_EQ(doc.childNames("/krpano"), (std::vector<std::string>{"view", "control", "image"}));
  EXPECT_EQ(doc.attrs("/krpano/view"),
            (Attrs{{"fovtype", "VFOV"}, {"fov", "100"}, {"fovmin", "50"}, {"fovmax", "150"}}));
  EXPECT_EQ(doc.attrs("/krpano/control"), (Attrs{{"touchfriction", "0.89"}}));
  EXPECT_EQ(doc.attrs("/krpano/image"), (Attrs{{"type", "CUBE"}}));
  EXPECT_EQ(doc.childNames("/krpano/image"),
            (std::vector<std::string>{"left", "front", "right", "back", "up", "down"}));
  EXPECT_EQ(doc.attr("/krpano/image/up", "url"), "https://s/u.jpg?t=787310478.250000");
}

TEST(ViewerDocument, GyroPluginComesFirstWhenOn) {
  Parsed doc(viewerDocumentXml(facesPanorama("spherical"), true, kT));
  EXPECT_EQ(doc.childNames("/krpano").front(), "plugin");
  EXPECT_EQ(doc.attrs("/krpano/plugin"), (Attrs{{"name", "gyro"},
                                                {"devices", "html5"},
                                                {"url", "gyro.js"},
                                                {"keep", "true"},
                                                {"enabled", "true"},
                                                {"camroll", "true"},
                                                {"friction", "0.5"},
                                                {"velastic", "0.2"},
                                                {"vrelative", "false"},
                                                {"onavailable", ""}}));
}

// The cylindrical branch writes its fixed numbers as literal text, while the partial branch passes
// them through format4 and so gets four decimals. For the partial case, horizontalFov 123.3f is
// halved in float to about 61.65, which format4 prints as "61.6500".
TEST(ViewerDocument, ViewPerImageType) {
  ViewerPanorama cylinder = facesPanorama("cylindrical");
  Parsed c(viewerDocumentXml(cylinder, false, kT));
  EXPECT_EQ(c.attrs("/krpano/view"), (Attrs{{"fovtype", "VFOV"},
                                            {"fov", "100"},
                                            {"fovmin", "50"},
                                            {"fovmax", "150"},
                                            {"limitview", "range"},
                                            {"vlookatmin", "-45.0000"},
                                            {"vlookatmax", "45.0000"}}));

  ViewerPanorama partial = facesPanorama("partial");
  partial.horizontalFov = 123.3f;
  partial.vlookatmin = -20.5f;
  partial.vlookatmax = 20.5f;
  Parsed p(viewerDocumentXml(partial, false, kT));
  EXPECT_EQ(p.attrs("/krpano/view"), (Attrs{{"fovtype", "VFOV"},
                                            {"fov", "100.0000"},
                                            {"fovmin", "50.0000"},
                                            {"fovmax", "150.0000"},
                                            {"limitview", "range"},
                                            {"vlookatmin", "-20.5000"},
                                            {"vlookatmax", "20.5000"},
                                            {"hlookatmin", "-61.6500"},
                                            {"hlookatmax", "61.6500"}}));
  EXPECT_EQ(p.childNames("/krpano"),
            (std::vector<std::string>{"view", "events", "control", "image"}));
  EXPECT_EQ(p.attr("/krpano/events", "onviewchange"),
            "if(view.hlookatmin > view.hlookat, set(view.hlookat, -61.6500)); "
            "if(view.hlookat > view.hlookatmax, set(view.hlookat, 61.6500));");
  // ispartialpano stays "false" even for a partial panorama; the range limits in the view do the
  // limiting instead.
  EXPECT_EQ(p.attr("/krpano", "ispartialpano"), "false");

  // An unknown image type writes no view element at all.
  Parsed other(viewerDocumentXml(facesPanorama("flat"), false, kT));
  EXPECT_TRUE(other.nodes("/krpano/view").empty());
}

// The last entry in levels is the service's preview and gets no level element. So four sizes give
// three levels. A single size, or an empty array, gives none, and the loop test i + 1 < size
// avoids unsigned underflow when the array is empty. The multires attributes are still written
// whenever a levels array exists, even if it yields no levels.
TEST(ViewerDocument, TilePyramidListsEveryLevelButThePreview) {
  const struct {
    nlohmann::json levels;
    std::size_t levelElements;
  } cases[] = {
      {{2048, 1024, 512, 256}, 3},
      {{1024, 512, 256}, 2},
      {{512}, 0},
      {nlohmann::json::array(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels.dump());
    ViewerPanorama p = facesPanorama("spherical");
    p.imageCache = ImageCache(nlohmann::json{
        {"url", "https://s/t/#{side}/#{level}/%v_%h.jpg?side=#{side}"}, {"levels", c.levels}});
    Parsed doc(viewerDocumentXml(p, false, kT));
    EXPECT_EQ(doc.attrs("/krpano/image"), (Attrs{{"type", "CUBE"},
                                                 {"multires", "true"},
                                                 {"tilesize", "512"},
                                                 {"baseindex", "0"},
                                                 {"progressive", "false"},
                                                 {"multiresthreshold", "-0.3"}}));
    auto levels = doc.nodes("/krpano/image/level");
    ASSERT_EQ(levels.size(), c.levelElements);
    for (std::size_t i = 0; i < levels.size(); ++i) {
      // XPath positions start at 1, so level[i + 1] is the i-th level emitted. Its size is
      // levels[i], while the template's #{level} expands to the index i, not to that size.
      const std::string at = "/krpano/image/level[" + std::to_string(i + 1) + "]";
      const std::string size = std::to_string(c.levels[i].get<int>());
      EXPECT_EQ(doc.attrs(at), (Attrs{{"download", "view"},
                                      {"decode", "view"},
                                      {"tiledimagewidth", size},
                                      {"tiledimageheight", size}}));
      EXPECT_EQ(doc.childNames(at),
                (std::vector<std::string>{"left", "front", "right", "back", "up", "down"}));
      // The stamp is appended to the expanded template as it is, after the template's own
      // "?side=up" query.
      EXPECT_EQ(doc.attr(at + "/up", "url"),
                "https://s/t/up/" + std::to_string(i) + "/%v_%h.jpg?side=up?t=787310478.250000");
    }
  }
}

// A template without levels does not count as multires, so the document falls back to the cube's
// single face addresses.
TEST(ViewerDocument, TemplateWithoutLevelsFallsBackToFaces) {
  ViewerPanorama p = facesPanorama("spherical");
  p.imageCache = ImageCache(nlohmann::json{{"url", "https://s/t/#{side}.jpg"}});
  Parsed doc(viewerDocumentXml(p, false, kT));
  EXPECT_EQ(doc.attrs("/krpano/image"), (Attrs{{"type", "CUBE"}}));
  EXPECT_EQ(doc.attr("/krpano/image/left", "url"), "https://s/l.jpg?t=787310478.250000");
  // Faces the service left out have no address.
  p.cube.upString.reset();
  Parsed missing(viewerDocumentXml(p, false, kT));
  EXPECT_EQ(missing.attr("/krpano/image/up", "url"), "<absent>");
}

// The hostile string is used as the image type, as a face address, as a tile template and as a
// level size. Because the writer escapes every value, the document still parses, and each value
// reads back unchanged as text.
TEST(ViewerDocument, HostileValuesStayValues) {
  const std::string hostile = "x\"/><plugin name=\"evil\" url=\"http://evil/\"/><a b='&amp;<!--";
  ViewerPanorama p = facesPanorama(hostile);
  p.cube.frontString = hostile;
  // The two levels entries make the hostile string the one listed level and the 1 the preview, so
  // exactly one level element is written.
  p.imageCache = ImageCache(nlohmann::json{{"url", hostile + "#{side}"}, {"levels", {hostile, 1}}});
  const std::string xml = viewerDocumentXml(p, true, kT);
  Parsed doc(xml);
  ASSERT_TRUE(doc.ok()) << xml;
  // Gyro is on, and the hostile type matches none of the known types, so there is no view element.
  // The plugin is the only one anywhere in the document.
  EXPECT_EQ(doc.childNames("/krpano"), (std::vector<std::string>{"plugin", "control", "image"}));
  EXPECT_EQ(doc.nodes("//plugin").size(), 1u);
  EXPECT_EQ(doc.attr("/krpano/image/level/left", "url"), hostile + "left?t=787310478.250000");
  EXPECT_EQ(doc.attr("/krpano/image/level", "tiledimagewidth"), hostile);
}

// Bytes an XML document cannot hold (control characters, U+FFFF, broken UTF-8, NUL) would make the
// whole document unreadable: they are percent-encoded, and everything else stays as it was.
TEST(ViewerDocument, BytesXmlCannotHoldArePercentEncoded) {
  // Traces of the cases through xmlSafe. "bad\xff\xc3": 0xFF starts no UTF-8 sequence, so it
  // becomes %FF; 0xC3 would start a two-byte sequence, but no byte follows, so it becomes %C3.
  // "\xed\xa0\x80": 0xED followed by 0xA0 is a surrogate, so only 0xED is escaped; 0xA0 and 0x80
  // are then seen alone as continuation bytes and are escaped one by one. The last case holds
  // well-formed two-, three- and four-byte sequences, which pass through unchanged.
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\x01"
       "b",
       "a%01b"},
      {std::string("n\0ul", 4), "n%00ul"},
      {"tab\tnl\ncr\r", "tab\tnl\ncr\r"},
      {"\xef\xbf\xbf\xef\xbf\xbe", "%EF%BF%BF%EF%BF%BE"},
      {"bad\xff\xc3", "bad%FF%C3"},
      {"\xed\xa0\x80", "%ED%A0%80"},  // a surrogate half
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\x8d", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\x8d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    ViewerPanorama p = facesPanorama("f");
    // Only the front face carries the case, so only its url is checked.
    p.cube.frontString = c.in;
    const std::string xml = viewerDocumentXml(p, false, kT);
    Parsed doc(xml);
    ASSERT_TRUE(doc.ok()) << xml;
    EXPECT_EQ(doc.attr("/krpano/image/front", "url"), c.out + "?t=787310478.250000");
  }
}

// Every #{side} and #{level} in the template is replaced. A JSON object without a url expands to
// an empty string, and JSON that is not an object yields no url at all.
TEST(ImageCache, TemplateExpansion) {
  ImageCache c(
      nlohmann::json{{"url", "a/#{side}/#{level}/#{side}-#{level}.jpg"}, {"levels", {1, 2, 3}}});
  EXPECT_EQ(c.urlStringWithSideString("up", 2), "a/up/2/up-2.jpg");
  EXPECT_EQ(c.levels->size(), 3u);
  EXPECT_EQ(ImageCache(nlohmann::json::object()).urlStringWithSideString("up", 1), "");
  EXPECT_FALSE(ImageCache(nlohmann::json("text")).url.has_value());
}

// Level sizes as the service may write them; numbers past the integers read back as written.
TEST(ImageCache, LevelText) {
  // Integral values print without a fraction: 1024.0 gives "1024". A string gives its contents,
  // and an unsigned value beyond the signed range is kept whole. Other numbers use exponent form,
  // and non-numbers such as arrays print as their JSON text.
  const struct {
    const char* json;
    std::string text;
  } cases[] = {
      {"1024", "1024"},
      {"\"512\"", "512"},
      {"1024.0", "1024"},
      {"-3", "-3"},
      {"18446744073709551615", "18446744073709551615"},
      {"2.5", "2.5"},
      {"2.05e44", "2.05e+44"},
      {"-1e300", "-1e+300"},
      {"[1]", "[1]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImageCache::levelText(nlohmann::json::parse(c.json)), c.text) << c.json;
  }
}

// The fixture sends the controller to a temporary Library directory, reads the real viewer
// resources from the source tree, and writes a stub three.module.js into the temporary directory.
// It also passes the fixture's clock, so the time stamp can be predicted.
class KrpanoControllerTest : public testing::MainLoopTest {
 protected:
  KrpanoController::Options options() {
    KrpanoController::Options o;
    o.libraryDirectory = tempPath() / "Library";
    o.resources.directory = fs::path(KV_SOURCE_DIR) / "resources/viewer";
    o.resources.threeModule = tempPath() / "three.module.js";
    std::ofstream(o.resources.threeModule) << "export const REVISION = 'test';\n";
    o.clock = &clock();
    return o;
  }
};

TEST_F(KrpanoControllerTest, WritesTheDocumentAndCopiesTheViewerOnce) {
  auto o = options();
  KrpanoController controller(facesPanorama("spherical"), false, o);
  ASSERT_TRUE(controller.status().ok()) << controller.status().error().message;
  const fs::path dir = o.libraryDirectory / "Krpano";
  EXPECT_EQ(controller.url(), "file://" + (dir / "krpano.html").string());
  auto entries = controller.resources();
  ASSERT_TRUE(entries.ok());
  EXPECT_GE(entries->size(), 2u);
  for (const auto& e : *entries) {
    EXPECT_TRUE(fs::exists(dir / (e.filename + "." + e.type))) << e.filename;
  }
  EXPECT_TRUE(fs::exists(dir / "three.module.js"));
  auto xml = platform::readTextFile(dir / "krpano.xml");
  ASSERT_TRUE(xml.ok());
  // Every address in one document carries the same time, seconds since 2001 of the clock.
  std::regex stamp(R"(\?t=([0-9.]+))");
  std::set<std::string> stamps;
  for (std::sregex_iterator it(xml->begin(), xml->end(), stamp), end; it != end; ++it)
    stamps.insert((*it)[1]);
  ASSERT_EQ(stamps.size(), 1u);
  // All addresses in one document share one stamp. It equals the clock's wall time minus the same
  // offset that referenceDateSeconds subtracts.
  EXPECT_DOUBLE_EQ(std::stod(*stamps.begin()), clock().wallSeconds() - 978307200.0);

  // A changed viewer file in the directory is kept; the document is rewritten.
  std::ofstream(dir / "krpano.html") << "kept";
  // A second controller over the same directory leaves the edited krpano.html as it was. It
  // rewrites krpano.xml, which now carries the gyro plugin because gyro is enabled.
  KrpanoController second(facesPanorama("partial"), true, o);
  EXPECT_EQ(*platform::readTextFile(dir / "krpano.html"), "kept");
  EXPECT_NE(platform::readTextFile(dir / "krpano.xml")->find("gyro"), std::string::npos);
}

// A missing resource directory makes the status an error, yet krpano.xml is written regardless.
TEST_F(KrpanoControllerTest, MissingFileListIsReportedAndTheDocumentStillWritten) {
  auto o = options();
  o.resources.directory = tempPath() / "nowhere";
  KrpanoController controller(facesPanorama("spherical"), false, o);
  EXPECT_FALSE(controller.status().ok());
  EXPECT_TRUE(fs::exists(o.libraryDirectory / "Krpano" / "krpano.xml"));
}

}  // namespace
}  // namespace kv::viewing
