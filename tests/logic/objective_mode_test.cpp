// The objective mode and its multiplayer capture points on generated levels, with fake round
// rules and test ticks: the victory kinds at their limits, the objective list, and the point's
// capture, contest, scoring, drain and lists.

#include "logic/objective_mode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "loading/datagen_files.h"
#include "logic/ctf_mode.h"
#include "logic/flag_capture_trigger.h"
#include "logic/logic_fixture.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/level/script_system.h"
#include "player/avatar.h"
#include "player/character/soldier.h"

namespace objective_mode_test {
namespace {

using logic_fixture::Recorder;

// One second in ticks. Update() takes ticks, so a frame of kSecond moves a point by one second of
// capture, and the round end delay of 299.7 expected below is 5 x 59.94.
constexpr float kSecond = 59.94f;
// Level() puts point i in group 301 + i, so a Recorder on one group hears that point's messages
// and not its neighbour's.
constexpr uint32_t kPointGroupA = 301;
constexpr uint32_t kPointGroupB = 302;
// A name with the mode's type hash (tools/datagen preimage 054b2517).
constexpr const char* kModeClass = "OBJMODECEMMOEAAMKAAAAAA";

// What a level sets: the mode's properties and each point's.
struct ModeSpec {
  // Victory kind: 0 wins by points held (total), 1 by seconds scored (timeLimit), 2 by count
  // scored (countLimit). With hasTotal false the total is left out of the level altogether, which
  // is a different case from writing 0.
  int kind = 0;
  int total = 2;
  double timeLimit = 0.0;
  int countLimit = 0;
  bool hasTotal = true;
};
struct PointSpec {
  // Time for the whole way from one side's ownership to the other's, a value span of 2 (+1 Allied
  // to -1 Axis). With 10 the value moves 0.2 per second, so a neutral point at 0 is taken in 5 s.
  int seconds = 10;
  int scoring = 0;  // 1 time, 2 count
  int countInterval = 0;
  int countAmount = 0;
  // Draining takes drainAmount off the other side's score per drainInterval seconds held; it works
  // on top of the owner's own scoring.
  bool drain = false;
  int drainInterval = 0;
  int drainAmount = 0;
};

// Writes the level as JSON for the datagen. The instances come out modes first, then points, and
// NodeAt() relies on that order: with one mode, point 0 is world object 1. Most properties are
// addressed by hash, and #9ce0e389 appears in both classes: the victory kind on the mode, the
// scoring kind on a point.
std::string Level(const ModeSpec& mode, const std::vector<PointSpec>& points, int modes = 1) {
  std::string json = std::string(R"({"classes": [
    {"name": "Base", "properties": [{"name": "Group", "type": 6}]},
    {"name": ")") + kModeClass + R"(", "parent": "Base", "properties": [
      {"name": "#9ce0e389", "type": 3}, {"name": "#222d007d", "type": 3},
      {"name": "#bbac6534", "type": 4}, {"name": "#4af517ce", "type": 3}]},
    {"name": "MPFlagCaptureTrigger", "parent": "Base", "properties": [
      {"name": "#d6205513", "type": 3}, {"name": "#9ce0e389", "type": 3},
      {"name": "#50c77f1a", "type": 3}, {"name": "#030ba9e5", "type": 3},
      {"name": "#999e9927", "type": 3}, {"name": "#1e571a7b", "type": 3},
      {"name": "#f2c6e65f", "type": 3}]}],
   "instances": [)";
  for (int m = 0; m < modes; ++m) {
    json += std::string(m > 0 ? "," : "") + R"({"name": "mode)" + std::to_string(m) +
            R"(", "class": ")" + kModeClass + R"(", "values": {"Group": [100], "#9ce0e389": )" +
            std::to_string(mode.kind) +
            (mode.hasTotal ? R"(, "#222d007d": )" + std::to_string(mode.total) : "") +
            R"(, "#bbac6534": )" + std::to_string(mode.timeLimit) + R"(, "#4af517ce": )" +
            std::to_string(mode.countLimit) + "}}";
  }
  // A comma goes before every point, the first included, because a mode normally precedes it. With
  // modes == 0 the array would start with a comma, and the caller has to remove it.
  for (size_t i = 0; i < points.size(); ++i) {
    const PointSpec& p = points[i];
    json += R"(, {"name": "point)" + std::to_string(i) +
            R"(", "class": "MPFlagCaptureTrigger", "values": {"Group": [)" +
            std::to_string(kPointGroupA + i) + R"(], "#d6205513": )" +
            std::to_string(p.seconds) + R"(, "#9ce0e389": )" + std::to_string(p.scoring) +
            R"(, "#50c77f1a": )" + std::to_string(p.countInterval) + R"(, "#030ba9e5": )" +
            std::to_string(p.countAmount) + R"(, "#999e9927": )" + (p.drain ? "1" : "0") +
            R"(, "#1e571a7b": )" + std::to_string(p.drainInterval) + R"(, "#f2c6e65f": )" +
            std::to_string(p.drainAmount) + "}}";
  }
  return json + "]}";
}

// An avatar with a fixed team and a health the test can write. A point reads both through the
// virtual getters: the team picks the list he joins, and health 0 gets him dropped from it at the
// next update.
class TestPlayer final : public CAvatar {
 public:
  explicit TestPlayer(int32_t team) : team_(team) {}
  int32_t GetTeam() const override { return team_; }
  float GetHealth() const override { return health; }
  float health = 100.0f;

 private:
  int32_t team_;
};

// Builds a CSoldier inside its own raw storage, so the destructor has to be called by hand. The
// soldier pointer aims into this same box: a copied or moved box would point at the old storage
// and destroy the soldier twice. The fixture therefore holds boxes by unique_ptr, which keeps
// their address when the vector grows.
struct SoldierBox {
  SoldierBox() : soldier(new (bytes) CSoldier()) {}
  ~SoldierBox() { soldier->~CSoldier(); }
  alignas(CSoldier) unsigned char bytes[sizeof(CSoldier)];
  CSoldier* soldier;
};

// One EndRound request as the mode made it; the delay is in ticks.
struct EndCall {
  int32_t team;
  float delay;
};

// Stands in for the round rules: the answers come from plain fields a test sets, and the mode's
// requests are kept for checking. EndRound() does not raise pending, so a test that needs a
// pending end sets it itself.
class FakeRules : public GameModeServices {
 public:
  int32_t ScoreLimit() override { return limit; }
  bool IsRoundEndPending() override { return pending; }
  void EndRound(int32_t team, CGameObject*, float delay, uint8_t, uint8_t, uint8_t) override {
    ends.push_back({team, delay});
  }
  void SetGameMode(int32_t c) override { code = c; }
  void SetTeamGame() override { teamGame = true; }
  bool IsRoundIdle() override { return idle; }
  void QueueIntoScene(CGameObject*) override {}
  // -1 leaves the level's own limits in force, and a positive value replaces both the time and the
  // count limit. With 0 here and 0 in the level, the score has no cap.
  int32_t limit = -1;
  bool pending = false;
  bool idle = false;
  int32_t code = 0;
  bool teamGame = false;
  std::vector<EndCall> ends;
};

// Timers, subscriptions, the property database, the world and the rules pointer are all global, so
// SetUp() and TearDown() both reset what could leak from one test to the next.
class ObjectiveModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StopAllTimers();
    ClearAllSubscriptions();
    SetGameModeServices(&rules_);
    ASSERT_TRUE(ScriptSystem_Init(false));
  }
  // The world goes first, while the script system and the property database its objects were built
  // on are still up. The rules pointer is cleared because rules_ dies with the fixture and the
  // global would be left dangling.
  void TearDown() override {
    World_Clear();
    ScriptSystem_Shutdown();
    FlexProp_UnloadDatabase();
    SetGameModeServices(nullptr);
    StopAllTimers();
    ClearAllSubscriptions();
  }
  // Finds the state machine node behind a world object: its script object, then the first
  // component of the holder. The casts are unchecked, so T must match what Level() placed at that
  // index, and the index must exist. An object without a script object or holder gives null.
  template <typename T>
  T* NodeAt(int32_t index) {
    auto* object = static_cast<ScriptObject*>(World_At(index)->runtime);
    if (object == nullptr || object->m_pHolder == nullptr) return nullptr;
    return static_cast<T*>(CStateMachineEntity::FromComponent(object->m_pHolder->Get(0)));
  }
  // Builds the level (modes first, then the points) and starts the round.
  CObjectiveGameMode* Build(const ModeSpec& mode, const std::vector<PointSpec>& points,
                            int modes = 1) {
    Load(mode, points, modes);
    return BuildLoaded(points, modes);
  }
  // The old database is unloaded before block_ is overwritten, and the new block stays in a
  // member, so its bytes remain valid for as long as the database is loaded.
  void Load(const ModeSpec& mode, const std::vector<PointSpec>& points, int modes) {
    FlexProp_UnloadDatabase();
    block_ = datagen::GenerateBlock("flexprop", Level(mode, points, modes));
    EXPECT_FALSE(block_.empty());
    EXPECT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
  }
  // Second half of Build(), split off so a test can act between loading the database and building
  // the world. Load() must have run with the same points and modes, since modes is also the offset
  // of the first point. The level start message goes out last, when all the objects exist. It
  // needs at least one mode, as object 0 is returned as one.
  CObjectiveGameMode* BuildLoaded(const std::vector<PointSpec>& points, int modes) {
    EXPECT_TRUE(World_BuildObjects());
    points_.clear();
    for (size_t i = 0; i < points.size(); ++i) {
      points_.push_back(NodeAt<MPFlagCaptureTrigger>(modes + static_cast<int32_t>(i)));
    }
    Message_SendToObject(kLevelStartMessage, 0, nullptr, 0, 0, 0);
    return NodeAt<CObjectiveGameMode>(0);
  }
  // Creates a player with a script object of his own and remembers the pair, because events name a
  // character by his script object. The fixture owns him until the test ends, so points may keep
  // referring to him.
  CGameObject* Player(int32_t team) {
    players_.emplace_back(new TestPlayer(team));
    TestPlayer* p = players_.back().get();
    ScriptObject* record = nullptr;
    EXPECT_EQ(ScriptObject_Create("", &record, p, nullptr), 0);
    records_.push_back({p, record});
    return p;
  }
  // Same as Player() for an AI soldier, whose team is set on his AI part instead of through an
  // override.
  CSoldier* Soldier(int32_t team) {
    soldiers_.emplace_back(new SoldierBox());
    CSoldier* s = soldiers_.back()->soldier;
    s->AI().SetTeam(team);
    ScriptObject* record = nullptr;
    EXPECT_EQ(ScriptObject_Create("", &record, s, nullptr), 0);
    records_.push_back({s, record});
    return s;
  }
  // The volume's event for the object, as the tracker delivers it.
  void Event(MPFlagCaptureTrigger* point, uint32_t id, CGameObject* who) {
    ScriptObject* record = nullptr;
    for (auto& [o, r] : records_) {
      if (o == who) record = r;
    }
    point->GetScriptObject()->m_pHolder->SendMessage(static_cast<int32_t>(id), 0,
                                                     reinterpret_cast<uintptr_t>(record), 0);
  }
  // Soldiers and players arrive under different event ids; AsSoldier() decides which pair applies.
  void Enter(MPFlagCaptureTrigger* point, CGameObject* who) {
    Event(point, IsSoldier(who) ? kCharacterEnterEvent : kPlayerEnterEvent, who);
  }
  void Leave(MPFlagCaptureTrigger* point, CGameObject* who) {
    Event(point, IsSoldier(who) ? kCharacterLeaveEvent : kPlayerLeaveEvent, who);
  }
  static bool IsSoldier(CGameObject* who) { return who->AsSoldier() != nullptr; }
  // Whole seconds of frames of one second each: the points, then the mode.
  void Seconds(CObjectiveGameMode* mode, int n, float tick = kSecond) {
    for (int i = 0; i < n; ++i) {
      for (MPFlagCaptureTrigger* p : points_) p->Update(tick);
      if (mode != nullptr) mode->Update(tick);
    }
  }

  FakeRules rules_;
  std::vector<uint8_t> block_;
  // Borrowed pointers into the built world, in level order; Seconds() updates exactly these, so a
  // test that builds its level by hand has to fill the list itself.
  std::vector<MPFlagCaptureTrigger*> points_;
  std::vector<std::unique_ptr<TestPlayer>> players_;
  std::vector<std::unique_ptr<SoldierBox>> soldiers_;
  // Maps each created character to his script object for Event().
  std::vector<std::pair<CGameObject*, ScriptObject*>> records_;
};

// ---- the mode ----

TEST_F(ObjectiveModeTest, EachVictoryKindSetsItsCodeAndWinsAtItsLimit) {
  struct Row {
    int kind;
    int32_t code;
    int32_t coreLimit;
    float wantTimeLimit;
    int32_t wantCountLimit;
  };
  // For kind 0 the expected limits are just the level's 30 and 7; the win depends on the total of
  // 2. Kinds 1 and 2 run twice, first on the level's limit and then with 100 from the round rules
  // overriding it.
  const Row rows[] = {
      {0, kGameModeCodeObjectiveHeld, -1, 30.0f, 7},
      {1, kGameModeCodeObjectiveTimer, -1, 30.0f, 7},
      {1, kGameModeCodeObjectiveTimer, 100, 100.0f, 100},
      {2, kGameModeCodeObjectiveCounter, -1, 30.0f, 7},
      {2, kGameModeCodeObjectiveCounter, 100, 100.0f, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "kind " << row.kind << " core " << row.coreLimit);
    // Assigning keeps the address of rules_, which SetUp() registered, so the mode goes on talking
    // to the same object with fresh state.
    rules_ = FakeRules();
    rules_.limit = row.coreLimit;
    ModeSpec spec;
    spec.kind = row.kind;
    spec.total = 2;
    spec.timeLimit = 30.0;
    spec.countLimit = 7;
    CObjectiveGameMode* mode = Build(spec, {});
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(CurrentObjectiveMode(), mode);
    EXPECT_EQ(ObjectiveModeView::GetActive(), mode);
    EXPECT_EQ(rules_.code, row.code);
    EXPECT_TRUE(rules_.teamGame);
    EXPECT_FLOAT_EQ(mode->TimeLimit(), row.wantTimeLimit);
    EXPECT_EQ(mode->CountLimit(), row.wantCountLimit);
    // One short of the limit: nothing; then Axis reach it.
    if (row.kind == 0) {
      // One point of the two needed.
      mode->AddAxisHeld();
    } else if (row.kind == 1) {
      // 29.5 of 30. The later 1.0 would make 30.5, which is stored as 30.
      mode->AddAxisTime(row.wantTimeLimit - 0.5f);
    } else {
      // 6 of 7. The later 5 would make 11, which is stored as 7.
      mode->AddAxisCount(row.wantCountLimit - 1);
    }
    mode->Update(1.0f);
    EXPECT_TRUE(rules_.ends.empty());
    if (row.kind == 0) {
      mode->AddAxisHeld();
    } else if (row.kind == 1) {
      mode->AddAxisTime(1.0f);
    } else {
      mode->AddAxisCount(5);
    }
    mode->Update(1.0f);
    ASSERT_EQ(rules_.ends.size(), 1u);
    EXPECT_EQ(rules_.ends[0].team, kGameModeTeamAxis);
    // Five seconds in ticks, 5 x 59.94.
    EXPECT_FLOAT_EQ(rules_.ends[0].delay, 299.7f);
    // Capped at the limit.
    if (row.kind == 1) {
      EXPECT_FLOAT_EQ(mode->AxisTime(), row.wantTimeLimit);
    }
    if (row.kind == 2) {
      EXPECT_EQ(mode->AxisCount(), row.wantCountLimit);
    }
    // The pending end latches the mode.
    rules_.pending = true;
    // This one update sees the pending end and marks the mode done. The mark stays after pending
    // drops again.
    mode->Update(1.0f);
    rules_.pending = false;
    // Allied now get enough for a win of any kind, two points held, 1000 s and 1000 counts, yet a
    // done mode must not ask for a second round end.
    mode->AddAlliedHeld();
    mode->AddAlliedHeld();
    mode->AddAlliedTime(1000.0f);
    mode->AddAlliedCount(1000);
    mode->Update(1.0f);
    EXPECT_TRUE(mode->Done());
    EXPECT_EQ(rules_.ends.size(), 1u);
    // The next row loads another database, so the objects built from this one are removed first.
    World_Clear();
  }
}

TEST_F(ObjectiveModeTest, AHeldTotalOfZeroOrNoneNeverWins) {
  // Covers a total written as 0 and one missing from the level. A bare comparison of held against
  // total would find 0 of 0 satisfied and end the round on its first frame.
  for (bool hasTotal : {true, false}) {
    rules_ = FakeRules();
    ModeSpec spec;
    spec.total = 0;
    spec.hasTotal = hasTotal;
    CObjectiveGameMode* mode = Build(spec, {});
    ASSERT_NE(mode, nullptr);
    // 400 ticks, longer than the 299.7 tick end delay, so a win that merely came late would show
    // up too.
    for (int i = 0; i < 400; ++i) mode->Update(1.0f);
    EXPECT_TRUE(rules_.ends.empty());
    World_Clear();
  }
}

TEST_F(ObjectiveModeTest, LimitZeroIsUncappedAndNeverEndsByScore) {
  for (int kind : {1, 2}) {
    rules_ = FakeRules();
    rules_.limit = 0;
    ModeSpec spec;
    spec.kind = kind;
    CObjectiveGameMode* mode = Build(spec, {});
    ASSERT_NE(mode, nullptr);
    // Both scores are filled whichever kind is running, since the adders do not depend on it. At
    // limit 0 nothing is clipped and no update declares a winner.
    mode->AddAlliedTime(5000.0f);
    mode->AddAxisCount(5000);
    mode->SubAxisTime(3.0f);
    mode->Update(1.0f);
    EXPECT_TRUE(rules_.ends.empty());
    EXPECT_FLOAT_EQ(mode->AlliedTime(), 5000.0f);
    EXPECT_EQ(mode->AxisCount(), 5000);
    // No floor.
    EXPECT_FLOAT_EQ(mode->AxisTime(), -3.0f);
    mode->SubAlliedCount(4);
    EXPECT_EQ(mode->AlliedCount(), -4);
    World_Clear();
  }
}

TEST_F(ObjectiveModeTest, AnIdleRoundDeclaresNothingUntilItsFirstEvaluatedFrame) {
  ModeSpec spec;
  spec.total = 2;
  rules_.idle = true;
  CObjectiveGameMode* mode = Build(spec, {});
  ASSERT_NE(mode, nullptr);
  // The total is already met while the round is idle. The win is postponed, not lost: the first
  // update after idle clears still sees two held points and declares Allied.
  mode->AddAlliedHeld();
  mode->AddAlliedHeld();
  mode->Update(1.0f);
  mode->Update(1.0f);
  EXPECT_TRUE(rules_.ends.empty());
  rules_.idle = false;
  mode->Update(1.0f);
  ASSERT_EQ(rules_.ends.size(), 1u);
  EXPECT_EQ(rules_.ends[0].team, kGameModeTeamAllied);
}

TEST_F(ObjectiveModeTest, ASixthObjectiveIsNumberedButNotListed) {
  CObjectiveGameMode* mode = Build(ModeSpec(), std::vector<PointSpec>(6));
  ASSERT_NE(mode, nullptr);
  // The list holds five, but the number handed out keeps counting: the six points get 0 to 5, and
  // the next would be 6.
  EXPECT_EQ(mode->GetObjectiveCount(), 5);
  EXPECT_EQ(mode->NextObjectiveNumber(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(points_[static_cast<size_t>(i)]->TriggerIndex(), i);
    EXPECT_EQ(points_[static_cast<size_t>(i)]->Mode(), mode);
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(mode->ObjectiveAt(i), points_[static_cast<size_t>(i)]);
  // The sixth still reports: Allied take it.
  CGameObject* a = Player(1);
  Enter(points_[5], a);
  // The mode is not updated here, so the held count it shows afterwards was reported by the point
  // itself at capture. Five seconds are enough; the sixth leaves the value at its cap of 1.
  Seconds(nullptr, 6);
  EXPECT_EQ(points_[5]->OwnerTeam(), 1);
  EXPECT_EQ(mode->AlliedHeld(), 1);
  // The join snapshot's view reads the listed points.
  EXPECT_EQ(mode->ObjectiveCount(), 5);
  // Point 0 was never entered and is still neutral, owner 0.
  EXPECT_EQ(mode->ObjectiveOwner(0), 0);
}

TEST_F(ObjectiveModeTest, ASecondModeObjectLeavesTheLiveModesListStanding) {
  const std::vector<PointSpec> points(2);
  Load(ModeSpec(), points, 1);
  // A mode object made before the level's own: the level's is the live one at the start.
  logic_fixture::Placed stray("mode0");
  // Made after the load, whose property data it is named after, and before the world build, so two
  // mode objects exist when the level starts.
  ASSERT_TRUE(Node_Factory<CObjectiveGameMode>(&stray.object, kObjectiveModeTypeHash,
                                               kFactoryCreate, 0));
  CObjectiveGameMode* mode = BuildLoaded(points, 1);
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(CurrentObjectiveMode(), mode);
  ASSERT_EQ(mode->GetObjectiveCount(), 2);
  // The stray one goes: the live mode's list stays.
  ASSERT_TRUE(Node_Factory<CObjectiveGameMode>(&stray.object, kObjectiveModeTypeHash,
                                               kFactoryRelease, 0));
  EXPECT_EQ(CurrentObjectiveMode(), mode);
  // Releasing a mode that is not the live one must leave the shared state alone; clearing it there
  // would lose the current mode and both registered points.
  EXPECT_EQ(mode->GetObjectiveCount(), 2);
  EXPECT_EQ(mode->ObjectiveAt(1), points_[1]);
}

TEST_F(ObjectiveModeTest, APointWithoutObjectiveModeRunsUnregistered) {
  ModeSpec spec;
  spec.kind = 0;
  // No mode at all: the points alone.
  FlexProp_UnloadDatabase();
  // Built by hand because Build() would take object 0 for a mode, and here object 0 is the point.
  std::string json = Level(spec, {PointSpec()}, 0);
  // Level() puts a comma before the first point when there is no mode.
  json.replace(json.find("[, {"), 4, "[{");
  block_ = datagen::GenerateBlock("flexprop", json);
  ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
  ASSERT_TRUE(World_BuildObjects());
  auto* point = NodeAt<MPFlagCaptureTrigger>(0);
  ASSERT_NE(point, nullptr);
  Message_SendToObject(kLevelStartMessage, 0, nullptr, 0, 0, 0);
  // With no mode to register with, the point has a null mode and number -1. It must still capture,
  // so every report to the mode has to allow for null.
  EXPECT_EQ(point->Mode(), nullptr);
  EXPECT_EQ(point->TriggerIndex(), -1);
  points_ = {point};
  CGameObject* a = Player(1);
  Enter(point, a);
  Seconds(nullptr, 6);
  EXPECT_EQ(point->OwnerTeam(), 1);
}

// ---- the multiplayer point ----

TEST_F(ObjectiveModeTest, NeutralToOwnedInFiveSecondsAndOverToTheOtherSideInTen) {
  CObjectiveGameMode* mode = Build(ModeSpec(), {PointSpec()});
  ASSERT_NE(mode, nullptr);
  MPFlagCaptureTrigger* point = points_[0];
  Recorder heard({kPointGroupA});
  CGameObject* a = Player(1);
  CGameObject* x = Player(2);
  Enter(point, a);
  Seconds(mode, 4);
  // 4 s x 0.2 = 0.8. Ownership comes at the full value of 1 and not before, so the point still
  // counts as neutral.
  EXPECT_NEAR(point->Value(), 0.8f, 1e-4f);
  EXPECT_TRUE(point->Neutral());
  Seconds(mode, 1);
  EXPECT_EQ(point->OwnerTeam(), 1);
  EXPECT_FLOAT_EQ(point->Value(), 1.0f);
  EXPECT_EQ(mode->AlliedHeld(), 1);
  ASSERT_EQ(heard.heard.size(), 1u);
  EXPECT_EQ(heard.heard[0].id, kCaptureAlliedMessage);
  EXPECT_FALSE(point->UnderAttack());
  // Axis alone push it back: neutral after 5 s, theirs after 10.
  Leave(point, a);
  Enter(point, x);
  // From 1.0 to 0.8: an owned point being pushed back counts as under attack. At 0 it has no owner
  // left, so the attack flag drops and Allied lose the held point.
  Seconds(mode, 1);
  EXPECT_TRUE(point->UnderAttack());
  Seconds(mode, 4);
  EXPECT_TRUE(point->Neutral());
  EXPECT_EQ(point->OwnerTeam(), 0);
  EXPECT_EQ(mode->AlliedHeld(), 0);
  EXPECT_FALSE(point->UnderAttack());
  // The value is about -0.8, still short of Axis ownership; the fifth second brings it to -1.
  Seconds(mode, 4);
  EXPECT_EQ(point->OwnerTeam(), 0);
  Seconds(mode, 1);
  EXPECT_EQ(point->OwnerTeam(), 2);
  EXPECT_FLOAT_EQ(point->Value(), -1.0f);
  EXPECT_EQ(mode->AxisHeld(), 1);
  // One message per change of owner: Allied, then changing when the point turns neutral, then
  // Axis. The seconds in between send nothing.
  ASSERT_EQ(heard.heard.size(), 3u);
  EXPECT_EQ(heard.heard[1].id, kCaptureChangingMessage);
  EXPECT_EQ(heard.heard[2].id, kCaptureAxisMessage);
  // Nobody inside: it stays.
  Leave(point, x);
  Seconds(mode, 3);
  EXPECT_EQ(point->OwnerTeam(), 2);
  EXPECT_FLOAT_EQ(point->Value(), -1.0f);
}

TEST_F(ObjectiveModeTest, AContestedPointKeepsItsValueAndItsOwnerScoring) {
  PointSpec spec;
  spec.scoring = kCaptureScoringTime;
  ModeSpec m;
  m.kind = 1;
  // Far above anything scored here, so neither the cap nor a round end interferes.
  m.timeLimit = 1000.0;
  CObjectiveGameMode* mode = Build(m, {spec});
  ASSERT_NE(mode, nullptr);
  MPFlagCaptureTrigger* point = points_[0];
  CGameObject* a = Player(1);
  CGameObject* x = Player(2);
  Enter(point, a);
  Seconds(mode, 5);
  ASSERT_EQ(point->OwnerTeam(), 1);
  // Taken after the capture, so the difference covers just the three contested seconds.
  const float before = mode->AlliedTime();
  Enter(point, x);
  Seconds(mode, 3);
  EXPECT_FLOAT_EQ(point->Value(), 1.0f);
  EXPECT_EQ(point->OwnerTeam(), 1);
  EXPECT_NEAR(mode->AlliedTime() - before, 3.0f, 1e-3f);
  EXPECT_FALSE(point->UnderAttack());
  // A leaves: X alone pushes; A comes back: it stops where it is.
  Leave(point, a);
  // 1.0 - 2 x 0.2 = 0.6. Allied still own it, since ownership is lost at 0. Once both sides are
  // inside, the value holds at 0.6 and does not drift back to 1.
  Seconds(mode, 2);
  EXPECT_NEAR(point->Value(), 0.6f, 1e-4f);
  Enter(point, a);
  Seconds(mode, 2);
  EXPECT_NEAR(point->Value(), 0.6f, 1e-4f);
  EXPECT_EQ(point->OwnerTeam(), 1);
}

TEST_F(ObjectiveModeTest, TimeScoringDrainsTheOtherSideOncePerIntervalAndRecaptureClearsIt) {
  PointSpec spec;
  spec.scoring = kCaptureScoringTime;
  spec.drain = true;
  spec.drainInterval = 5;
  spec.drainAmount = 2;
  ModeSpec m;
  m.kind = 1;
  m.timeLimit = 1000.0;
  CObjectiveGameMode* mode = Build(m, {spec});
  ASSERT_NE(mode, nullptr);
  MPFlagCaptureTrigger* point = points_[0];
  CGameObject* a = Player(1);
  CGameObject* x = Player(2);
  Enter(point, a);
  // The frame that completes the capture scores nothing yet: five more seconds give Allied exactly
  // 5.
  Seconds(mode, 5);
  ASSERT_EQ(point->OwnerTeam(), 1);
  // Held 5 s and a hair: the drain has not passed its interval at 5 s exactly.
  Seconds(mode, 5);
  EXPECT_NEAR(mode->AlliedTime(), 5.0f, 1e-3f);
  EXPECT_FLOAT_EQ(mode->AxisTime(), 0.0f);
  // The drain steps when the held time exceeds the interval, not when it equals it. At 6 s against
  // an interval of 5 the first step falls due and Axis go from 0 to -2, as scores have no floor.
  Seconds(mode, 1);
  EXPECT_FLOAT_EQ(mode->AxisTime(), -2.0f);
  // 4 s more: the drain waits for its next 5 s.
  Seconds(mode, 4);
  EXPECT_FLOAT_EQ(mode->AxisTime(), -2.0f);
  // Axis take it over (neutral at 5 s, theirs at 10 s): while it is neutral nobody scores,
  // and their capture starts the drain over.
  Leave(point, a);
  Enter(point, x);
  Seconds(mode, 10);
  ASSERT_EQ(point->OwnerTeam(), 2);
  // Read after the takeover, so what Allied gained or lost on the way does not enter the check.
  // Were the old drain time kept, a step could come before the new owner had held the point for
  // more than 5 s.
  const float allied = mode->AlliedTime();
  Seconds(mode, 5);
  EXPECT_FLOAT_EQ(mode->AlliedTime(), allied);
  Seconds(mode, 1);
  EXPECT_FLOAT_EQ(mode->AlliedTime(), allied - 2.0f);
}

TEST_F(ObjectiveModeTest, CountScoringAddsTheAmountOncePerInterval) {
  PointSpec spec;
  spec.scoring = kCaptureScoringCount;
  spec.countInterval = 3;
  spec.countAmount = 4;
  ModeSpec m;
  m.kind = 2;
  m.countLimit = 1000;
  CObjectiveGameMode* mode = Build(m, {spec});
  ASSERT_NE(mode, nullptr);
  MPFlagCaptureTrigger* point = points_[0];
  CGameObject* x = Player(2);
  Enter(point, x);
  Seconds(mode, 5);
  ASSERT_EQ(point->OwnerTeam(), 2);
  // Three seconds equal the interval and do not pass it. The step comes at 4 s, and the next at 7
  // s rather than 8: the extra second carries over into the following interval instead of being
  // thrown away.
  Seconds(mode, 3);
  EXPECT_EQ(mode->AxisCount(), 0);
  Seconds(mode, 1);
  EXPECT_EQ(mode->AxisCount(), 4);
  Seconds(mode, 3);
  EXPECT_EQ(mode->AxisCount(), 8);
  EXPECT_EQ(mode->AlliedCount(), 0);
}

TEST_F(ObjectiveModeTest, TheListsDropTheDeadCountEachOnceTakeNoneWhenFullAndForgetALeaver) {
  CObjectiveGameMode* mode = Build(ModeSpec(), {PointSpec()});
  ASSERT_NE(mode, nullptr);
  MPFlagCaptureTrigger* point = points_[0];
  auto* a = static_cast<TestPlayer*>(Player(1));
  // A repeated enter lists him once: one leave empties the list.
  Enter(point, a);
  Enter(point, a);
  EXPECT_EQ(point->AlliedCount(), 1);
  Leave(point, a);
  EXPECT_EQ(point->AlliedCount(), 0);
  // The dead leave at the next update.
  Enter(point, a);
  a->health = 0.0f;
  // The dead player is dropped before the push is worked out, so the value stays at 0 even though
  // he was listed when the frame began.
  Seconds(mode, 1);
  EXPECT_EQ(point->AlliedCount(), 0);
  EXPECT_FLOAT_EQ(point->Value(), 0.0f);
  CSoldier* s = Soldier(2);
  Enter(point, s);
  EXPECT_EQ(point->AxisCount(), 1);
  // A soldier's health is read from his AI status, so it is written there.
  s->AI().GetStatus().health = 0.0f;
  Seconds(mode, 1);
  EXPECT_EQ(point->AxisCount(), 0);
  // A full list takes nobody more.
  for (int i = 0; i < kCaptureTeamListCapacity + 3; ++i) Enter(point, Player(2));
  EXPECT_EQ(point->AxisCount(), kCaptureTeamListCapacity);
  // A leaver is forgotten everywhere; a gone object leaves with its weak entry.
  auto* b = static_cast<TestPlayer*>(Player(1));
  Enter(point, b);
  EXPECT_EQ(point->AlliedCount(), 1);
  // Forgetting a player clears him from the point's list at once, with no leave event and no
  // update.
  GameModes_ForgetPlayer(b);
  EXPECT_EQ(point->AlliedCount(), 0);
  // Events of objects that are neither are ignored; while the round is idle, so are players'.
  rules_.idle = true;
  Enter(point, Player(1));
  EXPECT_EQ(point->AlliedCount(), 0);
}

TEST_F(ObjectiveModeTest, CaptureSecondsZeroTakesTheWholeSpanAtOnceEvenInAZeroTickFrame) {
  PointSpec spec;
  spec.seconds = 0;
  CObjectiveGameMode* mode = Build(ModeSpec(), {spec});
  ASSERT_NE(mode, nullptr);
  MPFlagCaptureTrigger* point = points_[0];
  CGameObject* a = Player(1);
  Enter(point, a);
  // With 0 seconds and a zero tick, a rate computed by division would be 0 / 0. The point has to
  // treat zero seconds as a case of its own and move a full step whatever the tick.
  Seconds(mode, 1, 0.0f);
  EXPECT_FLOAT_EQ(point->Value(), 1.0f);
  EXPECT_EQ(point->OwnerTeam(), 1);
  CGameObject* x = Player(2);
  Leave(point, a);
  Enter(point, x);
  // Even an instant capture stops at neutral: the first update takes the point from Allied to
  // nobody, the second gives it to Axis. That keeps the held counts balanced, one side losing the
  // point before the other gains it.
  Seconds(mode, 1, 0.0f);
  EXPECT_EQ(point->OwnerTeam(), 0);
  Seconds(mode, 1, 0.0f);
  EXPECT_EQ(point->OwnerTeam(), 2);
  EXPECT_FLOAT_EQ(point->Value(), -1.0f);
  EXPECT_EQ(mode->AxisHeld(), 1);
  EXPECT_EQ(mode->AlliedHeld(), 0);
}

TEST_F(ObjectiveModeTest, IntervalZeroStepsOncePerUpdate) {
  PointSpec spec;
  spec.scoring = kCaptureScoringCount;
  spec.countInterval = 0;
  spec.countAmount = 1;
  ModeSpec m;
  m.kind = 2;
  m.countLimit = 1000;
  CObjectiveGameMode* mode = Build(m, {spec});
  ASSERT_NE(mode, nullptr);
  MPFlagCaptureTrigger* point = points_[0];
  Enter(point, Player(1));
  Seconds(mode, 5);
  ASSERT_EQ(point->OwnerTeam(), 1);
  const int32_t before = mode->AlliedCount();
  // Seven frames of one tick, about 0.12 s in all, add 7. An interval of 0 means one step per
  // update, neither one per second nor an endless run of steps inside a single frame.
  Seconds(mode, 7, 1.0f);
  EXPECT_EQ(mode->AlliedCount() - before, 7);
}

TEST_F(ObjectiveModeTest, TwoPointsHeldByOneSideWinTheHeldCountRound) {
  ModeSpec m;
  m.total = 2;
  CObjectiveGameMode* mode = Build(m, {PointSpec(), PointSpec()});
  ASSERT_NE(mode, nullptr);
  CGameObject* a = Player(1);
  Enter(points_[0], a);
  Seconds(mode, 5);
  EXPECT_TRUE(rules_.ends.empty());
  // Leaving does not give the point up. It stays Allied with nobody inside, so one player can take
  // both in turn and reach the total of 2.
  Leave(points_[0], a);
  Enter(points_[1], a);
  Seconds(mode, 5);
  ASSERT_EQ(rules_.ends.size(), 1u);
  EXPECT_EQ(rules_.ends[0].team, kGameModeTeamAllied);
  int32_t held[3];
  mode->GetHeldTally(held);
  // Slots 1 and 2 hold the Allied and the Axis count.
  EXPECT_EQ(held[0], 2);
  EXPECT_EQ(held[1], 2);
  EXPECT_EQ(held[2], 0);
  EXPECT_FLOAT_EQ(mode->ObjectiveValue(1), 1.0f);
  EXPECT_EQ(mode->ObjectiveOwner(1), 1);
}

}  // namespace
}  // namespace objective_mode_test
