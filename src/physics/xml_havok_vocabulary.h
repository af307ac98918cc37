#pragma once

// The XML vocabulary of Havok shape data: up to 16 collision shapes for the physics loader,
// which resets the records before it parses the data and then reads the finished ones.

#include <cstdint>

#include "physics/xml_havok_shape.h"

namespace Xml {

class HavokHandler {
 public:
  static bool ElementStart(void* userData, uint32_t hash, const char* name,
                           const char** attributes);
  static bool ElementEnd(void* userData, uint32_t hash, const char* name);

  // Clears every record and the count of finished ones.
  static void Reset();
  static uint32_t GetShapeCount();
  static const XmlHavokShape* GetShapes();
};

}  // namespace Xml

// Registers the shape data's top-level element with the XML layer; made at start-up.
bool XmlHavok_Register();
