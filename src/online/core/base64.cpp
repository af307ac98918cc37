/*
 * Converts bytes to base64 text and back, with no state between calls. The encoder packs three
 * bytes into a 24-bit number and cuts it into four six-bit indexes of the alphabet. The decoder
 * turns characters back into indexes, rebuilds the 24 bits and splits them into up to three bytes.
 */
#include "online/core/base64.h"

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six-bit value of an alphabet character, -1 for anything else ("=" included).
int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int32_t Base64Encode(int32_t length, const void* data, char* out, int32_t outSize) {
  if (out != nullptr && outSize > 0) out[0] = '\0';
  if (length < 0 || (data == nullptr && length > 0) || out == nullptr) return -1;
  // Computed in 64 bits: the encoded length of a large input does not fit in 32.
  const int64_t need = (static_cast<int64_t>(length) + 2) / 3 * 4;
  // The extra one is the terminator: 4 input bytes need 8 characters, so outSize must be at least
  // 9.
  if (need + 1 > outSize) return -1;
  const auto* in = static_cast<const uint8_t*>(data);
  int32_t o = 0;
  int32_t i = 0;
  for (; i + 3 <= length; i += 3) {
    // The first byte goes highest: "Man" is 0x4D616E, which splits into 19, 22, 5, 46 and gives
    // "TWFu".
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  const int32_t rest = length - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: "Ma" becomes 0x4D6100, indexes 19, 22, 4, and gives
    // "TWE=".
    const uint32_t v = (uint32_t{in[i]} << 16) | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0u);
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  out[o] = '\0';
  return o;
}

bool Base64Decode(int32_t length, const char* text, void* out, int32_t outSize, int32_t* decoded) {
  if (decoded != nullptr) *decoded = 0;
  if (length < 0 || length % 4 != 0 || (text == nullptr && length > 0)) return false;
  auto* bytes = static_cast<uint8_t*>(out);
  int32_t o = 0;
  for (int32_t i = 0; i < length; i += 4) {
    const char* g = text + i;
    const bool last = i + 4 == length;
    const int a = Value(g[0]);
    const int b = Value(g[1]);
    const int c = Value(g[2]);
    const int d = Value(g[3]);
    // The first two characters hold the group's first byte, so padding can never stand there.
    if (a < 0 || b < 0) return false;
    int32_t count = 3;
    if (c < 0 || d < 0) {
      // Padding ends the text: "x==" gives one byte, "xx=" two; anything else is refused.
      if (!last || g[3] != '=') return false;
      if (c < 0) {
        if (g[2] != '=') return false;
        count = 1;
      } else {
        count = 2;
      }
    }
    // Room is checked group by group, so a later failure leaves earlier bytes in the output while
    // decoded stays 0.
    if (o + count > outSize || bytes == nullptr) return false;
    const uint32_t v = (static_cast<uint32_t>(a) << 18) | (static_cast<uint32_t>(b) << 12) |
                       (static_cast<uint32_t>(c < 0 ? 0 : c) << 6) | static_cast<uint32_t>(d < 0 ? 0 : d);
    bytes[o++] = static_cast<uint8_t>(v >> 16);
    if (count > 1) bytes[o++] = static_cast<uint8_t>(v >> 8);
    if (count > 2) bytes[o++] = static_cast<uint8_t>(v);
  }
  if (decoded != nullptr) *decoded = o;
  return true;
}
