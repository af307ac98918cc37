#pragma once

#include <cstdint>

// RSA public-key operation on numbers of up to 1056 bits, with PKCS #1 v1.5 block building.
constexpr int kRsaMaxModulusSize = 132;
constexpr int kRsaWorkingBlockSize = 1024;

struct RsaContext {
  uint8_t block[kRsaWorkingBlockSize];  // input before RsaCompute, result after
  int32_t modulusLength;
  uint8_t modulus[kRsaMaxModulusSize];  // big-endian
  int32_t exponentLength;
  uint8_t exponent[kRsaMaxModulusSize];  // big-endian; only the last four bytes count
};

// Lengths beyond the context's room are cut to it (callers keep within the limits).
void RsaSetKey(RsaContext* context, const uint8_t* modulus, int32_t modulusLength,
               const uint8_t* exponent, int32_t exponentLength);

// Builds a PKCS #1 type-2 block of the modulus's length around the message, padded with
// nonzero bytes from the operating system's random source. False (block unusable) when the
// message is longer than the modulus length less 11 or no random bytes can be had.
bool RsaSetMessage(RsaContext* context, const uint8_t* message, int32_t messageLength);

// Copies bytes unchanged into the working block (a signature to check).
void RsaSetBlock(RsaContext* context, const uint8_t* bytes, int32_t length);

// Working block := (block ^ exponent) mod modulus, big-endian, of the modulus's length.
// The block must be below the modulus.
void RsaCompute(RsaContext* context);

// RsaCompute works in 64-bit Montgomery arithmetic for an odd modulus and in the 16-bit
// shift-and-add digits otherwise. Tests switch Montgomery off to check both on the same
// inputs; both give (block ^ exponent) mod modulus for a block below the modulus.
void RsaUseMontgomery(bool use);
