// The round end and the session clock: their messages and states against the Python client's
// table (tests/tools/throw_cases.py), and on an injected clock the pings a console sends: kept
// in its own record or the first stale one, answered to it alone for ten seconds, one live
// record a peer, void when not finite, forgotten when he leaves.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "net/game/avatar_manager.h"
#include "net/game/join_handshake.h"
#include "net/game/net_managers.h"
#include "net/game/net_round_clock.h"
#include "net/game/round_end_broadcast.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/session/session_manager.h"
#include "net/wire/bit_stream.h"
#include "net_avatar_support.h"

namespace {

using net_avatar_test::AvatarWorld;

double gClockNow = 0.0;
double ClockNow() { return gClockNow; }

uint32_t ClockWord(float v) {
  uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

float ClockFloat(const std::string& hex) {
  const uint32_t bits = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
  float v = 0.0f;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

std::string ClockHex(const BitStream& s) {
  std::string out;
  char byte[3];
  for (int i = 0; i < s.GetByteLength(); ++i) {
    std::snprintf(byte, sizeof byte, "%02x", s.GetData()[i]);
    out += byte;
  }
  return out;
}

class RoundClock : public testing::Test {
 protected:
  void SetUp() override {
    gClockNow = 0.0;
    SetNetClockSource(&ClockNow);
    RegisterNetMessageHandler(kNetMessageIdChat, &RefuseUnbuiltFamily);
    CreateNetManagers();
    clock_ = GetNetClock();
    ASSERT_NE(clock_, nullptr);
    RoundEndBroadcast::Reset();
    world_.sent.clear();
  }
  void TearDown() override {
    DestroyNetManagers();
    SetNetClockSource(nullptr);
  }

  // A console's clock message as the dispatcher hands it over.
  void Ping(uint8_t sender, float sendTime, float estimate) {
    BitStream s;
    s.WriteBool(false);
    s.WriteBool(true);
    s.WriteBits(ClockWord(sendTime), 32);
    s.WriteBits(ClockWord(estimate), 32);
    s.WriteBool(false);
    const int bits = s.GetPosition();
    s.SetPosition(0);
    NetClock::OnMessage(sender, &s, clock_, false);
    EXPECT_EQ(s.GetPosition(), bits);
  }
  // What the clock's state tells that peer: its answer's send time, or NaN for none.
  float AnswerFor(uint8_t peer) {
    BitStream s;
    clock_->PackUpdate(peer, s, 0xFFFFFFFF, false);
    s.SetPosition(0);
    ClockMessage m;
    EXPECT_TRUE(ReadClockMessage(s, m));
    return m.hasAnswer ? m.answer[0] : std::numeric_limits<float>::quiet_NaN();
  }
  int LiveRecordsOf(uint8_t peer) const {
    int n = 0;
    for (int i = 0; i < NetClock::kPingRecords; ++i) {
      const NetClock::PingRecord& r = clock_->Record(i);
      n += r.peer == peer && r.receiveTime > static_cast<float>(clock_->Now() - 10.0) ? 1 : 0;
    }
    return n;
  }

  AvatarWorld world_;
  NetClock* clock_ = nullptr;
};

TEST_F(RoundClock, CaseTableOfThePythonClient) {
  std::ifstream in(std::string(AGFX_SOURCE_DIR) + "/tests/net/data/throw_cases.txt");
  ASSERT_TRUE(in) << "the table of tests/tools/throw_cases.py";
  int roundEnds = 0, clocks = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string kind, name, bar, hex, word;
    fields >> kind >> name;
    SCOPED_TRACE(line);
    if (kind == "roundend") {
      RoundEndValues v;
      std::string winner, delay;
      int flags[4] = {};
      int64_t next = 0;
      int bits = 0;
      fields >> v.winningTeam >> winner >> delay >> flags[0] >> flags[1] >> flags[2] >>
          flags[3] >> next >> bar >> hex >> bits;
      ASSERT_FALSE(fields.fail());
      v.winnerNetId = winner == "-" ? kNoNetId : static_cast<uint32_t>(std::stoul(winner, nullptr, 16));
      v.delayTicks = ClockFloat(delay);
      // Any value not zero is a set flag.
      v.freeze = static_cast<uint8_t>(flags[0] * 3);
      v.outcome = static_cast<uint8_t>(flags[1]);
      v.changeMap = static_cast<uint8_t>(flags[2] * 7);
      v.restart = static_cast<uint8_t>(flags[3]);
      v.nextMapCode = static_cast<uint32_t>(next);
      BitStream out;
      WriteRoundEnd(out, v);
      EXPECT_EQ(out.GetPosition(), bits);
      EXPECT_EQ(ClockHex(out), hex);
      out.SetPosition(0);
      RoundEndValues read;
      ASSERT_TRUE(ReadRoundEnd(out, read));
      EXPECT_EQ(read.winnerNetId, v.winnerNetId);
      EXPECT_EQ(read.nextMapCode, v.nextMapCode);
      EXPECT_EQ(read.changeMap, flags[2]);
      ++roundEnds;
    } else if (kind == "clock") {
      std::string jump, now, latency, send, estimate, receive;
      int bits = 0;
      fields >> jump >> now >> latency >> send >> estimate >> receive >> bar >> hex >> bits;
      ASSERT_FALSE(fields.fail());
      DestroyNetManagers();
      gClockNow = 0.0;
      CreateNetManagers();
      clock_ = GetNetClock();
      if (send != "-") {
        gClockNow = ClockFloat(receive);
        clock_->StorePing(4, ClockFloat(send), ClockFloat(estimate));
      }
      gClockNow = ClockFloat(now);
      BitStream out;
      clock_->PackUpdate(4, out, NetClock::kDirtyJump | NetClock::kDirtyPing | NetClock::kDirtyAnswer,
                         false);
      EXPECT_EQ(out.GetPosition(), bits);
      EXPECT_EQ(ClockHex(out), hex);
      ++clocks;
    }
  }
  EXPECT_GE(roundEnds, 5);
  EXPECT_GE(clocks, 3);
}

TEST_F(RoundClock, APingIsAnsweredToItsConsoleAloneForTenSeconds) {
  gClockNow = 5.0;
  Ping(3, 41.5f, 42.0f);
  EXPECT_EQ(AnswerFor(3), 41.5f);
  EXPECT_TRUE(std::isnan(AnswerFor(4)));
  // The state written says what it wrote: each part, and all from bit 8 on for a full update.
  BitStream s;
  EXPECT_EQ(clock_->PackUpdate(3, s, NetClock::kDirtyAnswer, false), NetClock::kDirtyAnswer);
  EXPECT_EQ(clock_->PackUpdate(3, s, 0, true), 0xFFFFFF00u);
  gClockNow = 15.0;  // exactly ten seconds: no longer answered
  EXPECT_TRUE(std::isnan(AnswerFor(3)));
  // Past that, its stale record takes the next ping, of anyone.
  gClockNow = 15.5;
  Ping(7, 1.0f, 2.0f);
  EXPECT_EQ(clock_->Record(0).peer, 7);
  EXPECT_EQ(AnswerFor(7), 1.0f);
}

TEST_F(RoundClock, EachPeerHoldsOneLiveRecordAndNoPeerPastTheTable) {
  gClockNow = 0.0;
  Ping(3, 1.0f, 1.0f);
  gClockNow = 1.0;
  Ping(5, 2.0f, 2.0f);
  // A repeat replaces its peer's record.
  Ping(5, 3.0f, 3.0f);
  EXPECT_EQ(LiveRecordsOf(5), 1);
  EXPECT_EQ(AnswerFor(5), 3.0f);
  // Once 3's record is stale, 5's next ping takes it, and 5's later record is emptied.
  gClockNow = 10.5;
  Ping(5, 4.0f, 4.0f);
  EXPECT_EQ(clock_->Record(0).peer, 5);
  EXPECT_EQ(clock_->Record(1).receiveTime, NetClock::kEmptyReceive);
  EXPECT_EQ(LiveRecordsOf(5), 1);
  EXPECT_EQ(AnswerFor(5), 4.0f);
  // Every player index has its record; an index past them has none.
  for (uint8_t peer = 0; peer < 32; ++peer) Ping(peer, peer, peer);
  for (uint8_t peer = 0; peer < 32; ++peer) EXPECT_EQ(LiveRecordsOf(peer), 1) << int{peer};
  Ping(40, 9.0f, 9.0f);
  EXPECT_TRUE(std::isnan(AnswerFor(40)));
}

TEST_F(RoundClock, AVoidPingALeaversRecordAndAConsolesOwnPartsChangeNothing) {
  gClockNow = 2.0;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Ping(3, nan, 1.0f);
  Ping(3, 1.0f, std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(AnswerFor(3)));
  Ping(3, 1.0f, 1.5f);
  OnNetPlayerRemoved(3);
  EXPECT_TRUE(std::isnan(AnswerFor(3))) << "a newcomer at his index gets nothing of his";
  // A console's jump and answer are read and ignored.
  BitStream s;
  s.WriteBool(true);
  s.WriteBits(ClockWord(7.0f), 32);
  s.WriteBool(false);
  s.WriteBool(true);
  for (int i = 0; i < 3; ++i) s.WriteBits(ClockWord(1.0f), 32);
  const int bits = s.GetPosition();
  s.SetPosition(0);
  NetClock::OnMessage(2, &s, clock_, false);
  EXPECT_EQ(s.GetPosition(), bits);
  EXPECT_EQ(clock_->Jump(), 0.0f);
  EXPECT_TRUE(std::isnan(AnswerFor(2)));
  // A cut message ends the packet.
  BitStream cut;
  cut.Reset(1);
  cut.WriteBits(uint32_t{0x2}, 8);  // a ping's bit, then nothing of it
  cut.SetPosition(0);
  NetClock::OnMessage(2, &cut, clock_, false);
  EXPECT_TRUE(cut.HasReadError());
}

TEST_F(RoundClock, TheRoundEndGoesToEveryPeerAndAConsolesOneChangesNothing) {
  RoundEndValues v;
  v.winningTeam = 2;
  v.winnerNetId = MakeNetId(1, 19);
  v.delayTicks = 299.7f;
  v.changeMap = 1;
  v.nextMapCode = 245;
  RoundEndBroadcast::Send(v, kAllPeers);
  ASSERT_EQ(world_.sent.size(), 1u);
  const SentMessage& m = world_.sent[0];
  EXPECT_EQ(m.target, GetNetRoundEnd()->NetId());
  EXPECT_EQ(m.mask, kAllPeers);
  BitStream s = net_avatar_test::Message({m.bytes, m.bits});
  RoundEndValues read;
  ASSERT_TRUE(ReadRoundEnd(s, read));
  EXPECT_EQ(s.GetPosition(), m.bits);
  EXPECT_EQ(read.winnerNetId, v.winnerNetId);
  EXPECT_EQ(read.nextMapCode, 245u);
  EXPECT_EQ(read.changeMap, 1);
  world_.sent.clear();
  s.SetPosition(0);
  NetRoundEnd::OnMessage(1, &s, GetNetRoundEnd(), false);
  EXPECT_EQ(s.GetPosition(), m.bits);
  EXPECT_FALSE(s.HasReadError());
  EXPECT_TRUE(world_.sent.empty());
  EXPECT_EQ(RoundEndBroadcast::SendCount(), 1u);
}

// A console whose join reaches its snapshot while a round end is pending learns of the round end
// after the snapshot, alone; once the level change has ended it, a joiner hears nothing of it.
TEST_F(RoundClock, AJoinerDuringTheRoundEndsDelayGetsItAfterHisSnapshot) {
  auto askSnapshot = [this](uint8_t sender) {
    BitStream s;
    s.WriteRangedInt(kJoinKindStage, 0, 1);
    s.WriteBits(uint32_t{4}, 4);
    world_.Deliver(sender, GetNetJoinHandshake(), net_avatar_test::Finish(s));
  };
  RoundEndValues v;
  v.nextMapCode = 245;
  RoundEndBroadcast::Send(v, kAllPeers);
  world_.sent.clear();
  askSnapshot(6);
  std::vector<uint32_t> families;
  for (const SentMessage& m : world_.sent) {
    if (m.messageId == NetGameEvents::kClassId || m.messageId == NetRoundEnd::kClassId) {
      families.push_back(m.messageId);
      EXPECT_EQ(m.mask, PeerMaskOf(6));
    }
  }
  EXPECT_EQ(families, (std::vector<uint32_t>{NetGameEvents::kClassId, NetRoundEnd::kClassId}));
  RoundEndBroadcast::EndPending();
  world_.sent.clear();
  askSnapshot(7);
  for (const SentMessage& m : world_.sent) EXPECT_NE(m.messageId, NetRoundEnd::kClassId);
}

// Each console hears a round end once: one whose channel was set up before the broadcast has it
// queued already, whatever the time his snapshot comes; a second request of the snapshot tells
// nothing again; a new console at a leaver's index after the broadcast is told.
TEST_F(RoundClock, NoConsoleIsToldOfTheRoundEndTwice) {
  NetSender* sender = GetNetSender();
  ASSERT_NE(sender, nullptr);
  auto roundEndsAfterSnapshot = [this](uint8_t player) {
    // Each request within the console's join budget: what is refused here is the repeat.
    GetSessionManager().Limiter().Reset();
    world_.sent.clear();
    BitStream s;
    s.WriteRangedInt(kJoinKindStage, 0, 1);
    s.WriteBits(uint32_t{4}, 4);
    world_.Deliver(player, GetNetJoinHandshake(), net_avatar_test::Finish(s));
    int ends = 0;
    for (const SentMessage& m : world_.sent) ends += m.messageId == NetRoundEnd::kClassId ? 1 : 0;
    return ends;
  };
  sender->ResetPeer(3);
  RoundEndValues v;
  v.nextMapCode = 245;
  RoundEndBroadcast::Send(v, kAllPeers);
  EXPECT_EQ(roundEndsAfterSnapshot(3), 0) << "linked before the broadcast: it is queued for him";
  sender->ResetPeer(5);
  EXPECT_EQ(roundEndsAfterSnapshot(5), 1) << "linked after it";
  EXPECT_EQ(roundEndsAfterSnapshot(5), 0) << "asked again";
  sender->RemovePeer(3);
  sender->ResetPeer(3);
  EXPECT_EQ(roundEndsAfterSnapshot(3), 1) << "a new console at the leaver's index";
}

}  // namespace
