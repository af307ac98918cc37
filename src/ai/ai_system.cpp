#include "ai/ai_system.h"

// TODO(pending): the AI data types, squad manager and AI singletons.
void AISystem_Init() {}
void AISystem_Shutdown() {}
