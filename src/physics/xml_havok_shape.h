#pragma once

// The collision shapes that Havok shape data describe, as the XML shape vocabulary fills them for the
// shape-resource reader (collision_resources), which clears them (Xml::HavokHandler::Reset)
// before each parse and then hands the finished ones to the body builder.

#include <cstdint>

constexpr uint32_t kXmlHavokShapes = 16;
constexpr uint32_t kXmlHavokShapeVertices = 128;
constexpr uint32_t kXmlHavokShapePlanes = 128;

struct XmlHavokShape {
  uint32_t kind;  // the hash of the shape's element
  float parameters[4];
  float vertices[kXmlHavokShapeVertices][4];  // x, y, z, 0
  uint32_t vertexCount;
  float planes[kXmlHavokShapePlanes][4];
  uint32_t planeCount;
  float rotation[4];  // unit quaternion x, y, z, w
  float translation[4];  // x, y, z, 0
  uint32_t nameKey;
};
