/*
 * Maps a cue number to a sound through one constant table and plays it for a player. PlaySoundCue
 * resolves the cue, reports it to the services, and then starts a movement sound or an alias, or
 * stays silent. Only the loop cue leaves state behind, its handle in m_loopSound.
 */
#include "player/player_sound_cues.h"

#include "player/player.h"
#include "player/player_services.h"

namespace {

// Movement kind, or -1 for an alias; the alias hash.
struct PlayerSoundCueRow {
  int32_t movementKind;
  uint32_t aliasHash;
};

// The cue number is the index, so the order of rows is fixed. Cue 0 is movement kind 13, and cue 6
// has neither a kind nor a hash.
constexpr PlayerSoundCueRow kPlayerSoundCueRows[kPlayerSoundCueCount] = {
    {13, 0},           {14, 0},           {15, 0},           {16, 0},
    {17, 0},           {18, 0},           {-1, 0},           {-1, 0x98466903u},
    {-1, 0x0C21C808u}, {-1, 0x0FF0BF82u}, {-1, 0x94355D73u}, {-1, 0xE4B45508u},
    {-1, 0x834C2AB6u}, {-1, 0x92B56597u}, {5, 0},            {4, 0},
    {-1, 0x1B22BB19u}, {-1, 0x66D59CE7u}, {-1, 0x017B24ADu}, {-1, 0xECB9B42Au},
    {-1, 0x1B22BB19u}, {-1, 0x09C18245u}, {-1, 0xC010D445u}, {-1, 0x71082B2Bu},
    {-1, 0xEDF933F1u}, {-1, 0x888C6F7Au}, {-1, 0x0F3E6765u}, {-1, 0xBEE7703Bu},
    {11, 0},           {12, 0},           {13, 0},
};

}  // namespace

PlayerSoundCue PlayerSoundCue_Resolve(uint32_t cue) {
  PlayerSoundCue out;
  if (cue >= kPlayerSoundCueCount) return out;
  const PlayerSoundCueRow& row = kPlayerSoundCueRows[cue];
  // A row with a kind of 0 or more never has its hash read.
  if (row.movementKind >= 0) {
    out.kind = PlayerSoundCue::kMovement;
    out.movementKind = row.movementKind;
    return out;
  }
  if (row.aliasHash == 0) return out;
  out.kind = PlayerSoundCue::kAlias;
  out.aliasHash = row.aliasHash;
  if (cue == 25) out.flags[2] = 1;  // the heartbeat
  // The loop cue resolves to flag bytes 0, 0, 0, 0, while cue 25 above gives 0, 1, 1, 0.
  if (cue == kPlayerSoundCueLoop) out.flags[1] = 0;
  return out;
}

void CPlayer::PlaySoundCue(uint32_t cue) {
  const PlayerSoundCue sound = PlayerSoundCue_Resolve(cue);
  PlayerServices& services = GetPlayerServices();
  // The services learn of every cue, played or not.
  services.PlaySoundCue(this, static_cast<int32_t>(cue));
  switch (sound.kind) {
    case PlayerSoundCue::kMovement:
      services.PlayMovementSound(this, sound.movementKind, m_surfaceType, 1.0f, 1.0f);
      break;
    case PlayerSoundCue::kAlias: {
      // The source follows the player for this call only: the services get the player.
      const uint32_t handle = services.PlaySoundAlias(this, sound.aliasHash, 1.0f, sound.flags);
      // The handles of other aliases are dropped, so nothing here can reach those sounds again.
      if (cue == kPlayerSoundCueLoop) m_loopSound = handle;
      break;
    }
    case PlayerSoundCue::kNothing:
      break;
  }
}
