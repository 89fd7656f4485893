// PreviewPanoramaViewController / PreviewMissionViewController (each with _Phone and _Pad
// variants): the stitched panorama right after a capture, shown full screen with "Next". Next
// creates the Panorama record (image, thumbnail, place) in a store context of its own and pushes
// the gallery's edit screen on it (edit type 0, or 2 with the mission); when the edit screen
// saves, that context is saved and merged into the gallery's, and the delegate (the shooting
// screen) hears whether it was saved and whether to close.
// Lives on the main thread; owned by the shooting screen's navigation controller.
#pragma once

#include <memory>

#include "app/Collaborators.h"
#include "capture/session/PanoramaExport.h"
#include "screens/PanoramaLocalEditViewController.h"
#include "screens/PostCaptureView.h"
#include "screens/RemoteMission.h"
#include "ui/Overlays.h"
#include "ui/ViewController.h"

namespace kv::screens {

class PreviewViewController;

class PreviewViewControllerDelegate {
 public:
  virtual ~PreviewViewControllerDelegate() = default;
  virtual void previewViewControllerDidFinish(PreviewViewController& preview, bool save,
                                              bool dismissWhenDone) = 0;
};

class PreviewViewController : public ui::ViewController, public PanoramaEditDelegate {
 public:
  PreviewViewController(const app::Collaborators& c, capture::CapturedPanorama captured,
                        std::shared_ptr<RemoteMission> mission);
  ~PreviewViewController() override;
  void setDelegate(WeakPtr<PreviewViewControllerDelegate> d) { delegate_ = std::move(d); }
  const capture::CapturedPanorama& captured() const { return captured_; }
  const std::shared_ptr<RemoteMission>& mission() const { return mission_; }
  // The post-capture viewer (null before the view loads).
  PostCaptureView* viewer() const { return viewer_; }
  // The capture's turning direction (+1 left, -1 right): the viewer's first rotation follows it.
  void setDirection(int direction) { direction_ = direction; }

  // "Next".
  void done();
  // The new record in `context` (nothing without image data or attributes).
  store::Panorama* newPanoramaInManagedObjectContext(store::Context& context);

  void panoramaLocalEditViewControllerDidFinish(PanoramaLocalEditViewController& edit, bool save,
                                                bool dismiss) override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 protected:
  // What cancelling the edit screen with dismissal reports (the mission preview closes).
  virtual bool dismissWhenCancelled() const = 0;

 private:
  app::Collaborators collaborators_;
  capture::CapturedPanorama captured_;
  std::shared_ptr<RemoteMission> mission_;
  PostCaptureView* viewer_ = nullptr;
  int direction_ = 1;
  WeakPtr<PreviewViewControllerDelegate> delegate_;
  WeakFactory<PreviewViewController> weak_{this};  // keep last
};

class PreviewPanoramaViewController : public PreviewViewController {
 public:
  PreviewPanoramaViewController(const app::Collaborators& c, capture::CapturedPanorama captured)
      : PreviewViewController(c, std::move(captured), nullptr) {}

 protected:
  bool dismissWhenCancelled() const override { return false; }
};
class PreviewPanoramaViewController_Phone : public PreviewPanoramaViewController {
  using PreviewPanoramaViewController::PreviewPanoramaViewController;
};
class PreviewPanoramaViewController_Pad : public PreviewPanoramaViewController {
  using PreviewPanoramaViewController::PreviewPanoramaViewController;
};

class PreviewMissionViewController : public PreviewViewController {
 public:
  PreviewMissionViewController(const app::Collaborators& c, capture::CapturedPanorama captured,
                               std::shared_ptr<RemoteMission> mission)
      : PreviewViewController(c, std::move(captured), std::move(mission)) {}

 protected:
  bool dismissWhenCancelled() const override { return true; }
};
class PreviewMissionViewController_Phone : public PreviewMissionViewController {
  using PreviewMissionViewController::PreviewMissionViewController;
};
class PreviewMissionViewController_Pad : public PreviewMissionViewController {
  using PreviewMissionViewController::PreviewMissionViewController;
};

}  // namespace kv::screens
