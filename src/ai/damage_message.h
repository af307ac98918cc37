#pragma once

#include "engine/math/vector.h"

class CGameObject;

// TODO(pending): the damage message of the object messages; declared with what a melee hit
// fills in.
class CDamageMessage {
 public:
  // The amount is carried negative: damage lowers health.
  CDamageMessage(CGameObject* attacker, float damage, const RQ::Vector3& position,
                 const RQ::Vector3& direction)
      : attacker(attacker), amount(-damage), position(position), direction(direction) {}

  CGameObject* attacker;
  float amount;
  RQ::Vector3 position;
  RQ::Vector3 direction;
};
