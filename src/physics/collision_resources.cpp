/*
 * Turns an XML collision resource into the primitives that the kit's body builder takes. The
 * parser leaves its shapes in static records, so one read resets them, parses, copies them out and
 * resets again; no other parse may use them in between.
 */
#include "physics/collision_resources.h"

#include <algorithm>

#include "loading/resourcemanager/file_types.h"
#include "loading/xmlparser.h"
#include "physics/xml_havok_vocabulary.h"

ResourcePrimitive ResourcePrimitiveOf(const XmlHavokShape& shape) {
  ResourcePrimitive out;
  out.typeHash = shape.kind;
  out.radius = shape.parameters[0];
  for (int i = 0; i < 3; ++i) out.sizes[i] = shape.parameters[i + 1];
  const uint32_t count = std::min(shape.vertexCount, kXmlHavokShapeVertices);
  for (uint32_t i = 0; i < count; ++i) {
    out.vertices.push_back(
        PhysicsKit::Vec3{shape.vertices[i][0], shape.vertices[i][1], shape.vertices[i][2]});
  }
  // The vocabulary has negated the stored fourth value already.
  out.rotation = PhysicsKit::Quat{shape.rotation[0], shape.rotation[1], shape.rotation[2],
                                  shape.rotation[3]};
  out.position = PhysicsKit::Vec3{shape.translation[0], shape.translation[1],
                                  shape.translation[2]};
  out.userValue = shape.nameKey;
  return out;
}

bool ReadCollisionResource(uint32_t key, std::vector<ResourcePrimitive>* out) {
  uint32_t size = 0;
  const void* data = FindResourceByKey(key, &size);
  // Both tests come before anything is reset or cleared, so a failed read leaves `out` as it was.
  if (data == nullptr || out == nullptr) return false;
  Xml::HavokHandler::Reset();
  XmlParser::ParseBuffer(static_cast<const char*>(data), size, true);
  const uint32_t count = std::min(Xml::HavokHandler::GetShapeCount(), kXmlHavokShapes);
  const XmlHavokShape* shapes = Xml::HavokHandler::GetShapes();
  out->clear();
  for (uint32_t i = 0; i < count; ++i) out->push_back(ResourcePrimitiveOf(shapes[i]));
  // Only after the copies are made, since `shapes` points into the records being reset.
  Xml::HavokHandler::Reset();
  return true;
}

void InstallCollisionResourceReader() { SetCollisionResourceReader(ReadCollisionResource); }
