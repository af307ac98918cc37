// The player base owns its input handler: the handler's five operations (the abstract
// interface, its -1 port and inert option), its deletion with the base, and its hand-over.

#include "player/player_base.h"

#include <gtest/gtest.h>

namespace {

int gPlayerBaseDeleted = 0;

class PlayerBaseHandler final : public CInputHandler {
 public:
  ~PlayerBaseHandler() override { ++gPlayerBaseDeleted; }
  void PostUpdate(CPlayer*) override { ++postUpdates; }
  void Update(CPlayer*, float ticks) override { updatedTicks += ticks; }
  int postUpdates = 0;
  float updatedTicks = 0.0f;
};

class PlayerBaseOwner final : public CPlayerBase {
 public:
  CPlayer* AsPlayer() override { return nullptr; }
};

TEST(PlayerBase, TheBaseOwnsItsHandlerAndHandsItOverWhole) {
  gPlayerBaseDeleted = 0;
  {
    PlayerBaseOwner owner;
    EXPECT_EQ(owner.GetInput(), nullptr);
    auto* handler = new PlayerBaseHandler();
    owner.SetInput(handler);
    EXPECT_EQ(owner.GetInput(), handler);
    EXPECT_EQ(owner.GetInput()->GetPort(), -1);
    owner.GetInput()->SetOption(7);  // nothing
    owner.GetInput()->Update(nullptr, 2.0f);
    owner.GetInput()->PostUpdate(nullptr);
    EXPECT_EQ(handler->updatedTicks, 2.0f);
    EXPECT_EQ(handler->postUpdates, 1);
    EXPECT_EQ(owner.InputHook(), 1);

    PlayerBaseOwner other;
    other.CopyInput(&owner);
    EXPECT_EQ(other.GetInput(), handler);
    EXPECT_EQ(owner.GetInput(), nullptr) << "one handler, one owner";
    other.CopyInput(&other);
    EXPECT_EQ(other.GetInput(), handler);
  }
  EXPECT_EQ(gPlayerBaseDeleted, 1) << "deleted once, with the base that held it";
  PlayerBaseOwner owner;
  owner.SetInput(new PlayerBaseHandler());
  owner.DeleteInput();
  EXPECT_EQ(gPlayerBaseDeleted, 2);
  EXPECT_EQ(owner.GetInput(), nullptr);
  owner.DeleteInput();
  EXPECT_EQ(gPlayerBaseDeleted, 2);
  // The controller input's own handler answers as the interface does.
  CPlayerInput input;
  EXPECT_EQ(input.GetPort(), -1);
}

}  // namespace
