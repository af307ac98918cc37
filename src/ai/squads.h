#pragma once

// The squad manager, the level's "Squads" pool and the objective-list registry, as the AI
// frame and its level steps reach them. TODO(pending): the squads, their members and orders,
// the objective lists and the squad manager's update come with the squads and the squad
// manager; until then a squad holds nothing, the update does nothing and no objective list is
// ever registered. Main thread only.

#include <cstdint>

#include "object/base/object_pool.h"

class CSquad : public CPooledObject {
 public:
  ~CSquad() override = default;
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

 private:
  int32_t m_squadCount = 0;
  CSquad* m_defaultSquad = nullptr;
};

// The singleton, or null (before start-up, or when the AI pool could not hold it).
CSquadManager* SquadManager_Get();
// From the AI pool; false (and none) when the allocation fails.
bool SquadManager_Create();
// Emptied and deleted; none afterwards.
void SquadManager_Delete();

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
