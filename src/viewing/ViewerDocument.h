// The viewer document: the XML configuration our web viewer page (resources/viewer/) reads to show
// one published panorama. The application writes it for its web view (KrpanoController) and the
// stand-in service writes it for its image page, with this one function.
//
// Layout (elements in this order, attributes in the order given):
//   <krpano version showerrors logkey ispartialpano>
//     <plugin name="gyro" ...>                       only when gyroscope steering is on
//     <view fovtype fov fovmin fovmax [limitview vlookatmin vlookatmax [hlookatmin hlookatmax]]>
//     <events name="limitview" onviewchange>        partial panoramas only
//     <control touchfriction>
//     <image type="CUBE" [multires tilesize baseindex progressive multiresthreshold]>
//       <level download decode tiledimagewidth tiledimageheight> six faces </level>  (multires)
//       <left url/> <front url/> <right url/> <back url/> <up url/> <down url/>      (single faces)
//     </image>
//   </krpano>
// Angles are degrees; vlookat grows downwards (below the horizon), hlookat to the right, 0 at the
// image's centre. Every image address carries "?t=<seconds since 2001-01-01 UTC, 6 decimals>" so
// that each document makes the viewer fetch fresh images. Values are written by libxml2's writer,
// which escapes them: an address or name from the service cannot change the document's structure.
//
// Pure function; no thread affinity.
#pragma once

#include <optional>
#include <string>

#include "viewing/CubeCache.h"
#include "viewing/ImageCache.h"

namespace kv::viewing {

// What the document needs of a published panorama.
struct ViewerPanorama {
  std::optional<std::string> imageType;  // "spherical", "cylindrical", "partial", other
  float horizontalFov = 0;               // degrees
  float vlookatmin = 0;                  // degrees
  float vlookatmax = 0;                  // degrees
  CubeCache cube;
  ImageCache imageCache;
};

// Seconds since 2001-01-01 00:00 UTC for wall time `unixSeconds`.
double referenceDateSeconds(double unixSeconds);

// The document; `timeSuffixSeconds` is the value appended as "?t=%f".
std::string viewerDocumentXml(const ViewerPanorama& panorama, bool isGyroEnabled,
                              double timeSuffixSeconds);

}  // namespace kv::viewing
