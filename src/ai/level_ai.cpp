/*
 * Takes the AI through a level's set-up, release and restart, each written as a table of named
 * steps that is handed to AISystem_RunSteps. Small wrappers give the steps one signature where a
 * call needs arguments, a null check or a companion call. Set-up records the level's name and a
 * started flag, which release reads for its report and then clears. Restart touches neither, so a
 * later release still reports the level.
 */
#include "ai/level_ai.h"

#include <cstdio>
#include <iterator>

#include "ai/ai_dangers.h"
#include "ai/ai_data_types.h"
#include "ai/ai_events.h"
#include "ai/ai_system.h"
#include "ai/nav_regions.h"
#include "ai/soldier_lists.h"
#include "ai/squad_evaluators.h"
#include "ai/squads.h"
#include "ai/tactic_set.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "object/data/game_vars.h"
#include "object/entity/ai_tracked_objects.h"
#include "platform/print.h"

namespace {

// Reserved in each of the two lists, so room for 64 soldiers in all.
constexpr int32_t kLevelSoldiersPerSide = 32;

// The level whose AI was set up, for its release's line; empty while none is.
char gLevelName[32] = "";
// Kept apart from the name because set-up accepts a null name, which leaves gLevelName empty
// although the steps ran.
bool gLevelStarted = false;

void ResetSearchNodesAndOpenRegions() {
  NavSearchNodes_Reset();
  NavRegions_OpenAll();
}
void CreateSquadPool() { SquadPool_Create(); }
void ReserveSoldierLists() {
  AxisSoldierList().Reserve(kLevelSoldiersPerSide);
  AlliedSoldierList().Reserve(kLevelSoldiersPerSide);
}
void ReleaseRigs() {
  if (CRuntimeRigHandler* rigs = RuntimeRig_Handler()) rigs->Clear();
}
void DestroyRigInstances() {
  if (CRuntimeRigHandler* rigs = RuntimeRig_Handler()) rigs->DestroyInstances();
}
// The manager forgets its squads in the same step, so that it does not go on referring to squads
// of a destroyed pool.
void DestroySquadPool() {
  SquadPool_Destroy();
  if (CSquadManager* squads = SquadManager_Get()) squads->ForgetSquads();
}
void DeleteEvaluators() {
  SquadEvaluators_Delete();
  if (CSquadManager* squads = SquadManager_Get()) squads->ForgetTacticalSquad();
}
void FreeRegions() {
  NavRegions_Free();
  NavRegions_OpenAll();
  NavScratchList_Clear();
}
void FreeRecordArrays() {
  MMGDefinitionType_FreeRecords();
  ArchetypeType_FreeRecords();
  TacticsLists_Free();
}
void ForgetSquads() {
  if (CSquadManager* squads = SquadManager_Get()) squads->ForgetSquads();
}
void ForgetDefaultSquad() {
  if (CSquadManager* squads = SquadManager_Get()) squads->ForgetTacticalSquad();
}
// FreeRegions without the freeing: a restart keeps the loaded regions.
void ReopenRegions() {
  NavRegions_OpenAll();
  NavScratchList_Clear();
}
void EmptySoldierLists() { SoldierLists_Clear(); }

// A row's name is only a label: the first one also resets the search nodes. The lambda in the last
// row gives the step a plain function pointer without arguments or result.
const AISystemStep kLevelInitSteps[] = {
    {"NavRegions_OpenAll", ResetSearchNodesAndOpenRegions},
    {"NavScratchList_Clear", NavScratchList_Clear},
    {"SquadPool_Create", CreateSquadPool},
    {"SquadEvaluators_Create", SquadEvaluators_Create},
    {"ObjectiveLists_Ensure", ObjectiveLists_Ensure},
    {"CGameVarStore::Init", CGameVarStore::Init},
    {"AIDangers_Reserve", AIDangers_Reserve},
    {"SoldierLists_Reserve", ReserveSoldierLists},
    {"AIEvents_Reset", AIEvents_Reset},
    {"TacticSet_LevelInit", [] { TacticSet_LevelInit(); }},
};

const AISystemStep kLevelShutdownSteps[] = {
    {"AIDangers_DeleteAll", AIDangers_DeleteAll},
    {"MMGDefinitionType_FreeRecords", MMGDefinitionType_FreeRecords},
    {"RuntimeRig_Release", ReleaseRigs},
    {"CGameVarStore::Shutdown", CGameVarStore::Shutdown},
    {"AITrackedObjects_Empty", AITrackedObjects_Empty},
    {"SquadPool_Destroy", DestroySquadPool},
    {"SquadEvaluators_Delete", DeleteEvaluators},
    {"ObjectiveLists_Empty", ObjectiveLists_Empty},
    {"NavRegions_Free", FreeRegions},
    // The mounted-gun records a second time: already empty, so nothing happens.
    {"AIData_FreeRecords", FreeRecordArrays},
    {"AISystem_ReleaseSoldierLists", AISystem_ReleaseSoldierLists},
    {"TacticSet_LevelShutdown", [] { TacticSet_LevelShutdown(); }},
};

// Here the manager forgets its squads before the pool is reset, and the pool and evaluators are
// reset rather than destroyed, since no set-up follows to create them again.
const AISystemStep kLevelRestartSteps[] = {
    {"AIDangers_DeleteAll", AIDangers_DeleteAll},
    {"SquadManager_ForgetSquads", ForgetSquads},
    {"SquadPool_Reset", SquadPool_Reset},
    {"SquadManager_ForgetDefaultSquad", ForgetDefaultSquad},
    {"SquadEvaluators_Reset", SquadEvaluators_Reset},
    {"ObjectiveLists_Empty", ObjectiveLists_Empty},
    {"NavRegions_OpenAll", ReopenRegions},
    {"CGameVarStore::Reset", CGameVarStore::Reset},
    {"AITrackedObjects_Empty", AITrackedObjects_Empty},
    {"RuntimeRig_DestroyInstances", DestroyRigInstances},
    {"SoldierLists_Clear", EmptySoldierLists},
    {"TacticSet_LevelRestart", [] { TacticSet_LevelRestart(); }},
};

}  // namespace

void AISystem_LevelInit(const char* levelName) {
  AISystem_RunSteps(kLevelInitSteps, std::size(kLevelInitSteps));
  // Copied, because the release needs the name long after this call. A name of 40 characters keeps
  // its first 31, the last byte being the terminator.
  std::snprintf(gLevelName, sizeof gLevelName, "%s", levelName != nullptr ? levelName : "");
  gLevelStarted = true;
  // Runs after all the steps and gets the caller's pointer, which may be null, not the shortened
  // copy.
  RuntimeRig_PrepareAll(levelName);
}

void AISystem_LevelShutdown() {
  // What the level's set-up made, said as it goes; nothing for a level whose load ended
  // before its AI step.
  if (gLevelStarted) {
    // Has to come before the steps: they release the very pool and lists whose capacities are
    // printed.
    PRINT_print(kPrintChannelGeneral,
                "AISystem_LevelShutdown - level '%s': %d squads and soldier lists for %d and %d "
                "released\n",
                gLevelName, SquadPool().Capacity(), AlliedSoldierList().Capacity(),
                AxisSoldierList().Capacity());
  }
  // Runs even when no set-up took place, so each step must cope with having nothing to release.
  AISystem_RunSteps(kLevelShutdownSteps, std::size(kLevelShutdownSteps));
  gLevelStarted = false;
  gLevelName[0] = '\0';
}

void AISystem_LevelRestart() {
  AISystem_RunSteps(kLevelRestartSteps, std::size(kLevelRestartSteps));
}

void AISystem_ReleaseSoldierLists() { SoldierLists_Release(); }
