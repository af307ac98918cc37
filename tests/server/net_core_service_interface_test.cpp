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
#include "online/core/four_cc.h"
#include "online/sockets/netconn.h"
#include "online/core/online_hooks.h"
#include "online/core/sdk_core.h"
#include "support/ssl_test_support.h"
#include "support/standin_peer.h"
#include "online/services/tag_field.h"
#include "server/online/net_core_service_interface.h"
#include "server/online/online_pool_hooks.h"
#include "server/online/service_admin_port.h"
#include "server/online/service_lobby.h"
#include "server/online/service_status_page.h"
#include "support/peer_process.h"
#include "support/private_network.h"
#include "system/memory_manager.h"

extern char** environ;

namespace net_core_service_interface_test {
namespace {

using online_test::FrameEvent;
using online_test::StandInPeer;
using online_test::WaitUntil;
using Json = nlohmann::json;

constexpr uint32_t kLocal = 0x7F000001;
constexpr int64_t kMs = 1000000;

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
  // The port of the next request it saw; 0 when none came within `seconds` a line.
  uint32_t NextRequest(double seconds = 10.0) {
    for (int i = 0; i < 8; ++i) {
      const std::string line = process_.ReadLine(seconds);
      if (line.empty()) return 0;
      std::istringstream words(line);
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
  bool withholdGameRecord = false;
  bool clockFromStart = false;  // time moves only by Drive's steps
};

const char* const kBans[] = {"cheater", "griefer"};

// The status page that also keeps what each report gave it.
class RecordingPage : public ServiceStatusPage {
 public:
  int32_t ReportStatus(const char* application, const char* version, int32_t linkPort, int32_t adminPort,
                       int32_t pingPort, const char* message, int32_t maxPlayers, int32_t playerCount,
                       const char* const* names) override {
    ++reports;
    lastNames.assign(names, names + playerCount);
    lastMax = maxPlayers;
    return ServiceStatusPage::ReportStatus(application, version, linkPort, adminPort, pingPort, message, maxPlayers,
                                           playerCount, names);
  }
  int reports = 0;
  int32_t lastMax = 0;
  std::vector<std::string> lastNames;
};

class NetCoreServiceInterfaceTest : public testing::Test {
 protected:
  ~NetCoreServiceInterfaceTest() override { Reset(); }

  // Ends the current run so that the next case starts afresh.
  void Reset() {
    SetTimeSource(nullptr);
    clock_.reset();
    if (service_ != nullptr) service_->Shutdown();
    service_.reset();
    lobby_.reset();
    portServer_.reset();
    proxy_.reset();
    peer_.reset();
    if (hooked_) InstallOnlineHookTable(&saved_);
    hooked_ = false;
    // The identity points at this fixture's host text: no later test may read it.
    if (identitySet_) SetServiceIdentity(&savedIdentity_);
    identitySet_ = false;
    record_ = ServiceStartRecord{};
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
                                {"lobby", {{"ident", 9}, {"name", "Lobby"}}}, {"attributes", {0}},
                                {"withhold_game_record", options.withholdGameRecord}})
                    .value("ok", false));
    const uint16_t redirector = peer_->Listen("redirector");
    peer_->Listen("lobby");
    host_ = "127.0.0.1";
    uint32_t lobbyPort = redirector;
    if (options.secure) {
      const std::string& certs = TestCertificateFolder();
      const uint16_t backend = peer_->Listen("secure");
      proxy_ = std::make_unique<online_test::PeerProcess>(
          Ssl3ServerCommand({"proxy=" + certs + "/server_sha1.p12@0>" + std::to_string(backend)}));
      const std::string listening = proxy_->ReadLine(120);
      ASSERT_EQ(listening.rfind("listening proxy ", 0), 0u) << listening;
      ASSERT_EQ(proxy_->ReadLine(60), "ready");
      host_ = "*localhost";
      lobbyPort = static_cast<uint32_t>(std::stoi(listening.substr(16))) - 1u;
    }

    savedIdentity_ = GetServiceIdentity();
    identitySet_ = true;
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
    if (options.clockFromStart) TakeClock();
    ASSERT_TRUE(service_->Start(record_));
  }

  void Drive() {
    // On the injected clock each pass is 10 ms: the library's idle work runs at most every 5.
    // A held clock moves only by Advance.
    if (clock_ != nullptr && !clockHeld_) Advance(10);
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
  // The frames of a command once at least `count` of them reached the stand-in's log.
  std::vector<Json> Frames(const std::string& command, size_t count) {
    Until([&] { return Frames(command).size() >= count; }, 30);
    return Frames(command);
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
  ServiceIdentity savedIdentity_{};
  bool identitySet_ = false;
  std::string host_;
  std::unique_ptr<StandInPeer> peer_;
  std::unique_ptr<online_test::PeerProcess> proxy_;
  std::unique_ptr<PortTestServer> portServer_;
  settings_test::TestLobbySettings settings_;
  RecordingPage page_;
  std::unique_ptr<StateLog> lobby_;
  std::unique_ptr<NetCoreServiceInterface> service_;
  ServiceStartRecord record_{};
  std::unique_ptr<ManualTimeSource> clock_;
  bool clockHeld_ = false;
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
  const std::vector<Json> gcre = Frames("gcre", 1);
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
  const std::vector<Json> gban = Frames("gban", 1);
  ASSERT_EQ(gban.size(), 1u);
  EXPECT_EQ(Text(Payload(gban[0]), "LISTMOD"), "1");
  EXPECT_NE(Payload(gban[0]).find("BANLIST=cheater,griefer"), std::string::npos) << Payload(gban[0]);
  std::vector<Json> gset = Frames("gset", 1);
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
  EXPECT_EQ(Frames("gset", 2).size(), 2u);

  // The traffic in its order.
  EXPECT_TRUE(InOrder(IncomingCommands(), {"@dir", "addr", "skey", "news", "auth", "pers", "sele", "gcre", "gsta",
                                           "sele", "gban", "gset", "gset"}))
      << testing::PrintToString(IncomingCommands());

  // The end: leave with FORCE, tear down, game over.
  lobby.EndGame();
  lobby.Note();
  ASSERT_TRUE(UntilState(31)) << lobby.Trace();
  const std::vector<Json> gdel = Frames("gdel", 1);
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

TEST_F(NetCoreServiceInterfaceTest, FaultsEndInTheErrorStateWithTheirEvent) {
  if (RanInPrivateNetwork()) return;
  enum class Fault { kSilentPortTest, kNoLookup, kNoOpenRoom, kClosedNamedRoom, kNoGameRecord };
  struct Case {
    const char* name;
    Fault fault;
    int32_t event;  // the event that ends it
  };
  const Case cases[] = {
      {"port-test server silent", Fault::kSilentPortTest, kEventPortTestFailed},
      {"port-test host cannot be looked up", Fault::kNoLookup, kEventPortTestLookupFailed},
      {"no room is open", Fault::kNoOpenRoom, kEventRoomJoinFailed},
      {"the named room is closed to the server", Fault::kClosedNamedRoom, kEventRoomJoinFailed},
      {"no game record comes", Fault::kNoGameRecord, kEventServiceFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.portTest = c.fault == Fault::kSilentPortTest || c.fault == Fault::kNoLookup;
    if (c.fault == Fault::kSilentPortTest) options.script = "none";
    options.clockFromStart = c.fault == Fault::kSilentPortTest || c.fault == Fault::kNoGameRecord;
    options.withholdGameRecord = c.fault == Fault::kNoGameRecord;
    if (c.fault == Fault::kNoLookup) options.portTestHost = "999.0.0.1";
    options.allRoomsClosed = c.fault == Fault::kNoOpenRoom;
    if (c.fault == Fault::kClosedNamedRoom) options.roomName = "Veterans";
    ASSERT_NO_FATAL_FAILURE(Start(options));
    StateLog& lobby = *lobby_;
    if (c.fault == Fault::kSilentPortTest) {
      ASSERT_TRUE(UntilState(3)) << lobby.Trace();
      uint32_t requested = 0;
      ASSERT_TRUE(Until([&] { return (requested = portServer_->NextRequest(0.01)) != 0; }, 30));
      EXPECT_EQ(requested, record_.linkPort);
      EXPECT_EQ(lobby.State(), 3) << "no answer is no end before the time-out";
      Advance(NetCoreServiceInterface::kPortTestTimeoutMs + 1);
    }
    if (c.fault == Fault::kNoGameRecord) {
      ASSERT_TRUE(UntilState(12)) << lobby.Trace();
      ASSERT_TRUE(Until([&] { return lobby.Saw(kEventGameCreated); })) << lobby.Trace();
      Advance(NetCoreServiceInterface::kServiceWaitMs - 1000);
      for (int i = 0; i < 5; ++i) Drive();
      EXPECT_EQ(lobby.State(), 12) << "the wait is 60 s" << lobby.Trace();
      Advance(1000);
    }
    ASSERT_TRUE(Until([&] { return lobby.State() >= 29; })) << lobby.Trace();
    EXPECT_EQ(lobby.State(), 29) << lobby.Trace();
    EXPECT_TRUE(lobby.Saw(c.event)) << lobby.Trace();
    // Nothing moves the error state on, and the tester is gone.
    for (int i = 0; i < 5; ++i) Drive();
    EXPECT_EQ(lobby.State(), 29) << lobby.Trace();
    EXPECT_EQ(service_->PortTester(), nullptr);
    EXPECT_TRUE(Frames("gsta").empty());
    Reset();
  }
}

TEST_F(NetCoreServiceInterfaceTest, ANamedOpenRoomIsJoinedByItsName) {
  if (RanInPrivateNetwork()) return;
  Options options;
  options.portTest = false;
  options.roomName = "Open Two";
  ASSERT_NO_FATAL_FAILURE(Start(options));
  ASSERT_TRUE(UntilState(21)) << lobby_->Trace();
  EXPECT_EQ(lobby_->states, (std::vector<int32_t>{0, 7, 8, 6, 9, 10, 12, 13, 14, 15, 16, 17, 18, 21}))
      << lobby_->Trace();
  EXPECT_STREQ(lobby_->RoomName(), "Open Two");
  EXPECT_EQ(Number(Payload(Frames("gcre", 1).at(0)), "ROOM"), 3);
}

// A ping request of the ping port's wire form: magic, flags, a word.
std::vector<uint8_t> PingDatagram(uint8_t flags, uint32_t word) {
  std::vector<uint8_t> d = {0x82, 0x66, 0x09, flags, 0, 0, 0, 0};
  std::memcpy(d.data() + 4, &word, 4);
  return d;
}

TEST_F(NetCoreServiceInterfaceTest, MakerHostedServesPagePingsAndEndsAnEmptyGame) {
  if (RanInPrivateNetwork()) return;
  Options options;
  options.portTest = false;
  options.roomSelection = false;
  options.makerHosted = true;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  StateLog& lobby = *lobby_;
  ASSERT_TRUE(UntilState(11)) << lobby.Trace();
  EXPECT_EQ(lobby.states, (std::vector<int32_t>{0, 7, 8, 6, 10, 11})) << lobby.Trace();
  const Json idle = peer_->WaitEvent([](const Json& e) { return e.value("event", "") == "hosting" &&
                                                                e.value("command", "") == "gpss"; },
                                     [&] { Drive(); }, 30);
  EXPECT_EQ(idle.value("status", 0), 0x2) << idle.dump();
  ASSERT_NE(service_->AdminPort(), nullptr);
  EXPECT_TRUE(service_->AdminPort()->Listening());

  // The ping port answers with flags 2 and the same word.
  {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kLocal);
    to.sin_port = htons(static_cast<uint16_t>(record_.pingPort));
    const std::vector<uint8_t> ping = PingDatagram(1, 0xA1B2C3D4u);
    ASSERT_EQ(sendto(fd, ping.data(), ping.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 8);
    uint8_t reply[16] = {};
    ssize_t got = -1;
    EXPECT_TRUE(Until([&] { return (got = recv(fd, reply, sizeof reply, 0)) > 0; }, 20));
    close(fd);
    EXPECT_EQ(got, 8);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 8), PingDatagram(2, 0xA1B2C3D4u));
  }

  // The service asks for a game: its PARAMS become the hosted settings, with our ports.
  settings_test::TestLobbySettings asked;
  asked.Init();
  asked.map.SetValue(183);
  asked.SetServicePorts(1111, 2222);
  asked.SetZeroPlayerTimeout(5000);
  char askedText[512] = {};
  NetCoreSettingsList list = nullptr;
  const int32_t count = asked.GetPublishedList(&list);
  ASSERT_GT(EncodeToPlainText(count, list, askedText, sizeof askedText, "PARAMS"), 0);
  asked.ReleasePublishedList(list);
  char params[256] = {};
  TagFieldGetString(TagFieldFind(askedText, "PARAMS"), params, sizeof params, "");
  int session = -1;
  const Json sessions = peer_->Request({{"op", "sessions"}});
  for (const Json& s : sessions["sessions"]) {
    if (s.value("role", "") == "lobby") session = s.value("session", -1);
  }
  ASSERT_GT(session, 0);
  ASSERT_TRUE(peer_->Request({{"op", "dollar"}, {"session", session}, {"command", "$cre"},
                              {"fields", {{"NAME", "Made & <hosted>"}, {"SYSFLAGS", "512"}, {"PARAMS", params}}}})
                  .value("ok", false));
  ASSERT_TRUE(UntilState(21)) << lobby.Trace();
  // The first report in the game arms its empty-game deadline. From here the clock stands
  // until the test moves it, so that however slowly the checks below run, the deadline is
  // still ahead when they are done.
  TakeClock();
  clockHeld_ = true;
  const std::string created = Payload(Frames("gcre", 1).at(0));
  EXPECT_EQ(Text(created, "NAME"), "Made & <hosted>");
  const std::vector<int32_t> words = ParamsWords(created);
  ASSERT_GE(words.size(), 6u) << created;
  const size_t four = words.size() - 5;
  EXPECT_EQ(words[four + 1], static_cast<int32_t>(record_.linkPort));
  EXPECT_EQ(words[four + 2], static_cast<int32_t>(record_.pingPort));
  EXPECT_EQ(words[four + 3], 5000);
  EXPECT_EQ(settings_.GetZeroPlayerTimeout(), 5000);

  // A report on every 30th update; the server's own entry is named with its address.
  const int before = page_.reports;
  EXPECT_GE(before, 1);
  for (int i = 0; i < NetCoreServiceInterface::kReportEvery; ++i) Drive();
  EXPECT_EQ(page_.reports, before + 1);
  ASSERT_FALSE(page_.lastNames.empty());
  EXPECT_EQ(page_.lastNames.size(), 1u) << "the server alone";
  EXPECT_LE(page_.lastNames[0].size(), 33u);
  EXPECT_EQ(page_.lastNames[0].rfind("@Server1", 0), 0u) << page_.lastNames[0];
  EXPECT_GT(page_.lastMax, 1);

  // The page through curl, read back with xmllint.
  for (int i = 0; i < NetCoreServiceInterface::kReportEvery + 1; ++i) Drive();
  const std::string file = testing::TempDir() + "status_page.xml";
  const std::string url = "http://127.0.0.1:" + std::to_string(record_.adminPort) + "/";
  std::vector<char*> argv = {const_cast<char*>("curl"), const_cast<char*>("-s"), const_cast<char*>("-o"),
                             const_cast<char*>(file.c_str()), const_cast<char*>(url.c_str()), nullptr};
  pid_t curl = -1;
  ASSERT_EQ(posix_spawnp(&curl, "curl", nullptr, nullptr, argv.data(), environ), 0);
  int status = -1;
  EXPECT_TRUE(Until([&] { return waitpid(curl, &status, WNOHANG) == curl; }, 30));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto xpath = [&](const char* path) {
    const std::string command = "xmllint --xpath 'string(" + std::string(path) + ")' " + file + " 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char chunk[256];
      while (fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
      pclose(pipe);
    }
    return out;
  };
  EXPECT_EQ(std::system(("xmllint --noout " + file).c_str()), 0);
  std::ifstream pageFile(file);
  const std::string page((std::istreambuf_iterator<char>(pageFile)), std::istreambuf_iterator<char>());
  EXPECT_EQ(xpath("/status/app"), "agfhhc\n") << page;
  EXPECT_EQ(xpath("/status/version"), "build <1&2>\n");
  EXPECT_EQ(xpath("/status/message"), "In Game\n");
  EXPECT_EQ(xpath("/status/linkport"), std::to_string(record_.linkPort) + "\n");
  EXPECT_EQ(xpath("/status/adminport"), std::to_string(record_.adminPort) + "\n");

  // No player but the server: after the time-out on the clock the game ends.
  ASSERT_TRUE(service_->DeadlineArmed());
  clockHeld_ = false;
  const uint32_t left = service_->Deadline() - now_;
  ASSERT_GT(left, 200u);
  ASSERT_LE(left, 5000u);
  Advance(left - 100);
  for (int i = 0; i < 5; ++i) Drive();
  EXPECT_EQ(lobby.State(), 21) << lobby.Trace();
  EXPECT_FALSE(service_->DeadlineExpired());
  Advance(100);
  Drive();
  lobby.Note();
  EXPECT_TRUE(service_->DeadlineExpired());
  ASSERT_TRUE(UntilState(31)) << lobby.Trace();
  ASSERT_GE(lobby.states.size(), 4u);
  EXPECT_EQ(std::vector<int32_t>(lobby.states.end() - 4, lobby.states.end()), (std::vector<int32_t>{24, 27, 28, 31}))
      << lobby.Trace();
  EXPECT_EQ(Number(Payload(Frames("gdel", 1).at(0)), "FORCE"), 1);
}

// "Start once per lobby phase" and "Start fails when the network layer is already started"
// together: the first Start brings the layer up and it stays up for every later phase (only
// another owner's layer is refused, see below); each phase logs in afresh and hosts from
// state 0, whatever state the last one ended in.
TEST_F(NetCoreServiceInterfaceTest, EachLobbyPhaseLogsInAfreshWhileTheNetworkLayerStaysUp) {
  if (RanInPrivateNetwork()) return;
  Options options;
  options.portTest = false;
  options.roomSelection = false;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  StateLog& lobby = *lobby_;
  for (int phase = 1; phase <= 2; ++phase) {
    SCOPED_TRACE(phase);
    ASSERT_TRUE(UntilState(21)) << lobby.Trace();
    EXPECT_EQ(lobby.State(), 21) << lobby.Trace();
    lobby.EndGame();
    lobby.Note();
    ASSERT_TRUE(UntilState(31)) << lobby.Trace();
    EXPECT_EQ(Frames("gdel", static_cast<size_t>(phase)).size(), static_cast<size_t>(phase));
    // The layer is still up: nobody else can start it now.
    EXPECT_NE(NetConnStartup("-inet"), 0);

    lobby.states = {lobby.State()};
    lobby.seen.clear();
    ASSERT_TRUE(service_->Start(record_));
    lobby.Note();
    // The last phase's log-in ended (the lobby's own log-out) and the state began again.
    EXPECT_TRUE(lobby.Saw(kEventConnectionLost)) << lobby.Trace();
    EXPECT_EQ(lobby.states.back(), 0) << lobby.Trace();
  }
  ASSERT_TRUE(UntilState(21)) << lobby.Trace();
  EXPECT_EQ(lobby.states, (std::vector<int32_t>{31, 30, 0, 7, 8, 6, 10, 12, 13, 14, 15, 16, 17, 18, 21}))
      << lobby.Trace();
  EXPECT_EQ(Frames("@dir").size(), 3u);
  EXPECT_EQ(Frames("gcre").size(), 3u);
  EXPECT_TRUE(InOrder(IncomingCommands(), {"@dir", "auth", "gcre", "gsta", "gdel", "@dir", "auth", "gcre",
                                           "gsta", "gdel", "@dir", "auth", "gcre", "gsta"}))
      << testing::PrintToString(IncomingCommands());
  // Each phase hosted with the settings of its own start.
  EXPECT_EQ(ParamsWords(Payload(Frames("gcre").at(2))), ParamsWords(Payload(Frames("gcre").at(0))));
  EXPECT_TRUE(service_->Shutdown());
  EXPECT_EQ(NetConnStartup("-inet"), 0) << "the shutdown took the layer down";
  NetConnShutdown(0);
}

TEST(NetCoreServiceInterfaceStart, IsRefusedWhileAnotherOwnerHasTheNetworkLayer) {
  if (RanInPrivateNetwork()) return;
  MemoryManager_Startup();
  const OnlineHookTable saved = GetOnlineHookTable();
  OnlineHookTable table;
  InstallOnlineHooks(&table);
  InstallOnlineHookTable(&table);
  ASSERT_EQ(NetConnStartup("-inet"), 0);
  {
    settings_test::TestLobbySettings settings;
    ServiceLobby lobby;
    NetCoreServiceInterface service;
    ServiceStartRecord record;
    record.settings = &settings;
    record.lobby = &lobby;
    record.account = "srvacct";
    record.password = "pw";
    EXPECT_FALSE(service.Start(record));
    EXPECT_EQ(lobby.Api(), nullptr) << "nothing logged in";
    EXPECT_TRUE(service.Shutdown());
  }
  // The other owner's layer is still up.
  EXPECT_NE(NetConnStartup("-inet"), 0);
  NetConnShutdown(0);
  InstallOnlineHookTable(&saved);
}

}  // namespace
}  // namespace net_core_service_interface_test
