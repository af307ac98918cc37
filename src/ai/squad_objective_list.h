#pragma once

// A squad's route as the squad sees it: the points of its route (at most 40, in the order they
// entered at level start), the one that is current, and what the squad steers by: the target
// position, facing and radius of the current point. Points find their squad's list through the
// registry of 31 {squad id, squad} entries that squad creation fills. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"

class CSquad;
class CSquadObjective;

class SquadObjectiveList {
 public:
  static constexpr int32_t kCapacity = 40;
  // The second parameter of a point that sets none, and the radius a follow-player point
  // reports below 5.0.
  static constexpr float kDefaultSecondParameter = 8.0f;
  static constexpr float kFollowPlayerRadius = 7.0f;
  static constexpr float kFollowPlayerRadiusFloor = 5.0f;

  // Every field cleared, then the 40-entry buffer from the AI pool (none when the pool or the
  // squads' allocation filter refuses it: the list then holds nothing).
  SquadObjectiveList();
  ~SquadObjectiveList();
  SquadObjectiveList(const SquadObjectiveList&) = delete;
  SquadObjectiveList& operator=(const SquadObjectiveList&) = delete;

  void SetOwner(CSquad* squad) { m_owner = squad; }
  CSquad* Owner() const { return m_owner; }
  uint32_t FirstId() const { return m_firstId; }
  void SetFirstId(uint32_t id) { m_firstId = id; }
  const char* Name() const { return m_name; }
  void SetName(const char* name) { m_name = name; }
  bool Changed() const { return m_changed != 0; }
  void SetChanged(bool on) { m_changed = on ? 1 : 0; }

  CSquadObjective* Current() const { return m_current; }
  int32_t Count() const { return m_count; }
  int32_t Capacity() const { return m_capacity; }
  // Point i in entry order; null outside the count.
  CSquadObjective* At(int32_t i) const;

  // The point is stored at the end while fewer than 40 are; the count rises only with a
  // stored point. Whether it was stored.
  bool Append(CSquadObjective* point);
  // Append, then Select (first id) when the point's id is the list's first id (not 0).
  void AddPoint(CSquadObjective* point);
  // The count goes to 0 (the evaluators' switch to one point); the current point stays.
  void ClearPoints() { m_count = 0; }
  // The first point with the id becomes current; when that changes the current point, the
  // changed flag is set, the previous point is deactivated and the new one activated. An id
  // that no listed point has changes nothing.
  void Select(uint32_t id);
  // A point that goes leaves the list (later ones move down); the current point when it is
  // that one becomes none.
  void Forget(const CSquadObjective* point);

  // The zero vector without a current point; the first player's position (else the point's
  // own) for a follow-player point; else the point's position.
  RQ::Vector3 GetTargetPosition() const;
  // The current point's forward axis; without one the zero vector.
  RQ::Vector3 GetTargetFacing() const;
  // 0.0 without a current point; 7.0 for a follow-player point whose radius is below 5.0;
  // else the point's radius.
  float GetRadius() const;
  // The current point's second parameter when above 0, else 8.0 (also without a point).
  float GetSecondParameter() const;
  // A current point whose flags hold every bit of the mask; false without one.
  bool CurrentHasFlags(uint32_t mask) const;

 private:
  uint32_t m_firstId = 0;
  CSquadObjective* m_current = nullptr;
  CSquadObjective** m_points = nullptr;
  int32_t m_count = 0;
  int32_t m_capacity = 0;
  const char* m_name = nullptr;
  uint8_t m_changed = 0;
  CSquad* m_owner = nullptr;
};

// ---- the registry of 31 ----
constexpr int32_t kObjectiveListRegistrySize = 31;
// Made and cleared on first use only.
void ObjectiveLists_Ensure();
// Every entry in use zeroed, count 0 (level restart and release).
void ObjectiveLists_Empty();
bool ObjectiveLists_Exist();
int32_t ObjectiveLists_Count();
// The squad's list entered under the id while fewer than 31 are; whether it was.
bool ObjectiveLists_Register(uint32_t squadId, CSquad* squad);
// The squad of the first entry under the id, or null.
CSquad* ObjectiveLists_FindSquad(uint32_t squadId);
// The squad's entries zeroed (a squad that goes before the registry is emptied).
void ObjectiveLists_Unregister(const CSquad* squad);
