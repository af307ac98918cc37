#include "engine/random.h"

void RandomSeed(uint32_t) {}  // TODO(pending): random generator
