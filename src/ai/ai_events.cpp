/*
 * Collects battle-chatter requests as bits in one shared state and turns them into voice events
 * once a frame. The raise calls, AIEvents_Tick and the speaker search set bits;
 * AISystem_DispatchEvents then walks the two tables, finds a speaker for each pending bit and
 * clears it once the voice call accepts the line. Two lines use no pending bit to be spoken: the
 * call-out itself and the reaction to an allied death. Random draws, the player's position and the
 * voice go through gEventServices.
 */
#include "ai/ai_events.h"

#include "ai/soldier_lists.h"
#include "ai/soldier_voice.h"
#include "engine/random.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "player/character/character.h"
#include "player/character/soldier.h"
#include "player/player.h"

namespace {

AIEventState gEventState;
AIEventServices gGameEventServices;
// Not null at any time: AIEvents_SetServices turns null into the game's own object, so callers use
// it unchecked. An object set from outside is not owned and must outlive its use.
AIEventServices* gEventServices = &gGameEventServices;

enum class ChatterSide : uint8_t { kAllied, kAxis, kNearest };

// One flag of the dispatch: who speaks it and what; the roll that may drop it unspoken.
struct ChatterRow {
  uint32_t mask;
  ChatterSide side;
  uint32_t voiceEvent;
  int32_t dropRoll;  // 0: never dropped
};

constexpr ChatterRow kChatterRows[] = {
    {AIEVT_ALLIED_MMGS, ChatterSide::kAllied, kVoiceMMGS, 0},
    {AIEVT_NEAREST_2SWN, ChatterSide::kNearest, kVoice2SWN, 0},
    {AIEVT_ALLIED_ESPT, ChatterSide::kAllied, kVoiceESPT, kAIAlliedSpottedRoll},
    {AIEVT_AXIS_ESPT, ChatterSide::kAxis, kVoiceESPT, kAIAxisSpottedRoll},
    {AIEVT_ALLIED_RALY, ChatterSide::kAllied, kVoiceRALY, 0},
    {AIEVT_ALLIED_PTDM, ChatterSide::kAllied, kVoicePTDM, 0},
    {AIEVT_ALLIED_DAMB, ChatterSide::kAllied, kVoiceDAMB, 0},
    {AIEVT_ALLIED_PGRD, ChatterSide::kAllied, kVoicePGRD, 0},
    {AIEVT_ALLIED_GDST, ChatterSide::kAllied, kVoiceGDST, 0},
    {AIEVT_ALLIED_EKLD, ChatterSide::kAllied, kVoiceEKLD, 0},
    {AIEVT_NEAREST_WRNW, ChatterSide::kNearest, kVoiceWRNW, 0},
};

// The call-out and its answer: spoken only when both flags are up, and both go together.
struct ChatterPair {
  uint32_t call;
  uint32_t answer;
  ChatterSide side;
};
constexpr ChatterPair kChatterPairs[] = {
    {AIEVT_ALLIED_MCIN, AIEVT_ALLIED_MCRS, ChatterSide::kAllied},
    {AIEVT_AXIS_MCIN, AIEVT_AXIS_MCRS, ChatterSide::kAxis},
};

constexpr uint32_t kChatterAlliedTeam = 1;
constexpr uint32_t kChatterAxisTeam = 2;

CGameObject* SpeakerOf(ChatterSide side) {
  switch (side) {
    case ChatterSide::kAllied: return PickRandomSoldier(kChatterAlliedTeam);
    case ChatterSide::kAxis: return PickRandomSoldier(kChatterAxisTeam);
    // Chosen anew by the search earlier in the same dispatch, so the pointer is not carried over
    // from an older frame; null when the search found nobody.
    case ChatterSide::kNearest: return gEventState.speaker;
  }
  return nullptr;
}

bool Spoken(uint32_t voiceEvent, CGameObject* speaker) {
  return gEventServices->Say(voiceEvent, speaker) > 0;
}

void DispatchRow(const ChatterRow& row) {
  if ((gEventState.flags & row.mask) == 0) return;
  CGameObject* speaker = SpeakerOf(row.side);
  if (speaker == nullptr) return;
  // For the allied row a roll of 0 to 29 goes on to the voice and 30 to 99 drops the flag. The
  // roll comes after the speaker check, so a flag without a speaker waits and costs no draw. A
  // line the voice refuses is rolled again next frame.
  if (row.dropRoll > 0 && gEventServices->RandomPercent() >= row.dropRoll) {
    gEventState.flags &= ~row.mask;
    return;
  }
  if (Spoken(row.voiceEvent, speaker)) gEventState.flags &= ~row.mask;
}

void DispatchPair(const ChatterPair& pair) {
  const uint32_t both = pair.call | pair.answer;
  if ((gEventState.flags & both) != both) return;
  CGameObject* speaker = SpeakerOf(pair.side);
  // AIEvents_MaybeCallOut raises the call flag after the call itself was spoken, so only the
  // answer is left to say here.
  if (speaker != nullptr && Spoken(kVoiceMCRS, speaker)) gEventState.flags &= ~both;
}

bool SoldierIsDead(CGameObject* soldier) {
  const CSoldierAIInterface* ai = soldier->GetAI();
  return ai != nullptr && ai->IsDead();
}

}  // namespace

int32_t AIEventServices::RandomPercent() { return ::RandomPercent(); }

float AIEventServices::RandomUnit() { return RandomRangeFloat(0.0f, 1.0f); }

bool AIEventServices::FirstPlayerPosition(RQ::Vector3* position) {
  CPlayer* player = SceneRoot::GetPlayerByIndex(0);
  CCharacter* body = player != nullptr ? player->GetCharacter() : nullptr;
  if (body == nullptr) return false;
  body->GetPosition(*position);
  return true;
}

int32_t AIEventServices::Say(uint32_t voiceEvent, CGameObject* soldier) {
  return SoldierVoiceEvent_Say(voiceEvent, soldier);
}

void AIEvents_SetServices(AIEventServices* services) {
  gEventServices = services != nullptr ? services : &gGameEventServices;
}

const AIEventState& AIEvents_State() { return gEventState; }
void AIEvents_Reset() { gEventState = AIEventState{}; }

void AIEventFlags_Set(uint32_t mask) { gEventState.flags |= mask; }
void AIEventFlags_Clear(uint32_t mask) { gEventState.flags &= ~mask; }
bool AIEventFlags_Test(uint32_t mask) { return (gEventState.flags & mask) != 0; }

void AIEvents_Tick(float dt) {
  const float seconds = dt * kAISecondsPerTick;
  AIEventState& s = gEventState;
  // More than 2 losses are needed, so the third raises the rally. While that flag is pending the
  // timer stands still and AIEvents_OnSoldierDied counts nothing.
  if ((s.flags & AIEVT_ALLIED_RALY) == 0) {
    s.lossTimer += seconds;
    if (s.lossTimer > kAILossWindowSeconds) {
      // The window starts again; the losses counted in it stay.
      s.lossTimer = 0.0f;
    } else if (s.axisLossCount > kAIRallyLosses) {
      s.flags |= AIEVT_ALLIED_RALY;
      s.axisLossCount = 0;
      s.lossTimer = 0.0f;
    }
  }
  // The cooldown stands still while either of these lines waits, so its 5 seconds run only once
  // the line is spoken.
  if ((s.flags & (AIEVT_ALLIED_PTDM | AIEVT_ALLIED_DAMB)) == 0) {
    s.playerHitCooldown -= seconds;
    if (s.playerHitCooldown < 0.0f) s.playerHitCooldown = 0.0f;
  }
}

void AIEvents_OnPlayerDamaged(uint32_t kind, uint32_t side) {
  AIEventState& s = gEventState;
  if (s.playerHitCooldown > 0.0f) return;
  if ((s.flags & (AIEVT_ALLIED_PTDM | AIEVT_ALLIED_DAMB | AIEVT_ALLIED_PGRD)) != 0) return;
  s.playerHitCooldown = kAIPlayerHitCooldownSeconds;
  if (kind == kAIPlayerDamageGrenade) {
    s.flags |= AIEVT_ALLIED_PGRD;
  } else if (side == 1) {
    s.flags |= AIEVT_ALLIED_DAMB;
  } else {
    s.flags |= AIEVT_ALLIED_PTDM;
  }
}

void AIEvents_RaiseGDST() { AIEventFlags_Set(AIEVT_ALLIED_GDST); }
void AIEvents_RaiseEKLD() { AIEventFlags_Set(AIEVT_ALLIED_EKLD); }
void AIEvents_Raise2SWN() { AIEventFlags_Set(AIEVT_NEAREST_2SWN); }

void AIEvents_RaiseAnswer(int32_t team) {
  if (team == 1 && AIEventFlags_Test(AIEVT_ALLIED_MCIN)) AIEventFlags_Set(AIEVT_ALLIED_MCRS);
  if (team == 2 && AIEventFlags_Test(AIEVT_AXIS_MCIN)) AIEventFlags_Set(AIEVT_AXIS_MCRS);
}

void AIEvents_OnSoldierDied(int32_t team) {
  if (team == 2) {
    if (!AIEventFlags_Test(AIEVT_ALLIED_RALY)) ++gEventState.axisLossCount;
    return;
  }
  if (team != 1) return;
  CGameObject* speaker = PickRandomSoldier(kChatterAlliedTeam);
  // There is one pick and no flag: a dead pick or a refused voice loses the line for this death.
  if (speaker != nullptr && !SoldierIsDead(speaker)) gEventServices->Say(kVoiceAKLD, speaker);
}

void AIEvents_MaybeCallOut(CGameObject* soldier) {
  if (soldier == nullptr || gEventServices->RandomUnit() > kAICallOutChance) return;
  const CSoldierAIInterface* ai = soldier->GetAI();
  const int32_t team = ai != nullptr ? ai->GetTeam() : 0;
  // The flag goes up only after the call was spoken, because it is what lets AIEvents_RaiseAnswer
  // ask for a reply.
  if (!Spoken(kVoiceMCIN, soldier)) return;
  if (team == 1) AIEventFlags_Set(AIEVT_ALLIED_MCIN);
  if (team == 2) AIEventFlags_Set(AIEVT_AXIS_MCIN);
}

void AIEvents_FindNearestSpeaker() {
  gEventState.speaker = nullptr;
  RQ::Vector3 player;
  if (!gEventServices->FirstPlayerPosition(&player)) return;
  float best = kAISpeakerSearchSquared;
  const SoldierList& allied = AlliedSoldierList();
  for (int32_t i = 0; i < allied.Count(); ++i) {
    CGameObject* soldier = allied[i];
    const RQ::Vector3 at = soldier->WorldMatrix().Row(3);
    const float dx = at.x - player.x;
    const float dy = at.y - player.y;
    const float dz = at.z - player.z;
    const float squared = dx * dx + dy * dy + dz * dz;
    if (squared < best) {
      best = squared;
      gEventState.speaker = soldier;
    }
    // The first soldier inside 50 units ends the walk, and he is already the speaker: those before
    // him were all farther away, so he beat `best` above. An empty list or a missing player leaves
    // the warning flag as it was.
    if (squared < kAIWarnDistanceSquared) {
      gEventState.flags &= ~AIEVT_NEAREST_WRNW;
      return;
    }
    gEventState.flags |= AIEVT_NEAREST_WRNW;
  }
}

void AISystem_DispatchEvents(float dt) {
  // Nothing else runs the vocal manager's cooldowns down: without this they never end.
  SoldierVoice_UpdateVocals(dt);
  AIEvents_Tick(dt);
  // The tick and the search come before the tables because they raise flags and choose the
  // speaker: a rally raised by this tick can be spoken in the same frame.
  AIEvents_FindNearestSpeaker();
  for (const ChatterRow& row : kChatterRows) DispatchRow(row);
  for (const ChatterPair& pair : kChatterPairs) DispatchPair(pair);
}
