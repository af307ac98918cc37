#include "logic/mp_bomb.h"

namespace {
MPBomb* gActiveBombCarrierTarget = nullptr;
}  // namespace

MPBomb::~MPBomb() { ClearActiveBombCarrierTarget(this); }

MPBomb* ActiveBombCarrierTarget() { return gActiveBombCarrierTarget; }
void SetActiveBombCarrierTarget(MPBomb* target) { gActiveBombCarrierTarget = target; }
void ClearActiveBombCarrierTarget(const MPBomb* target) {
  if (gActiveBombCarrierTarget == target) gActiveBombCarrierTarget = nullptr;
}
