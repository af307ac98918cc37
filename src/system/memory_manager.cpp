#include "system/memory_manager.h"

// TODO(pending): memory manager. Until then allocations use the C runtime.
void MemoryManager_Startup() {}
void MemoryManager_Disable() {}
void CreatePlatformSharedRecord() {}
void FreePlatformSharedRecord() {}
