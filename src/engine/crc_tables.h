#pragma once

#include <array>
#include <cstdint>

#include "platform/ascii.h"

// Table construction shared by the CRC-32 and CRC-16 families.

// Entry i: i shifted right 8 times, applying the polynomial whenever a 1 bit falls out.
template <typename Register>
constexpr std::array<Register, 256> MakeRightShiftCrcTable(Register polynomial) {
  std::array<Register, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    Register r = static_cast<Register>(i);
    for (int bit = 0; bit < 8; ++bit) {
      r = static_cast<Register>((r & 1) ? (r >> 1) ^ polynomial : r >> 1);
    }
    table[i] = r;
  }
  return table;
}

// Entry i: i placed in the top byte and shifted left 8 times under the polynomial.
template <typename Register>
constexpr std::array<Register, 256> MakeMsbFirstCrcTable(Register polynomial) {
  constexpr int kTopShift = 8 * sizeof(Register) - 8;
  constexpr Register kTopBit = static_cast<Register>(Register{1} << (8 * sizeof(Register) - 1));
  std::array<Register, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    Register r = static_cast<Register>(Register(i) << kTopShift);
    for (int bit = 0; bit < 8; ++bit) {
      r = static_cast<Register>((r & kTopBit) ? (r << 1) ^ polynomial : r << 1);
    }
    table[i] = r;
  }
  return table;
}

// The upper-case forms of the hashes fold a-z only.
inline uint8_t FoldLowerCase(uint8_t byte) { return AsciiToUpper(byte); }
inline uint8_t KeepByte(uint8_t byte) { return byte; }
inline uint8_t MaskCaseBit(uint8_t byte) { return static_cast<uint8_t>(byte & 0xDF); }
