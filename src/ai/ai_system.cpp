#include "ai/ai_system.h"

#include "ai/rig_grid_cells.h"
#include "anim/runtime_rigs/mmg_definitions.h"
#include "anim/runtime_rigs/rig_grid.h"
#include "anim/runtime_rigs/runtime_rigs.h"

#include "engine/name_hash.h"
#include "object/data/game_vars.h"
#include "object/data/object_registries.h"
#include "physics/collision_queries.h"

namespace {

// "Squad" is a class of its own with no component: its squads are the AI's.
ObjectFactory gSquadFactory;
[[maybe_unused]] const bool gSquadRegistered = [] {
  ObjectFactory_Register(&gSquadFactory, Crc32String(kSquadClassName), nullptr, 1);
  return true;
}();

// Cover rigs are dropped onto the ground through the physics world's probe.
bool AIRigProbeGround(const float* from3, float reach, uint32_t filter, float* hit3) {
  float point[3] = {from3[0], from3[1], from3[2]};
  if (!ProbeGround(point, reach, filter)) return false;
  for (int i = 0; i < 3; ++i) hit3[i] = point[i];
  return true;
}

}  // namespace

// TODO(pending): the AI data types, squad manager and AI singletons.
void AISystem_Init() {
  CGameVarStore::Init();
  RigGridCells_Install();
  RigGrid_InstallGroundProbe(AIRigProbeGround);
  RuntimeRig_RegisterTypes();
}

void AISystem_Shutdown() {
  RuntimeRig_UnregisterTypes();
  MMGDefinitionTable::Get().Clear();
  RigGrid_InstallGroundProbe(nullptr);
  RigGridCells_Uninstall();
  CGameVarStore::Shutdown();
}
