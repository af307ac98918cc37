#pragma once

// What the AI can see and shoot: a uniform face over players, characters, smart objects and
// fixed points (position, team, health, aim point, threat score), which remembers the squads
// that track it. Objects of the registering kinds are listed in one registry of 200 from
// construction to destruction; a removal moves later entries down (order kept), and a hook
// (the squads') learns the index removed. A destroyed object tells its observers (code 8,
// the object root's): a target tracker drops it through its link. The attention table holds
// bonuses (at most 10) that the next full target selection adds to a candidate's score. Main
// thread only.

#include <cstdint>

#include "engine/math/vector.h"
#include "object/base/object_root.h"

constexpr int32_t kAITrackedObjectCapacity = 200;
constexpr int32_t kAIAttentionEntries = 10;

class CAITrackedObject;
class CGameObject;
class CRigUser;
class CSoldierAI;
class CSquad;
struct FlexPropList;

// AI start-up: room for that many entries (the first call makes it); count 0.
void AITrackedObjects_Reserve(int32_t capacity);
// Count 0 (the level restart and start-up).
void AITrackedObjects_Empty();
int32_t AITrackedObjects_Count();
int32_t AITrackedObjects_Capacity();
// The registry's memory returned (AI shutdown in tests); count and room 0.
void AITrackedObjects_Release();

// Entry i, or null at or past the count.
CAITrackedObject* AITracked_Get(int32_t i);
int32_t AITracked_IndexOf(const CAITrackedObject* object);
bool AITracked_Contains(const CAITrackedObject* object);
// Appended when absent and there is room; whether it is listed afterwards.
bool AITracked_AddIfAbsent(CAITrackedObject* object);
// Taken out with later entries moving down; the hook learns the index. False when absent.
bool AITracked_Remove(CAITrackedObject* object);
// A squad that goes leaves the tracker list of every listed object.
void AITracked_ForgetTracker(const CSquad* squad);
using AITrackedRemovalHook = void (*)(int32_t removedIndex);
void AITracked_InstallRemovalHook(AITrackedRemovalHook hook);
AITrackedRemovalHook AITracked_RemovalHook();
// The 3D distance between the two objects' positions.
float AITracked_Distance(const CAITrackedObject& a, const CAITrackedObject& b);

// The attention table: a listed object's bonus grows; else the first empty entry takes it;
// full: nothing.
void AIAttention_Add(const CAITrackedObject* object, float amount);
// The bonus of the object (0 when not listed).
float AIAttention_Bonus(const CAITrackedObject* object);
bool AIAttention_Holds(const CAITrackedObject* object);
void AIAttention_Clear();

// The score terms the character and player kinds share. Distance term: (100 - min(d, 100))^2
// x 200 x 0.0001. Weapon bonus: +50 for the mounted-gun class word, +75 for the six rapid
// types.
float AITracked_DistanceScore(float distance);
float AITracked_WeaponBonus(uint32_t weaponClass, uint32_t weaponType);
bool AITracked_IsRapidWeapon(uint32_t weaponType);
bool AITracked_IsExplosiveWeapon(uint32_t weaponType);
// Whether a point lies within the cone of the given cosine around a rig's forward axis (dot
// of the axis and the direction from the rig to the point greater than the cosine).
bool AITracked_WithinRigFacing(const RQ::Vector3& rigPosition, const RQ::Vector3& rigForward,
                               const RQ::Vector3& point, float cosine);
constexpr uint32_t kAICoverRigKind = 0x4CC9A9C1u;
constexpr uint32_t kAIMountedGunClass = 0x8EE65D66u;
// cos 60 degrees and cos 65 degrees, computed once at program start.
float AITracked_Cos60();
float AITracked_Cos65();

class CAITrackedObject : public CObservable {
 public:
  static constexpr int32_t kFirstTrackers = 5;

  // With `registers` the object is listed (when there is room) and gets its tracker array.
  explicit CAITrackedObject(bool registers = false);
  // Observers are told (code 8) and the object leaves the registry.
  ~CAITrackedObject() override;
  CAITrackedObject(const CAITrackedObject&) = delete;
  CAITrackedObject& operator=(const CAITrackedObject&) = delete;

  virtual void GetPosition(RQ::Vector3* out) const;
  // Where a soldier aiming at that angle from that eye aims at the object.
  virtual void GetAimPoint(float askerAimAngle, const RQ::Vector3& askerEye,
                           RQ::Vector3* out) const;
  // Where a shooter fires at the object; the aim point unless a kind says otherwise.
  virtual void GetShotPoint(float shooterAimAngle, const RQ::Vector3& shooterEye,
                            RQ::Vector3* out) const;
  // The team code.
  virtual int32_t GetSide() const;
  virtual float GetHealth() const;
  virtual float GetThreat(const RQ::Vector3& askerPosition) const;
  // The threat score for an observer; the base asks GetThreat at the observer's position.
  virtual float Score(const CAITrackedObject& observer) const;
  // The object was attacked by that game object with that amount (the kinds that can be hurt
  // send themselves a damage message); the base does nothing.
  virtual void OnAttacked(CGameObject* /*attacker*/, float /*amount*/) {}
  virtual int32_t GetCombatLevel() const { return 0; }
  // The groups the object stands for; null for none.
  virtual const FlexPropList* GetGroupList() const;
  virtual bool AllowsCloseCombat() const { return true; }
  // The rig user of the character or player behind the object; null for none.
  virtual CRigUser* GetRigUser() const { return nullptr; }
  // Whether a soldier AI may engage the object outside its aiming cone.
  virtual bool IsEngageableBy(const CSoldierAI* /*observer*/) const { return false; }
  virtual void GetVelocity(RQ::Vector3* out) const;
  // The kind and forward axis of the rig the object uses; false without one (or without a
  // rig user, which `hasRigUser` tells).
  virtual bool GetRig(uint32_t* kind, RQ::Vector3* position, RQ::Vector3* forward,
                      bool* hasRigUser) const;
  // The class word and type of the object's weapon; false without one.
  virtual bool GetWeapon(uint32_t* weaponClass, uint32_t* weaponType) const;
  // The character or player behind the object; null for none.
  virtual CGameObject* GetOwner() const { return nullptr; }
  // The straight distance from the object's position to the point.
  virtual float DistanceTo(const RQ::Vector3& point) const;

  bool IsTrackedBy(const CSquad* squad) const;
  // False when the squad tracks it already; otherwise appended (the array grows) and true.
  bool AddTracker(const CSquad* squad);
  // The squad leaves the list (later ones move down); nothing when it is not there.
  void RemoveTracker(const CSquad* squad);
  int32_t TrackerCount() const { return m_trackerCount; }
  bool Registers() const { return m_registers != 0; }

 private:
  const CSquad** m_trackers = nullptr;
  int32_t m_trackerCount = 0;
  int32_t m_trackerCapacity = 0;
  uint8_t m_registers = 0;
};

// A fixed point of a team: health 100, score 100; never listed.
class CAITrackedPoint final : public CAITrackedObject {
 public:
  CAITrackedPoint() : CAITrackedObject(false) {}
  void Set(const RQ::Vector3& position, int32_t team) {
    m_position = position;
    m_team = team;
  }
  void GetPosition(RQ::Vector3* out) const override {
    if (out != nullptr) *out = m_position;
  }
  int32_t GetSide() const override { return m_team; }
  float GetHealth() const override { return 100.0f; }
  float Score(const CAITrackedObject&) const override { return 100.0f; }

 private:
  RQ::Vector3 m_position{0.0f, 0.0f, 0.0f};
  int32_t m_team = 0;
};
