#include "loading/resourcemanager/file_types.h"

void RegisterFileTypes() {}    // TODO(pending): resource file types
void UnregisterFileTypes() {}  // TODO(pending): resource file types
