/*
 * Drives the match manager's respawn queue, timers, melee strikes and slot closing against fake
 * players that record what happens to them. Reset activates the manager and turns seconds into
 * ticks at 59.94 a second, AddPlayer queues a player, and Update advances the timers until the
 * respawn is due. In game mode 1 each slot has a timer of its own, while in the other modes tried
 * here timer 0 serves the whole queue. Queue and timers go by a player's slot, but the right to
 * report a strike goes by the console's player index.
 */
#include "server/match/mp_game_mgr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "game_doubles.h"
#include "server/base/frame_clock.h"
#include "system/memory_manager.h"

namespace {

using testdoubles::FakePlayer;
using testdoubles::GameStateTest;
using testdoubles::ReceivedDamage;

// Sets up a networked session with four players: 0 and 2 are Allied, 1 and 3 are Axis. The
// networked flag matters because it decides which index names a player's slot.
class MPGameMgrTest : public GameStateTest {
 protected:
  void SetUp() override {
    GameStateTest::SetUp();
    Settings().networked = 1;
    for (int i = 0; i < 4; ++i) {
      players.push_back(std::make_unique<FakePlayer>(i, i % 2 == 0 ? kTeamAllied : kTeamAxis));
      // The services borrow plain pointers while the fixture keeps ownership. Each player is
      // allocated on its own, so its address stays valid as the vector grows.
      services.players.push_back(players.back().get());
    }
  }

  FakePlayer& P(int i) { return *players[static_cast<std::size_t>(i)]; }

  // Runs frames of 2 ticks.
  void Run(MPGameMgr& mgr, int frames) {
    // The argument is the frame's length in ticks, so n frames advance the timers by 2n ticks.
    for (int i = 0; i < frames; ++i) mgr.Update(2.0f);
  }

  std::vector<std::unique_ptr<FakePlayer>> players;
};

TEST_F(MPGameMgrTest, ResetQueuesTheManagerIntoTheSceneWhenItBecomesActive) {
  MPGameMgr mgr;
  EXPECT_FALSE(mgr.IsActive());
  EXPECT_TRUE(services.attached.empty());
  mgr.Reset(true, 10.0f, 1, 2, 3);
  // The second Reset finds the manager already active and must not queue it into the scene again.
  mgr.Reset(true, 10.0f, 1, 2, 3);
  ASSERT_EQ(services.attached.size(), 1u);
  EXPECT_EQ(services.attached[0], &mgr);
  // Ten seconds times 59.94 ticks make 599.4. Reading timer 31, the last slot's, shows that the
  // duration is not set on timer 0 alone.
  EXPECT_FLOAT_EQ(mgr.Timer(31).duration, 599.4f);
  // The last three arguments become the values 0 to 2 of a team, and both teams get the same
  // three.
  EXPECT_EQ(mgr.TeamValues(1)[2], 3);
  EXPECT_EQ(mgr.TeamValues(0)[0], 1);
}

// The online server lies below the match layer: its start of a lobby game (installed by the
// composition root) starts the manager's round while the manager exists.
TEST_F(MPGameMgrTest, TheLobbyGamesStartStartsTheManagersRoundWhileItExists) {
  MemoryManager_Startup();  // the manager comes from the GAME pool
  StartLobbyGameRound();    // no manager yet: nothing to start
  MPGameMgr::Create();
  ASSERT_NE(MPGameMgr::Instance(), nullptr);
  EXPECT_FALSE(MPGameMgr::Instance()->IsActive());
  StartLobbyGameRound();
  EXPECT_TRUE(MPGameMgr::Instance()->IsActive());
  EXPECT_FLOAT_EQ(MPGameMgr::Instance()->Timer(31).duration, 599.4f);
  MPGameMgr::Delete();
  EXPECT_EQ(MPGameMgr::Instance(), nullptr);
  // The installed start outlives the manager, so it has to look the instance up at each call and
  // do nothing when there is none.
  StartLobbyGameRound();
}

TEST_F(MPGameMgrTest, InactiveManagerRespawnsAtOnce) {
  MPGameMgr mgr;
  // Without a Reset the manager is inactive: the player respawns within the call and takes no
  // place in the queue.
  mgr.AddPlayer(&P(1));
  EXPECT_EQ(P(1).respawns, 1);
  EXPECT_FALSE(mgr.HasPlayer(&P(1)));
}

TEST_F(MPGameMgrTest, SharedTimerRespawnsQueuedPlayersTogether) {
  Core().SetGameMode(2);
  MPGameMgr mgr;
  mgr.Reset(true, 10.0f, -1, -1, -1);  // 599.4 ticks
  // The shared timer runs on an empty queue too. A player who joins now waits for what is left of
  // the wave, 399.4 ticks, and not for the full duration.
  Run(mgr, 100);                       // 200 ticks into the wave
  mgr.AddPlayer(&P(0));
  Run(mgr, 100);
  mgr.AddPlayer(&P(2));
  EXPECT_TRUE(mgr.IsQueued(&P(0)));
  EXPECT_TRUE(mgr.HasPlayer(&P(2)));
  EXPECT_EQ(P(0).character.waitingNotices, 1);
  // The time left is duration minus elapsed, in seconds: 199.4 / 59.94 is about 3.33, although
  // this player has only just joined.
  EXPECT_NEAR(mgr.GetRespawnSecondsLeft(&P(2)), (599.4f - 400.0f) / 59.94f, 1e-4);
  // 400 ticks plus 99 frames of 2 make 598, just short of 599.4, so the next frame brings the
  // wave.
  Run(mgr, 99);  // 598 ticks
  EXPECT_EQ(P(0).respawns + P(2).respawns, 0);
  Run(mgr, 1);  // 600 ticks: the wave
  EXPECT_EQ(P(0).respawns, 1);
  EXPECT_EQ(P(2).respawns, 1);
  EXPECT_EQ(P(1).respawns, 0);
  EXPECT_FALSE(mgr.IsQueued(&P(0)));
  EXPECT_FALSE(mgr.HasPlayer(&P(2)));
  // The timer restarts from exactly 0. The 0.6 ticks by which the wave overshot are dropped, which
  // is why the next wave again needs 300 frames.
  EXPECT_EQ(mgr.Timer(0).elapsed, 0.0f);

  // The next wave comes a full duration later.
  mgr.AddPlayer(&P(3));
  Run(mgr, 299);
  EXPECT_EQ(P(3).respawns, 0);
  Run(mgr, 1);
  EXPECT_EQ(P(3).respawns, 1);
}

TEST_F(MPGameMgrTest, PerPlayerTimersInDeathmatch) {
  // Mode 1 starts a timer for the player's own slot when he is added, so players added at
  // different times respawn at different times.
  Core().SetGameMode(1);
  MPGameMgr mgr;
  mgr.Reset(true, 1.0f, -1, -1, -1);  // 59.94 ticks
  mgr.AddPlayer(&P(1));
  Run(mgr, 10);
  mgr.AddPlayer(&P(3));
  EXPECT_TRUE(mgr.IsRespawnTimerRunning(&P(1)));
  EXPECT_FALSE(mgr.IsRespawnTimerRunning(&P(0)));
  Run(mgr, 20);  // 60 ticks for player 1, 40 for player 3
  EXPECT_EQ(P(1).respawns, 1);
  EXPECT_EQ(P(3).respawns, 0);
  EXPECT_FALSE(mgr.IsRespawnTimerRunning(&P(1)));
  // Player 3 joined 20 ticks after player 1, and these 20 ticks bring him to 60, past the 59.94
  // needed.
  Run(mgr, 10);
  EXPECT_EQ(P(3).respawns, 1);
  Run(mgr, 100);
  EXPECT_EQ(P(1).respawns, 1) << "a stopped timer respawns nobody";
}

TEST_F(MPGameMgrTest, NetworkClientCountsButDoesNotRespawn) {
  services.networkClient = true;
  MPGameMgr mgr;
  mgr.Reset(true, 1.0f, -1, -1, -1);
  mgr.AddPlayer(&P(0));
  // These 80 ticks pass the duration of 59.94, yet on a network client the player stays queued and
  // is not respawned.
  Run(mgr, 40);
  EXPECT_EQ(P(0).respawns, 0);
  EXPECT_TRUE(mgr.IsQueued(&P(0)));
}

TEST_F(MPGameMgrTest, PendingRoundEndDeactivatesTheManager) {
  MPGameMgr mgr;
  mgr.Reset(true, 1.0f, -1, -1, -1);
  mgr.AddPlayer(&P(0));
  // Update reads this flag, so a single frame is enough to deactivate the manager.
  services.roundEndPending = true;
  Run(mgr, 1);
  EXPECT_FALSE(mgr.IsActive());
  // Clearing the flag does not bring the manager back, and player 0, queued before the round's
  // end, gets no respawn from the 200 ticks that follow.
  services.roundEndPending = false;
  Run(mgr, 100);
  EXPECT_EQ(P(0).respawns, 0);
  mgr.AddPlayer(&P(2));
  EXPECT_EQ(P(2).respawns, 1) << "inactive again: at once";
}

TEST_F(MPGameMgrTest, RespawnSecondsLeftIsClampedToTheDuration) {
  Core().SetGameMode(1);
  MPGameMgr mgr;
  mgr.Reset(true, 10.0f, -1, -1, -1);
  mgr.StartRespawnTimer(&P(2));
  // The setter moves the timer so that the given time is left. Against a duration of 10 seconds,
  // 30 is cut to 10 and -3 is raised to 0.
  mgr.SetRespawnSecondsLeft(&P(2), 4.0f);
  EXPECT_NEAR(mgr.GetRespawnSecondsLeft(&P(2)), 4.0f, 1e-5);
  mgr.SetRespawnSecondsLeft(&P(2), 30.0f);
  EXPECT_NEAR(mgr.GetRespawnSecondsLeft(&P(2)), 10.0f, 1e-5);
  mgr.SetRespawnSecondsLeft(&P(2), -3.0f);
  EXPECT_EQ(mgr.GetRespawnSecondsLeft(&P(2)), 0.0f);
  mgr.AddPlayer(&P(2));
  // The return value is the slot that was freed, or -1 for a player without one.
  EXPECT_EQ(mgr.RemovePlayer(&P(2)), 2);
  EXPECT_FALSE(mgr.HasPlayer(&P(2)));
  mgr.AddPlayer(&P(1));
  // Clearing empties the queue and also stops the players' own timers.
  mgr.ClearSlots();
  EXPECT_FALSE(mgr.IsQueued(&P(1)));
  EXPECT_FALSE(mgr.IsRespawnTimerRunning(&P(1)));
}

TEST_F(MPGameMgrTest, PlayersOutsideTheSlotsAreIgnored) {
  MPGameMgr mgr;
  mgr.Reset(true, 1.0f, -1, -1, -1);
  // Index 40 lies past the 32 slots, so the player must be turned away before the index is used on
  // the slot array.
  FakePlayer stranger(40, kTeamAllied);
  mgr.AddPlayer(&stranger);
  EXPECT_FALSE(mgr.HasPlayer(&stranger));
  EXPECT_EQ(mgr.RemovePlayer(&stranger), -1);
  mgr.AddPlayer(nullptr);
  EXPECT_EQ(GetPlayerSlotIndex(nullptr), -1);
  // Off-line the local index names the slot.
  Settings().networked = 0;
  FakePlayer local(5, kTeamAllied);
  // The two indices differ on purpose, 5 for the local one and 20 for the avatar's slot, so that
  // the networked flag alone decides the answer.
  local.avatar.SetSlotIndex(20);
  EXPECT_EQ(GetPlayerSlotIndex(&local), 5);
  Settings().networked = 1;
  EXPECT_EQ(GetPlayerSlotIndex(&local), 20);
}

// Makes player 0 the attacker, at the origin with a strike of 30. The others stand far out of
// reach, so a test moves in just the target it needs.
class MeleeTest : public MPGameMgrTest {
 protected:
  void SetUp() override {
    MPGameMgrTest::SetUp();
    Core().SetTeamGame(true);
    P(0).position = RQ::Vector3(0.0f, 0.0f, 0.0f);
    P(0).forward = RQ::Vector3(0.0f, 2.0f, 0.0f);  // facing +y; not of unit length
    P(0).meleeDamage = 30.0f;
    for (int i = 1; i < 4; ++i) P(i).position = RQ::Vector3(50.0f, 50.0f, 0.0f);
  }
  MPGameMgr mgr;
};

// The pairs of cases close in on each limit: the inner edge lies between 0.19 and 0.21, the reach
// between 1.19 and 1.21. The target at (0.5, 0.8) is about 32 degrees off the facing and is hit,
// the one at (0.8, 0.5) about 58 degrees off and is not. The facing has length 2, so it must be
// normalized before the cone test.
TEST_F(MeleeTest, HitsOnlyWithinReachConeAndHeight) {
  const struct {
    const char* what;
    RQ::Vector3 target;
    bool hit;
  } cases[] = {
      {"straight ahead", {0.0f, 1.0f, 0.0f}, true},
      {"too close", {0.0f, 0.19f, 0.0f}, false},
      {"just beyond the inner edge", {0.0f, 0.21f, 0.0f}, true},
      {"just within the reach", {0.0f, 1.19f, 0.0f}, true},
      {"beyond the reach", {0.0f, 1.21f, 0.0f}, false},
      {"within the cone", {0.5f, 0.8f, 0.0f}, true},
      {"outside the cone", {0.8f, 0.5f, 0.0f}, false},
      {"behind", {0.0f, -1.0f, 0.0f}, false},
      {"slightly higher", {0.0f, 1.0f, 0.5f}, true},
      {"a storey up", {0.0f, 1.0f, 1.0f}, false},
      {"a storey down", {0.0f, 1.0f, -1.5f}, false},
  };
  for (const auto& c : cases) {
    P(1).position = c.target;
    // Hits pile up in the fake's list, so it is emptied before each case to make the count speak
    // for one strike.
    P(1).damage.clear();
    mgr.ApplyMeleeHit(0, &P(0));
    ASSERT_EQ(P(1).damage.size(), c.hit ? 1u : 0u) << c.what;
    if (c.hit) {
      const ReceivedDamage& taken = P(1).damage[0];
      // The player receives the damage as a negative change, while the message carries the same
      // strike as a positive amount.
      EXPECT_EQ(taken.amount, -30.0f) << c.what;
      EXPECT_EQ(taken.attacker, &P(0)) << c.what;
      // Directed damage: positive in the message, at the target, along the line of reach.
      const CDamageMessage& m = taken.message;
      EXPECT_EQ(m.kind, kDamageDirected) << c.what;
      EXPECT_EQ(m.hitZone, kHitZoneDirected) << c.what;
      EXPECT_EQ(m.amount, 30.0f) << c.what;
      EXPECT_EQ(m.team, 1u) << c.what << ": the attacking player's team";
      EXPECT_EQ(m.hasPoint, 0) << c.what;
      // The attacker stands at the origin, so the target's position is also the line towards it.
      // Height counts in the direction: (0, 1, 0.5) becomes about (0, 0.894, 0.447).
      RQ::Vector3 along = c.target;
      along.Normalize();
      const float expected[2][3] = {{c.target.x, c.target.y, c.target.z},
                                    {along.x, along.y, along.z}};
      const float seen[2][3] = {{m.point.x, m.point.y, m.point.z},
                                {m.direction.x, m.direction.y, m.direction.z}};
      for (int v = 0; v < 2; ++v) {
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(seen[v][k], expected[v][k]) << c.what;
      }
    }
  }
  EXPECT_TRUE(P(0).damage.empty());
}

TEST_F(MeleeTest, OnlyTheSendersOwnAvatarStrikes) {
  P(1).position = RQ::Vector3(0.0f, 1.0f, 0.0f);
  // The first argument is the player index of the reporting console, and the strike counts only if
  // it owns the attacking avatar.
  mgr.ApplyMeleeHit(3, &P(0));
  EXPECT_TRUE(P(1).damage.empty()) << "player 3 reported a strike by player 0's avatar";
  // A report without an avatar is ignored, so the single hit counted below comes from the valid
  // report.
  mgr.ApplyMeleeHit(0, nullptr);
  mgr.ApplyMeleeHit(0, &P(0));
  EXPECT_EQ(P(1).damage.size(), 1u);
}

TEST_F(MeleeTest, TeamMatesShareTheDamageByTheFriendlyFireRule) {
  P(2).position = RQ::Vector3(0.0f, 1.0f, 0.0f);  // Allied, like the attacker
  mgr.ApplyMeleeHit(0, &P(0));
  ASSERT_EQ(P(2).damage.size(), 1u);
  // A strike of 30 on a team mate is split into two halves of 15, one for the target and one for
  // the attacker.
  EXPECT_EQ(P(2).damage[0].amount, -15.0f);
  ASSERT_EQ(P(0).damage.size(), 1u);
  EXPECT_EQ(P(0).damage[0].amount, -15.0f);
  EXPECT_EQ(P(0).damage[0].attacker, &P(0)) << "the attacker's share is his own hit";
  EXPECT_EQ(P(0).damage[0].message.amount, 15.0f);

  // Without teams every target takes the whole strike.
  Core().SetTeamGame(false);
  P(2).damage.clear();
  P(0).damage.clear();
  mgr.ApplyMeleeHit(0, &P(0));
  ASSERT_EQ(P(2).damage.size(), 1u);
  EXPECT_EQ(P(2).damage[0].amount, -30.0f);
  EXPECT_TRUE(P(0).damage.empty());
}

// The two indices of a networked player: the slot for the queue and timers, the console's
// player index for what it may report.
TEST_F(MPGameMgrTest, ANetworkedPlayerQueuesByItsSlotAndStrikesForItsConsole) {
  using testdoubles::FakeNetPlayer;
  // The arguments are slot, owner index and team. Slot and owner differ for each of these players,
  // so a mix-up of the two would show.
  FakeNetPlayer striker(1, 6, kTeamAllied);
  FakeNetPlayer target(0, 3, kTeamAxis);
  target.position = RQ::Vector3(0.0f, 1.0f, 0.0f);
  FakeNetPlayer stranger(2, 40, kTeamAxis);
  // This replaces the fixture's four players. The list follows the slots, with the target in 0 and
  // the striker in 1, and the stranger is left out.
  services.players = {&target, &striker};
  const struct {
    const char* what;
    const PlayerInterface* player;
    int32_t slot;
    int32_t owner;
  } indices[] = {{"the striker", &striker, 1, 6},
                 {"an owner past the slots", &stranger, 2, -1},
                 {"nobody", nullptr, -1, -1}};
  for (const auto& c : indices) {
    EXPECT_EQ(GetPlayerSlotIndex(c.player), c.slot) << c.what;
    EXPECT_EQ(GetPlayerOwnerIndex(c.player), c.owner) << c.what;
  }
  Settings().networked = 0;
  EXPECT_EQ(GetPlayerOwnerIndex(&P(3)), 3) << "off-line the local index is both";
  Settings().networked = 1;

  MPGameMgr mgr;
  mgr.Reset(true, 10.0f, 0, 0, 0);
  // The mode is set after Reset and still takes effect, because the choice between own and shared
  // timer is made when a player is added.
  Core().SetGameMode(kGameModeDeathmatch);
  mgr.AddPlayer(&striker);
  EXPECT_TRUE(mgr.Slot(1).queued);
  EXPECT_TRUE(mgr.IsRespawnTimerRunning(&striker));
  EXPECT_FALSE(mgr.Timer(6).running) << "not by the console's index";
  // 300 frames are 600 ticks, just past the 599.4 of ten seconds.
  Run(mgr, 300);
  EXPECT_EQ(striker.respawns, 1);

  // The striker stands at y = 2 and faces back along -y, so the target at y = 1 is one unit
  // straight ahead, within the reach.
  striker.forward = RQ::Vector3(0.0f, -1.0f, 0.0f);
  striker.position = RQ::Vector3(0.0f, 2.0f, 0.0f);
  mgr.ApplyMeleeHit(1, &striker);
  EXPECT_TRUE(target.damage.empty()) << "its slot is no console's report";
  mgr.ApplyMeleeHit(6, &striker);
  ASSERT_EQ(target.damage.size(), 1u);
  EXPECT_EQ(target.damage[0].attacker, static_cast<CGameObject*>(&striker));
  mgr.ApplyAreaDamage(&striker.avatar);
  EXPECT_EQ(target.damage.size(), 1u) << "the fake's network part stands for no player";
}

// A leaver's slot closes up: the queue (and in game mode 1 the players' own timers) move with
// the avatars after it; the shared timer of the other modes stays where it is.
TEST_F(MPGameMgrTest, ALeaversSlotClosesUpTheQueueAndThePlayersOwnTimers) {
  for (int32_t mode : {kGameModeDeathmatch, 0}) {
    SCOPED_TRACE(mode);
    MPGameMgr mgr;
    mgr.Reset(true, 10.0f, 0, 0, 0);
    Core().SetGameMode(mode);
    mgr.AddPlayer(&P(2));
    Run(mgr, 50);  // 100 ticks of waiting for the player of slot 2
    mgr.AddPlayer(&P(3));
    // The shared time is read just before the slot closes, since in mode 0 closing must leave it
    // as it is.
    const float sharedElapsed = mgr.Timer(0).elapsed;
    // The arguments are the leaver's slot and the number of used slots. Slot 2 moves to 1, slot 3
    // to 2, and slot 3 is then emptied.
    mgr.CloseSlot(1, 4);
    EXPECT_EQ(mgr.Slot(1).player, &P(2));
    EXPECT_EQ(mgr.Slot(2).player, &P(3));
    EXPECT_FALSE(mgr.Slot(3).queued) << "the last used slot is emptied";
    if (mode == kGameModeDeathmatch) {
      // Player 2's 100 ticks of waiting came along from timer 2, so he does not start again from
      // 0.
      EXPECT_FLOAT_EQ(mgr.Timer(1).elapsed, 100.0f);
      EXPECT_TRUE(mgr.Timer(2).running);
      EXPECT_FALSE(mgr.Timer(3).running);
    } else {
      EXPECT_FLOAT_EQ(mgr.Timer(0).elapsed, sharedElapsed);
    }
    // The pairs are a negative slot, a slot equal to the used count, and a used count above the 32
    // slots. Each has to be refused before anything moves.
    for (const auto& bad : {std::pair<int32_t, int32_t>{-1, 4}, {4, 4}, {0, 33}}) {
      mgr.CloseSlot(bad.first, bad.second);
    }
    EXPECT_EQ(mgr.Slot(1).player, &P(2)) << "a slot outside the used ones changes nothing";
  }
}

}  // namespace
