// The online service interface on the real lobby, port-test client, ping responder and status
// port, against the stand-in of the online service and its port-test server, inside a
// private network namespace: the whole state machine with port test, room filters and bans,
// plain and through the SSL 3.0 proxy; the maker-hosted run with its page, pings, "$cre" and
// zero-player time-out; and the faults that end in the error state.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "easy_lobby_fake.h"
#include "host/time_source.h"
#include "net_core_settings_fixture.h"
#include "online/four_cc.h"
#include "online/netconn.h"
#include "online/online_hooks.h"
#include "online/sdk_core.h"
#include "online/ssl_test_support.h"
#include "online/standin_peer.h"
#include "online/tag_field.h"
#include "server/online/net_core_service_interface.h"
#include "server/online/online_pool_hooks.h"
#include "server/online/service_admin_port.h"
#include "server/online/service_lobby.h"
#include "server/online/service_status_page.h"
#include "support/peer_process.h"
#include "support/private_network.h"
#include "system/memory_manager.h"

extern char** environ;

namespace {

using online_test::FrameEvent;
using online_test::StandInPeer;
using online_test::WaitUntil;
using Json = nlohmann::json;

constexpr const char* kMarker = "AGFX_PRIVATE_NETWORK";
constexpr uint32_t kLocal = 0x7F000001;
constexpr int64_t kMs = 1000000;

bool BringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up && (request.ifr_flags & IFF_UP) == 0) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  close(fd);
  return up;
}

// Outside a private network the current test runs again inside `unshare -rn`; true then.
bool RanInPrivateNetwork() {
  if (OnlyLoopbackInterface()) {
    EXPECT_TRUE(BringLoopbackUp());
    return false;
  }
  if (std::getenv(kMarker) != nullptr) {
    ADD_FAILURE() << "the private network namespace has other interfaces";
    return true;
  }
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  EXPECT_GT(length, 0);
  if (length <= 0) return true;
  self[length] = '\0';
  std::vector<char*> argv = {const_cast<char*>("unshare"), const_cast<char*>("-rn"), self, filter.data(), nullptr};
  setenv(kMarker, "1", 1);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, "unshare", nullptr, nullptr, argv.data(), environ);
  unsetenv(kMarker);
  EXPECT_EQ(failed, 0) << "unshare cannot be started";
  if (failed != 0) return true;
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test failed in its private network";
  return true;
}

// A UDP port of 127.0.0.1 that was free a moment ago.
uint32_t FreePort(int type = SOCK_DGRAM) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(kLocal);
  bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
  socklen_t length = sizeof where;
  getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
  close(fd);
  return ntohs(where.sin_port);
}

// The stand-in's port-test server on 127.0.0.2: the client sends from the tested port number.
class PortTestServer {
 public:
  explicit PortTestServer(const std::string& script)
      : process_({"/usr/bin/env", std::string("PYTHONPATH=") + AGFX_TOOLS_DIR, "/usr/bin/python3", "-m",
                  "standin.porttest", "--bind", "127.0.0.2:0", "--script", script}) {
    std::istringstream words(process_.ReadLine());
    std::string word;
    words >> word >> port_;
  }
  uint32_t port() const { return port_; }
  // The port of the next request it saw; 0 when none came.
  uint32_t NextRequest() {
    for (int i = 0; i < 8; ++i) {
      std::istringstream words(process_.ReadLine());
      std::string kind, packets;
      uint32_t port = 0;
      words >> kind >> packets >> port;
      if (kind == "request") return port;
    }
    return 0;
  }

 private:
  test_support::PeerProcess process_;
  uint32_t port_ = 0;
};

// The service lobby that also notes every state it passes, after each event and update.
class StateLog : public easy_lobby_test::Recording<ServiceLobby> {
 public:
  void OnEvent(int32_t event) override {
    Recording::OnEvent(event);
    Note();
  }
  // A reply may arrive in the same update as the action that sent its request.
  void OnLobbyMessage(LobbyApi* api, const LobbyApiMessage* message) override {
    Note();
    Recording::OnLobbyMessage(api, message);
    Note();
  }
  void Note() {
    if (states.empty() || states.back() != State()) states.push_back(State());
  }
  bool Saw(int32_t event) const {
    return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) { return s.event == event; });
  }
  std::string Trace() const {
    std::string out = "states";
    for (int32_t s : states) out += " " + std::to_string(s);
    out += "; events";
    for (const Seen& s : seen) out += " " + std::to_string(s.event);
    return out;
  }
  std::vector<int32_t> states{0};
};

std::string Payload(const Json& frame) {
  const std::vector<uint8_t> bytes = online_test::FromHex(frame.value("payload", std::string()));
  return std::string(bytes.begin(), bytes.end());
}

int32_t Number(const std::string& text, const char* key, int32_t otherwise = -1) {
  return TagFieldGetNumber(TagFieldFind(text.c_str(), key), otherwise);
}

std::string Text(const std::string& text, const char* key) {
  char value[512] = {};
  TagFieldGetString(TagFieldFind(text.c_str(), key), value, sizeof value, "?");
  return value;
}

// The ports' settings are the service's four after the eight of the test lobby.
std::vector<int32_t> ParamsWords(const std::string& text) {
  const std::string params = Text(text, "PARAMS");
  std::vector<int32_t> words;
  std::stringstream in(params);
  std::string word;
  while (std::getline(in, word, ',')) words.push_back(word.empty() ? 0 : static_cast<int32_t>(std::stoul(word, nullptr, 16)));
  return words;
}

struct Options {
  bool secure = false;
  bool portTest = true;
  const char* script = "all";
  const char* portTestHost = "127.0.0.2";
  bool roomSelection = true;
  const char* roomName = nullptr;
  bool makerHosted = false;
  bool allRoomsClosed = false;
  int32_t zeroPlayerTimeout = 0;
};

const char* const kBans[] = {"cheater", "griefer"};

class NetCoreServiceInterfaceTest : public testing::Test {
 protected:
  ~NetCoreServiceInterfaceTest() override {
    SetTimeSource(nullptr);
    if (service_ != nullptr) service_->Shutdown();
    service_.reset();
    lobby_.reset();
    if (hooked_) InstallOnlineHookTable(&saved_);
  }

  void Start(const Options& options) {
    options_ = options;
    MemoryManager_Startup();
    saved_ = GetOnlineHookTable();
    OnlineHookTable table;
    InstallOnlineHooks(&table);
    InstallOnlineHookTable(&table);
    hooked_ = true;

    peer_ = std::make_unique<StandInPeer>();
    peer_->Request({{"op", "account"}, {"name", "@srvacct"}, {"pass", "pw secret"},
                    {"personas", {"Server1", "@Server1"}}, {"tos", true}, {"share", true}});
    // Room 1 lets only attribute 0 bit 0 in; 2 and 3 let everyone in; the log-in lands in 9.
    Json rooms = Json::array();
    rooms.push_back({{"ident", 1}, {"name", "Veterans"}, {"filter", {1, 1, 0}}});
    rooms.push_back({{"ident", 2}, {"name", "Open One"}, {"filter", options.allRoomsClosed ? Json({1, 1}) : Json({0, 0})}});
    rooms.push_back({{"ident", 3}, {"name", "Open Two"}, {"filter", options.allRoomsClosed ? Json({1, 1}) : Json({0, 0})}});
    ASSERT_TRUE(peer_->Request({{"op", "room_setup"}, {"replace", true}, {"rooms", rooms},
                                {"lobby", {{"ident", 9}, {"name", "Lobby"}}}, {"attributes", {0}}})
                    .value("ok", false));
    const uint16_t redirector = peer_->Listen("redirector");
    peer_->Listen("lobby");
    host_ = "127.0.0.1";
    uint32_t lobbyPort = redirector;
    if (options.secure) {
      const std::string& certs = TestCertificateFolder();
      const uint16_t backend = peer_->Listen("secure");
      const std::string tools = RepositoryRoot() + "/tools/ssl3_server";
      proxy_ = std::make_unique<online_test::PeerProcess>(std::vector<std::string>{
          "java", "-Djava.security.properties=" + tools + "/security.properties", tools + "/Ssl3Server.java",
          "proxy=" + certs + "/server_sha1.p12@0>" + std::to_string(backend)});
      const std::string listening = proxy_->ReadLine(120);
      ASSERT_EQ(listening.rfind("listening proxy ", 0), 0u) << listening;
      ASSERT_EQ(proxy_->ReadLine(60), "ready");
      host_ = "*localhost";
      lobbyPort = static_cast<uint32_t>(std::stoi(listening.substr(16))) - 1u;
    }

    ServiceIdentity identity{};
    identity.serviceHost = host_.c_str();
    identity.servicePort = lobbyPort;
    identity.language = "en";
    identity.platform = "pc";
    identity.seriesPrefix = "AGF";
    identity.versionText = "HHC/AGFGPS071";
    identity.productCode = "AGFX";
    identity.regionProductCode = "SLUS-20000";
    identity.maxPlayers = 16;
    identity.peerTimeoutMilliseconds = 10000;
    identity.linkBufferSize = 8192;
    identity.inputBufferPackets = 14;
    identity.outputBufferPackets = 14;
    identity.maxPacketSize = 512;
    identity.gameVersion = 34;
    SetServiceIdentity(&identity);

    if (options.portTest) {
      portServer_ = std::make_unique<PortTestServer>(options.script);
      ASSERT_NE(portServer_->port(), 0u);
    }
    lobby_ = std::make_unique<StateLog>();
    service_ = std::make_unique<NetCoreServiceInterface>();
    record_.settings = &settings_;
    record_.statusListener = &page_;
    record_.lobby = lobby_.get();
    record_.account = "srvacct";
    record_.password = "pw secret";
    record_.roomName = options.roomName;
    record_.roomSelection = options.roomSelection;
    record_.linkPort = FreePort();
    record_.adminPort = FreePort(SOCK_STREAM);
    record_.pingPort = FreePort();
    record_.portTest = options.portTest;
    record_.portTestHost = options.portTestHost;
    record_.portTestPort = portServer_ != nullptr ? portServer_->port() : 9660;
    record_.ranked = true;
    record_.makerHosted = options.makerHosted;
    record_.localAddress = kLocal;
    record_.gameName = nullptr;
    record_.gamePassword = options.makerHosted ? nullptr : "joinme";
    record_.gameIdent = "agfhhc";
    record_.buildText = "build <1&2>";
    record_.banList = options.makerHosted ? nullptr : kBans;
    record_.banCount = options.makerHosted ? 0 : 2;
    ASSERT_TRUE(service_->Start(record_));
  }

  void Drive() {
    peer_->Poll();
    service_->Update(0);
    lobby_->Note();
  }
  bool Until(const std::function<bool()>& condition, double seconds = 60) {
    return WaitUntil(
        [&] {
          Drive();
          return condition();
        },
        seconds);
  }
  bool UntilState(int32_t state) {
    return Until([&] { return lobby_->State() == state || lobby_->State() >= 29; });
  }
  // The incoming frames of a command, in order.
  std::vector<Json> Frames(const std::string& command) {
    std::vector<Json> out;
    for (const Json& e : peer_->events()) {
      if (FrameEvent("in", command)(e)) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> IncomingCommands() {
    std::vector<std::string> out;
    for (const Json& e : peer_->events()) {
      if (e.value("event", "") == "frame" && e.value("dir", "") == "in") out.push_back(e.value("command", ""));
    }
    return out;
  }
  // Takes the injected clock from the library's tick onward.
  void TakeClock() {
    clock_ = std::make_unique<ManualTimeSource>(static_cast<int64_t>(GetSdkTick()) * kMs);
    now_ = GetSdkTick();
    SetTimeSource(clock_.get());
  }
  void Advance(uint32_t ms) {
    now_ += ms;
    clock_->Set(static_cast<int64_t>(now_) * kMs);
  }

  void HostsWithPortTestAndBans(bool secure);

  Options options_;
  OnlineHookTable saved_{};
  bool hooked_ = false;
  std::string host_;
  std::unique_ptr<StandInPeer> peer_;
  std::unique_ptr<online_test::PeerProcess> proxy_;
  std::unique_ptr<PortTestServer> portServer_;
  settings_test::TestLobbySettings settings_;
  ServiceStatusPage page_;
  std::unique_ptr<StateLog> lobby_;
  std::unique_ptr<NetCoreServiceInterface> service_;
  ServiceStartRecord record_{};
  std::unique_ptr<ManualTimeSource> clock_;
  uint32_t now_ = 0;
};

// The sequence `wanted` appears in `all` in this order (other entries may lie between).
bool InOrder(const std::vector<std::string>& all, const std::vector<std::string>& wanted) {
  size_t at = 0;
  for (const std::string& c : all) {
    if (at < wanted.size() && c == wanted[at]) ++at;
  }
  return at == wanted.size();
}

void NetCoreServiceInterfaceTest::HostsWithPortTestAndBans(bool secure) {
  Options options;
  options.secure = secure;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  StateLog& lobby = *lobby_;
  ASSERT_TRUE(UntilState(21)) << lobby.Trace();
  ASSERT_EQ(lobby.State(), 21) << lobby.Trace();
  EXPECT_EQ(lobby.states, (std::vector<int32_t>{0, 7, 8, 2, 1, 3, 4, 5, 6, 9, 10, 12, 13, 14, 15, 16, 17, 18, 21}))
      << lobby.Trace();

  // The link port was tested, then the ping port.
  EXPECT_EQ(portServer_->NextRequest(), record_.linkPort);
  EXPECT_EQ(portServer_->NextRequest(), record_.pingPort);
  EXPECT_EQ(service_->PortTester(), nullptr);

  // The first open room, not the filtered one.
  EXPECT_STREQ(service_->SelectedRoom(), "Open One");
  EXPECT_STREQ(lobby.RoomName(), "Open One");

  // Creation: bans and ranked in SYSFLAGS, the room, the name without "@", the password.
  const std::vector<Json> gcre = Frames("gcre");
  ASSERT_EQ(gcre.size(), 1u);
  const std::string created = Payload(gcre[0]);
  EXPECT_EQ(static_cast<uint32_t>(Number(created, "SYSFLAGS")), 0x200u | 0x1000u | 0x40000u) << created;
  EXPECT_EQ(Number(created, "ROOM"), 2) << created;
  EXPECT_EQ(Text(created, "NAME"), "Server1");
  EXPECT_EQ(Text(created, "PASS"), "joinme");
  EXPECT_EQ(Number(created, "MINSIZE"), 1);
  EXPECT_EQ(Number(created, "MAXSIZE"), 17);
  std::vector<int32_t> words = ParamsWords(created);
  ASSERT_GE(words.size(), 12u) << created;
  // ranked, link port, ping port, zero-player time-out, then the magic.
  const size_t four = words.size() - 5;
  EXPECT_EQ(words[four], 1);
  EXPECT_EQ(words[four + 1], static_cast<int32_t>(record_.linkPort));
  EXPECT_EQ(words[four + 2], static_cast<int32_t>(record_.pingPort));
  EXPECT_EQ(words[four + 3], 0);
  EXPECT_EQ(static_cast<uint32_t>(words.back()), 0x114F0022u);

  // The list of bans went as one BANLIST, then the attributes without the ban bit.
  const std::vector<Json> gban = Frames("gban");
  ASSERT_EQ(gban.size(), 1u);
  EXPECT_EQ(Text(Payload(gban[0]), "LISTMOD"), "1");
  EXPECT_NE(Payload(gban[0]).find("BANLIST=cheater,griefer"), std::string::npos) << Payload(gban[0]);
  std::vector<Json> gset = Frames("gset");
  ASSERT_EQ(gset.size(), 1u);
  const std::string attributes = Payload(gset[0]);
  EXPECT_EQ(static_cast<uint32_t>(Number(attributes, "SYSFLAGS")) & 0x1000u, 0u) << attributes;
  EXPECT_NE(static_cast<uint32_t>(Number(attributes, "SYSFLAGS")) & 0x240000u, 0u) << attributes;
  EXPECT_EQ(Text(attributes, "NAME"), "Server1") << "named as at creation";
  EXPECT_EQ(Number(attributes, "FORCE"), 1);
  EXPECT_EQ(Number(attributes, "ROOM"), 2);
  EXPECT_EQ(Text(attributes, "PARAMS"), Text(created, "PARAMS"));

  // A republish on request.
  lobby.SetState(22);
  lobby.Note();
  ASSERT_TRUE(UntilState(21)) << lobby.Trace();
  EXPECT_EQ(Frames("gset").size(), 2u);

  // The traffic in its order.
  EXPECT_TRUE(InOrder(IncomingCommands(), {"@dir", "addr", "skey", "news", "auth", "pers", "sele", "gcre", "gsta",
                                           "sele", "gban", "gset", "gset"}))
      << testing::PrintToString(IncomingCommands());

  // The end: leave with FORCE, tear down, game over.
  lobby.EndGame();
  lobby.Note();
  ASSERT_TRUE(UntilState(31)) << lobby.Trace();
  const std::vector<Json> gdel = Frames("gdel");
  ASSERT_EQ(gdel.size(), 1u);
  EXPECT_EQ(Number(Payload(gdel[0]), "FORCE"), 1);
  ASSERT_GE(lobby.states.size(), 4u);
  const std::vector<int32_t> tail(lobby.states.end() - 4, lobby.states.end());
  EXPECT_EQ(tail, (std::vector<int32_t>{24, 27, 28, 31})) << lobby.Trace();

  // Shutdown logs out and closes the library.
  EXPECT_TRUE(service_->Shutdown());
  EXPECT_EQ(lobby.Api(), nullptr);
  service_.reset();
}

TEST_F(NetCoreServiceInterfaceTest, HostsWithPortTestRoomFilterAndBansPlain) {
  if (RanInPrivateNetwork()) return;
  HostsWithPortTestAndBans(false);
}

TEST_F(NetCoreServiceInterfaceTest, HostsWithPortTestRoomFilterAndBansThroughSsl3) {
#if !defined(AGFX_TEST_HOOKS)
  GTEST_SKIP() << "the test authorities are compiled out of this build";
#endif
  if (RanInPrivateNetwork()) return;
  HostsWithPortTestAndBans(true);
}

}  // namespace
