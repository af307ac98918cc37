#pragma once

// Blocking file calls: each waits for its queued operation and returns the result.
// TODO(pending): blocking file calls and whole-file loading; the rest of the family
// (writes, whole-file loads, bigfile mounts) comes with the file layer.

#include <cstdint>

constexpr uint32_t kFilePriorityDefault = 100;
constexpr int32_t kFileModeRead = 1;

// True when the file opened; outHandle receives the handle (0 on failure).
bool FILE_openblocking(const char* name, int32_t mode, uint32_t priority, int32_t* outHandle);
// Returns the bytes read.
uint32_t FILE_readblocking(int32_t handle, uint32_t position, void* buffer, uint32_t size,
                           uint32_t priority);
bool FILE_closeblocking(int32_t handle, uint32_t priority);
// The file's size, 0 on failure.
uint32_t FILE_sizeblocking(int32_t handle, uint32_t priority);
