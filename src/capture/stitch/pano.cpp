#include "capture/stitch/pano.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <numbers>

#include "capture/stitch/Blend.h"
#include "capture/stitch/CorrelationImage.h"
#include "capture/stitch/FineAlign.h"
#include "capture/stitch/FrameRender.h"
#include "capture/stitch/JpegPlanes.h"
#include "capture/stitch/PixelBuffer.h"
#include "capture/stitch/StageTimer.h"
#include "capture/stitch/StripLayout.h"
#include "capture/stitch/stitch.h"
#include "platform/Log.h"

namespace kv::capture {

struct pano::Planes {
  YCbCrPlanes planes;
};

// A photo offered ahead: once started, decoding on a worker of its own into planes of its own
// (and rendering its frame when its roll is known). `done` is declared after `planes` and
// `frame` so that destroying an Ahead waits for its worker before they go.
struct pano::Ahead {
  std::span<const std::uint8_t> offered;  // the caller's bytes
  std::optional<float> roll;              // the roll to render it with
  bool started = false;
  int scale = 0;
  int photoWidth = 0, photoHeight = 0;  // the photo's own size
  std::unique_ptr<Planes> planes;       // after a take: the previous photo's planes, for reuse
  std::unique_ptr<MipRgb> frame;        // rendered when `roll` is set
  std::future<Status> done;             // not valid when the header could not be read

  struct Render {
    int frameSize;
    float tolerance;
    bool prepareFine;  // with the fine alignment's luma plane
  };

  void start(Render render) {
    started = true;
    frame.reset();
    auto header = readJpegHeader(offered);
    if (!header) return;  // the engine thread reports it when the photo is added
    scale = decodeScaleFor(header->width, header->height, render.frameSize);
    photoWidth = header->width;
    photoHeight = header->height;
    const int w = (header->width * scale + 7) / 8, h = (header->height * scale + 7) / 8;
    if (!planes || planes->planes.width != w || planes->planes.height != h) {
      planes = std::make_unique<Planes>();
      planes->planes.allocate(w, h);
    }
    YCbCrPlanes* dst = &planes->planes;
    MipRgb* out = nullptr;
    if (roll) {
      frame = std::make_unique<MipRgb>();
      out = frame.get();
    }
    // The crop the engine computes from the capture's image size: a photo of another size is
    // not taken (and its frame not used).
    const Crop crop = rollSafeCrop(w, h, render.tolerance);
    const int s = scale;
    const float r = roll.value_or(0);
    done = std::async(std::launch::async, [bytes = offered, s, dst, out, crop, r, render] {
      Status decoded = decodeJpegPlanes(bytes, s, *dst);
      if (decoded && out) {
        renderFrameImage(*dst, crop, r, render.tolerance, render.frameSize, *out);
        if (render.prepareFine) prepareFineAlignment(*out);
      }
      return decoded;
    });
  }
};

namespace {
// Photos decoding (and rendering) ahead at once, each on a worker of its own: with the engine
// thread's alignment, enough to keep two cores busy.
constexpr std::size_t kAheadDepth = 2;
}  // namespace

pano::pano() = default;
pano::~pano() = default;

void pano::decodeAhead(std::span<const std::uint8_t> jpeg, std::optional<float> roll) {
  if (jpeg.empty()) return;
  std::unique_ptr<Ahead> a;
  if (!spareAhead_.empty()) {
    a = std::move(spareAhead_.back());
    spareAhead_.pop_back();
  } else {
    a = std::make_unique<Ahead>();
  }
  a->offered = jpeg;
  a->roll = roll;
  a->started = false;
  ahead_.push_back(std::move(a));
  startAhead();
}

void pano::startAhead() {
  const Ahead::Render render{frameSize_, tolerance_, subpixelPeak_ && fineAlignment_};
  for (std::size_t k = 0; k < ahead_.size() && k < kAheadDepth; ++k)
    if (!ahead_[k]->started) ahead_[k]->start(render);
}

bool pano::takeAhead(std::span<const std::uint8_t> jpeg) {
  // No bytes (a photo that could not be read) leave the photos ahead as they are.
  if (ahead_.empty() || jpeg.empty()) return false;
  std::unique_ptr<Ahead> a = std::move(ahead_.front());
  ahead_.pop_front();
  const bool same = a->offered.data() == jpeg.data() && a->offered.size() == jpeg.size();
  a->offered = {};
  const bool decoded = a->done.valid() && a->done.get();
  bool taken = false;
  if (same && decoded) {
    const YCbCrPlanes& got = a->planes->planes;
    // A photo that does not fit the capture is decoded again, which reports its size.
    if (!planes_) {
      photoWidth_ = a->photoWidth;
      photoHeight_ = a->photoHeight;
      decodeScale_ = a->scale;
      imageWidth_ = got.width;
      imageHeight_ = got.height;
      taken = true;
    } else {
      taken = a->scale == decodeScale_ && got.width == imageWidth_ && got.height == imageHeight_;
    }
    if (taken) {
      std::swap(planes_, a->planes);
      if (a->roll && a->frame) {
        aheadFrame_ = std::move(a->frame);
        aheadRoll_ = *a->roll;
      }
    }
  }
  spareAhead_.push_back(std::move(a));
  startAhead();
  return taken;
}

void pano::setUp(float focal, OpenState openState, int correlationExponent, float tolerance,
                 bool lowRes) {
  clear();
  rightEnd_ = leftEnd_ = nullptr;
  frameCount_ = 0;
  focal_ = focal;
  openState_ = openState;
  correlationSize_ = 1 << (10 - correlationExponent);
  frameSize_ = 1 << (10 - (lowRes ? 1 : 0));
  tolerance_ = tolerance;
  portrait_ = true;
  prevY1_ = prevY2_ = 0;
  carriedY_ = 0;
  direction_ = TurnDirection::kNone;
  photoIndex_ = 0;
  fovDegrees_ = 0;
  halfFovX_ = 0;
  pitchMin = -1;
  pitchMax = 1;
  yawMin = -3;
  yawMax = 3;
  fovMin = 0.2f;
  fovMax = 1.5f;
}

void pano::clear() {
  frames_.clear();
  rightEnd_ = leftEnd_ = nullptr;
  frameCount_ = 0;
  stitch_.reset();
  ahead_.clear();
  spareAhead_.clear();
  aheadFrame_.reset();
  planes_.reset();
  releaseCachedPixelBuffers();
  decodeScale_ = 0;
  imageWidth_ = imageHeight_ = 0;
  photoWidth_ = photoHeight_ = 0;
}

Status pano::decode(std::span<const std::uint8_t> jpeg) {
  aheadFrame_.reset();
  if (takeAhead(jpeg)) return Status::Ok();
  if (!planes_) {
    auto header = readJpegHeader(jpeg);
    if (!header) return header.error();
    decodeScale_ = decodeScaleFor(header->width, header->height, frameSize_);
    photoWidth_ = header->width;
    photoHeight_ = header->height;
    // Sizes rounded up, as libjpeg's scaled decoding produces them (the same as the plain
    // integer product whenever the size divides evenly, as camera sizes do).
    imageWidth_ = (header->width * decodeScale_ + 7) / 8;
    imageHeight_ = (header->height * decodeScale_ + 7) / 8;
    planes_ = std::make_unique<Planes>();
    planes_->planes.allocate(imageWidth_, imageHeight_);
    StageTimer timer("decode");
    Status first = decodeJpegPlanes(jpeg, decodeScale_, planes_->planes);
    // The capture's size is the first photo that decodes: a damaged first photo (a header that
    // claims a size its data does not hold) must not make every good photo after it a misfit.
    if (!first) planes_.reset();
    return first;
  }
  StageTimer timer("decode");
  return decodeJpegPlanes(jpeg, decodeScale_, planes_->planes);
}

void pano::computeGeometry() {
  const Crop crop = rollSafeCrop(imageWidth_, imageHeight_, tolerance_);
  cropInvWidth_ = crop.invWidth;
  cropInvHeight_ = crop.invHeight;
  const float e = 36.0f / (cropInvHeight_ * imageWidth_);
  const float f = 36.0f / (cropInvWidth_ * imageWidth_);
  frameWidth_ = portrait_ ? e : f;
  frameHeight_ = portrait_ ? f : e;
  halfFovX_ = std::atan(0.5f * frameWidth_ / focal_);
  if (!stitch_) stitch_ = std::make_unique<stitch>(halfFovX_, correlationSize_, frameSize_);
}

fram* pano::newFrame() {
  auto f = std::make_unique<fram>();
  f->owner = this;
  f->index = photoIndex_;
  f->pitch = nextPitch_;
  frames_.push_back(std::move(f));
  return frames_.back().get();
}

void pano::renderFrame(fram& f, float roll) {
  f.roll = roll;
  if (aheadFrame_ && aheadRoll_ == roll) {
    // Rendered on the worker from the same planes, crop and roll.
    f.frameTexture = std::move(aheadFrame_);
    if (subpixelPeak_ && fineAlignment_ && f.frameTexture->lumaLevel < 0)
      prepareFineAlignment(*f.frameTexture);
    return;
  }
  StageTimer timer("render frame");
  f.frameTexture = std::make_unique<MipRgb>();
  renderFrameImage(planes_->planes, Crop{cropInvWidth_, cropInvHeight_}, roll, tolerance_,
                   frameSize_, *f.frameTexture);
  if (subpixelPeak_ && fineAlignment_) prepareFineAlignment(*f.frameTexture);
}

void pano::placeFrame(fram& f, float yaw) { f.yaw = yaw; }

Status pano::addFirstPhoto(std::span<const std::uint8_t> jpeg, float roll) {
  if (frameCount_ != 0) return Error("the capture already has its first photo");
  if (focal_ <= 0) return Error("the panorama is not set up (no focal length)");
  Status decoded = decode(jpeg);
  ++photoIndex_;
  if (!decoded) return decoded.error().withContext("photo " + std::to_string(photoIndex_ - 1));
  fram* f = newFrame();
  f->index = photoIndex_ - 1;
  rightEnd_ = leftEnd_ = f;
  computeGeometry();
  renderFrame(*f, roll);
  placeFrame(*f, halfFovX_);
  frameCount_ = 1;
  return Status::Ok();
}

void pano::setDirection(TurnDirection direction) { direction_ = direction; }

void pano::window(float& lo, float& hi) const {
  if (prevY1_ == 0 || prevY2_ == 0) {
    lo = 0.2f;
    hi = 0.9f;
  } else {
    lo = std::max(0.2f, prevY1_ / (2 * halfFovX_));
    hi = std::min(0.9f, prevY2_ / (2 * halfFovX_));
  }
}

Status pano::addPhoto(std::span<const std::uint8_t> jpeg, float roll, float y1, float y2) {
  if (frameCount_ == 0) return addFirstPhoto(jpeg, roll);
  if (!stitch_) return Error("the capture is already finished");
  Status decoded = decode(jpeg);
  ++photoIndex_;
  if (!decoded) {
    // The next photo's window measures from this one; carry its expected distance over.
    carriedY_ += 0.5f * (y1 + y2);
    return decoded.error().withContext("photo " + std::to_string(photoIndex_ - 1));
  }
  if (carriedY_ != 0) {
    y1 += carriedY_;
    y2 += carriedY_;
    carriedY_ = 0;
  }
  if (direction_ == TurnDirection::kNone) {
    LOG(WARNING) << "pano: no turning direction set before the second photo; assuming left";
    direction_ = TurnDirection::kLeft;
  }
  fram* f = newFrame();
  f->index = photoIndex_ - 1;
  if (direction_ == TurnDirection::kLeft) {
    f->right = leftEnd_;
    leftEnd_->left = f;
  } else {
    f->left = rightEnd_;
    rightEnd_->right = f;
  }
  renderFrame(*f, roll);
  float lo, hi;
  window(lo, hi);
  alignPrevious(lo, hi);
  prevY1_ = y1;
  prevY2_ = y2;
  if (direction_ == TurnDirection::kLeft)
    leftEnd_ = f;
  else
    rightEnd_ = f;
  ++frameCount_;
  return Status::Ok();
}

Status pano::loadImage(std::span<const std::uint8_t> jpeg, const ImageData& data,
                       TurnDirection direction) {
  nextPitch_ = std::isfinite(data.p) ? static_cast<float>(data.p) : 0.0f;
  Status added = Status::Ok();
  if (frameCount_ == 0) {
    added = addFirstPhoto(jpeg, static_cast<float>(data.r));
  } else {
    if (frameCount_ == 1) setDirection(direction);
    added = addPhoto(jpeg, static_cast<float>(data.r), static_cast<float>(data.y1),
                     static_cast<float>(data.y2));
  }
  nextPitch_ = 0;
  return added;
}

void pano::releaseFrameTexture(fram& f) { f.frameTexture.reset(); }

void pano::computeImages(fram& f) {
  if (!f.frameTexture) return;
  StageTimer timer("thumbnails and correlation image");
  computeThumbnails(*f.frameTexture, f.thumb16, f.thumb4);
  f.hasThumbs = true;
  computeCorrelationImage(*f.frameTexture, stitch_->angleLut, correlationSize_, f.correlationImage);
}

void pano::correlatePair(const fram& a, const fram& b, float lo, float hi, fram& result) {
  if (a.correlationImage.empty() || b.correlationImage.empty()) {
    result.shift = (lo + hi) / 2;
    result.verticalShift = 0;
    result.peakValue = 0;
    return;
  }
  StageTimer timer("correlate");
  const Correlator::Window searched = searchWindow(correlationSize_, lo, hi);
  stitch_->correlator.correlate(a.correlationImage.data(), b.correlationImage.data(), &searched);
  lmaxarray candidates;
  Peak peak = searchPeak(stitch_->correlator.ncc(), correlationSize_, lo, hi, false, &candidates);
  const CorrelationGeometry geometry{halfFovX_,
                                     correlationHalfHeightTan(halfFovX_, frameHeight_, focal_)};
  const float column = 2 * halfFovX_ / correlationSize_;  // one correlation pixel, radians
  result.shiftSigma = peak.found ? column : 2 * halfFovX_ * (hi - lo) / 4;
  result.seamNcc = 0;
  result.peakSharpness = 0;
  result.fineWindows = 0;
  if (subpixelPeak_) {
    const Peak coarse = peak;
    peak = refinePeak(a.correlationImage.data(), b.correlationImage.data(), correlationSize_, peak,
                      geometry);
    if (fineAlignment_ && a.frameTexture && b.frameTexture) {
      StageTimer fineTimer("fine alignment");
      // Along a ridge (a long horizon) another maximum can be nearly as strong as the true one:
      // each maximum close to the strongest is checked, and the one whose overlap meets best
      // at the finer scale wins.
      PairFit fit;
      for (int k = 0; k < candidates.count; ++k) {
        if (candidates.items[k].value < coarse.value - 0.1f) break;
        const Peak start{candidates.items[k].x, candidates.items[k].y, candidates.items[k].value,
                         true};
        const PairFit tried =
            fineAlign(*a.frameTexture, *b.frameTexture, start, geometry, {a.pitch, b.pitch});
        if (tried.ok && (!fit.ok || tried.overlapNcc > fit.overlapNcc)) {
          fit = tried;
          if (k > 0) peak.vertical = start.vertical;
        }
      }
      if (fit.ok) {
        // The vertical offset stays the correlation's: the warp meets it in the frames' own
        // (unlevelled) rows.
        peak.shift = fit.shift;
        result.shiftSigma = fit.sigmaRad;
        result.seamNcc = fit.overlapNcc;
        result.peakSharpness = fit.sharpness;
        result.fineWindows = fit.windows;
      }
    }
  }
  result.shift = peak.shift;
  result.verticalShift = peak.vertical;
  result.peakValue = peak.value;
  VLOG(1) << "pano: photo " << b.index << " to " << a.index << " shift " << peak.shift
          << " vertical " << peak.vertical << " ncc " << peak.value;
}

void pano::computeOverlap(fram& f) { computeOverlapParameters(f, halfFovX_); }

void pano::alignPrevious(float lo, float hi) {
  fram* p = direction_ == TurnDirection::kRight ? rightEnd_ : leftEnd_;
  if (frameCount_ > 3) {
    fram* older = direction_ == TurnDirection::kRight ? p->left : p->right;
    older = older ? (direction_ == TurnDirection::kRight ? older->left : older->right) : nullptr;
    if (older && older->blendedTexture) releaseFrameTexture(*older);
  }
  computeImages(*p);
  if (frameCount_ < 2) return;
  fram* l = direction_ == TurnDirection::kRight ? p->left : p;
  fram* r = direction_ == TurnDirection::kRight ? p : p->right;
  const float expectedLo = prevY1_ / (2 * halfFovX_);
  if (prevY1_ > 0 && expectedLo > 0.9f) {
    // The tracker puts the photos further apart than any overlap we can search (a photo in
    // between was dropped): place by the tracker's distance rather than by a blind default.
    r->shift = (prevY1_ + prevY2_) / (4 * halfFovX_);
    r->verticalShift = 0;
    r->peakValue = 0;
    r->shiftSigma = (prevY2_ - prevY1_) / 4;
    r->seamNcc = r->peakSharpness = 0;
    r->fineWindows = 0;
  } else {
    correlatePair(*l, *r, lo, hi, *r);
  }
  if (direction_ == TurnDirection::kRight)
    placeFrame(*p, l->yaw - 2 * halfFovX_ * p->shift);
  else
    placeFrame(*p, r->yaw + 2 * halfFovX_ * r->shift);
  computeOverlap(*r);
  if (frameCount_ <= 2 && openState_ != OpenState::kOpen) return;
  finalise(direction_ == TurnDirection::kRight ? *l : *r);
}

void pano::finalise(fram& f) {
  if (!f.frameTexture) {
    LOG(ERROR) << "pano: frame " << f.index << " lost its image before it was blended";
    return;
  }
  StageTimer timer("blend frame");
  f.correlationImage.clear();
  f.correlationImage.shrink_to_fit();
  auto blended = std::make_unique<BlendedImage>();
  computeColumnWeights(f, frameSize_, stitch_->weights, &blended->coverage);
  blendFrameImage(*f.frameTexture, stitch_->weights, *blended);
  f.blendedTexture = std::move(blended);
  computeWarp(f);
}

void pano::finish(OpenState open) {
  if (frameCount_ == 0 || !stitch_) return;
  float lo, hi;
  window(lo, hi);
  alignPrevious(lo, hi);
  if (openState_ == OpenState::kUndecided) {
    if (open == OpenState::kUndecided) {
      openState_ = decideOpenState(leftEnd_->yaw, rightEnd_->yaw, halfFovX_);
    } else {
      openState_ = open;
    }
  }
  if (openState_ == OpenState::kClosed && frameCount_ < 2) {
    LOG(WARNING) << "pano: a single photo cannot close a circle; leaving the strip open";
    openState_ = OpenState::kOpen;
  }
  float closing = 0;
  if (openState_ == OpenState::kClosed) {
    leftEnd_->left = rightEnd_;
    rightEnd_->right = leftEnd_;
    correlatePair(*rightEnd_, *leftEnd_, 0.2f, 0.9f, *leftEnd_);
    closing = leftEnd_->shift;
  }
  computeOverlap(*leftEnd_);
  finalise(*leftEnd_);
  if (!rightEnd_->blendedTexture) finalise(*rightEnd_);
  // Anything never finalised (cannot happen in a well-formed strip) is finalised now, so no
  // frame silently goes missing from the picture.
  for (auto& f : frames_)
    if (!f->blendedTexture && f->frameTexture) finalise(*f);
  for (auto& f : frames_) {
    f->frameTexture.reset();
    f->correlationImage.clear();
    f->correlationImage.shrink_to_fit();
  }
  stitch_.reset();
  ahead_.clear();
  spareAhead_.clear();
  aheadFrame_.reset();
  planes_.reset();
  // What the capture no longer needs goes back to the system before the export allocates.
  releaseCachedPixelBuffers();

  if (openState_ == OpenState::kClosed && subpixelPeak_ && fineAlignment_) {
    // The closing error goes to the pairs least sure of their shift. Frame k from the right end
    // holds the shift to its left neighbour; the left end's is the closing pair's.
    std::vector<float> shifts, sigmas;
    fram* g = rightEnd_;
    for (int k = 0; k < frameCount_; ++k, g = g->left) {
      shifts.push_back(g->shift);
      sigmas.push_back(g->shiftSigma);
    }
    shareClosingError(shifts, sigmas, halfFovX_);
    g = rightEnd_;
    for (int k = 0; k < frameCount_; ++k, g = g->left) {
      g->shift = shifts[k];
      if (k + 1 < frameCount_) g->left->yaw = g->yaw + 2 * halfFovX_ * g->shift;
    }
    closing = leftEnd_->shift;
  }
  const StripSpan span = spanOfStrip(leftEnd_->yaw, rightEnd_->yaw, halfFovX_, closing,
                                     openState_ == OpenState::kClosed);
  fovDegrees_ = span.fovDegrees;
  halfFovX_ = span.halfFovX;
  focal_ = 0.5f * frameWidth_ / std::tan(halfFovX_);
  fram* f = rightEnd_;
  placeFrame(*f, halfFovX_);
  for (int k = 1; k < frameCount_; ++k) {
    fram* next = f->left;
    placeFrame(*next, f->yaw + 2 * halfFovX_ * f->shift);
    f = next;
  }
  const float d =
      std::atan(frameHeight_ / std::sqrt(4 * focal_ * focal_ + frameWidth_ * frameWidth_));
  pitchMin = -d;
  pitchMax = d;
  yawMin = 0;
  yawMax = openState_ == OpenState::kOpen ? leftEnd_->yaw + halfFovX_ : 0;
  fovMin = 0.2f;
  fovMax = std::min(2 * d, static_cast<float>(std::numbers::pi / 2));
  viewYaw = direction_ == TurnDirection::kLeft ? 0 : yawMax;
  viewPitch = 0;
  viewFov = std::min(1.0f, fovMax);
  LOG(INFO) << "pano: finished " << frameCount_ << " frames, "
            << (openState_ == OpenState::kClosed ? "closed" : "open") << ", " << fovDegrees_
            << " degrees";
}

std::vector<FrameReport> pano::frameReports() const {
  std::vector<FrameReport> out;
  const fram* f = rightEnd_;
  for (int k = 0; k < frameCount_ && f; ++k, f = f->left) {
    out.push_back({f->index, f->yaw, f->shift, f->verticalShift, f->gain, f->peakValue,
                   static_cast<float>(f->shiftSigma * 180 / std::numbers::pi), f->seamNcc,
                   f->peakSharpness, f->fineWindows});
  }
  return out;
}

}  // namespace kv::capture
