#pragma once

#include <cstdint>

class CDamageMessage;
class NetAvatar;

// What the avatars' families ask of the game above the network layer (the multiplayer game
// manager, the core game's rules and counters). The server installs it at start-up; an unset
// entry does what is said beside it.
struct NetGameServices {
  // Teams 1 and 2 in a team game, 3 otherwise. Null: any of 1-3.
  bool (*isTeamGame)() = nullptr;
  // The uniform is one of the current map's theatre. Null: every uniform.
  bool (*isUniformAllowed)(uint32_t uniform) = nullptr;
  // A team change counted as a death. Null: not counted.
  void (*countDeath)(NetAvatar* victim) = nullptr;
  // The avatar's player joins the multiplayer game manager. Null: nothing.
  void (*addPlayer)(NetAvatar* avatar) = nullptr;
  // A kill booked (the game manager's kill, then the kill message). Null: nothing.
  void (*onPlayerKilled)(NetAvatar* killer, NetAvatar* victim, const CDamageMessage& damage) =
      nullptr;
  // The game manager's respawn wait of the avatar's player, in seconds; false when its timers
  // do not run. Null: false.
  bool (*respawnWait)(NetAvatar* avatar, float* seconds) = nullptr;
  // The net id of the network part of the damage's source character. Null: none.
  uint32_t (*sourceNetId)(const CDamageMessage& damage) = nullptr;
  // The sector 0-7 of a hit direction. Null: 0.
  uint32_t (*directionToOctant)(float x, float y, float z) = nullptr;
  // The join refusal to that player alone (the game event with the current map). Null: none.
  void (*refuseJoin)(int32_t playerIndex) = nullptr;
  // The join's player names and level code on the game events, to that player alone (the
  // session's player list). Null: none.
  void (*sendPlayerNames)(int32_t playerIndex) = nullptr;
  void (*sendLevelCode)(int32_t playerIndex) = nullptr;
  // The avatar of an attacker's net id among the manager's player slots. Null: the live
  // avatar of that id.
  NetAvatar* (*findAvatar)(uint32_t netId) = nullptr;
  // A finished leave: the avatar's player leaves the multiplayer game manager. Null: nothing.
  void (*removePlayer)(NetAvatar* avatar) = nullptr;
  // A close-range frontal strike of the avatar: the players in front of it are hit by the
  // game's area damage. Null: nothing.
  void (*applyAreaDamage)(NetAvatar* striker) = nullptr;
  // The slot of a finished leave closes up: every score record from that slot on takes the
  // next one's, and the last of the `used` ones is cleared. Null: nothing.
  void (*closeSlot)(int32_t slot, int32_t used) = nullptr;
};

void InstallNetGameServices(const NetGameServices& services);
const NetGameServices& GetNetGameServices();

// The attacker or killer of that id; null when no avatar holds it.
NetAvatar* FindNetAvatarByNetId(uint32_t netId);

// "Nobody" in the attacker and killer fields.
constexpr uint32_t kNetNoAttacker = 0xFFFFFFFE;
