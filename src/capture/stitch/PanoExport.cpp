// pano's composition and export: sampling the blended frames along rays.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <mutex>
#include <numbers>
#include <thread>
#include <utility>

#include "capture/stitch/Blend.h"
#include "capture/stitch/EquirectLayout.h"
#include "capture/stitch/ExportBlock.h"
#include "capture/stitch/FrameRender.h"
#include "capture/stitch/JpegChunkEncoder.h"
#include "capture/stitch/JpegPlanes.h"
#include "capture/stitch/Parallel.h"
#include "capture/stitch/StageTimer.h"
#include "capture/stitch/pano.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace kv::capture {
namespace {

// JPEG cannot hold more than 65535 pixels a side; beyond half a gigapixel we would only run out
// of memory.
constexpr int kMaxSide = 65500;
constexpr double kMaxPixels = 500e6;

float wrapPi(float a) {
  const float twoPi = 2 * std::numbers::pi_v<float>;
  a = std::fmod(a, twoPi);
  if (a > std::numbers::pi_v<float>) a -= twoPi;
  if (a <= -std::numbers::pi_v<float>) a += twoPi;
  return a;
}

}  // namespace

EquirectLayout equirectLayout(float e, float g, int height, int width, int maxWidth) {
  EquirectLayout out;
  int h = height, w = width;
  double ee = e, gg = g;
  if (h > 0 && ee > 0) {
    if (w == 0) {
      const int natural = static_cast<int>(std::lround(gg * h / ee));
      if (maxWidth <= 0 || natural <= maxWidth) {
        w = natural;
      } else {
        w = maxWidth;
        h = static_cast<int>(std::lround(ee * w / gg));
      }
    } else {
      const double s = w * ee / h;  // the yaw span of w columns at the rows' resolution
      if (s > gg)
        ee = h * gg / w;
      else
        gg = s;
    }
  }
  out.width = w;
  out.height = h;
  out.verticalSpan = static_cast<float>(ee);
  out.horizontalSpan = static_cast<float>(gg);
  out.pixelAngle = w > 0 ? static_cast<float>(gg / w) : 0;
  return out;
}

// One plane of the export (the JPEG's luma, or its two chroma planes at half the size both
// ways): per column, the frames it samples; per row, the tangent of its pitch.
struct PlanePlan {
  int width = 0, height = 0;
  std::vector<Tap> taps;               // width x kMaxTaps
  std::vector<std::uint8_t> tapCount;  // per column
  std::vector<float> rowTan;           // per row

  // Rows [r0, r1) of plane k into dst (row r0 first, `stride` bytes apart), on this thread.
  void render(int k, int r0, int r1, std::uint8_t* dst, std::size_t stride) const {
    renderExportBlock(taps.data(), tapCount.data(), ExportBlock{0, width, r0, r1, rowTan.data(), k},
                      dst, stride);
  }
};

// The export's plan: the output size, its luma plane and its chroma planes (each chroma pixel
// at the centre of its 2 x 2 block of the luma).
struct pano::Export {
  int width = 0, height = 0;
  PlanePlan luma, chroma;
};

namespace {

// Output planes for rows of the panorama, their widths padded as JPEG's blocks need (edge
// pixels repeated into the padding).
struct PlaneStrip {
  int width = 0, chromaWidth = 0;
  std::size_t stride = 0, chromaStride = 0;
  PixelVector<std::uint8_t> y, cb, cr;

  PlaneStrip(int w, int rows) : width(w), chromaWidth((w + 1) / 2) {
    stride = static_cast<std::size_t>((w + 15) & ~15);
    chromaStride = static_cast<std::size_t>((chromaWidth + 7) & ~7);
    y.resize(stride * rows);
    cb.resize(chromaStride * ((rows + 1) / 2));
    cr.resize(chromaStride * ((rows + 1) / 2));
  }
  // Rows [r0, r1) of the panorama (r0 even) into the strip's first rows.
  void render(const PlanePlan& luma, const PlanePlan& chroma, int r0, int r1) {
    const int c0 = r0 / 2, c1 = (r1 + 1) / 2;
    luma.render(0, r0, r1, y.data(), stride);
    chroma.render(1, c0, c1, cb.data(), chromaStride);
    chroma.render(2, c0, c1, cr.data(), chromaStride);
    pad(y.data(), stride, width, r1 - r0);
    pad(cb.data(), chromaStride, chromaWidth, c1 - c0);
    pad(cr.data(), chromaStride, chromaWidth, c1 - c0);
  }
  static void pad(std::uint8_t* p, std::size_t stride, int w, int rows) {
    for (int r = 0; r < rows; ++r, p += stride) std::fill(p + w, p + stride, p[w - 1]);
  }
};

// JFIF YCbCr to RGB, rounded and clamped.
inline std::uint8_t clampByte(float v) {
  return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}
inline void toRgb(float y, float cb, float cr, std::uint8_t* px) {
  px[0] = clampByte(y + 1.402f * cr);
  px[1] = clampByte(y - 0.344136f * cb - 0.714136f * cr);
  px[2] = clampByte(y + 1.772f * cb);
}

}  // namespace

Result<pano::Export> pano::planExport(int height, int width, int maxWidth) {
  if (stitch_) finish(OpenState::kUndecided);
  if (frameCount_ == 0) return Error("no photos to make a panorama of");
  if (height <= 0 || width < 0 || maxWidth < 0) return Error("invalid panorama size");
  const float e = pitchMax - pitchMin;
  const float g = openState_ == OpenState::kOpen ? yawMax - yawMin : 2 * std::numbers::pi_v<float>;
  const EquirectLayout layout = equirectLayout(e, g, height, width, maxWidth);
  if (layout.width <= 0 || layout.height <= 0 || layout.width > kMaxSide ||
      layout.height > kMaxSide || static_cast<double>(layout.width) * layout.height > kMaxPixels) {
    return Error("panorama size " + std::to_string(layout.width) + "x" +
                 std::to_string(layout.height) + " is out of range");
  }
  const int W = layout.width, H = layout.height;
  const float a = layout.pixelAngle;
  const float centre = openState_ == OpenState::kOpen ? (yawMax - yawMin) / 2 : viewYaw;

  std::vector<const fram*> frames;
  for (auto& f : frames_)
    if (f->blendedTexture) frames.push_back(f.get());

  // Per column, the frames it sees. A column is one yaw; along it each frame is sampled at one
  // texel column, its texel row linear in the tangent of the row's pitch. The chroma planes' pixels
  // are twice as large.
  Export plan;
  plan.width = W;
  plan.height = H;
  const float reach = halfFovX_ + 0.01f;
  auto fill = [&](PlanePlan& out, int w, int h, int scale) {
    const float pixel = a * scale;
    const float first = centre + (layout.horizontalSpan - pixel) / 2;
    out.width = w;
    out.height = h;
    out.rowTan.resize(h);
    for (int r = 0; r < h; ++r)
      out.rowTan[r] = std::tan(layout.verticalSpan / 2 - (r + 0.5f) * pixel);
    out.taps.resize(static_cast<std::size_t>(w) * kMaxTaps);
    out.tapCount.assign(w, 0);
    for (int c = 0; c < w; ++c) {
      const float yaw = first - c * pixel;
      for (const fram* f : frames) {
        const float d = wrapPi(yaw - f->yaw);
        // A frame covers the yaws within halfFovX of its own (u in 0..1 below); the trigonometry
        // is left for the few that may.
        if (std::fabs(d) > reach) continue;
        const float dx = -std::sin(d), dz = -std::cos(d);
        if (dz >= 0) continue;
        const float t = focal_ / -dz;
        const float u = t * dx / frameWidth_ + 0.5f;
        if (u < 0 || u > 1 || out.tapCount[c] >= kMaxTaps) continue;
        const BlendedImage& b = *f->blendedTexture;
        const int s = scale == 1 ? b.size : b.chromaSize();
        Tap tap;
        setTapColumn(tap, b, s, u * s - 0.5f);
        // A row at pitch tangent y meets the frame at vpos = 0.5 + t y / frameHeight, warped to v
        // between the bottom and top lines.
        const float vBottom = f->vBottom0 + f->vBottomSlope * u;
        const float vTop = f->vTop0 + f->vTopSlope * u;
        const float v0 = vBottom + (vTop - vBottom) * 0.5f;
        const float dv = (vTop - vBottom) * t / frameHeight_;
        tap.ty0 = (1 - v0) * s - 0.5f;
        tap.dty = -dv * s;
        out.taps[static_cast<std::size_t>(c) * kMaxTaps + out.tapCount[c]++] = tap;
      }
    }
  };
  fill(plan.luma, W, H, 1);
  fill(plan.chroma, (W + 1) / 2, (H + 1) / 2, 2);
  return plan;
}

Result<RgbImage> pano::renderEquirect(int height, int width, int maxWidth) {
  auto plan = planExport(height, width, maxWidth);
  if (!plan) return plan.error();
  StageTimer timer("render panorama");
  RgbImage out;  // every pixel is written below: no zero fill
  out.width = plan->width;
  out.height = plan->height;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  // The JPEG's planes, then RGB with each chroma pixel for its 2 x 2 block, in bands of rows on
  // both cores.
  constexpr int kBand = 32;
  parallelRows((out.height + kBand - 1) / kBand,
               [&](int begin, int end) {
                 PlaneStrip strip(out.width, kBand);
                 for (int band = begin; band < end; ++band) {
                   const int r0 = band * kBand, r1 = std::min(out.height, r0 + kBand);
                   strip.render(plan->luma, plan->chroma, r0, r1);
                   for (int r = r0; r < r1; ++r) {
                     const std::uint8_t* y = strip.y.data() + (r - r0) * strip.stride;
                     const std::size_t c = (r - r0) / 2 * strip.chromaStride;
                     std::uint8_t* px = out.row(r);
                     for (int x = 0; x < out.width; ++x)
                       toRgb(y[x], strip.cb[c + x / 2] - 128.0f, strip.cr[c + x / 2] - 128.0f,
                             px + 3 * x);
                   }
                 }
               },
               2);
  return out;
}

Result<std::vector<std::uint8_t>> pano::encodeEquirect(int height, int width, int maxWidth) {
  auto plan = planExport(height, width, maxWidth);
  if (!plan) return plan.error();
  return encodePlan(*plan, plan->height, [](int, int) { return Status::Ok(); });
}

Result<std::vector<std::uint8_t>> pano::encodePlan(const Export& plan, int bandRows,
                                                   const std::function<Status(int, int)>& band) {
  StageTimer timer("render and encode panorama");
  // Chunks of rows, each rendered and JPEG-coded by one thread; two threads take the next chunk
  // in turn, so both the sampling and the coding use both cores.
  JpegChunkEncoder encoder(plan.width, plan.height, 95);
  const int chunks = encoder.chunkCount();
  // Bands hold whole chunks.
  const int chunksPerBand = std::max(
      1, (std::max(1, bandRows) + JpegChunkEncoder::kChunkRows - 1) / JpegChunkEncoder::kChunkRows);
  static const bool twoCores = std::thread::hardware_concurrency() >= 2;
  for (int c0 = 0; c0 < chunks; c0 += chunksPerBand) {
    const int c1 = std::min(chunks, c0 + chunksPerBand);
    const int r0 = encoder.firstRow(c0), r1 = encoder.firstRow(c1 - 1) + encoder.rowsOf(c1 - 1);
    if (Status s = band(r0, r1); !s) return s.error();
    std::atomic<int> next{c0};
    std::mutex mu;
    Status failed = Status::Ok();
    auto work = [&] {
      PlaneStrip strip(plan.width, JpegChunkEncoder::kChunkRows);
      for (int k; (k = next++) < c1;) {
        const int first = encoder.firstRow(k);
        strip.render(plan.luma, plan.chroma, first, first + encoder.rowsOf(k));
        if (Status s = encoder.encodePlanes(k, strip.y.data(), strip.stride, strip.cb.data(),
                                            strip.cr.data(), strip.chromaStride);
            !s) {
          std::lock_guard<std::mutex> lock(mu);
          if (failed) failed = s;
          next = c1;
        }
      }
    };
    if (twoCores && c1 - c0 > 1) {
      std::thread worker(work);
      work();
      worker.join();
    } else {
      work();
    }
    if (!failed) return failed.error();
  }
  return encoder.finish();
}

int pano::fullResolutionFrameSize() const {
  if (decodeScale_ <= 0) return 0;
  // The frame size that holds the photo's crop at its own scale, a power of two as the blend's
  // levels need.
  int size = frameSize_;
  while (size * decodeScale_ < frameSize_ * 8) size *= 2;
  return size;
}

int pano::fullResolutionHeight() const {
  if (decodeScale_ <= 0 || photoWidth_ <= 0 || frameCount_ == 0) return 0;
  // One output pixel is the angle of one photo pixel across the frame's width (the sensor's
  // height inside the roll-safe crop): the photos' own scale at the frame's centre.
  const Crop crop = rollSafeCrop(photoWidth_, photoHeight_, tolerance_);
  const float acrossPixels = 1.0f / (portrait_ ? crop.invHeight : crop.invWidth);
  const float pixelAngle = 2 * halfFovX_ / acrossPixels;
  return std::max(1, static_cast<int>(std::lround((pitchMax - pitchMin) / pixelAngle)));
}

namespace {

// One photo decoded at full size.
struct FullPlanes {
  Status status = Status::Ok();
  YCbCrPlanes planes;
};

std::unique_ptr<FullPlanes> decodeFullSize(const pano::PhotoSource& photo, int index, int width,
                                           int height) {
  auto out = std::make_unique<FullPlanes>();
  auto bytes = photo(index);
  if (!bytes) {
    out->status = bytes.error().withContext("photo " + std::to_string(index));
    return out;
  }
  out->planes.allocate(width, height);
  out->status = decodeJpegPlanes(*bytes, 8, out->planes);
  if (!out->status) out->status = out->status.error().withContext("photo " + std::to_string(index));
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> pano::encodeEquirectFullResolution(const PhotoSource& photo,
                                                                     int maxWidth,
                                                                     std::size_t bandBytes) {
  if (stitch_) finish(OpenState::kUndecided);
  const int size = fullResolutionFrameSize();
  const int height = fullResolutionHeight();
  if (size <= 0 || height <= 0) return Error("no photos to make a panorama of");
  std::vector<fram*> frames;
  for (auto& f : frames_)
    if (f->blendedTexture) frames.push_back(f.get());

  // Stores of the frames' rows at full size stand in for their blended images while the export
  // is planned and rendered; the capture's own come back afterwards, whatever happens.
  std::vector<std::unique_ptr<BlendedImage>> kept(frames.size());
  for (std::size_t k = 0; k < frames.size(); ++k) {
    auto store = std::make_unique<BlendedImage>();
    store->size = size;
    std::vector<float> weights;
    computeColumnWeights(*frames[k], size, weights, &store->coverage);
    kept[k] = std::exchange(frames[k]->blendedTexture, std::move(store));
  }
  struct Restore {
    std::vector<fram*>& frames;
    std::vector<std::unique_ptr<BlendedImage>>& kept;
    ~Restore() {
      for (std::size_t k = 0; k < frames.size(); ++k)
        frames[k]->blendedTexture = std::move(kept[k]);
    }
  } restore{frames, kept};

  auto plan = planExport(height, 0, maxWidth);
  if (!plan) return plan.error();
  StageTimer timer("full-resolution export");
  // Bands of output rows, so that every frame's stored rows together stay within bandBytes.
  const double frameBytes = static_cast<double>(size) * size * 1.5 * sizeof(std::int16_t);
  const int bands = std::clamp(
      static_cast<int>(std::ceil(frameBytes * static_cast<double>(frames.size()) /
                                 static_cast<double>(std::max<std::size_t>(bandBytes, 1)))),
      1, std::max(1, plan->height / 64));
  const int bandRows = (plan->height + bands - 1) / bands;

  // The texel rows (of the luma) each frame's taps reach for output rows [r0, r1): the taps are
  // linear in the rows' pitch tangent, so its ends bound them; a chroma row is two luma rows.
  auto rowsOf = [&](const BlendedImage* image, int r0, int r1) {
    float lo = 1e30f, hi = -1e30f;
    auto reach = [&](const PlanePlan& pp, int p0, int p1, float scale) {
      for (int c = 0; c < pp.width; ++c) {
        const Tap* taps = pp.taps.data() + static_cast<std::size_t>(c) * kMaxTaps;
        for (int i = 0; i < pp.tapCount[c]; ++i) {
          if (taps[i].image != image) continue;
          for (int r : {p0, p1 - 1}) {
            const float ty = taps[i].ty0 + taps[i].dty * pp.rowTan[r];
            lo = std::min(lo, ty * scale);
            hi = std::max(hi, ty * scale + scale - 1);
          }
        }
      }
    };
    reach(plan->luma, r0, r1, 1);
    reach(plan->chroma, r0 / 2, (r1 + 1) / 2, 2);
    if (lo > hi) return std::pair<int, int>{0, 0};
    const int first = std::clamp(static_cast<int>(std::floor(lo)) - 1, 0, size - 2);
    const int end = std::clamp(static_cast<int>(std::ceil(hi)) + 2, first + 2, size);
    return std::pair<int, int>{first, end};
  };

  // Each store holds as many rows as the largest band of it needs, allocated once.
  for (auto* f : frames) {
    int most = 0;
    for (int r0 = 0; r0 < plan->height; r0 += bandRows) {
      const auto [first, end] =
          rowsOf(f->blendedTexture.get(), r0, std::min(plan->height, r0 + bandRows));
      most = std::max(most, end - first);
    }
    // Rows in pairs, as the blend stores them.
    f->blendedTexture->planes.reserve(static_cast<std::size_t>(most + 2) * size * 3 / 2);
  }
  const Crop crop = rollSafeCrop(photoWidth_, photoHeight_, tolerance_);
  std::vector<float> weights;
  auto band = [&](int r0, int r1) -> Status {
    struct Need {
      std::size_t k;
      int first, end;
    };
    std::vector<Need> needs;
    for (std::size_t k = 0; k < frames.size(); ++k) {
      const auto [first, end] = rowsOf(frames[k]->blendedTexture.get(), r0, r1);
      if (end > first) needs.push_back({k, first, end});
    }
    // The next photo is read and decoded on a worker while the current one is rendered and
    // blended.
    auto start = [&](std::size_t n) {
      const int index = frames[needs[n].k]->index;
      const int w = photoWidth_, h = photoHeight_;
      return std::async(std::launch::async,
                        [&photo, index, w, h] { return decodeFullSize(photo, index, w, h); });
    };
    std::future<std::unique_ptr<FullPlanes>> next;
    if (!needs.empty()) next = start(0);
    for (std::size_t n = 0; n < needs.size(); ++n) {
      std::unique_ptr<FullPlanes> decoded = next.get();
      if (n + 1 < needs.size()) next = start(n + 1);
      if (!decoded->status) {
        if (next.valid()) next.wait();
        return decoded->status;
      }
      fram& f = *frames[needs[n].k];
      MipRgb image;
      renderFrameImage(decoded->planes, crop, f.roll, tolerance_, size, image);
      decoded.reset();
      BlendedImage& store = *f.blendedTexture;
      computeColumnWeights(f, size, weights, &store.coverage);
      blendFrameImage(image, weights, store, needs[n].first, needs[n].end);
    }
    return Status::Ok();
  };
  auto jpeg = encodePlan(*plan, bandRows, band);
  for (auto* f : frames) f->blendedTexture.reset();
  releaseCachedPixelBuffers();
  return jpeg;
}

Status pano::writeEquirect(const std::filesystem::path& path, int height, int width, int maxWidth) {
  auto bytes = encodeEquirect(height, width, maxWidth);
  if (!bytes) return bytes.error();
  return platform::writeFileAtomically(path, *bytes);
}

RgbaImage pano::composeView(float yaw, float pitch, float fovY, int width, int height) const {
  RgbaImage out(width, height);
  if (width <= 0 || height <= 0) return out;
  const float ty = std::tan(fovY / 2), tx = ty * width / height;
  const float cp = std::cos(pitch), sp = std::sin(pitch);
  std::vector<const fram*> frames;
  for (auto& f : frames_)
    if (f->blendedTexture) frames.push_back(f.get());
  for (int r = 0; r < height; ++r) {
    const float yc = (1 - (2 * r + 1.0f) / height) * ty;
    for (int c = 0; c < width; ++c) {
      const float xc = ((2 * c + 1.0f) / width - 1) * tx;
      // Ray in the viewer's axes, turned up by the pitch (about x), then by the yaw (about y).
      const float y1 = yc * cp + (-1) * (-sp) * 1;  // y' = y cos p - z sin p, z = -1
      const float z1 = yc * sp - cp;                // z' = y sin p + z cos p
      float acc[3] = {0, 0, 0};                     // Y, Cb, Cr in sixteenths
      float cover = 0;
      for (const fram* f : frames) {
        const float d = wrapPi(yaw - f->yaw);
        const float dx = xc * std::cos(d) + z1 * std::sin(d);
        const float dz = -xc * std::sin(d) + z1 * std::cos(d);
        if (dz >= 0) continue;
        const float t = focal_ / -dz;
        const float u = t * dx / frameWidth_ + 0.5f;
        const float vpos = t * y1 / frameHeight_ + 0.5f;
        if (u < 0 || u > 1 || vpos < 0 || vpos > 1) continue;
        const BlendedImage& b = *f->blendedTexture;
        const int s = b.size;
        const float v =
            (f->vBottom0 + f->vBottomSlope * u) +
            ((f->vTop0 + f->vTopSlope * u) - (f->vBottom0 + f->vBottomSlope * u)) * vpos;
        for (int k = 0; k < 3; ++k) {
          const int n = k == 0 ? s : b.chromaSize();
          const float tx2 = std::clamp(u * n - 0.5f, 0.0f, static_cast<float>(n - 1));
          const int x0 = static_cast<int>(tx2);
          acc[k] += samplePlane(b, k, x0, std::min(x0 + 1, n - 1), tx2 - x0, (1 - v) * n - 0.5f);
          if (k == 0) cover += b.coverage[x0];
        }
      }
      std::uint8_t* px = out.pixels.data() + (static_cast<std::size_t>(r) * width + c) * 4;
      toRgb(acc[0] / 16, acc[1] / 16, acc[2] / 16, px);
      px[3] = static_cast<std::uint8_t>(std::clamp(cover, 0.0f, 1.0f) * 255 + 0.5f);
    }
  }
  return out;
}

}  // namespace kv::capture
