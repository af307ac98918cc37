#pragma once

#include <cstdint>

class BitStream;

// Which of a peer's packets arrived: the highest sequence seen and 128 bits below it, bit k
// (word k div 16, bit k mod 16) set when packet latest - 1 - k arrived. A new window has
// latest 0 and every bit set.
struct AckWindow {
  static constexpr int kWords = 8;
  static constexpr int kBits = kWords * 16;

  uint32_t latest = 0;
  uint16_t words[kWords] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

  // Takes packet s in: false (window unchanged) when s is not newer than latest, the gap taken
  // as a wrap-safe signed difference. The previous latest becomes bit 0, the packets in
  // between stay clear; a gap above 128 leaves every bit clear.
  bool Advance(uint32_t s);
  // t is latest, or latest - 1 - t is below 128 and its bit is set.
  bool Marks(uint32_t t) const;
  bool AllReceived() const;

  // latest (32 bits), the all-received bit, then, when it is clear, the mask of the words that
  // are not all ones (8 bits) and those words (16 bits each).
  void Write(BitStream& stream) const;
  // The reader's copy starts all ones: words the mask leaves out stay so. False when the
  // stream ended inside the window.
  static bool Read(BitStream& stream, AckWindow& out);
  int EncodedBits() const;

  bool operator==(const AckWindow& other) const;
};
