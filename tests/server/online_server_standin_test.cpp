// OnlineServer as the program runs it, through its own defaults (no clock or peer hooks of the
// lobby replaced), against the stand-in of the online service inside a private network
// namespace: a server hosts lobby game after lobby game, each lobby phase logging in afresh
// while the network layer stays up; and a ban whose answer never comes is recorded after its
// time-out on the online library's clock instead of stalling the ban queue.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "game_doubles.h"
#include "host/time_source.h"
#include "net/game/avatar_manager.h"
#include "net/game/net_chat.h"
#include "net/game/net_game_services.h"
#include "net/game/net_managers.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/wire/bit_stream.h"
#include "online/lobby/lobby_api.h"
#include "online/core/sdk_core.h"
#include "server/base/command_line.h"
#include "server/data/game_loop_flags.h"
#include "server/data/level_list.h"
#include "server/online/ban_list.h"
#include "server/online/online_chat_filter.h"
#include "server/online/online_pool_hooks.h"
#include "server/online/online_server.h"
#include "server/online/server_lobby.h"
#include "support/private_network.h"
#include "support/recorded_messages.h"
#include "support/standin_peer.h"
#include "system/memory_manager.h"

namespace {

using online_test::FrameEvent;
using online_test::StandInPeer;
using online_test::WaitUntil;
using Json = nlohmann::json;

constexpr int64_t kOnlineServerStandInMs = 1000000;

class OnlineServerStandInTest : public testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    testdoubles::ResetGameState();
    // The server reads and writes "ban.txt" in its working directory.
    char pattern[] = "/tmp/agfx-online-server-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    char cwd[PATH_MAX] = {};
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    previousFolder_ = cwd;
    ASSERT_EQ(chdir(folder_.c_str()), 0);

    peer_ = std::make_unique<StandInPeer>();
    ASSERT_TRUE(peer_->Request({{"op", "account"}, {"name", "@srvacct"}, {"pass", "pw secret"},
                                {"personas", {"Server1", "@Server1"}}, {"tos", true}, {"share", true}})
                    .value("ok", false));
    const uint16_t redirector = peer_->Listen("redirector");
    peer_->Listen("lobby");
    setenv("AGFX_SERVICE_HOST", "127.0.0.1", 1);
    setenv("AGFX_SERVICE_PORT", std::to_string(redirector).c_str(), 1);

    ResetCommandLine();
    char program[] = "agfx";
    char name[] = "-name:srvacct";
    char password[] = "-pwd:pw secret";
    char maps[] = "-mapList:182,245";
    char skip[] = "-skipporttest";
    char logging[] = "-logging";
    char* argv[] = {program, name, password, maps, skip, logging, nullptr};
    ASSERT_EQ(ValidateCommandLine(6, argv), 0);

    LevelList& levels = GetLevelList();
    if (!levels.Exists()) levels.Create(8);
    for (const char* level : {"2_182", "2_245"}) levels.AddLevel(level, kLevelTypeMultiplayer);

    // The library's memory, as the composition root gives it before the set-up.
    InstallOnlineHooks(&hooks_);
    InstallOnlineHookTable(&hooks_);
    OnlineServer::Setup();
    ASSERT_NE(OnlineServer::Lobby(), nullptr);
  }

  void TearDown() override {
    // The shutdown's wait for the service runs on a clock that moves.
    SetTimeSource(nullptr);
    clock_.reset();
    OnlineServer::Shutdown();
    const OnlineHookTable none{};
    InstallOnlineHookTable(&none);
    DestroyNetDriver();
    peer_.reset();
    unsetenv("AGFX_SERVICE_HOST");
    unsetenv("AGFX_SERVICE_PORT");
    ResetCommandLine();
    testdoubles::ResetGameState();
    if (!previousFolder_.empty()) {
      EXPECT_EQ(chdir(previousFolder_.c_str()), 0);
    }
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // One lobby step; on the injected clock it is 10 ms.
  void Step() {
    if (clock_ != nullptr) Advance(10);
    peer_->Poll();
    OnlineServer::Update();
  }
  bool Until(const std::function<bool()>& condition, double seconds = 60) {
    return WaitUntil(
        [&] {
          Step();
          return condition() || OnlineServer::ConnectionFailed();
        },
        seconds) &&
           !OnlineServer::ConnectionFailed();
  }
  // A lobby phase: the log-in, the hosting, the lobby game's start.
  bool HostLobbyGame() {
    GetGameLoopFlags().exitRequested = 0;
    OnlineServer::Start();
    return Until([] { return OnlineServer::GetSessionState() == OnlineServer::kGameRunning; });
  }
  std::vector<std::string> Incoming() {
    std::vector<std::string> out;
    for (const Json& e : peer_->events()) {
      if (e.value("event", "") == "frame" && e.value("dir", "") == "in") out.push_back(e.value("command", ""));
    }
    return out;
  }
  size_t Count(const std::string& command) {
    size_t n = 0;
    for (const std::string& c : Incoming()) n += c == command ? 1 : 0;
    return n;
  }
  bool UntilFrames(const std::string& command, size_t count) {
    return Until([&] { return Count(command) >= count; }, 30);
  }
  // Only reads the stand-in's log: between a session's end and the next start nothing runs
  // the online server.
  bool UntilLogged(const std::string& command, size_t count) {
    return WaitUntil(
        [&] {
          peer_->Poll();
          return Count(command) >= count;
        },
        30);
  }
  std::string Payload(size_t nth, const std::string& command) {
    size_t seen = 0;
    for (const Json& e : peer_->events()) {
      if (!FrameEvent("in", command)(e)) continue;
      if (seen++ == nth) {
        const std::vector<uint8_t> bytes = online_test::FromHex(e.value("payload", std::string()));
        return std::string(bytes.begin(), bytes.end());
      }
    }
    return "";
  }
  void TakeClock() {
    now_ = GetSdkTick();
    // The lobby's bans also read the calendar from it: it starts at the real date, which the
    // checks below use.
    clock_ = std::make_unique<ManualTimeSource>(static_cast<int64_t>(now_) * kOnlineServerStandInMs,
                                                static_cast<int64_t>(std::time(nullptr)));
    SetTimeSource(clock_.get());
  }
  void Advance(uint32_t ms) {
    now_ += ms;
    clock_->Set(static_cast<int64_t>(now_) * kOnlineServerStandInMs);
  }

  std::string folder_;
  std::string previousFolder_;
  std::unique_ptr<StandInPeer> peer_;
  std::unique_ptr<ManualTimeSource> clock_;
  OnlineHookTable hooks_{};
  uint32_t now_ = 0;
};

// The sequence `wanted` appears in `all` in this order.
bool OnlineServerStandInInOrder(const std::vector<std::string>& all, const std::vector<std::string>& wanted) {
  size_t at = 0;
  for (const std::string& c : all) {
    if (at < wanted.size() && c == wanted[at]) ++at;
  }
  return at == wanted.size();
}

TEST_F(OnlineServerStandInTest, HostsLobbyGameAfterLobbyGameEachWithALogInOfItsOwn) {
  if (RanInPrivateNetwork()) return;
  testing::internal::CaptureStderr();
  for (int phase = 1; phase <= 3; ++phase) {
    SCOPED_TRACE(phase);
    ASSERT_TRUE(HostLobbyGame()) << testing::PrintToString(Incoming());
    EXPECT_EQ(GetGameLoopFlags().quit, 0);
    OnlineServer::EndSession();
    // The game's end went to the service before the session ended.
    EXPECT_TRUE(UntilLogged("gdel", static_cast<size_t>(phase)));
    EXPECT_EQ(OnlineServer::GetSessionState(), OnlineServer::kStarted);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no ERROR line";
  EXPECT_FALSE(OnlineServer::ConnectionFailed());
  EXPECT_EQ(Count("@dir"), 3u);
  EXPECT_EQ(Count("gcre"), 3u);
  EXPECT_TRUE(OnlineServerStandInInOrder(Incoming(), {"@dir", "auth", "gcre", "gsta", "gdel", "@dir", "auth",
                                                      "gcre", "gsta", "gdel", "@dir", "auth", "gcre", "gsta",
                                                      "gdel"}))
      << testing::PrintToString(Incoming());
}

// A ban waits for the service's answer, then for the account's user information. An answer
// that never comes (here: the connection it was asked on ends with the lobby phase) holds the
// first ban only until its time-out on the library's clock; then it is recorded and the next
// one goes out.
TEST_F(OnlineServerStandInTest, ABanWhoseAnswerNeverComesIsRecordedAfterItsTimeOut) {
  if (RanInPrivateNetwork()) return;
  ASSERT_TRUE(HostLobbyGame());
  // The first 'gban' is left unanswered; every later one is answered.
  peer_->Rule("lobby", {{"on", "command"}, {"command", "gban"}, {"nth", 1}, {"times", 1}},
              {{"reply", false}});
  // The second ban's account is known to the service, so its user information comes.
  ASSERT_TRUE(peer_->Request({{"op", "account"}, {"name", "@nextacct"}, {"pass", "x"},
                              {"personas", {"next_one"}}})
                  .value("ok", false));
  ServerLobby& lobby = *OnlineServer::Lobby();
  // The ban is submitted inside the call, on the library's clock.
  const uint32_t before = GetSdkTick();
  ASSERT_TRUE(lobby.QueueBan("lost_one", 0));
  const uint32_t after = GetSdkTick();
  ASSERT_TRUE(UntilFrames("gban", 1));
  EXPECT_NE(Payload(0, "gban").find("BAN=lost_one"), std::string::npos) << Payload(0, "gban");
  // The answer cannot come once the session's log-in has ended; the next phase hosts again.
  testing::internal::CaptureStdout();
  OnlineServer::EndSession();
  const bool hosted = HostLobbyGame();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(hosted);
  ASSERT_TRUE(lobby.QueueBan("next_one", 7));

  TakeClock();
  // Unless this machine took the whole time-out to get here (then the real clock has shown
  // the wait's end already), the ban waits up to its time-out on the injected clock.
  if (static_cast<int32_t>(now_ - (before + PendingBans::kAnswerTimeoutMs)) < -20) {
    EXPECT_EQ(lobby.Pending().Count(), 2);
    Advance(before + PendingBans::kAnswerTimeoutMs - 12 - now_);
    Step();
    EXPECT_EQ(lobby.Pending().Count(), 2) << "not before its time-out";
    EXPECT_FALSE(lobby.Bans().IsBanned("lost_one", std::time(nullptr)));
    Advance(after + PendingBans::kAnswerTimeoutMs - 10 - now_);
  }
  Step();
  EXPECT_TRUE(lobby.Bans().IsBanned("lost_one", std::time(nullptr)));
  // The queue moves on: the next ban goes out, is answered and recorded.
  ASSERT_TRUE(UntilFrames("gban", 2));
  EXPECT_NE(Payload(1, "gban").find("BAN=next_one"), std::string::npos) << Payload(1, "gban");
  ASSERT_TRUE(Until([&] { return lobby.Pending().Count() == 0; }, 30));
  EXPECT_TRUE(lobby.Bans().IsBanned("next_one", std::time(nullptr)));
  EXPECT_FALSE(OnlineServer::ConnectionFailed());

  // Both reach "ban.txt" at the session's end.
  testing::internal::CaptureStdout();
  OnlineServer::EndSession();
  testing::internal::GetCapturedStdout();
  std::ifstream file(folder_ + "/ban.txt");
  std::stringstream written;
  written << file.rdbuf();
  EXPECT_NE(written.str().find("- lost_one\n"), std::string::npos) << written.str();
  EXPECT_NE(written.str().find(" next_one\r\n"), std::string::npos) << written.str();
}


// The session's chat of a running lobby game, as the server makes it, with the online
// server's filter.
class ChatOfTheGame {
 public:
  ChatOfTheGame() : saved_(InstalledNetManagerMakers()), savedRules_(GetNetGameServices()) {
    // A team game, whatever an earlier test left installed.
    NetGameServices rules = savedRules_;
    rules.isTeamGame = [] { return true; };
    InstallNetGameServices(rules);
    // The network's start made the session's singletons with the makers installed then;
    // they go with those makers, and come again with a chat alone.
    DestroyNetManagers();
    NetManagerMakers makers;
    makers.makeChat = []() -> NetChat* { return new NetChat(); };
    makers.destroyChat = [](NetChat* chat) { delete chat; };
    InstallNetManagerMakers(makers);
    InstallNetChatFilter(OnlineChatFilter());
    recording_ = std::make_unique<test_support::MessageRecording>();
    CreateNetManagers();
    GetAvatarManager()->Reset();
  }
  ~ChatOfTheGame() {
    DestroyNetManagers();
    recording_.reset();
    InstallNetChatFilter({});
    InstallNetManagerMakers(saved_);
    InstallNetGameServices(savedRules_);
  }
  ChatOfTheGame(const ChatOfTheGame&) = delete;
  ChatOfTheGame& operator=(const ChatOfTheGame&) = delete;

 private:
  NetManagerMakers saved_;
  NetGameServices savedRules_;
  std::unique_ptr<test_support::MessageRecording> recording_;
};

std::vector<uint8_t> ChatLine(uint32_t sender, bool teamOnly, const std::string& text) {
  BitStream s;
  WriteChatText(s, sender, teamOnly, text.c_str());
  return std::vector<uint8_t>(s.GetData(), s.GetData() + s.GetByteLength());
}

// Lines through the real lobby API and the stand-in's 'filt': a listed word comes back masked
// and a line of 255 characters that escape to three bytes each arrives whole; an error, a
// reply without TEXT and silence broadcast nothing; a reply for a sender who left (his id now
// a newcomer's) and one after the game's chat was deleted reach nobody.
TEST_F(OnlineServerStandInTest, ChatLinesGoThroughTheServicesFilter) {
  if (RanInPrivateNetwork()) return;
  ASSERT_TRUE(HostLobbyGame());
  ASSERT_TRUE(peer_->Request({{"op", "filter_words"}, {"words", {"darn"}}}).value("ok", false));
  auto chat = std::make_unique<ChatOfTheGame>();
  std::vector<SentMessage>& sent = test_support::RecordedMessages();
  auto join = [](uint32_t owner, int32_t team) {
    return GetAvatarManager()->AddAvatar((owner << 24) | (16 + owner), "p", team);
  };
  auto idOf = [](uint32_t owner) { return (owner << 24) | (16 + owner); };
  size_t asked = 0;  // 'filt' requests the stand-in has seen
  auto filtSeen = [&] { return Until([&] { return Count("filt") > asked; }, 30) && ++asked; };
  auto settled = [&] { return Until([&] { return GetNetChat() == nullptr || GetNetChat()->PendingCount() == 0; }, 30); };
  for (uint32_t owner = 1; owner <= 7; ++owner) ASSERT_NE(join(owner, owner == 2 ? 2 : 1), nullptr);

  // A listed word, team-only: the masked line to the sender's team only.
  ASSERT_TRUE(GetNetChat()->SendText("darn it", true, *GetAvatarManager()->FindByNetId(idOf(1))));
  ASSERT_TRUE(filtSeen());
  ASSERT_TRUE(Until([&] { return !sent.empty(); }, 30));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, ChatLine(idOf(1), true, "**** it"));
  EXPECT_EQ(sent[0].mask, 0xFAu) << "players 1 and 3-7, not 2 of the other team";
  EXPECT_NE(Payload(0, "filt").find("101000011 darn it"), std::string::npos) << Payload(0, "filt");

  // 255 characters, each of which the record escapes.
  std::string awkward;
  while (awkward.size() < 255) awkward += "\"%=\x01 ";
  awkward.resize(255);
  sent.clear();
  ASSERT_TRUE(GetNetChat()->SendText(awkward.c_str(), false, *GetAvatarManager()->FindByNetId(idOf(3))));
  ASSERT_TRUE(filtSeen());
  ASSERT_TRUE(Until([&] { return !sent.empty(); }, 30));
  EXPECT_EQ(sent[0].bytes, ChatLine(idOf(3), false, awkward));

  // An error status and a reply without TEXT: nothing, and the line's entry is gone.
  const struct {
    const char* what;
    Json action;
  } faults[] = {
      {"an error status", {{"status", 0x64626572}}},
      {"no TEXT", {{"fields", {{"NOTE", "none"}}}}},
  };
  sent.clear();
  testing::internal::CaptureStdout();
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.what);
    peer_->Rule("lobby", {{"on", "command"}, {"command", "filt"}}, fault.action);
    ASSERT_TRUE(GetNetChat()->SendText("hello", false, *GetAvatarManager()->FindByNetId(idOf(4))));
    ASSERT_TRUE(filtSeen());
    ASSERT_TRUE(settled());
  }
  // On the alert channel (the console).
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Ignored 'filt' reply with no TEXT field\n");
  EXPECT_TRUE(sent.empty());

  // Held until the sender left and a newcomer took his id.
  peer_->Rule("lobby", {{"on", "command"}, {"command", "filt"}}, {{"hold", true}});
  ASSERT_TRUE(GetNetChat()->SendText("later", false, *GetAvatarManager()->FindByNetId(idOf(5))));
  ASSERT_TRUE(filtSeen());
  GetAvatarManager()->RemoveByNetId(idOf(5));
  ASSERT_NE(join(5, 1), nullptr);
  auto filtSession = [&] {
    int64_t session = -1;
    for (const Json& e : peer_->events()) {
      if (e.value("event", "") == "filt") session = e.value("session", int64_t{-1});
    }
    return session;
  };
  ASSERT_TRUE(peer_->Request({{"op", "release"}, {"session", filtSession()}}).value("ok", false));
  ASSERT_TRUE(settled());
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(GetNetChat()->DroppedReplies(), 2u) << "the error and the leaver's";

  // Held until the game's chat is gone: its request is cancelled, the late reply reaches
  // nothing (the sanitizer would see a deleted object read).
  peer_->Rule("lobby", {{"on", "command"}, {"command", "filt"}}, {{"hold", true}});
  ASSERT_TRUE(GetNetChat()->SendText("gone", false, *GetAvatarManager()->FindByNetId(idOf(6))));
  ASSERT_TRUE(filtSeen());
  chat.reset();
  LobbyApi* api = OnlineServer::Lobby()->Api();
  ASSERT_NE(api, nullptr);
  ASSERT_TRUE(peer_->Request({{"op", "release"}, {"session", filtSession()}}).value("ok", false));
  ASSERT_TRUE(Until([&] { return api->requestCount == 0; }, 30));
  chat = std::make_unique<ChatOfTheGame>();
  ASSERT_NE(join(7, 1), nullptr);

  // Silence: the line stays in the filter and nothing goes out.
  peer_->Rule("lobby", {{"on", "command"}, {"command", "filt"}}, {{"reply", false}});
  ASSERT_TRUE(GetNetChat()->SendText("anyone?", false, *GetAvatarManager()->FindByNetId(idOf(7))));
  ASSERT_TRUE(filtSeen());
  for (int i = 0; i < 20; ++i) Step();
  EXPECT_EQ(GetNetChat()->PendingCount(), 1);
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(OnlineServer::ConnectionFailed());
}

}  // namespace
