// The spectate target: the search through the scene's player list (wrapping, the team filter of
// a team game, the dead and the AI's own refusals skipped), the drop that moves on or pauses,
// and a deleted target. Soldiers come from the factory (see hit_world.h).

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hit_world.h"
#include "object/scene/scene_root.h"
#include "player/character/soldier_ai_interface.h"

namespace {

using hitworld::World;

// Feeds the search a list the test fills by hand, so the order of the list is the order in which
// soldiers and players are pushed.
class ListServices : public hitworld::RecordingServices {
 public:
  // Assigning replaces whatever the caller's vector held, and the list is read afresh at each
  // query, so a test may change it between two searches.
  void GetScenePlayerList(std::vector<CGameObject*>* out) override { *out = list; }
  std::vector<CGameObject*> list;
};

class Watcher : public CPlayer {
 public:
  int32_t GetTeam() const override { return team; }
  // Records the value of a pause, or -1 for an unpause, then forwards to the base so the player's
  // own pause state still changes. SetPaused(true, 1) is recorded as 1.
  void SetPaused(bool on, uint32_t value) override {
    pauses.push_back(on ? static_cast<int32_t>(value) : -1);
    CPlayer::SetPaused(on, value);
  }
  int32_t team = 1;
  std::vector<int32_t> pauses;
};

// The AI refusals the search reads beyond health.
class KindAI final : public CSoldierLeastAI {
 public:
  uint32_t KindWord() const override { return kind; }
  // Adds a second way to be dead on top of the base answer, so a soldier can be refused while its
  // health is untouched.
  bool IsDead() const override { return deadQuery || CSoldierLeastAI::IsDead(); }
  uint32_t kind = 0;
  bool deadQuery = false;
};

class SpectateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPlayerServices(&services);
    world.SetUp();
    // A fatal assertion inside world.SetUp() returns from that function alone; this check stops
    // the fixture from going on with a half-built world.
    ASSERT_FALSE(HasFatalFailure());
    watcher = std::make_unique<Watcher>();
    camera.SetWorldMatrix(hitworld::Placement(0.0f, 0.0f, 1.5f, 0.0f));
    ASSERT_TRUE(QueueAddCamera(&camera));
    // The camera just queued is the last one, so its index is the count less one. The watcher
    // moves the camera at this index.
    watcher->m_cameraIndex = SceneRoot::CameraCount() - 1;
  }
  // Soldiers and the watcher go before the world they live in, and the services stay installed
  // until the end so that the teardown still runs with them. A test that releases a soldier itself
  // must also take it out of soldiers, or it is released twice here.
  void TearDown() override {
    for (CSoldier* s : soldiers) world.Release(s);
    watcher.reset();
    world.TearDown();
    SetPlayerServices(nullptr);
  }
  // Enters the soldier both in soldiers, for the release, and in the services' list, for the
  // search. It returns a value, so it cannot use ASSERT; a failed creation is reported and gives
  // null.
  CSoldier* AddSoldier(int32_t team, float x) {
    CSoldier* s = world.MakeSoldier(hitworld::kHelmetRecord, hitworld::Placement(x, 5.0f, 0.0f, 1.0f));
    EXPECT_NE(s, nullptr);
    if (s == nullptr) return nullptr;
    s->AI().SetTeam(team);
    soldiers.push_back(s);
    services.list.push_back(s);
    return s;
  }

  ListServices services;
  World world;
  CGameObject camera;
  std::unique_ptr<Watcher> watcher;
  std::vector<CSoldier*> soldiers;
};

TEST_F(SpectateTest, TheSearchWrapsAndSkipsWhatMayNotBeWatched) {
  CSoldier* a = AddSoldier(1, 1.0f);
  CSoldier* b = AddSoldier(2, 2.0f);
  CSoldier* c = AddSoldier(1, 3.0f);
  hitworld::TestPlayer avatar;
  avatar.team = 2;
  services.list.push_back(&avatar);
  services.list.push_back(watcher.get());  // the local player is never watched
  struct Case {
    const char* what;
    bool teamGame;
    CGameObject* from;
    CGameObject* expected;
  };
  // The list is a (team 1), b (2), c (1), the avatar (2), then the watcher, who is on team 1.
  // Without teams, the search from the avatar passes the watcher himself and wraps to a. In a team
  // game, the search from c passes the avatar and the watcher before it reaches a.
  const Case cases[] = {
      {"next in order", false, a, b},
      {"wraps from the end", false, &avatar, a},
      {"team game skips the other team", true, a, c},
      {"team game wraps past the other team", true, c, a},
      {"the avatar of the other team is skipped too", true, b, c},
      {"from nothing: the head", false, nullptr, a},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    services.teamGame = k.teamGame;
    EXPECT_EQ(watcher->FindNextSpectateTarget(k.from), k.expected);
  }
  // The dead are skipped: a soldier by its health or its state word 3, a player by health.
  services.teamGame = false;
  // The deaths add up: with b dead the search from a gives c, with c in state 3 as well it gives
  // the avatar, and with the avatar dead it comes round to a.
  b->AI().GetStatus().health = 0.0f;
  EXPECT_EQ(watcher->FindNextSpectateTarget(a), c);
  c->AI().GetStatus().state = 3;
  EXPECT_EQ(watcher->FindNextSpectateTarget(a), &avatar);
  avatar.health = 0.0f;
  EXPECT_EQ(watcher->FindNextSpectateTarget(a), a);  // none else: the current one
  EXPECT_FALSE(watcher->IsValidSpectateTarget(nullptr));
  EXPECT_FALSE(watcher->IsValidSpectateTarget(&camera));
}

// The maker's lambdas capture nothing, so they reach the test's local AI through this pointer.
KindAI* gKindAI = nullptr;

TEST_F(SpectateTest, TheAIsDeathQueryAndKindWordRefuseASoldier) {
  KindAI ai;
  gKindAI = &ai;
  SoldierAIMaker maker;
  maker.make = [](CSoldier*) -> CSoldierAIInterface* { return gKindAI; };
  // The AI lives on the test's stack, so releasing it must not delete it.
  maker.release = [](CSoldierAIInterface*) {};
  SoldierAI_InstallMaker(&maker);
  CSoldier* s = AddSoldier(1, 1.0f);
  // The maker is needed just while the soldier is created. Taking it out at once keeps later
  // soldiers from using a pointer to a local.
  SoldierAI_InstallMaker(nullptr);
  ASSERT_EQ(s->GetAI(), &ai);
  EXPECT_TRUE(watcher->IsValidSpectateTarget(s));
  ai.kind = 3;
  EXPECT_FALSE(watcher->IsValidSpectateTarget(s));
  // Back to an accepted kind, so that the death query is the one reason left for the refusal.
  ai.kind = 0;
  ai.deadQuery = true;
  EXPECT_FALSE(watcher->IsValidSpectateTarget(s));
  // The soldier goes before the AI it holds.
  world.Release(s);
  soldiers.clear();
}

TEST_F(SpectateTest, ATargetMovesTheCameraOntoItAndHidesTheArms) {
  CSoldier* a = AddSoldier(1, 1.0f);
  watcher->SetSpectateTarget(a);
  EXPECT_EQ(watcher->m_spectateTarget.get(), a);
  EXPECT_TRUE(watcher->TestFlags(PlayerFlag::kHidden));
  EXPECT_FLOAT_EQ(watcher->m_spectateDistance, 3.5f);
  EXPECT_FLOAT_EQ(watcher->m_spectateHeading, a->WorldMatrix().GetHeading());
  // Elements 12 and 13 hold the x and y of the position. The camera started at 0, 0 and now stands
  // at the soldier's 1, 5, with no frame update in between.
  EXPECT_FLOAT_EQ(camera.LocalMatrix().m[12], 1.0f);
  EXPECT_FLOAT_EQ(camera.LocalMatrix().m[13], 5.0f);
  EXPECT_TRUE(watcher->pauses.empty());
}

TEST_F(SpectateTest, DroppingMovesOnOrPausesWithNobodyLeft) {
  CSoldier* a = AddSoldier(1, 1.0f);
  CSoldier* b = AddSoldier(1, 2.0f);
  watcher->SetSpectateTarget(b);
  // The search from b wraps to a, which becomes the new target without a pause.
  watcher->DropSpectateTarget(b);
  EXPECT_EQ(watcher->m_spectateTarget.get(), a);
  // Only the dropped one left.
  services.list = {a};
  // With a alone in the list the search can give nothing but a itself. The dropped target does not
  // count as a successor, so the target becomes null and the player is paused with value 1.
  watcher->DropSpectateTarget(a);
  EXPECT_EQ(watcher->m_spectateTarget.get(), nullptr);
  EXPECT_EQ(watcher->pauses, (std::vector<int32_t>{1}));
}

TEST_F(SpectateTest, ADeletedTargetReadsNull) {
  auto target = std::make_unique<CGameObject>();
  // A plain object is enough here: setting a target does not apply the validity check, which
  // refuses such an object.
  watcher->SetSpectateTarget(target.get());
  ASSERT_TRUE(watcher->IsSpectating());
  target.reset();
  EXPECT_EQ(watcher->m_spectateTarget.get(), nullptr);
  EXPECT_FALSE(watcher->IsSpectating());
}

}  // namespace
