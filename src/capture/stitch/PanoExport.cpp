// pano's composition and export: sampling the blended frames along rays.
#include <algorithm>
#include <cmath>
#include <future>
#include <numbers>

#include "capture/stitch/EquirectLayout.h"
#include "capture/stitch/ExportBlock.h"
#include "capture/stitch/JpegStripEncoder.h"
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

// Where a ray (in the frame's own axes: x right, y up, z backwards) meets frame f's rectangle.
// Returns false when it misses the plane in front or leaves the frame's width.
struct FrameHit {
  float u, t;  // u: 0..1 across the frame; t: distance factor (focal / -z)
};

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

// The export's plan: the output size and, per output column, the frames it samples.
struct pano::Export {
  int width = 0, height = 0;
  std::vector<Tap> taps;               // width x kMaxTaps
  std::vector<std::uint8_t> tapCount;  // per column
  std::vector<float> rowTan;           // per row: the tangent of its pitch

  // Rows [r0, r1) into dst (row r0 first, `stride` bytes apart), on both cores.
  void render(int r0, int r1, std::uint8_t* dst, std::size_t stride) const {
    parallelRows(
        r1 - r0,
        [&](int begin, int end) {
          renderExportBlock(taps.data(), tapCount.data(),
                            ExportBlock{0, width, r0 + begin, r0 + end, rowTan.data()},
                            dst + static_cast<std::size_t>(begin) * stride, stride);
        },
        16);
  }
};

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
  const float firstYaw = centre + (layout.horizontalSpan - a) / 2;

  std::vector<const fram*> frames;
  for (auto& f : frames_)
    if (f->blendedTexture) frames.push_back(f.get());

  // Per column, the frames it sees. A column is one yaw; along it each frame is sampled at one
  // texel column, its texel row linear in the tangent of the row's pitch.
  Export plan;
  plan.width = W;
  plan.height = H;
  plan.rowTan.resize(H);
  for (int r = 0; r < H; ++r) plan.rowTan[r] = std::tan(layout.verticalSpan / 2 - (r + 0.5f) * a);
  plan.taps.resize(static_cast<std::size_t>(W) * kMaxTaps);
  plan.tapCount.assign(W, 0);
  auto& taps = plan.taps;
  auto& tapCount = plan.tapCount;
  for (int c = 0; c < W; ++c) {
    const float yaw = firstYaw - c * a;
    for (const fram* f : frames) {
      const float d = wrapPi(yaw - f->yaw);
      const float dx = -std::sin(d), dz = -std::cos(d);
      if (dz >= 0) continue;
      const float t = focal_ / -dz;
      const float u = t * dx / frameWidth_ + 0.5f;
      if (u < 0 || u > 1 || tapCount[c] >= kMaxTaps) continue;
      const BlendedImage& b = *f->blendedTexture;
      const int s = b.size;
      Tap tap;
      setTapColumn(tap, b, u * s - 0.5f);
      tap.coverage = b.coverage[tap.x0];
      // A row at pitch tangent y meets the frame at vpos = 0.5 + t y / frameHeight, warped to v
      // between the bottom and top lines.
      const float vBottom = f->vBottom0 + f->vBottomSlope * u;
      const float vTop = f->vTop0 + f->vTopSlope * u;
      const float v0 = vBottom + (vTop - vBottom) * 0.5f;
      const float dv = (vTop - vBottom) * t / frameHeight_;
      tap.ty0 = (1 - v0) * s - 0.5f;
      tap.dty = -dv * s;
      taps[static_cast<std::size_t>(c) * kMaxTaps + tapCount[c]++] = tap;
    }
  }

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
  plan->render(0, out.height, out.pixels.data(), static_cast<std::size_t>(out.width) * 3);
  return out;
}

Result<std::vector<std::uint8_t>> pano::encodeEquirect(int height, int width, int maxWidth) {
  auto plan = planExport(height, width, maxWidth);
  if (!plan) return plan.error();
  StageTimer timer("render and encode panorama");
  // Strips of rows, two buffers: while one strip is encoded on a worker, the next is rendered.
  const int W = plan->width, H = plan->height;
  constexpr int kStrip = 64;
  const std::size_t stride = static_cast<std::size_t>(W) * 3;
  PixelVector<std::uint8_t> buffers[2];
  for (auto& b : buffers) b.resize(stride * std::min(H, kStrip));
  JpegStripEncoder encoder(W, H, 95);
  std::future<Status> encoding;
  Status status = Status::Ok();
  for (int r0 = 0, k = 0; r0 < H; r0 += kStrip, ++k) {
    const int rows = std::min(kStrip, H - r0);
    std::uint8_t* strip = buffers[k % 2].data();
    plan->render(r0, r0 + rows, strip, stride);
    if (encoding.valid()) status = encoding.get();
    if (!status) break;
    encoding = std::async(std::launch::async, [&encoder, strip, rows, stride] {
      return encoder.add(strip, rows, stride);
    });
  }
  if (encoding.valid()) {
    Status last = encoding.get();
    if (status) status = last;
  }
  if (!status) return status.error();
  return encoder.finish();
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
      float acc[3] = {0, 0, 0};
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
        const float tx2 = std::clamp(u * s - 0.5f, 0.0f, static_cast<float>(s - 1));
        const int x0 = static_cast<int>(tx2);
        addSample(b, x0, std::min(x0 + 1, s - 1), tx2 - x0, (1 - v) * s - 0.5f, acc);
        cover += b.coverage[x0];
      }
      std::uint8_t* px = out.pixels.data() + (static_cast<std::size_t>(r) * width + c) * 4;
      px[0] = toByte(acc[0]);
      px[1] = toByte(acc[1]);
      px[2] = toByte(acc[2]);
      px[3] = static_cast<std::uint8_t>(std::clamp(cover, 0.0f, 1.0f) * 255 + 0.5f);
    }
  }
  return out;
}

}  // namespace kv::capture
