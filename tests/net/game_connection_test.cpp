// The game connection: framing on the link, the packets it builds (order, level gating,
// truncation, priorities) and the packets it takes (old ones, acknowledgements, settling of
// send records, bounded dispatch of entries).

#include "net/link/game_connection.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "game_packet_codec.h"
#include "net/objects/net_host_hooks.h"
#include "net_test_support.h"

namespace {

using net_test::BuildPacket;
using net_test::Hex;
using net_test::LoadData;
using net_test::LoopbackLinks;
using net_test::NetworkFixture;
using net_test::PacketEntry;
using net_test::ParsedPacket;
using net_test::ParsePacket;
using net_test::RecordingObject;

// The message sender's per-peer previous-block-end values, as settling sees them.
struct ConnectionSenderState : ReliableBlockState {
  uint32_t PreviousBlockEnd(uint8_t player) const override { return ends[player]; }
  void LowerPreviousBlockEnd(uint8_t player, uint32_t value) override {
    lowered.push_back(value);
    if (value < ends[player]) ends[player] = value;
  }
  uint32_t ends[256] = {};
  std::vector<uint32_t> lowered;
};

class GameConnectionTest : public NetworkFixture {
 protected:
  GameConnection* Connect(uint8_t player = 4, uint32_t level = 3) {
    const uint32_t id = GetSessionManager().AddConnection(
        PeerLinkRecord{LoopbackLinks::Handle(1), 0x7F000001, 3658, 900}, 900, player);
    GameConnection* c = GetSessionManager().FindGameConnection(id);
    if (c != nullptr) c->SetLevel(level);
    return c;
  }
  void Tick(GameConnection* c) {
    auto& session = GetSessionManager();
    c->SendUpdate(false, session.PacketStream(), session.FrameBuffer());
  }
  std::vector<uint8_t> LastData() {
    const auto& frames = Links().sent[LoopbackLinks::Handle(1)];
    return frames.empty() ? std::vector<uint8_t>{} : LoopbackLinks::DataOf(frames.back());
  }
  // Every entry of the last packet with the widths the test names per id (one 8-bit field when
  // it names none).
  ParsedPacket LastPacket(std::map<uint32_t, std::vector<int>> widths = {}) {
    return ParsePacket(LastData(), [widths](uint32_t id) {
      auto it = widths.find(id);
      return it == widths.end() ? std::vector<int>{8} : it->second;
    });
  }
  static std::vector<uint32_t> IdsOf(const ParsedPacket& p) {
    std::vector<uint32_t> ids;
    for (const auto& e : p.entries) ids.push_back(e.netId);
    return ids;
  }
  void Receive(GameConnection* c, const std::vector<uint8_t>& data) {
    BitStream& stream = GetSessionManager().PacketStream();
    LoadData(stream, data);
    c->ReceivePacket(stream);
  }
  // The peer's window after it received our packets `arrived`.
  static AckWindow PeerWindow(const std::vector<uint32_t>& arrived) {
    AckWindow w;
    for (uint32_t s : arrived) w.Advance(s);
    return w;
  }
};

// --- framing ---------------------------------------------------------------------------------

TEST_F(GameConnectionTest, APacketIsFramedWithItsLengthsKindAndCrc) {
  BitStream stream;
  stream.WriteBits(0x0302010u, 24);
  uint8_t frame[kGameFrameBytes];
  ASSERT_TRUE(SendPacket(PeerLinkRecord{LoopbackLinks::Handle(2), 0, 0, 0}, stream, frame));
  const auto& sent = Links().sent[LoopbackLinks::Handle(2)];
  ASSERT_EQ(sent.size(), 1u);
  // {u32 19, u16 11, 5, 0}, {u32 0, CRC-32 of 10 20 30 little-endian}, the data.
  EXPECT_EQ(Hex(sent[0]), "130000000b00050000000000" "6c6e3a50" "102030");
  EXPECT_EQ(LoopbackLinks::Framed({0x10, 0x20, 0x30}), sent[0]);
}

TEST_F(GameConnectionTest, ReceiveFrameSkipsEveryRefusedFrameAndLoadsTheNextGoodOne) {
  const std::vector<uint8_t> good = {0xAB, 0xCD};
  std::vector<uint8_t> badWord = LoopbackLinks::Framed(good);
  badWord[8] = 1;
  std::vector<uint8_t> badCrc = LoopbackLinks::Framed(good);
  badCrc[12] ^= 0x40;
  std::vector<uint8_t> lies = LoopbackLinks::Framed(good);
  lies[4] = 200;  // says 200 payload bytes, holds 10
  const struct {
    const char* what;
    std::vector<uint8_t> frame;
  } refused[] = {
      // Five bytes: the first word and one byte of the CRC.
      {"a 5-byte payload", LoopbackLinks::RawFrame({0, 0, 0, 0, 0x12})},
      {"a 4-byte payload", LoopbackLinks::RawFrame({0, 0, 0, 0})},
      {"an empty payload", LoopbackLinks::RawFrame({})},
      {"a first word other than 0", badWord},
      {"a CRC mismatch", badCrc},
      {"data above 480 bytes", LoopbackLinks::Framed(std::vector<uint8_t>(481, 7))},
      {"a length beyond the frame", lies},
      {"a frame shorter than its head", {1, 2, 3}},
  };
  const PeerLinkRecord peer{LoopbackLinks::Handle(3), 0, 0, 0};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    Links().inbox.clear();
    Links().Deliver(peer.link, r.frame);
    Links().Deliver(peer.link, LoopbackLinks::Framed(good));
    BitStream stream;
    uint32_t count = 0;
    ASSERT_EQ(ReceiveFrame(peer, stream, &count), kFrameLoaded);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(stream.ReadBits(16), 0xCDABu);
    EXPECT_EQ(ReceiveFrame(peer, stream, &count), kFrameNone);
  }
  // Exactly 480 bytes and an empty packet load.
  BitStream stream;
  Links().Deliver(peer.link, LoopbackLinks::Framed(std::vector<uint8_t>(480, 9)));
  Links().Deliver(peer.link, LoopbackLinks::Framed({}));
  EXPECT_EQ(ReceiveFrame(peer, stream), kFrameLoaded);
  EXPECT_EQ(stream.GetByteLength(), 480);
  EXPECT_EQ(ReceiveFrame(peer, stream), kFrameLoaded);
}

// --- sending ---------------------------------------------------------------------------------

TEST_F(GameConnectionTest, AFirstPacketAtLevelZeroCarriesTheFullHeaderAndOnlyLevelZeroObjects) {
  RecordingObject info(0, {8});
  info.requiredLevel = 0;
  RecordingObject sender(1, {8});
  sender.requiredLevel = 1;
  RecordingObject state(47, {8});
  GameConnection* c = Connect(4, 0);
  Tick(c);
  const ParsedPacket p = LastPacket();
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.sequence, 1u);
  EXPECT_EQ(p.window, AckWindow{});
  EXPECT_FALSE(p.flag);
  EXPECT_EQ(IdsOf(p), (std::vector<uint32_t>{info.netId}));
  EXPECT_EQ(c->NextSequence(), 2u);
  // 32 + 33 + 1 + 7 bits of header, then 15 + 8.
  EXPECT_EQ(p.bits, 73 + 23);
}

TEST_F(GameConnectionTest, LevelsGateWhatIsPacked) {
  const uint32_t required[] = {0, 1, 3, 0xFFFFFFFF};
  const struct {
    uint32_t level;
    int packed;  // how many of the four
  } cases[] = {{0, 1}, {1, 2}, {2, 2}, {3, 3}, {0xFFFFFFFE, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    std::vector<std::unique_ptr<RecordingObject>> objects;
    for (uint32_t r : required) {
      objects.push_back(std::make_unique<RecordingObject>(47, std::vector<int>{8}));
      objects.back()->requiredLevel = r;
    }
    GameConnection* connection = Connect(4, c.level);
    Tick(connection);
    EXPECT_EQ(LastPacket().entries.size(), static_cast<size_t>(c.packed));
    GetSessionManager().Reset();
  }
}

TEST_F(GameConnectionTest, AnObjectThatWritesNothingCostsNoBits) {
  GameConnection* c = Connect();
  Tick(c);
  const std::vector<uint8_t> empty = LastData();
  RecordingObject quiet(47, {0});
  GameConnection* d = Connect();
  Tick(d);
  // Same header as the first connection's first packet: the id was taken back.
  EXPECT_EQ(LastData(), empty);
  EXPECT_EQ(d->LastPacketEntries(), 0);
  ASSERT_EQ(quiet.packs.size(), 1u);
  EXPECT_EQ(quiet.bytesSent, 0u);
  EXPECT_EQ(d->FindEntry(&quiet)->priority, 3);  // empty again: base priority
}

TEST_F(GameConnectionTest, HigherPrioritiesGoFirstAndEqualOnesKeepTheirOrder) {
  // Newest first in the list; the walk goes from the back of the sorted list.
  RecordingObject a(47, {8}, 255, {2, 1, 0, 1});
  RecordingObject b(47, {8}, 255, {0, 1, 0, 1});
  RecordingObject c(47, {8}, 255, {2, 1, 0, 1});
  RecordingObject d(47, {8}, 255, {1, 1, 0, 1});
  GameConnection* connection = Connect();
  Tick(connection);
  // Newest first: d, c, b, a; sorted stably: b(0), d(1), c(2), a(2); walked from the back.
  EXPECT_EQ(IdsOf(LastPacket()), (std::vector<uint32_t>{a.netId, c.netId, d.netId, b.netId}));
  // Packed and empty: back to the base priority.
  EXPECT_EQ(connection->FindEntry(&a)->priority, 2);
  EXPECT_EQ(connection->FindEntry(&b)->priority, 0);
}

TEST_F(GameConnectionTest, AFullPacketStopsPackingAndWhatDidNotFitGoesNext) {
  // 15-bit id + 100-bit body: 115 bits each; 3840 - 73 header bits hold 32 of them. Base
  // priority 2, step 5: the one left pending sorts at 1 (the cap), not 7.
  std::vector<std::unique_ptr<RecordingObject>> objects;
  const std::vector<int> widths = {25, 25, 25, 25};
  for (int i = 0; i < 40; ++i) {
    objects.push_back(
        std::make_unique<RecordingObject>(254, widths, 255, NetObjectParams{2, 5, 0, 1}));
  }
  GameConnection* c = Connect();
  std::map<uint32_t, std::vector<int>> all;
  for (auto& o : objects) all[o->netId] = widths;
  Tick(c);
  ParsedPacket first = LastPacket(all);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.entries.size(), 32u);
  EXPECT_LE(LastData().size(), 480u);
  RecordingObject* deferred = nullptr;
  int partial = 0;
  for (auto& o : objects) {
    const ConnectionEntry* e = c->FindEntry(o.get());
    // The one that overflowed was taken back whole: its fields stay pending, none half sent.
    if (e->pending != 0 && e->pending != 0xF) ++partial;
    if (o->deferred > 0) {
      EXPECT_EQ(deferred, nullptr) << "only the object that did not fit is deferred";
      deferred = o.get();
    }
  }
  EXPECT_EQ(partial, 0);
  ASSERT_NE(deferred, nullptr);
  EXPECT_EQ(c->FindEntry(deferred)->priority, 1);
  Tick(c);
  ParsedPacket second = LastPacket(all);
  ASSERT_EQ(second.entries.size(), 8u);
  // Seven at 2 first, the deferred one (at 1) last; then back to its base priority.
  EXPECT_EQ(second.entries.back().netId, deferred->netId);
  EXPECT_EQ(c->FindEntry(deferred)->priority, 2);
  for (auto& o : objects) EXPECT_EQ(c->FindEntry(o.get())->pending, 0u);
}

TEST_F(GameConnectionTest, APacketHoldsAtMostOneHundredEntries) {
  std::vector<std::unique_ptr<RecordingObject>> objects;
  for (int i = 0; i < 150; ++i) {
    objects.push_back(std::make_unique<RecordingObject>(254, std::vector<int>{1}));
  }
  GameConnection* c = Connect();
  std::map<uint32_t, std::vector<int>> one;
  for (auto& o : objects) one[o->netId] = {1};
  Tick(c);
  EXPECT_EQ(LastPacket(one).entries.size(), 100u);
  Tick(c);
  EXPECT_EQ(LastPacket(one).entries.size(), 50u);
}

TEST_F(GameConnectionTest, StateIsUnreliableAndPrioritiesAreCappedAtOne) {
  RecordingObject object(47, {8, 8}, 255, {2, 5, 0, 9});
  GameConnection* c = Connect();
  Tick(c);
  EXPECT_EQ(c->FindEntry(&object)->pending, 0u);
  // The packet is lost (the peer acknowledges a later one); state does not come back.
  Tick(c);
  Receive(c, BuildPacket(1, AckWindow{}, {}));
  Receive(c, BuildPacket(2, PeerWindow({2}), {}));
  EXPECT_EQ(c->FindEntry(&object)->pending, 0u);
  // Dirty again: merged, sent once more.
  object.dirtyMask = 0b10;
  Tick(c);
  EXPECT_EQ(LastPacket({{object.netId, {8}}}).entries.size(), 1u);
}

// --- receiving -------------------------------------------------------------------------------

TEST_F(GameConnectionTest, MessagesGoToTheLiveObjectWithTheConnectionsPlayerAsSender) {
  RecordingObject target(GivenNetId{MakeNetId(4, 60)}, {8});
  GameConnection* c = Connect(4);
  Receive(c, BuildPacket(1, AckWindow{}, {{target.netId, {{0xABC, 12}}}}));
  ASSERT_EQ(RecordingObject::handled.size(), 1u);
  EXPECT_EQ(RecordingObject::handled[0].sender, 4);
  EXPECT_EQ(RecordingObject::handled[0].targetId, target.netId);
  EXPECT_EQ(RecordingObject::handled[0].fields, (std::vector<uint32_t>{0xABC}));
  EXPECT_EQ(target.bytesReceived, 2u);
}

TEST_F(GameConnectionTest, IdsWithoutALiveObjectGoToTheirRangesHandlerWithNoTarget) {
  ResetNetIdRegistry();
  RegisterNetMessageHandler(47, &RecordingObject::Handle);
  RecordingObject nobodys(GivenNetId{MakeNetId(40, 60)}, {8});  // owner 40: no player
  GameConnection* c = Connect(2);
  Receive(c, BuildPacket(1, AckWindow{}, {{MakeNetId(2, 99), {{5, 12}}},
                                         {MakeNetId(40, 60), {{6, 12}}},
                                         {MakeNetId(255, 100), {{7, 12}}}}));
  ASSERT_EQ(RecordingObject::handled.size(), 3u);
  for (const auto& m : RecordingObject::handled) EXPECT_EQ(m.targetId, kNoNetId);
  EXPECT_EQ(RecordingObject::handled[2].fields, (std::vector<uint32_t>{7}));
}

TEST_F(GameConnectionTest, AnEntryThatCannotBeReadEndsThePacket) {
  ResetNetIdRegistry();
  RegisterNetMessageIds();
  // Every family of the game is built now: a spare one takes the refusing handler an
  // unbuilt family would have.
  constexpr uint8_t kRefusedFamily = 21;
  RegisterNetMessageHandler(kRefusedFamily, &RefuseUnbuiltFamily);
  RecordingObject live(GivenNetId{MakeNetId(3, 47)}, {8});
  const struct {
    const char* what;
    std::vector<PacketEntry> entries;
    size_t handled;
    uint32_t dropped;
  } cases[] = {
      // A refusing handler cannot know the entry's length.
      {"an unbuilt family",
       {{live.netId, {{1, 12}}}, {kRefusedFamily, {{0, 12}}}, {live.netId, {{2, 12}}}}, 1, 2},
      // The second body holds 2 of its 12 bits: the data end inside it.
      {"a cut body", {{live.netId, {{1, 12}}}, {live.netId, {{2, 2}}}}, 1, 1},
  };
  uint32_t sequence = 1;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    RecordingObject::handled.clear();
    GameConnection* c = Connect(3);
    const std::vector<uint8_t> data = BuildPacket(sequence, AckWindow{}, k.entries);
    Receive(c, data);
    EXPECT_EQ(RecordingObject::handled.size(), k.handled);
    EXPECT_EQ(c->GetCounters().droppedEntries, k.dropped);
    GetSessionManager().Reset();
  }
}

TEST_F(GameConnectionTest, OldAndDuplicatePacketsAreDroppedWhole) {
  RecordingObject live(GivenNetId{MakeNetId(3, 47)}, {8});
  GameConnection* c = Connect(3);
  const std::vector<PacketEntry> one = {{live.netId, {{1, 12}}}};
  Receive(c, BuildPacket(7, AckWindow{}, one));
  Receive(c, BuildPacket(7, AckWindow{}, one));
  Receive(c, BuildPacket(5, AckWindow{}, one));
  EXPECT_EQ(RecordingObject::handled.size(), 1u);
  EXPECT_EQ(c->GetCounters().oldPackets, 2u);
  EXPECT_EQ(c->Received().latest, 7u);
}

// The message sender's blocks: records per packet, settled by the peer's windows.
class SendRecordTest : public GameConnectionTest {
 protected:
  void SetUp() override {
    GameConnectionTest::SetUp();
    sender = std::make_unique<RecordingObject>(1, std::vector<int>{8, 8, 8, 8}, 255,
                                               NetObjectParams{0, 1, 0, 4});
    sender->requiredLevel = 1;
    GetSessionManager().SetMessageSender(sender.get(), &state);
  }
  void TearDown() override {
    GetSessionManager().SetMessageSender(nullptr, nullptr);
    sender.reset();
    GameConnectionTest::TearDown();
  }
  // Sends packets up to `last`, the sender dirty with the mask listed for a packet.
  void SendUntil(GameConnection* c, uint32_t last, std::map<uint32_t, uint32_t> dirtyIn) {
    while (c->NextSequence() <= last) {
      auto it = dirtyIn.find(c->NextSequence());
      if (it != dirtyIn.end()) sender->dirtyMask = it->second;
      state.ends[c->PlayerIndex()] = 100 + c->NextSequence();
      Tick(c);
      sender->dirtyMask = 0;
    }
  }
  std::unique_ptr<RecordingObject> sender;
  ConnectionSenderState state;
};

TEST_F(SendRecordTest, AnAckOfTenLosesEightAndNineAndDeliversTen) {
  GameConnection* c = Connect(6);
  SendUntil(c, 7, {});
  ASSERT_EQ(c->SendRecordCount(), 1);  // packet 1 carried the initial mask
  Receive(c, BuildPacket(1, PeerWindow({1, 2, 3, 4, 5, 6, 7}), {}));
  EXPECT_EQ(c->SendRecordCount(), 0);
  SendUntil(c, 10, {{8, 0b0001}, {9, 0b0010}, {10, 0b0100}});
  ASSERT_EQ(c->SendRecordCount(), 3);
  EXPECT_EQ(c->SendRecordAt(0).senderState, 108u);
  state.lowered.clear();
  Receive(c, BuildPacket(2, PeerWindow({1, 2, 3, 4, 5, 6, 7, 10}), {}));
  EXPECT_EQ(c->SendRecordCount(), 0);
  ConnectionEntry* e = c->FindEntry(sender.get());
  EXPECT_EQ(e->pending, 0b0011u);  // 8's and 9's blocks are pending again
  EXPECT_EQ(state.lowered, (std::vector<uint32_t>{108, 109}));
  EXPECT_EQ(state.ends[6], 108u);
  EXPECT_EQ(e->priority, 1);  // raised by the loss, capped at 1
  EXPECT_EQ(c->Acked().latest, 10u);
}

TEST_F(SendRecordTest, WindowsFromTheFutureOrThePastAreIgnoredAndTheRestStillCounts) {
  RecordingObject live(GivenNetId{MakeNetId(6, 47)}, {8});
  GameConnection* c = Connect(6);
  SendUntil(c, 3, {{2, 1}, {3, 2}});
  Receive(c, BuildPacket(1, PeerWindow({1, 2}), {}));
  ASSERT_EQ(c->SendRecordCount(), 1);
  AckWindow everything;
  everything.latest = 0xFFFFFFFF;  // four billion turns of a loop up to it
  AckWindow ahead = PeerWindow({1, 2, 3, 4});  // packet 4 was never sent
  AckWindow backwards = PeerWindow({1});
  uint32_t s = 2;
  for (const AckWindow& w : {everything, ahead, backwards}) {
    SCOPED_TRACE(w.latest);
    RecordingObject::handled.clear();
    Receive(c, BuildPacket(s++, w, {{live.netId, {{9, 12}}}}));
    EXPECT_EQ(c->SendRecordCount(), 1);  // nothing settled
    EXPECT_EQ(c->Acked().latest, 2u);
    EXPECT_EQ(RecordingObject::handled.size(), 1u);  // the entries still count
  }
  EXPECT_EQ(c->GetCounters().ignoredWindows, 3u);
  Receive(c, BuildPacket(s++, PeerWindow({1, 2, 3}), {}));
  EXPECT_EQ(c->SendRecordCount(), 0);
}

TEST_F(SendRecordTest, AFullRingKeepsTheBlockOutAndItsResendPointBeforeIt) {
  static NetTuningRecord small = DefaultNetTuning();
  small.limit100 = 2;
  InstallNetHostHooks(&small, nullptr);
  GameConnection* c = Connect(6);
  InstallNetHostHooks(nullptr, nullptr);
  ASSERT_EQ(c->SendRecordCapacity(), 2);
  SendUntil(c, 2, {{2, 0b0010}});
  ASSERT_EQ(c->SendRecordCount(), 2);
  sender->dirtyMask = 0b0100;
  const size_t packsBefore = sender->packs.size();
  state.ends[6] = 55;
  Tick(c);  // packet 3: no record free
  EXPECT_EQ(sender->packs.size(), packsBefore);  // never packed, so it moved nothing
  EXPECT_TRUE(LastPacket().entries.empty());
  EXPECT_EQ(c->FindEntry(sender.get())->pending, 0b0100u);
  EXPECT_EQ(state.ends[6], 55u);
  Receive(c, BuildPacket(1, PeerWindow({1, 2, 3}), {}));
  EXPECT_EQ(c->SendRecordCount(), 0);
  Tick(c);
  EXPECT_EQ(LastPacket({{sender->netId, {8}}}).entries.size(), 1u);
  EXPECT_EQ(c->SendRecordCount(), 1);
}

}  // namespace
