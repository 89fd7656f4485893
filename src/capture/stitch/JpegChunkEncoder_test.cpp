#include "capture/stitch/JpegChunkEncoder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <thread>

#include "capture/stitch/Image.h"

namespace kv::capture {
namespace {

// Value noise with edges: a picture whose blocks all carry detail, so that a chunk joined in the
// wrong place or with the wrong DC prediction shows.
RgbImage texture(int w, int h) {
  RgbImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.row(y) + 3 * x;
      const unsigned n =
          (static_cast<unsigned>(x) * 73856093u) ^ (static_cast<unsigned>(y) * 19349663u);
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>((y / 7) % 2 ? 200 : 40);
      p[2] = static_cast<std::uint8_t>((n >> 7) & 0xFF);
    }
  return img;
}

Result<std::vector<std::uint8_t>> encodeChunked(const RgbImage& img,
                                                const std::vector<int>& order) {
  JpegChunkEncoder enc(img.width, img.height, 95);
  const std::size_t stride = static_cast<std::size_t>(img.width) * 3;
  for (int k : order) {
    if (Status s = enc.encode(k, img.row(enc.firstRow(k)), stride); !s) return s.error();
  }
  return enc.finish();
}

// Chunks enough for the restart markers to wrap past RST7 (the last a partial row of MCUs, the
// width not a whole number of MCUs), coded in any order and on two threads: the joined file is
// one JPEG of the whole size that decodes (stopping at any warning, such as a restart marker out
// of turn) to exactly the pixels of a one-pass encoding at the same quality.
TEST(JpegChunkEncoder, ChunksJoinIntoTheOnePassPicture) {
  constexpr int kRows = JpegChunkEncoder::kChunkRows;
  const int height = 9 * kRows + 12;
  const RgbImage img = texture(301, height);
  JpegChunkEncoder probe(301, height, 95);
  ASSERT_EQ(probe.chunkCount(), 10);
  EXPECT_EQ(probe.rowsOf(9), 12);

  std::vector<int> order(10), reversed(10);
  for (int k = 0; k < 10; ++k) order[k] = k, reversed[k] = 9 - k;
  auto inOrder = encodeChunked(img, order);
  ASSERT_TRUE(inOrder.ok()) << inOrder.error().message;
  auto shuffled = encodeChunked(img, reversed);
  ASSERT_TRUE(shuffled.ok());
  EXPECT_TRUE(*shuffled == *inOrder);

  JpegChunkEncoder enc(301, height, 95);
  std::thread other([&] {
    for (int k = 1; k < 10; k += 2) EXPECT_TRUE(enc.encode(k, img.row(k * kRows), 301 * 3).ok());
  });
  for (int k = 0; k < 10; k += 2) EXPECT_TRUE(enc.encode(k, img.row(k * kRows), 301 * 3).ok());
  other.join();
  auto threaded = enc.finish();
  ASSERT_TRUE(threaded.ok());
  EXPECT_TRUE(*threaded == *inOrder);

  auto joined = decodeJpegRgb(*inOrder);
  ASSERT_TRUE(joined.ok()) << joined.error().message;
  ASSERT_EQ(joined->width, 301);
  ASSERT_EQ(joined->height, height);
  // The one-pass reference: TurboJPEG with the accurate DCT that libjpeg's defaults use.
  tjhandle tj = tjInitCompress();
  ASSERT_NE(tj, nullptr);
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(tj, img.pixels.data(), 301, 301 * 3, height, TJPF_RGB, &bytes, &size,
                        TJSAMP_420, 95, TJFLAG_ACCURATEDCT),
            0);
  const std::vector<std::uint8_t> reference(bytes, bytes + size);
  tjFree(bytes);
  tjDestroy(tj);
  auto onePass = decodeJpegRgb(reference);
  ASSERT_TRUE(onePass.ok());
  int differing = 0;
  for (std::size_t i = 0; i < img.pixels.size(); ++i)
    differing += joined->pixels[i] != onePass->pixels[i];
  EXPECT_EQ(differing, 0);
}

TEST(JpegChunkEncoder, MissingChunksAndBadSizesAreErrors) {
  const RgbImage img = texture(16, 200);
  {
    JpegChunkEncoder enc(16, 200, 95);
    ASSERT_TRUE(enc.encode(0, img.row(0), 48).ok());
    auto out = enc.finish();
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.error().message.find("missing"), std::string::npos);
    EXPECT_FALSE(enc.encode(enc.chunkCount(), img.row(0), 48).ok());  // no such chunk
    EXPECT_FALSE(enc.encode(-1, img.row(0), 48).ok());
  }
  for (auto [w, h] : {std::pair{0, 8}, std::pair{16, -1}, std::pair{70000, 8}}) {
    JpegChunkEncoder enc(w, h, 95);
    EXPECT_FALSE(enc.encode(0, img.row(0), 48).ok()) << w << "x" << h;
    EXPECT_FALSE(enc.finish().ok());
  }
}

}  // namespace
}  // namespace kv::capture
