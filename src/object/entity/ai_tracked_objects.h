#pragma once

// The registry of what the AI can see and shoot: players, characters and points. TODO(pending):
// the tracked objects themselves, their threat scores and hit handling come with the AI's
// tracked objects; until then the registry keeps only its room and its count (nothing is
// registered). Main thread only.

#include <cstdint>

#include "engine/math/vector.h"

constexpr int32_t kAITrackedObjectCapacity = 200;

// Room for that many entries.
void AITrackedObjects_Reserve(int32_t capacity);
// Count 0.
void AITrackedObjects_Empty();
int32_t AITrackedObjects_Count();
int32_t AITrackedObjects_Capacity();

struct FlexPropList;

// TODO(pending): Soldier perception, AI tracked objects, target tracker, archetype and
// mounted-gun data types: the tracked-object interface as the AI will ask it. Declared with
// inert answers (nothing to see, no side, no health, no threat) for the objects that already
// answer it; nobody asks yet.
class CAITrackedObject {
 public:
  virtual ~CAITrackedObject();
  virtual void GetPosition(RQ::Vector3* out) const;
  // Where a soldier aiming at that angle from that eye aims at the object.
  virtual void GetAimPoint(float askerAimAngle, const RQ::Vector3& askerEye,
                           RQ::Vector3* out) const;
  virtual int32_t GetSide() const;
  virtual float GetHealth() const;
  virtual float GetThreat(const RQ::Vector3& askerPosition) const;
  // The groups the object stands for; null for none.
  virtual const FlexPropList* GetGroupList() const;
  // The straight distance from the object's position to the point.
  virtual float DistanceTo(const RQ::Vector3& point) const;
};
