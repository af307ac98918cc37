// The game connection's costs, each as a share of a 30 Hz frame (33.3 ms): one send tick of
// 32 connections over 200 objects of which 10% are dirty (20-bit bodies), and one full packet
// received (100 entries of 20-bit messages), each beside a raw bit-stream write or read of the
// same bits. Packets go to a link that drops them. Then the whole network tick of a session:
// 200 objects and a 20-message block for each of 32 players, every player acknowledging each
// packet (the rings run full after about a hundred ticks, so the steady state drops the oldest
// messages every tick), and one message sent into full rings.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/name_hash.h"
#include "host/time_source.h"
#include "net/game/net_message_ids.h"
#include "net/link/game_connection.h"
#include "net/link/net_sender.h"
#include "net/objects/net_id_registry.h"
#include "net/objects/net_object.h"
#include "net/session/net_driver.h"
#include "net/session/session_info.h"
#include "net/session/session_manager.h"
#include "net/wire/bit_stream.h"

namespace {

// Measures the game connection at two depths, with made-up links in place of a network.
// BenchNetwork drives each GameConnection directly: it marks objects dirty, lets the connections
// write in turn through the session's shared stream and buffer, then clears the masks. The receive
// test feeds one of those connections packets framed by hand. SessionBench runs the whole driver
// on a clock moved by hand, and its link callbacks answer sends with acknowledgements through
// file-wide arrays. Both fixtures install global state in their constructors and remove it in
// their destructors, so two must not live at once.
constexpr int kConnections = 32;
constexpr int kObjects = 200;
constexpr int kDirty = 20;
constexpr int kBodyBits = 20;
// Sequence, acknowledgement window, one flag and a 7-bit entry count: 73 bits. The count field
// holds at most 127, which bounds kReceivedEntries.
constexpr int kHeaderBits = 32 + 33 + 1 + 7;
constexpr int kEntryBits = 15 + kBodyBits;
constexpr int kReceivedEntries = 100;

// An inverted rate gives elapsed time divided by (iterations / 30), which is the time of one
// iteration times 30. An iteration of 1 ms therefore reports 0.03, or 3% of a frame.
void CountFrameShare(benchmark::State& state) {
  state.counters["frame_share"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / 30.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

int32_t DropSend(NetGameLink*, NetGamePacket*, int32_t) { return 1; }
int32_t NothingToRecv(NetGameLink*, void*, int32_t, int32_t) { return 0; }

// Must take exactly the bits that PackUpdate and FullPacket write for a body; any other width
// would shift every later entry in the packet.
void ReadBody(uint8_t, BitStream* stream, NetObject*, bool) {
  benchmark::DoNotOptimize(stream->ReadBits(kBodyBits));
}

class BenchObject : public NetObject {
 public:
  explicit BenchObject(uint32_t id) : NetObject({1, 1, 0, 1}, GivenNetId{id}, 1) {}
  // Returning the whole pending mask leaves no bit out of the result. The body has the same width
  // whatever the mask holds, so the cost per entry stays constant.
  uint32_t PackUpdate(uint8_t, BitStream& stream, uint32_t pending, bool) override {
    stream.WriteBits(netId & 0xFFFFF, kBodyBits);
    return pending;
  }
  uint32_t GetRequiredLevel() override { return 3; }
  NetMessageHandler GetHandler() override { return &ReadBody; }
};

struct BenchNetwork {
  BenchNetwork() {
    static const GameLinkOps ops = {&DropSend, &NothingToRecv, nullptr};
    SetGameLinkOps(&ops);
    RegisterNetMessageIds();
    StartNetworkObjects(GetSessionManager());
    for (int i = 0; i < kObjects; ++i) {
      // 200 ids over the owners 0-3 of one wide range.
      objects.push_back(std::make_unique<BenchObject>(MakeNetId(i % 4, 254 + i / 4)));
    }
    SessionManager& session = GetSessionManager();
    for (int c = 0; c < kConnections; ++c) {
      // The link pointers are only distinct numbers from 0x100 up. The callbacks installed here
      // never dereference them.
      const uint32_t id = session.AddConnection(
          PeerLinkRecord{reinterpret_cast<NetGameLink*>(0x100 + c), 0, 0, 0},
          static_cast<uint32_t>(c), c);
      connections.push_back(session.FindGameConnection(id));
      connections.back()->SetLevel(3);
    }
    Tick(0);  // every initial mask goes out first
  }
  ~BenchNetwork() {
    // The objects are destroyed while the session and the network object layer still stand; the
    // link table is cleared last.
    objects.clear();
    GetSessionManager().Reset();
    StopNetworkObjects();
    SetGameLinkOps(nullptr);
  }
  void Tick(int round) {
    // The dirty window moves by 20 objects a round and wraps: round 9 marks objects 180 to 199,
    // round 10 starts again at 0. Ten rounds touch every object once.
    for (int i = 0; i < kDirty; ++i) objects[(round * kDirty + i) % kObjects]->dirtyMask = 1;
    SessionManager& session = GetSessionManager();
    for (GameConnection* c : connections) {
      c->SendUpdate(false, session.PacketStream(), session.FrameBuffer());
    }
    // Cleared only after the last connection has sent, so that all 32 work from the same dirty
    // masks.
    for (auto& o : objects) o->ClearDirtyMask();
  }
  std::vector<std::unique_ptr<BenchObject>> objects;
  std::vector<GameConnection*> connections;
};

void BM_SendTick32Connections(benchmark::State& state) {
  BenchNetwork network;
  // Round 0 was spent in the constructor on the initial masks, so the timed rounds start at 1.
  int round = 1;
  for (auto _ : state) network.Tick(round++);
  CountFrameShare(state);
}
BENCHMARK(BM_SendTick32Connections);

void BM_RawWriteOfASendTick(benchmark::State& state) {
  BitStream stream;
  for (auto _ : state) {
    for (int c = 0; c < kConnections; ++c) {
      stream.Reset();
      stream.WriteBits(0u, 32);
      stream.WriteBits(0u, 32);
      // Flag and count together, 1 + 7 bits, plus the 33rd bit of the window: 32 + 32 + 9 equals
      // kHeaderBits. With 20 entries of 35 bits, each connection writes 773 bits.
      stream.WriteBits(0u, 9);
      for (int i = 0; i < kDirty; ++i) {
        stream.WriteBits(static_cast<uint32_t>(i), 15);
        stream.WriteBits(static_cast<uint32_t>(i), kBodyBits);
      }
      benchmark::DoNotOptimize(stream.GetData());
    }
  }
  CountFrameShare(state);
}
BENCHMARK(BM_RawWriteOfASendTick);

// A full packet to live objects, its sequence stepped and its CRC made again each time.
std::vector<uint8_t> FullPacket(const BenchNetwork& network) {
  BitStream stream;
  stream.WriteU32(1);
  AckWindow{}.Write(stream);
  stream.WriteBool(false);
  stream.WriteBits(static_cast<uint32_t>(kReceivedEntries), 7);
  for (int i = 0; i < kReceivedEntries; ++i) {
    stream.WriteNetId(network.objects[static_cast<size_t>(i)]->netId);
    stream.WriteBits(static_cast<uint32_t>(i), kBodyBits);
  }
  // The first four bytes are kept free for the CRC, which the caller fills in; the stream follows
  // from byte 4 and begins with the sequence.
  std::vector<uint8_t> framed(4 + static_cast<size_t>(stream.GetByteLength()));
  std::memcpy(framed.data() + 4, stream.GetData(), framed.size() - 4);
  return framed;
}

void BM_ReceiveFullPacket(benchmark::State& state) {
  BenchNetwork network;
  std::vector<uint8_t> framed = FullPacket(network);
  GameConnection* connection = network.connections[0];
  BitStream& stream = GetSessionManager().PacketStream();
  uint32_t sequence = 1;
  for (auto _ : state) {
    // The sequence has to be patched before the CRC is taken, since the CRC covers everything from
    // byte 4 on, the sequence included.
    std::memcpy(framed.data() + 4, &sequence, 4);
    const uint32_t crc = RQ::Crc32Bytes(framed.data() + 4, static_cast<std::ptrdiff_t>(framed.size() - 4));
    std::memcpy(framed.data(), &crc, 4);
    stream.LoadPacket(framed.data(), static_cast<int>(framed.size()));
    connection->ReceivePacket(stream);
    ++sequence;
  }
  // A packet that ended early would have read fewer than 100 entries and made the time look too
  // good.
  if (connection->GetCounters().endedPackets != 0) state.SkipWithError("a packet ended early");
  CountFrameShare(state);
}
BENCHMARK(BM_ReceiveFullPacket);

void BM_RawReadOfAFullPacket(benchmark::State& state) {
  BitStream stream;
  // Writes whole words until the 3573 bits of a packet are covered: 112 words, or 3584 bits, so
  // the timed reads stay inside what was written.
  for (int i = 0; i < kHeaderBits + kReceivedEntries * kEntryBits; i += 32) stream.WriteBits(0x5A5A5A5Au, 32);
  for (auto _ : state) {
    stream.SetPosition(0);
    uint32_t sum = 0;
    sum += stream.ReadBits(32) + stream.ReadBits(32) + stream.ReadBits(9);
    for (int i = 0; i < kReceivedEntries; ++i) sum += stream.ReadBits(15) + stream.ReadBits(kBodyBits);
    benchmark::DoNotOptimize(sum);
  }
  CountFrameShare(state);
}
BENCHMARK(BM_RawReadOfAFullPacket);

// --- the session's network tick --------------------------------------------------------------

constexpr int kSessionBenchLinks = 32;
constexpr int kSessionBenchMessages = 20;
// What the link callbacks share, indexed by link. Send records the sequence and raises the due
// flag; Queued looks at the flag; Recv lowers it and builds the reply.
uint32_t gSessionBenchLastSent[kSessionBenchLinks] = {};
uint32_t gSessionBenchAckSequence[kSessionBenchLinks] = {};
bool gSessionBenchAckDue[kSessionBenchLinks] = {};

int SessionBenchLink(NetGameLink* link) {
  return static_cast<int>(reinterpret_cast<uintptr_t>(link) - 0x100);
}

// Reads the same layout that SessionBenchRecv writes: a 16-bit payload length at byte 4, low byte
// first, and the sequence at byte 16. The result is the full size, 8 bytes of header plus the
// payload.
int32_t SessionBenchSend(NetGameLink* link, NetGamePacket* packet, int32_t) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(packet);
  uint32_t sequence = 0;
  std::memcpy(&sequence, bytes + 16, 4);
  const int n = SessionBenchLink(link);
  gSessionBenchLastSent[n] = sequence;
  gSessionBenchAckDue[n] = true;
  return 8 + (bytes[4] | bytes[5] << 8);
}

// One acknowledgement of everything sent, once per send.
int32_t SessionBenchRecv(NetGameLink* link, void* buffer, int32_t, int32_t) {
  const int n = SessionBenchLink(link);
  if (!gSessionBenchAckDue[n]) return 0;
  // Lowering the flag first makes the next call return 0 until another send. Several sends before
  // a receive share one reply, which names the latest sequence.
  gSessionBenchAckDue[n] = false;
  BitStream stream;
  stream.WriteU32(++gSessionBenchAckSequence[n]);
  AckWindow window;
  window.latest = gSessionBenchLastSent[n];
  window.Write(stream);
  stream.WriteBool(false);
  stream.WriteBits(0u, 7);
  const int length = stream.GetByteLength();
  auto* out = static_cast<uint8_t*>(buffer);
  // The payload is the stream plus 8 bytes (four zeros and the CRC), and the size adds the 8-byte
  // header. A 10-byte stream gives a payload of 18 and a size of 26, matching the copy to byte 16.
  const uint32_t payload = static_cast<uint32_t>(length + 8);
  const uint32_t size = payload + 8;
  std::memcpy(out, &size, 4);
  out[4] = static_cast<uint8_t>(payload);
  out[5] = static_cast<uint8_t>(payload >> 8);
  out[6] = 5;
  out[7] = 0;
  std::memset(out + 8, 0, 4);
  const uint32_t crc = RQ::Crc32Bytes(stream.GetData(), length);
  std::memcpy(out + 12, &crc, 4);
  std::memcpy(out + 16, stream.GetData(), static_cast<size_t>(length));
  return static_cast<int32_t>(size);
}
int32_t SessionBenchQueued(NetGameLink* link) {
  // The 64 is a fixed non-zero answer, not computed from the reply's length.
  return gSessionBenchAckDue[SessionBenchLink(link)] ? 64 : 0;
}

struct SessionBench {
  SessionBench() {
    static const GameLinkOps ops = {&SessionBenchSend, &SessionBenchRecv, &SessionBenchQueued};
    // The clock is a member, so it exists before this body runs, and the destructor must withdraw
    // it before the member goes away.
    SetTimeSource(&clock);
    SetGameLinkOps(&ops);
    RegisterNetMessageIds();
    CreateNetDriver()->Start();
    GetSessionInfo()->SetServer();
    for (int i = 0; i < kObjects; ++i) {
      objects.push_back(std::make_unique<BenchObject>(MakeNetId(i % 4, 254 + i / 4)));
    }
    target = objects[0].get();
    for (int c = 0; c < kSessionBenchLinks; ++c) {
      PeerLinkRecord peer{reinterpret_cast<NetGameLink*>(0x100 + c), 0, 0, static_cast<uint32_t>(c)};
      const uint32_t id = AddPeerConnection(peer, static_cast<uint32_t>(c), "bench");
      GetSessionManager().FindConnection(id)->SetLevel(3);
    }
    Tick(0);
  }
  ~SessionBench() {
    objects.clear();
    DestroyNetDriver();
    GetSessionManager().Reset();
    SetGameLinkOps(nullptr);
    SetTimeSource(nullptr);
  }
  void Queue(int count) {
    NetSender* sender = GetNetSender();
    for (int m = 0; m < count; ++m) {
      sender->BeginMessage(*target, kEveryPeer).WriteBits(static_cast<uint32_t>(m), 12);
      sender->SendMessage();
    }
  }
  void Tick(int round) {
    for (int i = 0; i < kDirty; ++i) objects[(round * kDirty + i) % kObjects]->dirtyMask = 1;
    Queue(kSessionBenchMessages);
    // Time moves only here, so every round sees the same 134 ms step however fast the machine
    // runs.
    clock.Advance(134 * kNanosecondsPerMillisecond);
    GetNetDriver()->Tick();
  }
  ManualTimeSource clock{1'000'000'000};
  std::vector<std::unique_ptr<BenchObject>> objects;
  BenchObject* target = nullptr;
};

void BM_SessionTick200Objects32PlayersOfTwentyMessages(benchmark::State& state) {
  SessionBench bench;
  int round = 1;
  for (auto _ : state) bench.Tick(round++);
  // A removed player would leave less work per tick, so the figure would no longer be for 32
  // players.
  if (GetSessionManager().ConnectionCount() != kSessionBenchLinks) {
    state.SkipWithError("a player was removed");
  }
  CountFrameShare(state);
}
BENCHMARK(BM_SessionTick200Objects32PlayersOfTwentyMessages);

void BM_OneMessageIntoFullRings(benchmark::State& state) {
  SessionBench bench;
  // With the constructor's tick this makes 200 ticks, or 4000 messages, all before timing starts.
  // The timed loop then only queues, without ticking the driver, so nothing is sent in between.
  for (int round = 1; round < 200; ++round) bench.Tick(round);
  for (auto _ : state) bench.Queue(1);
  if (GetNetSender()->GetCounters().droppedMessages == 0) state.SkipWithError("the rings never ran full");
  CountFrameShare(state);
}
BENCHMARK(BM_OneMessageIntoFullRings);

}  // namespace
