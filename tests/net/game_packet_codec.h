#pragma once

// A reader and writer of game packets for the tests, kept apart from the connection's own
// code: the peer's side of a packet.

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/name_hash.h"
#include "net/wire/ack_window.h"
#include "net/wire/bit_stream.h"

namespace net_test {

struct PacketEntry {
  uint32_t netId;
  std::vector<std::pair<uint32_t, int>> fields;  // value, bit count
  bool operator==(const PacketEntry& o) const { return netId == o.netId && fields == o.fields; }
};

struct ParsedPacket {
  bool ok = false;
  uint32_t sequence = 0;
  AckWindow window;
  bool flag = false;
  std::vector<PacketEntry> entries;
  int bits = 0;
};

inline std::vector<uint8_t> BuildPacket(uint32_t sequence, const AckWindow& received,
                                        const std::vector<PacketEntry>& entries, bool flag = false) {
  BitStream stream;
  stream.WriteU32(sequence);
  received.Write(stream);
  stream.WriteBool(flag);
  stream.WriteBits(static_cast<uint32_t>(entries.size()), 7);
  for (const PacketEntry& e : entries) {
    stream.WriteNetId(e.netId);
    for (const auto& [value, bits] : e.fields) stream.WriteBits(value, bits);
  }
  return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetByteLength());
}

// A stream holding `data` as a received packet (reads end at its last byte).
inline void LoadData(BitStream& stream, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> framed(4 + data.size());
  const uint32_t crc = RQ::Crc32Bytes(data.data(), static_cast<std::ptrdiff_t>(data.size()));
  std::memcpy(framed.data(), &crc, 4);
  if (!data.empty()) std::memcpy(framed.data() + 4, data.data(), data.size());
  stream.LoadPacket(framed.data(), static_cast<int>(framed.size()));
}

// Bodies carry no length: `widths` gives each net id's field bit counts.
inline ParsedPacket ParsePacket(const std::vector<uint8_t>& data,
                                const std::function<std::vector<int>(uint32_t)>& widths) {
  ParsedPacket p;
  BitStream stream;
  LoadData(stream, data);
  if (!stream.ReadBits(p.sequence, 32) || !AckWindow::Read(stream, p.window) ||
      !stream.ReadBool(p.flag)) {
    return p;
  }
  uint32_t count = 0;
  if (!stream.ReadBits(count, 7)) return p;
  for (uint32_t i = 0; i < count; ++i) {
    PacketEntry e;
    if (!stream.ReadNetId(e.netId)) return p;
    for (int w : widths(e.netId)) {
      uint32_t v = 0;
      if (!stream.ReadBits(v, w)) return p;
      e.fields.push_back({v, w});
    }
    p.entries.push_back(e);
  }
  p.bits = stream.GetPosition();
  p.ok = true;
  return p;
}

}  // namespace net_test
