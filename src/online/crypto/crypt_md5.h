#pragma once

#include <cstdint>

// MD5 (RFC 1321) on a caller-owned context. The byte count is 32 bits: one message stays
// below 4 GB.
struct Md5Context {
  uint8_t block[64 + 8];  // the 8 spare bytes take the length during the final padding
  uint32_t count;
  uint32_t words[4];
};

constexpr int kMd5DigestSize = 16;
// Output length at which Md5Final writes the digest as lower-case hexadecimal text.
constexpr int kMd5HexTextSize = 33;

void Md5Init(Md5Context* context);
// A negative length hashes a NUL-terminated text without its NUL.
void Md5Update(Md5Context* context, const void* bytes, int32_t length);
// Below 33 bytes of output: the first min(length, 16) digest bytes. 33 or more: 32
// hexadecimal characters and a NUL.
void Md5Final(Md5Context* context, void* output, int32_t outputLength);
