// Correlator: normalised cross-correlation of two n x n images for every shift, with FFTW
// (single precision; plans made once, when the correlator is created for a panorama) and
// summed-area tables for the per-shift normalisation. Also the peak search in a window of
// horizontal shifts. Engine thread; one correlator per panorama.
//
// Shift convention: the value at (dx, dy) compares A(x + dx, y + dy) with B(x, y) over the
// region where both are defined; A is the left frame's image, B the right one's. The result map
// is m x m (m = 2n), row-major, with zero shift at column and row n - 1:
//   ncc[(dy + n - 1) * m + (dx + n - 1)].
#pragma once

#include <memory>

#include "capture/stitch/lmax.h"

namespace kv::capture {

class Correlator {
 public:
  explicit Correlator(int n);
  ~Correlator();
  Correlator(const Correlator&) = delete;
  Correlator& operator=(const Correlator&) = delete;

  int n() const { return n_; }
  int m() const { return m_; }

  // The part of the map [x0, x1) x [y0, y1) (columns and rows of the m x m map).
  struct Window {
    int x0, x1, y0, y1;
  };
  // Computes the NCC map of a and b (n * n values each, row-major). Values lie in [-1, 1]; a
  // shift whose overlap has (almost) no variance gives 0. With `only`, the shifts outside it are
  // left 0 (the normalisation is most of the work; searchWindow says what a search reads).
  void correlate(const float* a, const float* b, const Window* only = nullptr);
  const float* ncc() const { return ncc_.get(); }

 private:
  struct Fft;
  int n_, m_;
  std::unique_ptr<Fft> fft_;
  std::unique_ptr<float[]> ncc_;
};

// Result of the peak search: offsets as fractions of n.
struct Peak {
  float shift = 0.75f;
  float vertical = 0;
  float value = 0;     // NCC at the peak; 0 when no peak was found
  bool found = false;
};

// Where the correlation images' pixels point, for the refinement below. Columns are yaw-linear
// in the frame's own (upright, possibly pitched) camera: column i at -halfFovX + i 2 halfFovX / n
// radians; rows are linear in the tangent of the elevation in that camera (cylindrical), row j at
// (2 (j + 0.5) / n - 1) halfHeightTan, row 0 the bottom.
struct CorrelationGeometry {
  float halfFovX = 0;
  float halfHeightTan = 0;
};

// Searches the NCC map (m = 2n) for the strongest local maximum above 0.4 with a horizontal
// offset in the window [lo, hi] (fractions of n) and a vertical offset within 0.3 n. lo > hi
// gives the default 0.75; no maximum gives the window's midpoint. With `subpixel`, the peak is
// refined by a parabola through its neighbours in each direction.
// `candidates`, when given, receives the (up to) three strongest local maxima, strongest first.
Peak searchPeak(const float* ncc, int n, float lo, float hi, bool subpixel,
                lmaxarray* candidates = nullptr);
// The shifts of the map searchPeak reads for [lo, hi] (its maxima's neighbourhoods and the
// parabola's neighbours included).
Correlator::Window searchWindow(int n, float lo, float hi);

// Refines an integer peak of searchPeak (found, subpixel false) of the images a and b to a
// fraction of a pixel, allowing for the cameras' pitch. Two frames pitched by pA and pB do not
// differ by a plain translation of their cylindrical images: a scene point at world elevation
// tangent w and azimuth phi from the camera's axis appears at the column phi - p w sin(phi) (to
// first order), so in the overlap (phi = +-phi0) the horizontal offset leans with the row,
//   offset(w) = dYaw - w sin(phi0) (pA + pB),
// and is the yaw difference only on the horizon. Correlating the overlap as a whole finds the
// offset of wherever the texture is, which for a few degrees of pitch is off by a tenth of a
// degree. So the overlap is cut into bands of rows, each band's offset is found by a quadratic
// through its NCC around the peak, and the line through the bands (with the vertical offset,
// which gives pB - pA) is read at the horizon, less the second-order term of the pitch. A peak
// that cannot be refined so (too few textured bands) keeps the quadratic fit over the whole
// overlap. Returns the coarse peak unchanged when it was not found.
Peak refinePeak(const float* a, const float* b, int n, const Peak& coarse,
                const CorrelationGeometry& geometry);

}  // namespace kv::capture
