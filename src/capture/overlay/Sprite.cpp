/*
 * Draws the overlay's textured quads with GLES2. SpriteProgram links one shader and uploads a
 * shared unit quad, then folds each sprite's pixel-space affine map into a clip-space matrix at
 * draw time. A Sprite composes its parent frame with its own transform, draws the quad scaled by
 * its half-size, and hands the unscaled frame to its child. Disk computes each texel's alpha and
 * angle once; when the sweep changes it rewrites only the alpha channel and re-uploads before
 * drawing. Every GL call needs a current context.
 */
#include "capture/overlay/Sprite.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <numbers>

#include "platform/Log.h"
#include "viewing/GlShader.h"

namespace kv::capture {
namespace {

constexpr char kVertexShader[] = R"(
attribute vec2 position;
attribute vec2 uv;
uniform mat4 matrix;
varying mediump vec2 texCoord;
void main() {
  gl_Position = matrix * vec4(position, 0.0, 1.0);
  texCoord = uv;
}
)";

// The colour multiplies the texel, so a white texture takes the sprite's colour and its alpha
// fades the whole quad.
constexpr char kFragmentShader[] = R"(
precision mediump float;
uniform sampler2D sampler;
uniform vec4 colour;
varying vec2 texCoord;
void main() {
  gl_FragColor = texture2D(sampler, texCoord) * colour;
}
)";

}  // namespace

Affine2 Affine2::rotation(double radians) {
  const double c = std::cos(radians), s = std::sin(radians);
  // Point (1, 0) maps to (c, s). With y pointing down on screen, a positive angle therefore turns
  // clockwise as seen.
  return {c, s, -s, c, 0, 0};
}

Affine2 Affine2::trs(double x, double y, double radians, double s) {
  // The product applies right to left, so a point is scaled, then rotated, then translated. For
  // example, trs(10, 0, 0, 2) maps (1, 1) to (12, 2).
  return translation(x, y) * rotation(radians) * scale(s);
}

// The product this * o applies o first. The linear parts multiply as matrices, and o's translation
// is mapped through this before this's own translation is added.
Affine2 Affine2::operator*(const Affine2& o) const {
  return {a * o.a + c * o.b, b * o.a + d * o.b,        a * o.c + c * o.d,
          b * o.c + d * o.d, a * o.tx + c * o.ty + tx, b * o.tx + d * o.ty + ty};
}

// n & (n - 1) clears the lowest set bit, so the result is 0 only when n has a single bit set. For
// example, 8 & 7 = 0 but 6 & 5 = 4. Zero and negative values are rejected first.
bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Doubles from 1 until it reaches n. So 5 gives 8, 8 gives 8, and any n up to 1 gives 1.
int nextPowerOfTwo(int n) {
  int p = 1;
  while (p < n) p <<= 1;
  return p;
}

SpriteProgram::SpriteProgram() {
  GLuint program = viewing::linkProgram(kVertexShader, kFragmentShader, "capture overlay");
  // If the link fails, program_ stays 0: isValid() is false and draw() returns at once.
  if (!program) return;
  program_ = program;
  position_ = glGetAttribLocation(program, "position");
  uv_ = glGetAttribLocation(program, "uv");
  matrix_ = glGetUniformLocation(program, "matrix");
  colour_ = glGetUniformLocation(program, "colour");
  sampler_ = glGetUniformLocation(program, "sampler");
  // The unit quad as a strip; texture row 0 at the top (y = -1 in the pixel frame, y down).
  const GLfloat quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
  // Each vertex holds x, y, u, v. The 16-byte stride and the 8-byte uv offset in draw() depend on
  // this layout.
  glGenBuffers(1, &buffer_);
  glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

SpriteProgram::~SpriteProgram() {
  if (buffer_) glDeleteBuffers(1, &buffer_);
  if (program_) glDeleteProgram(program_);
}

void SpriteProgram::draw(unsigned texture, const Affine2& m, int width, int height,
                         const Rgba& colour) const {
  // Nothing is drawn without a linked program or a texture, and no GL state is touched in that
  // case.
  if (!program_ || !texture) return;
  // Pixels to clip space: x scale 2/W, y scale -2/H, origin at the top-left corner.
  const double sx = 2.0 / width, sy = -2.0 / height;
  // Column-major, as glUniformMatrix4fv reads it with transpose false. For width 400, pixel x 0
  // maps to -1 and 400 to +1. For height 300, pixel y 0 maps to +1 and 300 to -1.
  const GLfloat matrix[16] = {GLfloat(sx * m.a),
                              GLfloat(sy * m.b),
                              0,
                              0,
                              GLfloat(sx * m.c),
                              GLfloat(sy * m.d),
                              0,
                              0,
                              0,
                              0,
                              1,
                              0,
                              GLfloat(sx * m.tx - 1),
                              GLfloat(sy * m.ty + 1),
                              0,
                              1};
  glUseProgram(program_);
  glUniformMatrix4fv(matrix_, 1, GL_FALSE, matrix);
  glUniform4f(colour_, colour.r, colour.g, colour.b, colour.a);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glUniform1i(sampler_, 0);
  glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  glEnableVertexAttribArray(position_);
  glEnableVertexAttribArray(uv_);
  glVertexAttribPointer(position_, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), nullptr);
  glVertexAttribPointer(uv_, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat),
                        reinterpret_cast<const void*>(2 * sizeof(GLfloat)));
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableVertexAttribArray(position_);
  glDisableVertexAttribArray(uv_);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

Sprite::~Sprite() {
  if (texture_) glDeleteTextures(1, &texture_);
}

void Sprite::setTexture(const std::uint8_t* rgba, int side, bool mipmap) {
  // The texture name is created on the first upload and reused afterwards, so later calls replace
  // the image in place.
  if (!texture_) glGenTextures(1, &texture_);
  // GLES2 generates mipmaps only for power-of-two sides, so any other side falls back to plain
  // linear filtering.
  mipmapped_ = mipmap && isPowerOfTwo(side);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  // GLES2 requires clamping for a non-power-of-two side. Clamping also stops edge texels from
  // blending with the opposite edge.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                  mipmapped_ ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  if (mipmapped_) glGenerateMipmap(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void Sprite::draw(const SpriteProgram& program, const Affine2& parent, int width, int height) {
  // The child receives frame without halfSize_, so its transform is in this sprite's unscaled
  // coordinates. For example, with no rotation or scale, a parent at (100, 50) puts a child at
  // (10, 0) at (110, 50), whatever the parent's quad size.
  const Affine2 frame = parent * transform_;
  program.draw(texture_, frame * halfSize_, width, height, colour_);
  if (child_) child_->draw(program, frame, width, height);
}

Disk::Disk(int side, double startAngle, bool mipmap)
    : side_(std::max(1, side)), startAngle_(startAngle), wantsMipmap_(mipmap) {
  // The disc's alpha and each texel's angle do not change with the sweep: a redraw only
  // compares angles.
  constexpr double kTwoPi = 2 * std::numbers::pi;
  const std::size_t n = static_cast<std::size_t>(side_) * side_;
  discAlpha_.resize(n);
  texelAngle_.resize(n);
  texels_.assign(n * 4, 255);
  for (int j = 0; j < side_; ++j) {
    // Maps texel centres into -1..1 with y growing down the rows. For side 4, j = 0 gives y =
    // -0.75 and j = 3 gives 0.75.
    const double y = (j + 0.5) / side_ * 2 - 1;
    for (int i = 0; i < side_; ++i) {
      const double x = (i + 0.5) / side_ * 2 - 1;
      const double d = x * x + y * y;
      // The angle is measured from startAngle_ and wrapped into 0..2π, so the pie grows from the
      // start angle in the direction of increasing atan2.
      double th = std::atan2(y, x) - startAngle_;
      if (th < 0) th += kTwoPi;
      const std::size_t k = static_cast<std::size_t>(j) * side_ + i;
      // The exponent 0.1 keeps alpha near 255 over most of the disc and drops it only near the
      // rim. For example, d = 0.5 gives round(255 * 0.933) = 238, d = 1 gives 0, and texels
      // outside the disc get 0.
      discAlpha_[k] =
          d <= 1 ? static_cast<std::uint8_t>(std::lround(255 * std::pow(1 - d, 0.1))) : 0;
      texelAngle_[k] = static_cast<float>(th);
    }
  }
}

void Disk::draw(const SpriteProgram& program, const Affine2& parent, int width, int height) {
  if (dirty_) {
    for (std::size_t k = 0; k < discAlpha_.size(); ++k) {
      // Only alpha changes: a texel shows when its angle is below the sweep. A sweep of 0 hides
      // every texel, and the default 2π shows the whole disc.
      texels_[k * 4 + 3] = texelAngle_[k] < sweep_ ? discAlpha_[k] : 0;
    }
    // Uploads only on the first draw (dirty_ starts true) or after setSweep changed the value.
    setTexture(texels_.data(), side_, wantsMipmap_);
    dirty_ = false;
    ++redraws_;
  }
  Sprite::draw(program, parent, width, height);
}

}  // namespace kv::capture
