#pragma once

// Background file jobs with one notification at the end: load a whole file into a new buffer,
// load a file into a given buffer, or read a range of a file the caller holds open. Each job
// is a chain of queued file operations (open, size, reads of at most 8192 bytes, close) run
// from their completion callbacks on the device threads. The caller holds a request handle
// (bits 0-7 the record, bits 8-30 a sequence: never negative, at least 256), may install one
// callback, polls the status and finally releases the request to collect buffer and size.

#include <cstdint>

constexpr int32_t kAsyncFileMaxRequests = 256;
constexpr uint32_t kAsyncFileChunk = 8192;

using AsyncFileCallback = void (*)(int32_t handle);

void ASYNCFILE_init(int32_t requestCount, int32_t allocFlags);
int32_t ASYNCFILE_load(const char* name, int32_t allocFlags);
int32_t ASYNCFILE_loadat(const char* name, void* buffer, uint32_t capacity);
int32_t ASYNCFILE_read(int32_t file, uint32_t position, void* buffer, uint32_t count);
void ASYNCFILE_setcallback(int32_t handle, AsyncFileCallback callback);
// 1 finished, 0 running, -1 for a handle that matches no request.
int32_t ASYNCFILE_status(int32_t handle);
// 1 with the data's start and size; -1 (outputs 0) for a handle that matches no request, a
// cancelled request, or one whose open, read or allocation failed. Waits for the whole chain
// of an unfinished request. A whole-file load's buffer then belongs to the caller (free it
// with HOSTFILE_free).
int32_t ASYNCFILE_release(int32_t handle, void** outBuffer, uint32_t* outSize);
// 1, or -1 when the handle matches no request or was cancelled already.
int32_t ASYNCFILE_cancel(int32_t handle);
// Also the exit callback.
void ASYNCFILE_shutdown();
