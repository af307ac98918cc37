#include "ai/ai_system.h"

#include "ai/rig_grid_cells.h"
#include "anim/runtime_rigs/runtime_rigs.h"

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
void AISystem_Init() {
  CGameVarStore::Init();
  RigGridCells_Install();
  RuntimeRig_RegisterTypes();
}

void AISystem_Shutdown() {
  RuntimeRig_UnregisterTypes();
  RigGridCells_Uninstall();
  CGameVarStore::Shutdown();
}
