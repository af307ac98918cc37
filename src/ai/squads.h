#pragma once

// The squad manager, the level's "Squads" pool and the objective-list registry, as the AI
// frame and its level steps reach them, and what a squad's soldiers share through it: its
// members (at most 16 listed), the best target any member found and the nearest enemy squad.
// TODO(pending): Squads and the squad manager, ...: the squads' definitions, behaviours,
// orders and objective lists and the squad manager's update; until then a squad answers with
// its behaviour base's defaults (team of the last listed member, inactive without members,
// order position at the origin, no route objective), the update does nothing and no objective
// list is ever registered. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"
#include "object/base/object_pool.h"

class CSoldierAI;
class SquadMember;
struct FlexPropList;

// The best target any member found: its tracked-object registry index (-1: none), the threat
// it was set with and whether it was seen.
struct SquadSharedTarget {
  int32_t index = -1;
  float threat = 0.0f;
  uint8_t visible = 0;
};

class CSquad : public CPooledObject {
 public:
  static constexpr int32_t kMembers = 16;

  CSquad() = default;
  // Listed members keep their records; the records no longer name this squad.
  ~CSquad() override;

  // A new record {ai, this squad} from the AI pool, listed when fewer than 16 are (an unlisted
  // one names no squad); null when the pool refuses it.
  SquadMember* AddMember(CSoldierAI* ai);
  // The record leaves the list (later ones move down) and names no squad; the caller frees it.
  void RemoveMember(SquadMember* member);
  int32_t MemberCount() const { return m_memberCount; }
  SquadMember* Member(int32_t i) const;

  SquadSharedTarget& SharedTarget() { return m_shared; }
  const SquadSharedTarget& SharedTarget() const { return m_shared; }
  void ClearSharedTarget() { m_shared = SquadSharedTarget{}; }
  // The registry lost the entry at `removed`: an equal shared index names nothing, higher ones
  // move down with their objects.
  void OnTrackedRemoved(int32_t removed);

  CSquad* NearestEnemySquad() const { return m_nearestEnemy; }
  bool NearestEnemySquadKnown() const { return m_nearestEnemyKnown != 0; }
  void SetNearestEnemySquad(CSquad* squad) {
    m_nearestEnemy = squad;
    m_nearestEnemyKnown = 1;
  }
  void ClearNearestEnemySquadKnown() { m_nearestEnemyKnown = 0; }

  // The behaviour's answers (its base's defaults until behaviours come).
  int32_t GetTeam() const;
  bool IsInactive() const { return m_memberCount == 0; }
  RQ::Vector3 GetOrderPosition() const { return RQ::Vector3(0.0f, 0.0f, 0.0f); }
  // Whether the squad's current route objective takes an object of that group list; without
  // one (always, until objectives come), yes.
  bool RouteObjectiveAccepts(const FlexPropList* /*groupList*/) const { return true; }

 private:
  SquadMember* m_members[kMembers] = {};
  int32_t m_memberCount = 0;
  SquadSharedTarget m_shared;
  CSquad* m_nearestEnemy = nullptr;
  uint8_t m_nearestEnemyKnown = 0;
};

class CSquadManager {
 public:
  static constexpr int32_t kSquads = 31;

  // dt in ticks.
  void Update(float dt);
  int32_t SquadCount() const { return m_squadCount; }
  // The squads forgotten (count 0).
  void ForgetSquads() { m_squadCount = 0; }
  CSquad* DefaultSquad() const { return m_defaultSquad; }
  void ForgetDefaultSquad() { m_defaultSquad = nullptr; }
  // The pair {squad, id} appended while fewer than 31 are held; whether it was.
  bool RegisterSquad(CSquad* squad, uint32_t squadId);
  // The first squad held under the id, or null.
  CSquad* FindSquad(uint32_t squadId) const;
  // The squad of pair i in creation order; null past the count.
  CSquad* SquadAt(int32_t i) const;
  // Every held squad's nearest-enemy-squad-known flag cleared (once a frame).
  void ClearNearestEnemyFlags();

 private:
  struct Pair {
    CSquad* squad;
    uint32_t id;
  };
  Pair m_squads[kSquads] = {};
  int32_t m_squadCount = 0;
  CSquad* m_defaultSquad = nullptr;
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

// The level's pool of 31 squads (its storage made per level).
bool SquadPool_Create();
// Every squad released and the free list built again.
void SquadPool_Reset();
void SquadPool_Destroy();
ObjectPool& SquadPool();

// The 31 objective-list entries: made once and cleared then; emptied at each level's end.
struct ObjectiveListEntry {
  uint8_t inUse = 0;
  uint32_t objectiveListId = 0;
};
void ObjectiveLists_Ensure();
void ObjectiveLists_Empty();
bool ObjectiveLists_Exist();
int32_t ObjectiveLists_Count();
