// The device tables: the device type and name by machine name, the camera's 35 mm equivalent
// focal length, and the height of the saved panorama. Pure functions of a DeviceProfile.
#pragma once

#include <string_view>

#include "capture/session/DeviceHardware.h"

namespace kv::capture {

// Device types, as the platform numbered them.
enum PlatformType : int {
  kUnknownDevice = 0,
  kSimulatorPhoneType = 1,  // in the name table only
  kSimulatorPhone = 2,
  kSimulatorPad = 3,
  kAppleTVSimulator = 4,  // in the name table only
  kIPhone1G = 5,
  kIPhone3G = 6,
  kIPhone3GS = 7,
  kIPhone4 = 8,
  kIPhone4S = 9,
  kIPhone5 = 10,
  kIPod1G = 11,
  kIPod4G = 14,
  kIPad1G = 15,
  kIPad4G = 18,
  kAppleTV2G = 19,
  kAppleTV3G = 20,
  kAppleTV4G = 21,  // in the name table only
  kUnknownIPhone = 22,
  kUnknownIPod = 23,
  kUnknownIPad = 24,
  kUnknownAppleTV = 25,
  kIFPGA = 26,
};

int platformType(const DeviceProfile& device);
// The device's name ("iPhone 4S"); "Unknown iOS device" for a type the table lacks.
std::string_view platformNameForType(int type);
std::string_view platformString(const DeviceProfile& device);
// 35 mm equivalent focal length of the rear camera, by machine-name prefix (mm).
double focalLength35(std::string_view platform);
// Height in pixels of the saved panorama: 800 on the slowest supported devices, else 1300.
int shooterResolutionHeight(const DeviceProfile& device);

}  // namespace kv::capture
