// The lobby API's pings on the manual clock, with real echo replies from loopback addresses
// and a send hook that can swallow them: the lobby server's ping every 30000 ms and its three
// tries, the users' ping texts refreshed one user per update, user pings and their limit, and
// the selectors and shortcuts that read the lists.

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lobby_api_fixture.h"
#include "online/core/four_cc.h"
#include "online/lobby/lobby_api.h"
#include "online/lobby/lobby_list.h"
#include "online/lobby/lobby_list_store.h"
#include "online/lobby/lobby_ping_manager.h"
#include "online/sockets/socket_address.h"
#include "online/sockets/socket_layer.h"
#include "online/services/tag_field.h"
#include "support/online_test_support.h"

namespace lobby_api_ping_test {
namespace {

using lobby_api_test::Record;
using lobby_api_test::Seen;
using lobby_api_test::Sent;
using online_test::WaitUntil;

constexpr uint32_t kLobbyHost = 0x7F000001u;

std::string Key(uint32_t address) {
  alignas(4) char text[64];
  SocketAddrToHexText(text, address);
  return text;
}

std::string Field(const std::string& text, const char* key) {
  char value[128];
  TagFieldGetString(TagFieldFind(text.c_str(), key), value, sizeof value, "");
  return value;
}

// Datagrams sent, by destination; `drop` claims them sent so that none is answered.
struct Sends {
  std::map<uint32_t, int> to;
  bool drop = false;
};

int32_t SendHook(SocketRecord*, int32_t, const void*, int32_t length, const sockaddr* to, void* user) {
  auto* sends = static_cast<Sends*>(user);
  if (to != nullptr && to->sa_family == AF_INET) {
    ++sends->to[ntohl(reinterpret_cast<const sockaddr_in*>(to)->sin_addr.s_addr)];
  }
  return sends->drop ? length : 0;
}

class LobbyApiPingTest : public lobby_api_test::LobbyApiMemoryFixture {
 protected:
  void SetUp() override {
    LobbyApiMemoryFixture::SetUp();
    SocketControl(nullptr, FourCC("sdcb"), 0, reinterpret_cast<void*>(&SendHook), &sends_);
  }
  void TearDown() override {
    SocketControl(nullptr, FourCC("sdcb"), 0, nullptr, nullptr);
    LobbyApiMemoryFixture::TearDown();
  }

  // Ready, with a lobby server on the loopback, no idle time-out in sight, and the session
  // key just arrived (which asks for a ping now).
  void ReadyWithServer() {
    Ready();
    api_->lobbyAddress = kLobbyHost;
    api_->idleTimeout = 3600000;
    api_->state = FourCC("skey");
    Feed(FourCC("skey"), 0, "SKEY=$" + std::string(32, 'a') + "\n");
    ASSERT_EQ(LobbyApiStatus(api_, FourCC("stat")), FourCC("idle"));
  }

  // Updates without moving the clock until the condition holds.
  bool Settle(const std::function<bool()>& condition) {
    return WaitUntil(
        [&] {
          LobbyApiUpdate(api_);
          return condition();
        },
        20);
  }

  LobbyUserRecord* User(const char* name) {
    return const_cast<LobbyUserRecord*>(LobbyApiFindUser(api_, name));
  }

  Sends sends_;
};

TEST_F(LobbyApiPingTest, ServerPingEvery30SecondsAndThreeTries) {
  ReadyWithServer();
  ASSERT_EQ(sends_.to[kLobbyHost], 1) << "the session key asks for a ping at once";
  ASSERT_TRUE(Settle([&] { return api_->roundTrip >= 0; }));
  EXPECT_EQ(api_->roundTrip, 1) << "sent and answered on one tick: the least round trip";
  // The round trip goes back in every '~png' echo.
  Drain();
  Feed(FourCC("~png"), 0, "REF=2006.7.25-12:00:00\n");
  ASSERT_FALSE(Sent(api_->transport).empty());
  EXPECT_EQ(Field(Sent(api_->transport).back().second, "TIME"), "1");

  for (uint64_t ms = 2000; ms < 31000; ms += 1000) At(ms);
  At(30999);
  EXPECT_EQ(sends_.to[kLobbyHost], 1);
  At(31000);
  EXPECT_EQ(sends_.to[kLobbyHost], 2) << "30000 ms after the answer";
  ASSERT_TRUE(Settle([&] { return !api_->pingInFlight; }));

  // No answers from here on: each try ends at the ping module's 5000 ms and the next goes at
  // once, three in a row; then the next ping is 30000 ms after the last try.
  sends_.drop = true;
  At(61000);
  ASSERT_EQ(sends_.to[kLobbyHost], 3);
  struct Step {
    uint64_t at;
    int sends;
    int failures;
  };
  const Step steps[] = {
      {66000, 3, 0}, {66001, 4, 1}, {71001, 4, 1}, {71002, 5, 2}, {76002, 5, 2},
      {76003, 5, 0}, {101001, 5, 0}, {101002, 6, 0},
  };
  uint64_t now = 61000;
  for (const Step& step : steps) {
    while (now + 1000 < step.at) At(now += 1000);
    At(now = step.at);
    EXPECT_EQ(sends_.to[kLobbyHost], step.sends) << "at " << step.at;
    EXPECT_EQ(api_->pingFailures, step.failures) << "at " << step.at;
  }
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("stat")), FourCC("idle")) << "a silent ping is no disconnection";
}

// The users' round-robin can fill the ping module (all its records pending): a server ping
// it refuses stays due, and the server pings resume once records are free again, so the
// round trip in the '~png' echo stays fresh.
TEST_F(LobbyApiPingTest, AServerPingTheFullModuleRefusesIsSentOnceRecordsAreFree) {
  Ready();
  api_->idleTimeout = 3600000;
  api_->idleDeadline = 1000 + 3600000;
  // No user's ping may really leave: one sent while the users arrive and answered late (a
  // loaded machine) would free a record after the module filled.
  sends_.drop = true;
  Feed(FourCC("pers"), 0, "PERS=Me\n");
  for (int i = 1; i <= 40; ++i) {
    Feed(FourCC("+usr"), 0,
         "I=" + std::to_string(i) + "\nN=u" + std::to_string(i) + "\nA=127.0.1." + std::to_string(i) + "\n");
  }
  uint64_t now = 1000;
  while (api_->ping->ping->pendingCount < api_->ping->ping->maxPending && now < 5000) At(now += 100);
  ASSERT_EQ(api_->ping->ping->pendingCount, api_->ping->ping->maxPending) << "the users filled it";
  sends_.drop = false;
  api_->lobbyAddress = kLobbyHost;  // known from here on: no server ping went before
  api_->state = FourCC("skey");
  Feed(FourCC("skey"), 0, "SKEY=$" + std::string(32, 'a') + "\n");  // asks for a ping now
  ASSERT_EQ(LobbyApiStatus(api_, FourCC("stat")), FourCC("idle"));
  EXPECT_EQ(sends_.to[kLobbyHost], 0) << "refused";
  EXPECT_FALSE(api_->pingInFlight) << "nothing is on its way";
  EXPECT_TRUE(api_->pingDue);

  const uint64_t end = now + 300000;
  while (now < end) At(now += 1000);
  // One every 30000 ms once the users' pings timed out (more when an answer was late).
  EXPECT_GE(sends_.to[kLobbyHost], 9);
  ASSERT_TRUE(Settle([&] { return api_->roundTrip >= 0; }));
  Drain();
  Feed(FourCC("~png"), 0, "REF=2006.7.25-12:00:00\n");
  ASSERT_FALSE(Sent(api_->transport).empty());
  EXPECT_NE(Field(Sent(api_->transport).back().second, "TIME"), "");
}

TEST_F(LobbyApiPingTest, UsersPingTextsComeOneUserPerUpdate) {
  ReadyWithServer();
  ASSERT_TRUE(Settle([&] { return !api_->pingInFlight; }));
  Feed(FourCC("pers"), 0, "PERS=Me\n");
  ASSERT_EQ(LobbyApiStatus(api_, FourCC("logn")), 1);
  Feed(FourCC("+usr"), 0, "I=1\nN=Me\nA=127.0.0.2\n");
  Feed(FourCC("+usr"), 0, "I=2\nN=bob\nA=127.0.0.3\n");
  Feed(FourCC("+usr"), 0, "I=3\nN=eve\nA=127.0.0.4\n");
  ASSERT_NE(User("bob"), nullptr);
  ASSERT_NE(User("eve"), nullptr);

  // The clock moves on (100 ms: one more ping may go) only while no ping is in flight, so that
  // every round trip is the least one.
  const auto inFlight = [&] {
    for (int32_t i = 0; i < api_->ping->count; ++i) {
      if ((api_->ping->entries[i].status & kLobbyPingSent) != 0) return true;
    }
    return false;
  };
  uint64_t now = 1000;
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (!inFlight()) clock_.SetMilliseconds(now += 100);
        LobbyApiUpdate(api_);
        return std::string(User("bob")->pingText) == "1" && std::string(User("eve")->pingText) == "1";
      },
      20));
  EXPECT_EQ(sends_.to[0x7F000003u], 1);
  EXPECT_EQ(sends_.to[0x7F000004u], 1);
  EXPECT_EQ(sends_.to[0x7F000002u], 0) << "our own user is not pinged";
  LobbyList* users = LobbyDataList(&api_->core, kLobbyKindUsers);
  for (int32_t i = 0; i < LobbyListCount(users); ++i) {
    const auto* user = static_cast<const LobbyUserRecord*>(LobbyListNodeAt(users, i)->record);
    if (std::string(user->name) == "Me") {
      EXPECT_STREQ(user->pingText, "");
    }
  }
}

TEST_F(LobbyApiPingTest, UserPingsAnswerRefuseAndCancel) {
  std::vector<Seen> got;
  const std::string bob = Key(0x7F000003u);
  EXPECT_EQ(LobbyApiPingUser(api_, "bob", bob.c_str(), Record, &got), -1) << "offline";
  Ready();
  for (const uint32_t state : {FourCC("init"), FourCC("rdir"), FourCC("skey"), FourCC("offl")}) {
    api_->state = state;
    EXPECT_EQ(LobbyApiPingUser(api_, "bob", bob.c_str(), Record, &got), -1) << state;
  }
  api_->idleTimeout = 3600000;
  api_->idleDeadline = 1000 + 3600000;
  for (const uint32_t state : {FourCC("conn"), FourCC("idle"), FourCC("auth"), FourCC("acct")}) {
    api_->state = state;
    got.clear();
    ASSERT_EQ(LobbyApiPingUser(api_, "bob", bob.c_str(), Record, &got), 0) << state;
    ASSERT_TRUE(Settle([&] { return !got.empty(); })) << state;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command, FourCC("ping"));
    EXPECT_EQ(got[0].result, 0);
    EXPECT_EQ(Field(got[0].text, "NAME"), "bob");
    EXPECT_EQ(Field(got[0].text, "ADDR"), bob);
    EXPECT_EQ(Field(got[0].text, "PING"), "1");
    EXPECT_EQ(api_->pendingPings, 0) << state;
  }

  // Eight at most; a cancelled one is told nothing; the others time out with -1.
  api_->state = FourCC("idle");
  sends_.drop = true;
  got.clear();
  for (int i = 0; i < kLobbyApiUserPings; ++i) {
    const std::string name = "u" + std::to_string(i);
    ASSERT_EQ(LobbyApiPingUser(api_, name.c_str(), Key(0x7F000010u + i).c_str(), Record, &got), 0) << i;
  }
  EXPECT_EQ(LobbyApiPingUser(api_, "u8", Key(0x7F000020u).c_str(), Record, &got), -1);
  EXPECT_EQ(api_->pendingPings, kLobbyApiUserPings);
  LobbyApiCancelPing(api_, "u3");
  EXPECT_EQ(api_->pendingPings, kLobbyApiUserPings - 1);
  EXPECT_TRUE(got.empty()) << "a cancelled ping calls no one";
  for (uint64_t ms = 1100; ms <= 13000; ms += 100) At(ms);
  EXPECT_EQ(got.size(), static_cast<size_t>(kLobbyApiUserPings - 1));
  for (const Seen& s : got) {
    EXPECT_EQ(s.result, -1) << s.text;
    EXPECT_EQ(Field(s.text, "PING"), "0");
    EXPECT_NE(Field(s.text, "NAME"), "u3");
  }
  EXPECT_EQ(api_->pendingPings, 0);
}

// The manager holds 128 addresses: a waiting user ping whose entry goes to a newer address
// ends with -1, and the pending count falls with it; an address the manager already holds
// (the users' round-robin asked first) answers the user ping too.
TEST_F(LobbyApiPingTest, UserPingEndsWhenItsEntryIsEvictedOrShared) {
  Ready();
  api_->idleTimeout = 3600000;
  api_->idleDeadline = 1000 + 3600000;
  sends_.drop = true;
  std::vector<Seen> got;
  const std::string first = Key(0x7F000100u);
  ASSERT_EQ(LobbyApiPingUser(api_, "old", first.c_str(), Record, &got), 0);
  // The others are used later, so the first entry is the least recently used one.
  At(2000);
  for (uint32_t i = 1; i < static_cast<uint32_t>(api_->ping->maxEntries); ++i) {
    LobbyPingGet(api_->ping, Key(0x7F000100u + i).c_str(), nullptr, nullptr);
  }
  EXPECT_EQ(LobbyPingPeek(api_->ping, first.c_str()), -1);
  LobbyApiUpdate(api_);
  EXPECT_TRUE(got.empty());
  LobbyPingGet(api_->ping, Key(0x7F000300u).c_str(), nullptr, nullptr);
  EXPECT_EQ(LobbyPingPeek(api_->ping, first.c_str()), kLobbyPingGone);
  LobbyApiUpdate(api_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].result, -1);
  EXPECT_EQ(Field(got[0].text, "NAME"), "old");
  EXPECT_EQ(api_->pendingPings, 0);

  // An address already held without an answer: the user ping waits for that entry's answer.
  got.clear();
  sends_.drop = false;
  const std::string held = Key(0x7F000300u);
  ASSERT_EQ(LobbyApiPingUser(api_, "held", held.c_str(), Record, &got), 0);
  ASSERT_EQ(LobbyApiPingUser(api_, "again", held.c_str(), Record, &got), 0);
  EXPECT_EQ(api_->pendingPings, 2);
  LobbyPingForget(api_->ping, Key(0x7F000101u).c_str());  // nothing else waits in line
  for (uint32_t i = 2; i < static_cast<uint32_t>(api_->ping->maxEntries); ++i) {
    LobbyPingForget(api_->ping, Key(0x7F000100u + i).c_str());
  }
  At(2100);
  ASSERT_TRUE(Settle([&] { return got.size() == 2; }));
  for (const Seen& s : got) {
    EXPECT_EQ(s.result, 0) << s.text;
    EXPECT_EQ(Field(s.text, "PING"), "1");
  }
  EXPECT_EQ(api_->pendingPings, 0);
}

// The manager is shared: an API that goes leaves no server callback behind in it.
TEST_F(LobbyApiPingTest, DestroyedApiLeavesNoServerCallback) {
  LobbyPing* other = LobbyPingCreate(128);  // another user keeps the manager alive
  ASSERT_EQ(other, api_->ping);
  ReadyWithServer();
  sends_.drop = true;
  ASSERT_TRUE(api_->pingInFlight);
  LobbyApiDestroy(api_);
  api_ = nullptr;
  EXPECT_EQ(other->serverCallback, nullptr);
  clock_.SetMilliseconds(10000);  // the ping times out and its result is taken
  LobbyPingUpdate(other);
  LobbyPingDestroy(other);
}

TEST_F(LobbyApiPingTest, MachineAddressOfAKnownUserIsAnsweredAtOnce) {
  Ready();
  Feed(FourCC("+usr"), 0, "I=2\nN=bob\nA=127.0.0.3\n");
  Drain();
  std::vector<Seen> got;
  EXPECT_EQ(LobbyApiRequest(api_, FourCC("madr"), "PERS=bob\n", Record, &got), 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].command, FourCC("madr"));
  EXPECT_EQ(got[0].result, 0);
  EXPECT_EQ(Field(got[0].text, "MADDR"), Key(0x7F000003u));
  EXPECT_TRUE(Sent(api_->transport).empty());
  EXPECT_EQ(api_->requestCount, 0);
  // An unknown user, or no callback to answer: the request goes to the server.
  struct Case {
    const char* text;
    bool callback;
  };
  const Case cases[] = {{"PERS=eve\n", true}, {"PERS=bob\n", false}, {"", true}};
  for (const Case& c : cases) {
    got.clear();
    Drain();
    EXPECT_GT(LobbyApiRequest(api_, FourCC("madr"), c.text, c.callback ? Record : nullptr, &got), 0) << c.text;
    EXPECT_TRUE(got.empty()) << c.text;
    ASSERT_EQ(Sent(api_->transport).size(), 1u) << c.text;
    EXPECT_EQ(Sent(api_->transport)[0].first, FourCC("madr"));
  }
}

TEST_F(LobbyApiPingTest, UserCountsAndAddressSelectors) {
  Ready();
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("lcnt")), -1) << "no room list";
  Feed(FourCC("+rom"), 0, "I=1\nN=Main\nL=50\nT=3\n");
  Feed(FourCC("+rom"), 0, "I=2\nN=Side\nL=10\nT=4\n");
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("lcnt")), 7);
  // With the statistics on, the server's counters count instead.
  Feed(FourCC("sele"), 0, "MORE=0\nSLOTS=6\nSTATS=1\n");
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("slot")), 6);
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("more")), 0);
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("lcnt")), 0);
  api_->core.serverCounters[0] = 5;
  api_->core.serverCounters[1] = 6;
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("lcnt")), 11);
  Feed(FourCC("sele"), 0, "STATS=0\n");
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("lcnt")), 7);

  struct Case {
    uint32_t external;
    uint32_t local;
    intptr_t inat;
  };
  const Case cases[] = {
      {0, 0, 0}, {0x0A000001u, 0, 0}, {0, 0x0A000001u, 0}, {0x0A000001u, 0x0A000001u, 0}, {0x50000001u, 0x0A000001u, 1},
  };
  for (const Case& c : cases) {
    api_->externalAddress = c.external;
    api_->localAddress = c.local;
    EXPECT_EQ(LobbyApiStatus(api_, FourCC("inat")), c.inat) << std::hex << c.external << " " << c.local;
    EXPECT_EQ(static_cast<uint32_t>(LobbyApiStatus(api_, FourCC("extn"))), c.external);
    EXPECT_EQ(static_cast<uint32_t>(LobbyApiStatus(api_, FourCC("locl"))), c.local);
  }
}

}  // namespace
}  // namespace lobby_api_ping_test
