// Fuzz target for the game connection's receive side: link frames as a hostile console might
// send them, read with ReceiveFrame and handed to ReceivePacket, on a connection that sends a
// packet between frames (so that send records wait to be settled). Whatever arrives: no read
// leaves a packet, the windows only move forward, no acknowledgement names a packet that was
// never sent, the record ring never holds more than its capacity nor a record of a packet
// after the last one sent, and every handler is called with the connection's player index.
//
// Input: byte 0 = the connection's level; then frames, each preceded by a two-byte
// big-endian length (cut at the input's end). A length's top bit skips the send before it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "net/game/net_message_ids.h"
#include "net/link/game_connection.h"
#include "net/objects/net_id_registry.h"
#include "net/objects/net_object.h"
#include "net/session/session_manager.h"
#include "net/wire/bit_stream.h"
#include "online/links/net_game_link.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "game packet check failed: %s\n", what);
    std::abort();
  }
}

constexpr uint8_t kFuzzPlayer = 5;
std::deque<std::vector<uint8_t>> gInbox;

int32_t FuzzSend(NetGameLink*, NetGamePacket* packet, int32_t) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(packet);
  return 8 + (bytes[4] | bytes[5] << 8);
}

int32_t FuzzRecv(NetGameLink*, void* buffer, int32_t, int32_t capacity) {
  if (gInbox.empty()) return 0;
  std::vector<uint8_t> frame = gInbox.front();
  if (static_cast<int32_t>(frame.size()) > capacity) return 0;  // as the link: it stays queued
  gInbox.pop_front();
  if (!frame.empty()) std::memcpy(buffer, frame.data(), frame.size());
  return static_cast<int32_t>(frame.size());
}

// Reads a body whose width the id's serial chooses; checks the sender it is given.
void FuzzHandler(uint8_t sender, BitStream* stream, NetObject*, bool relayed) {
  Check(sender == kFuzzPlayer, "a handler was given another sender than the connection's");
  Check(!relayed, "a message was handed over as relayed");
  stream->ReadBits(static_cast<int>(1 + stream->GetPosition() % 31));
}

class FuzzObject : public NetObject, public ReliableBlockState {
 public:
  FuzzObject(uint32_t id, uint32_t level) : NetObject({1, 1, 0, 2}, GivenNetId{id}, 0xF), level_(level) {}
  uint32_t PackUpdate(uint8_t, BitStream& stream, uint32_t pending, bool) override {
    stream.WriteBits(pending, 4);
    return pending;
  }
  uint32_t GetRequiredLevel() override { return level_; }
  NetMessageHandler GetHandler() override { return &FuzzHandler; }
  uint32_t PreviousBlockEnd(uint8_t) const override { return end_; }
  void LowerPreviousBlockEnd(uint8_t, uint32_t value) override {
    if (value < end_) end_ = value;
  }

 private:
  uint32_t level_;
  uint32_t end_ = 1000;
};

struct FuzzSetup {
  FuzzSetup() {
    static const GameLinkOps ops = {&FuzzSend, &FuzzRecv, nullptr};
    SetGameLinkOps(&ops);
    RegisterNetMessageIds();
    RegisterNetMessageHandler(15, &FuzzHandler);
    RegisterNetMessageHandler(147, &FuzzHandler);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzSetup setup;
  if (size < 1) return 0;
  if (!StartNetworkObjects(GetSessionManager())) return 0;
  SessionManager& session = GetSessionManager();
  session.Reset();
  gInbox.clear();
  const uint32_t level = data[0] % 5;
  {
    // Objects in several ranges and owners, the message sender among them.
    std::vector<std::unique_ptr<FuzzObject>> objects;
    const uint32_t ids[] = {MakeNetId(255, 1), MakeNetId(kFuzzPlayer, 47), MakeNetId(0, 19),
                            MakeNetId(255, 254), MakeNetId(3, 148), MakeNetId(255, 0)};
    for (uint32_t id : ids) objects.push_back(std::make_unique<FuzzObject>(id, id & 3));
    GetSessionManager().SetMessageSender(objects[0].get(), objects[0].get());
    const uint32_t connectionId =
        session.AddConnection(PeerLinkRecord{reinterpret_cast<NetGameLink*>(0x10), 0, 0, 9}, 9,
                              kFuzzPlayer);
    GameConnection* connection = session.FindGameConnection(connectionId);
    Check(connection != nullptr, "no connection");
    connection->SetLevel(level);

    size_t at = 1;
    while (at + 2 <= size) {
      const bool skipSend = (data[at] & 0x80) != 0;
      size_t length = static_cast<size_t>((data[at] & 0x7F) << 8 | data[at + 1]);
      at += 2;
      if (length > size - at) length = size - at;
      if (!skipSend) {
        for (auto& o : objects) o->dirtyMask = static_cast<uint32_t>(at & 0xF);
        connection->SendUpdate(false, session.PacketStream(), session.FrameBuffer());
        Check(session.PacketStream().GetByteLength() <= BitStream::kMaxBytes, "a packet overran");
      }
      gInbox.emplace_back(data + at, data + at + length);
      at += length;

      const AckWindow receivedBefore = connection->Received();
      const AckWindow ackedBefore = connection->Acked();
      BitStream& stream = session.PacketStream();
      stream.Reset();
      while (ReceiveFrame(connection->Peer(), stream) == kFrameLoaded) {
        connection->ReceivePacket(stream);
        Check(stream.GetPosition() <= stream.GetHighestBit() + 1 || stream.GetPosition() == 0,
              "a read left the packet");
      }
      Check(static_cast<int32_t>(connection->Received().latest - receivedBefore.latest) >= 0,
            "the received window went back");
      const uint32_t acked = connection->Acked().latest;
      Check(static_cast<int32_t>(acked - ackedBefore.latest) >= 0, "the acknowledgements went back");
      Check(acked == 0 || static_cast<int32_t>(acked - connection->NextSequence()) < 0,
            "an acknowledgement names a packet never sent");
      Check(connection->SendRecordCount() <= connection->SendRecordCapacity(), "the ring overran");
      for (int i = 0; i < connection->SendRecordCount(); ++i) {
        const SendRecord& r = connection->SendRecordAt(i);
        Check(static_cast<int32_t>(r.packetSequence - connection->NextSequence()) < 0,
              "a record of a packet not sent");
        Check(static_cast<int32_t>(r.packetSequence - acked) > 0, "a settled record stayed");
      }
    }
    GetSessionManager().SetMessageSender(nullptr, nullptr);
  }
  session.Reset();
  StopNetworkObjects();
  return 0;
}
