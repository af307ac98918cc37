#include "platform/filesys.h"

// TODO(pending): file system core.
void FILESYS_sethooks(FilesysAllocHook, FilesysFreeHook) {}
bool FILESYS_init(int32_t, int32_t, int32_t) { return true; }
void FILESYS_shutdown() {}
