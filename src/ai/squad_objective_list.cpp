/*
 * Holds the objective points of one squad's route in a fixed pool buffer and answers the squad's
 * steering questions from the point that is current. Select is what moves the route from one point
 * to another, and AddPoint calls it when an arriving point has the first id. A registry shared by
 * all squads maps squad ids to squads, so that a caller with only an id can reach a squad and,
 * through it, its list. Points are kept as plain pointers, so Forget must run before a listed
 * point is destroyed.
 */
#include "ai/squad_objective_list.h"

#include "ai/squad_objective.h"
#include "ai/squads.h"
#include "object/entity/message.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace {

constexpr char kObjectivePointsTag[] = "SquadObjectiveList";

struct ObjectiveListEntry {
  uint32_t squadId = 0;
  CSquad* squad = nullptr;
};
ObjectiveListEntry gObjectiveListEntries[kObjectiveListRegistrySize];
bool gObjectiveListsMade = false;
int32_t gObjectiveListCount = 0;

}  // namespace

SquadObjectiveList::SquadObjectiveList() {
  if (Squads_AllocationRefused(kObjectivePointsTag)) return;
  void* block = PoolAlloc(kPoolAi, "",
                          static_cast<int32_t>(sizeof(CSquadObjective*)) * kCapacity, 0, 16, 0);
  if (block == nullptr) return;
  m_points = static_cast<CSquadObjective**>(block);
  // Set only together with the buffer, so a capacity of 0 is how Append learns that there is none.
  m_capacity = kCapacity;
}

SquadObjectiveList::~SquadObjectiveList() {
  PoolFreeIfSet(kPoolAi, m_points);
  m_points = nullptr;
  m_count = 0;
  m_capacity = 0;
  m_current = nullptr;
}

CSquadObjective* SquadObjectiveList::At(int32_t i) const {
  return i >= 0 && i < m_count ? m_points[i] : nullptr;
}

bool SquadObjectiveList::Append(CSquadObjective* point) {
  // A list without its buffer stores nothing, and then counts nothing either: a later read
  // must never take an empty slot.
  if (point == nullptr || m_count >= kCapacity || m_count >= m_capacity) return false;
  m_points[m_count++] = point;
  return true;
}

void SquadObjectiveList::AddPoint(CSquadObjective* point) {
  if (!Append(point)) return;
  // A second point with the first id runs Select again, but the search stops at the earlier one,
  // so nothing changes while that one is current.
  if (m_firstId != 0 && m_firstId == point->Id()) Select(m_firstId);
}

void SquadObjectiveList::Select(uint32_t id) {
  CSquadObjective* found = nullptr;
  for (int32_t i = 0; i < m_count; ++i) {
    if (m_points[i]->Id() == id) {
      found = m_points[i];
      break;
    }
  }
  if (found == nullptr || found == m_current) return;
  // Current point and flag are settled before either message goes out, so a handler that asks the
  // list already gets the new point.
  CSquadObjective* previous = m_current;
  m_current = found;
  m_changed = 1;
  if (previous != nullptr) previous->HandleEvent(CSimpleMessage(SquadObjectiveEvent::kDeactivate));
  found->HandleEvent(CSimpleMessage(SquadObjectiveEvent::kActivate));
}

void SquadObjectiveList::Forget(const CSquadObjective* point) {
  if (point == nullptr) return;
  // No deactivate message is sent and no other point takes over; the list has no current point
  // until the next successful Select.
  if (m_current == point) m_current = nullptr;
  int32_t kept = 0;
  for (int32_t i = 0; i < m_count; ++i) {
    // Closes the gap in place, as kept never passes i: A, B, C without B writes C to slot 1 and
    // ends with a count of 2.
    if (m_points[i] != point) m_points[kept++] = m_points[i];
  }
  m_count = kept;
}

RQ::Vector3 SquadObjectiveList::GetTargetPosition() const {
  if (m_current == nullptr) return RQ::Vector3(0.0f, 0.0f, 0.0f);
  return m_current->GetTargetPosition();
}

RQ::Vector3 SquadObjectiveList::GetTargetFacing() const {
  // Without a point the target is the origin, which has no direction to scale.
  if (m_current == nullptr) return RQ::Vector3(0.0f, 0.0f, 0.0f);
  const RQ::Matrix4 rotation = m_current->GetRotation();
  return RQ::Vector3(rotation.m[4], rotation.m[5], rotation.m[6]);
}

float SquadObjectiveList::GetRadius() const {
  if (m_current == nullptr) return 0.0f;
  const float radius = m_current->Radius();
  // The floor decides, not the reported value: 4.9 becomes 7.0, while 5.0 and 6.0 stay as they
  // are.
  if (m_current->HasFlags(SquadObjectiveFlag::kFollowPlayer) && radius < kFollowPlayerRadiusFloor) {
    return kFollowPlayerRadius;
  }
  return radius;
}

float SquadObjectiveList::GetSecondParameter() const {
  const float value = m_current != nullptr ? m_current->SecondParameter() : 0.0f;
  return value > 0.0f ? value : kDefaultSecondParameter;
}

bool SquadObjectiveList::CurrentHasFlags(uint32_t mask) const {
  return m_current != nullptr && m_current->HasFlags(mask);
}

// ---- the registry ----

void ObjectiveLists_Ensure() {
  if (gObjectiveListsMade) return;
  for (ObjectiveListEntry& entry : gObjectiveListEntries) entry = ObjectiveListEntry{};
  gObjectiveListCount = 0;
  gObjectiveListsMade = true;
}

void ObjectiveLists_Empty() {
  // The made flag stays set, so ObjectiveLists_Exist still answers true and a later Ensure clears
  // nothing.
  for (ObjectiveListEntry& entry : gObjectiveListEntries) entry = ObjectiveListEntry{};
  gObjectiveListCount = 0;
}

bool ObjectiveLists_Exist() { return gObjectiveListsMade; }
int32_t ObjectiveLists_Count() { return gObjectiveListCount; }

bool ObjectiveLists_Register(uint32_t squadId, CSquad* squad) {
  ObjectiveLists_Ensure();
  if (squad == nullptr || gObjectiveListCount >= kObjectiveListRegistrySize) return false;
  // Ids are not checked for duplicates; a lookup finds the entry made first.
  gObjectiveListEntries[gObjectiveListCount++] = ObjectiveListEntry{squadId, squad};
  return true;
}

CSquad* ObjectiveLists_FindSquad(uint32_t squadId) {
  for (int32_t i = 0; i < gObjectiveListCount; ++i) {
    const ObjectiveListEntry& entry = gObjectiveListEntries[i];
    // Cleared entries have id 0, so without the null test a lookup of id 0 could stop at one
    // before reaching a squad.
    if (entry.squad != nullptr && entry.squadId == squadId) return entry.squad;
  }
  return nullptr;
}

void ObjectiveLists_Unregister(const CSquad* squad) {
  for (int32_t i = 0; i < gObjectiveListCount; ++i) {
    // Cleared in place with the count unchanged, so later entries keep their slots and lookups
    // step over the hole.
    if (gObjectiveListEntries[i].squad == squad) gObjectiveListEntries[i] = ObjectiveListEntry{};
  }
}
