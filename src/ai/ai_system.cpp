#include "ai/ai_system.h"

#include "engine/name_hash.h"
#include "object/game_vars.h"
#include "object/object_registries.h"

namespace {

// "Squad" is a class of its own with no component: its squads are the AI's.
ObjectFactory gSquadFactory;
[[maybe_unused]] const bool gSquadRegistered = [] {
  ObjectFactory_Register(&gSquadFactory, Crc32String(kSquadClassName), nullptr, 1);
  return true;
}();

}  // namespace

// TODO(pending): the AI data types, squad manager and AI singletons.
void AISystem_Init() { CGameVarStore::Init(); }
void AISystem_Shutdown() { CGameVarStore::Shutdown(); }
