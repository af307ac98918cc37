#pragma once

#include <cstdint>

// What a console says of its own player that the server checks against what it computes
// itself, and refuses where the two differ.
enum class NetClaim : uint8_t {
  kShotOrigin = 0,  // a shot from beyond the reach of its avatar's eye
  kShotLimits,      // a shot its weapon could not fire: no round, too soon, overheated
  kHealthChange,    // a change of its health that the server did not cause
  kEarlyRevival,    // a new life before the game manager's respawn wait ran out
  kKillCredit,      // a killer named in its own death record
};
constexpr int kNetClaimKinds = 5;

// The refused claims of one console's avatar, counted by kind. The first of each kind logs one
// line naming the player; the later ones are only counted, so that a console sending claims
// by the thousand cannot flood the log.
class RefusedClaims {
 public:
  void Refuse(NetClaim kind, const char* playerName);
  uint32_t Count(NetClaim kind) const;

 private:
  uint32_t counts_[kNetClaimKinds] = {};
};
