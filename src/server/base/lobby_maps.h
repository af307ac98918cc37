#pragma once

#include <cstdint>

// Map codes are theatre x 100 + mode x 10 + map number; the lobby lists the maps of one
// mode digit at a time.

struct LobbyMapChoice {
  int32_t code;
  const char* textId;
};

struct LobbyMapTable {
  const LobbyMapChoice* maps;
  int count;
};

constexpr int32_t kDefaultMapCode = 182;
constexpr int kMapModeDigits = 10;

inline int MapModeDigit(int32_t code) { return (code / 10) % 10; }

// The maps of one mode digit (0 to 9); digits without maps give an empty table.
LobbyMapTable MapsOfModeDigit(int digit);

// True when the code is one of the maps the lobby offers.
bool IsValidMapCode(int32_t code);
