#include "app/RootScreens.h"

#include "platform/CrashReporter.h"
#include "service/publishing/SyncManager.h"

namespace kv::app {

void CameraViewController::presentCameraViewControllerAnimated(bool /*animated*/) {
  platform::CrashReporter::shared().leaveBreadcrumb("presentCameraViewControllerAnimated");
  ++cameraPresentations_;
}

void ProfileViewController::updateLocalPanoramaStateReadyForPanorama(store::Panorama* panorama) {
  if (panorama && collaborators().syncManager) {
    collaborators().syncManager->publisher().markReady(*panorama);
  }
}

}  // namespace kv::app
