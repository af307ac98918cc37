// ConnApi over this library's own modules: the demangler client against the stand-in's
// demangler (tools/standin), asked only once a game link has failed to connect for 10000 ms;
// the demangler host from the setting or the service host; the tunnel built but never made.
// Game links run over fake communication modules, so that only the clock decides a time-out.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "online/links/comm_module.h"
#include "online/links/conn_api.h"
#include "online/core/four_cc.h"
#include "online/links/net_game_util.h"
#include "online/sockets/netconn_idle.h"
#include "online/core/online_hooks.h"
#include "online/core/sdk_core.h"
#include "online/sockets/socket_layer.h"
#include "fake_comm_module.h"
#include "support/online_test_support.h"
#include "support/standin_peer.h"

using namespace online_test;
using Json = nlohmann::json;

namespace conn_api_wiring_test {
namespace {

constexpr uint32_t kSession = 0x00c0ffee;

using namespace fake_comm;

ServiceIdentity Identity(const char* host) {
  ServiceIdentity identity{};
  identity.serviceHost = host;
  identity.servicePort = 10600;
  return identity;
}

ConnApiClientInfo Member(const char* persona, uint32_t address) {
  ConnApiClientInfo info{};
  info.publicAddress = address;
  info.privateAddress = address;
  std::strncpy(info.persona, persona, sizeof info.persona - 1);
  return info;
}

bool IsMangleRequest(const Json& e) { return e.value("event", "") == "mangle_request"; }

class ConnApiWiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetMilliseconds(now_);
    ASSERT_EQ(SocketCreate(2), 0);
    NetConnIdleReset();
    NetGameUtilSetConstructors(&kFakeConstructors);
    ConnApiSetModules(nullptr);
    ConnApiSetMangleHost(nullptr);
    saved_ = GetServiceIdentity();
  }
  void TearDown() override {
    if (api_ != nullptr) ConnApiDestroy(api_);
    NetGameUtilSetConstructors(nullptr);
    for (FakeModule* f : gModules) delete f;
    gModules.clear();
    ConnApiSetMangleHost(nullptr);
    SetServiceIdentity(&saved_);
    NetConnIdleReset();
    SocketDestroy(0);
  }
  void Advance(uint32_t milliseconds) { clock_.SetMilliseconds(now_ += milliseconds); }
  // Hosts "game" as "host" with one member "m1" at 10.1.1.1.
  void HostGame() {
    api_ = ConnApiCreate(3658, 4, nullptr, nullptr);
    ASSERT_NE(api_, nullptr);
    ConnApiControl(api_, FourCC("auto"), 0, 0, nullptr);
    ConnApiControl(api_, FourCC("vset"), 0, 0, nullptr);
    ConnApiOnline(api_, "game", "host", nullptr);
    const ConnApiClientInfo members[] = {Member("host", 0x0A010101 - 1), Member("m1", 0x0A010101)};
    ConnApiHost(api_, members, 2, kSession);
  }
  uint16_t GameStatus() { return ConnApiGetClientList(api_)->clients[1].gameStatus; }

  uint64_t now_ = 5000000;
  ManualClock clock_;
  ServiceIdentity saved_{};
  ConnApiRef* api_ = nullptr;
};

TEST_F(ConnApiWiringTest, TheBuiltInModulesAreTheLibrarysWithoutVoice) {
  ConnApiModules fakes{};
  ConnApiSetModules(&fakes);
  ConnApiSetModules(nullptr);
  const ConnApiModules& m = ConnApiGetModules();
  EXPECT_EQ(m.mangle.create, ConnApiProtoMangleOps().create);
  EXPECT_EQ(m.mangle.connectSocket, ConnApiProtoMangleOps().connectSocket);
  EXPECT_EQ(m.tunnel.create, ConnApiProtoTunnelOps().create);
  EXPECT_EQ(m.upnp.reference, ConnApiProtoUpnpOps().reference);
  EXPECT_EQ(m.voice.create, nullptr);
  EXPECT_EQ(m.voice.reference, nullptr);
}

TEST_F(ConnApiWiringTest, TheDemanglerHostIsTheSettingElseTheServiceHostWithoutItsMark) {
  const std::string longest(47, 'h');
  const std::string tooLong(48, 'h');
  const std::string markedLongest = "*" + longest;
  struct Case {
    const char* setting;
    const char* service;
    std::string host;
    int32_t demangling;  // 'mngl' after the online step
  } const cases[] = {
      {nullptr, "*lobby.example", "lobby.example", 1},
      {nullptr, "lobby.example", "lobby.example", 1},
      {"mangle.example", "*lobby.example", "mangle.example", 1},
      {"", "*lobby.example", "lobby.example", 1},  // empty clears the setting
      {nullptr, markedLongest.c_str(), longest, 1},
      {nullptr, tooLong.c_str(), "", 0},           // never cut to another name
      {tooLong.c_str(), "*lobby.example", "", 0},
      {nullptr, nullptr, "", 0},
      {nullptr, "*", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "(none)") + " / " + (c.service ? c.service : "(none)"));
    const ServiceIdentity identity = Identity(c.service);
    SetServiceIdentity(&identity);
    ConnApiSetMangleHost(c.setting);
    char host[kConnApiHostSize] = "untouched";
    ConnApiDefaultMangleHost(host, sizeof host);
    EXPECT_EQ(std::string(host), c.host);
    ConnApiRef* api = ConnApiCreate(3658, 4, nullptr, nullptr);
    ASSERT_NE(api, nullptr);
    ConnApiOnline(api, "game", "host", nullptr);
    EXPECT_EQ(ConnApiStatus(api, FourCC("mngl"), nullptr, 0), c.demangling);
    ConnApiDestroy(api);
  }
}

// The whole road: no lookup while the direct attempt may still connect; past 10000 ms the link
// goes to the demangler under the game's session text; the learned address is tried, and its
// success is reported. The tunnel is never made: its UDP port stays free.
TEST_F(ConnApiWiringTest, AFailedGameLinkIsDemangledAfterTenSecondsAndTheOutcomeReported) {
  StandInPeer standIn;
  ASSERT_EQ(standIn.Request({{"op", "mangle_listen"}, {"port", kConnApiManglePort}}).value("port", 0),
            kConnApiManglePort);
  ASSERT_TRUE(standIn.Request({{"op", "mangle_script"},
                               {"answers", Json::array({{{"kind", "success"}, {"peer_ip", "10.9.8.7"},
                                                         {"peer_port", 4321}}})}})
                  .is_object());
  const ServiceIdentity identity = Identity("*localhost");
  SetServiceIdentity(&identity);
  HostGame();
  ASSERT_EQ(ConnApiStatus(api_, FourCC("mngl"), nullptr, 0), 1);
  EXPECT_EQ(ConnApiStatus(api_, FourCC("tunl"), nullptr, 0), 0);

  ConnApiUpdate(api_);
  ASSERT_EQ(GameStatus(), CONNAPI_STATUS_CONN);
  ASSERT_NE(ModuleTo("10.1.1.1"), nullptr);
  Advance(10000);
  ConnApiUpdate(api_);
  EXPECT_EQ(GameStatus(), CONNAPI_STATUS_CONN);
  standIn.Poll();
  for (const Json& e : standIn.events()) EXPECT_FALSE(IsMangleRequest(e)) << "asked before the time-out";
  Advance(1);
  ConnApiUpdate(api_);  // the lookup starts in the same pass
  EXPECT_EQ(GameStatus(), CONNAPI_STATUS_MNGL);

  const Json lookup = standIn.WaitEvent(IsMangleRequest, [&] { ConnApiUpdate(api_); });
  ASSERT_TRUE(IsMangleRequest(lookup)) << lookup.dump();
  EXPECT_NE(lookup.dump().find("getPeerAddress"), std::string::npos) << lookup.dump();
  EXPECT_NE(lookup.value("cookie", "").find("host-m1-game-00c0ffee"), std::string::npos) << lookup.dump();
  ASSERT_TRUE(WaitUntil([&] {
    ConnApiUpdate(api_);
    return ModuleTo("10.9.8.7") != nullptr;
  }, 30.0));
  EXPECT_EQ(GameStatus(), CONNAPI_STATUS_CONN);
  EXPECT_NE(ModuleTo("10.9.8.7")->text.find(":4321#"), std::string::npos) << ModuleTo("10.9.8.7")->text;

  ModuleTo("10.9.8.7")->state = kCommStatusOnline;
  ConnApiUpdate(api_);
  EXPECT_EQ(GameStatus(), CONNAPI_STATUS_ACTV);
  const Json report = standIn.WaitEvent(IsMangleRequest, [&] { ConnApiUpdate(api_); });
  EXPECT_NE(report.dump().find("connectionStatus"), std::string::npos) << report.dump();
  EXPECT_NE(report.dump().find("connected"), std::string::npos) << report.dump();

  // Built, installed, and not made: the tunnel's port can still be bound by anyone.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(kConnApiTunnelPort);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  close(fd);
}

TEST_F(ConnApiWiringTest, WithoutAHostThereIsNoLookupAndTheLinkEndsAfterTenSeconds) {
  const ServiceIdentity identity = Identity(nullptr);
  SetServiceIdentity(&identity);
  HostGame();
  EXPECT_EQ(ConnApiStatus(api_, FourCC("mngl"), nullptr, 0), 0);
  ConnApiUpdate(api_);
  Advance(10001);
  ConnApiUpdate(api_);
  EXPECT_EQ(GameStatus(), CONNAPI_STATUS_DISC);
}

}  // namespace
}  // namespace conn_api_wiring_test
