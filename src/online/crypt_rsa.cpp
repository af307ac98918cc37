/*
 * Raises one block to the public exponent modulo the RSA modulus. The key has to be set first,
 * since both padding and computing take their size from modulusLength; then RsaSetMessage builds a
 * padded block or RsaSetBlock loads a raw one, and RsaCompute replaces the block in the context
 * with the result. The arithmetic works on fixed arrays of 16-bit digits, reduced after each
 * doubling and each addition, so no number wider than the modulus is stored.
 */
#include "online/crypt_rsa.h"

#include <cstring>

#include "online/crypt_random.h"

namespace {

// Numbers are held as 16-bit digits, most significant first; a number of L bytes takes
// (L + 1) / 2 digits, the first holding the first byte alone when L is odd.
constexpr int kMaxDigits = (kRsaMaxModulusSize + 1) / 2;

struct Number {
  uint16_t digit[kMaxDigits];
};

int DigitCount(int byteLength) { return (byteLength + 1) / 2; }

void BytesToNumber(const uint8_t* bytes, int length, int digits, Number* out) {
  for (int k = 0; k < digits; ++k) {
    // Bytes are paired from the end: with 3 bytes and 2 digits, digit 1 takes bytes 1 and 2, and
    // digit 0 takes byte 0 alone.
    const int low = length - 1 - 2 * (digits - 1 - k);
    uint16_t value = bytes[low];
    if (low > 0) {
      value = static_cast<uint16_t>(value | bytes[low - 1] << 8);
    }
    out->digit[k] = value;
  }
}

void NumberToBytes(const Number& number, int digits, uint8_t* bytes, int length) {
  for (int k = 0; k < digits; ++k) {
    const int low = length - 1 - 2 * (digits - 1 - k);
    bytes[low] = static_cast<uint8_t>(number.digit[k]);
    if (low > 0) {
      bytes[low - 1] = static_cast<uint8_t>(number.digit[k] >> 8);
    }
  }
}

bool NotBelow(const Number& a, const Number& b, int digits) {
  for (int k = 0; k < digits; ++k) {
    if (a.digit[k] != b.digit[k]) {
      return a.digit[k] > b.digit[k];
    }
  }
  // Equal counts as not below, so an accumulator equal to n is reduced to 0.
  return true;
}

void SubtractInPlace(Number* a, const Number& b, int digits) {
  int32_t borrow = 0;
  for (int k = digits - 1; k >= 0; --k) {
    int32_t d = static_cast<int32_t>(a->digit[k]) - b.digit[k] - borrow;
    borrow = d < 0 ? 1 : 0;
    // The cast adds 65536 to a negative d, which is the borrowed digit: 0 - 1 stores 65535 and
    // borrows 1. A borrow left at the top is dropped; ModMultiply relies on that to cancel a
    // carry.
    a->digit[k] = static_cast<uint16_t>(d);
  }
}

// Returns the carry out of the top digit.
uint32_t AddInPlace(Number* a, const Number& b, int digits) {
  uint32_t carry = 0;
  for (int k = digits - 1; k >= 0; --k) {
    const uint32_t sum = static_cast<uint32_t>(a->digit[k]) + b.digit[k] + carry;
    a->digit[k] = static_cast<uint16_t>(sum);
    carry = sum >> 16;
  }
  return carry;
}

uint32_t DoubleInPlace(Number* a, int digits) {
  uint32_t carry = 0;
  for (int k = digits - 1; k >= 0; --k) {
    const uint32_t twice = static_cast<uint32_t>(a->digit[k]) << 1 | carry;
    a->digit[k] = static_cast<uint16_t>(twice);
    carry = twice >> 16;
  }
  return carry;
}

// a * b mod n by shift and add over the bits of b, most significant first; a and the
// accumulator stay below n, so one subtraction after each step keeps them reduced.
Number ModMultiply(const Number& a, const Number& b, const Number& n, int digits) {
  Number acc;
  std::memset(acc.digit, 0, sizeof(acc.digit));
  for (int k = 0; k < digits; ++k) {
    for (int bit = 15; bit >= 0; --bit) {
      // A carry means the true value exceeds n even if the stored digits look smaller. With one
      // digit, n = 65521 and acc = 40000, doubling stores 14464 with a carry; subtracting n wraps
      // to 14479, which is 80000 - 65521.
      if (DoubleInPlace(&acc, digits) != 0 || NotBelow(acc, n, digits)) {
        SubtractInPlace(&acc, n, digits);
      }
      if ((b.digit[k] >> bit) & 1) {
        if (AddInPlace(&acc, a, digits) != 0 || NotBelow(acc, n, digits)) {
          SubtractInPlace(&acc, n, digits);
        }
      }
    }
  }
  return acc;
}

// x^(2^squarings + 1): the fixed chains for the exponents 3, 17 and 65537.
Number PowerOfTwoPlusOne(const Number& x, int squarings, const Number& n, int digits) {
  Number r = x;
  for (int s = 0; s < squarings; ++s) {
    r = ModMultiply(r, r, n, digits);
  }
  // Four squarings give x^16, and this last multiplication makes it x^17.
  const Number result = ModMultiply(r, x, n, digits);
  // A plain memset of a local that is not read again may be optimized away; explicit_bzero is not.
  explicit_bzero(&r, sizeof(r));
  return result;
}

Number GenericPower(const Number& x, uint32_t exponent, const Number& n, int digits) {
  Number result;
  std::memset(result.digit, 0, sizeof(result.digit));
  // The last digit is the least significant, so this is the number 1, which is also the answer for
  // exponent 0.
  result.digit[digits - 1] = 1;
  Number base = x;
  // Takes the exponent's bits from the lowest up while base runs through x, x^2, x^4: for 5, the
  // result collects x and x^4. The squaring after the top bit is left out, as nothing would use
  // it.
  for (; exponent != 0; exponent >>= 1) {
    if (exponent & 1) {
      result = ModMultiply(result, base, n, digits);
    }
    if (exponent > 1) {
      base = ModMultiply(base, base, n, digits);
    }
  }
  explicit_bzero(&base, sizeof(base));
  return result;
}

int Clamp(int32_t length, int limit) { return length < 0 ? 0 : (length > limit ? limit : length); }

}  // namespace

void RsaSetKey(RsaContext* context, const uint8_t* modulus, int32_t modulusLength,
               const uint8_t* exponent, int32_t exponentLength) {
  context->modulusLength = Clamp(modulusLength, kRsaMaxModulusSize);
  context->exponentLength = Clamp(exponentLength, kRsaMaxModulusSize);
  if (context->modulusLength > 0) {
    std::memcpy(context->modulus, modulus, context->modulusLength);
  }
  if (context->exponentLength > 0) {
    std::memcpy(context->exponent, exponent, context->exponentLength);
  }
}

bool RsaSetMessage(RsaContext* context, const uint8_t* message, int32_t messageLength) {
  const int k = context->modulusLength;
  // The 11 bytes are the leading 00 02, at least eight padding bytes and the separator: a 128-byte
  // modulus takes up to 117 message bytes. A modulus shorter than 11 bytes refuses every message.
  if (messageLength < 0 || messageLength > k - 11) {
    return false;
  }
  uint8_t* block = context->block;
  block[0] = 0x00;
  block[1] = 0x02;
  const int padEnd = k - messageLength - 1;  // position of the 0x00 separator
  if (!SecureRandomBytes(block + 2, padEnd - 2)) {
    return false;
  }
  // Zero bytes are drawn again, because the receiver takes the first zero after the 02 as the end
  // of the padding and would cut the message wrongly.
  for (int n = 2; n < padEnd; ++n) {
    while (block[n] == 0) {
      if (!SecureRandomBytes(&block[n], 1)) {
        return false;
      }
    }
  }
  block[padEnd] = 0x00;
  if (messageLength > 0) {
    std::memcpy(block + padEnd + 1, message, messageLength);
  }
  return true;
}

void RsaSetBlock(RsaContext* context, const uint8_t* bytes, int32_t length) {
  const int n = Clamp(length, kRsaWorkingBlockSize);
  if (n > 0) {
    std::memcpy(context->block, bytes, n);
  }
}

void RsaCompute(RsaContext* context) {
  const int length = context->modulusLength;
  const int digits = DigitCount(length);
  // Without a modulus there is nothing to reduce by, and the block stays as it was.
  if (digits == 0) {
    return;
  }
  Number n;
  Number x;
  BytesToNumber(context->modulus, length, digits, &n);
  BytesToNumber(context->block, length, digits, &x);

  uint32_t exponent = 0;
  // The last four bytes fill the 32-bit value, and leading zeros do not change it: 01 00 01 and 00
  // 00 01 00 01 both give 65537.
  const int firstCounted = context->exponentLength > 4 ? context->exponentLength - 4 : 0;
  for (int b = firstCounted; b < context->exponentLength; ++b) {
    exponent = exponent << 8 | context->exponent[b];
  }

  Number result;
  switch (exponent) {
    case 3: result = PowerOfTwoPlusOne(x, 1, n, digits); break;
    case 17: result = PowerOfTwoPlusOne(x, 4, n, digits); break;
    case 65537: result = PowerOfTwoPlusOne(x, 16, n, digits); break;
    default: result = GenericPower(x, exponent, n, digits); break;
  }
  // The result is written at the full modulus length, so a small value keeps its leading zero
  // bytes.
  NumberToBytes(result, digits, context->block, length);
  // The message may be a secret (a pre-master secret); the result goes on the wire.
  explicit_bzero(&x, sizeof(x));
}
