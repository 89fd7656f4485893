#include "platform/PercentEncoding.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

TEST(PercentEncodingTest, EscapesEveryByteOutsideTheSafeSet) {
  const struct {
    std::string_view text, safe, encoded;
  } cases[] = {
      {"", kUnreservedCharacters, ""},
      {"AZaz09-._~", kUnreservedCharacters, "AZaz09-._~"},
      {"a b&c/d[]", kUnreservedCharacters, "a%20b%26c%2Fd%5B%5D"},
      {"tags[]=a~b", kFormCharacters, "tags[]%3Da%7Eb"},
      {"/tmp/a b~/x%", kFilePathCharacters, "/tmp/a%20b~/x%25"},
      // UTF-8 byte by byte, uppercase hex; a NUL and a high byte never match the set.
      {"São", kUnreservedCharacters, "S%C3%A3o"},
      {std::string_view("a\0b", 3), kUnreservedCharacters, "a%00b"},
      {"\xff", std::string_view("\xff"), "%FF"},
      {"+=?#", "", "%2B%3D%3F%23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(percentEncoded(c.text, c.safe), c.encoded);
  }
}

}  // namespace
}  // namespace kv::platform
