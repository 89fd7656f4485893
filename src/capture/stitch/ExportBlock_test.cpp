#include "capture/stitch/ExportBlock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "capture/stitch/Simd.h"

namespace kv::capture {
namespace {

// The fast export block (both its forms) against the plain floating-point one on random blended
// images and taps, for the luma and the chroma planes: texel columns at and near both edges,
// texel rows running off the image (clamped) and advancing by up to four a row, values below 0
// and above 255 (saturated), one to four taps per column.
TEST(ExportBlock, FastRowMatchesThePlainOne) {
  std::mt19937 rng(11);
  std::vector<BlendedImage> images(4);
  for (auto& b : images) {
    b.size = 32;
    b.planes.resize(b.planeValues());
    for (auto& v : b.planes) v = static_cast<std::int16_t>(static_cast<int>(rng() % 6400) - 1600);
  }
  const int width = 300, rows = 41;
  for (int plane = 0; plane < 3; ++plane) {
    const int size = plane == 0 ? 32 : 16;
    std::vector<Tap> taps(static_cast<std::size_t>(width) * kMaxTaps);
    std::vector<std::uint8_t> count(width);
    std::uniform_real_distribution<float> any(-0.3f, size - 0.7f);
    for (int c = 0; c < width; ++c) {
      count[c] = static_cast<std::uint8_t>(1 + c % kMaxTaps);
      for (int i = 0; i < count[c]; ++i) {
        Tap& t = taps[static_cast<std::size_t>(c) * kMaxTaps + i];
        const float tx = c < 8 ? (c % 2 ? 0.0f : size - 1.0f) : any(rng);
        setTapColumn(t, images[i], size, tx);
        t.ty0 = any(rng) - 4;
        t.dty = (any(rng) - size / 2.0f) * 8 / size;
      }
    }
    std::vector<std::uint8_t> fast(width * rows), plain(width * rows), baseline(width * rows);
    for (ExportBlock b : {ExportBlock{0, width, 0, rows}, ExportBlock{0, 16, 0, rows},
                          ExportBlock{100, 116, 3, 40}}) {
      b.plane = plane;
      std::fill(fast.begin(), fast.end(), 7);
      std::fill(plain.begin(), plain.end(), 7);
      renderExportBlock(taps.data(), count.data(), b, fast.data(), width);
      renderExportBlockPlain(taps.data(), count.data(), b, plain.data(), width);
      // Where the processor has AVX2, its form gives the baseline form's bytes.
      std::fill(baseline.begin(), baseline.end(), 7);
      {
        BaselineSimdOnly only;
        renderExportBlock(taps.data(), count.data(), b, baseline.data(), width);
      }
      ASSERT_TRUE(fast == baseline) << "plane " << plane;
      for (int i = 0; i < width * rows; ++i)
        ASSERT_LE(std::abs(fast[i] - plain[i]), 1)
            << "plane " << plane << " row " << i / width << " column " << i % width;
    }
    // The rows in pieces (as the export's chunks and bands split them) give the same bytes as
    // all at once, with and without per-row coordinates.
    std::vector<float> rowY(rows);
    for (int r = 0; r < rows; ++r) rowY[r] = 0.5f * static_cast<float>(r * r) / rows - 3.7f;
    for (const float* y :
         {static_cast<const float*>(nullptr), static_cast<const float*>(rowY.data())}) {
      renderExportBlock(taps.data(), count.data(), ExportBlock{0, width, 0, rows, y, plane},
                        plain.data(), width);
      for (auto [r0, r1] :
           {std::pair{0, 1}, std::pair{1, 6}, std::pair{6, 23}, std::pair{23, rows}})
        renderExportBlock(taps.data(), count.data(), ExportBlock{0, width, r0, r1, y, plane},
                          fast.data() + static_cast<std::size_t>(r0) * width, width);
      ASSERT_EQ(fast, plain) << "plane " << plane;
    }
  }
}

}  // namespace
}  // namespace kv::capture
