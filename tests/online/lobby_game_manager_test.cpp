// The lobby game manager against the stand-in of the online service, with a real ConnApi on
// 127.0.0.1 (the socket layer's local-address override) and the scripted client's members
// on 127.0.0.2 and up, which find their links from the game's record alone. All in the test
// program's private network namespace; the library clock moves only when a test moves it.

#include "online/lobby/lobby_game_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "online/links/conn_api.h"
#include "online/core/four_cc.h"
#include "online/lobby/lobby_login.h"
#include "online/links/net_game_util.h"
#include "online/sockets/netconn_idle.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"
#include "support/standin_peer.h"

namespace lobby_game_manager_test {
namespace {

using online_test::ManualClock;
using online_test::PeerProcess;
using online_test::StandInPeer;
using online_test::WaitUntil;
using Json = nlohmann::json;

constexpr uint16_t kPort = 24658;
constexpr uint32_t kSelf = 0x7F000001;

struct Event {
  int32_t index, type, from, to;
};

class LobbyGameManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    clock_.SetMilliseconds(1000000);
    ASSERT_EQ(SocketCreate(2), 0);
    SocketControl(nullptr, FourCC("ladr"), static_cast<int32_t>(kSelf), nullptr, nullptr);
    NetConnIdleReset();
    ConnApiSetModules(nullptr);
    NetGameUtilSetConstructors(nullptr);
    ASSERT_TRUE(peer_.Request({{"op", "account"}, {"name", "srv"}, {"pass", "secret"}, {"personas", {"Server"}}})
                    .value("ok", false));
    redirector_ = peer_.Listen("redirector");
    peer_.Listen("lobby");
    api_ = LobbyApiCreate("VERS=agfx-test", nullptr, nullptr, FourCC("test"));
    ASSERT_NE(api_, nullptr);
    conn_ = ConnApiCreate(kPort, 8, OnConnEvent, this);
    ASSERT_NE(conn_, nullptr);
    ConnApiControl(conn_, FourCC("vset"), 0, 0, nullptr);
    ConnApiControl(conn_, FourCC("auto"), 0, 0, nullptr);
    ConnApiControl(conn_, FourCC("rcbk"), 1, 0, nullptr);
    uint8_t block[kConnApiBlockSize] = {};
    ConnApiOnline(conn_, "game", "Server", block);
    manager_ = LobbyGameManagerCreate(api_, conn_);
    ASSERT_NE(manager_, nullptr);
    LobbyGameManagerSetPersona(manager_, "Server");
  }
  void TearDown() override {
    LobbyGameManagerDestroy(manager_);
    members_.reset();
    if (conn_ != nullptr) ConnApiDestroy(conn_);
    if (api_ != nullptr) LobbyApiDestroy(api_);
    SocketControl(nullptr, FourCC("ladr"), 0, nullptr, nullptr);
    NetConnIdleReset();
    SocketDestroy(0);
  }

  static void OnConnEvent(ConnApiRef*, const ConnApiCbInfo* e, void* self) {
    static_cast<LobbyGameManagerTest*>(self)->events_.push_back({e->clientIndex, e->type, e->oldStatus, e->newStatus});
  }
  static void OnGame(LobbyApi*, const LobbyApiMessage* message, void* self) {
    char code[5];
    FourCCToText(message->command, code);
    static_cast<LobbyGameManagerTest*>(self)->game_.push_back(std::string(code) + ":" +
                                                              std::to_string(message->result));
  }

  // Lobby, ConnApi and the idle callbacks, in real time until the condition holds; the
  // library clock moves on 100 ms whenever half a second brings nothing (a datagram that
  // met a busy lock waits for a timed pass), far inside every time-out.
  bool Drive(const std::function<bool()>& condition, int steps = 60) {
    for (int step = 0; step <= steps; ++step) {
      if (step > 0) {
        now_ += 100;
        clock_.SetMilliseconds(1000000 + now_);
      }
      if (WaitUntil(
              [&] {
                peer_.Poll();
                LobbyApiUpdate(api_);
                ConnApiUpdate(conn_);
                NetConnIdle();
                return condition();
              },
              0.5)) {
        return true;
      }
    }
    return false;
  }

  void LogIn() {
    login_ = LobbyLoginCreate(api_, nullptr);
    ASSERT_NE(login_, nullptr);
    LobbyLoginSetAuto(login_, "srv", "secret", "Server");
    ASSERT_EQ(LobbyLoginNavigate(login_, 1), 0);
    const std::string connect = "NAME=127.0.0.1 PORT=" + std::to_string(redirector_);
    ASSERT_EQ(LobbyLoginStep(login_, 1, connect.c_str(), nullptr, nullptr), 0);
    ASSERT_TRUE(Drive([&] { return LobbyLoginCurrentStep(login_) == kLobbyLoginStepDone; }));
    LobbyLoginDestroy(login_);
    login_ = nullptr;
  }

  int32_t State() { return LobbyGameStatus(manager_, FourCC("stat")); }
  int32_t Count() { return ConnApiGetClientList(conn_)->count; }
  const ConnApiClient& Client(int i) { return ConnApiGetClientList(conn_)->clients[i]; }

  // Logs in and creates the game; waits until this side hosts it.
  void Host(const std::string& text = "NAME=Arena MAXSIZE=8") {
    LogIn();
    ASSERT_GT(LobbyGameCreate(manager_, text.c_str(), OnGame, this), 0);
    ASSERT_TRUE(Drive([&] { return State() == kLobbyGameHosting; }));
    ASSERT_EQ(Count(), 1);
    EXPECT_STREQ(Client(0).info.persona, "Server");
    EXPECT_EQ(ConnApiStatus(conn_, FourCC("host"), nullptr, 0), 1);
  }

  // A control op on the stand-in's newest game; the game's record afterwards.
  std::string Game(Json request) {
    const Json reply = peer_.Request(request);
    EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
    return reply.value("record", std::string());
  }

  // A member of the newest game on `address`, its link found from the record.
  std::string AddMember(const std::string& persona, const std::string& address) {
    const std::string record = Game({{"op", "game_member"}, {"persona", persona}, {"addr", address}});
    if (members_ == nullptr) {
      members_ = std::make_unique<PeerProcess>(std::vector<std::string>{
          "/usr/bin/env", std::string("PYTHONPATH=") + AGFX_TOOLS_DIR, "/usr/bin/python3", "-m", "client", "game"});
    }
    members_->WriteLine("join " + persona + " " + persona + " " + std::to_string(kPort) + " " +
                        online_test::Hex(record.data(), record.size()));
    return members_->ReadLine(20);
  }

  int Find(const std::string& persona) {
    for (int i = 0; i < Count(); ++i) {
      if (persona == Client(i).info.persona) return i;
    }
    return -1;
  }

  std::vector<std::string> EventsOf(int index) {
    std::vector<std::string> out;
    for (const Event& e : events_) {
      if (e.index == index && e.type == CONNAPI_CBTYPE_GAMEEVENT) {
        out.push_back(std::to_string(e.from) + ">" + std::to_string(e.to));
      }
    }
    return out;
  }

  // The fields the stand-in recorded for the next request of `command`.
  Json Fields(const std::string& command) {
    const Json event = peer_.WaitEvent(
        [&](const Json& e) { return e.value("event", "") == "fields" && e.value("command", "") == command; },
        [this] { LobbyApiUpdate(api_); });
    return event.value("fields", Json::object());
  }

  ManualClock clock_;
  uint64_t now_ = 0;
  StandInPeer peer_;
  uint16_t redirector_ = 0;
  LobbyApi* api_ = nullptr;
  LobbyLogin* login_ = nullptr;
  ConnApiRef* conn_ = nullptr;
  LobbyGameManager* manager_ = nullptr;
  std::unique_ptr<PeerProcess> members_;
  std::vector<Event> events_;
  std::vector<std::string> game_;
};

TEST_F(LobbyGameManagerTest, HostsAGameWhoseMembersLinkUpAndLeave) {
  Host();
  EXPECT_EQ(game_.front(), "gcre:0");
  EXPECT_NE(std::find(game_.begin(), game_.end(), "gmgr:0"), game_.end()) << "the start is told";
  EXPECT_EQ(LobbyGameStatus(manager_, FourCC("idle")), 0);

  // Members in later records are added and link up; their events reach the chained callback.
  for (const char* name : {"m1", "m2"}) {
    const std::string address = name == std::string("m1") ? "127.0.0.2" : "127.0.0.3";
    const std::string answer = AddMember(name, address);
    ASSERT_EQ(answer.rfind(std::string("ok ") + name + " $7f000001$7f000001-", 0), 0u) << answer;
  }
  const bool linked = Drive([&] {
    return Count() == 3 && Client(1).gameStatus == CONNAPI_STATUS_ACTV && Client(2).gameStatus == CONNAPI_STATUS_ACTV;
  });
  for (int i = 0; !linked && i < Count(); ++i) {
    std::fprintf(stderr, "client %d %s %08x %08x %s status %d\n", i, Client(i).info.persona, Client(i).info.publicAddress,
                 Client(i).info.privateAddress, Client(i).info.addressName, Client(i).gameStatus);
  }
  ASSERT_TRUE(linked);
  EXPECT_EQ(Find("m1"), 1);
  EXPECT_EQ(EventsOf(1), (std::vector<std::string>{"0>1", "1>3"}));
  EXPECT_EQ(EventsOf(2), (std::vector<std::string>{"0>1", "1>3"}));
  // The host counts the link up once it accepted; the member only once the accept reached it.
  members_->WriteLine("wait m2 30");
  ASSERT_EQ(members_->ReadLine(40), "state 4");
  members_->WriteLine("send m2 9 " + online_test::Hex("hi", 2));
  EXPECT_EQ(members_->ReadLine(30), "sent 1");

  // A locked manager holds the change until the last unlock.
  ASSERT_EQ(LobbyGameControl(manager_, FourCC("lock"), 1), 0);
  ASSERT_EQ(LobbyGameControl(manager_, FourCC("lock"), 1), 0);
  Game({{"op", "game_member"}, {"persona", "m3"}, {"addr", "127.0.0.4"}});
  ASSERT_TRUE(Drive([&] { return manager_->pendingHeld != 0; }));
  EXPECT_EQ(Count(), 3);
  ASSERT_EQ(LobbyGameControl(manager_, FourCC("lock"), 0), 0);
  EXPECT_EQ(Count(), 3);
  ASSERT_EQ(LobbyGameControl(manager_, FourCC("lock"), 0), 0);
  EXPECT_EQ(Count(), 4);
  EXPECT_STREQ(Client(3).info.persona, "m3");
  EXPECT_EQ(LobbyGameControl(manager_, FourCC("lock"), 0), -1);

  // The start: 'gsta' and '+ses' keep the list.
  game_.clear();
  ASSERT_GT(LobbyGameStart(manager_, "", OnGame, this), 0);
  ASSERT_TRUE(Drive([&] { return !game_.empty(); }));
  EXPECT_EQ(game_.front(), "gsta:0");
  peer_.WaitEvent(online_test::FrameEvent("out", "+ses"), [this] { LobbyApiUpdate(api_); });
  for (int i = 0; i < 5; ++i) LobbyApiUpdate(api_);
  EXPECT_EQ(Count(), 4);
  EXPECT_EQ(State(), kLobbyGameHosting);

  // A member dropped from the record leaves ConnApi with its event.
  events_.clear();
  Game({{"op", "game_drop"}, {"persona", "m1"}});
  ASSERT_TRUE(Drive([&] { return Find("m1") < 0; }));
  EXPECT_EQ(EventsOf(1), (std::vector<std::string>{"3>5"}));
  EXPECT_EQ(Count(), 3);

  // 'gdel' ends it: ConnApi leaves and the status says so.
  game_.clear();
  ASSERT_GT(LobbyLeaveGame(manager_, "", OnGame, this), 0);
  ASSERT_TRUE(Drive([&] { return State() == kLobbyGameNone; }));
  EXPECT_EQ(peer_.WaitEvent(online_test::FrameEvent("in", "gdel"), [] {}).value("command", ""), "gdel");
  EXPECT_EQ(ConnApiStatus(conn_, FourCC("ingm"), nullptr, 0), 0);
  EXPECT_EQ(manager_->status, kLobbyGameStatusEnded);
  EXPECT_EQ(LobbyGameStatus(manager_, FourCC("idle")), 1);
}

TEST_F(LobbyGameManagerTest, RecordWithoutOwnPersonaEndsTheGame) {
  Host();
  Game({{"op", "game_drop"}, {"persona", "Server"}});
  ASSERT_TRUE(Drive([&] { return State() == kLobbyGameNone; }));
  EXPECT_EQ(manager_->status, kLobbyGameStatusEnded);
  EXPECT_EQ(game_.back(), "gmgr:3");
  EXPECT_EQ(ConnApiStatus(conn_, FourCC("ingm"), nullptr, 0), 0);
}

TEST_F(LobbyGameManagerTest, CallsInTheWrongStateSendNothing) {
  LogIn();
  const struct {
    const char* what;
    std::function<int32_t()> call;
  } idle[] = {
      {"start", [&] { return LobbyGameStart(manager_, "", nullptr, nullptr); }},
      {"leave", [&] { return LobbyLeaveGame(manager_, "", nullptr, nullptr); }},
      {"find address", [&] { return LobbyGameFindAddress(manager_, "m1", nullptr, nullptr, nullptr); }},
  };
  for (const auto& c : idle) EXPECT_EQ(c.call(), kLobbyGameWrongState) << c.what;

  ASSERT_GT(LobbyGameCreate(manager_, "NAME=Arena", nullptr, nullptr), 0);
  ASSERT_TRUE(Drive([&] { return State() == kLobbyGameHosting; }));
  const struct {
    const char* what;
    std::function<int32_t()> call;
  } hosting[] = {
      {"create", [&] { return LobbyGameCreate(manager_, "NAME=Other", nullptr, nullptr); }},
      {"join", [&] { return LobbyGameJoin(manager_, "NAME=Other", nullptr, nullptr); }},
      {"quick join", [&] { return LobbyGameQuickJoin(manager_, "", nullptr, nullptr); }},
      {"join by request", [&] { return LobbyGameRequest(manager_, FourCC("gjoi"), "", nullptr, nullptr); }},
  };
  for (const auto& c : hosting) EXPECT_EQ(c.call(), kLobbyGameWrongState) << c.what;
  // Other commands go straight to the lobby API.
  EXPECT_GT(LobbyGameRequest(manager_, FourCC("sele"), "GAMES=1", nullptr, nullptr), 0);
  EXPECT_GT(LobbyGameFindAddress(manager_, "Server", "unused", nullptr, nullptr), 0);
  EXPECT_EQ(Fields("madr").value("PERS", ""), "Server");

  int created = 0, joined = 0;
  for (const Json& e : peer_.events()) {
    if (e.value("event", "") != "frame" || e.value("dir", "") != "in") continue;
    created += e.value("command", "") == "gcre";
    joined += e.value("command", "") == "gjoi" || e.value("command", "") == "gqwk" || e.value("command", "") == "gsta";
  }
  EXPECT_EQ(joined, 0);
  EXPECT_LE(created, 1);
}

TEST_F(LobbyGameManagerTest, HostMigrationAsksForItsSystemFlagAndTextsAreNotCut) {
  LogIn();
  ASSERT_EQ(LobbyGameControl(manager_, FourCC("mgrt"), 1), 0);
  ASSERT_GT(LobbyGameCreate(manager_, "NAME=Arena SYSFLAGS=1", nullptr, nullptr), 0);
  EXPECT_EQ(Fields("gcre").value("SYSFLAGS", ""), "8193");
  ASSERT_TRUE(Drive([&] { return State() == kLobbyGameHosting; }));
  ASSERT_GT(LobbyLeaveGame(manager_, "", nullptr, nullptr), 0);
  ASSERT_TRUE(Drive([&] { return State() == kLobbyGameNone; }));

  ASSERT_EQ(LobbyGameControl(manager_, FourCC("mgrt"), 0), 0);
  ASSERT_GT(LobbyGameCreate(manager_, "NAME=Arena SYSFLAGS=1", nullptr, nullptr), 0);
  EXPECT_EQ(Fields("gcre").value("SYSFLAGS", ""), "1");
  ASSERT_TRUE(Drive([&] { return State() == kLobbyGameHosting; }));
  ASSERT_GT(LobbyLeaveGame(manager_, "", nullptr, nullptr), 0);
  ASSERT_TRUE(Drive([&] { return State() == kLobbyGameNone; }));

  // 511 characters go; 512 are refused, never cut.
  const std::string name = "NAME=Arena PARAMS=";
  EXPECT_EQ(LobbyGameCreate(manager_, (name + std::string(512 - name.size(), 'x')).c_str(), nullptr, nullptr),
            kLobbyApiRefused);
  ASSERT_EQ(LobbyGameControl(manager_, FourCC("mgrt"), 1), 0);
  EXPECT_EQ(LobbyGameCreate(manager_, (name + std::string(511 - name.size(), 'x')).c_str(), nullptr, nullptr),
            kLobbyApiRefused)
      << "the added flag would make it too long";
  ASSERT_EQ(LobbyGameControl(manager_, FourCC("mgrt"), 0), 0);
  EXPECT_GT(LobbyGameCreate(manager_, (name + std::string(511 - name.size(), 'x')).c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(Fields("gcre").value("NAME", ""), "Arena");
}

// A start while ConnApi still holds an older game waits in state 2; once ConnApi is out, the
// idle step starts the held game, which then hosts and can be started.
TEST_F(LobbyGameManagerTest, StartWaitsForConnApiToLeaveItsOldGame) {
  LogIn();
  ConnApiClientInfo old{};
  old.publicAddress = kSelf;
  old.privateAddress = kSelf;
  std::snprintf(old.persona, sizeof old.persona, "Server");
  ConnApiHost(conn_, &old, 1, 7);
  ASSERT_EQ(ConnApiStatus(conn_, FourCC("ingm"), nullptr, 0), 1);

  ASSERT_GT(LobbyGameCreate(manager_, "NAME=Arena", OnGame, this), 0);
  ASSERT_TRUE(Drive([&] { return State() == kLobbyGameWaiting; }));
  EXPECT_EQ(LobbyGameStatus(manager_, FourCC("lock")), 1);
  for (int i = 0; i < 3; ++i) NetConnIdle();
  EXPECT_EQ(State(), kLobbyGameWaiting) << "ConnApi is still in its game";

  ConnApiDisconnect(conn_);
  ASSERT_TRUE(Drive([&] { return State() != kLobbyGameWaiting; }));
  EXPECT_EQ(State(), kLobbyGameHosting);
  EXPECT_EQ(LobbyGameStatus(manager_, FourCC("lock")), 0);
  EXPECT_EQ(ConnApiStatus(conn_, FourCC("host"), nullptr, 0), 1);
  EXPECT_EQ(Count(), 1);
  EXPECT_GT(LobbyGameStart(manager_, "", nullptr, nullptr), 0);
}

// A record under another host: every link goes, the manager waits for ConnApi and then
// joins the game under its new host.
TEST_F(LobbyGameManagerTest, HostChangeDisconnectsAndRejoinsUnderTheNewHost) {
  Host();
  const std::string answer = AddMember("m1", "127.0.0.2");
  ASSERT_EQ(answer.rfind("ok m1 ", 0), 0u) << answer;
  ASSERT_TRUE(Drive([&] { return Count() == 2 && Client(1).gameStatus == CONNAPI_STATUS_ACTV; }));

  Game({{"op", "game_host"}, {"persona", "m1"}});
  ASSERT_TRUE(Drive([&] { return State() == kLobbyGameJoined; }));
  EXPECT_EQ(ConnApiStatus(conn_, FourCC("ingm"), nullptr, 0), 1);
  EXPECT_EQ(ConnApiStatus(conn_, FourCC("host"), nullptr, 0), 0);
  EXPECT_EQ(LobbyGameStatus(manager_, FourCC("lock")), 0);
  EXPECT_EQ(Count(), 2);
  // Joined, this side may leave but not start.
  EXPECT_EQ(LobbyGameStart(manager_, "", nullptr, nullptr), kLobbyGameWrongState);
}

}  // namespace
}  // namespace lobby_game_manager_test
