/*
 * Checks the exact bytes written for a fixed boundary and that contentLength() matches them. Also
 * checks that file bytes are shared rather than copied, that chunked reads reassemble the whole
 * body, and that two random boundaries differ.
 */
#include "platform/MultipartFormData.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

TEST(MultipartFormData, EncodesPartsInOrderAndSharesFileBytes) {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
      std::vector<std::uint8_t>{'J', 'P', 'E', 'G'});
  MultipartFormData form("XyZ");
  form.appendPartWithFormData("abc", "key");
  form.appendPartWithFileData(bytes, "file", "pano.jpg", "image/jpeg");
  EXPECT_EQ(form.contentType(), "multipart/form-data; boundary=XyZ");
  const std::string expected =
      "--XyZ\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nabc\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"pano.jpg\"\r\n"
      "Content-Type: image/jpeg\r\n\r\nJPEG\r\n"
      "--XyZ--\r\n";
  EXPECT_EQ(form.encoded(), expected);
  EXPECT_EQ(form.contentLength(), expected.size());
  // Two owners: the test's pointer and the form's body segment.
  EXPECT_EQ(bytes.use_count(), 2);  // held by reference, not copied
}

TEST(MultipartFormData, ReadsAnyWindowOfTheBody) {
  auto bytes =
      std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(1000, 7));
  MultipartFormData form("b");
  form.appendPartWithFormData("v", "n");
  form.appendPartWithFileData(bytes, "f", "x.bin", "application/octet-stream");
  const std::string whole = form.encoded();
  // Each chunk size splits the body at different segment edges; the loop ends when read() returns
  // 0 at the end.
  for (std::size_t chunk : {1u, 3u, 64u, 999u}) {
    std::string pieced;
    char buffer[1024];
    std::size_t n;
    while ((n = form.read(pieced.size(), buffer, chunk)) > 0) pieced.append(buffer, n);
    EXPECT_EQ(pieced, whole) << "chunk " << chunk;
  }
}

TEST(MultipartFormData, RandomBoundariesDiffer) {
  // Two fresh forms each draw their own random boundary.
  EXPECT_NE(MultipartFormData().boundary(), MultipartFormData().boundary());
}

}  // namespace
}  // namespace kv::platform
