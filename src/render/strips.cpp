#include "render/strips.h"

// TODO(pending): strip types and the strip registry.
void Strips_Init() {}
void Strips_Shutdown() {}
