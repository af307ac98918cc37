/*
 * Runs whole game frames on a clock moved by hand and checks what each does to the round clock,
 * the wait for both sides, the network tick, a pending level end, slow motion and respawn
 * requests. A test sets the program-wide state, adds fake players, calls Frame() and reads what
 * the fake services and players recorded. The first frame of a test counts exactly 2.0 ticks and
 * later full-rate ones about 1.998, which is why some checks are exact and others have a
 * tolerance.
 */
#include "server/match/game_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "anim/skeleton.h"
#include "engine/clock.h"
#include "game_doubles.h"
#include "host/time_source.h"
#include "server/base/frame_clock.h"
#include "server/match/slow_motion.h"

namespace {

using testdoubles::FakePlayer;
using testdoubles::GameStateTest;

// Frames on a manual clock: each frame's work takes the whole frame, so that the pacing
// never blocks and every frame is a full-rate frame.
class GameFrameTest : public GameStateTest {
 protected:
  void SetUp() override {
    // Comes first because the base replaces the settings record; the multiplayer flag set below
    // would be lost otherwise.
    GameStateTest::SetUp();
    // The source must be in place before the engine clock and then the frame clock start from it.
    SetTimeSource(&clock_);
    RQ::Clock_Init();
    StartFrameClock();
    Settings().flags |= kFlagMultiplayer;
  }
  void TearDown() override {
    // Takes back the pointer to clock_ before the fixture destroys it.
    SetTimeSource(nullptr);
    RQ::Clock_Init();
    GameStateTest::TearDown();
  }

  void Frame() {
    // Must come before the update. Only this thread moves the clock, so a pacing sleep inside the
    // update would never end.
    clock_.Advance(kFramePeriodNanoseconds);
    UpdateGameFrame();
  }

  FakePlayer* AddPlayer(int32_t index, int32_t team) {
    // Each player has its own allocation, so the raw pointers handed to the services and the test
    // stay valid when this vector grows.
    players_.push_back(std::make_unique<FakePlayer>(index, team));
    services.players.push_back(players_.back().get());
    return players_.back().get();
  }

  ManualTimeSource clock_{kNanosecondsPerSecond};
  std::vector<std::unique_ptr<FakePlayer>> players_;
};

TEST_F(GameFrameTest, FiveMinuteRoundAnnouncesEachCueOnceAndEndsWithTheTwoSecondDelay) {
  Core().SetTeamGame(true);
  AddPlayer(0, kTeamAllied);
  AddPlayer(1, kTeamAxis);
  // A minute is 60 x 59.94 = 3596.4 ticks, so the round has 17982 ticks. At 1.998 a frame that
  // makes 9000 frames.
  GetRoundState().timeLeftTicks = 5 * 3596.4f;

  // Seconds left. A cue is due in the frame that takes the clock from at or above its value to
  // below it.
  const float thresholds[] = {61.0f, 31.0f, 11.0f, 6.0f};
  std::vector<float> secondsWhenCued;
  int frames = 0;
  // The cap ends the loop if the round never does; it leaves about 1000 frames to spare.
  while (services.endRounds.empty() && frames < 10000) {
    const std::size_t cues = services.announcerNumbers.size();
    // The factor is 1 / 59.94 and turns ticks into seconds.
    const float before = GetRoundState().timeLeftTicks * 0.016683351f;
    Frame();
    ++frames;
    if (services.announcerNumbers.size() != cues) {
      const float after = GetRoundState().timeLeftTicks * 0.016683351f;
      // The number of cues already seen picks the threshold, so the first cue is held against 61
      // and the second against 31.
      const float threshold = thresholds[secondsWhenCued.size()];
      EXPECT_GE(before, threshold);
      EXPECT_LT(after, threshold);
      secondsWhenCued.push_back(after);
    }
  }
  EXPECT_EQ(services.announcerNumbers, (std::vector<int32_t>{4, 5, 6, 7}));
  ASSERT_EQ(services.endRounds.size(), 1u);
  const testdoubles::EndRoundCall& end = services.endRounds[0];
  EXPECT_EQ(end.team, kTeamNone);
  EXPECT_EQ(end.winner, nullptr);
  // Two seconds at 59.94 ticks each.
  EXPECT_FLOAT_EQ(end.delay, 119.88f);
  EXPECT_EQ(end.freeze, 1);
  EXPECT_EQ(end.outcome, 1);
  EXPECT_EQ(end.explicitLevel, 0);
  EXPECT_EQ(Core().DrawFlag(), 1) << "equal team scores: a draw";
  // A timed-out round is left at -1, which keeps it apart from 0, a round without a limit.
  EXPECT_EQ(GetRoundState().timeLeftTicks, -1.0f);
  // About 300 seconds of full-rate frames.
  EXPECT_NEAR(frames, 9000, 10);

  for (int i = 0; i < 50; ++i) Frame();
  EXPECT_EQ(services.endRounds.size(), 1u) << "a timed-out round stays over";
  EXPECT_EQ(services.announcerNumbers.size(), 4u);
}

TEST_F(GameFrameTest, TimeOutWithAWinnerIsNoDraw) {
  Core().SetTeamGame(true);
  AddPlayer(0, kTeamAllied);
  Core().SetTeamScore(1, 4);
  // The first frame takes 2.0 ticks and leaves 1.0, and the second runs the clock out.
  GetRoundState().timeLeftTicks = 3.0f;
  // A draw left from before, to show that a time-out with a winner clears the flag.
  Core().DrawFlag() = 1;
  Frame();
  Frame();
  ASSERT_EQ(services.endRounds.size(), 1u);
  EXPECT_EQ(services.endRounds[0].team, kTeamAxis);
  EXPECT_EQ(Core().DrawFlag(), 0);
  EXPECT_EQ(Core().GetLastWinningTeam(), kTeamAxis);
}

TEST_F(GameFrameTest, RoundClockStandsWithoutPlayersOrALimit) {
  GetRoundState().timeLeftTicks = 10.0f;
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_EQ(GetRoundState().timeLeftTicks, 10.0f) << "no players";

  AddPlayer(0, kTeamAllied);
  GetRoundState().timeLeftTicks = 0.0f;
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_TRUE(services.endRounds.empty()) << "a round without a time limit";

  // The complement is an int, so it is cast back to the width of the flags. The player stays in
  // the scene, which leaves the missing flag as the only reason for the clock to stand.
  Settings().flags &= static_cast<uint8_t>(~kFlagMultiplayer);
  GetRoundState().timeLeftTicks = 10.0f;
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_EQ(GetRoundState().timeLeftTicks, 10.0f) << "single player has no round clock";
}

TEST_F(GameFrameTest, NetworkedTeamRoundWaitsForBothSides) {
  Settings().networked = 1;
  Settings().isServer = 1;
  Core().SetTeamGame(true);
  Core().SetGameMode(2);
  Core().roundWaiting = 1;
  Core().massRespawn = 1;
  GetRoundState().timeLeftTicks = 600.0f;
  FakePlayer* allied1 = AddPlayer(0, kTeamAllied);
  FakePlayer* allied2 = AddPlayer(1, kTeamAllied);
  // Only this player asks to respawn, so the frame that starts the round can be seen to treat the
  // two allies differently.
  allied2->character.wantsRespawn = true;

  // Two allies and no opponent: the round must go on waiting however many frames pass.
  for (int i = 0; i < 30; ++i) Frame();
  EXPECT_EQ(services.allReady, 0);
  EXPECT_EQ(GetRoundState().timeLeftTicks, 600.0f) << "no clock while waiting";
  Core().OnPlayerKilled(allied1, allied2);
  EXPECT_EQ(Settings().playerScores[1].deaths, 0) << "no kills while waiting";

  FakePlayer* axis = AddPlayer(2, kTeamAxis);
  Frame();
  EXPECT_EQ(services.allReady, 1);
  EXPECT_EQ(Core().roundWaiting, 0);
  EXPECT_EQ(Core().massRespawn, 0);
  EXPECT_EQ(allied1->resets, 1);
  EXPECT_EQ(allied2->resets, 1);
  EXPECT_EQ(axis->resets, 1);
  EXPECT_EQ(allied2->character.respawnAtOnce, 1);
  EXPECT_EQ(allied1->character.respawnAtOnce, 0);
  // The clock already runs in the frame that ends the wait.
  EXPECT_LT(GetRoundState().timeLeftTicks, 600.0f);

  Frame();
  EXPECT_EQ(services.allReady, 1) << "told once";
  // The second argument is the one killed, so the death is counted at his index, 0.
  Core().OnPlayerKilled(axis, allied1);
  EXPECT_EQ(Settings().playerScores[0].deaths, 1);
}

TEST_F(GameFrameTest, NetworkTickRunsWhileServingASessionOrTheLobby) {
  // Two pairs let the tick run: multiplayer with networked, or idle with a lobby game. The other
  // rows show that half a pair is not enough.
  const struct {
    bool multiplayer, networked, idle, lobbyGame;
    bool ticks;
  } cases[] = {
      {true, true, false, false, true},   {true, false, false, false, false},
      {false, true, false, false, false}, {false, false, true, true, true},
      {false, false, true, false, false}, {false, false, false, true, false},
  };
  for (const auto& c : cases) {
    // The services live through the whole test, so the counts start again for each row.
    services.networkTicks = 0;
    services.avatarUpdates = 0;
    Core().SetMultiplayer(c.multiplayer);
    Settings().networked = c.networked ? 1 : 0;
    GetGameLoopFlags().idle = c.idle ? 1 : 0;
    Settings().lobbyGameRunning = c.lobbyGame ? 1 : 0;
    Frame();
    EXPECT_EQ(services.networkTicks, c.ticks ? 1 : 0)
        << c.multiplayer << c.networked << c.idle << c.lobbyGame;
    EXPECT_EQ(services.avatarUpdates, services.networkTicks);
  }
}

TEST_F(GameFrameTest, PendingLevelEndCountsDownInTicks) {
  GameLoopFlags& flags = GetGameLoopFlags();
  flags.pendingLevelEndDelayTicks = 5.0f;
  flags.pendingOutcome = 7;
  Frame();  // 2.0 ticks
  EXPECT_FLOAT_EQ(flags.pendingLevelEndDelayTicks, 3.0f);
  EXPECT_EQ(flags.levelEnded, 0);
  Frame();  // a full-rate frame of about 1.998 ticks
  EXPECT_NEAR(flags.pendingLevelEndDelayTicks, 1.002f, 0.001f);
  // About 1.002 ticks were left, less than a frame takes. The level ends here and the delay is set
  // to exactly 0.
  Frame();
  EXPECT_EQ(flags.levelEnded, 1);
  EXPECT_EQ(Settings().outcome, 7);
  EXPECT_EQ(flags.pendingLevelEndDelayTicks, 0.0f);
  // Wiped so that a second firing would show up as 7 again.
  Settings().outcome = 0;
  Frame();
  EXPECT_EQ(Settings().outcome, 0) << "fires once";
}

TEST_F(GameFrameTest, GameTimeIsUnscaledAndTheWorldRunsOnTheScaledDelta) {
  SetSlowMotion(0.0f, 100.0f, 0.0f, 0.5f, nullptr);
  Frame();
  Frame();
  EXPECT_EQ(GetFrameCount(), 2u);
  ASSERT_EQ(services.worldDeltas.size(), 2u);
  // Half of the first frame's 2.0 ticks; the next frame gives half of 1.998.
  EXPECT_FLOAT_EQ(services.worldDeltas[0], 1.0f);
  EXPECT_NEAR(services.worldDeltas[1], 0.999f, 0.0001f);
  // The sum of the full deltas, 3.998, untouched by the slow motion.
  EXPECT_NEAR(GetGameTimeTicks(), 2.0 + 1.998, 0.0001);
  EXPECT_EQ(services.worldServices, 2);
  EXPECT_EQ(services.viewportResets, 2);
  EXPECT_EQ(GetGamePhase(), kPhaseFrameTimed);
}

TEST_F(GameFrameTest, FirstPlayersRespawnRequestUsesHisSlot) {
  // Index 3 but first in the scene: the position decides whose request is heard, and the index
  // decides which slot he respawns from.
  FakePlayer* first = AddPlayer(3, kTeamAllied);
  FakePlayer* second = AddPlayer(4, kTeamAllied);
  second->character.wantsRespawn = true;
  Frame();
  EXPECT_EQ(second->character.slotRespawns, 0) << "only player 0 of the scene";
  first->character.wantsRespawn = true;
  Frame();
  EXPECT_EQ(first->character.slotRespawns, 1);
  // Compares addresses, so a copy of the slot would not pass.
  EXPECT_EQ(first->character.lastSlot, &Settings().slots[3]);
}

TEST_F(GameFrameTest, SessionResetRestartsTheCountdown) {
  GetRoundState().countdownStage = 4;
  ResetMPSession();
  EXPECT_EQ(GetRoundState().countdownStage, 0);
}

TEST_F(GameFrameTest, AFrameStartsWithNoJointMaskInForce) {
  Kesta::Character::JointMask left;
  // The mask is a local of this test, and the frame drops the pointer to it before it goes out of
  // scope.
  Kesta::Character::SetJointMaskInForce(&left);
  Frame();
  EXPECT_EQ(Kesta::Character::GetJointMaskInForce(), nullptr);
}

}  // namespace
