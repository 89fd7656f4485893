/*
 * Builds DeviceProfile values, either from the running machine through uname or as a simulated
 * phone or tablet, and renders DeviceHardware's platform string from its profile.
 */
#include "capture/session/DeviceHardware.h"

#include <sys/utsname.h>

#include <thread>

#include "capture/session/DeviceCategory.h"

namespace kv::capture {

DeviceProfile DeviceProfile::current() {
  DeviceProfile d;
  struct utsname u {};
  if (::uname(&u) == 0) {
    d.platform = u.machine;
    d.model = u.sysname;
  }
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency reports 0 when the count is unknown, so at least one core is kept.
  d.coresCount = n == 0 ? 1 : static_cast<int>(n);
  d.screenWidthPoints = 320;
  d.screenScale = 1;
  return d;
}

DeviceProfile DeviceProfile::simulated(const std::string& platform) {
  DeviceProfile d;
  d.platform = platform;
  d.model = "simulated";
  d.coresCount = 2;
  // Prefix test: "iPad3,1" gives a tablet 768 points wide.
  d.isPad = platform.rfind("iPad", 0) == 0;
  d.screenWidthPoints = d.isPad ? 768 : 320;
  d.screenScale = 2;
  return d;
}

std::string DeviceHardware::platformString() const {
  return std::string(capture::platformString(profile_));
}

}  // namespace kv::capture
