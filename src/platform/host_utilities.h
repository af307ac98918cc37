#pragma once

#include <cstdint>
#include <memory>

// Direct host-file and text helpers that bypass the file system.

// Reads a whole file into a fresh block with `extra` zero bytes after its end; null when the
// file cannot be read or is 4 GB or larger. `outSize`, when given, receives the file size (0
// when unreadable).
std::unique_ptr<char[]> File_LoadPadded(const char* path, uint32_t* outSize, uint32_t extra);

// The runtime library's floating conversion of a text, as a float; 0 for null.
float Text_ToFloat(const char* text);
