#pragma once

// The battle-chatter requests: places all over the game raise a flag ("a soldier of the
// allied side should shout that an enemy was spotted"), and once a frame the dispatch turns
// every pending flag into a voice event spoken by a soldier of the right side. A flag is
// cleared only when its voice event was accepted (the voice call answered above 0), or for
// the two "enemy spotted" flags when their roll drops them; a flag without a speaker, or whose
// voice event was refused, waits for the next frame, for as long as it takes. Main thread
// only.

#include <cstdint>

#include "engine/math/vector.h"

class CGameObject;

constexpr uint32_t AIEVT_ALLIED_ESPT = 0x1;
constexpr uint32_t AIEVT_AXIS_ESPT = 0x2;
constexpr uint32_t AIEVT_ALLIED_RALY = 0x4;
constexpr uint32_t AIEVT_ALLIED_PTDM = 0x10;
constexpr uint32_t AIEVT_ALLIED_MCIN = 0x20;
constexpr uint32_t AIEVT_ALLIED_MCRS = 0x40;
constexpr uint32_t AIEVT_ALLIED_GDST = 0x80;
constexpr uint32_t AIEVT_NEAREST_WRNW = 0x200;
constexpr uint32_t AIEVT_ALLIED_MMGS = 0x400;
constexpr uint32_t AIEVT_ALLIED_DAMB = 0x800;
constexpr uint32_t AIEVT_ALLIED_EKLD = 0x1000;
constexpr uint32_t AIEVT_NEAREST_2SWN = 0x2000;
constexpr uint32_t AIEVT_ALLIED_PGRD = 0x4000;
constexpr uint32_t AIEVT_AXIS_MCIN = 0x10000;
constexpr uint32_t AIEVT_AXIS_MCRS = 0x20000;

// The voice events the chatter speaks (indexes of the vocal-code table).
enum AIVoiceEvent : uint32_t {
  kVoiceMCIN = 3,
  kVoiceMCRS = 4,
  kVoiceESPT = 6,
  kVoiceEKLD = 8,
  kVoiceWRNW = 12,
  kVoiceAKLD = 13,
  kVoicePTDM = 14,
  kVoiceMMGS = 16,
  kVoiceRALY = 18,
  kVoiceDAMB = 19,
  kVoiceGDST = 20,
  kVoice2SWN = 21,
  kVoicePGRD = 22,
};

// The damage kind of a player hit that asks for the grenade warning.
constexpr uint32_t kAIPlayerDamageGrenade = 3;
constexpr float kAIPlayerHitCooldownSeconds = 5.0f;
constexpr float kAILossWindowSeconds = 20.0f;
constexpr int32_t kAIRallyLosses = 2;
// The allied "enemy spotted" is dropped at a roll of 30 or more, the axis one at 50.
constexpr int32_t kAIAlliedSpottedRoll = 30;
constexpr int32_t kAIAxisSpottedRoll = 50;
constexpr float kAICallOutChance = 0.2f;
// The nearest speaker is looked for within 999 units; one within 50 keeps the warning off.
constexpr float kAISpeakerSearchSquared = 998001.0f;
constexpr float kAIWarnDistanceSquared = 2500.0f;
constexpr float kAISecondsPerTick = 0.016683351f;

// What the dispatch asks of the game: its random draws, the first player's place and the
// soldiers' voice. The defaults are the game's own; a test scripts its own.
class AIEventServices {
 public:
  virtual ~AIEventServices() = default;
  // 0 to 99.
  virtual int32_t RandomPercent();
  // In [0, 1).
  virtual float RandomUnit();
  // The position of the scene's first player's body; false without a first player or a body.
  virtual bool FirstPlayerPosition(RQ::Vector3* position);
  // The soldier's voice event in its voice set: above 0 when it was spoken.
  virtual int32_t Say(uint32_t voiceEvent, CGameObject* soldier);
};
// Null puts back the game's own.
void AIEvents_SetServices(AIEventServices* services);

// The AI-wide chatter state.
struct AIEventState {
  uint32_t flags = 0;
  // Seconds of the axis-loss window, and the axis soldiers lost in it.
  float lossTimer = 0.0f;
  int32_t axisLossCount = 0;
  // Seconds before the next player hit may be reported.
  float playerHitCooldown = 0.0f;
  // The allied soldier nearest the first player, chosen each frame.
  CGameObject* speaker = nullptr;
};
const AIEventState& AIEvents_State();
// Flags, counters, timers and speaker back to their level start.
void AIEvents_Reset();

void AIEventFlags_Set(uint32_t mask);
void AIEventFlags_Clear(uint32_t mask);
bool AIEventFlags_Test(uint32_t mask);

// dt in ticks of 1/59.94 s: the loss window and the player-hit cooldown.
void AIEvents_Tick(float dt);
// The player was hit: one request, at most every 5 s, while none is pending.
void AIEvents_OnPlayerDamaged(uint32_t kind, uint32_t side);
void AIEvents_RaiseGDST();
void AIEvents_RaiseEKLD();
void AIEvents_Raise2SWN();
// A soldier of the team answers a call-out that is pending.
void AIEvents_RaiseAnswer(int32_t team);
void AIEvents_OnSoldierDied(int32_t team);
// One time in five the soldier calls out; spoken, his side's call-out flag goes up.
void AIEvents_MaybeCallOut(CGameObject* soldier);
// The allied soldier nearest the first player becomes the speaker; the warning flag says
// whether none is within 50 units.
void AIEvents_FindNearestSpeaker();
// The vocal manager's cooldowns, the tick, the speaker search, then every flag in the fixed
// order.
void AISystem_DispatchEvents(float dt);
