#include "ai/squads.h"

#include "ai/soldier_ai.h"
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

// ---- squads and their members ----

CSquad::~CSquad() {
  // The records stay with their soldier AIs; none may reach a squad that is gone.
  for (int32_t i = 0; i < m_memberCount; ++i) m_members[i]->m_squad = nullptr;
  m_memberCount = 0;
}

SquadMember* CSquad::AddMember(CSoldierAI* ai) {
  SquadMember* member = CreateInPool<SquadMember>(kPoolAi, "", ai, this);
  if (member == nullptr) return nullptr;
  if (m_memberCount < kMembers) {
    m_members[m_memberCount++] = member;
  } else {
    // A 17th soldier still gets its record, unlisted; the record names no squad, since the
    // squad could not tell it when it goes.
    member->m_squad = nullptr;
  }
  return member;
}

void CSquad::RemoveMember(SquadMember* member) {
  if (member == nullptr) return;
  for (int32_t i = 0; i < m_memberCount; ++i) {
    if (m_members[i] != member) continue;
    for (int32_t j = i + 1; j < m_memberCount; ++j) m_members[j - 1] = m_members[j];
    m_members[--m_memberCount] = nullptr;
    break;
  }
  member->m_ai = nullptr;
  member->m_squad = nullptr;
}

SquadMember* CSquad::Member(int32_t i) const {
  return i >= 0 && i < m_memberCount ? m_members[i] : nullptr;
}

int32_t CSquad::GetTeam() const {
  const SquadMember* last = Member(m_memberCount - 1);
  return last != nullptr && last->AI() != nullptr ? last->AI()->GetTeam() : 0;
}

void CSquad::OnTrackedRemoved(int32_t removed) {
  if (m_shared.index == removed) {
    ClearSharedTarget();
  } else if (m_shared.index > removed) {
    --m_shared.index;
  }
}

void SquadMember::LeaveSquad() {
  if (m_squad != nullptr) m_squad->RemoveMember(this);
  SquadMember* self = this;
  DestroyInPool(kPoolAi, self);
}

SquadMember* SquadManager_JoinSquad(uint32_t squadNameHash, CSoldierAI* ai) {
  CSquad* squad = gSquadManager != nullptr ? gSquadManager->FindSquad(squadNameHash) : nullptr;
  return squad != nullptr ? squad->AddMember(ai) : nullptr;
}

// ---- the manager ----

void CSquadManager::Update(float /*dt*/) {}

bool CSquadManager::RegisterSquad(CSquad* squad, uint32_t squadId) {
  if (squad == nullptr || m_squadCount >= kSquads) return false;
  m_squads[m_squadCount++] = Pair{squad, squadId};
  return true;
}

CSquad* CSquadManager::FindSquad(uint32_t squadId) const {
  for (int32_t i = 0; i < m_squadCount; ++i) {
    if (m_squads[i].id == squadId) return m_squads[i].squad;
  }
  return nullptr;
}

CSquad* CSquadManager::SquadAt(int32_t i) const {
  return i >= 0 && i < m_squadCount ? m_squads[i].squad : nullptr;
}

void CSquadManager::ClearNearestEnemyFlags() {
  for (int32_t i = 0; i < m_squadCount; ++i) {
    if (m_squads[i].squad != nullptr) m_squads[i].squad->ClearNearestEnemySquadKnown();
  }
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
