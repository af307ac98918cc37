// The squad evaluators: their component scores as a table (and as vectors for the NumPy
// oracle, with every combination of the gates' inputs), and over squads of a built level with
// a tactical route: ties going to A, A applied when every other gate is shut, B's floor of
// 0.25 by friendly presence, C switching a hurt squad to the point of best odds, E switching
// only when its best score changed, and the caches refreshed by the selector's timer.

#include "ai/squad_evaluators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ai/squad_world.h"
#include "logic/objective_list.h"
#include "object/scene/scene_root.h"
#include "player/player.h"
#include "support/oracle_vector_file.h"

namespace squad_evaluators_test {
namespace {

using squadworld::Definition;
using squadworld::Point;
using squadworld::PointSpec;

TEST(SquadScores, TheComponentScoresAtTheirCornerValues) {
  struct Odds {
    float enemies;
    int32_t members;
    float score;
  };
  const Odds odds[] = {{2, 4, 1.0f},  {5, 4, 0.5f}, {8, 4, 0.0f}, {9, 4, 0.0f},
                       {0, 0, 1.0f},  {1, 0, 0.0f}, {1, 1, 0.6666667f}};
  for (const Odds& o : odds) {
    EXPECT_NEAR(SquadScore::EnemyOdds(o.enemies, o.members), o.score, 1e-6f) << o.enemies << "/" << o.members;
  }
  struct Friendly {
    float count;
    bool teamThree;
    float score;
  };
  const Friendly friendly[] = {{3, false, 0.6f}, {7, false, 1.0f}, {0, false, 0.0f}, {3, true, 0.0f}};
  for (const Friendly& f : friendly) EXPECT_NEAR(SquadScore::FriendlyPresence(f.count, f.teamThree), f.score, 1e-6f);
  struct Ramp {
    float h;
    int32_t counted;
    float health, damage;
  };
  const Ramp ramps[] = {{0.45f, 2, 0.0f, 0.25f}, {1.0f, 2, 1.0f, 0.0f}, {0.7f, 1, 0.45454544f, 0.0f},
                        {0.3f, 1, 0.0f, 0.5f},   {0.0f, 1, 0.0f, 1.0f}, {0.5f, 0, 0.0f, 1.0f}};
  for (const Ramp& r : ramps) {
    EXPECT_NEAR(SquadScore::Health(r.h, r.counted), r.health, 1e-5f) << r.h;
    EXPECT_NEAR(SquadScore::Damage(r.h, r.counted), r.damage, 1e-5f) << r.h;
  }
  // dPM = 75 + 25 = 100, below 225: the far end becomes 226.
  const RQ::Vector3 player(0, 0, 0), objective(std::sqrt(75.0f), 0, 0);
  EXPECT_NEAR(SquadScore::NearPlayer(player, objective, RQ::Vector3(std::sqrt(225.5f), 0, 0)), 0.5f, 1e-3f);
  EXPECT_NEAR(SquadScore::NearPlayer(player, objective, RQ::Vector3(2.0f, 0, 0)), 4.0f / 9.0f, 1e-5f);
  EXPECT_NEAR(SquadScore::NearPlayer(player, objective, RQ::Vector3(10.0f, 0, 0)), 1.0f, 1e-5f);
  EXPECT_EQ(SquadScore::NearPlayer(player, objective, RQ::Vector3(25.0f, 0, 0)), 0.0f) << "beyond the objective";
}

TEST(OracleVectorsSquadEvaluators, ScoresAndGates) {
  VectorFile out("squad_scores.txt");
  OPEN_OR_SKIP(out);
  std::mt19937 draw(0x5C0E5u);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_real_distribution<float> place(-40.0f, 40.0f);
  for (int i = 0; i < 400; ++i) {
    const float h = unit(draw) * 1.2f - 0.1f;
    const int32_t counted = static_cast<int32_t>(draw() % 4);
    out.Word("health").Floats({h}).Int(counted).Floats({SquadScore::Health(h, counted), SquadScore::Damage(h, counted)}).End();
    const float enemies = static_cast<float>(draw() % 12);
    const int32_t members = static_cast<int32_t>(draw() % 6);
    out.Word("odds").Floats({enemies}).Int(members).Floats({SquadScore::EnemyOdds(enemies, members)}).End();
    const float friendlies = static_cast<float>(draw() % 8);
    const bool three = draw() % 4 == 0;
    out.Word("friendly").Floats({friendlies}).Int(three ? 1 : 0).Floats({SquadScore::FriendlyPresence(friendlies, three)}).End();
    const RQ::Vector3 p(place(draw), place(draw), 0.0f), m(place(draw), place(draw), 0.0f);
    // Targets near the player often enough to reach every part of the trapezoid.
    const float spread = i % 2 == 0 ? 20.0f : 60.0f;
    const RQ::Vector3 t(p.x + (unit(draw) - 0.5f) * spread, p.y + (unit(draw) - 0.5f) * spread, 0.0f);
    out.Word("near").Floats({p.x, p.y, p.z, m.x, m.y, m.z, t.x, t.y, t.z, SquadScore::NearPlayer(p, m, t)}).End();
  }
  for (int single = 0; single < 2; ++single) {
    for (int mode = 0; mode < 4; ++mode) {
      for (int mission = 0; mission < 2; ++mission) {
        for (int team = 0; team < 4; ++team) {
          for (int override = 0; override < 2; ++override) {
            for (int tactical = 0; tactical < 2; ++tactical) {
              SquadGateInputs in;
              in.singlePlayer = single != 0;
              in.gameMode = mode;
              in.missionActive = mission != 0;
              in.team = team;
              in.missionOverride = override != 0;
              in.tacticalSquad = tactical != 0;
              out.Word("gates").Int(single).Int(mode).Int(mission).Int(team).Int(override).Int(tactical);
              for (int e = 0; e < kSquadEvaluatorCount; ++e) out.Int(SquadEvaluator_GateOpen(e, in) ? 1 : 0);
              out.End();
            }
          }
        }
      }
    }
  }
}

// ---- over squads ----

class LocalPlayer final : public CPlayer {
 public:
  RQ::Vector3& GetPosition(RQ::Vector3& out) const override {
    out = at;
    return out;
  }
  RQ::Vector3 at{0.0f, 0.0f, 0.0f};
};

class Settings final : public PlayerServices {
 public:
  bool IsMultiplayer() const override { return multiplayer; }
  int32_t GetGameMode() const override { return mode; }
  bool multiplayer = false;
  int32_t mode = 0;
};

class SquadEvaluatorsTest : public squadworld::SquadWorld {
 protected:
  void SetUp() override {
    squadworld::SquadWorld::SetUp();
    SetPlayerServices(&settings_);
    SquadEvaluators_Create();
    ObjectiveList::Instance().Reset();
  }
  void TearDown() override {
    ObjectiveList::Instance().Reset();
    SquadEvaluators_Delete();
    squadworld::SquadWorld::TearDown();
  }
  // Alpha (team 2, its last point a1 far from the route), Bravo (team 2, no point), and the
  // tactical squad's route of two points, t1 and t2; nobody in the tactical squad.
  void BuildLevel(const std::string& alphaNext = "") {
    std::vector<std::string> parts = {
        Definition("tac_def", "Tactical", 0, "t1"), Definition("alpha_def", "Alpha", 2, "a1"),
        Definition("bravo_def", "Bravo", 2), Definition("charlie_def", "Charlie", 2),
        Point({"t1", "Tactical", "t1", "t2", 0, 10.0f, 0.0f, 0.0f, 2.0f, ""}),
        Point({"t2", "Tactical", "t2", "", 0, 60.0f, 0.0f, 0.0f, 2.0f, ""}),
        Point({"a1", "Alpha", "a1", alphaNext, 0, -100.0f, 0.0f, 0.0f, 2.0f, ""})};
    if (!alphaNext.empty()) parts.push_back(Point({alphaNext, "Alpha", alphaNext, "", 0, -90.0f, 0.0f, 0.0f, 2.0f, ""}));
    Build(parts);
  }
  static int32_t IndexOf(const CSquad* squad) {
    for (int32_t i = 0; i < SquadManager_Get()->SquadCount(); ++i) {
      if (SquadManager_Get()->SquadAt(i) == squad) return i;
    }
    return -1;
  }
  // Members of the squad, each of that health out of 50.
  void Members(const char* squad, int n, float health, int32_t team = 2) {
    for (int i = 0; i < n; ++i) {
      CSoldier* s = Soldier(squad, -100.0f, static_cast<float>(i), 0.0f, team);
      ASSERT_NE(s, nullptr);
      AI(s).GetDamageRecord()->maxHealth = 50.0f;
      AI(s).GetDamageRecord()->health = health;
    }
  }
  // The squad heads for that point of the tactical route.
  static void HeadFor(CSquad* squad, const char* point) {
    CSquadObjective* p = PointNamed(point);
    ASSERT_NE(p, nullptr);
    squad->Objectives().ClearPoints();
    squad->Objectives().AddPoint(p);
    squad->Objectives().Select(p->Id());
  }
  static void MissionAt(const RQ::Vector3& at) {
    ObjectiveList::Instance().SetEntry(1, u"take the bridge", true, false, true, false, at, 1);
  }

  Settings settings_;
};

TEST_F(SquadEvaluatorsTest, TiesGoToAAndWithEveryOtherGateShutAIsApplied) {
  BuildLevel("a2");
  Members("Alpha", 2, 0.0f);  // no health: C scores 1.0, as much as A
  CSquad* alpha = Squad("Alpha");
  ASSERT_EQ(alpha->Objectives().Current(), PointNamed("a1"));
  EXPECT_EQ(SquadEvaluators_Score(SquadEvaluator::kKeepRoute, alpha, IndexOf(alpha), true), 1.0f);
  EXPECT_EQ(SquadEvaluators_Score(SquadEvaluator::kHoldWhenHurt, alpha, IndexOf(alpha), true), 1.0f);
  EXPECT_EQ(EvaluateSquad(alpha, IndexOf(alpha), 1.0f, true), SquadEvaluator::kKeepRoute);
  EXPECT_EQ(alpha->Objectives().Current(), PointNamed("a1")) << "A changes nothing";

  // At the last point A scores 0; in a multiplayer game of mode 0 every other gate is shut.
  alpha->Objectives().Select(Crc32String("a2"));
  ASSERT_EQ(alpha->Objectives().Current(), PointNamed("a2"));
  EXPECT_EQ(SquadEvaluators_Score(SquadEvaluator::kKeepRoute, alpha, IndexOf(alpha), true), 0.0f);
  settings_.multiplayer = true;
  for (int e = 1; e < kSquadEvaluatorCount; ++e) {
    EXPECT_EQ(SquadEvaluators_Score(e, alpha, IndexOf(alpha), true), 0.0f) << e;
  }
  EXPECT_EQ(EvaluateSquad(alpha, IndexOf(alpha), 1.0f, true), SquadEvaluator::kKeepRoute);
  EXPECT_EQ(alpha->Objectives().Current(), PointNamed("a2"));
  // An inactive squad is not evaluated.
  EXPECT_EQ(EvaluateSquad(Squad("Bravo"), IndexOf(Squad("Bravo")), 1.0f, true), -1);
}

TEST_F(SquadEvaluatorsTest, AttackScoresNothingBelowAQuarter) {
  // s0 = 0.9 (health 47.25 of 50); at both points the odds are 1, and that many friendly
  // members at each take 0.2 apiece from 1.
  struct Row {
    int friendlies;
    float score;
    const char* chosen;
  };
  const Row rows[] = {{4, 0.0f, "t1"}, {3, 0.4f, "t1"}, {0, 0.9f, "t1"}};
  BuildLevel();
  MissionAt(RQ::Vector3(200.0f, 0.0f, 0.0f));
  Members("Alpha", 2, 47.25f, 1);
  CSquad* alpha = Squad("Alpha");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.friendlies);
    for (CSoldier* s : std::vector<CSoldier*>(made_.begin() + 2, made_.end())) Release(s);
    DeferredRelease::FlushAll();
    Members("Bravo", row.friendlies, 50.0f, 1);
    Members("Charlie", row.friendlies, 50.0f, 1);
    HeadFor(Squad("Bravo"), "t1");
    HeadFor(Squad("Charlie"), "t2");
    EXPECT_NEAR(SquadEvaluators_Score(SquadEvaluator::kAttack, alpha, IndexOf(alpha), true), row.score, 1e-4f);
  }
  // A squad of team 2 never attacks.
  for (CSoldier* s : std::vector<CSoldier*>(made_.begin() + 2, made_.end())) Release(s);
  DeferredRelease::FlushAll();
  Members("Bravo", 2, 47.25f, 2);
  EXPECT_EQ(SquadEvaluators_Score(SquadEvaluator::kAttack, Squad("Bravo"), IndexOf(Squad("Bravo")), true), 0.0f);
}

TEST_F(SquadEvaluatorsTest, AHurtSquadHoldsAtThePointOfBestOdds) {
  BuildLevel();
  Members("Alpha", 2, 0.3f);  // damage 0.5: C = 0.25
  Members("Bravo", 3, 50.0f, 1);  // enemies of Alpha heading for t1
  CSquad* alpha = Squad("Alpha");
  HeadFor(Squad("Bravo"), "t1");
  EXPECT_NEAR(SquadEvaluators_Score(SquadEvaluator::kHoldWhenHurt, alpha, IndexOf(alpha), true), 0.25f, 1e-5f);
  // Alpha's point is 100 from its order position (the origin): beyond 25, and no tactical
  // squad in state 2: nothing changes.
  SquadEvaluators_Apply(SquadEvaluator::kHoldWhenHurt, alpha, IndexOf(alpha));
  EXPECT_EQ(alpha->Objectives().Current(), PointNamed("a1"));
  // Without a point it chooses afresh: t1 has odds 3/2 -> 0.333, t2 is free -> 1.
  alpha->Objectives().ClearPoints();
  alpha->Objectives().Forget(PointNamed("a1"));
  ASSERT_EQ(alpha->Objectives().Current(), nullptr);
  EXPECT_EQ(EvaluateSquad(alpha, IndexOf(alpha), 1.0f, true), SquadEvaluator::kHoldWhenHurt);
  EXPECT_EQ(alpha->Objectives().Current(), PointNamed("t2"));
  EXPECT_EQ(alpha->Objectives().Count(), 1) << "its list holds only that point";
  EXPECT_TRUE(alpha->Objectives().Changed());
  EXPECT_NEAR(SquadEvaluators_RouteCache(0, 0), 1.3333334f - 0.6666667f * 1.5f, 1e-5f) << "kept for the others";
}

TEST_F(SquadEvaluatorsTest, EscortSwitchesOnlyWhenItsBestScoreChanged) {
  BuildLevel();
  Members("Alpha", 2, 50.0f);
  CSquad* alpha = Squad("Alpha");
  LocalPlayer player;
  player.at = RQ::Vector3(0.0f, 0.0f, 0.0f);
  ASSERT_TRUE(QueueAddPlayer(&player));
  MissionAt(RQ::Vector3(20.0f, 0.0f, 0.0f));
  SquadEvaluators_RecomputeKnowledge();
  EXPECT_EQ(SquadEvaluators_Knowledge().missionObjective, 1);
  EXPECT_EQ(SquadEvaluators_Knowledge().routeNearPlayer, 0) << "t1, 10 from the player";
  // t1 lies between the player and the objective (dPT 100 within 9..225): 1.0.
  EXPECT_NEAR(SquadEvaluators_Score(SquadEvaluator::kEscort, alpha, IndexOf(alpha), true), 1.0f, 1e-5f);
  SquadEvaluators_Apply(SquadEvaluator::kEscort, alpha, IndexOf(alpha));
  EXPECT_EQ(alpha->Objectives().Current(), PointNamed("t1"));
  // Back on its own point: the same best score switches nothing.
  HeadFor(alpha, "a1");
  SquadEvaluators_Score(SquadEvaluator::kEscort, alpha, IndexOf(alpha), true);
  SquadEvaluators_Apply(SquadEvaluator::kEscort, alpha, IndexOf(alpha));
  EXPECT_EQ(alpha->Objectives().Current(), PointNamed("a1"));
  // The player falls back: dPT 400 on the ramp to dPM 925, 0.75.
  player.at = RQ::Vector3(-10.0f, 0.0f, 0.0f);
  SquadEvaluators_RecomputeKnowledge();
  EXPECT_NEAR(SquadEvaluators_Score(SquadEvaluator::kEscort, alpha, IndexOf(alpha), true), 0.75f, 1e-5f);
  SquadEvaluators_Apply(SquadEvaluator::kEscort, alpha, IndexOf(alpha));
  EXPECT_EQ(alpha->Objectives().Current(), PointNamed("t1"));
  QueueRemovePlayer(&player);
}

TEST_F(SquadEvaluatorsTest, TheCachesRefreshWhenTheTimerRunsDownOncePerEvaluatedSquad) {
  BuildLevel();
  Members("Alpha", 2, 0.3f);
  Members("Bravo", 1, 50.0f);
  CSquad* alpha = Squad("Alpha");
  CSquad* bravo = Squad("Bravo");
  const int32_t a = IndexOf(alpha);
  EXPECT_EQ(SquadEvaluators_SquadCache(a, 1), -1.0f) << "nothing computed yet";
  EvaluateSquad(alpha, a, 1.0f, false);
  EXPECT_NEAR(SquadEvaluators_SquadCache(a, 1), 0.5f, 1e-5f);
  for (CSoldier* s : made_) AI(s).GetDamageRecord()->health = 0.0f;
  // 0.5 s for each of the two squads: the second evaluation brings the refresh.
  EvaluateSquad(alpha, a, 29.97f, false);
  EXPECT_NEAR(SquadEvaluators_RefreshTimer(), 1.0f - 30.97f * 0.016683351f, 1e-4f);
  EXPECT_NEAR(SquadEvaluators_SquadCache(a, 1), 0.5f, 1e-5f) << "kept";
  EvaluateSquad(bravo, IndexOf(bravo), 29.97f, false);
  EXPECT_FLOAT_EQ(SquadEvaluators_RefreshTimer(), 1.0f) << "refreshed";
  EXPECT_NEAR(SquadEvaluators_SquadCache(a, 1), 0.5f, 1e-5f) << "only Bravo's entry was recomputed";
  EvaluateSquad(alpha, a, 1.0f, true);
  EXPECT_NEAR(SquadEvaluators_SquadCache(a, 1), 1.0f, 1e-5f) << "a refresh recomputes";
}

}  // namespace
}  // namespace squad_evaluators_test
