#pragma once

// The squad manager: every squad of the level under its id, in creation order (at most 31), the
// first squad named "Tactical", the per-frame update of the squads and the time-boxed share of
// the frame that the squad evaluators get, and the active squads' counts per team. One
// manager lives from AI start-up to AI shutdown; the squads themselves live in the level's
// pool "Squads". Main thread only.

#include <cstdint>

#include "object/base/object_pool.h"

class CSoldierAI;
class CSquad;
class SquadMember;
struct WorldEntry;

// The definition's properties: its squad id, behaviour kind and start point.
namespace SquadDefinitionProperty {
constexpr uint32_t kSquadId = 0xe2531fd0u;
constexpr uint32_t kBehaviourKind = 0xc2ddc2e6u;
constexpr uint32_t kStartId = 0x7d6ef4c1u;
}  // namespace SquadDefinitionProperty
constexpr const char* kSquadDefinitionNodeType = "SquadDefinition";
constexpr const char* kTacticalSquadName = "Tactical";

class CSquadManager {
 public:
  static constexpr int32_t kSquads = 31;
  // Seconds of the clock the evaluators may use in one frame.
  static constexpr double kEvaluationBudgetSeconds = 0.0025;

  // A squad from the pool "Squads" made from the definition's properties (the entry may be
  // null: a squad of kind 0 without route or object) and held under the id; null when the pool
  // or the pair table is full.
  CSquad* CreateSquad(uint32_t squadId, WorldEntry* definition);
  // The first squad held under the id, or null.
  CSquad* FindSquad(uint32_t squadId) const;
  // The squad at the cursor, which moves on; null at the end.
  CSquad* GetNextSquad(int32_t* cursor) const;
  // A new record in the squad held under the id; null when none is held.
  SquadMember* JoinSquad(uint32_t squadId, CSoldierAI* ai) const;
  // dt in ticks: every squad's behaviour and route, the team counts, then the evaluators from
  // the cursor on until each squad had its turn or the budget is used.
  void Update(float dt);

  int32_t SquadCount() const { return m_squadCount; }
  // The squad of pair i in creation order; null past the count.
  CSquad* SquadAt(int32_t i) const;
  // Whether the squad is held now (a pointer kept from before may name a squad that went).
  bool Holds(const CSquad* squad) const;
  // The squads forgotten (count 0).
  void ForgetSquads() { m_squadCount = 0; }
  CSquad* TacticalSquad() const { return m_tactical; }
  void ForgetTacticalSquad() { m_tactical = nullptr; }
  // The pair {squad, id} appended while fewer than 31 are held; whether it was.
  bool RegisterSquad(CSquad* squad, uint32_t squadId);
  // Every held squad's nearest-enemy-squad-known flag cleared (once a frame).
  void ClearNearestEnemyFlags();
  // The next squad the evaluators start with; kept across frames and levels.
  int32_t EvaluationCursor() const { return m_evaluationCursor; }

 private:
  struct Pair {
    CSquad* squad;
    uint32_t id;
  };
  Pair m_squads[kSquads] = {};
  int32_t m_squadCount = 0;
  CSquad* m_tactical = nullptr;
  uint32_t m_tacticalHash = 0;
  bool m_tacticalHashed = false;
  int32_t m_evaluationCursor = 0;
};

// The singleton, or null (before start-up, or when the AI pool could not hold it).
CSquadManager* SquadManager_Get();
// From the AI pool; false (and none) when the allocation fails.
bool SquadManager_Create();
// Emptied and deleted; none afterwards.
void SquadManager_Delete();
// The frame's clear of the squads' nearest-enemy flags; nothing without a manager.
void SquadManager_ClearNearestEnemyFlags();
// Every held squad told that the tracked-object registry lost an entry (the registry's hook).
void SquadManager_OnTrackedRemoved(int32_t removedIndex);
// The manager's squad of the id, or null (also without a manager).
CSquad* SquadManager_FindSquad(uint32_t squadId);
// A new record in the squad held under that id; null when no squad has it.
SquadMember* SquadManager_JoinSquad(uint32_t squadId, CSoldierAI* ai);
// Whether the pointer names a squad the manager holds now.
bool SquadManager_Holds(const CSquad* squad);

// The active squads of a team the last update counted: the Axis count for team 2, the Allied
// count for any other team.
int32_t GetSquadCountForTeam(int32_t team);

// The level's pool of 31 squads (its storage made per level).
bool SquadPool_Create();
// Every squad released and the free list built again.
void SquadPool_Reset();
void SquadPool_Destroy();
ObjectPool& SquadPool();

// The "SquadDefinition" node type's handler: a squad for the entry unless one is held under
// its id already.
void SquadDefinition_Build(WorldEntry* entry);
// Whether the node type is registered (a call keeps the registration in the link).
bool SquadDefinition_NodeTypeRegistered();
