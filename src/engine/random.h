#pragma once

#include <cstdint>

// TODO(pending): the random generator.
void RandomSeed(uint32_t seed);
