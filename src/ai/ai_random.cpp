#include "ai/ai_random.h"

#include "engine/random.h"

namespace {

class ProgramRandom final : public AIRandomSource {
 public:
  float RangeFloat(float lo, float hi) override { return RandomRangeFloat(lo, hi); }
  int32_t Range(int32_t lo, int32_t hi) override { return RandomRange(lo, hi); }
};

ProgramRandom gProgramRandom;
AIRandomSource* gSource = &gProgramRandom;

}  // namespace

void AIRandom_Install(AIRandomSource* source) {
  gSource = source != nullptr ? source : &gProgramRandom;
}

float AIRandom_RangeFloat(float lo, float hi) { return gSource->RangeFloat(lo, hi); }

int32_t AIRandom_Range(int32_t lo, int32_t hi) { return gSource->Range(lo, hi); }

int32_t AIRandom_RangeInclusive(int32_t lo, int32_t hi) {
  if (hi < lo) return lo;
  // hi + 1 would overflow at the top of the range: the top value is then never drawn.
  const int32_t end = hi == INT32_MAX ? hi : hi + 1;
  return gSource->Range(lo, end);
}
