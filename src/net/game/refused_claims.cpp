#include "net/game/refused_claims.h"

#include <limits>

#include "platform/print.h"

namespace {

const char* ClaimText(NetClaim kind) {
  switch (kind) {
    case NetClaim::kShotOrigin: return "a shot from out of its reach";
    case NetClaim::kShotLimits: return "a shot its weapon could not fire";
    case NetClaim::kHealthChange: return "a change of its health";
    case NetClaim::kEarlyRevival: return "a new life before its respawn wait ran out";
    case NetClaim::kKillCredit: return "a killer in its own death record";
  }
  return "something";
}

int ClaimIndex(NetClaim kind) { return static_cast<int>(kind); }

}  // namespace

void RefusedClaims::Refuse(NetClaim kind, const char* playerName) {
  const int index = ClaimIndex(kind);
  if (index < 0 || index >= kNetClaimKinds) return;
  uint32_t& count = counts_[index];
  if (count < std::numeric_limits<uint32_t>::max()) ++count;
  if (count != 1) return;
  PRINT_print(kPrintChannelGeneral,
              "WARNING: player '%s' claimed %s; refused, and later claims of the kind are "
              "only counted\n",
              playerName != nullptr ? playerName : "", ClaimText(kind));
}

uint32_t RefusedClaims::Count(NetClaim kind) const {
  const int index = ClaimIndex(kind);
  return index >= 0 && index < kNetClaimKinds ? counts_[index] : 0;
}
