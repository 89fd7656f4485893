#include "capture/session/EngineManager.h"

#include <chrono>
#include <system_error>

#include "capture/stitch/output/AutoSaveDirectory.h"
#include "capture/stitch/output/SeamReport.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace kv::capture {
namespace {

// Size of the auto-save preview: a phone's gallery row, or a tablet's, in pixels.
struct ThumbSize {
  int width, height;
};
ThumbSize equiThumbSize(const DeviceProfile& d) {
  ThumbSize s = d.isPad ? ThumbSize{758, 180} : ThumbSize{310, 90};
  if (d.screenScale == 2) {
    s.width *= 2;
    s.height *= 2;
  }
  return s;
}
constexpr int kEquiThumbMaxWidth = 8191;

}  // namespace

EngineManager::EngineManager(EngineLoops loops, double focalLengthMm, DeviceProfile device,
                             std::filesystem::path documents, EngineEvents& events)
    : loops_(loops),
      focalLength_(focalLengthMm),
      device_(std::move(device)),
      documents_(std::move(documents)),
      events_(events),
      shM_(std::make_unique<ShootingManager>(loops.engine.clock())) {
  // Nobody else sees the shooting state yet, so it is set up here, before it is published.
  shM_->setFocalLength(focalLength_);
  shM_->reset();
  loops_.engine.postAndWait([this] { setUp(); });
}

EngineManager::~EngineManager() {
  // Only tests destroy an engine manager (the application keeps its one for the process's life).
  loops_.engine.cancelTasksFor(this);
  loops_.engine.postAndWait([this] { pano_.reset(); });
  // The engine posts no more now; what it posted to the orientation thread for the shooting state
  // must not run once that state is freed with this manager: the queued tasks are dropped, and
  // one that the orientation thread has already begun is waited for (cancelling does not stop a
  // running task; a reset running there wrote to the freed state in a screen test).
  loops_.orientation.cancelTasksFor(shM_.get());
  loops_.orientation.postAndWait([] {});
}

void EngineManager::assertOnThread() const {
  DCHECK(loops_.engine.runsTasksOnCurrentThread())
      << "EngineManager is used on the engine thread only, called from another";
}

void EngineManager::setUp() {
  assertOnThread();
  pano_ = std::make_unique<pano>();
  pano_->clear();
}

pano& EngineManager::panorama() {
  assertOnThread();
  return *pano_;
}

void EngineManager::reInit() {
  assertOnThread();
  images_.clear();
  pano_->clear();
  ShootingManager* sh = shM_.get();
  loops_.orientation.post([sh] { sh->reset(); }, sh);
}

void EngineManager::startShooting(bool hd, bool autoSave, int maxFovX, bool fullResolution) {
  assertOnThread();
  isStitchingHD_ = hd;
  autoSave_ = autoSave;
  fullResolution_ = fullResolution;
  images_.clear();
  ShootingManager* sh = shM_.get();
  loops_.orientation.post([sh, maxFovX] { sh->start(maxFovX); }, sh);
  pano_->setUp(static_cast<float>(focalLength_), OpenState::kUndecided, 3, kDefaultTolerance, !hd);
}

void EngineManager::loadImage(Photo photo) {
  assertOnThread();
  if (!photo.imageData) {
    LOG(ERROR) << "engine: photo without orientation data dropped";
    return;
  }
  const auto t0 = std::chrono::steady_clock::now();
  // The tracker wrote the direction before the photo was posted here.
  const auto direction = turnDirectionFromSign(shM_->direction());
  Status s = pano_->loadImage(photo.imageBytes, *photo.imageData, direction);
  stitchSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!s)
    LOG(WARNING) << "engine: photo " << pano_->frameCount() << " dropped: " << s.error().message;
  // Kept in the order the panorama numbers its photos (one index per photo handed to it).
  if (autoSave_ || fullResolution_) images_.push_back(std::move(photo));
}

std::filesystem::path EngineManager::autoSaveDirectory() const {
  return documents_ / kAutoSaveFolder / kAutoSaveSubfolder;
}

void EngineManager::finishShooting() {
  assertOnThread();
  const auto t0 = std::chrono::steady_clock::now();
  const bool fullCircle = shM_->isFullCircle();
  pano_->finish(fullCircle ? OpenState::kClosed : OpenState::kOpen);
  stitchSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const int fovx = pano_->fovDegrees();
  shM_->setResultFovX(fovx);

  if (autoSave_) {
    const std::filesystem::path dir = autoSaveDirectory();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    if (ec) LOG(WARNING) << "auto-save: cannot create " << dir << ": " << ec.message();
    const ThumbSize thumb = equiThumbSize(device_);
    if (Status s = pano_->writeEquirect(dir / kEquiThumbFile, thumb.height, thumb.width,
                                        kEquiThumbMaxWidth);
        !s) {
      LOG(WARNING) << "auto-save: " << kEquiThumbFile << ": " << s.error().message;
    }
    CaptureRecord record;
    record.ori = images_.size() > 1 ? shM_->direction() : 0;
    record.is360 = fullCircle;
    record.fullres = isStitchingHD_;
    std::vector<std::vector<std::uint8_t>> photos;
    for (Photo& p : images_) {
      record.images.push_back(*p.imageData);
      // The full-resolution export reads the photos again: the auto-save gets copies.
      photos.push_back(fullResolution_ ? p.imageBytes : std::move(p.imageBytes));
    }
    if (!fullResolution_) images_.clear();
    EngineEvents* events = &events_;
    platform::RunLoop* main = &loops_.main;
    loops_.background.post([dir, record = std::move(record), photos = std::move(photos),
                            seams = pano_->frameReports(), events, main] {
      if (Status s = writeAutoSaveDirectory(dir, record, photos); !s) {
        LOG(WARNING) << "auto-save: " << s.error().message;
      }
      if (Status s = writeSeamReport(dir, seams); !s) {
        LOG(WARNING) << "auto-save: " << kSeamsFile << ": " << s.error().message;
      }
      main->post([events] { events->doneAutoSaving(); }, platform::cancellationToken(events));
    });
  }

  EngineEvents* events = &events_;
  loops_.main.post([events, fovx] { events->doneStitching(fovx); },
                   platform::cancellationToken(events));
}

Status EngineManager::genEqui(const std::filesystem::path& name, int height, int width,
                              int maxWidth) {
  assertOnThread();
  if (fullResolution_ && !images_.empty()) {
    // The photos are decoded again at full size on a worker while this thread waits in the
    // export, so reading images_ from there is safe: nothing changes it meanwhile.
    const std::vector<Photo>& photos = images_;
    auto jpeg = pano_->encodeEquirectFullResolution(
        [&photos](int index) -> Result<std::vector<std::uint8_t>> {
          if (index < 0 || index >= static_cast<int>(photos.size())) {
            return Error("no photo " + std::to_string(index) + " kept");
          }
          return photos[index].imageBytes;
        },
        maxWidth);
    if (jpeg) return platform::writeFileAtomically(name, *jpeg);
    LOG(WARNING) << "engine: full-resolution export failed (" << jpeg.error().message
                 << "); writing the panorama at " << height << " pixels";
  }
  return pano_->writeEquirect(name, height, width, maxWidth);
}

}  // namespace kv::capture
