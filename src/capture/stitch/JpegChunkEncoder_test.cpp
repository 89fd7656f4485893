#include "capture/stitch/JpegChunkEncoder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "capture/stitch/Image.h"

namespace kv::capture {
namespace {

// YCbCr 4:2:0 planes with detail in every block (value noise with edges), padded as the encoder
// reads them (edge pixels repeated), so that a chunk joined in the wrong place or with the wrong
// DC prediction shows.
struct Planes {
  int width, height;
  std::size_t stride, chromaStride;
  std::vector<std::uint8_t> y, cb, cr;
};
Planes texture(int w, int h) {
  Planes p{w,
           h,
           static_cast<std::size_t>((w + 15) & ~15),
           static_cast<std::size_t>(((w + 1) / 2 + 7) & ~7),
           {},
           {},
           {}};
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  p.y.resize(p.stride * h);
  p.cb.resize(p.chromaStride * ch);
  p.cr.resize(p.chromaStride * ch);
  for (int y = 0; y < h; ++y)
    for (std::size_t x = 0; x < p.stride; ++x) {
      const unsigned n = (static_cast<unsigned>(std::min<std::size_t>(x, w - 1)) * 73856093u) ^
                         (static_cast<unsigned>(y) * 19349663u);
      p.y[y * p.stride + x] = static_cast<std::uint8_t>((n >> 7) & 0xFF);
    }
  for (int y = 0; y < ch; ++y)
    for (std::size_t x = 0; x < p.chromaStride; ++x) {
      const int c = static_cast<int>(std::min<std::size_t>(x, cw - 1));
      p.cb[y * p.chromaStride + x] = static_cast<std::uint8_t>(c * 255 / cw);
      p.cr[y * p.chromaStride + x] = static_cast<std::uint8_t>((y / 7) % 2 ? 200 : 40);
    }
  return p;
}

Status encodeChunk(JpegChunkEncoder& enc, const Planes& p, int k) {
  const int first = enc.firstRow(k);
  return enc.encodePlanes(k, p.y.data() + first * p.stride, p.stride,
                          p.cb.data() + first / 2 * p.chromaStride,
                          p.cr.data() + first / 2 * p.chromaStride, p.chromaStride);
}

Result<std::vector<std::uint8_t>> encodeChunked(const Planes& p, const std::vector<int>& order) {
  JpegChunkEncoder enc(p.width, p.height, 95);
  for (int k : order)
    if (Status s = encodeChunk(enc, p, k); !s) return s.error();
  return enc.finish();
}

// Chunks enough for the restart markers to wrap past RST7, coded in any order and on two
// threads: the joined file is one JPEG of the whole size that decodes (stopping at any warning,
// such as a restart marker out of turn) to exactly the pixels of a one-pass encoding of the same
// planes at the same quality.
TEST(JpegChunkEncoder, ChunksJoinIntoTheOnePassPicture) {
  constexpr int kRows = JpegChunkEncoder::kChunkRows;
  const int height = 9 * kRows + 16;
  const Planes planes = texture(320, height);
  JpegChunkEncoder probe(320, height, 95);
  ASSERT_EQ(probe.chunkCount(), 10);
  EXPECT_EQ(probe.rowsOf(9), 16);

  std::vector<int> order(10), reversed(10);
  for (int k = 0; k < 10; ++k) order[k] = k, reversed[k] = 9 - k;
  auto inOrder = encodeChunked(planes, order);
  ASSERT_TRUE(inOrder.ok()) << inOrder.error().message;
  auto shuffled = encodeChunked(planes, reversed);
  ASSERT_TRUE(shuffled.ok());
  EXPECT_TRUE(*shuffled == *inOrder);

  JpegChunkEncoder enc(320, height, 95);
  std::thread other([&] {
    for (int k = 1; k < 10; k += 2) EXPECT_TRUE(encodeChunk(enc, planes, k).ok());
  });
  for (int k = 0; k < 10; k += 2) EXPECT_TRUE(encodeChunk(enc, planes, k).ok());
  other.join();
  auto threaded = enc.finish();
  ASSERT_TRUE(threaded.ok());
  EXPECT_TRUE(*threaded == *inOrder);

  auto joined = decodeJpegRgb(*inOrder);
  ASSERT_TRUE(joined.ok()) << joined.error().message;
  ASSERT_EQ(joined->width, 320);
  ASSERT_EQ(joined->height, height);
  // The one-pass reference: TurboJPEG from the same planes, with the accurate DCT that libjpeg's
  // defaults use.
  tjhandle tj = tjInitCompress();
  ASSERT_NE(tj, nullptr);
  const unsigned char* src[3] = {planes.y.data(), planes.cb.data(), planes.cr.data()};
  const int strides[3] = {static_cast<int>(planes.stride), static_cast<int>(planes.chromaStride),
                          static_cast<int>(planes.chromaStride)};
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompressFromYUVPlanes(tj, src, 320, strides, height, TJSAMP_420, &bytes, &size, 95,
                                    TJFLAG_ACCURATEDCT),
            0);
  const std::vector<std::uint8_t> reference(bytes, bytes + size);
  tjFree(bytes);
  tjDestroy(tj);
  auto onePass = decodeJpegRgb(reference);
  ASSERT_TRUE(onePass.ok());
  int differing = 0;
  for (std::size_t i = 0; i < joined->pixels.size(); ++i)
    differing += joined->pixels[i] != onePass->pixels[i];
  EXPECT_EQ(differing, 0);
}

// A size that is no whole number of MCUs either way (the last chunk a partial row of them): the
// file has that size and its luma is the planes' to JPEG's precision at this quality.
TEST(JpegChunkEncoder, PartialBlocksAtTheEdges) {
  const int width = 301, height = 3 * JpegChunkEncoder::kChunkRows + 11;
  const Planes planes = texture(width, height);
  JpegChunkEncoder enc(width, height, 95);
  for (int k = 0; k < enc.chunkCount(); ++k) ASSERT_TRUE(encodeChunk(enc, planes, k).ok());
  auto jpeg = enc.finish();
  ASSERT_TRUE(jpeg.ok()) << jpeg.error().message;
  tjhandle tj = tjInitDecompress();
  ASSERT_NE(tj, nullptr);
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  ASSERT_EQ(tjDecompressHeader3(tj, jpeg->data(), jpeg->size(), &w, &h, &subsamp, &colorspace), 0);
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
  EXPECT_EQ(subsamp, TJSAMP_420);
  std::vector<std::uint8_t> y(static_cast<std::size_t>(tjPlaneWidth(0, w, subsamp)) *
                              tjPlaneHeight(0, h, subsamp)),
      cb(static_cast<std::size_t>(tjPlaneWidth(1, w, subsamp)) * tjPlaneHeight(1, h, subsamp)),
      cr(cb.size());
  unsigned char* dst[3] = {y.data(), cb.data(), cr.data()};
  ASSERT_EQ(tjDecompressToYUVPlanes(tj, jpeg->data(), jpeg->size(), dst, w, nullptr, h,
                                    TJFLAG_STOPONWARNING),
            0);
  tjDestroy(tj);
  const int decodedStride = tjPlaneWidth(0, w, subsamp);
  double sum = 0;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      sum += std::abs(y[r * decodedStride + c] - planes.y[r * planes.stride + c]);
  EXPECT_LT(sum / (width * height), 3.0);
}

TEST(JpegChunkEncoder, MissingChunksAndBadSizesAreErrors) {
  const Planes planes = texture(16, 200);
  {
    JpegChunkEncoder enc(16, 200, 95);
    ASSERT_TRUE(encodeChunk(enc, planes, 0).ok());
    auto out = enc.finish();
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.error().message.find("missing"), std::string::npos);
    EXPECT_FALSE(enc.encodePlanes(enc.chunkCount(), planes.y.data(), 16, planes.cb.data(),
                                  planes.cr.data(), 8)
                     .ok());  // no such chunk
    EXPECT_FALSE(
        enc.encodePlanes(-1, planes.y.data(), 16, planes.cb.data(), planes.cr.data(), 8).ok());
  }
  for (auto [w, h] : {std::pair{0, 8}, std::pair{16, -1}, std::pair{70000, 8}}) {
    JpegChunkEncoder enc(w, h, 95);
    EXPECT_FALSE(
        enc.encodePlanes(0, planes.y.data(), 16, planes.cb.data(), planes.cr.data(), 8).ok())
        << w << "x" << h;
    EXPECT_FALSE(enc.finish().ok());
  }
}

}  // namespace
}  // namespace kv::capture
