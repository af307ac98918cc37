// Fuzz target for the bit stream as a hostile peer feeds it: a packet's data read by a script
// of field reads. No read leaves the data; a read that fails consumes nothing and says so;
// texts are always terminated inside their buffer; lossless fields written again give the
// same bits; writes never pass the capacity.
//
// Input: byte 0 = script length L (at most 64), bytes 1..L = the script (one field kind per
// byte, its low bits choosing widths), the rest = the packet data (at most 480 bytes).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/name_hash.h"
#include "net/wire/bit_stream.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "bit_stream: %s\n", what);
    std::abort();
  }
}

// The n bits of a stream from bit `at`, read through a fresh view.
uint32_t BitsAt(const BitStream& s, int at, int n) {
  BitStream view = s;
  view.SetPosition(at);
  view.ClearReadError();
  return view.ReadBits(n);
}

void ReadField(BitStream& s, uint8_t op, BitStream& echo) {
  const int before = s.GetPosition();
  const bool errorBefore = s.HasReadError();
  s.ClearReadError();
  const int width = 1 + (op >> 4);  // 1-16
  bool ok = true;
  switch (op & 0x0F) {
    case 0: {
      uint32_t v = 0;
      ok = s.ReadBits(v, width * 2);
      if (ok) echo.WriteBits(v, width * 2);
      break;
    }
    case 1: {
      int32_t v = 0;
      ok = s.ReadSignedBits(v, width * 2);
      if (ok) echo.WriteBits(v, width * 2);
      break;
    }
    case 2: {
      bool v = false;
      ok = s.ReadBool(v);
      if (ok) echo.WriteBool(v);
      break;
    }
    case 3: {
      int32_t v = 0;
      ok = s.ReadRangedInt(v, -7, 7 + width * 97);
      Check(!ok || (v >= -7 && v <= 7 + width * 97), "ranged value outside its range");
      if (ok) echo.WriteRangedInt(v, -7, 7 + width * 97);
      break;
    }
    case 4: {
      int32_t v = 0;
      ok = s.ReadCompactInt(v);
      if (ok) {  // the short forms are not the only encodings: keep the bits as read
        const int n = s.GetPosition() - before;
        for (int i = 0; i < n; ++i) echo.WriteBits(BitsAt(s, before + i, 1), 1);
      }
      break;
    }
    case 5: {
      float v = 0;
      ok = s.ReadQuantizedFloat(v, width * 2, -5.0f, 5.0f);
      Check(!ok || width * 2 == 32 || (v >= -5.0f && v <= 5.0f), "quantised float outside range");
      // A float holds about 24 bits: wider fields need not quantise back to the same integer.
      if (ok && (width * 2 <= 20 || width * 2 == 32)) {
        echo.WriteQuantizedFloat(v, width * 2, -5.0f, 5.0f);
      } else if (ok) {
        echo.WriteBits(BitsAt(s, before, width * 2), width * 2);
      }
      break;
    }
    case 6: {
      RQ::Vector3 v;
      ok = s.ReadDirection(v, width * 2);
      if (ok) {
        Check(std::abs(v.x * v.x + v.y * v.y + v.z * v.z - 1.0f) < 1e-3f, "direction not unit");
        const int n = s.GetPosition() - before;
        for (int i = 0; i < n; ++i) echo.WriteBits(BitsAt(s, before + i, 1), 1);
      }
      break;
    }
    case 7:
    case 8: {
      char buffer[17];
      std::memset(buffer, 'x', sizeof buffer);
      const int size = 1 + (op >> 4);
      ok = s.ReadString(buffer, size);
      Check(std::memchr(buffer, 0, static_cast<size_t>(size)) != nullptr, "text not terminated");
      Check(buffer[size] == 'x' || size == 16, "text written past its buffer");
      if (ok) {
        const int n = s.GetPosition() - before;
        for (int i = 0; i < n; ++i) echo.WriteBits(BitsAt(s, before + i, 1), 1);
      }
      break;
    }
    case 9: {
      char16_t buffer[9];
      const int size = 1 + (op >> 5);
      ok = s.ReadWideString(buffer, size);
      bool terminated = false;
      for (int i = 0; i < size; ++i) terminated = terminated || buffer[i] == 0;
      Check(terminated, "wide text not terminated");
      if (ok) {
        const int n = s.GetPosition() - before;
        for (int i = 0; i < n; ++i) echo.WriteBits(BitsAt(s, before + i, 1), 1);
      }
      break;
    }
    case 10: {
      uint32_t words[BitStream::kBlockWords];
      ok = s.ReadBlock(words);
      if (ok) echo.WriteBlock(words);
      break;
    }
    case 11: {
      uint32_t id = 0;
      ok = s.ReadNetId(id);
      if (ok) echo.WriteNetId(id);
      break;
    }
    case 12: {
      RQ::Vector3 v;
      ok = s.ReadVector(v);
      if (ok) echo.WriteVector(v);
      break;
    }
    default: {
      const uint32_t v = s.ReadU32();
      ok = !s.HasReadError();
      if (ok) echo.WriteU32(v);
      break;
    }
  }
  Check(ok == !s.HasReadError() || (op & 0x0F) == 3, "result and read error disagree");
  if (!ok && (op & 0x0F) != 3) Check(s.GetPosition() == before, "a failed read moved");
  Check(s.GetPosition() <= s.GetByteLength() * 8, "read past the data");
  Check(s.GetBitsLeft() >= 0, "negative bits left");
  if (!ok) {
    // Keep the echo in step: the bits the read took (a refused ranged value) as they were.
    const int n = s.GetPosition() - before;
    for (int i = 0; i < n; ++i) echo.WriteBits(BitsAt(s, before + i, 1), 1);
  }
  if (errorBefore || !ok) s.ClearReadError();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t scriptLength = std::min<size_t>(data[0] & 0x3F, size - 1);
  const uint8_t* script = data + 1;
  const uint8_t* packet = script + scriptLength;
  const size_t packetLength = std::min<size_t>(size - 1 - scriptLength, BitStream::kMaxBytes);

  std::vector<uint8_t> framed(4 + packetLength);
  const uint32_t crc = RQ::Crc32Bytes(packet, static_cast<std::ptrdiff_t>(packetLength));
  for (int i = 0; i < 4; ++i) framed[static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
  if (packetLength > 0) std::memcpy(framed.data() + 4, packet, packetLength);

  BitStream s;
  Check(s.LoadPacket(framed.data(), static_cast<int>(framed.size())), "good packet refused");
  Check(s.GetByteLength() == static_cast<int>(packetLength), "loaded length");
  framed[framed.size() - 1] ^= 0x01;
  BitStream copy = s;
  Check(packetLength == 0 || !copy.LoadPacket(framed.data(), static_cast<int>(framed.size())),
        "bad checksum accepted");

  BitStream echo;
  for (int round = 0; round < 4 && s.GetBitsLeft() > 0; ++round) {
    for (size_t i = 0; i < scriptLength; ++i) ReadField(s, script[i], echo);
    if (scriptLength == 0) break;
  }
  // Whatever was read, written again, gives the same bits.
  const int n = echo.GetPosition();
  Check(n == s.GetPosition(), "echo out of step");
  for (int bit = 0; bit < n; bit += 16) {
    const int k = std::min(16, n - bit);
    Check(BitsAt(echo, bit, k) == BitsAt(s, bit, k), "re-encoded bits differ");
  }

  // Writes of the script's fields into a small stream never pass its capacity.
  BitStream small(4 + static_cast<int>(scriptLength));
  for (size_t i = 0; i < scriptLength; ++i) {
    small.WriteCompactInt(static_cast<int8_t>(script[i]) * 97);
    small.WriteString(reinterpret_cast<const char*>(script[i] & 1 ? "ab" : ""));
    Check(small.GetByteLength() <= small.GetByteCapacity(), "write past the capacity");
  }
  return 0;
}
