// Sprite and Disk: the elements of the capture overlay, each a textured square quad drawn with
// GLES2 in the overlay's pixel frame (x right, y down, origin top-left).
//
// A Sprite has a texture, a colour multiplied with it, a half-size matrix (scales the unit quad
// -1..1 to the element's size) and a transform (translation, then rotation about the view axis,
// then uniform scale). Its child is drawn after it, in its coordinate frame (the parent's
// transform without the half-size). A Disk is a Sprite whose texture is a pie of a white disc
// with a soft edge (alpha (1 - d)^0.1 at squared radius d), from the start angle over the
// sweep; the texture is redrawn only when the sweep changed.
//
// Both live on the overlay thread with its current GL context; the scene owns them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kv::capture {

// A 2-D affine map: x' = a x + c y + tx, y' = b x + d y + ty.
struct Affine2 {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  static Affine2 translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static Affine2 scale(double s) { return {s, 0, 0, s, 0, 0}; }
  static Affine2 rotation(double radians);
  // Translation, then rotation, then uniform scale (applied to a point: scale first).
  static Affine2 trs(double x, double y, double radians, double s);
  Affine2 operator*(const Affine2& o) const;
  void apply(double x, double y, double& ox, double& oy) const {
    ox = a * x + c * y + tx;
    oy = b * x + d * y + ty;
  }
};

struct Rgba {
  float r = 1, g = 1, b = 1, a = 1;
};

// The shader program and the unit quad every sprite draws with (one per GL context).
class SpriteProgram {
 public:
  SpriteProgram();
  ~SpriteProgram();
  SpriteProgram(const SpriteProgram&) = delete;
  SpriteProgram& operator=(const SpriteProgram&) = delete;
  bool isValid() const { return program_ != 0; }
  // Draws the unit quad with `texture`, mapped by `pixelMatrix` then the projection of a
  // width x height pixel frame, its colour multiplied by `colour`.
  void draw(unsigned texture, const Affine2& pixelMatrix, int width, int height,
            const Rgba& colour) const;

 private:
  unsigned program_ = 0, buffer_ = 0;
  int position_ = -1, uv_ = -1, matrix_ = -1, colour_ = -1, sampler_ = -1;
};

class Sprite {
 public:
  Sprite() = default;
  virtual ~Sprite();
  Sprite(const Sprite&) = delete;
  Sprite& operator=(const Sprite&) = delete;

  // Uploads `side` x `side` RGBA pixels (rows top to bottom, straight alpha); mipmaps only when
  // asked and the side is a power of two.
  void setTexture(const std::uint8_t* rgba, int side, bool mipmap);
  void setQuadSize(double pixels) { halfSize_ = Affine2::scale(pixels / 2); }
  void setTransform(double x, double y, double radians, double scale) {
    transform_ = Affine2::trs(x, y, radians, scale);
  }
  void setColour(Rgba c) { colour_ = c; }
  const Rgba& colour() const { return colour_; }
  const Affine2& transform() const { return transform_; }
  void setChild(std::unique_ptr<Sprite> child) { child_ = std::move(child); }
  Sprite* child() const { return child_.get(); }
  bool hasMipmaps() const { return mipmapped_; }

  // Draws this element and then its child, under the parent frame `parent`.
  virtual void draw(const SpriteProgram& program, const Affine2& parent, int width, int height);

 protected:
  unsigned texture_ = 0;
  bool mipmapped_ = false;
  Affine2 halfSize_;
  Affine2 transform_;
  Rgba colour_;
  std::unique_ptr<Sprite> child_;
};

class Disk : public Sprite {
 public:
  // `side`: the texture's side in texels; `startAngle`: where the pie begins (radians, y down).
  Disk(int side, double startAngle, bool mipmap);
  // A different sweep marks the texture for redrawing.
  void setSweep(double radians) {
    if (radians != sweep_) {
      sweep_ = radians;
      dirty_ = true;
    }
  }
  double sweep() const { return sweep_; }
  int textureSide() const { return side_; }
  // How often the texture was drawn (the first time included).
  int textureRedraws() const { return redraws_; }
  void draw(const SpriteProgram& program, const Affine2& parent, int width, int height) override;

 private:
  // Per texel, computed once: its alpha inside the disc and its angle from the start.
  std::vector<std::uint8_t> discAlpha_;
  std::vector<float> texelAngle_;
  std::vector<std::uint8_t> texels_;
  int side_;
  double startAngle_;
  double sweep_ = 6.283185307179586;
  bool wantsMipmap_;
  bool dirty_ = true;
  int redraws_ = 0;
};

bool isPowerOfTwo(int n);
// The smallest power of two not below n (n >= 1).
int nextPowerOfTwo(int n);

}  // namespace kv::capture
