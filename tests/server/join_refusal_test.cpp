// A join whose memory cannot be had, through the whole join path: the server's lobby and its
// ConnApi with the server's link settings, the game network with its sessions, and members that
// link over real UDP (the scripted client's Members of tests/online/peers/conn_member.py on
// 127.0.0.2 and up, the host on 127.0.0.1 through the socket layer's local-address override).
// The allocation hooks are the server's, with one kind of block made unobtainable while a
// member joins. The library clock stands still unless the test moves it.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "easy_lobby_fake.h"
#include "net/session/net_driver.h"
#include "net/objects/net_id_registry.h"
#include "net/game/net_message_ids.h"
#include "net/session/session_info.h"
#include "net/session/session_manager.h"
#include "online/core/four_cc.h"
#include "online/core/online_hooks.h"
#include "online/links/conn_api.h"
#include "online/links/net_game_util.h"
#include "online/sockets/netconn_idle.h"
#include "online/sockets/socket_address.h"
#include "online/sockets/socket_layer.h"
#include "server/base/command_line.h"
#include "server/game_network/net_host_callbacks.h"
#include "server/online/online_pool_hooks.h"
#include "server/online/server_lobby.h"
#include "server/stats/score_counters.h"
#include "support/online_test_support.h"
#include "system/memory_manager.h"

namespace join_refusal_test {
namespace {

using online_test::ManualClock;
using online_test::PeerProcess;
using online_test::WaitUntil;

constexpr uint16_t kPort = 24658;
constexpr uint32_t kSelf = 0x7F000001;

// The blocks a join must not get: those whose allocation name ends with this tag (the online
// library names a module's blocks "<group>-<tag>"), or, for "game", the game network's.
std::string gRefused;
OnlineHookTable gServerHooks;

bool Refused(const char* name) {
  if (gRefused.empty() || gRefused == "game" || name == nullptr) return false;
  const size_t length = std::strlen(name);
  return length >= gRefused.size() &&
         std::strcmp(name + length - gRefused.size(), gRefused.c_str()) == 0;
}
void* TaggedAlloc(const char* name, size_t size, uint32_t flags) {
  return Refused(name) ? nullptr : gServerHooks.taggedAlloc(name, size, flags);
}
void* NetworkMalloc(size_t size, uint32_t flags) {
  return gRefused == "game" ? nullptr : NetHostCallbacks().malloc(size, flags);
}

struct Case {
  const char* what;
  const char* refused;
  const char* warning;  // null: the member joins all the same
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class JoinRefusalTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ResetCommandLine();
    gCommandLine.logging = true;
    clock_.SetMilliseconds(1000000);
    MemoryManager_Startup();
    saved_ = GetOnlineHookTable();
    InstallOnlineHooks(&gServerHooks);
    OnlineHookTable table = gServerHooks;
    table.taggedAlloc = TaggedAlloc;
    InstallOnlineHookTable(&table);
    network_ = NetHostCallbacks();
    network_.malloc = NetworkMalloc;
    InstallNetHostHooks(&NetTuning(), &network_);
    DestroyNetDriver();
    ResetNetIdRegistry();
    RegisterNetMessageIds();
    ASSERT_NE(CreateNetDriver(), nullptr);
    GetNetDriver()->Start();
    GetSessionInfo()->SetServer();

    ASSERT_EQ(SocketCreate(2), 0);
    SocketControl(nullptr, FourCC("ladr"), static_cast<int32_t>(kSelf), nullptr, nullptr);
    NetConnIdleReset();
    ConnApiSetModules(nullptr);
    ConnApiSetMangleHost(nullptr);
    NetGameUtilSetConstructors(nullptr);

    services_ = easy_lobby_test::FakeServices(&fake_);
    services_.connCreate = [](int32_t port, int32_t max, ConnApiCallbackFn fn, void* ref) {
      return ConnApiCreate(port, max, fn, ref);
    };
    services_.connDestroy = ConnApiDestroy;
    services_.connControl = ConnApiControl;
    services_.connOnline = ConnApiOnline;
    services_.connConnect = ConnApiConnect;
    services_.connDisconnect = ConnApiDisconnect;
    services_.connStatus = ConnApiStatus;
    services_.connClients = ConnApiGetClientList;
    std::strcpy(fake_.self.name, "host");
    lobby_ = std::make_unique<ServerLobby>(&services_);
    lobby_->Configure(easy_lobby_test::TestConfig());
    ASSERT_EQ(lobby_->CreateLobby(), kEasyOk);
    ASSERT_EQ(lobby_->SetupGame(kEasyModeHost, kPort, false, 0), kEasyOk);
    conn_ = lobby_->Conn();
    ASSERT_NE(conn_, nullptr);
    ConnApiControl(conn_, FourCC("auto"), 0, 0, nullptr);
    members_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        "python3", std::string(AGFX_SOURCE_DIR) + "/tests/online/peers/conn_member.py"});
  }

  void TearDown() override {
    gRefused.clear();
    for (int index = 0; index < SessionInfo::kPlayers; ++index) {
      GetScoreCounterTable().Release(index);
    }
    // The connections go before the links they send on.
    DestroyNetDriver();
    lobby_.reset();
    members_.reset();
    ResetNetIdRegistry();
    InstallNetHostHooks(nullptr, nullptr);
    SocketControl(nullptr, FourCC("ladr"), 0, nullptr, nullptr);
    NetConnIdleReset();
    SocketDestroy(0);
    // The library's last blocks go back through the hooks they came from.
    InstallOnlineHookTable(&saved_);
    ResetCommandLine();
  }

  std::string Ask(const std::string& line) {
    members_->WriteLine(line);
    return members_->ReadLine(60);
  }

  static uint32_t Address(int member) { return kSelf + static_cast<uint32_t>(member); }
  static std::string Persona(int member) { return "member" + std::to_string(member); }

  ConnApiClientInfo Info(int member) {
    ConnApiClientInfo info{};
    info.publicAddress = Address(member);
    info.privateAddress = Address(member);
    std::snprintf(info.persona, sizeof info.persona, "%s",
                  member == 0 ? "host" : Persona(member).c_str());
    return info;
  }

  // The member's console side, which connects to the host's game port.
  void StartMember(int member) {
    const std::string address = SocketInAddrToText(Address(member));
    std::ostringstream line;
    line << "join m" << member << " " << address << " " << kPort << " "
         << SocketInAddrToText(kSelf) << " " << kPort << " " << SocketInAddrToText(kSelf) << " "
         << SocketInAddrToText(kSelf) << " " << address << " " << address;
    const std::string answer = Ask(line.str());
    ASSERT_EQ(answer.rfind("ok m" + std::to_string(member) + " ", 0), 0u) << answer;
  }

  const ConnApiClient* Client(int member) {
    const ConnApiClientList* list = ConnApiGetClientList(conn_);
    for (int i = 0; i < list->count; ++i) {
      if (Persona(member) == list->clients[i].info.persona) return &list->clients[i];
    }
    return nullptr;
  }

  // Update passes (with the server log captured) until the condition holds. A datagram that
  // reaches a UDP comm socket while its lock is busy waits for the library's timed pass, so
  // the clock moves on in 100 ms steps whenever half a second of real time brings nothing:
  // far inside the 10000 ms connect and silence limits.
  bool PassUntil(const std::function<bool()>& condition) {
    testing::internal::CaptureStdout();
    bool done = false;
    for (int step = 0; step <= 40 && !done; ++step) {
      if (step > 0) {
        now_ += 100;
        clock_.SetMilliseconds(1000000 + now_);
      }
      done = WaitUntil([&] {
        ConnApiUpdate(conn_);
        GetSessionManager().Update();
        return condition();
      }, 0.5);
    }
    log_ += testing::internal::GetCapturedStdout();
    return done;
  }

  // Its link is up and the game network holds its connection.
  bool Joined(int member) {
    const ConnApiClient* client = Client(member);
    return client != nullptr && client->gameStatus == CONNAPI_STATUS_ACTV &&
           GetSessionManager().FindByRemoteId(client->info.clientId) != nullptr;
  }

  ManualClock clock_;
  uint64_t now_ = 0;
  OnlineHookTable saved_{};
  NetHostCallbackTable network_{};
  easy_lobby_test::FakeLobby fake_;
  EasyLobbyServices services_{};
  std::unique_ptr<ServerLobby> lobby_;
  ConnApiRef* conn_ = nullptr;
  std::unique_ptr<PeerProcess> members_;
  std::string log_;
};

// Members 1 and 2 play; member 3 joins while its blocks cannot be had and is refused with one
// WARNING (no socket of its own is needed on the game port the others hold open, so that lack
// refuses nobody); member 4 joins after it. Then every console in the game gets its player
// index from the game network, and a refused member holds nothing: no ConnApi record, no
// player slot.
TEST_P(JoinRefusalTest, AMemberWhoseBlocksCannotBeHadIsRefusedAndTheOthersPlay) {
  const Case& c = GetParam();
  const bool refused = c.warning != nullptr;
  const ConnApiClientInfo list[2] = {Info(0), Info(1)};
  StartMember(1);
  ConnApiHost(conn_, list, 2, 0x5E55);
  ASSERT_TRUE(PassUntil([&] { return Joined(1); })) << log_;
  StartMember(2);
  const ConnApiClientInfo second = Info(2);
  ConnApiAddClient(conn_, &second);
  ASSERT_TRUE(PassUntil([&] { return Joined(2); })) << log_;

  gRefused = c.refused;
  StartMember(3);
  const ConnApiClientInfo third = Info(3);
  ConnApiAddClient(conn_, &third);
  ASSERT_TRUE(PassUntil([&] { return refused ? Client(3) == nullptr : Joined(3); })) << log_;
  gRefused.clear();

  StartMember(4);
  const ConnApiClientInfo fourth = Info(4);
  ConnApiAddClient(conn_, &fourth);
  ASSERT_TRUE(PassUntil([&] { return Joined(4); })) << log_;

  const std::string thirdLine = refused
      ? "WARNING:\tPlayer 'member3' " + std::string(c.warning) + "\n"
      : "PLAYER:\tPlayer 'member3' has joined the server\n";
  EXPECT_EQ(log_, "PLAYER:\tPlayer 'member1' has joined the server\n"
                  "PLAYER:\tPlayer 'member2' has joined the server\n" + thirdLine +
                  "PLAYER:\tPlayer 'member4' has joined the server\n");
  const std::vector<int> playing =
      refused ? std::vector<int>{1, 2, 4} : std::vector<int>{1, 2, 3, 4};
  EXPECT_EQ(GetSessionManager().ConnectionCount(), static_cast<int>(playing.size()));
  for (size_t index = 0; index < playing.size(); ++index) {
    EXPECT_STREQ(FindPeerPersona(static_cast<int32_t>(index)), Persona(playing[index]).c_str())
        << index;
  }
  // The game network's first packets reach each of them over its link.
  for (int member : playing) {
    std::string answer = "none";
    EXPECT_TRUE(PassUntil([&] {
      answer = Ask("recv m" + std::to_string(member) + " 0.1");
      return answer != "none";
    })) << member;
    EXPECT_EQ(answer.rfind("recv ", 0), 0u) << answer;
    EXPECT_EQ(Client(member)->gameStatus, CONNAPI_STATUS_ACTV) << member;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, JoinRefusalTest,
    ::testing::Values(
        Case{"utility", "ngut", "could not join the server: no memory or socket for its link"},
        Case{"comm", "cudp", "could not join the server: no memory or socket for its link"},
        Case{"socket", "dsoc", nullptr},
        Case{"link", "nglk", "could not join the server: no memory or socket for its link"},
        Case{"game", "game", "could not join the server: no memory for its game connection"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace join_refusal_test
