#pragma once

// The waypoints a soldier or a squad behaviour follows: two lists of 32 so that a new path can
// be written into one while the other is still walked, and the path computation that fills the
// selected list (straight when short, else through the path search, with rig approaches at
// either end). Main thread only.

#include <cstdint>

#include "anim/runtime_rigs/runtime_rigs.h"

class CSoldierAIInterface;

class CAIWaypointBase {
 public:
  virtual ~CAIWaypointBase() = default;
  virtual const float* EntryPosition() const = 0;
  virtual const float* ExitPosition() const = 0;
  virtual CRuntimeRig* Rig() const = 0;
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};

class CAIWaypoint : public CAIWaypointBase {
 public:
  // From the AI pool; null when it refuses.
  static CAIWaypoint* Create(const float* p3);
  const float* EntryPosition() const override { return position; }
  const float* ExitPosition() const override { return position; }
  CRuntimeRig* Rig() const override { return nullptr; }
  float position[3] = {0.0f, 0.0f, 0.0f};
};

class CAIRigWaypoint final : public CAIWaypoint {
 public:
  static CAIRigWaypoint* Create(CRuntimeRig* rig, const RigPointCandidate& entry,
                                const RigPointCandidate& exit);
  const float* EntryPosition() const override { return entry.position; }
  const float* ExitPosition() const override { return exit.position; }
  CRuntimeRig* Rig() const override { return rig; }
  CRuntimeRig* rig = nullptr;
  RigPointCandidate entry;
  RigPointCandidate exit;
};

struct NavPathRequest {
  float start[3] = {0.0f, 0.0f, 0.0f};
  float goal[3] = {0.0f, 0.0f, 0.0f};
  CSoldierAIInterface* owner = nullptr;
  CRuntimeRig* startRig = nullptr;
  CRuntimeRig* goalRig = nullptr;
  uint8_t faceGoalRig = 0;
  uint32_t allowOffMesh = 0;
  uint8_t listSelector = 0;
  RigPointCandidate startApproach;
  RigPointCandidate endApproach;
  uint8_t startApproachUsed = 0;
  uint8_t endApproachUsed = 0;
  float pathLength = 0.0f;
  uint32_t movementMode = 2;
  // 1 when the last path move stopped before the computed path's end (its leg ended early or
  // it stopped at a rig on the way), 0 when it runs to the goal.
  uint8_t partial = 0;
  int32_t result = -1;
};

class CAIPath {
 public:
  enum List : uint8_t { kListA = 0, kListB = 1 };
  static constexpr int32_t kCapacity = 32;
  static constexpr int32_t kFromSearch = 30;

  CAIPath() = default;
  virtual ~CAIPath();
  CAIPath(const CAIPath&) = delete;
  CAIPath& operator=(const CAIPath&) = delete;

  void SetWriteList(List list) { m_write = list; }
  List WriteList() const { return m_write; }
  int32_t Count(List list) const { return list == kListA ? m_countA : m_countB; }
  CAIWaypoint* At(List list, int32_t i) const;

  void ClearWriteList();
  // False past the capacity; a null waypoint (a refused allocation) is not appended.
  bool Append(CAIWaypoint* waypoint);
  void SetFirstWaypointPosition(const float* p3);
  void SetLastWaypointPosition(const float* p3);
  float Length(CSoldierAIInterface* owner) const;
  // The scratch list's found path as waypoints of the selected list.
  void BuildFromSearch(const float* start3, const float* goal3);
  int32_t Compute(NavPathRequest& request);

 private:
  CAIWaypoint** List_() { return m_write == kListA ? m_a : m_b; }
  int32_t& Count_() { return m_write == kListA ? m_countA : m_countB; }
  CAIWaypoint* m_a[kCapacity] = {};
  CAIWaypoint* m_b[kCapacity] = {};
  int32_t m_countA = 0;
  int32_t m_countB = 0;
  List m_write = kListB;
};

// Turns the rig about the vertical to face the point; nothing within 0.01 in x and y.
void FaceRigToward(CRuntimeRig* rig, const float* p3);
// Test seam: the next waypoint allocation fails.
void AIWaypoint_FailNextAllocation();
