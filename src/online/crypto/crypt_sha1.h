#pragma once

#include <cstdint>

// SHA-1 (FIPS 180-1) on a caller-owned context. The byte count is 32 bits: one message stays
// below 4 GB.
struct Sha1Context {
  uint32_t count;     // bytes hashed
  uint32_t buffered;  // bytes waiting in `block`
  uint32_t words[5];
  uint8_t block[64];
};

constexpr int kSha1DigestSize = 20;

void Sha1Init(Sha1Context* context);
// A length below 1 hashes nothing.
void Sha1Update(Sha1Context* context, const void* bytes, int32_t length);
// Pads and finishes; writes the first min(outputLength, 20) digest bytes.
void Sha1Final(Sha1Context* context, void* output, int32_t outputLength);
// The first min(outputLength, 20) bytes of the current chaining words, without finishing.
void Sha1Digest(const Sha1Context* context, void* output, int32_t outputLength);

// The block function runs on the processor's SHA instructions where it has them, else on the
// portable code. Tests run the digests through both: false when this processor has no SHA
// instructions (the portable path stays in use).
bool Sha1ProcessorPathAvailable();
bool Sha1UseProcessorPath(bool use);
