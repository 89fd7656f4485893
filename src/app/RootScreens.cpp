#include "app/RootScreens.h"

#include "platform/CrashReporter.h"

namespace kv::app {

void CameraViewController::presentCameraViewControllerAnimated(bool /*animated*/) {
  platform::CrashReporter::shared().leaveBreadcrumb("presentCameraViewControllerAnimated");
  ++cameraPresentations_;
}

}  // namespace kv::app
