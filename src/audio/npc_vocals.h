#pragma once

// The vocal manager and the parametric sound events. TODO(pending): the vocal rules
// (categories, cooldowns, recently played variants, the update) and the classes' alias
// naming come with the NPC vocals and the soldier voice events; until then the manager keeps
// its lists and removes records by handle, every parametric class answers 0 and a vocal -12.
// Main thread only.

#include <cstdint>

#include "audio/pool_list.h"
#include "audio/sound_events.h"
#include "object/base/weak_ref.h"
#include "object/scene/game_object.h"

struct NPCVocalRecord {
  CWeakRef<CGameObject> speaker;
  uint32_t handle = 0;
  float holdTicks = 0.0f;
  int32_t category = 0;
  uint8_t ended = 0;
};

struct NPCVocalRecent {
  uint32_t variantId = 0;
  uint32_t variantMask = 0;
  float keepTicks = 0.0f;
};

class NPCVocalMan {
 public:
  static constexpr uint32_t kActiveCapacity = 32;
  static constexpr uint32_t kRecentCapacity = 75;

  // Once: the recent list (75) and the active list (32) in the AUDIO pool.
  void Init();
  // False when a list is full.
  bool Add(const NPCVocalRecord& record, const NPCVocalRecent* recent);
  // The record of the handle goes; its sound is stopped first when asked. False when no
  // record holds the handle.
  bool RemoveByHandle(uint32_t handle, bool stop);
  bool HoldsHandle(uint32_t handle);
  // Both lists empty.
  void Reset();
  // Both lists released; Init may run again.
  void Shutdown();
  void SetPaused(bool paused) { m_paused = paused ? 1u : 0u; }
  bool IsPaused() const { return m_paused != 0; }

  PoolList<NPCVocalRecord>& Active() { return m_active; }
  PoolList<NPCVocalRecent>& Recent() { return m_recent; }
  bool IsInitialised() const { return m_initialised != 0; }
  // General, timer 6, timer 5, timer 7 (ticks).
  float CooldownTimer(int index) const { return m_timers[index & 3]; }

 private:
  PoolList<NPCVocalRecord> m_active;
  float m_timers[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  uint32_t m_paused = 0;
  PoolList<NPCVocalRecent> m_recent;
  uint8_t m_initialised = 0;
};
NPCVocalMan& NPCVocalMan_Get();

// A soldier's or a dialog's vocal: a vocal code of a voice set.
class NPCVocalEvent : public ParametricSoundEvent {
 public:
  static constexpr float kMaxDistance = 50.0f;
  uint32_t Play() override;  // TODO(pending): the vocal rules and names; -12
  uint32_t Stop(uint32_t handle) override;

  int32_t vocalKind = 1;
  int32_t voiceSet = 1;
  float maxDistance = kMaxDistance;
  uint32_t aliasOverride = 0;
};

// Footsteps, stance changes and falls: word1 the surface, word2 the movement kind, word3 the
// player flag (0 for a soldier).
class MovementSoundEvent : public ParametricSoundEvent {
 public:
  uint32_t Play() override;  // TODO(pending): the movement aliases; 0
};

// The other parametric classes, each answering 0 until its naming comes.
class GunshotSoundEvent : public ParametricSoundEvent {
 public:
  uint32_t Play() override { return 0; }
};
class ProjectileSoundEvent : public ParametricSoundEvent {
 public:
  uint32_t Play() override { return 0; }
};
class WeaponReloadSoundEvent : public ParametricSoundEvent {
 public:
  uint32_t Play() override { return 0; }
};
class WeaponSelectSoundEvent : public ParametricSoundEvent {
 public:
  uint32_t Play() override { return 0; }
};
class NPCReloadSoundEvent : public ParametricSoundEvent {
 public:
  uint32_t Play() override { return 0; }
};
class WhizBySoundEvent : public ParametricSoundEvent {
 public:
  uint32_t Play() override { return 0; }
};
class FadeSoundEvent : public ParametricSoundEvent {
 public:
  uint32_t Play() override { return 0; }
};
