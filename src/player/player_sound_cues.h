#pragma once

// What each player feedback cue sounds like: a movement sound of a kind on the player's
// surface, or a fixed sound alias with the event's flag bytes.

#include <cstdint>

struct PlayerSoundCue {
  enum Kind : uint8_t { kNothing, kMovement, kAlias };
  Kind kind = kNothing;
  int32_t movementKind = 0;
  uint32_t aliasHash = 0;
  // The sound alias event's flag bytes, 0, 1, 0, 0 unless the cue changes them.
  uint8_t flags[4] = {0, 1, 0, 0};
};

constexpr uint32_t kPlayerSoundCueCount = 31;
// The looping zoom sound: its handle is kept for StopSoundCue.
constexpr uint32_t kPlayerSoundCueLoop = 26;

// Cues above 30, and cue 6, are nothing.
PlayerSoundCue PlayerSoundCue_Resolve(uint32_t cue);
