// DeviceHardware: what the capture subsystem knows about the device it runs on. On a phone these
// are system queries (the machine name "hw.machine", the model "hw.model", the processor count
// "hw.ncpu"); here a DeviceProfile carries them, so the simulated rig can be any device and tests
// can name one. The device tables (type, name, focal length, output height) are in
// DeviceCategory.h. Value types; no thread affinity.
#pragma once

#include <string>

namespace kv::capture {

struct DeviceProfile {
  std::string platform;      // machine name, e.g. "iPhone4,1"; "x86_64" on a desktop
  std::string model;         // model name, e.g. "N94AP"
  int coresCount = 1;
  double screenWidthPoints = 320;
  double screenScale = 2;    // 1 when the screen has no scale
  bool isPad = false;        // user-interface idiom

  // The machine this process runs on (uname), with its processor count.
  static DeviceProfile current();
  // A device as the simulated rig presents it: the machine name given (for example
  // "iPhone4,1" or "iPad3,1"), two cores, and the screen of that kind of device.
  static DeviceProfile simulated(const std::string& platform);
};

class DeviceHardware {
 public:
  explicit DeviceHardware(DeviceProfile profile) : profile_(std::move(profile)) {}

  const std::string& platform() const { return profile_.platform; }
  const std::string& model() const { return profile_.model; }
  int coresCount() const { return profile_.coresCount; }
  std::string platformString() const;
  const DeviceProfile& profile() const { return profile_; }

 private:
  DeviceProfile profile_;
};

}  // namespace kv::capture
