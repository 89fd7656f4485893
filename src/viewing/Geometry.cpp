/*
 * Builds a cylinder mesh column by column and uploads each column's positions, texture coordinates
 * and indices into three GL buffers. The constructor lays columns side by side from angle 0, and
 * the destructor deletes every buffer it generated.
 */
#include "viewing/Geometry.h"

#include <cmath>

namespace kv::viewing {

Geometry::~Geometry() {
  // A geometry with no columns generated no buffers.
  if (count <= 0) return;
  glDeleteBuffers(static_cast<GLsizei>(positionBuffers.size()), positionBuffers.data());
  glDeleteBuffers(static_cast<GLsizei>(uvBuffers.size()), uvBuffers.data());
  glDeleteBuffers(static_cast<GLsizei>(indexBuffers.size()), indexBuffers.data());
}

CylinderGeometry::Column CylinderGeometry::buildColumn(double a0, double angle, double height,
                                                       std::int32_t segments, double radius) {
  Column c;
  const std::int32_t ring = segments + 1;
  // Holds the top ring first, then the bottom ring, each ring of segments + 1 vertices: three
  // floats each for positions and two for uvs.
  c.positions.resize(static_cast<std::size_t>(ring) * 6);
  c.uvs.resize(static_cast<std::size_t>(ring) * 4);
  for (std::int32_t j = 0; j <= segments; ++j) {
    // With segments 2 and angle 0.6 starting from 0, vertices sit at angles 0, 0.3 and 0.6 with u
    // values 1, 0.5 and 0.
    const double a = a0 + j * angle / segments;
    const double t = static_cast<double>(j) / segments;
    const float x = static_cast<float>(-radius * std::sin(a));
    const float z = static_cast<float>(-radius * std::cos(a));
    float* top = &c.positions[static_cast<std::size_t>(j) * 3];
    float* bottom = &c.positions[static_cast<std::size_t>(ring + j) * 3];
    top[0] = bottom[0] = x;
    top[1] = static_cast<float>(height / 2);
    bottom[1] = static_cast<float>(-height / 2);
    top[2] = bottom[2] = z;
    float* uvTop = &c.uvs[static_cast<std::size_t>(j) * 2];
    float* uvBottom = &c.uvs[static_cast<std::size_t>(ring + j) * 2];
    uvTop[0] = uvBottom[0] = static_cast<float>(1 - t);
    uvTop[1] = 0;
    uvBottom[1] = 1;
  }
  for (std::int32_t j = 0; j < segments; ++j) {
    // Two triangles per segment. Indices are 16 bit, so 2 × (segments + 1) vertices must not
    // exceed 65536.
    const auto T = [&](std::int32_t k) { return static_cast<std::uint16_t>(k); };
    const auto B = [&](std::int32_t k) { return static_cast<std::uint16_t>(ring + k); };
    c.indices.insert(c.indices.end(), {T(j), T(j + 1), B(j + 1), T(j), B(j + 1), B(j)});
  }
  return c;
}

CylinderGeometry::CylinderGeometry(std::int32_t columns, const std::vector<double>& columnAngles,
                                   double h, std::int32_t segs, double r)
    : radius(r), segments(segs), ringVertexCount(segs + 1), height(h) {
  count = columns;
  // With 16 segments: 17 vertices a ring, 102 position floats, 68 uv floats and 96 indices.
  positionFloatCount = ringVertexCount * 6;
  uvFloatCount = ringVertexCount * 4;
  indexCount = segments * 6;
  positionBuffers.assign(static_cast<std::size_t>(count), 0);
  uvBuffers.assign(static_cast<std::size_t>(count), 0);
  indexBuffers.assign(static_cast<std::size_t>(count), 0);
  glGenBuffers(count, positionBuffers.data());
  glGenBuffers(count, uvBuffers.data());
  glGenBuffers(count, indexBuffers.data());
  // columnAngles needs at least count entries. Accumulating start makes each column begin where
  // the last one ended.
  double start = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const Column c = buildColumn(start, columnAngles[i], height, segments, radius);
    start += columnAngles[i];
    glBindBuffer(GL_ARRAY_BUFFER, positionBuffers[i]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(c.positions.size() * sizeof(float)),
                 c.positions.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, uvBuffers[i]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(c.uvs.size() * sizeof(float)),
                 c.uvs.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffers[i]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(c.indices.size() * sizeof(std::uint16_t)),
                 c.indices.data(), GL_STATIC_DRAW);
  }
  // Unbinds so later GL calls cannot change the last column's buffers.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

}  // namespace kv::viewing
