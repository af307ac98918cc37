/*
 * Holds the one installed finder callback and forwards lookups to it, so callers need not know
 * where the definitions are stored.
 */
#include "physics_kit/collision_definition.h"

namespace PhysicsKit {

namespace {
CollisionDefinitionFinder gDefinitionFinder = nullptr;
}  // namespace

void SetCollisionDefinitionFinder(CollisionDefinitionFinder finder) { gDefinitionFinder = finder; }

const CustomCollisionDefinition* FindCollisionDefinition(uint32_t definitionId) {
  return gDefinitionFinder != nullptr ? gDefinitionFinder(definitionId) : nullptr;
}

}  // namespace PhysicsKit
