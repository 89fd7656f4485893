#include "platform/Json.h"

#include <gtest/gtest.h>

#include "platform/Base64.h"

namespace kv::platform::json {
namespace {

TEST(Json, KeyPathReadsWithTheServiceConversionRules) {
  auto doc = *parse(R"({"a": {"b": {"n": "42", "f": 0.5, "t": "x", "flag": true}}, "s": 7,
                        "bad": "4x2", "arr": [1]})");
  const struct {
    const char* path;
    double number;
    std::int64_t integer;
    bool flag;
    const char* text;
  } cases[] = {
      {"a.b.n", 42, 42, true, "42"},     // numbers may arrive as text
      {"a.b.f", 0.5, 0, true, "0.5"},
      {"a.b.flag", 1, 1, true, ""},
      {"a.b.t", 0, 0, false, "x"},       // text that is not a number reads 0
      {"s", 7, 7, true, "7"},
      {"missing", 0, 0, false, ""},      // absent number 0, absent flag false
      {"a.missing.n", 0, 0, false, ""},
      {"s.deeper", 0, 0, false, ""},     // walking through a non-object
      {"arr", 0, 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_DOUBLE_EQ(numberForKeyPath(doc, c.path), c.number);
    EXPECT_EQ(integerForKeyPath(doc, c.path), c.integer);
    EXPECT_EQ(boolForKeyPath(doc, c.path), c.flag);
    EXPECT_EQ(stringForKeyPath(doc, c.path), c.text);
  }
  EXPECT_EQ(numberForKeyPath(doc, "bad"), 4);  // leading digits, as the platform reads them
  EXPECT_FALSE(parse("{not json"));
}

TEST(Base64, RoundTripsAndRejectsGarbage) {
  for (std::string s : {"", "a", "ab", "abc", "abcd"}) {
    std::vector<std::uint8_t> bytes(s.begin(), s.end());
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << s;
  }
  EXPECT_EQ(base64Encode(std::vector<std::uint8_t>{'a', 'b'}), "YWI=");
  EXPECT_FALSE(base64Decode("abc"));
  // Lowercase, high nibble first: keychain item and image cache file names are made this way.
  EXPECT_EQ(hexEncode(std::vector<std::uint8_t>{0x00, 0xff, 0x1a, 0xb2}), "00ff1ab2");
  EXPECT_EQ(hexEncode({}), "");
}

}  // namespace
}  // namespace kv::platform::json
