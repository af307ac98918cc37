#pragma once

// The NPC vocals: soldiers' shouts, hit grunts and death cries, squad orders, players' hand
// signals, and the speakers of scripted dialog lines. A vocal is named from a voice set and a
// vocal code and obeys the vocal manager: one vocal per speaker at a time with priorities
// between categories, cooldowns per category, a maximum distance for general chatter, and a
// list of recently played variants that are not played again. Main thread only.

#include <cstdint>

#include "ai/soldier_voice.h"
#include "audio/pool_list.h"
#include "audio/sound_events.h"
#include "object/base/weak_ref.h"
#include "object/scene/game_object.h"

// ---- the tables ----

constexpr int32_t kVocalKindCount = 35;
// The vocal kind of a hand signal, named by its alias alone.
constexpr int32_t kVocalKindHandSignal = 35;
constexpr int32_t kVoiceSetCount = 10;
constexpr int32_t kHandSignalCount = 14;

// The code of a vocal kind ("" for the kinds without one); null outside 0..34.
const char* NPCVocal_Code(int32_t kind);
// The name of a voice set; null outside 0..9.
const char* NPCVocal_VoiceSet(int32_t voiceSet);
// The sound name of a hand signal; null outside 0..13.
const char* NPCVocal_HandSignalName(int32_t signal);

// The categories: 1 general chatter, 2 hit grunts, 3 scripted dialog lines, 4 death cries,
// 5 and 6 kinds 29 and 32, 7 squad orders, 8 the signaller's own hand signal, 9 another's.
enum NPCVocalCategory : int32_t {
  kVocalGeneral = 1,
  kVocalHit = 2,
  kVocalDialog = 3,
  kVocalDeath = 4,
  kVocalKind29 = 5,
  kVocalKind32 = 6,
  kVocalSquadOrder = 7,
  kVocalOwnSignal = 8,
  kVocalOtherSignal = 9,
};
int32_t NPCVocal_CategoryOfKind(int32_t kind, bool selfFlag);

// The four cooldown timers, in the manager's order.
enum NPCVocalTimer : int32_t { kVocalTimerGeneral = 0, kVocalTimer6 = 1, kVocalTimer5 = 2, kVocalTimer7 = 3 };

// What a category does: its cooldown timer (-1 none), how long its record is kept after the
// sound ended, and how long its variant stays in the recent list (none for a dialog line).
struct NPCVocalCategoryRule {
  int32_t timer;
  float holdTicks;
  float keepTicks;
  bool listed;
};
const NPCVocalCategoryRule& NPCVocal_Rule(int32_t category);

constexpr uint8_t kVocalPriority = 136;
constexpr uint32_t kVocalCallbackMask = 3;
constexpr int32_t kVocalVariantTries = 5;
constexpr float kVocalTicksPerSecond = 59.94f;

// ---- the manager ----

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
  // A record of the same speaker goes first (a dialog line's completion message sent, its
  // sound stopped while it plays); the recent entry, its mask normalised, joins the recent
  // list; the record joins the active list. A full recent list drops its oldest entry; a full
  // active list its oldest ended record, else its oldest record, whose sound is stopped.
  // False when the lists were never reserved.
  bool Add(const NPCVocalRecord& record, const NPCVocalRecent* recent);
  // Every record of the speaker goes, its sound stopped while it plays; a dialog line's node
  // first hears that the line ended (its completion message). How many went.
  int32_t CutSpeaker(const CGameObject* speaker);
  // The record of the handle goes; its sound is stopped first when asked and it still plays.
  // False when no record holds the handle.
  bool RemoveByHandle(uint32_t handle, bool stop);
  // Every record of the speaker goes, the same way; how many went.
  int32_t RemoveBySpeaker(const CGameObject* speaker, bool stop);
  // The category of the speaker's last record; 0 for none (and for no speaker).
  int32_t CategoryOf(const CGameObject* speaker);
  // Whether the variant, its mask normalised, is in the recent list.
  bool IsRecent(uint32_t variantId, uint32_t mask);
  // The cooldowns and keep times run down by the elapsed ticks; an ended record goes once its
  // hold time has run out or its speaker has gone. Nothing while paused.
  void Update(float elapsedTicks);
  // The sound of the handle ended: every record of it is marked ended.
  void MarkEnded(uint32_t handle);
  bool HoldsHandle(uint32_t handle);
  // Both lists empty.
  void Reset();
  // Both lists released; Init may run again.
  void Shutdown();
  void SetPaused(bool paused) { m_paused = paused ? 1u : 0u; }
  bool IsPaused() const { return m_paused != 0; }

  // Bit 30 alone when set, else bit 31 alone when set, else only the bit of the first active
  // channel of 1..26 (channel i is bit i - 1), bit 26 when none is.
  static uint32_t NormaliseMask(uint32_t mask);

  PoolList<NPCVocalRecord>& Active() { return m_active; }
  PoolList<NPCVocalRecent>& Recent() { return m_recent; }
  bool IsInitialised() const { return m_initialised != 0; }
  float CooldownTimer(int32_t timer) const { return m_timers[timer & 3]; }
  void SetCooldownTimer(int32_t timer, float ticks) { m_timers[timer & 3] = ticks; }

 private:
  void Drop(PoolList<NPCVocalRecord>::Node* node, bool stop);

  PoolList<NPCVocalRecord> m_active;
  float m_timers[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  uint32_t m_paused = 0;
  PoolList<NPCVocalRecent> m_recent;
  uint8_t m_initialised = 0;
};
NPCVocalMan& NPCVocalMan_Get();
// The manager's update, for the AI frame.
void NPCVocalMan_UpdateAll(float elapsedTicks);

// ---- the events ----

// What a vocal answers when a rule kept it silent is kVocalRefused (-12).
class NPCVocalEvent : public ParametricSoundEvent {
 public:
  static constexpr float kMaxDistance = 50.0f;
  static constexpr float kDescriptorMaxDistance = 25.0f;

  NPCVocalEvent() = default;
  // From a vocal descriptor {tag, kind, voice set, angle, distance}: a maximum distance of 25.
  explicit NPCVocalEvent(const VoiceRequest& descriptor);

  // The handle; 0 when the audio layer started nothing; kVocalRefused when a rule kept it
  // silent.
  uint32_t Play() override;
  // The vocal manager forgets the handle, stopping its sound if it still plays; 0.
  uint32_t Stop(uint32_t handle) override;

  int32_t vocalKind = 1;
  int32_t voiceSet = 1;
  float maxDistance = kMaxDistance;
  // When set, the alias played instead of the built name (a hand signal's).
  uint32_t aliasOverride = 0;
};
void NPCVocalEvent_Callback(RQSoundEntry* instance, uint32_t code);

// A player's hand signal, voiced at the scene's first player.
class HandSignalSoundEvent : public ParametricSoundEvent {
 public:
  static constexpr uint32_t kNothingPlayed = 0xFFFFFFFFu;

  // The vocal's handle, or kNothingPlayed for 0 and for a signal outside 0..13.
  uint32_t Play() override;

  int32_t signal = 0;
  // 1 when the one who hears it gave the signal.
  uint8_t selfFlag = 1;
};

// The soldier voice call's vocal: an NPC vocal of the request, at the speaker. Its handle,
// or -1 when it was 0.
int32_t PlayNPCVocal(const VoiceRequest& request, CGameObject* speaker);
// The hand-signal relay's play.
uint32_t PlayHandSignalSound(int32_t signal, bool self);
