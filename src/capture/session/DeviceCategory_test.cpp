/*
 * Checks the device tables row by row. For each machine name and screen width it checks the type
 * number, the display name, the focal length and the panorama height. A second test reads
 * name-table entries that platformType never returns, plus one type beyond the table.
 */
#include "capture/session/DeviceCategory.h"

#include <gtest/gtest.h>

namespace kv::capture {
namespace {

// The default width of 320 points puts simulator rows on the phone side unless a row gives another
// width.
DeviceProfile device(const char* platform, double width = 320) {
  DeviceProfile d;
  d.platform = platform;
  d.screenWidthPoints = width;
  return d;
}

TEST(DeviceCategory, TypeNameFocalLengthAndHeight) {
  // The expected focal lengths are the float table values widened to double, so EXPECT_EQ can
  // compare them exactly. Names without a table entry expect the default 34.
  const struct {
    const char* platform;
    double width;
    int type;
    const char* name;
    double f35;
    int height;
  } cases[] = {
      {"iPhone4,1", 320, 9, "iPhone 4S", 31.889999389648438, 1300},
      {"iPhone3,1", 320, 8, "iPhone 4", 32.66600036621094, 800},
      {"iPhone2,1", 320, 7, "iPhone 3GS", 39, 800},
      {"iPhone1,1", 320, 5, "iPhone 1G", 34, 1300},
      {"iPhone1,2", 320, 6, "iPhone 3G", 34, 1300},
      {"iPhone5,2", 320, 10, "iPhone 5", 34, 1300},
      {"iPhone7,2", 320, 22, "Unknown iPhone", 34, 1300},
      {"iPod4,1", 320, 14, "iPod touch 4G", 41.362998962402344, 800},
      {"iPod1,1", 320, 11, "iPod touch 1G", 34, 1300},
      {"iPod9,1", 320, 23, "Unknown iPod", 34, 1300},
      {"iPad2,1", 768, 16, "iPad 2G", 41.97100067138672, 800},
      {"iPad3,4", 768, 17, "iPad 3G", 32.3849983215332, 1300},
      {"iPad6,1", 768, 24, "Unknown iPad", 34, 1300},
      {"AppleTV2,1", 320, 19, "Apple TV 2G", 34, 1300},
      {"AppleTV3,1", 320, 20, "Apple TV 3G", 34, 1300},
      {"AppleTV5,3", 320, 25, "Unknown Apple TV", 34, 1300},
      {"iFPGA", 320, 26, "iFPGA", 34, 1300},
      {"x86_64", 320, 2, "iPhone Simulator", 34, 1300},
      {"i386", 1024, 3, "iPad Simulator", 34, 1300},
      {"aarch64", 320, 0, "Unknown iOS device", 34, 1300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    const DeviceProfile d = device(c.platform, c.width);
    EXPECT_EQ(platformType(d), c.type);
    EXPECT_EQ(platformString(d), c.name);
    // focalLength35 takes the raw machine name rather than the profile.
    EXPECT_EQ(focalLength35(c.platform), c.f35);
    EXPECT_EQ(shooterResolutionHeight(d), c.height);
  }
}

TEST(DeviceCategory, NameTableHoldsTypesTheFunctionNeverReturns) {
  EXPECT_EQ(platformNameForType(1), "iPhone Simulator");
  EXPECT_EQ(platformNameForType(4), "Apple TV Simulator");
  EXPECT_EQ(platformNameForType(21), "Apple TV 4G");
  // 99 is past the 27 names, so it falls back to entry 0.
  EXPECT_EQ(platformNameForType(99), "Unknown iOS device");
}

}  // namespace
}  // namespace kv::capture
