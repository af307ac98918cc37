/*
 * Keeps the list of objects that the AI can observe, a fixed table of attention bonuses, and the
 * terms for scoring a target. Objects built to register list themselves on construction and leave
 * on destruction, so the list borrows its pointers and owns only its array.
 * AITrackedObjects_Reserve must come first, since nothing can be listed while the capacity is 0.
 * Each object also keeps the squads that track it in an array of its own, and
 * AITracked_ForgetTracker walks the list to drop one squad from those arrays.
 */
#include "object/entity/ai_tracked_objects.h"

#include <cmath>
#include <cstring>

#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace {

CAITrackedObject** gTracked = nullptr;
int32_t gTrackedCapacity = 0;
int32_t gTrackedCount = 0;
AITrackedRemovalHook gRemovalHook = nullptr;

// A null object marks a free slot, so the lookups below must rule out a null argument before they
// compare.
struct AttentionEntry {
  const CAITrackedObject* object;
  float bonus;
};
AttentionEntry gAttention[kAIAttentionEntries] = {};

const float kCos60 = static_cast<float>(std::cos(1.0471975511965976));
const float kCos65 = static_cast<float>(std::cos(1.1344640137963142));

}  // namespace

// The capacity only grows; a smaller request keeps the array and just empties the list. If the
// allocation fails, the old array and its entries stay as they were.
void AITrackedObjects_Reserve(int32_t capacity) {
  if (capacity > gTrackedCapacity) {
    void* block = PoolAlloc(kPoolAi, "", static_cast<int32_t>(sizeof(CAITrackedObject*)) * capacity,
                            0, 16, 0);
    if (block == nullptr) return;
    if (gTracked != nullptr) {
      std::memcpy(block, gTracked, sizeof(CAITrackedObject*) * static_cast<size_t>(gTrackedCount));
      PoolFree(kPoolAi, gTracked);
    }
    gTracked = static_cast<CAITrackedObject**>(block);
    gTrackedCapacity = capacity;
  }
  gTrackedCount = 0;
}
void AITrackedObjects_Empty() { gTrackedCount = 0; }
int32_t AITrackedObjects_Count() { return gTrackedCount; }
int32_t AITrackedObjects_Capacity() { return gTrackedCapacity; }
void AITrackedObjects_Release() {
  PoolFreeIfSet(kPoolAi, gTracked);
  gTracked = nullptr;
  gTrackedCapacity = gTrackedCount = 0;
}

CAITrackedObject* AITracked_Get(int32_t i) {
  return i >= 0 && i < gTrackedCount ? gTracked[i] : nullptr;
}

int32_t AITracked_IndexOf(const CAITrackedObject* object) {
  for (int32_t i = 0; i < gTrackedCount; ++i) {
    if (gTracked[i] == object) return i;
  }
  return -1;
}

bool AITracked_Contains(const CAITrackedObject* object) { return AITracked_IndexOf(object) >= 0; }

bool AITracked_AddIfAbsent(CAITrackedObject* object) {
  if (object == nullptr) return false;
  if (AITracked_Contains(object)) return true;
  // Full: silently not listed; explicit calls can still target it.
  if (gTrackedCount >= gTrackedCapacity) return false;
  gTracked[gTrackedCount++] = object;
  return true;
}

// Later entries move down one place, so the order is kept but their indexes change: removing index
// 1 of 4 moves 2 and 3 to 1 and 2. The hook runs last with the old index, when the list is already
// shortened.
bool AITracked_Remove(CAITrackedObject* object) {
  const int32_t index = AITracked_IndexOf(object);
  if (index < 0) return false;
  for (int32_t j = index + 1; j < gTrackedCount; ++j) gTracked[j - 1] = gTracked[j];
  --gTrackedCount;
  if (gRemovalHook != nullptr) gRemovalHook(index);
  return true;
}

void AITracked_ForgetTracker(const CSquad* squad) {
  if (squad == nullptr) return;
  for (int32_t i = 0; i < gTrackedCount; ++i) {
    if (gTracked[i] != nullptr) gTracked[i]->RemoveTracker(squad);
  }
}

void AITracked_InstallRemovalHook(AITrackedRemovalHook hook) { gRemovalHook = hook; }
AITrackedRemovalHook AITracked_RemovalHook() { return gRemovalHook; }

float AITracked_Distance(const CAITrackedObject& a, const CAITrackedObject& b) {
  RQ::Vector3 p, q;
  a.GetPosition(&p);
  b.GetPosition(&q);
  const float dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// ---- attention ----

void AIAttention_Add(const CAITrackedObject* object, float amount) {
  if (object == nullptr) return;
  // The whole table is searched for an existing entry before a free slot is taken, so an object
  // never holds two. With no free slot the amount is dropped.
  for (AttentionEntry& entry : gAttention) {
    if (entry.object == object) {
      entry.bonus += amount;
      return;
    }
  }
  for (AttentionEntry& entry : gAttention) {
    if (entry.object == nullptr) {
      entry = AttentionEntry{object, amount};
      return;
    }
  }
}

float AIAttention_Bonus(const CAITrackedObject* object) {
  for (const AttentionEntry& entry : gAttention) {
    if (object != nullptr && entry.object == object) return entry.bonus;
  }
  return 0.0f;
}

// Tells an entry whose bonus is 0 from no entry at all, which AIAttention_Bonus cannot.
bool AIAttention_Holds(const CAITrackedObject* object) {
  for (const AttentionEntry& entry : gAttention) {
    if (object != nullptr && entry.object == object) return true;
  }
  return false;
}

void AIAttention_Clear() {
  for (AttentionEntry& entry : gAttention) entry = AttentionEntry{nullptr, 0.0f};
}

// ---- score terms ----

float AITracked_DistanceScore(float distance) {
  // The cap at 100 makes farther objects score 0; without it the square would rise again. Distance
  // 0 gives 200, and distance 50 gives 50 * 50 * 0.02 = 50.
  const float near = 100.0f - (distance < 100.0f ? distance : 100.0f);
  return near * near * 200.0f * 0.0001f;
}

bool AITracked_IsRapidWeapon(uint32_t type) {
  switch (type) {
    case 0x595A4B65u: case 0x8ABF50D0u: case 0x6FE2B321u:
    case 0xBC07A894u: case 0xA7E87679u: case 0x5F2C8A7Du:
      return true;
    default:
      return false;
  }
}

bool AITracked_IsExplosiveWeapon(uint32_t type) {
  return type == 0x2B60B7BDu || type == 0x2D62C73Bu;
}

// The bonuses add up: a mounted gun of a rapid type gets 50 + 75 = 125.
float AITracked_WeaponBonus(uint32_t weaponClass, uint32_t weaponType) {
  float bonus = 0.0f;
  if (weaponClass == kAIMountedGunClass) bonus += 50.0f;
  if (AITracked_IsRapidWeapon(weaponType)) bonus += 75.0f;
  return bonus;
}

// Compares cosines, so a larger limit means a narrower cone. rigForward must have length 1, as
// only the offset is normalised here. With forward (1, 0, 0) and offset (3, 4, 0) the product is
// 0.6, inside a 60-degree limit of 0.5.
bool AITracked_WithinRigFacing(const RQ::Vector3& rigPosition, const RQ::Vector3& rigForward,
                               const RQ::Vector3& point, float cosine) {
  float dx = point.x - rigPosition.x, dy = point.y - rigPosition.y, dz = point.z - rigPosition.z;
  const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
  // A point at the rig's own position has no direction; the negated test also stops a NaN length.
  if (!(length > 0.0f)) return false;
  dx /= length;
  dy /= length;
  dz /= length;
  return rigForward.x * dx + rigForward.y * dy + rigForward.z * dz > cosine;
}

float AITracked_Cos60() { return kCos60; }
float AITracked_Cos65() { return kCos65; }

// ---- the base ----

CAITrackedObject::CAITrackedObject(bool registers) : m_registers(registers ? 1 : 0) {
  if (!registers) return;
  void* block = PoolAlloc(kPoolAi, "", static_cast<int32_t>(sizeof(CSquad*)) * kFirstTrackers, 0,
                          16, 0);
  // A failed allocation leaves the array empty; AddTracker grows it.
  if (block != nullptr) {
    m_trackers = static_cast<const CSquad**>(block);
    m_trackerCapacity = kFirstTrackers;
  }
  AITracked_AddIfAbsent(this);
}

CAITrackedObject::~CAITrackedObject() {
  // Target trackers drop it through their links when the observable's end tells them.
  AITracked_Remove(this);
  PoolFreeIfSet(kPoolAi, m_trackers);
  m_trackers = nullptr;
}

void CAITrackedObject::GetPosition(RQ::Vector3* out) const {
  if (out != nullptr) *out = RQ::Vector3(0.0f, 0.0f, 0.0f);
}
// The aim point falls back to the position, and the shot point below to the aim point.
void CAITrackedObject::GetAimPoint(float, const RQ::Vector3&, RQ::Vector3* out) const {
  GetPosition(out);
}
void CAITrackedObject::GetShotPoint(float angle, const RQ::Vector3& eye, RQ::Vector3* out) const {
  GetAimPoint(angle, eye, out);
}
int32_t CAITrackedObject::GetSide() const { return 0; }
float CAITrackedObject::GetHealth() const { return 0.0f; }
float CAITrackedObject::GetThreat(const RQ::Vector3&) const { return 0.0f; }
float CAITrackedObject::Score(const CAITrackedObject& observer) const {
  RQ::Vector3 at;
  observer.GetPosition(&at);
  return GetThreat(at);
}
const FlexPropList* CAITrackedObject::GetGroupList() const { return nullptr; }
void CAITrackedObject::GetVelocity(RQ::Vector3* out) const {
  if (out != nullptr) *out = RQ::Vector3(0.0f, 0.0f, 0.0f);
}
// Only hasRigUser is written; the other outputs keep what they held, so callers must test the
// result before reading them.
bool CAITrackedObject::GetRig(uint32_t*, RQ::Vector3*, RQ::Vector3*, bool* hasRigUser) const {
  if (hasRigUser != nullptr) *hasRigUser = false;
  return false;
}
bool CAITrackedObject::GetWeapon(uint32_t*, uint32_t*) const { return false; }
float CAITrackedObject::DistanceTo(const RQ::Vector3& point) const {
  RQ::Vector3 position;
  GetPosition(&position);
  const float dx = point.x - position.x, dy = point.y - position.y, dz = point.z - position.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool CAITrackedObject::IsTrackedBy(const CSquad* squad) const {
  for (int32_t i = 0; i < m_trackerCount; ++i) {
    if (m_trackers[i] == squad) return true;
  }
  return false;
}

// Closes the gap in place and keeps the order; kept never runs ahead of i, so no unread entry is
// overwritten.
void CAITrackedObject::RemoveTracker(const CSquad* squad) {
  int32_t kept = 0;
  for (int32_t i = 0; i < m_trackerCount; ++i) {
    if (m_trackers[i] != squad) m_trackers[kept++] = m_trackers[i];
  }
  m_trackerCount = kept;
}

bool CAITrackedObject::AddTracker(const CSquad* squad) {
  if (IsTrackedBy(squad)) return false;
  if (m_trackerCount == m_trackerCapacity) {
    // A full array doubles, and an empty one starts at kFirstTrackers. The old array is freed only
    // after its entries are copied, and stays in use if the allocation fails.
    const int32_t capacity = m_trackerCapacity > 0 ? m_trackerCapacity * 2 : kFirstTrackers;
    void* block = PoolAlloc(kPoolAi, "", static_cast<int32_t>(sizeof(CSquad*)) * capacity, 0, 16, 0);
    if (block != nullptr) {
      if (m_trackerCount > 0) {
        std::memcpy(block, m_trackers, sizeof(CSquad*) * static_cast<size_t>(m_trackerCount));
      }
      PoolFreeIfSet(kPoolAi, m_trackers);
      m_trackers = static_cast<const CSquad**>(block);
      m_trackerCapacity = capacity;
    }
  }
  // After a failed growth the array is still full, and this test keeps the write inside it.
  if (m_trackerCount < m_trackerCapacity) m_trackers[m_trackerCount++] = squad;
  return true;
}
