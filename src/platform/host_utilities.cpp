#include "platform/host_utilities.h"

#include <cstdlib>

float Text_ToFloat(const char* text) {
  // Through double, as the runtime's atof, so that stored tunings round the same way.
  return text == nullptr ? 0.0f : static_cast<float>(std::strtod(text, nullptr));
}
