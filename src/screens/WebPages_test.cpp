// Web pages open in the browser only for https pages of the configured site or service.
#include "screens/WebPages.h"

#include <gtest/gtest.h>

#include "ui/Overlays.h"

namespace kv::screens {
namespace {

// Records every URL handed to the launcher, even when works is false, so the test counts browser
// starts separately from the Status that open returns.
struct FakeBrowser {
  std::vector<std::string> opened;
  bool works = true;
  WebPages::Launcher launcher() {
    // The lambda captures this, so the FakeBrowser must outlive the WebPages holding its launcher;
    // both are locals of the same test.
    return [this](const std::string& url) {
      opened.push_back(url);
      return works;
    };
  }
};

platform::Config config() {
  platform::Config c;
  // Two origins: the site on the default https port and the service on 8443. The cases show pages
  // outside the configured paths opening too, such as /panorama under the site.
  c.webUrl = "https://www.kelvora.example/";
  c.serviceBaseUrl = "https://api.kelvora.example:8443/mapi/";
  return c;
}

TEST(WebPagesTest, OpensOnlyHttpsPagesOfTheConfiguredSiteOrService) {
  FakeBrowser browser;
  WebPages pages(config(), browser.launcher());
  const struct {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://www.kelvora.example/terms", true},
      {"HTTPS://WWW.Kelvora.example:443/panorama/42?lang=en#top", true},
      {"https://api.kelvora.example:8443/mapi/help", true},
      {"https://www.kelvora.example", true},
      {"http://www.kelvora.example/terms", false},        // not https
      {"https://api.kelvora.example/mapi/help", false},   // other port
      {"https://www.kelvora.example.evil.test/", false},  // other host
      {"https://www.kelvora.example@evil.test/", false},  // a user name hides the host
      {"https://evil.test/?next=https://www.kelvora.example/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://www.kelvora.example/a b", false},  // not a plain address
      {"https://www.kelvora.example/\n--new-window", false},
      {"-https://www.kelvora.example/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Cleared per case, so the size check below counts only this case's launch.
    browser.opened.clear();
    Status s = pages.open(c.url);
    // On failure the refusal message is streamed, so a failing case shows why it was refused.
    EXPECT_EQ(s.ok(), c.opens) << (s ? "" : s.error().message);
    // A refused URL must never reach the launcher; an accepted one reaches it exactly once.
    EXPECT_EQ(browser.opened.size(), c.opens ? 1u : 0u);
  }
  EXPECT_NE(pages.check("http://www.kelvora.example/").error().message.find("https"),
            std::string::npos);
  // The check now passes but the launcher reports failure, so open must still return an error.
  browser.works = false;
  EXPECT_FALSE(pages.open("https://www.kelvora.example/terms").ok());
}

TEST(WebPagesTest, WebViewOpensThroughTheInstalledOpenerAndSaysWhatHappened) {
  FakeBrowser browser;
  WebPages pages(config(), browser.launcher());
  // The opener is global; it is reset further down so that later tests never call into this test's
  // pages after it is gone.
  ui::WebView::setPageOpener([&pages](const std::string& url) { return pages.open(url); });
  ui::WebView web;
  web.loadRequest("https://www.kelvora.example/terms");
  EXPECT_TRUE(web.didOpen());
  EXPECT_EQ(web.statusText(), "The page opened in your web browser.");
  // The tap reopens the last loaded page through the same opener, so the browser count rises to
  // two.
  web.handleTap({1, 1});  // a tap opens it again
  EXPECT_EQ(browser.opened.size(), 2u);
  // A refused address shows a message and leaves the browser count unchanged.
  web.loadRequest("https://evil.test/");
  EXPECT_FALSE(web.didOpen());
  EXPECT_NE(web.statusText().find("was not opened"), std::string::npos);
  EXPECT_EQ(browser.opened.size(), 2u);
  // With no opener installed, loading opens nothing, even for an allowed page.
  ui::WebView::setPageOpener(nullptr);
  web.loadRequest("https://www.kelvora.example/terms");
  EXPECT_FALSE(web.didOpen());
  EXPECT_EQ(browser.opened.size(), 2u);
}

}  // namespace
}  // namespace kv::screens
