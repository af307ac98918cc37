/*
 * Holds the level's squads as pointer and id pairs and drives them once a frame. Definition
 * entries reach SquadDefinition_Build through a node type registered during static initialisation,
 * and each becomes a squad taken from the pool and appended to the pair table. Update first runs
 * each squad's behaviour, arrival test and route change, then spends a small clock budget scoring
 * squads in rotation. The free functions wrap one global manager and mostly do nothing or return
 * null without it. A manager must therefore exist before definitions are built, and the pool must
 * have its storage.
 */
#include "ai/squad_manager.h"

#include "ai/squad_behaviours.h"
#include "ai/squad_evaluators.h"
#include "ai/squad_objective.h"
#include "ai/squads.h"
#include "engine/name_hash.h"
#include "host/time_source.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "platform/print.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

namespace {

constexpr int32_t kSquadTeamAllied = 1;
constexpr int32_t kSquadTeamAxis = 2;

CSquadManager* gSquadManager = nullptr;
ObjectPool gSquadPool;
// These counts live outside the manager, so they keep the last update's values when the manager is
// deleted.
int32_t gAlliedSquadCount = 0;
int32_t gAxisSquadCount = 0;

// Converts nanoseconds to seconds so the difference compares directly with the budget: 2,500,000
// ns become 0.0025.
double SquadClockSeconds() {
  return static_cast<double>(CurrentTimeSource().MonotonicNanoseconds()) * 1e-9;
}

NodeType gSquadDefinitionNodeType;
// The initialiser runs the registration before main. The node type object must stay declared above
// it, because objects in one source file are constructed in order of declaration.
const bool gSquadDefinitionRegistered = [] {
  NodeType_Register(&gSquadDefinitionNodeType, kSquadDefinitionNodeType, SquadDefinition_Build);
  return true;
}();

}  // namespace

// ---- the manager ----

CSquad* CSquadManager::CreateSquad(uint32_t squadId, WorldEntry* definition) {
  // The name is hashed once, on the first squad made, and the result is kept for the manager's
  // life.
  if (!m_tacticalHashed) {
    m_tacticalHash = Crc32String(kTacticalSquadName);
    m_tacticalHashed = true;
  }
  const FlexPropHandle properties = definition != nullptr ? definition->instance : nullptr;
  const int32_t kind = definition != nullptr
                           ? static_cast<int32_t>(definition->GetIdProperty(
                                 SquadDefinitionProperty::kBehaviourKind))
                           : 0;
  const uint32_t startId =
      definition != nullptr ? definition->GetIdProperty(SquadDefinitionProperty::kStartId) : 0;
  // The pair table is never overfilled: a squad it could not hold is not made.
  if (m_squadCount >= kSquads) return nullptr;
  CSquad* squad = nullptr;
  gSquadPool.CreateObject(&squad);
  if (squad == nullptr) return nullptr;
  squad->Initialise(squadId, definition, startId, kind);
  RegisterSquad(squad, squadId);
  // Only the first squad with the tactical id takes this branch, and it skips the mission override
  // property here. A later squad with the same id falls through to the override test like any
  // other.
  if (m_tactical == nullptr && squadId == m_tacticalHash) {
    m_tactical = squad;
  } else if (properties != nullptr &&
             FlexProp_GetInt(properties, CSquad::kMissionOverrideProperty) == 1) {
    squad->SetMissionOverride(true);
  }
  return squad;
}

CSquad* CSquadManager::FindSquad(uint32_t squadId) const {
  for (int32_t i = 0; i < m_squadCount; ++i) {
    if (m_squads[i].id == squadId) return m_squads[i].squad;
  }
  return nullptr;
}

// Start with a cursor of 0 and call until null. With three squads the cursor values 0, 1 and 2
// return squads and 3 ends the walk; null can only mean the end, as RegisterSquad refuses null
// squads.
CSquad* CSquadManager::GetNextSquad(int32_t* cursor) const {
  if (cursor == nullptr || *cursor < 0 || *cursor >= m_squadCount) return nullptr;
  return m_squads[(*cursor)++].squad;
}

SquadMember* CSquadManager::JoinSquad(uint32_t squadId, CSoldierAI* ai) const {
  CSquad* squad = FindSquad(squadId);
  return squad != nullptr ? squad->AddMember(ai) : nullptr;
}

void CSquadManager::Update(float dt) {
  int32_t allied = 0;
  int32_t axis = 0;
  for (int32_t i = 0; i < m_squadCount; ++i) {
    CSquad* squad = m_squads[i].squad;
    CSquadBehaviour* behaviour = squad != nullptr ? squad->Behaviour() : nullptr;
    if (behaviour == nullptr) continue;
    behaviour->Update(dt);
    // Tested after the behaviour's update, so a squad that turns inactive in this frame already
    // drops out of the arrival test and the team counts.
    if (behaviour->IsInactive()) continue;
    SquadObjectiveList& route = squad->Objectives();
    // This comes before the Changed test because reaching a point without a wait selects the next
    // point inside this very call.
    if (CSquadObjective* point = route.Current()) point->IsReached(behaviour->GetOrderPosition());
    // An arrival's messages may have given the squad another behaviour.
    behaviour = squad->Behaviour();
    // The flag is cleared once the behaviour has been told and the new point's settings are
    // applied, so one change is not announced again next frame.
    if (route.Changed()) {
      behaviour->Notify(SquadNotify::kPointChanged);
      squad->ApplyObjectiveSettings();
      route.SetChanged(false);
    }
    const int32_t team = behaviour->GetTeam();
    if (team == kSquadTeamAxis) ++axis;
    if (team == kSquadTeamAllied) ++allied;
  }
  // Published only after the loop: a behaviour that asks for the counts during its own update sees
  // the previous frame's totals, not a partial sum.
  gAlliedSquadCount = allied;
  gAxisSquadCount = axis;

  if (m_squadCount <= 0) return;
  // The cursor outlives a level, so it can point past a smaller set of squads: a cursor of 12 with
  // 5 squads restarts at 0.
  if (m_evaluationCursor < 0 || m_evaluationCursor >= m_squadCount) m_evaluationCursor = 0;
  const double start = SquadClockSeconds();
  // The counter keeps a squad from being scored twice in one frame when the budget would allow
  // more than a full round.
  for (int32_t evaluated = 0; evaluated < m_squadCount;) {
    const int32_t index = m_evaluationCursor;
    EvaluateSquad(m_squads[index].squad, index, dt, false);
    ++evaluated;
    m_evaluationCursor = index + 1 < m_squadCount ? index + 1 : 0;
    // Checked after the evaluation, so at least one squad is scored each frame and the last one
    // may overrun the budget. At 1 ms per squad the third evaluation reaches 3 ms and stops the
    // loop; starting from index 0 of ten squads, the next frame begins at index 3.
    if (SquadClockSeconds() - start >= kEvaluationBudgetSeconds) break;
  }
}

CSquad* CSquadManager::SquadAt(int32_t i) const {
  return i >= 0 && i < m_squadCount ? m_squads[i].squad : nullptr;
}

// Compares addresses and never reads through the pointer, which lets callers ask about a squad
// that may already be gone.
bool CSquadManager::Holds(const CSquad* squad) const {
  if (squad == nullptr) return false;
  for (int32_t i = 0; i < m_squadCount; ++i) {
    if (m_squads[i].squad == squad) return true;
  }
  return false;
}

// Duplicate ids are not refused here. FindSquad would return the earlier pair, so a caller that
// needs unique ids must look first, as SquadDefinition_Build does.
bool CSquadManager::RegisterSquad(CSquad* squad, uint32_t squadId) {
  if (squad == nullptr || m_squadCount >= kSquads) return false;
  m_squads[m_squadCount++] = Pair{squad, squadId};
  return true;
}

void CSquadManager::ClearNearestEnemyFlags() {
  for (int32_t i = 0; i < m_squadCount; ++i) {
    if (m_squads[i].squad == nullptr) break;
    m_squads[i].squad->ClearNearestEnemySquadKnown();
  }
}

// ---- the singleton and its free functions ----

CSquadManager* SquadManager_Get() { return gSquadManager; }

bool SquadManager_Create() {
  // A manager left from before goes first, so creating again starts with no squads and the cursor
  // at 0.
  SquadManager_Delete();
  gSquadManager = CreateInPool<CSquadManager>(kPoolAi, "");
  return gSquadManager != nullptr;
}

void SquadManager_Delete() {
  if (gSquadManager != nullptr) {
    // Only the pairs and the tactical pointer are dropped; the squads themselves belong to the
    // squad pool and are not released here.
    gSquadManager->ForgetSquads();
    gSquadManager->ForgetTacticalSquad();
  }
  DestroyInPool(kPoolAi, gSquadManager);
}

void SquadManager_ClearNearestEnemyFlags() {
  if (gSquadManager != nullptr) gSquadManager->ClearNearestEnemyFlags();
}

void SquadManager_OnTrackedRemoved(int32_t removedIndex) {
  if (gSquadManager == nullptr) return;
  for (int32_t i = 0; i < gSquadManager->SquadCount(); ++i) {
    if (CSquad* squad = gSquadManager->SquadAt(i)) squad->OnTrackedRemoved(removedIndex);
  }
}

CSquad* SquadManager_FindSquad(uint32_t squadId) {
  return gSquadManager != nullptr ? gSquadManager->FindSquad(squadId) : nullptr;
}

SquadMember* SquadManager_JoinSquad(uint32_t squadId, CSoldierAI* ai) {
  return gSquadManager != nullptr ? gSquadManager->JoinSquad(squadId, ai) : nullptr;
}

bool SquadManager_Holds(const CSquad* squad) {
  return gSquadManager != nullptr && gSquadManager->Holds(squad);
}

int32_t GetSquadCountForTeam(int32_t team) {
  return team == kSquadTeamAxis ? gAxisSquadCount : gAlliedSquadCount;
}

// ---- the pool ----

bool SquadPool_Create() {
  // The capacity equals the pair table's, so each pooled squad has a pair to go with it.
  return gSquadPool.Create("Squads", sizeof(CSquad), CSquadManager::kSquads, 0.0f);
}

void SquadPool_Reset() {
  if (gSquadPool.HasBlock()) gSquadPool.Reset();
}

void SquadPool_Destroy() { gSquadPool.Destroy(); }

ObjectPool& SquadPool() { return gSquadPool; }

// ---- the definitions ----

void SquadDefinition_Build(WorldEntry* entry) {
  if (entry == nullptr || gSquadManager == nullptr) return;
  const uint32_t id = entry->GetIdProperty(SquadDefinitionProperty::kSquadId);
  // The first definition of an id wins; a later entry with the same id is ignored, properties
  // included.
  if (gSquadManager->FindSquad(id) != nullptr) return;
  if (gSquadManager->CreateSquad(id, entry) == nullptr) {
    const char* name = entry->GetName();
    // The two numbers tell the causes apart: 31 squads held means the pair table is full, while
    // fewer held with room for 0 means the pool ran out.
    PRINT_print(kPrintChannelGeneral,
                "SquadDefinition - '%s' makes no squad: %d squads are held, the pool has room "
                "for %d\n",
                name != nullptr ? name : "", gSquadManager->SquadCount(),
                SquadPool().Capacity() - SquadPool().Used());
  }
}

bool SquadDefinition_NodeTypeRegistered() { return gSquadDefinitionRegistered; }
