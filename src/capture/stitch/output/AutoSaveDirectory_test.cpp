#include "capture/stitch/output/AutoSaveDirectory.h"

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "platform/testing/TestMain.h"

namespace kv::capture {
namespace {

TEST(AutoSaveDirectory, RoundTrip) {
  kv::testing::TempDir dir;
  CaptureRecord record;
  record.ori = -1;
  record.is360 = true;
  record.fullres = true;
  record.images = {{0.01, -0.02, 0, 0}, {-0.03, 0.04, 0.3, 0.544346}};
  const std::vector<std::vector<std::uint8_t>> photos = {{1, 2, 3}, {4, 5}};
  ASSERT_TRUE(writeAutoSaveDirectory(dir.path(), record, photos).ok());
  auto photo1 = platform::readFile(dir.path() / "1.jpeg");
  ASSERT_TRUE(photo1.ok());
  EXPECT_EQ(*photo1, photos[1]);
  auto back = readAutoSaveDirectory(dir.path());
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->ori, -1);
  EXPECT_TRUE(back->is360);
  EXPECT_TRUE(back->fullres);
  ASSERT_EQ(back->images.size(), 2u);
  EXPECT_DOUBLE_EQ(back->images[1].r, -0.03);
  EXPECT_DOUBLE_EQ(back->images[1].p, 0.04);
  EXPECT_DOUBLE_EQ(back->images[1].y1, 0.3);
  EXPECT_DOUBLE_EQ(back->images[1].y2, 0.544346);
  auto text = platform::readTextFile(dir.path() / kOriDataFile);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("<key>is360</key>"), std::string::npos);
  EXPECT_NE(text->find("<integer>-1</integer>"), std::string::npos);
  EXPECT_NE(text->find("<real>"), std::string::npos);
}

TEST(AutoSaveDirectory, SinglePhoto) {
  CaptureRecord record;
  record.images = {{0.05, 0, 0, 0}};
  const std::string text = oriDataPlist(record);
  auto back = parseOriDataPlist(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->ori, 0);
  EXPECT_FALSE(back->is360);
  EXPECT_EQ(back->images.size(), 1u);
}

TEST(AutoSaveDirectory, MalformedListsAreErrors) {
  const char* bad[] = {
      "",
      "<plist><dict/></plist>",
      "<plist version=\"1.0\"><array></array></plist>",
      "<plist><array><dict><key>ori</key><integer>1</integer></dict><string>x</string></array></plist>",
      "<plist><array><dict/><dict><key>r</key><string>abc</string></dict></array></plist>",
      "<plist><array><dict/><dict><key>p</key><real>0</real></dict></array></plist>",
      "<plist><array><dict/><dict><key>r</key></dict></array></plist>",
      "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><plist><array><dict/>"
      "<dict><key>r</key><real>&e;</real></dict></array></plist>",
  };
  for (const char* text : bad) EXPECT_FALSE(parseOriDataPlist(text).ok()) << text;
  EXPECT_FALSE(readAutoSaveDirectory("/nonexistent/dir").ok());
  CaptureRecord record;
  record.images.resize(2);
  kv::testing::TempDir dir;
  EXPECT_FALSE(writeAutoSaveDirectory(dir.path(), record, {{1}}).ok());  // counts differ
}

}  // namespace
}  // namespace kv::capture
