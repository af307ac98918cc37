#include "ai/squads.h"

#include "system/pool_object.h"
#include "system/pool_table.h"

namespace {

CSquadManager* gSquadManager = nullptr;
ObjectPool gSquadPool;

constexpr int32_t kObjectiveListEntries = 31;
ObjectiveListEntry gObjectiveLists[kObjectiveListEntries];
bool gObjectiveListsMade = false;
int32_t gObjectiveListCount = 0;

}  // namespace

void CSquadManager::Update(float /*dt*/) {}

CSquadManager* SquadManager_Get() { return gSquadManager; }

bool SquadManager_Create() {
  SquadManager_Delete();
  gSquadManager = CreateInPool<CSquadManager>(kPoolAi, "");
  return gSquadManager != nullptr;
}

void SquadManager_Delete() {
  if (gSquadManager != nullptr) {
    gSquadManager->ForgetSquads();
    gSquadManager->ForgetDefaultSquad();
  }
  DestroyInPool(kPoolAi, gSquadManager);
}

bool SquadPool_Create() {
  return gSquadPool.Create("Squads", sizeof(CSquad), CSquadManager::kSquads, 0.0f);
}

void SquadPool_Reset() {
  if (gSquadPool.HasBlock()) gSquadPool.Reset();
}

void SquadPool_Destroy() { gSquadPool.Destroy(); }

ObjectPool& SquadPool() { return gSquadPool; }

void ObjectiveLists_Ensure() {
  if (gObjectiveListsMade) return;
  for (ObjectiveListEntry& entry : gObjectiveLists) entry = ObjectiveListEntry{};
  gObjectiveListCount = 0;
  gObjectiveListsMade = true;
}

void ObjectiveLists_Empty() {
  for (ObjectiveListEntry& entry : gObjectiveLists) {
    if (entry.inUse != 0) entry = ObjectiveListEntry{};
  }
  gObjectiveListCount = 0;
}

bool ObjectiveLists_Exist() { return gObjectiveListsMade; }
int32_t ObjectiveLists_Count() { return gObjectiveListCount; }
