#include "online/crypto/crypt_rsa.h"

#include <atomic>
#include <cstring>

#include "online/crypto/crypt_random.h"
#include "platform/secret_wipe.h"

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
  return true;
}

void SubtractInPlace(Number* a, const Number& b, int digits) {
  int32_t borrow = 0;
  for (int k = digits - 1; k >= 0; --k) {
    int32_t d = static_cast<int32_t>(a->digit[k]) - b.digit[k] - borrow;
    borrow = d < 0 ? 1 : 0;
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
  const Number result = ModMultiply(r, x, n, digits);
  WipeSecret(&r, sizeof(r));
  return result;
}

Number GenericPower(const Number& x, uint32_t exponent, const Number& n, int digits) {
  Number result;
  std::memset(result.digit, 0, sizeof(result.digit));
  result.digit[digits - 1] = 1;
  Number base = x;
  for (; exponent != 0; exponent >>= 1) {
    if (exponent & 1) {
      result = ModMultiply(result, base, n, digits);
    }
    if (exponent > 1) {
      base = ModMultiply(base, base, n, digits);
    }
  }
  WipeSecret(&base, sizeof(base));
  return result;
}

// Montgomery arithmetic on 64-bit words, least significant word first, for odd moduli (every
// RSA modulus); R is 2^(64 * words). The digit code above stays for an even modulus.
constexpr int kMaxWords = (kRsaMaxModulusSize + 7) / 8;
using Wide = unsigned __int128;

struct Montgomery {
  int words;
  uint64_t n[kMaxWords];
  uint64_t inverse;  // -n^-1 mod 2^64
};

struct Residue {
  uint64_t w[kMaxWords];
};

void BytesToWords(const uint8_t* bytes, int length, int words, uint64_t* out) {
  std::memset(out, 0, sizeof(uint64_t) * words);
  for (int k = 0; k < length; ++k) {
    const int fromEnd = length - 1 - k;
    out[fromEnd / 8] |= static_cast<uint64_t>(bytes[k]) << (8 * (fromEnd % 8));
  }
}

void WordsToBytes(const uint64_t* words, uint8_t* bytes, int length) {
  for (int k = 0; k < length; ++k) {
    const int fromEnd = length - 1 - k;
    bytes[k] = static_cast<uint8_t>(words[fromEnd / 8] >> (8 * (fromEnd % 8)));
  }
}

bool WordsNotBelow(const uint64_t* a, const uint64_t* b, int words) {
  for (int k = words - 1; k >= 0; --k) {
    if (a[k] != b[k]) {
      return a[k] > b[k];
    }
  }
  return true;
}

void SubtractWords(uint64_t* a, const uint64_t* b, int words) {
  uint64_t borrow = 0;
  for (int k = 0; k < words; ++k) {
    const Wide d = static_cast<Wide>(a[k]) - b[k] - borrow;
    a[k] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
}

// a * b / R mod n, for a below R and b below n (or the other way round); the result is below n.
void MontMultiply(const Montgomery& m, const uint64_t* a, const uint64_t* b, uint64_t* out) {
  const int s = m.words;
  uint64_t t[kMaxWords + 2] = {};
  for (int i = 0; i < s; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < s; ++j) {
      const Wide x = static_cast<Wide>(a[j]) * b[i] + t[j] + carry;
      t[j] = static_cast<uint64_t>(x);
      carry = static_cast<uint64_t>(x >> 64);
    }
    Wide x = static_cast<Wide>(t[s]) + carry;
    t[s] = static_cast<uint64_t>(x);
    t[s + 1] = static_cast<uint64_t>(x >> 64);
    // Adding q * n clears the lowest word, which the shift by one word then drops.
    const uint64_t q = t[0] * m.inverse;
    x = static_cast<Wide>(q) * m.n[0] + t[0];
    carry = static_cast<uint64_t>(x >> 64);
    for (int j = 1; j < s; ++j) {
      x = static_cast<Wide>(q) * m.n[j] + t[j] + carry;
      t[j - 1] = static_cast<uint64_t>(x);
      carry = static_cast<uint64_t>(x >> 64);
    }
    x = static_cast<Wide>(t[s]) + carry;
    t[s - 1] = static_cast<uint64_t>(x);
    t[s] = t[s + 1] + static_cast<uint64_t>(x >> 64);
  }
  // t is below 2n here.
  if (t[s] != 0 || WordsNotBelow(t, m.n, s)) {
    SubtractWords(t, m.n, s);
  }
  std::memcpy(out, t, sizeof(uint64_t) * s);
  WipeSecret(t, sizeof(t));
}

// 2a mod n for a below n.
void DoubleModulo(const Montgomery& m, uint64_t* a) {
  uint64_t carry = 0;
  for (int k = 0; k < m.words; ++k) {
    const uint64_t top = a[k] >> 63;
    a[k] = a[k] << 1 | carry;
    carry = top;
  }
  if (carry != 0 || WordsNotBelow(a, m.n, m.words)) {
    SubtractWords(a, m.n, m.words);
  }
}

// False for an even modulus or one below 3.
bool MontgomerySetUp(const uint8_t* modulus, int length, Montgomery* m, Residue* one,
                     Residue* rSquared) {
  m->words = (length + 7) / 8;
  BytesToWords(modulus, length, m->words, m->n);
  int top = m->words - 1;
  while (top >= 0 && m->n[top] == 0) {
    --top;
  }
  if ((m->n[0] & 1) == 0 || (top == 0 && m->n[0] < 3)) {
    return false;
  }
  // Newton's iteration doubles the correct low bits of the inverse each time: 3, 6, ... 96.
  uint64_t x = m->n[0];
  for (int k = 0; k < 5; ++k) {
    x *= 2 - m->n[0] * x;
  }
  m->inverse = 0 - x;
  // R mod n: from the highest power of two below n, doubled up to 2^(64 * words).
  const int bits = 64 * top + 64 - __builtin_clzll(m->n[top]);
  std::memset(one->w, 0, sizeof(one->w));
  one->w[(bits - 1) / 64] = uint64_t{1} << ((bits - 1) % 64);
  for (int k = bits - 1; k < 64 * m->words; ++k) {
    DoubleModulo(*m, one->w);
  }
  // R^2 mod n is the Montgomery form of 2^(64 * words): 2 (as 2R mod n) raised to that power.
  Residue two = *one;
  DoubleModulo(*m, two.w);
  *rSquared = two;
  const uint32_t power = 64u * static_cast<uint32_t>(m->words);
  for (int bit = 30 - __builtin_clz(power); bit >= 0; --bit) {
    MontMultiply(*m, rSquared->w, rSquared->w, rSquared->w);
    if ((power >> bit) & 1) {
      MontMultiply(*m, rSquared->w, two.w, rSquared->w);
    }
  }
  return true;
}

// block := block^exponent mod n with the same exponent paths as the digit code.
bool MontgomeryPower(const uint8_t* modulus, int length, uint32_t exponent, uint8_t* block) {
  Montgomery m;
  Residue one;
  Residue rSquared;
  if (!MontgomerySetUp(modulus, length, &m, &one, &rSquared)) {
    return false;
  }
  Residue x;
  BytesToWords(block, length, m.words, x.w);
  MontMultiply(m, x.w, rSquared.w, x.w);  // into Montgomery form
  Residue result;
  auto powerOfTwoPlusOne = [&](int squarings) {
    result = x;
    for (int k = 0; k < squarings; ++k) {
      MontMultiply(m, result.w, result.w, result.w);
    }
    MontMultiply(m, result.w, x.w, result.w);
  };
  switch (exponent) {
    case 3: powerOfTwoPlusOne(1); break;
    case 17: powerOfTwoPlusOne(4); break;
    case 65537: powerOfTwoPlusOne(16); break;
    default:
      result = one;
      for (; exponent != 0; exponent >>= 1) {
        if (exponent & 1) {
          MontMultiply(m, result.w, x.w, result.w);
        }
        if (exponent > 1) {
          MontMultiply(m, x.w, x.w, x.w);
        }
      }
      break;
  }
  // Out of Montgomery form: multiply by 1.
  Residue plainOne = {};
  plainOne.w[0] = 1;
  MontMultiply(m, result.w, plainOne.w, result.w);
  WordsToBytes(result.w, block, length);
  WipeSecret(&x, sizeof(x));
  WipeSecret(&result, sizeof(result));
  return true;
}

int Clamp(int32_t length, int limit) { return length < 0 ? 0 : (length > limit ? limit : length); }

std::atomic<bool> gUseMontgomery{true};

bool RsaUsesMontgomery() { return gUseMontgomery.load(std::memory_order_relaxed); }

}  // namespace

void RsaUseMontgomery(bool use) { gUseMontgomery.store(use); }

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
  if (digits == 0) {
    return;
  }
  uint32_t exponent = 0;
  const int firstCounted = context->exponentLength > 4 ? context->exponentLength - 4 : 0;
  for (int b = firstCounted; b < context->exponentLength; ++b) {
    exponent = exponent << 8 | context->exponent[b];
  }
  if (RsaUsesMontgomery() && MontgomeryPower(context->modulus, length, exponent, context->block)) {
    return;
  }
  Number n;
  Number x;
  BytesToNumber(context->modulus, length, digits, &n);
  BytesToNumber(context->block, length, digits, &x);

  Number result;
  switch (exponent) {
    case 3: result = PowerOfTwoPlusOne(x, 1, n, digits); break;
    case 17: result = PowerOfTwoPlusOne(x, 4, n, digits); break;
    case 65537: result = PowerOfTwoPlusOne(x, 16, n, digits); break;
    default: result = GenericPower(x, exponent, n, digits); break;
  }
  NumberToBytes(result, digits, context->block, length);
  // The message may be a secret (a pre-master secret); the result goes on the wire.
  WipeSecret(&x, sizeof(x));
}
