#pragma once

// The draws of the soldiers' aiming, firing and rig actions: the program's generator unless a
// test installs a source of its own. Main thread only.

#include <cstdint>

class AIRandomSource {
 public:
  virtual ~AIRandomSource() = default;
  // A float in [lo, hi); lo when hi <= lo.
  virtual float RangeFloat(float lo, float hi) = 0;
  // An integer in [lo, hi); lo when hi <= lo.
  virtual int32_t Range(int32_t lo, int32_t hi) = 0;
};

// Null puts the program's generator back.
void AIRandom_Install(AIRandomSource* source);
float AIRandom_RangeFloat(float lo, float hi);
int32_t AIRandom_Range(int32_t lo, int32_t hi);
// An integer in [lo, hi], both inclusive; lo when hi < lo.
int32_t AIRandom_RangeInclusive(int32_t lo, int32_t hi);
