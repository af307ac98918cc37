#pragma once

#include <cstdint>

// The lobby password cipher: a byte-permutation stream generator mixed through the CRC-32
// table, whose output is mapped onto the 96 characters 0x20..0x7F so that an enciphered
// password fits a tag-field value.

struct LobbyCipherState {
  uint8_t permutation[256];
  uint8_t index;
  uint32_t mix;
};

// Rounds of 0 or more start fresh; negative rounds continue the state with |rounds|. A
// negative key length takes the key as a terminated text. Then 256 x rounds mixing steps.
// An empty key changes nothing.
void LobbyCipherInit(LobbyCipherState* state, const uint8_t* key, int32_t keyLength,
                     int32_t rounds);
// XORs `length` keystream bytes into the buffer.
void LobbyCipherStream(LobbyCipherState* state, uint8_t* buffer, int32_t length);

// The marker that ends a password shorter than the output.
constexpr char kLobbyPasswordEndMarker = 0x7F;
// The field the lobby sends: 30 characters and the terminator.
constexpr int32_t kLobbyPasswordFieldSize = 31;

// Writes outputSize - 1 enciphered characters (0x20..0x7F) and a terminator.
void LobbyPasswordEncode(char* output, int32_t outputSize, const char* plain, const uint8_t* key,
                         int32_t keyLength, int32_t rounds);
// The reverse; stops at the end of the text, at outputSize - 1 characters or at the end
// marker, and terminates.
void LobbyPasswordDecode(char* output, int32_t outputSize, const char* enciphered,
                         const uint8_t* key, int32_t keyLength, int32_t rounds);

using LobbyPrintFn = void (*)(void* context, const char* text);
// Enciphers and deciphers a fixed text with a fixed key, printing each step.
void LobbyPasswordCipherSelfTest(LobbyPrintFn print, void* context);
