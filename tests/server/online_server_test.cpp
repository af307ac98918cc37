/*
 * Exercises the online server from its small parts up to a whole session. Client status changes
 * and the service's connection errors are checked from tables, with the log captured and compared.
 * The score report queue is fed through a callback that takes or refuses each report, which shows
 * its limit, pacing, order and dropping. A fuller fixture wires the hooks, sets the server up and
 * sets lobby states by hand to follow a game start and then a lost service through the shared loop
 * flags. Finally the shutdown wait runs against a counting service that moves a manual clock, so
 * no real time passes.
 */
#include "server/online/online_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/game/net_managers.h"
#include "server/base/command_line.h"
#include "server/data/core_game.h"
#include "server/data/core_game_settings.h"
#include "server/data/game_loop_flags.h"
#include "server/data/level_list.h"
#include "server/online/lobby_config.h"
#include "server/online/net_core_service_interface.h"
#include "server/online/score_report_queue.h"
#include "server/online/server_lobby.h"
#include "server/stats/score_report_tags.h"
#include "server_test_tick.h"
#include "support/online_test_support.h"
#include "system/memory_manager.h"

namespace {

// Runs with the server log on and gives what it printed.
class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    ResetCommandLine();
    // Set after the reset, so that the tests comparing captured output start from known options
    // with the log on.
    gCommandLine.logging = true;
  }
  void TearDown() override { ResetCommandLine(); }
};

// A join needs flag 0 and a move to 3, from 2 or from 0; a leave needs flag 0 and exactly 3 to 5.
// So 3->4 and 2->5 report nothing, and flag 1 silences even 2->3 and 3->5.
TEST(ClientStatus, OnlyAnUpLinkJoinsAndOnlyThreeToFiveLeaves) {
  const struct {
    int32_t flag, oldStatus, newStatus;
    ClientStatusChange change;
  } cases[] = {
      {0, 2, 3, ClientStatusChange::kJoined}, {0, 0, 3, ClientStatusChange::kJoined},
      {0, 3, 5, ClientStatusChange::kLeft},   {0, 3, 4, ClientStatusChange::kNone},
      {0, 2, 5, ClientStatusChange::kNone},   {0, 5, 5, ClientStatusChange::kNone},
      {1, 2, 3, ClientStatusChange::kNone},   {1, 3, 5, ClientStatusChange::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyClientStatus(c.flag, c.oldStatus, c.newStatus), c.change)
        << c.flag << ' ' << c.oldStatus << "->" << c.newStatus;
  }
}

class ServiceConnectionTest : public LoggedTest {};

TEST_F(ServiceConnectionTest, OneErrorLinePerFailure) {
  const std::string disconnected = "ERROR:\tServer has been disconnected from Tamber Nation\n";
  const std::string failed = "ERROR:\tServer has failed to connect to Tamber Nation\n";
  const std::string firewall =
      "ERROR:\tPlease verify your firewall is correctly configured and the server is using a "
      "unique port number\n";
  // Events are reported first, then the service state. Event 1 followed by state 30 still logs a
  // single line, and so do the two failures 3 and 4. An empty event list with state 31 shows that
  // the state alone can report the loss, while event 31 before the same state gives the connect
  // failure with the firewall hint instead. Events 2, 3 and 4 set the failed flag without counting
  // as a lost connection.
  const struct {
    std::vector<int32_t> events;
    int32_t stateAfter;
    std::string log;
    bool lost;
    bool failedFlag;
  } cases[] = {
      {{1}, 30, disconnected, true, true},
      {{29}, 29, disconnected, true, true},
      {{}, 31, disconnected, true, true},
      {{2}, 0, failed, false, true},
      {{3, 4}, 0, failed, false, true},
      {{31}, 31, failed + firewall, true, true},
      {{21, 22, 27}, 21, "", false, false},
  };
  for (const auto& c : cases) {
    ServiceConnectionReport report;
    // Capture starts before the events because either call may write the line.
    testing::internal::CaptureStderr();
    for (int32_t event : c.events) report.OnEvent(event);
    const bool lost = report.OnServiceState(c.stateAfter);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.stateAfter;
    EXPECT_EQ(lost, c.lost);
    EXPECT_EQ(report.Failed(), c.failedFlag);
  }
}

struct Sent {
  std::string name;
  std::string text;
};

class ScoreQueueTest : public LoggedTest {
 protected:
  // The callback holds the fixture, so it reads `refuse` at the moment of each call. Returning
  // false tells the queue that the report was not taken; on true both texts have been copied into
  // `sent`.
  ScoreReportQueue::Submit Taker() {
    return [this](const char* name, const char* text) {
      if (refuse) return false;
      sent.push_back({name, text});
      return true;
    };
  }
  ScoreReportQueue queue;
  std::vector<Sent> sent;
  bool refuse = false;
};

TEST_F(ScoreQueueTest, FortySeventhIsTheLastAndAWarningTellsOfTheDrop) {
  for (int i = 0; i < 47; ++i) {
    ASSERT_TRUE(queue.Push(("p" + std::to_string(i)).c_str(), "rank")) << i;
  }
  testing::internal::CaptureStdout();
  // With 47 reports waiting the next push fails and logs its name; the reports already queued are
  // untouched, as the drain below shows.
  EXPECT_FALSE(queue.Push("late", "rank"));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("WARNING:\tScore report of 'late'"),
            std::string::npos);
  EXPECT_EQ(queue.Count(), 47);
  // Drain returns how many reports are still waiting, so 0 means that all 47 went out in one call,
  // without the pacing of SendOne.
  EXPECT_EQ(queue.Drain(Taker()), 0);
  ASSERT_EQ(sent.size(), 47u);
  EXPECT_EQ(sent.front().name, "p0");
  EXPECT_EQ(sent.back().name, "p46");
}

TEST_F(ScoreQueueTest, OneReportEveryFourUpdatesAndARefusedOneStays) {
  ASSERT_TRUE(queue.Push("a_name_of_twenty_chars", "first"));
  ASSERT_TRUE(queue.Push("b", "second"));
  ASSERT_TRUE(queue.Push("c", "third"));
  std::vector<int> sentAt;
  for (int update = 0; update < 12; ++update) {
    const size_t before = sent.size();
    queue.SendOne(Taker());
    if (sent.size() != before) sentAt.push_back(update);
  }
  // The first update sends at once and the next two sends follow four updates apart; updates 9 to
  // 11 send nothing.
  EXPECT_EQ(sentAt, (std::vector<int>{0, 4, 8}));
  // The 22-character name is cut to its first 15 characters; the text is kept apart from it and
  // arrives whole.
  EXPECT_EQ(sent[0].name, "a_name_of_twent");
  EXPECT_EQ(sent[0].text, "first");

  // The service refuses: the report waits for the next turn.
  ASSERT_TRUE(queue.Push("d", "fourth"));
  refuse = true;
  for (int i = 0; i < 8; ++i) queue.SendOne(Taker());
  EXPECT_EQ(queue.Count(), 1);
  // A refusal ends the drain with the report still queued, so the count left is 1.
  EXPECT_EQ(queue.Drain(Taker()), 1);
  refuse = false;
  // Four updates are enough to include one sending turn, wherever the delay counter stands after
  // the refusals.
  for (int i = 0; i < 4; ++i) queue.SendOne(Taker());
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(sent.back().text, "fourth");
  // The slots are reused round the ring.
  for (int round = 0; round < 3; ++round) {
    // Three rounds of 40 make 120 pushes, well past the 47 that fit at once, so slots must be used
    // again; each drain empties the queue before the next round.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(queue.Push("x", "y"));
    EXPECT_EQ(queue.Drain(Taker()), 0);
  }
  // What is left at the end is freed by the queue itself (checked by the sanitizers).
  ASSERT_TRUE(queue.Push("left", "behind"));
}

// A report the service never takes is dropped after its last refusal, with a WARNING, and
// the ones behind it still leave in order, whether they go one per turn or drained at once.
TEST_F(ScoreQueueTest, AReportNeverTakenIsDroppedAndTheRestKeepTheirOrder) {
  auto picky = [this](const char* name, const char* text) {
    if (std::string(name) == "never") return false;
    sent.push_back({name, text});
    return true;
  };
  // Both passes share one queue, so the second relies on the first having emptied it.
  for (bool drain : {false, true}) {
    sent.clear();
    ASSERT_TRUE(queue.Push("first", "1"));
    ASSERT_TRUE(queue.Push("never", "2"));
    ASSERT_TRUE(queue.Push("third", "3"));
    testing::internal::CaptureStdout();
    int turns = 0;
    // The bound of 1000 turns keeps a report that is never dropped from hanging the test; the
    // count check after the loop then fails.
    for (; queue.Count() > 0 && turns < 1000; ++turns) {
      if (drain) {
        queue.Drain(picky);
      } else {
        queue.SendOne(picky);
      }
      // Not dropped before its last refusal.
      if (turns < ScoreReportQueue::kMaxRefusals - 1 && drain) {
        // The first drain sends "first" and stops at "never", leaving two. Later drains add one
        // refusal each, until the last one drops "never" and sends "third" in the same call.
        EXPECT_EQ(queue.Count(), 2) << turns;
      }
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(queue.Count(), 0) << drain;
    ASSERT_EQ(sent.size(), 2u) << drain;
    EXPECT_EQ(sent[0].name, "first");
    EXPECT_EQ(sent[1].name, "third");
    const std::string warning = "WARNING:\tScore report of 'never' dropped";
    ASSERT_NE(out.find(warning), std::string::npos) << out;
    // Searching again from just past the first match proves that the warning was printed once, not
    // at each refusal.
    EXPECT_EQ(out.find(warning, out.find(warning) + 1), std::string::npos) << out;
    // Paced, "first" goes on turn 0, the refusals fall on multiples of kSendDelay up to kSendDelay
    // * kMaxRefusals, and "third" goes one delay later; the leading 1 turns that last index into a
    // count. Drained, each turn is one refusal.
    EXPECT_EQ(turns, drain ? ScoreReportQueue::kMaxRefusals
                           : 1 + ScoreReportQueue::kSendDelay * (ScoreReportQueue::kMaxRefusals + 1))
        << drain;
  }
}

}  // namespace

namespace {

class OnlineServerFlow : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    // The library's memory and the statistics' report queue, as the composition root wires
    // them before the set-up.
    InstallOnlineHooks(&hooks);
    InstallOnlineHookTable(&hooks);
    SetScoreReportSink(&OnlineServer::QueueScoreReport);
    OnlineServer::Setup();
    flags = GetGameLoopFlags();
  }
  void TearDown() override {
    // Shutdown runs while the hook table is still installed; the table is replaced by an empty one
    // only afterwards.
    OnlineServer::Shutdown();
    const OnlineHookTable none{};
    InstallOnlineHookTable(&none);
    // A game start makes the session's managers; the program's shutdown would delete them.
    DestroyNetManagers();
    GetGameLoopFlags() = flags;
    LoggedTest::TearDown();
  }
  // Copy of the process-wide loop flags, taken after Setup and put back in TearDown, so that the
  // quit and exit requests made here do not reach later tests.
  GameLoopFlags flags;
  OnlineHookTable hooks{};
};

// Kept at namespace scope so that the start hook can count without capturing anything.
int gOnlineServerFlowGameStarts = 0;

TEST_F(OnlineServerFlow, LobbyGameStartIsActedOnOnceAndLostServiceEndsTheLoop) {
  ASSERT_NE(OnlineServer::Lobby(), nullptr);
  gOnlineServerFlowGameStarts = 0;
  OnlineServer::SetLobbyGameStartHook([] { ++gOnlineServerFlowGameStarts; });
  ASSERT_NE(OnlineServer::Config(), nullptr);
  // A report without a player name is refused, while the same text with a name is accepted.
  EXPECT_FALSE(OnlineServer::QueueScoreReport("", "rank text"));
  EXPECT_TRUE(OnlineServer::QueueScoreReport("player", "rank text"));

  OnlineServer::ChangeMap(182);
  EXPECT_EQ(OnlineServer::Lobby()->State(), OnlineServer::kStatePublishAgain);

  GameLoopFlags& loop = GetGameLoopFlags();
  loop.quit = 0;
  LevelList& levels = GetLevelList();
  // The level list is shared by the process, so it is created only when it does not exist yet.
  if (!levels.Exists()) levels.Create(8);
  ASSERT_NE(levels.AddLevel("2_182", 2), nullptr);
  OnlineServer::Config()->Init();
  OnlineServer::Lobby()->SetState(OnlineServer::kStateGameStarted);
  // Both flags start at the opposite of what the game start should leave, so the checks below
  // prove that Update wrote them.
  loop.idle = 1;
  loop.exitRequested = 0;
  testing::internal::CaptureStderr();
  OnlineServer::Update();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(loop.quit, 0);
  EXPECT_FALSE(OnlineServer::ConnectionFailed());
  EXPECT_EQ(OnlineServer::GetSessionState(), OnlineServer::kGameRunning);
  EXPECT_EQ(loop.idle, 0);
  EXPECT_EQ(loop.exitRequested, 1);
  EXPECT_TRUE(GetCoreGame().IsMultiplayer());
  EXPECT_STREQ(GetCoreGame().Settings().playerRecords[0].name, "SERVER");
  EXPECT_EQ(gOnlineServerFlowGameStarts, 1);
  // Still 21: nothing more happens.
  loop.idle = 1;
  loop.exitRequested = 0;
  OnlineServer::Update();
  EXPECT_EQ(loop.idle, 1);
  EXPECT_EQ(loop.exitRequested, 0);
  EXPECT_EQ(gOnlineServerFlowGameStarts, 1);
  OnlineServer::SetLobbyGameStartHook(nullptr);

  // From here the lobby reports a lost service. Two updates must give one error line, and the loop
  // is asked to quit.
  OnlineServer::Lobby()->SetState(30);
  testing::internal::CaptureStderr();
  OnlineServer::Update();
  OnlineServer::Update();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR:\tServer has been disconnected from Tamber Nation\n");
  EXPECT_EQ(loop.quit, 1);
  EXPECT_EQ(loop.exitRequested, 1);
  EXPECT_TRUE(OnlineServer::ConnectionFailed());
}

}  // namespace

namespace {

// Counts the updates; each moves the program's clock on.
class CountingService : public ServiceInterface {
 public:
  // The clock is borrowed and must outlive the service. It is set to the start time here, before
  // the wait takes its first reading.
  CountingService(online_test::ManualClock* clock, uint32_t startMs, uint32_t step)
      : clock_(clock), nowMs_(startMs), step_(step) {
    server_test::SetSdkTickForward(*clock_, nowMs_);
  }
  bool Create() override { return true; }
  void Update(int32_t) override {
    ++updates;
    nowMs_ += step_;
    server_test::SetSdkTickForward(*clock_, nowMs_);
  }
  void Pause() override {}
  bool Shutdown() override { return true; }
  bool Resume() override { return true; }
  void Flush() override {}
  int updates = 0;

 private:
  online_test::ManualClock* clock_;
  uint32_t nowMs_;
  uint32_t step_;
};

// The settled check comes before the first update, so a service settled at the outset gets none.
// Otherwise the wait ends at 3000 ms: steps of 100 need 30 updates, while steps of 2999 need two,
// since 2999 is still short and 5998 is past. Starting at 0xFFFFFF00, the tick wraps on the third
// update, to 44, and the count is still 30.
TEST(ShutdownWait, RunsTheServiceUntilSettledOrThreeSecondsOnTheInjectedClock) {
  const struct {
    uint32_t start;
    uint32_t step;
    int settlesAfter;  // updates; -1 never
    bool settled;
    int updates;
  } cases[] = {
      {1000, 100, 0, true, 0},
      {1000, 100, 3, true, 3},
      {1000, 0, 50, true, 50},  // a standing clock never ends the wait by itself
      {1000, 100, -1, false, 30},
      {0xFFFFFF00u, 100, -1, false, 30},  // across the tick's wrap
      {1000, 2999, -1, false, 2},
  };
  online_test::ManualClock clock;
  for (const auto& c : cases) {
    CountingService service(&clock, c.start, c.step);
    int pauses = 0;
    const bool settled = RunServiceUntilSettled(
        service, [&] { return c.settlesAfter >= 0 && service.updates >= c.settlesAfter; },
        [&] { ++pauses; }, kShutdownServiceWaitMs);
    EXPECT_EQ(settled, c.settled) << c.start << ' ' << c.step << ' ' << c.settlesAfter;
    EXPECT_EQ(service.updates, c.updates) << c.start << ' ' << c.step << ' ' << c.settlesAfter;
    // The pause callback runs once per update, and not at all when nothing had to be waited for.
    EXPECT_EQ(pauses, service.updates);
  }
}

TEST(ShutdownWait, ALobbyWithoutConnectionSettlesOnceTheLeaveIsNotUnderWay) {
  ServerLobby lobby;
  // States 24 to 27 are the leave under way and hold the shutdown back, even for a lobby with no
  // connection.
  for (int32_t state : {24, 25, 26, 27}) {
    lobby.SetState(state);
    EXPECT_FALSE(LobbySettledForShutdown(lobby, 0)) << state;
  }
  for (int32_t state : {0, 21, 28, 29, 31}) {
    lobby.SetState(state);
    // Passing 3 rather than 0 shows that a nonzero second argument does not keep such a lobby from
    // settling.
    EXPECT_TRUE(LobbySettledForShutdown(lobby, 3)) << state;
  }
}

}  // namespace
