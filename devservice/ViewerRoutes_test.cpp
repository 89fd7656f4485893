// The pages for people: the panorama page with the viewer, its viewer document, the viewer's files,
// previews and HTML error pages.
#include <gtest/gtest.h>
#include <httplib.h>
#include <libxml/parser.h>

#include "DevService.h"
#include "PanoramaProcessor.h"
#include "ServiceDatabase.h"
#include "devservice/testing/TestService.h"
#include "platform/testing/TestMain.h"

namespace kv::devservice {
namespace {
using nlohmann::json;

// A 256×128 JPEG of one grey level (90 in every channel); the tests only need a valid image to
// process.
std::vector<std::uint8_t> smallPanorama() {
  RgbImage img{256, 128, std::vector<std::uint8_t>(256 * 128 * 3, 90)};
  return *encodeJpeg(img);
}

class ViewerRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto svc = startTestService(dir_.path() / "service");
    ASSERT_TRUE(svc) << svc.error().message;
    svc_ = std::move(*svc);
    // The display name holds markup so the page test can check that the author is escaped.
    auto user = svc_->createUser("ada@example.org", "Ada <b>Lovelace</b>", "secret-1");
    ASSERT_TRUE(user) << user.error().message;
    userHandle_ = *user;
  }

  // Fetches over TLS, trusting only the test service's CA. `browser` adds an Accept header with
  // text/html, which decides between HTML and JSON error bodies.
  httplib::Result get(const std::string& path, bool browser = true) {
    httplib::SSLClient c("127.0.0.1", svc_->port());
    c.set_ca_cert_path(svc_->caFile().c_str());
    c.enable_server_certificate_verification(true);
    // Paths are sent as written, so the "%2F" in a case below reaches the server without client
    // encoding.
    c.set_url_encode(false);
    httplib::Headers headers;
    if (browser) headers.emplace("Accept", "text/html,application/xhtml+xml,*/*;q=0.8");
    return c.Get(path.c_str(), headers);
  }

  // On failure this records a test failure and returns an empty handle, which the later requests
  // then miss.
  std::string publish(const std::string& title, double hfov = 360, double vfov = 180) {
    auto handle = svc_->publishPanoramaForTesting(userHandle_, smallPanorama(), hfov, vfov, title);
    EXPECT_TRUE(handle) << (handle ? "" : handle.error().message);
    return handle ? *handle : "";
  }

  testing::TempDir dir_;
  std::unique_ptr<DevService> svc_;
  std::string userHandle_;
};

TEST_F(ViewerRoutesTest, PanoramaPageEmbedsTheViewerWithLinkPreviewTags) {
  // Markup, an ampersand and quotes in the title must come back escaped in the heading, the
  // <title> and the og tags.
  const std::string hostile = "Dusk <script>alert(1)</script> & \"quotes\"";
  const std::string handle = publish(hostile);
  auto page = get("/image/" + handle);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  const std::string& html = page->body;
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_EQ(html.find("<b>Lovelace"), std::string::npos);
  EXPECT_NE(html.find("Dusk &lt;script&gt;alert(1)&lt;/script&gt; &amp; "
                      "&quot;quotes&quot;"),
            std::string::npos);
  const std::string base = svc_->baseUrl();
  EXPECT_NE(html.find("<meta property=\"og:url\" content=\"" + base + "image/" + handle + "\">"),
            std::string::npos);
  EXPECT_NE(html.find("<meta property=\"og:image\" content=\"" + base + "media/panoramas/"),
            std::string::npos);
  EXPECT_NE(html.find("og:title"), std::string::npos);
  EXPECT_NE(html.find("src=\"/viewer/krpano.html?xml=/image/" + handle + "/krpano.xml\""),
            std::string::npos);
  EXPECT_NE(html.find("original.jpg\">Full image"), std::string::npos);
  EXPECT_NE(html.find("Test place"), std::string::npos);
  // The date is the one publishPanoramaForTesting fixes for every test panorama.
  EXPECT_NE(html.find("taken 2026-12-13"), std::string::npos);
  EXPECT_EQ(html.find("http-equiv=\"refresh\""), std::string::npos);

  // Its document is well-formed and addresses the panorama's own images.
  auto doc = get("/image/" + handle + "/krpano.xml", false);
  ASSERT_EQ(doc->status, 200);
  // XML_PARSE_NONET keeps the parser off the network while it checks well-formedness.
  xmlDocPtr parsed = xmlReadMemory(doc->body.data(), static_cast<int>(doc->body.size()), "d.xml",
                                   nullptr, XML_PARSE_NONET);
  ASSERT_NE(parsed, nullptr);
  xmlFreeDoc(parsed);
  EXPECT_NE(doc->body.find(base + "media/panoramas/"), std::string::npos);
  // The plugin appears only when gyro=1 is asked for.
  EXPECT_EQ(doc->body.find("plugin"), std::string::npos);
  EXPECT_NE(get("/image/" + handle + "/krpano.xml?gyro=1", false)->body.find("plugin"),
            std::string::npos);
}

TEST_F(ViewerRoutesTest, ProcessingPageRefreshesAndUnknownPagesAreHtml) {
  // With processing paused, the row inserted below stays in state 2, so the page shows the waiting
  // state and the document is refused.
  svc_->pauseProcessing(true);
  auto user = svc_->database().queryOne("SELECT id FROM users WHERE handle = ?", {userHandle_});
  ASSERT_TRUE(user);
  ASSERT_TRUE(
      svc_->database().execute("INSERT INTO panoramas(user_id, handle, state, "
                               "title, content_md5, published_at) "
                               "VALUES (?, 'waiting1', 2, 'Soon', 'x', 0)",
                               {(*user)["id"]}));
  auto waiting = get("/image/waiting1");
  EXPECT_EQ(waiting->status, 200);
  EXPECT_NE(waiting->body.find("<meta http-equiv=\"refresh\" content=\"5\">"), std::string::npos);
  EXPECT_EQ(waiting->body.find("<iframe"), std::string::npos);
  EXPECT_EQ(get("/image/waiting1/krpano.xml", false)->status, 404);

  // Each case pairs a path, and whether the client asks for HTML, with the expected status and
  // Content-Type prefix. /mapi/ stays JSON even for a browser, and the encoded traversal path
  // matches no viewer file pattern.
  const struct {
    std::string path;
    bool browser;
    int status;
    std::string type;
  } cases[] = {
      {"/image/nosuchhandle", true, 404, "text/html; charset=utf-8"},
      {"/no/such/page", true, 404, "text/html; charset=utf-8"},
      {"/no/such/page", false, 404, "application/json"},
      {"/mapi/no/such/thing", true, 404, "application/json"},
      {"/viewer/nosuchfile.js", true, 404, "text/html; charset=utf-8"},
      {"/viewer/..%2F..%2Fetc%2Fpasswd", true, 404, "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = get(c.path, c.browser);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    // rfind at position 0 is a prefix test, so a charset suffix after the expected type still
    // passes.
    EXPECT_EQ(r->get_header_value("Content-Type").rfind(c.type, 0), 0u)
        << r->get_header_value("Content-Type");
  }
}

TEST_F(ViewerRoutesTest, ServesTheViewerFilesAndThreeJs) {
  // This needs viewerDirectory to find the viewer folder, and the system three.js file to exist.
  for (const char* path : {"/viewer/krpano.html", "/viewer/viewer.js", "/viewer/three.module.js"}) {
    SCOPED_TRACE(path);
    auto r = get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(r->body.empty());
  }
  EXPECT_EQ(get("/viewer/viewer.js")->get_header_value("Content-Type"),
            "text/javascript; charset=utf-8");
}

}  // namespace
}  // namespace kv::devservice
