#include "ai/ai_system.h"

#include <iterator>

#include "ai/ai_dangers.h"
#include "ai/ai_data_types.h"
#include "ai/ai_events.h"
#include "ai/mounted_gun.h"
#include "ai/nav_regions.h"
#include "ai/nav_search.h"
#include "ai/soldier_state_machine.h"
#include "object/data/property_database.h"
#include "ai/squad_objective.h"
#include "ai/squads.h"
#include "ai/tactic_set.h"
#include "anim/runtime_rigs/rig_grid.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/name_hash.h"
#include "object/data/game_vars.h"
#include "object/data/object_registries.h"
#include "object/entity/ai_tracked_objects.h"
#include "physics/collision_queries.h"

namespace {

// "Squad" is a class of its own whose component links its object to the AI's squad.
ObjectFactory gSquadFactory;
[[maybe_unused]] const bool gSquadRegistered = [] {
  ObjectFactory_Register(&gSquadFactory, Crc32String(kSquadClassName), Squad_ObjectFactory, 1);
  return true;
}();

// Keeps the mounted gun's, the squad route point's and the soldier machine's class
// registrations and the squad definitions' node type in the link.
[[maybe_unused]] const bool gMountedGunClass = MountedGun_RegisterClass();
[[maybe_unused]] const bool gSquadObjectiveClass = SquadObjective_RegisterClass();
[[maybe_unused]] const bool gSoldierMachineClass = SoldierStateMachine_RegisterClass();
[[maybe_unused]] const bool gSquadDefinitionType = SquadDefinition_NodeTypeRegistered();

AISystemStepObserver gStepObserver = nullptr;

// Cover rigs are dropped onto the ground through the physics world's probe.
bool AIRigProbeGround(const float* from3, float reach, uint32_t filter, float* hit3) {
  float point[3] = {from3[0], from3[1], from3[2]};
  if (!ProbeGround(point, reach, filter)) return false;
  for (int i = 0; i < 3; ++i) hit3[i] = point[i];
  return true;
}

void ReserveTrackedObjects() { AITrackedObjects_Reserve(kAITrackedObjectCapacity); }
// A failed allocation leaves no squad manager; the frame then skips its update.
void CreateSquadManager() { SquadManager_Create(); }
void UnregisterMMGDefinitionType() {
  MMGDefinitionType_Unregister();
  MMGDefinitionType_FreeRecords();
}

// The AI globals object has no content: nothing is made for it, nor deleted.
const AISystemStep kInitSteps[] = {
    {"RuntimeRig_RegisterTypes", [] { RuntimeRig_RegisterTypes(); }},
    {"ArchetypeType_Register", [] { ArchetypeType_Register(); }},
    {"TacticsListType_Register", TacticsListType_Register},
    {"TacticSet_Create", [] { TacticSet_Create(); }},
    {"AITrackedObjects_Reserve", ReserveTrackedObjects},
    {"SquadManager_Create", CreateSquadManager},
    {"MMGDefinitionType_Register", [] { MMGDefinitionType_Register(); }},
    {"AIDangers_Reserve", AIDangers_Reserve},
};

const AISystemStep kShutdownSteps[] = {
    {"AIDangers_DeleteAll", AIDangers_DeleteAll},
    {"RuntimeRig_UnregisterTypes", [] { RuntimeRig_UnregisterTypes(); }},
    {"MMGDefinitionType_Unregister", UnregisterMMGDefinitionType},
    {"SquadManager_Delete", SquadManager_Delete},
    {"ArchetypeType_Unregister", ArchetypeType_Unregister},
    {"TacticsListType_Unregister", TacticsListType_Unregister},
    {"TacticSet_Destroy", [] { TacticSet_Destroy(); }},
};

}  // namespace

void AISystem_SetStepObserver(AISystemStepObserver observer) { gStepObserver = observer; }

void AISystem_RunSteps(const AISystemStep* steps, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (gStepObserver != nullptr) gStepObserver(steps[i].name);
    steps[i].run();
  }
}

void AISystem_Init() {
  // The rigs link into the navigation regions, which the level's database hands on.
  NavRegions_InstallLoader();
  NavRegions_InstallRigLink();
  RigGrid_InstallGroundProbe(AIRigProbeGround);
  AISystem_RunSteps(kInitSteps, std::size(kInitSteps));
}

void AISystem_Shutdown() {
  AISystem_RunSteps(kShutdownSteps, std::size(kShutdownSteps));
  RigGrid_InstallGroundProbe(nullptr);
  NavRegions_UninstallRigLink();
  SetNavRegionsLoader(nullptr);
  NavRegions_Free();
  // A level that never reached its end leaves no game variables behind.
  CGameVarStore::Shutdown();
}

void AISystem_Update(float dt) {
  if (CSquadManager* squads = SquadManager_Get()) squads->Update(dt);
  NavRegions_DecayCosts(dt);
  AIDangers_Update(dt);
  AISystem_DispatchEvents(dt);
}

CSquadManager* AISystem_SquadManager() { return SquadManager_Get(); }
