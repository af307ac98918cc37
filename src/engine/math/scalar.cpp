#include "engine/math/scalar.h"

namespace RQ {

int32_t FloatToInt(float x) {
  constexpr float kBias = 0.499999f;
  const float biased = x >= 0.0f ? x - kBias : x + kBias;
  // x86's conversion answers INT32_MIN outside the range; a C++ cast there is undefined.
  if (!(biased >= -2147483648.0f && biased < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(std::nearbyint(biased));
}

}  // namespace RQ
