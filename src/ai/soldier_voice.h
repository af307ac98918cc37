#pragma once

// The soldiers' voice: the AI raises a voice event for one soldier, which turns the soldier's
// voice set into a voice group, measures how far the soldier is from the scene's first
// player, and plays an NPC vocal at the soldier. The vocal itself is the sound events' (a
// layer above): they answer it through the hooks below, installed at start-up. Main thread
// only.

#include <cstdint>

class CGameObject;

// The request a voice event plays: six words, as the NPC vocal event's descriptor reads them.
constexpr uint32_t kVoiceRequestTag = 8;
struct VoiceRequest {
  uint32_t tag = kVoiceRequestTag;
  uint32_t eventId = 0;
  // The voice group, which is the vocal's voice set.
  uint32_t group = 0;
  uint32_t angle = 0;
  // Whole metres to the first player.
  uint32_t distance = 0;
  uint32_t reserved = 0;
};

// The voice groups: the axis officers' and the allied officers' voice sets.
constexpr uint32_t kVoiceGroupAxis = 2;
constexpr uint32_t kVoiceGroupAllied = 8;
// The group of a voice-set name hash ("GE_OFC", "US_OFC", ...); -1 for a set not in the table.
int32_t SoldierVoice_GroupOf(uint32_t voiceSetHash);
// A distance in whole metres, truncated toward zero; a negative or not-a-number distance is 0
// and one past the 32-bit range its largest value.
uint32_t SoldierVoice_WholeMetres(float distance);

// What the sound events answer: the vocal of a request at its speaker (the handle, -1 when
// nothing played), and the vocal manager's cooldowns, run down by each AI frame's ticks.
struct SoldierVoiceHooks {
  int32_t (*playVocal)(const VoiceRequest& request, CGameObject* speaker) = nullptr;
  void (*updateVocals)(float ticks) = nullptr;
};
void SoldierVoice_InstallHooks(const SoldierVoiceHooks& hooks);
const SoldierVoiceHooks& SoldierVoice_Hooks();

// The soldier speaks the voice event in the voice set: the sound handle, or -1 (no soldier, a
// voice set without a group, no vocal hook, nothing played). Without a first player the
// distance is 0.
int32_t SoldierVoiceEvent_Fire(uint32_t eventId, CGameObject* soldier, uint32_t voiceSetHash);
// The same in the soldier's own voice set (none for a game object that is no soldier).
int32_t SoldierVoiceEvent_Say(uint32_t eventId, CGameObject* soldier);
// The vocal manager's update, when it is installed.
void SoldierVoice_UpdateVocals(float ticks);
