#pragma once

// Blocking file calls: each queues its operation on the file system, waits for it and reaps
// it. Reads and writes are cut into chunks of at most 8192 bytes, each its own operation, so
// that more urgent operations can run between them. Any thread may call these; on the main
// thread the wait keeps running the tick tasks.

#include <cstdint>

#include "platform/filesys.h"

constexpr uint32_t kFileModeRead = kHostModeReadOnly;
constexpr uint32_t kFileChunkSize = 8192;

// True when the file opened; outHandle receives the handle (0 on failure).
bool FILE_openblocking(const char* name, uint32_t mode, uint32_t priority, int32_t* outHandle);
// The bytes moved; a transfer ends early at the end of the file or on an error.
uint32_t FILE_readblocking(int32_t handle, uint32_t position, void* buffer, uint32_t size,
                           uint32_t priority);
uint32_t FILE_writeblocking(int32_t handle, uint32_t position, const void* buffer, uint32_t size,
                            uint32_t priority);
// The same, and whether a chunk failed or was cancelled (rather than reaching the end).
uint32_t FILE_transferblocking(int32_t handle, uint32_t position, void* buffer, uint32_t size,
                               uint32_t priority, bool write, bool* outFailed);
bool FILE_closeblocking(int32_t handle, uint32_t priority);
// The file's size, 0 on failure.
uint32_t FILE_sizeblocking(int32_t handle, uint32_t priority);
// The same, telling a failed query from an empty file: false (and 0) on failure.
bool FILE_querysizeblocking(int32_t handle, uint32_t priority, uint32_t* outSize);
bool FILE_truncateblocking(int32_t handle, uint32_t position, uint32_t priority);
bool FILE_deleteblocking(const char* name, uint32_t priority);
bool FILE_mountbigfileblocking(const char* archiveName, uint32_t allocFlags, uint32_t priority,
                               int32_t* outMountId);
bool FILE_unmountbigfileblocking(int32_t mountId, uint32_t priority);
// 1 when the name can be opened for reading (a host file or a file of a mounted archive).
int32_t FILE_existsblockingat(const char* name, uint32_t priority);
int32_t FILE_existsblocking(const char* name);
