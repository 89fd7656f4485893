/*
 * Tests the auto-save folder format through its public functions. The cases are a full write and
 * read in a temporary folder, a one-photo list parsed from text, each kind of malformed list,
 * angles out of range or not finite, and a stray photo past the records. The error tests look for
 * the photo and field named in the message.
 */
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
  // Photo 0 is all zeros and photo 1 has a different value in every field, so a swapped or lost
  // field shows in the checks below.
  record.images = {{0.01, -0.02, 0, 0}, {-0.03, 0.04, 0.3, 0.544346}};
  const std::vector<std::vector<std::uint8_t>> photos = {{1, 2, 3}, {4, 5}};
  ASSERT_TRUE(writeAutoSaveDirectory(dir.path(), record, photos).ok());
  // The photo bytes are compared as written, not only the list.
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
  // The raw text is checked as well, so the list keeps its plist element names and writes ori as
  // an <integer>.
  auto text = platform::readTextFile(dir.path() / kOriDataFile);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("<key>is360</key>"), std::string::npos);
  EXPECT_NE(text->find("<integer>-1</integer>"), std::string::npos);
  EXPECT_NE(text->find("<real>"), std::string::npos);
}

TEST(AutoSaveDirectory, SinglePhoto) {
  CaptureRecord record;
  // A one-photo record leaves ori at 0 and is360 false. The parser must accept 0 alongside ±1.
  record.images = {{0.05, 0, 0, 0}};
  const std::string text = oriDataPlist(record);
  auto back = parseOriDataPlist(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->ori, 0);
  EXPECT_FALSE(back->is360);
  EXPECT_EQ(back->images.size(), 1u);
}

TEST(AutoSaveDirectory, MalformedListsAreErrors) {
  // In order: not XML, a root without an array, an empty array, a non-dictionary after the header,
  // a roll that is not a number, a photo without a roll, a key without a value, and a value that
  // only an external entity could fill, which the parser does not substitute.
  const char* bad[] = {
      "",
      "<plist><dict/></plist>",
      "<plist version=\"1.0\"><array></array></plist>",
      "<plist><array><dict><key>ori</key><integer>1</integer></dict><string>x</string></array></"
      "plist>",
      "<plist><array><dict/><dict><key>r</key><string>abc</string></dict></array></plist>",
      "<plist><array><dict/><dict><key>p</key><real>0</real></dict></array></plist>",
      "<plist><array><dict/><dict><key>r</key></dict></array></plist>",
      "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><plist><array><dict/>"
      "<dict><key>r</key><real>&e;</real></dict></array></plist>",
  };
  for (const char* text : bad) EXPECT_FALSE(parseOriDataPlist(text).ok()) << text;
  // A missing folder fails when the list is read.
  EXPECT_FALSE(readAutoSaveDirectory("/nonexistent/dir").ok());
  CaptureRecord record;
  record.images.resize(2);
  kv::testing::TempDir dir;
  EXPECT_FALSE(writeAutoSaveDirectory(dir.path(), record, {{1}}).ok());  // counts differ
}

TEST(AutoSaveDirectory, UnusableAnglesAreRefusedNamingPhotoAndField) {
  struct Case {
    const char* field;
    const char* value;
    const char* error;
  };
  const Case cases[] = {
      {"r", "nan", "photo 1 has an \"r\" of nan"},
      {"p", "-inf", "photo 1 has an \"p\" of -inf"},
      {"y1", "1e9", "photo 1 has an \"y1\" of 1000000000"},
      {"y2", "inf", "photo 1 has an \"y2\" of inf"},
      {"r", "7", "photo 1 has an \"r\" of 7"},
  };
  for (const Case& c : cases) {
    // A photo dictionary with all four fields in range; each case swaps one field's number for its
    // text.
    std::string photo1 = "<dict><key>r</key><real>0</real><key>p</key><real>0</real>"
                         "<key>y1</key><real>0.3</real><key>y2</key><real>0.5</real></dict>";
    const std::string from = "<key>" + std::string(c.field) + "</key><real>";
    // at points just past that field's <real>, and the replace runs up to the next '<', covering
    // exactly the old number.
    const auto at = photo1.find(from) + from.size();
    photo1.replace(at, photo1.find('<', at) - at, c.value);
    // An in-range photo 0 comes first, so the bad dictionary is photo 1 and the message must say
    // so.
    const std::string text = "<plist><array><dict/><dict><key>r</key><real>0</real></dict>" +
                             photo1 + "</array></plist>";
    auto r = parseOriDataPlist(text);
    ASSERT_FALSE(r.ok()) << c.field << "=" << c.value;
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
  }
  // The turning direction is a sign, not any number (a huge one does not even fit an int).
  for (const char* ori : {"1e300", "nan", "2"}) {
    // 2 is refused as well as values that are not finite or do not fit an int.
    auto r = parseOriDataPlist(std::string("<plist><array><dict><key>ori</key><real>") + ori +
                               "</real></dict></array></plist>");
    ASSERT_FALSE(r.ok()) << ori;
    EXPECT_NE(r.error().message.find("not 1, -1 or 0"), std::string::npos) << r.error().message;
  }
  // A whole turn plus the window is still a yaw distance.
  EXPECT_TRUE(parseOriDataPlist("<plist><array><dict/><dict><key>r</key><real>0.1</real>"
                                "<key>y1</key><real>6.2</real><key>y2</key><real>6.4</real>"
                                "</dict></array></plist>")
                  .ok());
}

TEST(AutoSaveDirectory, PhotosBeyondTheRecordsAreAnError) {
  kv::testing::TempDir dir;
  CaptureRecord record;
  record.images.resize(2);
  // Two records with 0.jpeg and 1.jpeg read back without error before 2.jpeg is added.
  ASSERT_TRUE(writeAutoSaveDirectory(dir.path(), record, {{1}, {2}}).ok());
  ASSERT_TRUE(readAutoSaveDirectory(dir.path()).ok());
  ASSERT_TRUE(platform::writeFileAtomically(dir.path() / "2.jpeg", std::string_view("x")));
  auto r = readAutoSaveDirectory(dir.path());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("records for 2 photos, but the folder also holds 2.jpeg"),
            std::string::npos)
      << r.error().message;
}

}  // namespace
}  // namespace kv::capture
