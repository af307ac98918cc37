/*
 * Enciphers text into characters 0x20..0x7F and back, using a keystream drawn from a keyed
 * permutation of 256 bytes. LobbyCipherInit mixes the key into the permutation and
 * LobbyCipherStream draws bytes from it. Encoder and decoder each build a state of their own, so
 * they agree only if key and rounds are the same and both draw one byte per character. A second,
 * program-wide generator behind a lock supplies the filler after a short text; the decoder stops
 * before it.
 */
#include "online/lobby/lobby_cipher.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "engine/crc_tables.h"

namespace {

constexpr auto kCrcTable = MakeRightShiftCrcTable<uint32_t>(0xEDB88320u);

// A CRC-32 step without the inversions around it.
inline uint32_t Step(uint32_t c, uint8_t b) { return (c >> 8) ^ kCrcTable[(c ^ b) & 0xFF]; }

constexpr int32_t kPrintableCount = 96;
constexpr uint8_t kFirstPrintable = 0x20;
// 0x7F is not a plain character here, because it marks the end of the text.
constexpr uint8_t kLastPlain = 0x7E;

// Only padding depends on these; the decoder needs neither. No secrets.
constexpr char kPaddingSeed[] = "pad-agfx-01";       // 11 characters
constexpr char kPaddingStirSeed[] = "stir-agfx-02";  // 12 characters
static_assert(sizeof(kPaddingSeed) == 12 && sizeof(kPaddingStirSeed) == 13, "seed lengths");
constexpr int32_t kPaddingSeedRounds = 10;

constexpr uint8_t kSelfTestKey[16] = {0x41, 0x47, 0x46, 0x58, 0x2d, 0x73, 0x65, 0x6c,
                                      0x66, 0x2d, 0x74, 0x65, 0x73, 0x74, 0x2d, 0x31};

// The padding generator is the program's one; the lobby runs on the main thread, the lock
// only keeps a second caller from tearing it.
std::mutex gPaddingLock;
bool gPaddingSeeded = false;
LobbyCipherState gPadding;

// XORing onto a zero leaves the bare keystream byte. Drawing bytes singly gives the same sequence
// as one longer call, since the state carries over.
uint8_t NextByte(LobbyCipherState* state) {
  uint8_t byte = 0;
  LobbyCipherStream(state, &byte, 1);
  return byte;
}

}  // namespace

void LobbyCipherInit(LobbyCipherState* state, const uint8_t* key, int32_t keyLength,
                     int32_t rounds) {
  if (rounds >= 0) {
    for (int n = 0; n < 256; ++n) state->permutation[n] = static_cast<uint8_t>(n);
    state->index = 0;
    state->mix = 0;
  } else {
    rounds = -rounds;
  }
  if (key == nullptr) return;
  if (keyLength < 0) keyLength = static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(key)));
  // The mixing steps take the key byte at n mod the length: an empty key has none.
  if (keyLength == 0) return;
  // c runs on through all rounds, so each swap depends on the key bytes and entries before it.
  // Entries are only swapped, never overwritten, so the table stays a permutation; 16 rounds make
  // 4096 steps.
  uint32_t c = 0;
  const int32_t steps = 256 * rounds;
  for (int32_t n = 0; n < steps; ++n) {
    const int m = n & 0xFF;
    c = Step(c, key[n % keyLength]);
    c = Step(c, state->permutation[m]);
    std::swap(state->permutation[m], state->permutation[c & 0xFF]);
  }
}

void LobbyCipherStream(LobbyCipherState* state, uint8_t* buffer, int32_t length) {
  uint8_t* s = state->permutation;
  for (int32_t n = 0; n < length; ++n) {
    // mix takes in the entry at the old index before the index moves on and wraps from 255 to 0.
    // The output entry is chosen after the swap, by the difference modulo 256: a = 3 and b = 5
    // choose entry 254. Another order gives another keystream, and texts enciphered before no
    // longer decode.
    state->mix = Step(state->mix, s[state->index]);
    state->index = static_cast<uint8_t>(state->index + 1);
    const uint8_t a = s[state->index];
    const uint8_t b = s[state->mix & 0xFF];
    s[state->index] = b;
    s[state->mix & 0xFF] = a;
    buffer[n] ^= s[static_cast<uint8_t>(a - b)];
  }
}

void LobbyPasswordEncode(char* output, int32_t outputSize, const char* plain, const uint8_t* key,
                         int32_t keyLength, int32_t rounds) {
  if (output == nullptr || outputSize < 1) return;
  LobbyCipherState local;
  LobbyCipherInit(&local, key, keyLength, rounds);

  // Held until the function returns, because the loop below draws from gPadding as well.
  std::lock_guard<std::mutex> hold(gPaddingLock);
  if (!gPaddingSeeded) {
    LobbyCipherInit(&gPadding, reinterpret_cast<const uint8_t*>(kPaddingSeed), -1,
                    kPaddingSeedRounds);
    gPaddingSeeded = true;
  }
  // Continuing takes negative rounds; no rounds would start it afresh instead.
  const int32_t padRounds = rounds < 0 ? -rounds : rounds;
  if (padRounds > 0) LobbyCipherInit(&gPadding, key, keyLength, -padRounds);
  LobbyCipherInit(&gPadding, reinterpret_cast<const uint8_t*>(kPaddingStirSeed), -1, -1);

  const char* next = plain != nullptr ? plain : "";
  bool exhausted = false;
  uint8_t p = 0;
  uint8_t r = 0;
  for (int32_t n = 0; n < outputSize - 1; ++n) {
    if (!exhausted) {
      p = static_cast<uint8_t>(*next);
      if (*next == '\0') {
        exhausted = true;
      } else {
        ++next;
      }
    } else {
      // Each filler character is built from the one before it and lies in 0x20..0x5F, so it cannot
      // be taken for the end marker.
      p = static_cast<uint8_t>(((p ^ NextByte(&gPadding)) & 0x3F) + kFirstPrintable);
    }
    // The text's terminator arrives here as 0 and so becomes the end marker. A text that fills the
    // output leaves no room for one; the decoder then ends at the output's own terminator.
    if (p < kFirstPrintable || p > kLastPlain) p = static_cast<uint8_t>(kLobbyPasswordEndMarker);
    r = static_cast<uint8_t>(r ^ NextByte(&local));
    // Adding 0x40 equals subtracting 0x20 modulo 96. For 'A' (65) and r % 96 = 10 the sum is 139,
    // which leaves 43 and gives 75, 'K'.
    output[n] = static_cast<char>(((r % kPrintableCount) + 0x40 + p) % kPrintableCount +
                                  kFirstPrintable);
  }
  output[outputSize - 1] = '\0';
}

void LobbyPasswordDecode(char* output, int32_t outputSize, const char* enciphered,
                         const uint8_t* key, int32_t keyLength, int32_t rounds) {
  if (output == nullptr || outputSize < 1) return;
  LobbyCipherState local;
  LobbyCipherInit(&local, key, keyLength, rounds);
  int32_t written = 0;
  uint8_t r = 0;
  for (const char* e = enciphered != nullptr ? enciphered : ""; *e != '\0' && written < outputSize - 1;
       ++e) {
    r = static_cast<uint8_t>(r ^ NextByte(&local));
    // Characters outside 0x20..0x7F are not ours; the sum stays positive for every byte.
    const int32_t value = static_cast<uint8_t>(*e);
    // Takes the shift back: 'K' (75) with the same 10 gives 225, which leaves 33 and gives 65,
    // 'A'.
    const int32_t plainChar =
        (value - (r % kPrintableCount) + 0x40 + kPrintableCount) % kPrintableCount +
        kFirstPrintable;
    if (plainChar == kLobbyPasswordEndMarker) break;
    output[written++] = static_cast<char>(plainChar);
  }
  output[written] = '\0';
}

void LobbyPasswordCipherSelfTest(LobbyPrintFn print, void* context) {
  if (print == nullptr) return;
  static const char kText[] = "the test string";
  // Room for the 15 characters of the text, the end marker, 16 filler characters and the
  // terminator.
  char encoded[33];
  LobbyPasswordEncode(encoded, sizeof(encoded), kText, kSelfTestKey, sizeof(kSelfTestKey), 16);
  char line[128];
  std::snprintf(line, sizeof(line), "encoding: %s\n", kText);
  print(context, line);
  print(context, "encoded: ");
  for (int n = 0; n < 32; ++n) {
    std::snprintf(line, sizeof(line), "%02x ", static_cast<uint8_t>(encoded[n]));
    print(context, line);
  }
  char decoded[33];
  LobbyPasswordDecode(decoded, sizeof(decoded), encoded, kSelfTestKey, sizeof(kSelfTestKey), 16);
  std::snprintf(line, sizeof(line), "decoded: %s\n", decoded);
  print(context, line);
}
