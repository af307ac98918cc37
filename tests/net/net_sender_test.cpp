#include "net/link/net_sender.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/print.h"
#include "session_test_support.h"

namespace {

using net_test::ConsolePacket;
using net_test::LoopbackLinks;
using net_test::ReadWirePacket;
using net_test::RecordingObject;
using net_test::SessionFixture;
using net_test::WireBlock;
using net_test::WirePacket;

// One console on link n, written from the block rule: it takes a block when its next
// expected sequence E equals the start reference or lies after it up to the last sequence,
// and hands on the messages from E on.
class SenderConsole {
 public:
  explicit SenderConsole(int link) : link_(link) {}
  net_test::WireBodyBits bodyBits;

  // Reads the server's packets not read yet; `lose` drops one before it arrives.
  std::vector<WirePacket> Receive(const std::function<bool(const WirePacket&)>& lose = nullptr) {
    std::vector<WirePacket> arrived;
    auto& sent = LoopbackLinks::Get().sent[LoopbackLinks::Handle(link_)];
    for (; read_ < sent.size(); ++read_) {
      WirePacket packet = ReadWirePacket(sent[read_], bodyBits);
      EXPECT_TRUE(packet.ok) << "packet " << packet.sequence;
      if (lose && lose(packet)) continue;
      arrivedFrames.push_back(sent[read_]);
      received_.Advance(packet.sequence);
      if (packet.block) Take(*packet.block);
      arrived.push_back(packet);
    }
    return arrived;
  }
  void Take(const WireBlock& b) {
    const int32_t fromStart = MessageSequenceDiff(expected_, b.start);
    const bool inOrder =
        fromStart == 0 || (fromStart > 0 && fromStart <= MessageSequenceDiff(b.last, b.start));
    if (!inOrder) {
      ++skipped;
      return;
    }
    for (const auto& m : b.messages) {
      if (MessageSequenceDiff(m.sequence, expected_) >= 0) got.push_back(m.value);
    }
    expected_ = (b.last + 1) & kMessageSequenceMask;
  }
  // Acknowledges what arrived (and reports a level, the first time).
  void Ack() {
    ConsolePacket packet(sequence_++, received_);
    if (!reported_) packet.Level(1);
    reported_ = true;
    LoopbackLinks::Get().Deliver(LoopbackLinks::Handle(link_), packet.Frame());
  }
  uint32_t Expected() const { return expected_; }

  std::vector<uint32_t> got;
  int skipped = 0;
  std::vector<std::vector<uint8_t>> arrivedFrames;

 private:
  int link_;
  size_t read_ = 0;
  uint32_t sequence_ = 1;
  AckWindow received_;
  uint32_t expected_ = 0;
  bool reported_ = false;
};

constexpr uint32_t kSenderTestFamily = 60;

class NetSenderTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // A family of the tests' own, whose handler reads the recording objects' messages.
    RegisterNetMessageHandler(kSenderTestFamily, &RecordingObject::Handle);
    target = std::make_unique<RecordingObject>(kSenderTestFamily, std::vector<int>{});
  }
  void TearDown() override {
    target.reset();
    SessionFixture::TearDown();
  }
  // Queues one message of one 12-bit value.
  bool Queue(uint32_t value, PeerMask mask = kEveryPeer) {
    Sender().BeginMessage(*target, mask).WriteBits(value, 12);
    return Sender().SendMessage();
  }
  // Joins a console on link n and lets it report level 1.
  SenderConsole& Console(int n) {
    consoles.emplace_back(std::make_unique<SenderConsole>(n));
    EXPECT_GE(Join(n), 0);
    ConnectionOf(static_cast<int32_t>(consoles.size()) - 1)->SetLevel(1);
    return *consoles.back();
  }

  std::unique_ptr<RecordingObject> target;
  std::vector<std::unique_ptr<SenderConsole>> consoles;
};

TEST_F(NetSenderTest, APlayerWhoJoinsAtFortyGetsTheMessagesFromFortyOn) {
  for (uint32_t i = 0; i < 40; ++i) ASSERT_TRUE(Queue(i));
  SenderConsole& console = Console(1);
  ASSERT_EQ(Sender().Peer(0).baseSequence, 40u);
  ASSERT_TRUE(Queue(40));
  Tick();
  const std::vector<WirePacket> packets = console.Receive();
  ASSERT_EQ(packets.size(), 1u);
  ASSERT_TRUE(packets[0].block.has_value());
  EXPECT_EQ(packets[0].block->first, 40u);
  EXPECT_EQ(packets[0].block->last, 40u);
  EXPECT_EQ(packets[0].block->count, 1u);
  // A console from sequence 0 on takes it: its start reference is 0.
  EXPECT_EQ(packets[0].block->start, 0u);
  EXPECT_EQ(console.got, std::vector<uint32_t>{40});
}

TEST_F(NetSenderTest, EachPlayerGetsOnlyTheMessagesOfItsMask) {
  Sender().StartSequencesAt(5);
  Console(1);
  SenderConsole& one = Console(2);
  SenderConsole& two = Console(3);
  ASSERT_TRUE(Queue(5));
  ASSERT_TRUE(Queue(6, PeerMaskOf(2)));
  ASSERT_TRUE(Queue(7));
  Tick();
  const std::vector<WirePacket> packets = one.Receive();
  ASSERT_EQ(packets.size(), 1u);
  ASSERT_TRUE(packets[0].block.has_value());
  EXPECT_EQ(packets[0].block->first, 5u);
  EXPECT_EQ(packets[0].block->last, 7u);
  EXPECT_EQ(packets[0].block->count, 2u);
  EXPECT_EQ(one.got, (std::vector<uint32_t>{5, 7}));
  two.Receive();
  EXPECT_EQ(two.got, (std::vector<uint32_t>{5, 6, 7}));
}

TEST_F(NetSenderTest, ALostBlockIsSentAgainWithWhatCameAfterIt) {
  SenderConsole& console = Console(1);
  for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(Queue(i));
  Tick();
  console.Receive();
  console.Ack();
  for (uint32_t i = 5; i < 8; ++i) ASSERT_TRUE(Queue(i));
  Tick();
  // The packet with 5-7 is lost.
  console.Receive([](const WirePacket& p) { return p.block && p.block->first == 5; });
  for (uint32_t i = 8; i < 10; ++i) ASSERT_TRUE(Queue(i));
  Tick();
  const std::vector<WirePacket> later = console.Receive();
  ASSERT_EQ(later.size(), 1u);
  ASSERT_TRUE(later[0].block.has_value());
  EXPECT_EQ(later[0].block->start, 8u);
  EXPECT_EQ(later[0].block->first, 8u);
  EXPECT_EQ(console.skipped, 1);  // expected 5: the block 8-9 changes nothing
  console.Ack();
  Tick();  // sent before the acknowledgement is read
  Tick();
  const std::vector<WirePacket> again = console.Receive();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_FALSE(again[0].block.has_value());
  ASSERT_TRUE(again[1].block.has_value());
  EXPECT_EQ(again[1].block->first, 5u);
  EXPECT_EQ(again[1].block->last, 9u);
  EXPECT_EQ(again[1].block->start, 5u);
  EXPECT_EQ(console.got, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

struct SenderReceiveCase {
  const char* what;
  uint32_t expectedBefore;
  uint32_t start;
  std::vector<uint32_t> sequences;
  // Sequences handled with their target, and the expected sequence after.
  std::vector<uint32_t> handled;
  uint32_t expectedAfter;
};

TEST_F(NetSenderTest, APlayersBlockIsTakenFromItsExpectedSequenceOn) {
  RecordingObject::messageBits = 12;
  const SenderReceiveCase cases[] = {
      {"5-9 at expected 8", 8, 5, {5, 6, 7, 8, 9}, {8, 9}, 10},
      {"start equals expected", 8, 8, {8, 9}, {8, 9}, 10},
      {"start after expected", 8, 9, {9, 10}, {}, 8},
      {"expected past the last", 8, 2, {2, 3}, {}, 8},
      {"across the 18-bit wrap", 262142, 262142, {262142, 262143, 0, 1}, {262142, 262143, 0, 1}, 2},
      {"after the wrap, an old block", 3, 262140, {262140, 262141}, {}, 3},
  };
  ASSERT_EQ(Join(1), 0);
  uint32_t n = 1;
  for (const SenderReceiveCase& c : cases) {
    Sender().SetExpected(0, c.expectedBefore);
    RecordingObject::handled.clear();
    std::vector<WireBlock::Message> messages;
    for (uint32_t s : c.sequences) messages.push_back({s, target->NetId(), s & 0xFFF});
    ConsolePacket packet(n++, AckWindow{});
    packet.Block(c.start, messages);
    Links().Deliver(LoopbackLinks::Handle(1), packet.Frame());
    Tick();
    std::vector<uint32_t> withTarget;
    size_t skipped = 0;
    for (const auto& h : RecordingObject::handled) {
      if (h.targetId == target->NetId()) {
        withTarget.push_back(h.fields[0]);
      } else {
        ++skipped;
      }
    }
    std::vector<uint32_t> want;
    for (uint32_t s : c.handled) want.push_back(s & 0xFFF);
    EXPECT_EQ(withTarget, want) << c.what;
    EXPECT_EQ(skipped + withTarget.size(), c.sequences.size()) << c.what;
    EXPECT_EQ(Sender().Peer(0).expected, c.expectedAfter) << c.what;
  }
}

TEST_F(NetSenderTest, AMessageThatFailsToParseEndsItsBlockButTheBlockCountsAsDelivered) {
  ASSERT_EQ(Join(1), 0);
  RecordingObject::handled.clear();
  // The middle message names a family that is not built: nothing says where it ends.
  ConsolePacket bad(1, AckWindow{});
  bad.Block(0, {{0, target->NetId(), 1}, {1, MakeNetId(255, 9), 2}, {2, target->NetId(), 3}});
  Links().Deliver(LoopbackLinks::Handle(1), bad.Frame());
  Tick();
  ASSERT_EQ(RecordingObject::handled.size(), 1u);
  EXPECT_EQ(Sender().Peer(0).expected, 3u);
  EXPECT_EQ(Sender().GetCounters().brokenBlocks, 1u);
  // The console goes on after the block it counts as delivered.
  ConsolePacket next(2, AckWindow{});
  next.Block(3, {{3, target->NetId(), 4}});
  Links().Deliver(LoopbackLinks::Handle(1), next.Frame());
  Tick();
  ASSERT_EQ(RecordingObject::handled.size(), 2u);
  EXPECT_EQ(RecordingObject::handled[1].fields[0], 4u);
  EXPECT_EQ(Sender().Peer(0).expected, 4u);
}

TEST_F(NetSenderTest, AnEmptyMessageTakesNoSequence) {
  SenderConsole& console = Console(1);
  ASSERT_TRUE(Queue(1));
  Sender().BeginMessage(*target, kEveryPeer);
  EXPECT_FALSE(Sender().SendMessage());
  EXPECT_EQ(Sender().GetCounters().emptyMessages, 1u);
  ASSERT_TRUE(Queue(2));
  EXPECT_EQ(Sender().NextSequence(), 2u);
  Tick();
  console.Receive();
  EXPECT_EQ(console.got, (std::vector<uint32_t>{1, 2}));
}

TEST_F(NetSenderTest, ABodyNoPacketCanCarryIsRefusedAndTheLargestOneArrives) {
  SenderConsole& console = Console(1);
  PRINT_setchannel(kPrintChannelGeneral, true);
  testing::internal::CaptureStdout();
  BitStream& tooLong = Sender().BeginMessage(*target, kEveryPeer);
  for (int i = 0; i <= kMaxMessageBodyBits; ++i) tooLong.WriteBool(true);
  EXPECT_FALSE(Sender().SendMessage());
  std::fflush(stdout);
  const std::string log = testing::internal::GetCapturedStdout();
  PRINT_setchannel(kPrintChannelGeneral, false);
  EXPECT_NE(log.find("WARNING"), std::string::npos) << log;
  EXPECT_EQ(Sender().GetCounters().refusedMessages, 1u);
  EXPECT_EQ(Sender().NextSequence(), 0u);

  // The largest fits even beside the widest acknowledgement window: the console lost every
  // other packet of a long run before.
  BitStream& largest = Sender().BeginMessage(*target, kEveryPeer);
  largest.WriteBits(0xABCu, 12);
  for (int i = 12; i < kMaxMessageBodyBits; ++i) largest.WriteBool(false);
  ASSERT_TRUE(Sender().SendMessage());
  ASSERT_TRUE(Queue(7));
  console.bodyBits = [](uint32_t sequence) { return sequence == 0 ? kMaxMessageBodyBits : 12; };
  Tick();
  console.Receive();
  console.Ack();
  Tick();
  console.Receive();
  EXPECT_EQ(console.got, (std::vector<uint32_t>{0xABC, 7}));
}

}  // namespace

namespace {

uint32_t gSenderStalledRemote = 0;
std::string gSenderStalledPersona;
int gSenderStalledCalls = 0;

void SenderStalledPeer(uint32_t remoteId, const char* persona) {
  ++gSenderStalledCalls;
  gSenderStalledRemote = remoteId;
  gSenderStalledPersona = persona;
}

// A player who never acknowledges anything holds the oldest messages; when the rings are full
// he is sent away (once, naming his account) and the others go on, each message once and in
// order.
TEST_F(NetSenderTest, APlayerWhoHoldsTheRingsIsRemovedAndTheOthersGoOn) {
  constexpr int kBodyBits = 3200;
  gSenderStalledCalls = 0;
  SessionManager::SetStalledPeerHook(&SenderStalledPeer);
  SenderConsole& stuck = Console(1);
  SenderConsole& live = Console(2);
  Info().GetPlayerSlot(0);
  live.bodyBits = [](uint32_t) { return kBodyBits; };
  stuck.bodyBits = live.bodyBits;
  PRINT_setchannel(kPrintChannelGeneral, true);
  testing::internal::CaptureStdout();
  std::vector<uint32_t> sent;
  for (uint32_t i = 0; i < 400; ++i) {
    BitStream& s = Sender().BeginMessage(*target, kEveryPeer);
    s.WriteBits(i & 0xFFF, 12);
    for (int b = 12; b < kBodyBits; ++b) s.WriteBool(false);
    ASSERT_TRUE(Sender().SendMessage());
    sent.push_back(i & 0xFFF);
    Tick();
    live.Receive();
    live.Ack();
    if (gSenderStalledCalls == 1 && GetSessionManager().FindByRemoteId(101) != nullptr) {
      // The lobby reports him gone, as it does after the removal.
      GetSessionManager().OnConnectionLost(101);
    }
  }
  Tick();
  live.Receive();
  std::fflush(stdout);
  const std::string log = testing::internal::GetCapturedStdout();
  PRINT_setchannel(kPrintChannelGeneral, false);
  EXPECT_EQ(gSenderStalledCalls, 1);
  EXPECT_EQ(gSenderStalledRemote, 101u);
  EXPECT_EQ(gSenderStalledPersona, "player");
  EXPECT_EQ(log.find("WARNING"), log.rfind("WARNING")) << log;
  EXPECT_NE(log.find("'player'"), std::string::npos) << log;
  EXPECT_GT(Sender().GetCounters().droppedMessages, 0u);
  EXPECT_EQ(live.got, sent);
}

// Who goes when the rings must drop a message that a player still needs. Three consoles:
// "second" acknowledges nothing for a long while, "first" and "third" acknowledge every
// packet. Each round queues one message per origin of the case (a console's index: what the
// server relays of that console's messages, to every player but him; 255: the server's own,
// to everyone). When one console's messages hold the greater part of what the rings keep for
// someone, that console is removed and its messages withdrawn, and every other player,
// "second" included, still gets every message of the server once and in order; when nobody's
// do (the server's own, or two consoles at an even share), the player who lags is removed.
struct SenderBlameCase {
  const char* what;
  std::vector<uint8_t> origins;
  const char* removed;
  const char* line;
  bool blamed;
};

void PrintTo(const SenderBlameCase& c, std::ostream* os) { *os << c.what; }

class NetSenderBlameTest : public NetSenderTest,
                           public testing::WithParamInterface<SenderBlameCase> {};

TEST_P(NetSenderBlameTest, TheOneWhoseMessagesFillTheRingsIsRemoved) {
  const SenderBlameCase& c = GetParam();
  constexpr int kBodyBits = 1100;  // three to a packet, so that a console that answers keeps up
  constexpr int kQuietRounds = 170;
  constexpr int kRounds = 300;
  gSenderStalledCalls = 0;
  gSenderStalledPersona.clear();
  SessionManager::SetStalledPeerHook(&SenderStalledPeer);
  const char* personas[] = {"first", "second", "third"};
  for (int n = 0; n < 3; ++n) {
    consoles.emplace_back(std::make_unique<SenderConsole>(n + 1));
    ASSERT_EQ(Join(n + 1, personas[n]), n);
    ConnectionOf(n)->SetLevel(1);
    consoles.back()->bodyBits = [](uint32_t) { return kBodyBits; };
  }
  SenderConsole& lagging = *consoles[1];
  struct Queued {
    uint8_t origin;
    PeerMask mask;
  };
  std::vector<Queued> queued;  // by value: the value is the message's place in this list
  bool probed = false;
  PRINT_setchannel(kPrintChannelGeneral, true);
  testing::internal::CaptureStdout();
  for (int round = 0; round < kRounds; ++round) {
    for (uint8_t origin : c.origins) {
      // A console's relays end with him.
      if (origin != 255 && ConnectionOf(origin) == nullptr) continue;
      const PeerMask mask = origin == 255 ? kEveryPeer : PeerMaskExcept(origin);
      Sender().SetOrigin(origin);
      BitStream& s = Sender().BeginMessage(*target, mask);
      s.WriteBits(static_cast<uint32_t>(queued.size()), 12);
      for (int b = 12; b < kBodyBits; ++b) s.WriteBool(false);
      const bool blamedBefore = origin != 255 && Sender().IsBlamed(origin);
      if (Sender().SendMessage()) {
        ASSERT_FALSE(blamedBefore) << "a blamed console's relay was queued";
        queued.push_back({origin, mask});
      } else {
        ASSERT_TRUE(blamedBefore) << "round " << round;
      }
      for (uint8_t p = 0; p < 3 && !probed; ++p) {
        if (!Sender().IsBlamed(p)) continue;
        // Until he is gone, what he causes is refused.
        Sender().SetOrigin(p);
        Sender().BeginMessage(*target, PeerMaskExcept(p)).WriteBits(1u, 12);
        EXPECT_FALSE(Sender().SendMessage());
        probed = true;
      }
      Sender().SetOrigin(255);
    }
    Tick();
    for (size_t n = 0; n < consoles.size(); ++n) {
      if (ConnectionOf(static_cast<int32_t>(n)) == nullptr) continue;
      consoles[n]->Receive();
      if (&*consoles[n] != &lagging || round >= kQuietRounds) consoles[n]->Ack();
    }
    if (gSenderStalledCalls == 1 && GetSessionManager().FindByRemoteId(gSenderStalledRemote)) {
      // The lobby reports him gone, as it does after the removal.
      GetSessionManager().OnConnectionLost(gSenderStalledRemote);
    }
  }
  for (int i = 0; i < 40; ++i) {
    Tick();
    for (size_t n = 0; n < consoles.size(); ++n) {
      if (ConnectionOf(static_cast<int32_t>(n)) == nullptr) continue;
      consoles[n]->Receive();
      consoles[n]->Ack();
    }
  }
  std::fflush(stdout);
  const std::string log = testing::internal::GetCapturedStdout();
  PRINT_setchannel(kPrintChannelGeneral, false);

  EXPECT_EQ(gSenderStalledCalls, 1);
  EXPECT_EQ(gSenderStalledPersona, c.removed);
  EXPECT_EQ(log.find("WARNING"), log.rfind("WARNING")) << log;
  EXPECT_NE(log.find(c.line), std::string::npos) << log;
  EXPECT_EQ(Sender().GetCounters().blamedPeers, c.blamed ? 1u : 0u);
  EXPECT_EQ(Sender().GetCounters().withdrawnMessages > 0, c.blamed);
  EXPECT_EQ(probed, c.blamed);
  for (int n = 0; n < 3; ++n) {
    if (personas[n] == std::string(c.removed)) continue;
    SCOPED_TRACE(personas[n]);
    const std::vector<uint32_t>& got = consoles[static_cast<size_t>(n)]->got;
    for (size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]) << "once and in order";
    std::vector<uint32_t> want;
    std::vector<uint32_t> fromServer;
    for (uint32_t v = 0; v < queued.size(); ++v) {
      if ((queued[v].mask & PeerMaskOf(n)) == 0) continue;
      want.push_back(v);
      if (queued[v].origin == 255) fromServer.push_back(v);
    }
    if (!c.blamed) {
      EXPECT_EQ(got, want);
    } else {
      std::vector<uint32_t> gotFromServer;
      for (uint32_t v : got) {
        if (queued[v].origin == 255) gotFromServer.push_back(v);
      }
      EXPECT_EQ(gotFromServer, fromServer);
    }
  }
}

const SenderBlameCase kSenderBlameCases[] = {
    {"one console's relays fill the rings", {0, 0, 255}, "first",
     "messages from 'first' filled the message queue; removing the player", true},
    {"the server's own messages", {255, 255, 255}, "second",
     "messages for 'second' were dropped before they arrived; removing the player", false},
    {"two consoles at an even share", {0, 2, 255}, "second",
     "messages for 'second' were dropped before they arrived; removing the player", false},
};

INSTANTIATE_TEST_SUITE_P(Rings, NetSenderBlameTest, testing::ValuesIn(kSenderBlameCases),
                         [](const testing::TestParamInfo<SenderBlameCase>& info) {
                           std::string name;
                           for (const char* w = info.param.what; *w != '\0'; ++w) {
                             if (std::isalnum(static_cast<unsigned char>(*w))) name += *w;
                           }
                           return name;
                         });

// Sequences past 2^18 travel as their low bits; a console comparing them modulo 2^18 gets
// every message once and in order across the wrap, losses included.
TEST_F(NetSenderTest, TheChannelRunsOnAcrossTheEighteenBitWrap) {
  Sender().StartSequencesAt((1u << 18) - 5);
  SenderConsole& console = Console(1);
  std::vector<uint32_t> sent;
  int tick = 0;
  for (uint32_t i = 0; i < 12; ++i) {
    ASSERT_TRUE(Queue(i));
    sent.push_back(i);
    Tick();
    // Every third packet is lost.
    console.Receive([&](const WirePacket&) { return ++tick % 3 == 0; });
    console.Ack();
  }
  for (int i = 0; i < 6; ++i) {
    Tick();
    console.Receive();
    console.Ack();
  }
  EXPECT_EQ(console.got, sent);
  EXPECT_EQ(Sender().NextSequence(), (1u << 18) + 7);
}

// Thirty-two objects with state pending in every tick fill every packet; a queued message
// still leaves within a few send ticks.
class SenderBusyObject : public RecordingObject {
 public:
  SenderBusyObject() : RecordingObject(60, std::vector<int>(4, 30), kNetOwnerNobody, {2, 1, 0, 1}) {}
  uint32_t GetRequiredLevel() override { return 0; }
};

TEST_F(NetSenderTest, BusyObjectsFillingEveryPacketDoNotStarveTheMessages) {
  std::vector<std::unique_ptr<SenderBusyObject>> busy;
  for (int i = 0; i < 32; ++i) busy.push_back(std::make_unique<SenderBusyObject>());
  SenderConsole& console = Console(1);
  console.bodyBits = [](uint32_t) { return 12; };
  for (int i = 0; i < 3; ++i) {
    for (auto& b : busy) b->dirtyMask = 0xF;
    Tick();
  }
  ASSERT_TRUE(Queue(77));
  int ticks = 0;
  bool left = false;
  while (!left && ticks < 8) {
    for (auto& b : busy) b->dirtyMask = 0xF;
    Tick();
    ++ticks;
    // The block of the one message ends at 1.
    left = Sender().Peer(0).blockEnd == 1;
  }
  EXPECT_TRUE(left) << "the message waited " << ticks << " send ticks";
  EXPECT_LE(ticks, 4);
}

}  // namespace

namespace {

// A console behind a link that loses, duplicates and reorders in both directions (seeded).
class LossySenderConsole {
 public:
  LossySenderConsole(int link, uint32_t seed) : link_(link), rng_(seed) {}

  void Step() {
    auto& sent = LoopbackLinks::Get().sent[LoopbackLinks::Handle(link_)];
    std::vector<std::vector<uint8_t>> arriving;
    arriving.swap(held_);
    for (; read_ < sent.size(); ++read_) {
      const int roll = Roll();
      if (roll < 20) continue;                   // lost
      if (roll < 30) arriving.push_back(sent[read_]);  // twice
      if (roll < 45) {
        held_.push_back(sent[read_]);  // comes after the next ones
        continue;
      }
      arriving.push_back(sent[read_]);
    }
    for (const auto& frame : arriving) {
      WirePacket packet = ReadWirePacket(frame);
      ASSERT_TRUE(packet.ok);
      // The console's connection refuses what is not newer than the newest it has.
      if (!received_.Advance(packet.sequence)) continue;
      if (packet.block) take_.Take(*packet.block);
    }
    ConsolePacket ack(sequence_++, received_);
    if (!reported_) ack.Level(1);
    reported_ = true;
    const int roll = Roll();
    if (roll < 20) return;
    const std::vector<uint8_t> frame = ack.Frame();
    LoopbackLinks::Get().Deliver(LoopbackLinks::Handle(link_), frame);
    if (roll < 30) LoopbackLinks::Get().Deliver(LoopbackLinks::Handle(link_), frame);
  }
  const std::vector<uint32_t>& Got() const { return take_.got; }

 private:
  int Roll() {
    rng_ = rng_ * 1103515245u + 12345u;
    return static_cast<int>((rng_ >> 16) % 100);
  }

  int link_;
  uint32_t rng_;
  size_t read_ = 0;
  std::vector<std::vector<uint8_t>> held_;
  AckWindow received_;
  uint32_t sequence_ = 1;
  bool reported_ = false;
  SenderConsole take_{0};
};

TEST_F(NetSenderTest, TenThousandMessagesReachThreePlayersOnceAndInOrderThroughALossyLink) {
  std::vector<std::unique_ptr<LossySenderConsole>> lossy;
  std::vector<std::vector<uint32_t>> want(3);
  for (int p = 0; p < 3; ++p) {
    ASSERT_EQ(Join(p + 1), p);
    ConnectionOf(p)->SetLevel(1);
    lossy.push_back(std::make_unique<LossySenderConsole>(p + 1, 1234u + static_cast<uint32_t>(p)));
  }
  uint32_t rng = 99;
  auto roll = [&] {
    rng = rng * 1103515245u + 12345u;
    return (rng >> 16) % 100;
  };
  uint32_t queued = 0;
  int ticks = 0;
  auto done = [&] {
    for (int p = 0; p < 3; ++p) {
      if (lossy[static_cast<size_t>(p)]->Got().size() < want[static_cast<size_t>(p)].size()) return false;
    }
    return true;
  };
  while ((queued < 10000 || !done()) && ticks < 20000) {
    for (int k = 0; k < 6 && queued < 10000; ++k, ++queued) {
      PeerMask mask = kEveryPeer;
      if (roll() < 60) {
        mask = 0;
        for (int p = 0; p < 3; ++p) mask |= roll() < 50 ? PeerMaskOf(p) : 0;
        if (mask == 0) mask = PeerMaskOf(static_cast<int32_t>(queued % 3));
      }
      ASSERT_TRUE(Queue(queued & 0xFFF, mask));
      for (int p = 0; p < 3; ++p) {
        if ((mask & PeerMaskOf(p)) != 0) want[static_cast<size_t>(p)].push_back(queued & 0xFFF);
      }
    }
    Tick();
    ++ticks;
    for (auto& console : lossy) console->Step();
  }
  for (int p = 0; p < 3; ++p) {
    EXPECT_GT(want[static_cast<size_t>(p)].size(), 5000u);
    EXPECT_EQ(lossy[static_cast<size_t>(p)]->Got(), want[static_cast<size_t>(p)]) << "player " << p;
  }
  EXPECT_EQ(Sender().GetCounters().stalledPeers, 0u);
}

}  // namespace

namespace {

// With AGFX_SESSION_FILE set, the worked examples write every frame each console received and
// the messages it took, for tests/tools/test_session_oracle.py, which reads the same frames
// with tools/client/session.py.
class SessionOracle : public NetSenderTest {
 protected:
  void SetUp() override {
    path_ = std::getenv("AGFX_SESSION_FILE");
    if (path_ == nullptr) GTEST_SKIP() << "AGFX_SESSION_FILE is not set";
    NetSenderTest::SetUp();
    out_ = std::fopen(path_, "a");
    ASSERT_NE(out_, nullptr);
  }
  void TearDown() override {
    if (out_ != nullptr) std::fclose(out_);
    if (path_ != nullptr) NetSenderTest::TearDown();
  }
  void Write(const char* name, const SenderConsole& console, int playerIndex) {
    std::fprintf(out_, "case %s %d\n", name, playerIndex);
    for (const auto& frame : console.arrivedFrames) {
      std::fprintf(out_, "frame %s\n", net_test::Hex(LoopbackLinks::DataOf(frame)).c_str());
    }
    std::fprintf(out_, "want");
    for (uint32_t v : console.got) std::fprintf(out_, " %u", v);
    std::fprintf(out_, "\n");
  }

  const char* path_ = nullptr;
  std::FILE* out_ = nullptr;
};

TEST_F(SessionOracle, JoinAtFortyAndMasks) {
  for (uint32_t i = 0; i < 40; ++i) ASSERT_TRUE(Queue(i));
  SenderConsole& first = Console(1);
  SenderConsole& second = Console(2);
  SenderConsole& third = Console(3);
  ASSERT_TRUE(Queue(40));
  ASSERT_TRUE(Queue(41, PeerMaskOf(2)));
  ASSERT_TRUE(Queue(42));
  Tick();
  first.Receive();
  second.Receive();
  third.Receive();
  Write("join_at_40_player_0", first, 0);
  Write("masks_player_1", second, 1);
  Write("masks_player_2", third, 2);
}

TEST_F(SessionOracle, LostThenResent) {
  SenderConsole& console = Console(1);
  for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(Queue(i));
  Tick();
  console.Receive();
  console.Ack();
  for (uint32_t i = 5; i < 8; ++i) ASSERT_TRUE(Queue(i));
  Tick();
  console.Receive([](const WirePacket& p) { return p.block && p.block->first == 5; });
  for (uint32_t i = 8; i < 10; ++i) ASSERT_TRUE(Queue(i));
  Tick();
  console.Receive();
  console.Ack();
  Tick();
  Tick();
  console.Receive();
  Write("lost_then_resent", console, 0);
}

TEST_F(SessionOracle, AcrossTheWrap) {
  Sender().StartSequencesAt((1u << 18) - 5);
  SenderConsole& console = Console(1);
  int n = 0;
  for (uint32_t i = 0; i < 12; ++i) {
    ASSERT_TRUE(Queue(i));
    Tick();
    console.Receive([&](const WirePacket&) { return ++n % 3 == 0; });
    console.Ack();
  }
  for (int i = 0; i < 6; ++i) {
    Tick();
    console.Receive();
    console.Ack();
  }
  Write("across_the_wrap", console, 0);
}

}  // namespace

namespace {

// With AGFX_SESSION_PEER_FILE set: a console's packets written by tools/client/session.py
// ("frame HEX" of each packet's data as it arrives, after losses, duplicates and reordering),
// then "want V..." (the values its messages carry, in order); each message must be handled
// once and in order.
TEST_F(NetSenderTest, ConsoleBlocksFromPython) {
  const char* path = std::getenv("AGFX_SESSION_PEER_FILE");
  if (path == nullptr) GTEST_SKIP() << "AGFX_SESSION_PEER_FILE is not set";
  ASSERT_EQ(target->NetId(), MakeNetId(255, kSenderTestFamily));
  ASSERT_EQ(Join(1), 0);
  std::FILE* in = std::fopen(path, "r");
  ASSERT_NE(in, nullptr);
  std::vector<uint32_t> want;
  char word[16];
  static char hex[2048];
  RecordingObject::handled.clear();
  while (std::fscanf(in, "%15s", word) == 1) {
    if (std::string(word) == "frame") {
      ASSERT_EQ(std::fscanf(in, "%2047s", hex), 1);
      std::vector<uint8_t> data;
      for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        data.push_back(static_cast<uint8_t>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
      }
      Links().Deliver(LoopbackLinks::Handle(1), LoopbackLinks::Framed(data));
      Tick();
    } else if (std::string(word) == "want") {
      unsigned v = 0;
      while (std::fscanf(in, "%u", &v) == 1) want.push_back(v);
    }
  }
  std::fclose(in);
  std::vector<uint32_t> got;
  for (const auto& h : RecordingObject::handled) {
    if (h.targetId == target->NetId()) got.push_back(h.fields[0]);
  }
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(got, want);
}

}  // namespace
