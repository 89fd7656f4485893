// The size rules of the panorama export. Value type; no thread affinity.
//
// The output is equirectangular: columns linear in yaw (yaw decreasing from left to right), rows
// linear in pitch (centred on the horizon), the same angle per pixel both ways, so that the
// image is the cropped middle of a 360 x 180 degree sphere of width 2 pi / (horizontalSpan /
// width) and what photo-sphere viewers read from its XMP is what it holds.
#pragma once

namespace kv::capture {

struct EquirectLayout {
  int width = 0;
  int height = 0;
  float verticalSpan = 0;    // e: pitch range covered by the rows (radians)
  float horizontalSpan = 0;  // g: yaw range covered by the columns (radians)
  float pixelAngle = 0;      // g / width = e / height (radians per pixel)
};

// e: vertical span of the panorama; g: horizontal span (2 pi when closed); height > 0;
// width 0 derives it from the height (square pixels), limited by maxWidth (> 0) which then lowers
// the height; a given width crops the horizontal span to what fits at the height's resolution,
// or narrows the vertical span when the whole horizontal span fits.
EquirectLayout equirectLayout(float verticalSpan, float horizontalSpan, int height, int width,
                              int maxWidth);

}  // namespace kv::capture
