#pragma once

// Each soldier's choice among what the AI tracks: the current target (followed through an
// observer link, so a destroyed target is dropped), whether it is seen, how long it has been
// tracked and unseen, its threat and distance class; a full selection over the registry picks
// the best candidates by score (plus attention) and ray-tests the top three. The player's
// tracker only considers objects within its range and has no AI. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"
#include "object/base/object_root.h"
#include "object/entity/ai_tracked_objects.h"

class CSoldierAI;
class CSquad;

class CAITargetTracker {
 public:
  static constexpr int32_t kCandidates = kAITrackedObjectCapacity;
  static constexpr int32_t kRayTested = 3;
  static constexpr uint32_t kVisibilityFilter = 0x4001;
  static constexpr float kNearClass = 3.5f;
  static constexpr float kMiddleClass = 5.0f;
  static constexpr float kPlayerRange = 5.0f;
  static constexpr float kNeverSeen = 9999.0f;

  CAITargetTracker();
  virtual ~CAITargetTracker();
  CAITargetTracker(const CAITargetTracker&) = delete;
  CAITargetTracker& operator=(const CAITargetTracker&) = delete;

  virtual void OnAttackedBy(CAITrackedObject* object, float threat, int32_t level);
  // The squad's route objective decides by the object's group list; without one, yes.
  virtual bool IsAcceptable(const CAITrackedObject* object) const;
  virtual bool IsCandidate(const CAITrackedObject* object, bool checkFacing) const;

  void Init(int32_t team, float maximumRange, CAITrackedObject* owner, CSoldierAI* ai);
  void InitPlayer(int32_t team, CAITrackedObject* owner);
  void SetTarget(CAITrackedObject* object, float threat, bool visible, int32_t registryIndex);
  // The previous target; the target dropped when it is the object.
  CAITrackedObject* Forget(CAITrackedObject* object);
  CAITrackedObject* GetTarget() const;
  bool IsTarget(const CAITrackedObject* object) const { return object != nullptr && GetTarget() == object; }
  bool IsVisible() const { return GetTarget() != nullptr && m_visible != 0; }
  bool WasVisible() const { return GetTarget() != nullptr && m_previouslyVisible != 0; }
  float TimeSinceSeen(const CAITrackedObject* object) const;
  float TrackingFraction(const CAITrackedObject* object) const;
  void Tick(float dt);
  // Whether the ray from the eye to the object's aim point is clear; for the target, also
  // its visible bytes (and its threat and sighting when seen).
  bool UpdateVisibility(CAITrackedObject* object);
  void SelectTarget();
  // Between selections: without a living target, the squad's shared one when it is a
  // candidate (a stale shared index is cleared); without a squad nothing is shared.
  CAITrackedObject* ShareSquadTarget();
  CAITrackedObject* FindFirstEnemy();
  void RequestDrop() { m_dropRequest = 1; }
  void RequestDropAndReset() { m_dropAndResetRequest = 1; }
  bool DropAndResetRequested() const { return m_dropAndResetRequest != 0; }

  float Threat() const { return m_threat; }
  uint32_t DistanceClass() const { return m_distanceClass; }
  float Distance() const { return m_distance; }
  float TrackingTime() const { return m_trackingTime; }
  float TimeSinceAttacked() const { return m_timeSinceAttacked; }
  int32_t Team() const;
  float MaximumRange() const { return m_maximumRange; }
  float AimTime() const { return m_aimTime; }
  float ForgetTime() const { return m_forgetTime; }
  CAITrackedObject* Owner() const { return m_owner; }
  // The owning soldier's squad, or null (the player's tracker has none).
  CSquad* Squad() const;

 protected:
  // The start of the visibility ray.
  virtual void EyePoint(RQ::Vector3* out) const;
  bool TeamAllows(const CAITrackedObject* object) const;
  float DistanceTo(const CAITrackedObject* object) const;

  CAITrackedObject* m_owner = nullptr;
  CSoldierAI* m_ai = nullptr;

 private:
  class TargetLink final : public CObserverLink {
   public:
    explicit TargetLink(CAITargetTracker& tracker) : m_tracker(tracker) {}
    void OnNotify(CObservable* subject, int32_t code) override;

   private:
    CAITargetTracker& m_tracker;
  };

  void Drop();
  void UpdateDistance(const CAITrackedObject* object);
  bool RayClear(CAITrackedObject* object) const;

  TargetLink m_link{*this};
  uint8_t m_visible = 0;
  uint8_t m_previouslyVisible = 0;
  float m_timeSinceSeen = 0.0f;
  float m_trackingTime = 0.0f;
  float m_threat = 0.0f;
  uint32_t m_distanceClass = 2;
  float m_distance = 0.0f;
  CAITrackedPoint m_point;
  int32_t m_team = -1;
  float m_maximumRange = 0.0f;
  float m_timeSinceAttacked = kNeverSeen;
  float m_aimTime = 1.0f;
  float m_forgetTime = 1.0f;
  uint8_t m_dropRequest = 0;
  uint8_t m_dropAndResetRequest = 0;
};

// The maker of the player's target choice (a CAIPlayerTargetTracker behind the player's
// interface).
struct PlayerTargetTrackingMaker;
const PlayerTargetTrackingMaker& AIPlayerTargetTracking_Maker();

// The player's: no AI, attacks change nothing, candidates by team and range only, and its ray
// starts at its owner's shot point.
class CAIPlayerTargetTracker final : public CAITargetTracker {
 public:
  void OnAttackedBy(CAITrackedObject*, float, int32_t) override {}
  bool IsCandidate(const CAITrackedObject* object, bool checkFacing) const override;
  void GetAimPoint(RQ::Vector3* out) const;

 protected:
  void EyePoint(RQ::Vector3* out) const override;
};
