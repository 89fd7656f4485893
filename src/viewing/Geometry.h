// Geometry and CylinderGeometry: the mesh the local renderer draws, one column per texture strip,
// each column in three static GL buffers (positions x y z, texture coordinates u v, 16-bit triangle
// indices).
//
// Cylinder axes: y up, angle 0 straight ahead (-z), angles grow to the left; a vertex at angle a
// sits at (-r sin a, +-h/2, -r cos a). Column 0 starts at angle 0 with the right edge of its strip
// (u = 1); texture v is 0 at the top ring. Triangles wind counter-clockwise seen from the centre.
//
// Lives on the thread whose GL context is current; owned by its viewer. Built and destroyed with
// that context current.
#pragma once

#include <GLES2/gl2.h>

#include <cstdint>
#include <vector>

namespace kv::viewing {

class Geometry {
 public:
  virtual ~Geometry();
  Geometry(const Geometry&) = delete;
  Geometry& operator=(const Geometry&) = delete;

  std::int32_t count = 0;
  std::vector<GLuint> positionBuffers, uvBuffers, indexBuffers;
  std::int32_t positionFloatCount = 0, uvFloatCount = 0, indexCount = 0;

 protected:
  Geometry() = default;
};

class CylinderGeometry : public Geometry {
 public:
  // Builds and uploads the mesh: `count` columns of angular widths `columnAngles` (radians).
  CylinderGeometry(std::int32_t count, const std::vector<double>& columnAngles, double height,
                   std::int32_t segments, double radius);

  // One column's vertex data, as uploaded (tests).
  struct Column {
    std::vector<float> positions, uvs;
    std::vector<std::uint16_t> indices;
  };
  static Column buildColumn(double startAngle, double angle, double height, std::int32_t segments,
                            double radius);

  double radius;
  std::int32_t segments;
  std::int32_t ringVertexCount;
  double height;
};

}  // namespace kv::viewing
