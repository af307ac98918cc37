#pragma once

#include <cstdint>

// Whole-file operations. Each runs inside an atomic section of its file's device at priority
// 100 (opening at 100, the other steps at 99), so that no less urgent traffic comes between
// its steps. Buffers come from the file layer's allocation hook, tagged with the file name and
// given the caller's allocation flags; the caller frees them through the free hook
// (HOSTFILE_free). A load that reads fewer bytes than the file holds fails.

// Allocation flag bits that the loads read themselves.
constexpr uint32_t kFileLoadRounded = 0x40;    // open with mode 65, buffer a multiple of 2048
constexpr uint32_t kFileLoadCache = 0x10000;   // copy the file into the disk cache
constexpr uint32_t kFileLoadRounding = 2048;
constexpr uint32_t kBigfileTocFirstRead = 2704;

// The reporting forms end the process when the file cannot be opened, its buffer cannot be had
// or it cannot be read whole; the quiet forms give null.
void* FILE_load(const char* name, uint32_t allocFlags);
void* FILE_loadquiet(const char* name, uint32_t allocFlags);
// outSize receives the file's size (not rounded), 0 on failure.
void* FILE_loadsize(const char* name, uint32_t* outSize, uint32_t allocFlags);
void* FILE_loadsizequiet(const char* name, uint32_t* outSize, uint32_t allocFlags);
// Reads up to capacity bytes; returns the bytes read, 0 when the file cannot be opened or
// read, or when the capacity is 0 or less.
uint32_t FILE_loadinto(const char* name, void* buffer, int32_t capacity);
// Loads each name quietly into results[i]; true when every file loaded.
bool FILE_loadlist(int32_t count, const char* const* names, void** results, uint32_t allocFlags);
// The header and table of contents of a bigfile archive, or null.
void* FILE_loadbigfiletoc(const char* name, uint32_t allocFlags);
// Replaces the file whole or not at all, through the safe file writer (a temporary file of
// its own beside the target, renamed over it; the old file's mode kept), so that the old
// file stays whole when the write fails. True when all size bytes were written.
bool FILE_save(const char* name, const void* buffer, uint32_t size);
// The file's size, 0 when it cannot be opened.
uint32_t FILE_getsize(const char* name);
