#include "server/online/server_lobby.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "easy_lobby_fake.h"
#include "host/time_source.h"
#include "net/session/net_driver.h"
#include "net/objects/net_id_registry.h"
#include "net/game/net_message_ids.h"
#include "net/session/session_info.h"
#include "net/session/session_manager.h"
#include "online/links/conn_api.h"
#include "online/core/four_cc.h"
#include "server/base/command_line.h"
#include "server/match/admin_commands.h"
#include "server/stats/score_counters.h"
#include "support/online_test_support.h"

namespace {

using easy_lobby_test::FakeLobby;
using easy_lobby_test::FakeServices;

class ServerLobbyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCommandLine();
    gCommandLine.logging = true;
    services = FakeServices(&fake);
    lobby = std::make_unique<ServerLobby>(&services);
    ServerLobby::Hooks hooks;
    hooks.addPeer = [this](const ConnApiClient& c) {
      added.push_back(c.info.clientId);
      return ServerLobby::PeerJoin::kAdded;
    };
    hooks.removePeer = [this](uint16_t id) { removed.push_back(id); };
    hooks.removeClient = [this](ConnApiRef*, const char* persona) { kicked.push_back(persona); };
    calendar.clock().SetUtcSeconds(1000000);
    lobby->SetHooks(std::move(hooks));
    list = const_cast<ConnApiClientList*>(services.connClients(nullptr));
    fake.connClientCount = 2;
    Client(0, "alice", 7);
    Client(1, "mallory", 9);
  }
  void TearDown() override { ResetCommandLine(); }

  void Client(int index, const char* persona, uint16_t id) {
    std::strcpy(list->clients[index].info.persona, persona);
    list->clients[index].info.clientId = id;
  }
  // Raises event 21 and gives the log.
  std::string Peer(int32_t index, int32_t type, int32_t from, int32_t to) {
    const ConnApiCbInfo info{index, type, from, to};
    testing::internal::CaptureStdout();
    lobby->OnConnApiEvent(reinterpret_cast<ConnApiRef*>(&token), &info);
    return testing::internal::GetCapturedStdout();
  }

  online_test::ManualClock calendar;
  FakeLobby fake;
  unsigned char token = 0;  // stands for a ConnApi
  EasyLobbyServices services{};
  std::unique_ptr<ServerLobby> lobby;
  ConnApiClientList* list = nullptr;
  std::vector<uint16_t> added, removed;
  std::vector<std::string> kicked;
};

TEST_F(ServerLobbyTest, JoinsAndLeavesGoToTheGameNetworkByClientId) {
  EXPECT_EQ(Peer(0, 0, 2, 3), "PLAYER:\tPlayer 'alice' has joined the server\n");
  EXPECT_EQ(added, std::vector<uint16_t>{7});
  ASSERT_FALSE(fake.connControls.empty());
  EXPECT_EQ(fake.connControls.back(), (std::pair<uint32_t, int32_t>{FourCC("rcbk"), 1}));
  EXPECT_EQ(Peer(0, 0, 3, 5), "PLAYER:\tPlayer 'alice' has left the server\n");
  EXPECT_EQ(removed, std::vector<uint16_t>{7});
  // Neither a join nor a leave.
  EXPECT_EQ(Peer(0, 0, 3, 4), "");
  EXPECT_EQ(Peer(0, 0, 2, 5), "");
  EXPECT_EQ(Peer(0, 1, 2, 3), "");
  EXPECT_EQ(Peer(5, 0, 2, 3), "");  // outside the client list
  EXPECT_EQ(added.size(), 1u);
  EXPECT_EQ(removed.size(), 1u);
}

TEST_F(ServerLobbyTest, ABannedPersonaIsRemovedInsteadOfJoining) {
  ASSERT_TRUE(lobby->Bans().Record("mallory", 0));
  ASSERT_TRUE(lobby->Bans().Record("alice", 999999));  // expired on the fixture's calendar
  EXPECT_EQ(Peer(1, 0, 2, 3), "PLAYER:\tPlayer 'mallory' has been kicked from the server\n");
  EXPECT_EQ(kicked, std::vector<std::string>{"mallory"});
  EXPECT_TRUE(added.empty());
  EXPECT_EQ(Peer(0, 0, 2, 3), "PLAYER:\tPlayer 'alice' has joined the server\n");
}

// A client whose link this side could not set up, or whom the game network could not take,
// is refused with one WARNING and removed from the game; its removal is no leave, and the
// other players' joins and leaves go on as before.
TEST_F(ServerLobbyTest, AClientTheServerCannotTakeIsRefusedWithOneWarning) {
  const std::string link =
      "WARNING:\tPlayer 'mallory' could not join the server: no memory or socket for its link\n";
  const std::string connection =
      "WARNING:\tPlayer 'mallory' could not join the server: no memory for its game connection\n";
  const std::string slot = "WARNING:\tNo player slot is free for 'mallory'\n";
  struct Case {
    const char* what;
    uint8_t flags;                  // of mallory's ConnApi record
    ServerLobby::PeerJoin joined;   // what the game network makes of her link
    int32_t from, to;               // her first event
    std::string line;
    bool thenRemoved;               // her removal closes a live link (ACTV to DISC)
  };
  const Case cases[] = {
      {"no utility", kConnApiClientNoResources, ServerLobby::PeerJoin::kAdded, 0, 5, link, false},
      {"no link", kConnApiClientNoResources, ServerLobby::PeerJoin::kAdded, 1, 5, link, false},
      {"no connection", 0, ServerLobby::PeerJoin::kNoMemory, 1, 3, connection, true},
      {"no slot", 0, ServerLobby::PeerJoin::kNoSlot, 1, 3, slot, true},
      // A link that failed on the way to the peer is no refusal: nothing is logged.
      {"unreachable", 0, ServerLobby::PeerJoin::kAdded, 2, 5, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    added.clear();
    removed.clear();
    kicked.clear();
    list->clients[1].flags = c.flags;
    ServerLobby::Hooks hooks;
    hooks.addPeer = [&](const ConnApiClient& client) {
      added.push_back(client.info.clientId);
      return client.info.clientId == 9 ? c.joined : ServerLobby::PeerJoin::kAdded;
    };
    lobby->SetHooks(std::move(hooks));

    EXPECT_EQ(Peer(0, 0, 2, 3), "PLAYER:\tPlayer 'alice' has joined the server\n");
    EXPECT_EQ(Peer(1, 0, c.from, c.to), c.line);
    EXPECT_EQ(kicked, c.line.empty() ? std::vector<std::string>{}
                                     : std::vector<std::string>{"mallory"});
    if (c.thenRemoved) {
      EXPECT_EQ(Peer(1, 0, 3, 5), "");
    }
    EXPECT_EQ(Peer(0, 0, 3, 5), "PLAYER:\tPlayer 'alice' has left the server\n");
    EXPECT_EQ(removed, std::vector<uint16_t>{7});
    // Her next link (the same client id on a later attempt) joins and leaves as anyone's.
    list->clients[1].flags = 0;
    ServerLobby::Hooks plain;
    plain.addPeer = [&](const ConnApiClient& client) {
      added.push_back(client.info.clientId);
      return ServerLobby::PeerJoin::kAdded;
    };
    lobby->SetHooks(std::move(plain));
    EXPECT_EQ(Peer(1, 0, 2, 3), "PLAYER:\tPlayer 'mallory' has joined the server\n");
    EXPECT_EQ(Peer(1, 0, 3, 5), "PLAYER:\tPlayer 'mallory' has left the server\n");
    EXPECT_EQ(removed, (std::vector<uint16_t>{7, 9}));
  }
}

TEST_F(ServerLobbyTest, FailureEventsReachTheConnectionReportOnce) {
  int lost = 0;
  ServerLobby::Hooks hooks;
  hooks.lostService = [&lost] { ++lost; };
  lobby->SetHooks(std::move(hooks));
  testing::internal::CaptureStderr();
  lobby->OnEvent(1);
  EXPECT_TRUE(lobby->ConnectionReport().OnServiceState(30));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR:\tServer has been disconnected from Tamber Nation\n");
  EXPECT_EQ(lost, 1);
  EXPECT_TRUE(lobby->ConnectionReport().Failed());
  EXPECT_TRUE(lobby->ConnectionReport().Lost());
  // Our own log-out (at shutdown, or before a new lobby phase logs in) is neither a failure
  // nor a loss, and loses the session nothing.
  ServerLobby quiet(&services);
  int quietLost = 0;
  ServerLobby::Hooks quietHooks;
  quietHooks.lostService = [&quietLost] { ++quietLost; };
  quiet.SetHooks(std::move(quietHooks));
  quiet.ConnectionReport().Silence();
  testing::internal::CaptureStderr();
  quiet.OnEvent(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(quiet.ConnectionReport().Failed());
  EXPECT_FALSE(quiet.ConnectionReport().Lost());
  EXPECT_EQ(quietLost, 0);
  // The next log-in's report hears a loss again.
  quiet.ConnectionReport().Reset();
  testing::internal::CaptureStderr();
  quiet.OnEvent(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR:\tServer has been disconnected from Tamber Nation\n");
  EXPECT_TRUE(quiet.ConnectionReport().Lost());
  EXPECT_EQ(quietLost, 1);
}

// Without a lobby game every request fails at once: the failure events run inside the
// submission, and each ban is dropped there without being recorded or left pending.
TEST_F(ServerLobbyTest, BansRefusedAtOnceDoNotStallOrRecord) {
  ASSERT_TRUE(lobby->QueueBan("eve", 3));
  EXPECT_EQ(lobby->Pending().Count(), 0);
  ASSERT_TRUE(lobby->QueueBan("trent", 0));
  EXPECT_EQ(lobby->Pending().Count(), 0);
  lobby->OnEvent(kEventUserInfo);  // no record, nothing pending
  EXPECT_EQ(lobby->Bans().Count(), 0);
}

// Without hooks of its own the lobby hands a join to the game network: the session info gives
// the first free player index from 0 and names the account behind it, the counters carry that
// account, and a leave queues the player's report and frees all of it.
TEST_F(ServerLobbyTest, ByDefaultAJoinFillsThePlayerTablesUnderTheLobbyAccount) {
  DestroyNetDriver();
  ResetNetIdRegistry();
  RegisterNetMessageIds();
  ASSERT_NE(CreateNetDriver(), nullptr);
  std::vector<int32_t> reported;
  static std::vector<int32_t>* gReported = nullptr;
  gReported = &reported;
  SessionManager::LostConnectionHooks lostHooks;
  lostHooks.queueScoreReport = [](int32_t index) { gReported->push_back(index); };
  lostHooks.playerRemoved = [](int32_t index) { GetScoreCounterTable().Release(index); };
  SessionManager::SetLostConnectionHooks(lostHooks);
  ServerLobby plain(&services);
  auto event = [&](int32_t index, int32_t from, int32_t to) {
    const ConnApiCbInfo info{index, 0, from, to};
    testing::internal::CaptureStdout();
    plain.OnConnApiEvent(reinterpret_cast<ConnApiRef*>(&token), &info);
    testing::internal::GetCapturedStdout();
  };

  event(1, 2, 3);  // mallory
  event(0, 2, 3);  // alice
  EXPECT_STREQ(FindPeerPersona(0), "mallory");
  EXPECT_STREQ(FindPeerPersona(1), "alice");
  EXPECT_STREQ(GetAdminServices().peerPersona(1), "alice");
  ASSERT_NE(GetScoreCounterTable().Find(1), nullptr);
  EXPECT_EQ(GetSessionManager().ConnectionCount(), 2);

  event(1, 3, 5);  // mallory leaves: her report, then her slot and counters are gone
  EXPECT_EQ(reported, std::vector<int32_t>{0});
  EXPECT_EQ(FindPeerPersona(0), nullptr);
  EXPECT_EQ(GetScoreCounterTable().Find(0), nullptr);
  EXPECT_STREQ(FindPeerPersona(1), "alice");
  EXPECT_EQ(GetSessionManager().ConnectionCount(), 1);

  // A second join of a client already present is his leave first: one index, one connection.
  event(0, 2, 3);
  EXPECT_EQ(reported, (std::vector<int32_t>{0, 1}));
  EXPECT_STREQ(FindPeerPersona(0), "alice");
  EXPECT_EQ(FindPeerPersona(1), nullptr);
  EXPECT_EQ(GetSessionManager().ConnectionCount(), 1);

  SessionManager::SetLostConnectionHooks({});
  GetScoreCounterTable().Release(0);
  DestroyNetDriver();
  ResetNetIdRegistry();
}

// The pending bans run on the online library's millisecond tick (the time source's): an answer
// that never comes holds the first ban for 30 s, no longer, and the next one goes out then. A
// clock that never moves would hold it for the rest of the run.
TEST_F(ServerLobbyTest, AnUnansweredBanTimesOutOnTheLibrarysTick) {
  ManualTimeSource clock(int64_t{5000} * kNanosecondsPerMillisecond);
  SetTimeSource(&clock);
  {
    ServerLobby plain(&services);
    plain.Configure(easy_lobby_test::TestConfig());
    ASSERT_EQ(plain.CreateLobby(), kEasyOk);
    ASSERT_EQ(plain.SetupGame(kEasyModeHost, 3658, false, 0), kEasyOk);
    fake.requests.clear();
    ASSERT_TRUE(plain.QueueBan("silent", 0));
    ASSERT_TRUE(plain.QueueBan("next", 0));
    ASSERT_EQ(fake.Commands(), std::vector<uint32_t>{FourCC("gban")});
    clock.Advance(int64_t{PendingBans::kAnswerTimeoutMs - 1} * kNanosecondsPerMillisecond);
    plain.UpdateBans();
    EXPECT_EQ(plain.Pending().Count(), 2);
    EXPECT_FALSE(plain.Bans().IsBanned("silent", std::time(nullptr)));
    clock.Advance(kNanosecondsPerMillisecond);
    plain.UpdateBans();
    EXPECT_TRUE(plain.Bans().IsBanned("silent", std::time(nullptr)));
    EXPECT_EQ(plain.Pending().Count(), 1);
    ASSERT_EQ(fake.Commands(), (std::vector<uint32_t>{FourCC("gban"), FourCC("gban")}));
    EXPECT_NE(fake.requests.back().text.find("BAN=next"), std::string::npos) << fake.requests.back().text;
    plain.DestroyLobby();
  }
  SetTimeSource(nullptr);
}

}  // namespace
