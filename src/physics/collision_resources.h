#pragma once

// Collision resources in the kit's XML form: the body builder of the physics kit reads them
// through the reader installed here, which finds the resource by key and parses it with the XML
// layer's shape vocabulary.

#include <cstdint>
#include <vector>

#include "physics/xml_havok_shape.h"
#include "physics_kit/rigid_body.h"

// One parsed shape record as the builder takes it: parameter 0 the radius, 1-3 the sizes, the
// name key the user value, at most kXmlHavokShapeVertices vertices.
ResourcePrimitive ResourcePrimitiveOf(const XmlHavokShape& shape);
// The primitives of the resource with the key; false when there is none. The vocabulary's
// records are cleared before and after.
bool ReadCollisionResource(uint32_t key, std::vector<ResourcePrimitive>* out);
// Hands ReadCollisionResource to the kit; made with every world.
void InstallCollisionResourceReader();
