/*
 * Keeps a sliding history of which sequence numbers arrived and packs it for the wire. Advance
 * moves the window as newer packets come in, Marks answers for one number, and Write and Read
 * carry the state, leaving out words without gaps. Both ends depend on all ones being the starting
 * state, because an omitted word is never sent.
 */
#include "net/wire/ack_window.h"

#include "net/wire/bit_stream.h"
#include "platform/sequence_order.h"

namespace {

// Moves every bit k to k + n; bits shifted past 127 are lost.
void ShiftWindowUp(uint16_t (&words)[AckWindow::kWords], int n) {
  if (n <= 0) return;
  if (n >= AckWindow::kBits) {
    for (uint16_t& w : words) w = 0;
    return;
  }
  const int wordShift = n / 16;
  const int bitShift = n % 16;
  // Goes from the top word down: the shift is in place, and lower words must keep their old values
  // until used. With n = 20, word 3 takes word 2 moved up 4 and the top 4 bits of word 1.
  for (int i = AckWindow::kWords - 1; i >= 0; --i) {
    const int from = i - wordShift;
    uint32_t value = 0;
    if (from >= 0) value = static_cast<uint32_t>(words[from]) << bitShift;
    if (bitShift != 0 && from - 1 >= 0) value |= static_cast<uint32_t>(words[from - 1]) >> (16 - bitShift);
    words[i] = static_cast<uint16_t>(value);
  }
}

}  // namespace

bool AckWindow::Advance(uint32_t s) {
  const int32_t gap = SequenceDiff(s, latest);
  if (gap < 1) return false;
  // The old latest is entered at bit 0, then carried on by the rest of the gap. From 10 to 13 it
  // ends at bit 2, which is 13 - 1 - 10.
  ShiftWindowUp(words, 1);
  words[0] |= 1;
  ShiftWindowUp(words, gap - 1);
  latest = s;
  return true;
}

bool AckWindow::Marks(uint32_t t) const {
  if (t == latest) return true;
  // A number newer than latest wraps to a huge k, so the one range test refuses it too.
  const uint32_t k = latest - 1 - t;
  if (k > static_cast<uint32_t>(kBits - 1)) return false;
  return ((words[k / 16] >> (k % 16)) & 1) != 0;
}

bool AckWindow::AllReceived() const {
  for (uint16_t w : words) {
    if (w != 0xFFFF) return false;
  }
  return true;
}

void AckWindow::Write(BitStream& stream) const {
  stream.WriteU32(latest);
  const bool all = AllReceived();
  stream.WriteBool(all);
  if (all) return;
  uint32_t mask = 0;
  for (int i = 0; i < kWords; ++i) {
    if (words[i] != 0xFFFF) mask |= 1u << i;
  }
  stream.WriteBits(mask, 8);
  for (int i = 0; i < kWords; ++i) {
    if ((mask >> i) & 1) stream.WriteBits(words[i], 16);
  }
}

bool AckWindow::Read(BitStream& stream, AckWindow& out) {
  out = AckWindow{};
  bool ok = stream.ReadBits(out.latest, 32);
  bool all = false;
  ok = ok && stream.ReadBool(all);
  if (!ok || all) return ok;
  uint32_t mask = 0;
  if (!stream.ReadBits(mask, 8)) return false;
  for (int i = 0; i < kWords; ++i) {
    if (((mask >> i) & 1) && !stream.ReadBits(out.words[i], 16)) return false;
  }
  return true;
}

// Has to follow Write's layout: a single word with gaps gives 33 + 8 + 16 = 57.
int AckWindow::EncodedBits() const {
  if (AllReceived()) return 33;
  int bits = 33 + 8;
  for (uint16_t w : words) bits += w != 0xFFFF ? 16 : 0;
  return bits;
}

bool AckWindow::operator==(const AckWindow& other) const {
  if (latest != other.latest) return false;
  for (int i = 0; i < kWords; ++i) {
    if (words[i] != other.words[i]) return false;
  }
  return true;
}
