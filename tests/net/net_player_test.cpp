/*
 * Checks a NetPlayer through its own calls: a probe subclass counts the virtual steps its update
 * makes, and the tests that need multiplayer install a services object around the player's
 * lifetime.
 */
#include "net/game/net_player.h"

#include <gtest/gtest.h>

#include "player/player_services.h"

namespace {

// A networked player whose player-side operations count their calls.
class NetPlayerProbe : public NetPlayer {
 public:
  int32_t physicsSteps = 0;
  int32_t stanceChanges = 0;
  void PhysicsStep(float) override { ++physicsSteps; }
};

TEST(NetPlayer, AnswersItselfAndRunsThePlayersOwnUpdates) {
  NetPlayerProbe player;
  EXPECT_EQ(player.AsNetworkPlayer(), &player);
  const CPlayerBase& base = player;
  EXPECT_EQ(base.AsNetworkPlayer(), &player);
  EXPECT_EQ(player.AsPlayer(), &player);
  // The player's own update runs (its physics step) and the post-physics one keeps the flags.
  player.Update(1.0f);
  EXPECT_EQ(player.physicsSteps, 1);
  // Set after Update, so the comparison below covers a bit that Update did not see.
  player.m_flags |= PlayerFlag::kWalking;
  player.PostPhysicsUpdate(1.0f);
  EXPECT_EQ(player.m_previousFlags, player.m_flags);
  EXPECT_EQ(player.m_moveCode, 1);
  player.AfterPhysicsStep();  // empty
  EXPECT_EQ(player.physicsSteps, 1);
}

TEST(NetPlayer, ReplacementsCallThePlayersOperations) {
  struct MultiplayerServices : PlayerServices {
    bool IsMultiplayer() const override { return true; }
  } services;
  SetPlayerServices(&services);
  {
    // The inner block destroys the player while the services are still installed; the pointer is
    // cleared before the local object it names goes away.
    NetPlayer player;
    player.SetBodyFlagA();
    EXPECT_EQ(player.m_bodyFlagA, 1);
    player.ClearBodyFlagA();
    EXPECT_EQ(player.m_bodyFlagA, 0);
    player.SetBodyFlagB();
    EXPECT_EQ(player.m_bodyFlagB, 1);
    player.m_health = 10.0f;
    EXPECT_FALSE(player.ApplyDamage(0.0f, nullptr));
    EXPECT_EQ(player.m_health, 10.0f);
  }
  SetPlayerServices(nullptr);
}

TEST(NetPlayer, TheChangeWordMarksAStartedItemTimer) {
  struct MultiplayerServices : PlayerServices {
    bool IsMultiplayer() const override { return true; }
  } services;
  SetPlayerServices(&services);
  {
    NetPlayer player;
    player.Update(1.0f);
    EXPECT_EQ(player.ChangeWord(), 0u);
    player.StartItemTimer();
    EXPECT_EQ(player.m_itemTimerOn, 1);
    // The timer must be noticed before the player's own update clears it: afterwards m_itemTimerOn
    // is 0, yet the change word holds the mark.
    player.Update(1.0f);
    EXPECT_EQ(player.ChangeWord(), NetPlayer::kChangeItemTimer);
    // Pins the constant's value, bit 17, so renumbering it fails here.
    EXPECT_EQ(player.ChangeWord(), 0x20000u);
    EXPECT_EQ(player.m_itemTimerOn, 0);  // the player's update cleared it
    player.ClearChangeWord();
    // With the timer off, another update must not raise the mark again.
    player.Update(1.0f);
    EXPECT_EQ(player.ChangeWord(), 0u);
  }
  SetPlayerServices(nullptr);
}

}  // namespace
