// pano: the panorama being stitched, the strip of frames it grows while the user shoots, and
// the blend and export of the result. This is the CPU stitching engine.
//
// Lives on the engine thread (all calls from one thread; it is not thread-safe). It may use a
// second worker thread internally for pixel loops. Owned by the capture session for the life of
// the process; `clear` ends one capture.
//
// Usage (what a capture session does, on its engine thread):
//   pano p;
//   p.setUp(focalMm, OpenState::kUndecided, /*correlationExponent=*/3, kDefaultTolerance, lowRes);
//   for each photo: p.loadImage(jpegBytes, imageData, direction);   // or the calls below
//   p.finish(isFullCircle ? OpenState::kClosed : OpenState::kOpen);
//   p.fovDegrees();                                  // the result's horizontal field of view
//   p.writeEquirect(path, /*height=*/1300, /*width=*/0, /*maxWidth=*/0);
//   p.clear();
//
// Geometry: yaw in radians grows to the left. Frame k is a flat rectangle frameWidth x
// frameHeight (millimetres, 35 mm equivalent) at distance `focal`, turned by its yaw. Photos
// arrive as the camera delivers them: the sensor's landscape layout with the picture on its side
// (scene top along the image's left edge, EXIF orientation 6), 4:2:0 JPEG; the engine turns them
// by 90 degrees minus the roll.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/stitch/Image.h"
#include "capture/stitch/ImageData.h"
#include "capture/stitch/StripLayout.h"
#include "capture/stitch/fram.h"
#include "platform/Result.h"

namespace kv::capture {

class stitch;

// 8 degrees: the largest roll the engine straightens.
inline constexpr float kDefaultTolerance = 0.1396263f;

// One frame's alignment, for diagnosis (kelvora stitch --report) and tests.
struct FrameReport {
  int index = 0;    // photo number
  float yaw = 0;    // radians, after finish's relayout
  float shift = 0;  // fraction of the frame width to the left neighbour
  float verticalShift = 0;
  float gain = 1;
  float peakValue = 0;          // 0 when the window midpoint was used
  float shiftSigmaDegrees = 0;  // standard error of the shift (0: not measured)
  float seamNcc = 0;            // NCC of the overlap at the shift (0: not measured)
  float peakSharpness = 0;      // curvature of the matched windows' peaks across columns
  int fineWindows = 0;          // windows of the overlap that agreed on the shift
};

class pano {
 public:
  pano();
  ~pano();
  pano(const pano&) = delete;
  pano& operator=(const pano&) = delete;

  // Starts a capture. focal: 35 mm equivalent millimetres; openState: closed, open or decided
  // by finish; correlationExponent 3 gives 128 x 128 correlation images; tolerance: largest
  // corrected roll (radians); lowRes: 512 instead of 1024 pixel frames.
  void setUp(float focal, OpenState openState = OpenState::kUndecided, int correlationExponent = 3,
             float tolerance = kDefaultTolerance, bool lowRes = false);

  // Adds the first photo. A photo that cannot be decoded is an error and changes nothing.
  Status addFirstPhoto(std::span<const std::uint8_t> jpeg, float roll);
  // kLeft: the user turns left and new frames go on the left; kRight: on the right. Before
  // photo 2.
  void setDirection(TurnDirection direction);
  // Adds a further photo; y1, y2: the expected yaw distance to the previous photo (radians).
  // A photo that cannot be decoded is an error and is dropped; its yaw window is carried over
  // to the next photo so the following alignment still searches the right place.
  Status addPhoto(std::span<const std::uint8_t> jpeg, float roll, float y1, float y2);
  // Decodes photos before they are added, on worker threads (two photos at a time), so that
  // decoding the next photos overlaps the alignment of the one being added: for re-stitching a
  // recorded capture, where the photos are already on disk. Call it with each photo in the order
  // they will be added, ahead of the add (beyond two, a photo waits until one ahead of it is
  // taken). The caller keeps the bytes alive and unchanged until they are added (or until clear
  // or the destructor). An add with the same bytes (address and size) takes the
  // decoded planes; other bytes discard them. A photo the worker cannot decode is decoded again
  // on the engine thread, so errors are the same as without decoding ahead. Given the roll the
  // photo will be added with, the worker also renders its frame (the same pixels as the add
  // would render), so that the add only aligns and blends while the worker is on the next photo.
  void decodeAhead(std::span<const std::uint8_t> jpeg, std::optional<float> roll = std::nullopt);
  // The session's rule: the first photo, then setDirection before the second, then addPhoto.
  // The photo's pitch (data.p) levels its images for the fine alignment.
  Status loadImage(std::span<const std::uint8_t> jpeg, const ImageData& data,
                   TurnDirection direction);

  // Aligns the last photo, decides open or closed (kUndecided: from the strip's span unless
  // setUp decided), blends, and lays the frames out. Does nothing without frames.
  void finish(OpenState open);
  // Frees all frames and buffers; a new capture starts with setUp.
  void clear();

  // Writes the panorama as a JPEG (quality 95), upright, equirectangular (columns linear in yaw,
  // decreasing from left to right; rows linear in pitch; the same angle per pixel both ways).
  // width 0: the width follows from the height (square pixels), limited to maxWidth when
  // maxWidth > 0 (the height then shrinks). Calls finish(kUndecided) first when still capturing.
  Status writeEquirect(const std::filesystem::path& path, int height, int width = 0,
                       int maxWidth = 0);
  // The same image, as pixels (for thumbnails and tests).
  Result<RgbImage> renderEquirect(int height, int width = 0, int maxWidth = 0);
  // The same image as JPEG bytes.
  Result<std::vector<std::uint8_t>> encodeEquirect(int height, int width = 0, int maxWidth = 0);

  // Full resolution: the same panorama (the same frames at the same places, the same blend) at
  // the photos' own scale, from the photos decoded again at full size. The frames are rendered
  // at fullResolutionFrameSize(); only a band of rows of every frame is kept at a time, so the
  // memory stays near bandBytes (besides the finished panorama's JPEG), at the cost of decoding
  // each photo once per band. `photo(index)` returns photo `index` (fram::index) of the
  // capture; it is called on the engine thread or on the "photo decode" worker, one call at a
  // time. maxWidth > 0 limits the width (the height shrinks). Finishes first when still
  // capturing.
  using PhotoSource = std::function<Result<std::vector<std::uint8_t>>(int index)>;
  static constexpr std::size_t kFullResolutionBandBytes = std::size_t{160} << 20;
  Result<std::vector<std::uint8_t>> encodeEquirectFullResolution(
      const PhotoSource& photo, int maxWidth = 0, std::size_t bandBytes = kFullResolutionBandBytes);
  // That panorama's height (before maxWidth) and its frames' size; 0 before the first photo.
  int fullResolutionHeight() const;
  int fullResolutionFrameSize() const;

  // Composes a perspective view (yaw, pitch in radians, vertical field of view fovY) of the
  // finalised frames, as the post-capture viewer shows it; alpha 0 where no frame covers.
  RgbaImage composeView(float yaw, float pitch, float fovY, int width, int height) const;

  // Diagnostics and tests: when true (the default) the correlation peak is refined to a
  // fraction of a pixel, allowing for the cameras' pitch (see refinePeak); false keeps the
  // integer peak.
  void setSubpixelPeak(bool on) { subpixelPeak_ = on; }
  // When true (the default, and only with the sub-pixel peak) each pair is checked at four
  // times the correlation's scale on windows with texture in both directions (FineAlign), and
  // closing the circle gives its error to the pairs that are least sure of their shift.
  void setFineAlignment(bool on) { fineAlignment_ = on; }

  // --- State -------------------------------------------------------------------------------
  int frameCount() const { return frameCount_; }
  OpenState openState() const { return openState_; }
  int fovDegrees() const { return fovDegrees_; }
  TurnDirection direction() const { return direction_; }
  int frameSize() const { return frameSize_; }
  int decodeScale() const { return decodeScale_; }
  int imageWidth() const { return imageWidth_; }
  int imageHeight() const { return imageHeight_; }
  float halfFovX() const { return halfFovX_; }
  float focal() const { return focal_; }
  float frameWidth() const { return frameWidth_; }
  float frameHeight() const { return frameHeight_; }
  float cropInvWidth() const { return cropInvWidth_; }
  float cropInvHeight() const { return cropInvHeight_; }
  bool isStitching() const { return stitch_ != nullptr; }
  const fram* rightEnd() const { return rightEnd_; }
  const fram* leftEnd() const { return leftEnd_; }
  // Frames from rightEnd following the left links (frameCount of them).
  std::vector<FrameReport> frameReports() const;

  // View limits and view state of the post-capture viewer (radians).
  float pitchMin = -1, pitchMax = 1, yawMin = -3, yawMax = 3, fovMin = 0.2f, fovMax = 1.5f;
  float viewYaw = 0, viewPitch = 0, viewFov = 1;

 private:
  friend class PanoTestPeer;
  struct Planes;
  struct Export;
  struct Ahead;

  // Finishes if still capturing, checks the size and plans which frames each column samples.
  Result<Export> planExport(int height, int width, int maxWidth);
  // Renders and encodes the plan's rows in chunks on both cores; band(r0, r1) is called before
  // rows [r0, r1) are rendered, for each band of about bandRows rows (whole JPEG chunks), and may
  // fail.
  Result<std::vector<std::uint8_t>> encodePlan(const Export& plan, int bandRows,
                                               const std::function<Status(int, int)>& band);
  Status decode(std::span<const std::uint8_t> jpeg);
  // Takes the photo decoded ahead when it is these bytes and fits the capture.
  bool takeAhead(std::span<const std::uint8_t> jpeg);
  // Starts the photos offered ahead that are due.
  void startAhead();
  void computeGeometry();
  void renderFrame(fram& f, float roll);
  void placeFrame(fram& f, float yaw);
  fram* newFrame();
  void alignPrevious(float lo, float hi);
  void computeImages(fram& f);
  void correlatePair(const fram& a, const fram& b, float lo, float hi, fram& result);
  void computeOverlap(fram& f);
  void finalise(fram& f);
  void releaseFrameTexture(fram& f);
  void window(float& lo, float& hi) const;

  // Strip.
  std::vector<std::unique_ptr<fram>> frames_;  // owns every frame, in order of arrival
  fram* rightEnd_ = nullptr;
  fram* leftEnd_ = nullptr;
  int frameCount_ = 0;
  TurnDirection direction_ = TurnDirection::kNone;
  int photoIndex_ = 0;  // photos offered so far (dropped ones included)

  // Geometry (millimetres, radians).
  float frameWidth_ = 0, frameHeight_ = 0;
  float halfFovX_ = 0;
  float focal_ = 0;
  OpenState openState_ = OpenState::kUndecided;
  int fovDegrees_ = 0;
  int correlationSize_ = kCorrelationSize;
  int frameSize_ = 1024;
  float tolerance_ = kDefaultTolerance;
  float cropInvWidth_ = 0, cropInvHeight_ = 0;
  bool portrait_ = true;
  float prevY1_ = 0, prevY2_ = 0;
  float carriedY_ = 0;   // expected yaw distance of dropped photos, added to the next window
  float nextPitch_ = 0;  // the tracker's pitch for the photo being added (loadImage)

  // Decoding.
  int decodeScale_ = 0;
  int imageWidth_ = 0, imageHeight_ = 0;
  int photoWidth_ = 0, photoHeight_ = 0;  // the photos' own size
  std::unique_ptr<Planes> planes_;
  // Photos offered ahead, in the order they will be added (the first two started), and spent
  // ones kept for their planes.
  std::deque<std::unique_ptr<Ahead>> ahead_, spareAhead_;
  // The frame the worker rendered for the photo being added, and the roll it used.
  std::unique_ptr<MipRgb> aheadFrame_;
  float aheadRoll_ = 0;

  std::unique_ptr<stitch> stitch_;
  bool subpixelPeak_ = true;
  bool fineAlignment_ = true;
};

}  // namespace kv::capture
