// The size rules of the panorama export. Value type; no thread affinity.
//
// The output has columns linear in yaw (yaw decreasing from left to right) and rows linear in
// the tangent of the pitch; pixels are square at the horizon. It is drawn in bands of 16
// columns, each a perspective view one band angle wide.
#pragma once

namespace kv::capture {

struct EquirectLayout {
  int width = 0;
  int height = 0;
  float verticalSpan = 0;    // e: pitch range covered by the rows (radians)
  float horizontalSpan = 0;  // g: yaw range covered by the columns (radians)
  float bandAngle = 0;       // a = 16 g / width
};

// e: vertical span of the panorama; g: horizontal span (2 pi when closed); height > 0;
// width 0 derives it from the height, limited by maxWidth (> 0) which then lowers the height;
// a given width crops the horizontal span to what fits, or narrows the vertical span.
EquirectLayout equirectLayout(float verticalSpan, float horizontalSpan, int height, int width,
                              int maxWidth);

}  // namespace kv::capture
