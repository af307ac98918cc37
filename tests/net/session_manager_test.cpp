/*
 * Exercises the connection manager and the network tick from outside: lost connections, slot and
 * id reuse, the order of work in a tick, the spacing of sends, and handlers that interfere with
 * the pass that called them. Test objects record the calls a tick makes in file-level or static
 * variables, because message handlers are static functions. Reset makes the next tick a send tick;
 * after that a send needs more than 100 ms, so the tests pick their Tick lengths around that
 * limit.
 */
#include "net/session/session_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_test_support.h"

namespace {

using net_test::ConsolePacket;
using net_test::LoopbackLinks;
using net_test::RecordingObject;
using net_test::SessionFixture;

// What the lost-connection hooks were asked, in order.
std::vector<std::string> gSessionLostCalls;

void SessionLostQueue(int32_t player) { gSessionLostCalls.push_back("queue " + std::to_string(player)); }
void SessionLostRemoved(int32_t player) {
  gSessionLostCalls.push_back("removed " + std::to_string(player));
}
void SessionLostWrite() { gSessionLostCalls.push_back("write"); }

class SessionManagerTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    gSessionLostCalls.clear();
    SessionManager::LostConnectionHooks hooks;
    hooks.queueScoreReport = SessionLostQueue;
    hooks.playerRemoved = SessionLostRemoved;
    hooks.writeStats = SessionLostWrite;
    // The hooks are static and would carry over to the next test; the base TearDown replaces them
    // with empty ones.
    SessionManager::SetLostConnectionHooks(hooks);
  }
};

struct SessionLostCase {
  const char* what;
  uint32_t remoteId;
  std::vector<std::string> calls;
};

TEST_F(SessionManagerTest, ALostConnectionQueuesTheReportRemovesThePlayerAndWritesTheFile) {
  ASSERT_EQ(Join(1), 0);
  ASSERT_EQ(Join(2), 1);
  // The rows share state and run in order. Join(2) made player 1 with remote id 102, so the first
  // row removes it; the second finds no such connection and is left with the write, which comes
  // for an unknown id too.
  const SessionLostCase cases[] = {
      {"player index 1", 102, {"queue 1", "removed 1", "write"}},
      {"the same connection again", 102, {"write"}},
      {"unknown remote id", 4242, {"write"}},
      {"player index 0", 101, {"queue 0", "removed 0", "write"}},
  };
  for (const SessionLostCase& c : cases) {
    gSessionLostCalls.clear();
    GetSessionManager().OnConnectionLost(c.remoteId);
    EXPECT_EQ(gSessionLostCalls, c.calls) << c.what;
  }
  EXPECT_EQ(GetSessionManager().ConnectionCount(), 0);
  EXPECT_EQ(Info().GetPlayerSlot(0)->inUse, 0);
}

TEST_F(SessionManagerTest, SlotsAreReusedButIdsAreNot) {
  SessionManager& sessions = GetSessionManager();
  std::vector<uint32_t> ids;
  for (int i = 0; i < SessionManager::kConnectionSlots; ++i) {
    ids.push_back(sessions.AddConnection(PeerLinkRecord{}, 100 + i));
    EXPECT_EQ(ids.back(), static_cast<uint32_t>(i));
  }
  // A refusal uses up no id: after ids 0 to 31 the next success gets 32.
  EXPECT_EQ(sessions.AddConnection(PeerLinkRecord{}, 999), SessionManager::kNoConnection);
  sessions.CloseConnection(ids[5]);
  // The slot still carries the id, but no longer answers to it.
  EXPECT_EQ(sessions.FindConnection(ids[5]), nullptr);
  const uint32_t next = sessions.AddConnection(PeerLinkRecord{}, 999);
  EXPECT_EQ(next, 32u);
  ASSERT_NE(sessions.FindConnection(next), nullptr);
  EXPECT_EQ(sessions.FindConnection(next)->RemoteId(), 999u);
  // The slot that id 5 gave up was the only one open, so the new connection sits there; the old id
  // must still not find it.
  EXPECT_EQ(sessions.FindConnection(ids[5]), nullptr);
  sessions.CloseConnection(12345);  // unknown: nothing
  EXPECT_EQ(sessions.ConnectionCount(), SessionManager::kConnectionSlots);
}

// What the tick asks of an object, in order.
std::vector<std::string> gSessionTickCalls;

class SessionTickObject : public RecordingObject {
 public:
  SessionTickObject() : RecordingObject(40, {8}) {}
  uint32_t MergeDirtyMask(uint32_t pending, uint32_t dirty) override {
    gSessionTickCalls.push_back("merge");
    return pending | dirty;
  }
  // Has to zero dirtyMask itself, as it replaces the base version and a later test reads the
  // field.
  void ClearDirtyMask() override {
    gSessionTickCalls.push_back("clear");
    dirtyMask = 0;
  }
  void OnUpdatesSent() override { gSessionTickCalls.push_back("sent"); }
  // A new connection is at level 0, so a required level of 0 lets this object be sent straight
  // after Join.
  uint32_t GetRequiredLevel() override { return 0; }
  NetMessageHandler GetHandler() override { return &Handle; }
  static void Handle(uint8_t, BitStream* stream, NetObject*, bool) {
    // Takes exactly the 8 bits that the tests write as a body, so the stream stands at the next
    // entry's id.
    stream->ReadBits(8);
    gSessionTickCalls.push_back("receive");
  }
};

TEST_F(SessionManagerTest, ATickMergesClearsReportsTheSendAndThenReceives) {
  SessionTickObject object;
  ASSERT_EQ(Join(1), 0);
  gSessionTickCalls.clear();
  // The first tick is a send tick; a packet waits.
  ConsolePacket packet(1, AckWindow{});
  packet.Entry(object.NetId()).WriteBits(7u, 8);
  Links().Deliver(LoopbackLinks::Handle(1), packet.Frame());
  Tick(0);
  // The packet was waiting before the tick began, yet it is read last, after the send is complete.
  EXPECT_EQ(gSessionTickCalls, (std::vector<std::string>{"merge", "clear", "sent", "receive"}));
  EXPECT_EQ(Links().sent[LoopbackLinks::Handle(1)].size(), 1u);
  // 50 ms later: merge only, nothing sent.
  gSessionTickCalls.clear();
  Tick(50);
  EXPECT_EQ(gSessionTickCalls, (std::vector<std::string>{"merge", "clear"}));
  EXPECT_EQ(Links().sent[LoopbackLinks::Handle(1)].size(), 1u);
}

TEST_F(SessionManagerTest, WithNoConnectionTheTickStillClearsEveryDirtyMask) {
  SessionTickObject object;
  object.dirtyMask = 1;
  Tick(0);
  EXPECT_EQ(object.dirtyMask, 0u);
}

struct SessionSendTickCase {
  const char* what;
  int64_t startMs;
  int64_t afterMs;
  bool sends;
};

TEST_F(SessionManagerTest, ASendTickComesMoreThanOneHundredMillisecondsAfterTheLast) {
  // The limit is strict. In the wrap rows a 32-bit millisecond count starts 40 below 2^32 and
  // reads 61 after 101 ms; the unsigned difference 61 - (2^32 - 40) is still 101, so a packet goes
  // out.
  const SessionSendTickCase cases[] = {
      {"exactly 100 ms", 10'000, 100, false},
      {"101 ms", 10'000, 101, true},
      {"99 ms", 10'000, 99, false},
      {"101 ms across the wrap", 4294967296 - 40, 101, true},
      {"100 ms across the wrap", 4294967296 - 40, 100, false},
  };
  for (const SessionSendTickCase& c : cases) {
    GetSessionManager().Reset();
    Links().sent.clear();
    ASSERT_EQ(Join(1), 0) << c.what;
    clock.Set(c.startMs * net_test::kSessionMs);
    Tick(0);  // the first tick after a reset is a send tick
    ASSERT_TRUE(GetSessionManager().HasHadSendTick());
    ASSERT_EQ(Links().sent[LoopbackLinks::Handle(1)].size(), 1u) << c.what;
    Tick(c.afterMs);
    EXPECT_EQ(Links().sent[LoopbackLinks::Handle(1)].size(), c.sends ? 2u : 1u) << c.what;
    // Reset at the top of the loop deals with the manager; this frees the player slot, so the next
    // row's Join gives 0 again.
    Info().DisconnectAll();
  }
}

TEST_F(SessionManagerTest, FramesThirtyThreeMillisecondsApartSendOnEveryFourthFrame) {
  ASSERT_EQ(Join(1), 0);
  clock.Set(20'000 * net_test::kSessionMs);
  std::vector<int> sendFrames;
  for (int frame = 0; frame < 13; ++frame) {
    const size_t before = Links().sent[LoopbackLinks::Handle(1)].size();
    // Frames are 33 1/3 ms apart, computed from the frame number so that rounding does not add up.
    // Frame 3 is exactly 100 ms after frame 0 and does not send; frame 4, at 133 ms, does, and the
    // wait starts again from there.
    clock.Set((20'000 * 3 + frame * 100) * net_test::kSessionMs / 3);
    GetNetDriver()->Tick();
    if (Links().sent[LoopbackLinks::Handle(1)].size() > before) sendFrames.push_back(frame);
  }
  EXPECT_EQ(sendFrames, (std::vector<int>{0, 4, 8, 12}));
}

// A handler that closes the connection of the packet it is in: the rest of that packet and the
// frames behind it are not handled, and nothing touches the deleted connection.
uint32_t gSessionCloseId = 0;
int gSessionCloseCalls = 0;

class SessionClosingObject : public RecordingObject {
 public:
  SessionClosingObject() : RecordingObject(41, {8}) {}
  NetMessageHandler GetHandler() override { return &Handle; }
  static void Handle(uint8_t, BitStream* stream, NetObject*, bool) {
    stream->ReadBits(8);
    ++gSessionCloseCalls;
    GetSessionManager().CloseConnection(gSessionCloseId);
  }
};

TEST_F(SessionManagerTest, AHandlerMayCloseItsOwnConnection) {
  SessionClosingObject closer;
  SessionTickObject other;
  ASSERT_EQ(Join(1), 0);
  ASSERT_EQ(Join(2), 1);
  gSessionCloseId = Info().GetPlayerSlot(0)->connectionId;
  gSessionCloseCalls = 0;
  gSessionTickCalls.clear();
  for (uint32_t n = 1; n <= 2; ++n) {
    ConsolePacket packet(n, AckWindow{});
    // The close happens in the first entry of packet 1, so neither its second entry nor packet 2
    // may be handled: one close call in all, and the single "receive" comes from link 2.
    packet.Entry(closer.NetId()).WriteBits(1u, 8);
    packet.Entry(other.NetId()).WriteBits(2u, 8);
    Links().Deliver(LoopbackLinks::Handle(1), packet.Frame());
  }
  ConsolePacket second(1, AckWindow{});
  second.Entry(other.NetId()).WriteBits(3u, 8);
  Links().Deliver(LoopbackLinks::Handle(2), second.Frame());
  Tick(0);
  EXPECT_EQ(gSessionCloseCalls, 1);
  EXPECT_EQ(GetSessionManager().FindConnection(gSessionCloseId), nullptr);
  // The other connection's packet is still handled.
  EXPECT_EQ(std::count(gSessionTickCalls.begin(), gSessionTickCalls.end(), "receive"), 1);
}

// A peer whose frames keep coming while they are read: the pass takes what was queued when it
// began, and the frame each handler adds waits for the next tick.
class SessionFloodObject : public RecordingObject {
 public:
  SessionFloodObject() : RecordingObject(42, {8}) {}
  NetMessageHandler GetHandler() override { return &Handle; }
  static void Handle(uint8_t, BitStream* stream, NetObject*, bool) {
    stream->ReadBits(8);
    ++handled;
    // Numbered from 101 up, clear of the 1 to 3 that the test sends first.
    ConsolePacket more(static_cast<uint32_t>(100 + handled), AckWindow{});
    more.Entry(id).WriteBits(1u, 8);
    LoopbackLinks::Get().Deliver(LoopbackLinks::Handle(1), more.Frame());
  }
  static inline int handled = 0;
  static inline uint32_t id = 0;
};

TEST_F(SessionManagerTest, AFloodingPeerCannotHoldTheReceivePass) {
  SessionFloodObject flood;
  SessionFloodObject::id = flood.NetId();
  ASSERT_EQ(Join(1), 0);
  SessionFloodObject::handled = 0;
  for (uint32_t n = 1; n <= 3; ++n) {
    ConsolePacket packet(n, AckWindow{});
    packet.Entry(flood.NetId()).WriteBits(1u, 8);
    Links().Deliver(LoopbackLinks::Handle(1), packet.Frame());
  }
  Tick(0);
  EXPECT_GE(SessionFloodObject::handled, 3);
  // Each handled frame queues another, so a pass that ran until the inbox was empty would never
  // end. The bound is loose; what counts is that the pass stops and leaves the added frames in the
  // inbox.
  EXPECT_LT(SessionFloodObject::handled, 200);
  EXPECT_FALSE(Links().inbox[LoopbackLinks::Handle(1)].empty());
}

}  // namespace
