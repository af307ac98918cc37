#include "platform/processor.h"

uint32_t CPU_init() { return 0; }  // TODO(pending): processor detection
