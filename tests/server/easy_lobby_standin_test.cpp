// The wrapper and the service lobby on the real lobby API, log-in front end, game manager
// and ConnApi, against the stand-in of the online service, inside a private network
// namespace: log-in, room, hosting, start, attributes, bans, user information, score
// report, status reports, leave and log-out; plain and through the SSL 3.0 proxy.

#include <gtest/gtest.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "easy_lobby_fake.h"
#include "host/time_source.h"
#include "online/core/four_cc.h"
#include "online/sockets/netconn.h"
#include "online/sockets/netconn_idle.h"
#include "online/core/online_hooks.h"
#include "online/core/sdk_core.h"
#include "support/ssl_test_support.h"
#include "support/standin_peer.h"
#include "online/services/tag_field.h"
#include "server/online/online_pool_hooks.h"
#include "server/online/service_lobby.h"
#include "support/private_network.h"
#include "system/memory_manager.h"

namespace easy_lobby_standin_test {
namespace {

using online_test::FrameEvent;
using online_test::PeerProcess;
using online_test::StandInPeer;
using online_test::WaitUntil;
using Json = nlohmann::json;
using Lobby = easy_lobby_test::Recording<ServiceLobby>;

// The SSL 3.0 proxy of tools/ssl3_server before the stand-in's secure back end; its port.
uint16_t StartProxy(StandInPeer& peer, std::unique_ptr<PeerProcess>* proxy) {
  // The back end has to listen first, because its port goes into the proxy's command line. The
  // process is handed to the caller, who must keep it for as long as connections go through it.
  const std::string& certs = TestCertificateFolder();
  const uint16_t backend = peer.Listen("secure");
  proxy->reset(new PeerProcess(
      Ssl3ServerCommand({"proxy=" + certs + "/server_sha1.p12@0>" + std::to_string(backend)})));
  const std::string listening = (*proxy)->ReadLine(120);
  EXPECT_EQ(listening.rfind("listening proxy ", 0), 0u) << listening;
  // A function that returns a value cannot use ASSERT, so a wrong first line ends it with port 0,
  // which Start turns into a fatal failure.
  if (listening.rfind("listening proxy ", 0) != 0) return 0;
  // The prefix is 16 characters long, so "listening proxy 40123" yields 40123.
  const auto port = static_cast<uint16_t>(std::stoi(listening.substr(16)));
  EXPECT_EQ((*proxy)->ReadLine(60), "ready");
  return port;
}

// The question mark stands for a missing field and keeps it apart from one that is present but
// empty.
std::string Field(const Json& fields, const char* key) {
  return fields.contains(key) ? fields[key].get<std::string>() : std::string("?");
}

bool IsHosting(const Json& e, const std::string& command) {
  return e.value("event", "") == "hosting" && e.value("command", "") == command;
}

class EasyLobbyStandInTest : public testing::Test {
 protected:
  ~EasyLobbyStandInTest() override {
    // Set once the network layer is up; a test that never reached Start has nothing to take down.
    if (started_) {
      // The lobby goes first, as it still uses the network layer, and the earlier hooks come back
      // only after that layer has shut down.
      lobby_.reset();
      NetConnShutdown(0);
      InstallOnlineHookTable(&saved_);
    }
  }

  void Start(bool secure) {
    MemoryManager_Startup();
    // Saved before the test's own hooks go in, as the destructor puts this table back.
    saved_ = GetOnlineHookTable();
    OnlineHookTable table;
    InstallOnlineHooks(&table);
    InstallOnlineHookTable(&table);
    ASSERT_EQ(NetConnStartup("-inet"), 0);
    started_ = true;
    peer_ = std::make_unique<StandInPeer>();
    // The persona without the "@" is listed first, so taking simply the first one would be noticed
    // in Flow.
    peer_->Request({{"op", "account"}, {"name", "@srvacct"}, {"pass", "pw secret"},
                    {"personas", {"Server1", "@Server1"}}, {"tos", true}, {"share", true}});
    // A second account, whose persona is the one asked for in the user information steps.
    peer_->Request({{"op", "account"}, {"name", "player"}, {"pass", "x"}, {"personas", {"Pilot"}}});
    LobbyClientConfig config = easy_lobby_test::TestConfig();
    const uint16_t redirector = peer_->Listen("redirector");
    peer_->Listen("lobby");
    if (secure) {
      const uint16_t port = StartProxy(*peer_, &proxy_);
      ASSERT_NE(port, 0);
      strcpy(config.lobbyServer, "*localhost");
      // In the form with "*" the connection goes to the port above the configured one, so a proxy
      // on 40001 needs 40000 here.
      config.lobbyPort = port - 1u;
    } else {
      strcpy(config.lobbyServer, "127.0.0.1");
      config.lobbyPort = redirector;
    }
    lobby_ = std::make_unique<Lobby>();
    ASSERT_EQ(lobby_->Configure(config), 0);
  }

  // One turn of the program's loop: the network layer runs first, so the lobby's update can
  // already work on what has just arrived.
  void Drive() {
    NetConnIdle();
    lobby_->Update();
  }
  // Peer and lobby advance in this one thread, so each wait has to turn both of them. The
  // condition is tested after the turn and therefore sees its results.
  bool Until(const std::function<bool()>& condition, double seconds = 60) {
    return WaitUntil(
        [&] {
          peer_->Poll();
          Drive();
          return condition();
        },
        seconds);
  }
  // Looks through everything recorded since the list was last cleared, so a second event of the
  // same kind needs a count instead.
  bool Saw(int32_t event) const {
    for (const auto& s : lobby_->seen) {
      if (s.event == event) return true;
    }
    return false;
  }
  Json Hosting(const std::string& command) {
    // The lobby is driven while waiting, since otherwise the request that the event reports might
    // never be sent.
    return peer_->WaitEvent([&](const Json& e) { return IsHosting(e, command); }, [&] { Drive(); }, 60);
  }
  std::string Events() const {
    std::string out;
    for (const auto& s : lobby_->seen) out += std::to_string(s.event) + "(" + std::to_string(s.error) + ") ";
    return out;
  }

  void Flow(bool secure);

  // Members are destroyed from the last to the first: the lobby before the proxy, and the proxy
  // before the peer it forwards to.
  OnlineHookTable saved_{};
  bool started_ = false;
  std::unique_ptr<StandInPeer> peer_;
  std::unique_ptr<PeerProcess> proxy_;
  std::unique_ptr<Lobby> lobby_;
};

// One session from log-in to log-out, shared by the plain and the secure test. Each step needs the
// state left by the one before, so ASSERT guards whatever the rest depends on, and the recorded
// events are printed when a wait fails.
void EasyLobbyStandInTest::Flow(bool secure) {
  // An ASSERT inside Start leaves only Start; this check stops the flow as well.
  ASSERT_NO_FATAL_FAILURE(Start(secure));
  Lobby& lobby = *lobby_;

  // Log-in: terms, mail options, the persona "@" and the first one.
  ASSERT_EQ(lobby.Login(true, "srvacct", "pw secret", nullptr, false, false, false, true), 0);
  // Waiting for 7 or more ends the wait at once if the state jumps past 7, and the next line then
  // reports it instead of the time running out.
  ASSERT_TRUE(Until([&] { return lobby.State() >= 7; })) << Events();
  ASSERT_EQ(lobby.State(), 7) << Events();
  EXPECT_TRUE(Saw(kEventLoggedIn));
  EXPECT_STREQ(lobby.Persona(), "@Server1");
  bool tos = false, share = false, pers = false;
  for (const Json& e : peer_->events()) {
    if (e.value("event", "") == "password") {
      EXPECT_EQ(e.value("plain", ""), "pw secret");
    }
    if (e.value("event", "") != "fields") continue;
    const Json& f = e["fields"];
    // The three answers may come in different frames, so they are collected over all events and
    // required together afterwards.
    tos = tos || Field(f, "TOS") == "1";
    if (f.contains("SHARE")) {
      share = true;
      EXPECT_EQ(Field(f, "SHARE"), "0");
      EXPECT_EQ(Field(f, "SPAM"), "NN");
    }
    if (f.contains("PERS")) {
      pers = true;
      EXPECT_EQ(Field(f, "PERS"), "@Server1");
      EXPECT_NE(Field(f, "MAC"), "?");
    }
  }
  EXPECT_TRUE(tos && share && pers);
  for (const Json& e : peer_->events()) {
    if (e.value("event", "") == "frame" && e.value("command", "") == "auth" && e.value("dir", "") == "in") {
      // The event carries the frame's payload as hex digits, which have to be turned back into
      // text before it can be searched.
      const std::vector<uint8_t> bytes = online_test::FromHex(e.value("payload", std::string()));
      const std::string payload(bytes.begin(), bytes.end());
      EXPECT_EQ(payload.find("pw secret"), std::string::npos) << "the password goes only enciphered";
      char pass[64] = {};
      TagFieldGetString(TagFieldFind(payload.c_str(), "PASS"), pass, sizeof pass, "");
      // The enciphered form starts with "~", so this shows that the field was filled and not just
      // left out.
      EXPECT_EQ(pass[0], '~') << payload;
      if (secure) {
        EXPECT_TRUE(e.value("crypt", false)) << "the secure redirector's ticket opens the crypt";
      }
    }
  }
  ASSERT_TRUE(peer_->WaitEvent(FrameEvent("in", "sele"), [&] { Drive(); }, 30).is_object());

  // The room list, then the room.
  ASSERT_TRUE(Until([&] { return lobby.State() == 8 && lobby.GetRoomCount() > 0; })) << Events();
  ASSERT_EQ(lobby.JoinRoom(0, nullptr), 0);
  ASSERT_TRUE(Until([&] { return lobby.State() == 10; })) << Events();
  EXPECT_STREQ(lobby.RoomName(), lobby.GetRoom(0)->name);

  // Hosting.
  ASSERT_EQ(lobby.SetupGame(kEasyModeHost, 0, false, 0), 0) << Events();
  ASSERT_EQ(lobby.HostGame(1, 32, "SYSFLAGS=512\nNAME=Server1\nPARAMS=8,b6,,,5,c8,,a,,e4a,e68,,114f0022\n"), 0);
  lobby.SetState(12);  // as the service interface does after HostGame
  ASSERT_TRUE(Until([&] { return lobby.State() == 13; })) << Events();
  // The state number was partly set by hand above, so the event is checked as a second sign that
  // the service answered.
  EXPECT_TRUE(Saw(kEventGameCreated));
  const Json gcre = peer_->WaitEvent(FrameEvent("in", "gcre"), [&] { Drive(); }, 30);
  {
    const std::vector<uint8_t> bytes = online_test::FromHex(gcre.value("payload", std::string()));
    const std::string text(bytes.begin(), bytes.end());
    // The reader returns -1 for a missing tag, so an absent ~ROOM cannot pass for the room's
    // number.
    EXPECT_EQ(TagFieldGetNumber(TagFieldFind(text.c_str(), "~ROOM"), -1), lobby.GetRoom(0)->ident);
    EXPECT_EQ(TagFieldGetNumber(TagFieldFind(text.c_str(), "MINSIZE"), -1), 1);
    // HostGame was given 1 and 32: the lower bound goes out unchanged, the upper one raised by
    // one.
    EXPECT_EQ(TagFieldGetNumber(TagFieldFind(text.c_str(), "MAXSIZE"), -1), 33);
    EXPECT_NE(TagFieldFind(text.c_str(), "PARAMS"), nullptr);
    EXPECT_NE(TagFieldFind(text.c_str(), "SYSFLAGS"), nullptr);
  }

  // Start: 'gsta', 'sele' "MYGAME=1 ASYNC=1", the status report of the start.
  ASSERT_EQ(lobby.StartGame(0, ""), 0);
  ASSERT_TRUE(Until([&] { return lobby.State() == 15; })) << Events();
  Json gpss = Hosting("gpss");
  EXPECT_EQ(gpss.value("status", 0), 0x80);
  // The peer's number and the lobby's must agree, or later reports would be about another game.
  EXPECT_EQ(Field(gpss["fields"], "IDENT"), std::to_string(lobby.CurrentGame().ident));
  ASSERT_TRUE(Until([&] { return Saw(kEventStatusSent); })) << Events();

  // The session's authentication text arrives with a '+ses'; score reports carry it.
  int session = -1;
  const Json sessions = peer_->Request({{"op", "sessions"}});
  // The peer may hold several sessions, and pushed messages must go to the one with the lobby
  // role. If there is none, the -1 stays and the check below stops the test.
  for (const Json& s : sessions["sessions"]) {
    if (s.value("role", "") == "lobby") session = s.value("session", -1);
  }
  ASSERT_GT(session, 0);
  const std::string ses = "IDENT=" + std::to_string(lobby.CurrentGame().ident) + "\nAUTH=tok-42\n";
  ASSERT_TRUE(peer_->Push(session, {{"+ses", 0, ses}}));
  // The push arrives in some later turn, so the text is polled; on failure the message shows what
  // was held instead.
  ASSERT_TRUE(Until([&] { return std::string(lobby.GameAuth()) == "tok-42"; })) << lobby.GameAuth();

  // Attributes.
  ASSERT_EQ(lobby.SetGameAttributes("NAME=Server1\nFORCE=1\nPARAMS=8,b6\n"), 0);
  ASSERT_TRUE(Until([&] { return lobby.State() == 21; })) << Events();
  // The parameters are hexadecimal: b6 is 11 * 16 + 6 = 182, while 8 reads the same in either
  // base.
  EXPECT_EQ(Hosting("gset")["params"], Json::array({8, 182}));

  // Bans: one, then a list near its limit.
  const char* one[] = {"cheater"};
  ASSERT_EQ(lobby.SubmitBanList(kBanOne, one, 1), 0);
  EXPECT_EQ(Hosting("gban")["names"], Json::array({"cheater"}));
  std::vector<std::string> storage;
  std::vector<const char*> names;
  // The names run from player100000000 to player100000445, 15 characters each, which makes 6690
  // characters before any dividers.
  for (int i = 0; i < 446; ++i) storage.push_back("player" + std::to_string(100000000 + i));
  // The pointers are taken in a second loop because storage may move its strings while it grows,
  // which would leave earlier c_str() results dangling.
  for (const std::string& name : storage) names.push_back(name.c_str());
  ASSERT_EQ(lobby.SubmitBanList(kBanList, names.data(), static_cast<int32_t>(names.size())), 0);
  const Json list = Hosting("gban");
  EXPECT_EQ(list["names"].size(), 446u);
  // A list cut short on its way would lose its end first, so the last name is compared as well as
  // the number.
  EXPECT_EQ(list["names"].back(), storage.back());
  ASSERT_TRUE(Until([&] {
    int n = 0;
    // Counted, because the first ban's event alone would already satisfy Saw; each of the two
    // submissions must bring its own.
    for (const auto& s : lobby.seen) n += s.event == kEventBanAccepted;
    return n == 2;
  })) << Events();

  // User information: the right persona, then a reply for someone else.
  ASSERT_EQ(lobby.RequestUserInfo("Pilot", true), 0);
  ASSERT_TRUE(Until([&] { return Saw(kEventUserInfo); })) << Events();
  EXPECT_EQ(lobby.infoName, "Pilot");
  // The rule must be in place before the request goes out. It changes the persona in the reply, so
  // the lobby gets an answer that does not belong to its question.
  peer_->Rule("", {{"on", "command"}, {"command", "onln"}}, {{"fields", {{"PERS", "Impostor"}}}});
  ASSERT_EQ(lobby.RequestUserInfo("Pilot", true), 0);
  ASSERT_TRUE(Until([&] { return Saw(kEventUserInfoFailed); })) << Events();
  // The failed request must not stay pending, and -1 means that none is.
  EXPECT_EQ(lobby.PendingUserInfo(), -1);

  // A score report with tab dividers.
  ASSERT_EQ(lobby.SubmitScoreReport("GAMETYPE=3\nSCORE=12\n", nullptr), 0);
  const Json rank = Hosting("rank");
  // Tabs divide the fields here, so a blank may stand only inside quotes; the next check counts
  // those outside.
  EXPECT_GT(rank.value("tabs", 0), 3);
  EXPECT_EQ(rank.value("blanks_outside_quotes", -1), 0);
  EXPECT_EQ(Field(rank["fields"], "SKU"), "AGFX");
  // This is the text pushed with '+ses', which the caller did not pass to SubmitScoreReport.
  EXPECT_EQ(Field(rank["fields"], "AUTH"), "tok-42");
  EXPECT_EQ(Field(rank["fields"], "RNK"), "1");
  ASSERT_TRUE(Until([&] { return Saw(kEventScoreAccepted); })) << Events();

  // "$cre" and "$del" are ignored unless accepted; "$gps" arms the reports.
  lobby.seen.clear();
  ASSERT_TRUE(peer_->Request({{"op", "dollar"}, {"session", session}, {"command", "$cre"},
                              {"fields", {{"NAME", "made"}}}}).value("ok", false));
  ASSERT_TRUE(peer_->Request({{"op", "dollar"}, {"session", session}, {"command", "$del"}}).value("ok", false));
  ASSERT_TRUE(peer_->Request({{"op", "dollar"}, {"session", session}, {"command", "$gps"},
                              {"fields", {{"PING", 2000}}}}).value("ok", false));
  // "$gps" was sent last, on the same session, so once it has taken effect the two commands before
  // it have been dealt with, and the checks for their absence mean something.
  ASSERT_TRUE(Until([&] { return lobby.StatusArmed(); })) << Events();
  EXPECT_FALSE(lobby.CreateRequestPending());
  EXPECT_FALSE(Saw(kEventDeleteRequested));
  EXPECT_EQ(lobby.StatusInterval(), 2000);
  // The next report comes when the interval has passed on the clock.
  const uint32_t due = lobby.NextStatusTime();
  // The clock starts at the present tick, so time does not jump when it is put in. One tick is
  // 1,000,000 units of this clock.
  ManualTimeSource clock(static_cast<int64_t>(GetSdkTick()) * 1000000);
  SetTimeSource(&clock);
  // One tick before the report is due, then exactly at it. Time stands still between the calls, so
  // the outcome does not depend on how fast the test runs.
  clock.Set(static_cast<int64_t>(due - 1) * 1000000);
  for (int i = 0; i < 5; ++i) Drive();
  clock.Set(static_cast<int64_t>(due) * 1000000);
  Drive();
  // The clock is a local object, so it must be taken out again before the function ends, and the
  // waits that follow need time that moves.
  SetTimeSource(nullptr);
  EXPECT_EQ(Hosting("gpss").value("status", 0), 0x80);

  // Leave: 'sele' with the six lists and 'gdel', then the teardown and the log-out.
  ASSERT_EQ(lobby.LeaveGame("FORCE=1"), 0);
  ASSERT_TRUE(Until([&] { return lobby.State() == 28; })) << Events();
  EXPECT_TRUE(peer_->WaitEvent(FrameEvent("in", "gdel"), [&] { Drive(); }, 30).is_object());
  bool allLists = false;
  // Other 'sele' frames were sent earlier, among them the one at the start, so all are searched
  // for one that has both lists switched on.
  for (const Json& e : peer_->events()) {
    if (!FrameEvent("in", "sele")(e)) continue;
    const std::vector<uint8_t> bytes = online_test::FromHex(e.value("payload", std::string()));
    const std::string text(bytes.begin(), bytes.end());
    allLists = allLists || (TagFieldGetNumber(TagFieldFind(text.c_str(), "GAMES"), 0) == 1 &&
                            TagFieldGetNumber(TagFieldFind(text.c_str(), "MESGS"), 0) == 1);
  }
  EXPECT_TRUE(allLists) << "the leave selects every list again";
  EXPECT_EQ(lobby.DestroyGame(), 0);
  lobby.SetState(31);
  lobby.EndGame();
  // EndGame must leave the state that was set just before it alone.
  EXPECT_EQ(lobby.State(), 31);
  lobby.Logout();
  // After the log-out neither the connection object nor the password may remain in the lobby.
  EXPECT_EQ(lobby.Api(), nullptr);
  EXPECT_TRUE(lobby.PasswordWiped());
}

TEST_F(EasyLobbyStandInTest, HostsAGamePlain) {
  if (RanInPrivateNetwork()) return;
  Flow(false);
}

TEST_F(EasyLobbyStandInTest, HostsAGameThroughSsl3) {
#if !defined(AGFX_TEST_HOOKS)
  // GTEST_SKIP returns from the test, so in such a build neither the proxy nor the flow is
  // started.
  GTEST_SKIP() << "the test authorities are compiled out of this build";
#endif
  if (RanInPrivateNetwork()) return;
  Flow(true);
}

}  // namespace
}  // namespace easy_lobby_standin_test
