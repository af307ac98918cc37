#pragma once

#include <cstddef>
#include <cstdint>

// TODO(pending): the file system core with its device threads.
using FilesysAllocHook = void* (*)(const char* tag, std::size_t size, uint32_t flags);
using FilesysFreeHook = void (*)(void* address);

void FILESYS_sethooks(FilesysAllocHook allocate, FilesysFreeHook release);
bool FILESYS_init(int32_t hostFileCount, int32_t ignored, int32_t opCount);
void FILESYS_shutdown();
