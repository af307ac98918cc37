#pragma once

// The bomb of the bomb modes as the pick-up rules see it: the bomb target that handed the
// carried bomb out is the active carrier target, and a player of its team who carries no bomb
// may take the laid bomb. Main thread only.
//
// TODO(pending): "Bomb and marked-player modes, bomb target and its states" builds the target;
// until then no target exists, none is ever active and the laid bomb is nobody's to take.

#include <cstdint>

class CGameObject;

class MPBomb {
 public:
  virtual ~MPBomb();
  // The team whose players may carry the bomb (1 Allied, 2 Axis).
  virtual int32_t GetTeam() const = 0;
  // The player takes the laid bomb.
  virtual void OnPickedUpByPlayer(CGameObject* player) = 0;
};

// The target that handed the carried bomb out; null while none did.
MPBomb* ActiveBombCarrierTarget();
void SetActiveBombCarrierTarget(MPBomb* target);
// Only when it is the active one: a second target's end leaves the live one standing.
void ClearActiveBombCarrierTarget(const MPBomb* target);
