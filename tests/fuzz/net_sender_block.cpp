// Fuzz target for the message dispatcher: message blocks as a hostile console might send them,
// handed to the message sender's handler with the console's player index. Whatever arrives:
// no read leaves the block, the expected sequence moves only to the end of a block that is in
// order (by the 18-bit rule), every handler is called with the console's player index, and a
// message reaches a live object only from the expected sequence on.
//
// Input: byte 0 = the sending player index; then blocks, each preceded by a two-byte
// big-endian length (cut at the input's end).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/name_hash.h"
#include "net/game/net_message_ids.h"
#include "net/link/net_sender.h"
#include "net/objects/net_id_registry.h"
#include "net/objects/net_object.h"
#include "net/session/net_driver.h"
#include "net/wire/bit_stream.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "net sender block check failed: %s\n", what);
    std::abort();
  }
}

constexpr uint32_t kBlockFuzzFamily = 60;
uint8_t gBlockFuzzSender = 0;
bool gBlockFuzzInOrder = false;
int gBlockFuzzLive = 0;

// Reads a body whose width the stream position chooses; checks what it is given.
void BlockFuzzHandler(uint8_t sender, BitStream* stream, NetObject* target, bool relayed) {
  Check(sender == gBlockFuzzSender, "a handler was given another sender than the console's");
  Check(!relayed, "a message was handed over as relayed");
  if (target != nullptr) {
    Check(gBlockFuzzInOrder, "a message of a block out of order reached its object");
    ++gBlockFuzzLive;
  }
  stream->ReadBits(static_cast<int>(1 + stream->GetPosition() % 31));
}

class BlockFuzzObject : public NetObject {
 public:
  BlockFuzzObject() : NetObject({}, kBlockFuzzFamily, 0, kNetOwnerNobody) {}
  NetMessageHandler GetHandler() override { return &BlockFuzzHandler; }
};

struct BlockFuzzWorld {
  BlockFuzzWorld() {
    RegisterNetMessageIds();
    RegisterNetMessageHandler(kBlockFuzzFamily, &BlockFuzzHandler);
    CreateNetDriver();
    for (auto& o : objects) o = new BlockFuzzObject();
  }
  BlockFuzzObject* objects[3] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static BlockFuzzWorld world;
  NetSender* sender = GetNetSender();
  Check(sender != nullptr, "no message sender");
  if (size < 1) return 0;
  gBlockFuzzSender = data[0];
  if (gBlockFuzzSender < 32) sender->SetExpected(gBlockFuzzSender, 0);
  size_t at = 1;
  while (at + 2 <= size) {
    size_t n = static_cast<size_t>(data[at]) << 8 | data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    if (n > static_cast<size_t>(BitStream::kMaxBytes)) n = BitStream::kMaxBytes;
    // Loaded as a packet is, so that reads end at its last byte.
    uint8_t packet[4 + BitStream::kMaxBytes];
    const uint32_t crc = RQ::Crc32Bytes(data + at, static_cast<std::ptrdiff_t>(n));
    for (int i = 0; i < 4; ++i) packet[i] = static_cast<uint8_t>(crc >> (8 * i));
    if (n > 0) std::memcpy(packet + 4, data + at, n);
    BitStream stream;
    Check(stream.LoadPacket(packet, static_cast<int>(n + 4)), "load");
    const int length = static_cast<int>(n * 8);
    at += n;
    // The rule, read ahead of the dispatcher.
    stream.SetPosition(0);
    uint32_t start = 0, first = 0, last = 0, count = 0;
    const bool whole = stream.ReadBits(start, 18) && stream.ReadBits(first, 18) &&
                       stream.ReadBits(last, 18) && stream.ReadBits(count, 7);
    const uint32_t before = gBlockFuzzSender < 32 ? sender->Peer(gBlockFuzzSender).expected : 0;
    const int32_t fromStart = MessageSequenceDiff(before, start);
    gBlockFuzzInOrder = whole && gBlockFuzzSender < 32 &&
                        (fromStart == 0 || (fromStart > 0 && fromStart <= MessageSequenceDiff(last, start)));
    stream.SetPosition(0);
    stream.ClearReadError();
    DispatchMessageBlock(gBlockFuzzSender, &stream, sender, false);
    Check(stream.GetPosition() <= length || n == 0, "a read left the block");
    if (gBlockFuzzSender < 32) {
      const uint32_t after = sender->Peer(gBlockFuzzSender).expected;
      Check(after == (gBlockFuzzInOrder ? (last + 1) & kMessageSequenceMask : before),
            "the expected sequence moved otherwise than to the end of a block in order");
    }
  }
  return 0;
}
