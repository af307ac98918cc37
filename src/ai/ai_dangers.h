#pragma once

// The AI-wide list of dangers (live grenades and armed demolition charges that soldiers keep
// away from), at most 128, and the teams' grenade hold-off timers. The list owns what it lists.
// Main thread only.

#include <cstdint>

#include "ai/ai_pool_vector.h"
#include "engine/math/vector.h"
#include "object/base/object_root.h"
#include "object/base/weak_ref.h"
#include "object/scene/game_object.h"

class CRuntimeRig;

constexpr uint32_t kDangerGrenade = 0xA55DDA2Du;     // "Grenade"
constexpr uint32_t kDangerDemoCharge = 0xB73A8280u;  // "DemoCharge"
constexpr uint32_t kGrenadeDangerRig = 0x588D66D7u;
constexpr int32_t kAIDangerCapacity = 128;

// A sphere soldiers keep away from for a time; its kind is the name hash. Observers are told
// when it is deleted, so a weak reference to it empties when it expires or is cleared.
class CAIDanger : public CObservable {
 public:
  CAIDanger() = default;
  // Gives its rig back to the runtime-rig handler and lets go of the source.
  ~CAIDanger() override;
  CAIDanger(const CAIDanger&) = delete;
  CAIDanger& operator=(const CAIDanger&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // Fills the danger in and lists it. False, with nothing listed, when the seconds or the
  // radius are not finite and positive (such a danger would never expire) or the list is full:
  // the danger then belongs to the caller, who deletes it. A rig name that names no definition
  // gives no rig.
  bool Post(const RQ::Vector3& where, float sphereRadius, uint32_t dangerKind, float seconds,
            CGameObject* sourceObject, uint32_t rigNameHash);

  RQ::Vector3 position{0.0f, 0.0f, 0.0f};
  float radius = 0.0f;
  uint32_t kind = 0;
  float remaining = 0.0f;  // seconds
  CWeakRef<CGameObject> source;
  uint8_t active = 0;
  CRuntimeRig* rig = nullptr;
};

class AIDangerList {
 public:
  AIDangerList() = default;
  ~AIDangerList();
  AIDangerList(const AIDangerList&) = delete;
  AIDangerList& operator=(const AIDangerList&) = delete;

  // A fresh array of 128 from the AI pool (what was listed stays); the timers 0.
  void Reserve();
  // Every listed danger deleted; count 0.
  void Clear();
  // Lists the danger when there is room (false when full, the danger not taken). A grenade whose
  // source is a computer-controlled soldier holds its side's grenades back, listed or not.
  bool Add(CAIDanger* danger);
  // dt in ticks: every danger counted down once; the expired deleted, the others' order kept.
  void Update(float dt);
  // True when the team's hold-off timer (team 1, team 2, any other) is not above 0.
  bool GrenadeAllowed(uint32_t team) const;

  int32_t Count() const { return m_data.Count(); }
  int32_t Capacity() const { return m_data.Capacity(); }
  bool IsEmpty() const { return m_data.Count() == 0; }
  CAIDanger* operator[](int32_t i) const { return m_data[i]; }
  bool Contains(const CAIDanger* danger) const;
  // The hold-off timer of a team, in ticks.
  float HoldOff(uint32_t team) const { return m_timers[TimerIndex(team)]; }

 private:
  static int TimerIndex(uint32_t team) { return team == 1 ? 0 : team == 2 ? 1 : 2; }

  AIPoolVector<CAIDanger*> m_data{""};
  int32_t m_pool = -1;
  float m_timers[3] = {0.0f, 0.0f, 0.0f};
};

// Made empty on first use.
AIDangerList& AIDangerList_Get();

// The AI's start-up and level steps.
void AIDangers_Reserve();
void AIDangers_DeleteAll();
// dt in ticks.
void AIDangers_Update(float dt);
bool AIDangers_GrenadeAllowed(int32_t team);

// What the explosives post (their layers sit below the AI): a danger of the game pool, listed;
// null (nothing kept) when it could not be posted.
CAIDanger* AIDangers_Post(const RQ::Vector3& position, float radius, uint32_t kind, float seconds,
                          CGameObject* source, uint32_t rigNameHash);

// The grenades' warnings (weapons layer): nearest navigation point, post, follow.
struct ThrownBulletDangerHooks;
const ThrownBulletDangerHooks& AIDangers_ThrownBulletHooks();
