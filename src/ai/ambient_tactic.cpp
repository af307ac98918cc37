#include "ai/ambient_tactic.h"

bool CAmbientTactic::RunAmbient(CSoldierAIInterface*) { return false; }

bool CAmbientTactic::QueueAmbientStates(CSoldierAI*, CRuntimeRig*, bool) { return false; }
