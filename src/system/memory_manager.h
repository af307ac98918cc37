#pragma once

// TODO(pending): the memory manager with its platform heap and 13 named pools.
void MemoryManager_Startup();
void MemoryManager_Disable();

// Module initialiser 9 and shutdown entry 32: the platform layer's small shared record.
// TODO(pending): its contents come with the memory manager.
void CreatePlatformSharedRecord();
void FreePlatformSharedRecord();
