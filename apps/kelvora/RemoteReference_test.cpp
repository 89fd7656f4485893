/*
 * Checks parseRemoteReference with two input tables. Every accepted text must yield exactly the
 * expected panorama number or handle, with the other field empty. Every rejected text must yield
 * an error whose message stays under 200 characters. SCOPED_TRACE tags each failure with its
 * input, so one loop covers every case.
 */
#include "RemoteReference.h"

#include <gtest/gtest.h>

namespace kv::cli {
namespace {

// Page addresses may carry a port, a trailing slash, a query, a fragment or a path prefix before
// the image segment, and the handle is still the segment after it.
TEST(RemoteReference, NumbersHandlesAndPageAddresses) {
  const struct {
    const char* text;
    std::optional<std::int64_t> id;
    std::optional<std::string> handle;
  } cases[] = {
      {"1742", 1742, std::nullopt},
      {"jPy97aD5n3", std::nullopt, "jPy97aD5n3"},
      {"https://kelvora.example/image/jPy97aD5n3", std::nullopt, "jPy97aD5n3"},
      {"https://127.0.0.1:8443/image/abc123/?o=mapp#top", std::nullopt, "abc123"},
      {"http://host/site/image/Z9", std::nullopt, "Z9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto ref = parseRemoteReference(c.text);
    // ASSERT ends this case on an error before ref-> is read, and the error's message is shown.
    ASSERT_TRUE(ref) << ref.error().message;
    EXPECT_EQ(ref->panoramaId, c.id);
    EXPECT_EQ(ref->handle, c.handle);
  }
}

// Covers zero, a negative number, a number too large for int64, bad characters, a space, addresses
// with no handle or an unaccepted scheme, a relative path and an overlong handle.
TEST(RemoteReference, AnythingElseIsAPlainError) {
  for (const char* text : {"0", "", "-3", "99999999999999999999999", "jPy97aD5n3!", "a b",
                           "https://kelvora.example/about", "https://kelvora.example/image/",
                           "ftp://host/image/abc", "../../etc/passwd",
                           "abcdefghijklmnopqrstuvwxyz0123456789"}) {
    SCOPED_TRACE(text);
    auto ref = parseRemoteReference(text);
    ASSERT_FALSE(ref);
    EXPECT_LT(ref.error().message.size(), 200u) << "one short line, no parser internals";
  }
}

}  // namespace
}  // namespace kv::cli
