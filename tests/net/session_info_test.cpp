/*
 * Checks how the server seats players, tells them their index, holds objects back by level and
 * decides ownership. A test joins peers over the in-process link, runs Tick to move packets, then
 * reads what the server sent or hands it a packet built as a console would. The player-removed
 * callback appends to a file-level list that the tests compare. A tick sends before it reads, so a
 * delivered packet affects the server's output one tick later.
 */
#include "net/session/session_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "session_test_support.h"

namespace {

using net_test::ConsolePacket;
using net_test::LoopbackLinks;
using net_test::ReadWirePacket;
using net_test::RecordingObject;
using net_test::SessionFixture;
using net_test::WirePacket;

std::vector<int32_t> gSessionInfoRemoved;

void SessionInfoRemovedPlayer(int32_t index) { gSessionInfoRemoved.push_back(index); }
void* SessionInfoMalloc(size_t size, uint32_t) { return std::malloc(size); }
bool SessionInfoFree(void* block) {
  std::free(block);
  return true;
}

class SessionInfoTest : public SessionFixture {
 protected:
  // Done here and not in SetUp: the base SetUp hands hostCallbacks over before it creates the
  // driver, and gtest runs the constructor first. TearDown installs null again while table_ is
  // still alive.
  SessionInfoTest() {
    table_.removePeerPlayer = &SessionInfoRemovedPlayer;
    table_.malloc = &SessionInfoMalloc;
    table_.free = &SessionInfoFree;
    hostCallbacks = &table_;
  }
  void SetUp() override {
    SessionFixture::SetUp();
    gSessionInfoRemoved.clear();
  }
  // The server's packets to link n since the last call.
  std::vector<WirePacket> PacketsTo(int n) {
    std::vector<WirePacket> out;
    auto& sent = Links().sent[LoopbackLinks::Handle(n)];
    for (const auto& frame : sent) out.push_back(ReadWirePacket(frame));
    // Drains the link, so the next call starts after these packets; some tests call PacketsTo just
    // for that.
    sent.clear();
    return out;
  }

 private:
  NetHostCallbackTable table_{};
};

TEST_F(SessionInfoTest, PlayersTakeTheFirstFreeIndexFromZeroAndAThirtyThirdIsRefused) {
  for (int n = 0; n < SessionInfo::kPlayers; ++n) {
    // Player n sits on link n + 1 with remote id 101 + n, so player 5 is remote id 106 in the
    // removal below.
    EXPECT_EQ(Join(n + 1, ("p" + std::to_string(n)).c_str()), n);
  }
  EXPECT_STREQ(FindPeerPersona(31), "p31");
  EXPECT_STREQ(FindPeerPersona(0), "p0");
  // No connection slot is left: nothing stays behind for the 33rd.
  PeerLinkRecord peer{LoopbackLinks::Handle(40), 0, 0, 140};
  EXPECT_EQ(AddPeerConnection(peer, 140, "late"), SessionInfo::kNoConnection);
  EXPECT_EQ(GetSessionManager().ConnectionCount(), 32);
  // The player-removed hook, then the slot is free for the next.
  Info().RemovePeer(5, 106, 0);
  EXPECT_EQ(gSessionInfoRemoved, std::vector<int32_t>{5});
  EXPECT_EQ(FindPeerPersona(5), nullptr);
  EXPECT_EQ(Join(41, "next"), 5);
  EXPECT_EQ(GetSessionManager().FindConnection(Info().GetPlayerSlot(5)->connectionId)->RemoteId(),
            141u);
  uint32_t timing[4] = {};
  EXPECT_TRUE(Info().GetConnectionTiming(5, timing));
  EXPECT_EQ(timing[0], 100u);
}

TEST_F(SessionInfoTest, APlayerSlotFreeButNoConnectionFreeAndTheReverseBothRefuse) {
  // Connections without a player (as tools make them) fill the slots first.
  for (int n = 0; n < SessionManager::kConnectionSlots; ++n) {
    GetSessionManager().AddConnection(PeerLinkRecord{}, 500 + n);
  }
  // The connection slots are full while the player slots are free. Join gets an id that finds no
  // connection and returns -1, and slot 0 must not be left marked in use.
  EXPECT_EQ(Join(1), -1);
  EXPECT_EQ(Info().GetPlayerSlot(0)->inUse, 0);
}

TEST_F(SessionInfoTest, DisconnectAllFreesEverySlotWithoutTheHook) {
  ASSERT_EQ(Join(1), 0);
  ASSERT_EQ(Join(2), 1);
  Info().DisconnectAll();
  EXPECT_TRUE(gSessionInfoRemoved.empty());
  EXPECT_EQ(GetSessionManager().ConnectionCount(), 0);
  EXPECT_EQ(Info().GetPlayerSlot(1)->inUse, 0);
  EXPECT_EQ(Info().GetPlayerSlot(1)->connectionId, SessionInfo::kNoConnection);
  // Ids go on counting.
  ASSERT_EQ(Join(3), 0);
  // The first two joins took ids 0 and 1, so this one gets 2 although it sits in player slot 0
  // again.
  EXPECT_EQ(Info().GetPlayerSlot(0)->connectionId, 2u);
}

TEST_F(SessionInfoTest, EachPlayerIsToldItsIndexOnceAndAgainWhenItAsks) {
  ASSERT_EQ(Join(1), 0);
  Tick();
  ASSERT_EQ(Join(2), 1);
  Tick();
  std::vector<WirePacket> first = PacketsTo(1);
  std::vector<WirePacket> second = PacketsTo(2);
  // The default tick of 134 ms is long enough to send each time: link 1 was there for both ticks,
  // link 2 for the second.
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].playerIndex, 0u);
  EXPECT_FALSE(first[1].playerIndex.has_value());
  EXPECT_EQ(second[0].playerIndex, 1u);
  // Player 1 asks again; player 0 does not get it.
  ConsolePacket ask(1, AckWindow{});
  ask.AskIndex();
  Links().Deliver(LoopbackLinks::Handle(2), ask.Frame());
  Tick();
  // Two ticks: the first sends before it reads the request, so its packet has no index, and the
  // second carries the answer.
  Tick();
  second = PacketsTo(2);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_FALSE(second[0].playerIndex.has_value());
  EXPECT_EQ(second[1].playerIndex, 1u);
  for (const WirePacket& p : PacketsTo(1)) EXPECT_FALSE(p.playerIndex.has_value());
}

TEST_F(SessionInfoTest, ALevelSetsOnlyTheSendersConnectionAndLevelThreeUnlocksTheWorld) {
  RecordingObject world(60, {4});  // required level 3
  ASSERT_EQ(Join(1), 0);
  ASSERT_EQ(Join(2), 1);
  Tick();
  PacketsTo(1);
  PacketsTo(2);
  const struct {
    const char* what;
    uint32_t level;
    bool worldSent;
  } cases[] = {{"knows its index", 1, false}, {"an unknown level, stored as sent", 2, false},
               {"level loaded", 3, true},     {"above", 7, true}};
  uint32_t n = 1;
  for (const auto& c : cases) {
    ConsolePacket packet(n++, AckWindow{});
    packet.Level(c.level);
    Links().Deliver(LoopbackLinks::Handle(2), packet.Frame());
    world.dirtyMask = 1;
    Tick();  // read
    EXPECT_EQ(ConnectionOf(1)->Level(), c.level) << c.what;
    EXPECT_EQ(ConnectionOf(0)->Level(), 0u) << c.what;
    world.dirtyMask = 1;
    Tick();
    const std::vector<WirePacket> packets = PacketsTo(2);
    bool sawWorld = false;
    // ReadWirePacket stops at the first id that is not one of the two singletons, so one entry in
    // otherIds is enough and the packet's ok flag stays false.
    for (const WirePacket& p : packets) sawWorld |= !p.otherIds.empty();
    EXPECT_EQ(sawWorld, c.worldSent) << c.what;
  }
}

struct OwnershipCase {
  const char* what;
  bool madeHere;
  uint8_t owner;
  bool remoteOwned;
  bool ownedByZero;
  bool ownedByOwner;
};

TEST_F(SessionInfoTest, TheServerIsNeverAPlayer) {
  const OwnershipCase cases[] = {
      {"the server's own, owner 0", true, 0, false, false, false},
      {"the server's own, owner 255", true, 255, false, false, false},
      {"player 0's", false, 0, true, true, true},
      {"player 3's", false, 3, true, false, true},
      {"nobody's, named by a message", false, 255, false, false, true},
  };
  for (const OwnershipCase& c : cases) {
    std::unique_ptr<RecordingObject> object =
        c.madeHere ? std::make_unique<RecordingObject>(60, std::vector<int>{4}, c.owner)
                   : std::make_unique<RecordingObject>(GivenNetId{MakeNetId(c.owner, 70)},
                                                       std::vector<int>{4});
    // The owner byte alone does not decide: an object made here with owner 0 is not player 0's,
    // while the same byte in a given id makes it so. Owner 255 in a given id matches 255 but does
    // not count as remote.
    EXPECT_EQ(IsRemoteOwned(*object), c.remoteOwned) << c.what;
    EXPECT_EQ(IsOwnedBy(*object, 0), c.ownedByZero) << c.what;
    EXPECT_EQ(IsOwnedBy(*object, c.owner), c.ownedByOwner) << c.what;
  }
}

}  // namespace
