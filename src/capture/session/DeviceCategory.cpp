/*
 * Maps a device's machine name to a type number, a display name, the rear camera's 35 mm focal
 * length and the saved panorama's height. platformType tries exact names first, then numbered
 * family prefixes, then bare family prefixes, then simulator names. The name table is indexed by
 * that number, and shooterResolutionHeight goes through the display name.
 */
#include "capture/session/DeviceCategory.h"

#include <array>
#include <string>

namespace kv::capture {
namespace {

// substr clamps to the string's length, so a string shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

int platformType(const DeviceProfile& device) {
  const std::string_view p = device.platform;
  // Exact names are checked first: iPhone1,1 and iPhone1,2 share the prefix iPhone1, which has no
  // prefix rule.
  if (p == "iFPGA") return kIFPGA;
  if (p == "iPhone1,1") return kIPhone1G;
  if (p == "iPhone1,2") return kIPhone3G;
  if (startsWith(p, "iPhone2")) return kIPhone3GS;
  if (startsWith(p, "iPhone3")) return kIPhone4;
  if (startsWith(p, "iPhone4")) return kIPhone4S;
  if (startsWith(p, "iPhone5")) return kIPhone5;
  // iPodN and iPadN for N from 1 to 4 map onto consecutive types. For example, iPad3,4 gives
  // kIPad1G + 2 = 17.
  for (int i = 1; i <= 4; ++i) {
    if (startsWith(p, "iPod" + std::to_string(i))) return kIPod1G + i - 1;
  }
  for (int i = 1; i <= 4; ++i) {
    if (startsWith(p, "iPad" + std::to_string(i))) return kIPad1G + i - 1;
  }
  if (startsWith(p, "AppleTV2")) return kAppleTV2G;
  if (startsWith(p, "AppleTV3")) return kAppleTV3G;
  // Bare family prefixes come only after the numbered ones, so they catch unlisted generations
  // such as iPhone7,2.
  if (startsWith(p, "iPhone")) return kUnknownIPhone;
  if (startsWith(p, "iPod")) return kUnknownIPod;
  if (startsWith(p, "iPad")) return kUnknownIPad;
  if (startsWith(p, "AppleTV")) return kUnknownAppleTV;
  // Names ending in 86, such as i386, and x86_64 are simulators, told apart by screen width: below
  // 768 points is a phone, otherwise a pad.
  if (endsWith(p, "86") || p == "x86_64") {
    return device.screenWidthPoints < 768 ? kSimulatorPhone : kSimulatorPad;
  }
  return kUnknownDevice;
}

std::string_view platformNameForType(int type) {
  static constexpr std::array<std::string_view, 27> kNames = {
      "Unknown iOS device", "iPhone Simulator", "iPhone Simulator", "iPad Simulator",
      "Apple TV Simulator", "iPhone 1G",        "iPhone 3G",        "iPhone 3GS",
      "iPhone 4",           "iPhone 4S",        "iPhone 5",         "iPod touch 1G",
      "iPod touch 2G",      "iPod touch 3G",    "iPod touch 4G",    "iPad 1G",
      "iPad 2G",            "iPad 3G",          "iPad 4G",          "Apple TV 2G",
      "Apple TV 3G",        "Apple TV 4G",      "Unknown iPhone",   "Unknown iPod",
      "Unknown iPad",       "Unknown Apple TV", "iFPGA"};
  // Negative numbers and numbers of 27 and above fall back to entry 0.
  if (type < 0 || type >= static_cast<int>(kNames.size())) return kNames[0];
  return kNames[type];
}

std::string_view platformString(const DeviceProfile& device) {
  return platformNameForType(platformType(device));
}

double focalLength35(std::string_view platform) {
  // Single-precision values widened to double, as the camera reported them.
  struct Entry {
    std::string_view prefix;
    float f35;
  };
  // No listed prefix starts another, so the first match is the only match and the order doesn't
  // matter.
  static constexpr Entry kTable[] = {{"iPod4", 41.363f},  {"iPad2", 41.971f},
                                     {"iPad3", 32.385f},  {"iPhone4", 31.89f},
                                     {"iPhone3", 32.666f}, {"iPhone2", 39.0f}};
  for (const auto& e : kTable) {
    // The float is widened, so an iPhone4 name gives 31.889999389648438 rather than 31.89.
    if (startsWith(platform, e.prefix)) return static_cast<double>(e.f35);
  }
  return 34.0;
}

int shooterResolutionHeight(const DeviceProfile& device) {
  const std::string_view name = platformString(device);
  // Matched by display name, so every iPhone2, iPhone3, iPad2 and iPod4 machine name gets 800.
  if (name == "iPhone 3GS" || name == "iPhone 4" || name == "iPad 2G" || name == "iPod touch 4G") {
    return 800;
  }
  return 1300;
}

}  // namespace kv::capture
