// Bomb targets and the bomb mode on a generated level (the mode and two targets of the Axis
// team) with fake round rules: the six states driven by tick counts with local players,
// avatars and soldiers, the activation's hand-out, the laid bomb, and the elimination rule.

#include "logic/mp_bomb.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/random.h"
#include "loading/datagen_files.h"
#include "logic/bomb_mode.h"
#include "logic/ctf_mode.h"
#include "logic/level_logic.h"
#include "logic/logic_fixture.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/level/script_system.h"
#include "object/spawning/spawned_objects.h"
#include "player/avatar.h"
#include "player/character/soldier.h"
#include "player/controller.h"
#include "player/player.h"

namespace {

// Times in the level are in seconds and the targets count in ticks, so 10 s becomes 599.4 ticks
// and 30 s becomes 1798.2. As each update adds one tick, a full arming takes 600 updates.
constexpr float kBombTestArmSeconds = 10.0f;
constexpr float kBombTestFuseSeconds = 30.0f;
constexpr float kBombTestTicks = 59.94f;
constexpr uint32_t kBombTestStateGroup = 300;
// These two repeat the 11 of the mode and the 77 of the targets in the level text. They differ so
// that a test can see the mode's outcome value change from one to the other when a target is
// armed.
constexpr int32_t kBombTestAlliedWonValue = 11;
constexpr int32_t kBombTestScoreValue = 77;

// The mode (unless left out) and `targets` targets of the Axis team, attacked by team 1:
// arm 10 s, fuse 30 s, round end 5 s.
std::string BombTestLevel(bool carried, int targets, bool mode = true) {
  std::string json = R"({"classes": [
    {"name": "Base", "properties": [{"name": "Group", "type": 6}]},
    {"name": "MODEMIEMEAECCCAEAAAA", "parent": "Base", "properties": [
      {"name": "#b7b0c46a", "type": 3}]},
    {"name": "BOMBMEOAEAGMKOAEAAAA", "parent": "Base", "properties": [
      {"name": "#be919bb4", "type": 2}, {"name": "#3365e243", "type": 3},
      {"name": "#893bcfc8", "type": 4}, {"name": "#55c45ec2", "type": 4},
      {"name": "#9e148976", "type": 4}, {"name": "#8cd5b28b", "type": 3},
      {"name": "#695de26c", "type": 3}, {"name": "#0e95a860", "type": 6},
      {"name": "#1664515a", "type": 4}]}],
   "instances": [)";
  // Tracks whether an instance has been written yet, so that a comma goes only between instances.
  // Without the mode, the first target must not start with one.
  bool first = true;
  if (mode) {
    json += R"({"name": "bomb_mode", "class": "MODEMIEMEAECCCAEAAAA",
                "values": {"Group": [100], "#b7b0c46a": 11}})";
    first = false;
  }
  for (int i = 0; i < targets; ++i) {
    if (!first) json += ",";
    first = false;
    // The last three numbers of the transform are the position, so target 1 stands at (10, 5, 0).
    // The index also goes into the name, which lets a test tell Bridge0 from Bridge1.
    json += R"({"name": "target_)" + std::to_string(i) +
            R"(", "class": "BOMBMEOAEAGMKOAEAAAA", "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, )" +
            std::to_string(10 * i) + R"(.0, 5.0, 0.0], "values": {"Group": [101], "#be919bb4": "Bridge)" +
            std::to_string(i) + R"(", "#3365e243": 1, "#893bcfc8": 10.0, "#55c45ec2": 30.0,
             "#9e148976": 5.0, "#8cd5b28b": )" + (carried ? "1" : "0") +
            R"(, "#695de26c": 77, "#0e95a860": [300], "#1664515a": 6.0}})";
  }
  return json + "]}";
}

// A level player: local (the player class, use read through its controller slot) or a
// networked player's avatar.
class BombLocalPlayer final : public CPlayer {
 public:
  explicit BombLocalPlayer(int32_t team) : team_(team) {}
  int32_t GetTeam() const override { return team_; }
  // Every local player answers with slot 0, so they all share the one pad. A test must let go of
  // use before the next player acts, or the press would count for that player too.
  int32_t GetPlayerIndex() const override { return 0; }
  // Health is a public field, so a test kills the player by setting it to zero.
  float GetHealth() const override { return health; }
  bool HasBomb() const override { return bomb_; }
  void SetBombCarrier(bool on) override { bomb_ = on; }
  float health = 100.0f;

 private:
  int32_t team_;
  bool bomb_ = false;
};

// Unlike the local player, it gives no controller slot of its own. Holding use on the pad must
// therefore not make an avatar arm anything.
class BombAvatar final : public CAvatar {
 public:
  explicit BombAvatar(int32_t team) : team_(team) {}
  int32_t GetTeam() const override { return team_; }
  float GetHealth() const override { return health; }
  bool HasBomb() const override { return bomb_; }
  void SetBombCarrier(bool on) override { bomb_ = on; }
  float health = 100.0f;

 private:
  int32_t team_;
  bool bomb_ = false;
};

// Builds the soldier inside the box's own aligned bytes and destroys it by hand. The pointer
// refers into the same box, so a box must not be copied or moved, which is why the fixture keeps
// each one behind a unique_ptr.
struct BombSoldierBox {
  BombSoldierBox() : soldier(new (bytes) CSoldier()) {}
  ~BombSoldierBox() { soldier->~CSoldier(); }
  alignas(CSoldier) unsigned char bytes[sizeof(CSoldier)];
  CSoldier* soldier;
};

struct BombEnd {
  int32_t team;
  float delay;
};

// Stands in for the round rules. Public fields set the answers, and calls are appended to lists in
// order, so a test sets the scene first and then reads what the targets and the mode asked for.
class BombFakeServices : public GameModeServices {
 public:
  // The first recorded end makes this true, and it stays true until a test clears the list. Tests
  // that build several levels in a loop must clear it, or the next round would look already
  // decided.
  bool IsRoundEndPending() override { return !ends.empty(); }
  void EndRound(int32_t team, CGameObject*, float delay, uint8_t, uint8_t, uint8_t) override {
    ends.push_back({team, delay});
  }
  // Only the last code is kept, so the order in which the mode and the targets report theirs
  // decides what a test sees.
  void SetGameMode(int32_t c) override { code = c; }
  int32_t GameModeCode() override { return code; }
  bool IsRoundIdle() override { return idle; }
  int32_t ScenePlayerCount() override { return static_cast<int32_t>(players.size()); }
  CGameObject* ScenePlayer(int32_t slot) override {
    return slot >= 0 && slot < ScenePlayerCount() ? players[static_cast<size_t>(slot)] : nullptr;
  }
  void QueueIntoScene(CGameObject*) override {}
  void PlayAnnouncerEvent(int32_t event, int32_t team) override {
    announced.push_back({event, team});
  }
  void PlayAnnouncerNumber(int32_t number) override { numbers.push_back(number); }
  void PlaySoundEvent(uint32_t alias) override { sounds.push_back(alias); }
  void ReleasePickup(SpawnedSlot* slot) override { released.push_back(slot); }
  // Only team 1 has a soldier list here. A soldier of team 2 can act only when a test reports it
  // to a target with OnSoldierEnter.
  int32_t SoldierCount(int32_t team) override {
    return static_cast<int32_t>(team == 1 ? allied.size() : 0);
  }
  CGameObject* SoldierAt(int32_t team, int32_t index) override {
    if (team != 1 || index < 0 || index >= SoldierCount(1)) return nullptr;
    return allied[static_cast<size_t>(index)];
  }
  // Returns the length of the list after adding, so the first objective of a team gives 1 and the
  // second gives 2.
  int32_t AddTeamObjective(int32_t team, uint32_t id) override {
    objectives[team].push_back(id);
    return static_cast<int32_t>(objectives[team].size());
  }
  // True only when each objective of the team has been marked. With two objectives the first mark
  // returns false and the second true; marking one of them twice does not stand in for the other.
  bool MarkTeamObjectiveDone(int32_t team, uint32_t id) override {
    done[team].push_back(id);
    // As the real list: all done once each entry is.
    for (uint32_t entry : objectives[team]) {
      bool found = false;
      for (uint32_t d : done[team]) found = found || d == entry;
      if (!found) return false;
    }
    return true;
  }
  // The per-team arrays are indexed by the team number itself, 1 or 2, so they have three entries
  // and index 0 stays spare.
  bool IsTeamBombPlanted(int32_t team) override { return planted[team]; }
  void SetTeamBombPlanted(int32_t team, bool on) override { planted[team] = on; }
  bool TeamEliminated(int32_t team) override { return eliminated[team]; }
  bool IsNetworked() override { return networked; }
  // Only team 1 has a start, and it lies at height 4, well above the ground at 0. A test can then
  // tell a bomb put on the ground from one left at the start's own height.
  bool TeamStartPosition(int32_t team, int32_t* index, RQ::Vector3* at) override {
    if (team != 1 || !hasAlliedStart) return false;
    *index = 3;
    *at = RQ::Vector3(100.0f, 200.0f, 4.0f);
    return true;
  }
  bool CastGroundRay(const RQ::Vector3& from, const RQ::Vector3& to, uint32_t layer,
                     RQ::Vector3* hit) override {
    // Rays are recorded before the hit test, so a ray that misses can be checked as well.
    rays.push_back({from, to});
    layers.push_back(layer);
    // The ground lies at z = 0 where there is ground.
    if (!ground || from.z < 0.0f || to.z > 0.0f) return false;
    // The hit keeps the x and y of the ray's start, which is right only for vertical rays. A ray
    // from z 2.5 down to -98.5 crosses zero and hits directly below its start.
    hit->Set(from.x, from.y, 0.0f);
    return true;
  }
  SpawnedSlot* SpawnBombPickup(const RQ::Matrix4& placement, bool forced) override {
    // Each slot is allocated on its own, so the pointers handed out stay valid when the list
    // grows.
    slots.emplace_back(new SpawnedSlot());
    SpawnedSlot* slot = slots.back().get();
    slot->flags = SpawnedSlot::kInUseBit;
    // Never read: only told apart.
    slot->object = reinterpret_cast<CStaticObject*>(&objectTags[slots.size() % 64]);
    slot->description.category = kBombPickupKind;
    // Row 3 of the placement is its translation, so the recorded vector is where the bomb was put.
    bombSpawns.push_back({placement.Row(3), forced});
    return slot;
  }

  int32_t code = 0;
  bool idle = false;
  bool networked = false;
  bool ground = true;
  bool hasAlliedStart = true;
  bool planted[3] = {false, false, false};
  bool eliminated[3] = {false, false, false};
  std::vector<uint32_t> objectives[3];
  std::vector<uint32_t> done[3];
  // These are bare pointers to objects owned by the fixture. The order matters: the off-line
  // hand-out goes by the team of the first entry.
  std::vector<CGameObject*> players;
  std::vector<CGameObject*> allied;
  std::vector<BombEnd> ends;
  std::vector<std::pair<int32_t, int32_t>> announced;
  std::vector<int32_t> numbers;
  std::vector<uint32_t> sounds;
  std::vector<SpawnedSlot*> released;
  std::vector<std::pair<RQ::Vector3, RQ::Vector3>> rays;
  std::vector<uint32_t> layers;
  std::vector<std::unique_ptr<SpawnedSlot>> slots;
  std::vector<std::pair<RQ::Vector3, bool>> bombSpawns;
  // Lends each slot a distinct, non-null object address. The slot is added before the size is
  // read, so the first one gets entry 1, and addresses repeat from the 65th slot on.
  char objectTags[64] = {};
};

class BombTargetTest : public ::testing::Test {
 protected:
  // The services must be in place before a level is built, since the targets register objectives
  // and set the mode code while they are being built. Timers and subscriptions are cleared first
  // because they live outside the fixture.
  void SetUp() override {
    StopAllTimers();
    ClearAllSubscriptions();
    SetGameModeServices(&fake_);
    ASSERT_TRUE(ScriptSystem_Init(false));
    auto pad = std::make_unique<PadState>();
    pad->Attach(200, 200);
    // The plain pointer is taken before ownership moves to the controller. It is good only until
    // TearDown detaches the pad.
    pad_ = pad.get();
    Controller::Get().AttachPadState(std::move(pad));
    // Every test starts from the same random state, so hand-outs that draw a number do not depend
    // on which tests ran earlier.
    RandomSetState(kRandomInitialState);
  }
  void TearDown() override {
    // The world goes first, while the soldiers, the script system and the services its objects use
    // are still there.
    World_Clear();
    records_.clear();
    soldiers_.clear();
    ScriptSystem_Shutdown();
    FlexProp_UnloadDatabase();
    Controller::Get().AttachPadState(nullptr);
    SetGameModeServices(nullptr);
    StopAllTimers();
    ClearAllSubscriptions();
    // Targets are counted globally, so one that outlives its level would shift the indices in the
    // next test.
    EXPECT_EQ(BombTargetCount(), 0);
    EXPECT_EQ(ActiveBombCarrierTarget(), nullptr);
  }
  // Builds the level; `start` sends the level start that activates the targets.
  void Build(bool carried, int targets, bool start = true, bool mode = true) {
    // Some tests build several levels in a row, so the old database is unloaded before its block
    // is replaced.
    FlexProp_UnloadDatabase();
    block_ = datagen::GenerateBlock("flexprop", BombTestLevel(carried, targets, mode));
    ASSERT_FALSE(block_.empty());
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    ASSERT_TRUE(World_BuildObjects());
    // The players and soldiers a test wants considered must exist before this message, because the
    // bomb is handed out while it is handled.
    if (start) Message_SendToObject(kLevelStartMessage, 0, nullptr, 0, 0, 0);
  }
  static MPBomb* Target(int32_t i) { return BombTargetAt(i); }
  // The channel keeps its value until the next call, so use stays held through any number of
  // updates.
  void Use(bool on) { pad_->Set(kBombUseChannel, on ? 1 : 0); }
  // Each update advances one tick, so the counts in the tests are tick counts. Only the given
  // target advances; others stand still even when their fuse is lit.
  static void Run(MPBomb* target, int ticks) {
    for (int i = 0; i < ticks; ++i) target->Update(1.0f);
  }
  ScriptObject* RecordOf(CGameObject* object) {
    ScriptObject* record = nullptr;
    EXPECT_EQ(ScriptObject_Create("", &record, object, nullptr), 0);
    records_.push_back(record);
    return record;
  }
  // The new player also joins the scene list, so the order of these calls decides who is first
  // there. It is not in range of any target until OnPlayerEnter is called.
  BombLocalPlayer* Local(int32_t team) {
    locals_.emplace_back(new BombLocalPlayer(team));
    fake_.players.push_back(locals_.back().get());
    return locals_.back().get();
  }
  BombAvatar* Avatar(int32_t team) {
    avatars_.emplace_back(new BombAvatar(team));
    fake_.players.push_back(avatars_.back().get());
    return avatars_.back().get();
  }
  // A soldier of either team can be made, but only those of team 1 enter the list that the
  // services show.
  CSoldier* Soldier(int32_t team, float x = 0.0f, float y = 0.0f) {
    soldiers_.emplace_back(new BombSoldierBox());
    CSoldier* s = soldiers_.back()->soldier;
    s->AI().SetTeam(team);
    s->SetPosition(RQ::Vector3(x, y, 0.0f));
    if (team == 1) fake_.allied.push_back(s);
    return s;
  }
  // Arms target 0 with a local attacker who carries the bomb.
  BombLocalPlayer* Armed(MPBomb* target) {
    BombLocalPlayer* attacker = Local(1);
    attacker->SetBombCarrier(true);
    target->OnPlayerEnter(attacker);
    Use(true);
    // The first tick moves the target to arming without adding to the level, and the next 600
    // bring it past 599.4. The last one already runs in the armed state.
    Run(target, 602);
    // Use is let go and the attacker leaves, so that whatever follows is caused by the player the
    // test brings in next.
    Use(false);
    target->OnPlayerLeave(attacker);
    EXPECT_TRUE(target->IsArmedState());
    return attacker;
  }

  BombFakeServices fake_;
  PadState* pad_ = nullptr;
  std::vector<uint8_t> block_;
  std::vector<ScriptObject*> records_;
  std::vector<std::unique_ptr<BombLocalPlayer>> locals_;
  std::vector<std::unique_ptr<BombAvatar>> avatars_;
  std::vector<std::unique_ptr<BombSoldierBox>> soldiers_;
};

// Reads the level values back from the built targets: times have become ticks, the name has gained
// parentheses, and indices follow the order of the level text.
TEST_F(BombTargetTest, TheFactoryReadsTheNodeAndRegistersTheTargets) {
  Build(true, 2);
  ASSERT_EQ(BombTargetCount(), 2);
  EXPECT_EQ(BombTargetMapSize(), 2);
  MPBomb* a = Target(0);
  MPBomb* b = Target(1);
  EXPECT_STREQ(a->Data().name, "(Bridge0)");
  EXPECT_EQ(a->Data().targetIndex, 0u);
  EXPECT_EQ(b->Data().targetIndex, 1u);
  EXPECT_EQ(a->GetTeam(), 1);
  EXPECT_EQ(a->Data().otherTeam, 2u);
  EXPECT_FLOAT_EQ(a->Data().armTime, kBombTestArmSeconds * kBombTestTicks);
  EXPECT_FLOAT_EQ(a->Data().fuseLength, kBombTestFuseSeconds * kBombTestTicks);
  EXPECT_FLOAT_EQ(a->Data().roundEndDelay, 5.0f * kBombTestTicks);
  EXPECT_EQ(a->Data().carried, 1);
  EXPECT_EQ(a->Data().scoreValue, kBombTestScoreValue);
  EXPECT_EQ(a->CurrentState(), &a->Data().unarmed);
  // The targets come after the mode: theirs is the code the core keeps.
  EXPECT_EQ(fake_.code, kGameModeCodeBombTarget);
  ASSERT_NE(BombGameMode(), nullptr);
  EXPECT_EQ(ActiveBombModeJoinView(), BombGameMode());
  EXPECT_EQ(BombGameMode()->OutcomeValue(), kBombTestAlliedWonValue);
  EXPECT_EQ(BombGameMode()->TargetCount(), 2);
  RQ::Vector3 at;
  b->GetPosition(&at);
  EXPECT_FLOAT_EQ(at.x, 10.0f);
  EXPECT_FLOAT_EQ(at.y, 5.0f);
  // Each target became an objective of its team, under distinct ids.
  ASSERT_EQ(fake_.objectives[1].size(), 2u);
  EXPECT_NE(fake_.objectives[1][0], fake_.objectives[1][1]);
  // The level end empties the map of targets at once, while the targets themselves last until the
  // world is cleared.
  ObjectiveEntities_LevelEnd();
  EXPECT_EQ(BombTargetMapSize(), 0);
}

TEST_F(BombTargetTest, ALongNameIsCutToTheRecordAndAThirdTargetIsRefused) {
  // The level text holds three targets, and refusing the third must not make the build fail. No
  // level start is sent, since only registration matters here.
  Build(false, 3, false);
  EXPECT_EQ(BombTargetCount(), 2);
  EXPECT_EQ(BombTargetMapSize(), 2);
  MPBomb* a = Target(0);
  std::string longName(200, 'n');
  MPBomb* made = MPBomb_Create(a->Node(), longName.c_str(), 1, 1.0f, 1.0f, 1.0f, false);
  ASSERT_NE(made, nullptr);
  // The 200 letters are cut to 127 characters, with the opening parenthesis counted among them.
  EXPECT_EQ(std::string(made->Data().name).size(), 127u);
  EXPECT_EQ(made->Data().name[0], '(');
  MPBomb* unnamed = MPBomb_Create(a->Node(), "", 1, 1.0f, 1.0f, 1.0f, false);
  // An empty name stays empty and does not become a pair of parentheses.
  ASSERT_NE(unnamed, nullptr);
  EXPECT_STREQ(unnamed->Data().name, "");
  // Targets made directly belong to the caller and are not counted, so the two of the level are
  // still the only ones after both deletes.
  delete made;
  delete unnamed;
  EXPECT_EQ(BombTargetCount(), 2);
}

// ---- the six states ----

TEST_F(BombTargetTest, HalfAnArmingDecaysAtAQuarterRateAndStopsAtTheFloor) {
  Build(false, 1);
  MPBomb* target = Target(0);
  BombLocalPlayer* attacker = Local(1);
  target->OnPlayerEnter(attacker);
  // In range without use: nothing.
  Run(target, 10);
  EXPECT_EQ(target->CurrentState(), &target->Data().unarmed);
  Use(true);
  Run(target, 1);
  ASSERT_EQ(target->CurrentState(), &target->Data().arming);
  EXPECT_EQ(target->GetActor(), attacker);
  // The tick that entered arming added nothing, so 300 more give exactly 300.
  Run(target, 300);
  EXPECT_FLOAT_EQ(target->Data().armLevel, 300.0f);
  Use(false);
  // The tick that notices the release still adds one, so the level is 301 when the target falls
  // back to unarmed.
  Run(target, 1);
  EXPECT_EQ(target->CurrentState(), &target->Data().unarmed);
  EXPECT_EQ(target->GetActor(), nullptr);
  Run(target, 400);
  // 301 - 400 / 4: the next arming needs less than the whole arm time.
  EXPECT_FLOAT_EQ(target->Data().armLevel, 201.0f);
  Use(true);
  // The unarmed state takes its quarter off before it hands over to arming, which turns 201 into
  // 200.75.
  Run(target, 1);
  ASSERT_EQ(target->CurrentState(), &target->Data().arming);
  EXPECT_FLOAT_EQ(target->Data().armLevel, 200.75f);
  // 200.75 plus 398 is 598.75, still short of 599.4. The next tick reaches 599.75 and arms the
  // target.
  Run(target, 398);
  EXPECT_EQ(target->CurrentState(), &target->Data().arming);
  Run(target, 1);
  EXPECT_EQ(target->CurrentState(), &target->Data().armed);
  Use(false);
  target->OnPlayerLeave(attacker);
  EXPECT_TRUE(target->IsArmedState());
  EXPECT_EQ(target->Data().isArmed, 1);
  // Left unarmed long, the level stays at 0.
  target->Data().armLevel = 3.0f;
  target->Data().isArmed = 0;
  MPBombState* unarmed = &target->Data().unarmed;
  // One step of 100 ticks would take off 25, far more than the 3 that are left, so this checks the
  // floor at zero. The state is updated directly because the target itself is still in its armed
  // state.
  unarmed->Update(100.0f);
  EXPECT_FLOAT_EQ(target->Data().armLevel, 0.0f);
}

TEST_F(BombTargetTest, ArmingEndsOnDeathLeavingAndLettingGoAndOnlyLocalPlayersArm) {
  struct Case {
    const char* name;
    int how;  // 0 dies, 1 leaves, 2 lets go
  };
  const Case cases[] = {{"dies", 0}, {"leaves", 1}, {"lets go", 2}};
  Build(false, 1);
  MPBomb* target = Target(0);
  // The cases share one target, so each must end unarmed with the player gone. Each brings a new
  // attacker, since the first one dies.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BombLocalPlayer* attacker = Local(1);
    target->OnPlayerEnter(attacker);
    Use(true);
    Run(target, 5);
    ASSERT_EQ(target->CurrentState(), &target->Data().arming);
    if (c.how == 0) attacker->health = 0.0f;
    if (c.how == 1) target->OnPlayerLeave(attacker);
    if (c.how == 2) Use(false);
    Run(target, 1);
    EXPECT_EQ(target->CurrentState(), &target->Data().unarmed);
    Use(false);
    target->OnPlayerLeave(attacker);
  }
  // A defender or an avatar of the attackers holding use arms nothing.
  BombLocalPlayer* defender = Local(2);
  BombAvatar* avatar = Avatar(1);
  target->OnPlayerEnter(defender);
  target->OnPlayerEnter(avatar);
  Use(true);
  Run(target, 5);
  EXPECT_EQ(target->CurrentState(), &target->Data().unarmed);
  Use(false);
}

TEST_F(BombTargetTest, ACarriedTargetNeedsTheCarrierAndUsesTheBombUp) {
  Build(true, 2);
  MPBomb* target = Target(0);
  // Starts from a known zero, so that the 600 arming updates below are exact.
  target->Data().armLevel = 0.0f;
  BombLocalPlayer* empty = Local(1);
  target->OnPlayerEnter(empty);
  Use(true);
  Run(target, 5);
  EXPECT_EQ(target->CurrentState(), &target->Data().unarmed);
  empty->SetBombCarrier(true);
  // The bomb is given while use is still held and the player still in range. The target looks at
  // the carrier flag on each update, so one tick is enough and no new entry is needed.
  Run(target, 1);
  ASSERT_EQ(target->CurrentState(), &target->Data().arming);
  fake_.announced.clear();
  fake_.sounds.clear();
  Run(target, 600);
  ASSERT_EQ(target->CurrentState(), &target->Data().armed);
  EXPECT_FALSE(empty->HasBomb());
  EXPECT_TRUE(fake_.planted[1]);
  // Arming replaces the mode's 11 with the target's own score value of 77.
  EXPECT_EQ(BombGameMode()->OutcomeValue(), kBombTestScoreValue);
  ASSERT_FALSE(fake_.announced.empty());
  EXPECT_EQ(fake_.announced[0], std::make_pair(kBombAnnounceArmed, 2));
  // The tick sound every seventh update, the armed sound once.
  int ticks = 0;
  for (uint32_t s : fake_.sounds) ticks += s == kBombSoundArmingTick ? 1 : 0;
  // 600 / 7 is 85 in whole numbers, the last tick sound falling on update 595. The sounds were
  // cleared after arming had begun, so only these 600 updates count.
  EXPECT_EQ(ticks, 600 / 7);
  EXPECT_EQ(fake_.sounds.back(), kBombSoundArmed);
  // The other carried target of the team waits while the bomb is planted.
  Use(false);
  target->OnPlayerLeave(empty);
  MPBomb* other = Target(1);
  BombLocalPlayer* second = Local(1);
  // This player meets every other condition for arming: the right team, the bomb, in range and use
  // held.
  second->SetBombCarrier(true);
  other->OnPlayerEnter(second);
  Use(true);
  Run(other, 5);
  EXPECT_EQ(other->CurrentState(), &other->Data().unarmed);
  Use(false);
}

TEST_F(BombTargetTest, AnInterruptedDefusalRecoversAndTheFuseNeverStops) {
  Build(true, 1);
  MPBomb* target = Target(0);
  Armed(target);
  ASSERT_TRUE(target->IsArmedState());
  // Both values are read after arming and compared as differences, so the test does not depend on
  // how many ticks Armed() spent in the armed state.
  const float fuseAtArming = target->GetFuseElapsed();
  const float levelAtArming = target->Data().armLevel;
  BombLocalPlayer* defender = Local(2);
  target->OnPlayerEnter(defender);
  Use(true);
  Run(target, 1);
  ASSERT_TRUE(target->IsDefusingState());
  Run(target, 200);
  EXPECT_FLOAT_EQ(target->Data().armLevel, levelAtArming - 200.0f);
  Use(false);
  Run(target, 1);
  ASSERT_TRUE(target->IsArmedState());
  Run(target, 40);
  // Recovers at a quarter rate while armed; the fuse ran all along.
  EXPECT_NEAR(target->Data().armLevel, levelAtArming - 201.0f + 40.0f * 0.25f, 1e-3);
  // All ticks since arming count: 1 to begin defusing, 200 defusing, 1 to notice the release and
  // 40 armed again, which makes 242.
  EXPECT_FLOAT_EQ(target->GetFuseElapsed(), fuseAtArming + 242.0f);
  EXPECT_TRUE(fake_.ends.empty());
}

TEST_F(BombTargetTest, TheFuseEndsADefusalAndTheExplosionEndsTheRound) {
  Build(true, 1);
  MPBomb* target = Target(0);
  Armed(target);
  // The defender comes too late: 100 ticks of fuse left, the arm level full.
  target->Data().fuseElapsed = target->Data().fuseLength - 100.0f;
  BombLocalPlayer* defender = Local(2);
  target->OnPlayerEnter(defender);
  Use(true);
  Run(target, 1);
  ASSERT_TRUE(target->IsDefusingState());
  EXPECT_EQ(target->GetActor(), defender);
  // One tick began the defusal and 99 more use up the fuse, while defusing a full level would need
  // about 600.
  Run(target, 99);
  EXPECT_EQ(target->CurrentState(), &target->Data().exploded);
  // Exploding and ending the round are two steps: the fuse only changes the state, and the first
  // update of the exploded state sends the end.
  EXPECT_TRUE(fake_.ends.empty());
  Run(target, 1);
  ASSERT_EQ(fake_.ends.size(), 1u);
  EXPECT_EQ(fake_.ends[0].team, 1);
  EXPECT_FLOAT_EQ(fake_.ends[0].delay, 5.0f * kBombTestTicks);
  EXPECT_EQ(DecidingBombTarget(), target);
  // Sounds are named by the checksum of their upper-case name, so the test computes the same value
  // from the text.
  EXPECT_EQ(fake_.sounds.back(), Crc32StringUpper("explo_grenade"));
  // Final: it stays and ends nothing more.
  Run(target, 10);
  EXPECT_EQ(fake_.ends.size(), 1u);
  Use(false);
}

TEST_F(BombTargetTest, ADefusalOfACarriedTargetWinsAndOfAnOtherOneReturnsToUnarmed) {
  for (bool carried : {true, false}) {
    SCOPED_TRACE(carried ? "carried" : "not carried");
    fake_.ends.clear();
    fake_.announced.clear();
    Build(carried, 1);
    MPBomb* target = Target(0);
    Armed(target);
    ASSERT_TRUE(target->IsArmedState());
    BombLocalPlayer* defender = Local(2);
    target->OnPlayerEnter(defender);
    Use(true);
    // One tick to begin and 600 to bring a full level of 599.4 down to zero.
    Run(target, 601);
    Use(false);
    if (carried) {
      EXPECT_EQ(target->CurrentState(), &target->Data().defused);
      Run(target, 1);
      ASSERT_EQ(fake_.ends.size(), 1u);
      EXPECT_EQ(fake_.ends[0].team, 2);
    } else {
      EXPECT_EQ(target->CurrentState(), &target->Data().unarmed);
      EXPECT_EQ(target->Data().isArmed, 0);
      // An uncarried target can be armed again, so its fuse must go back to zero or the next
      // arming would start with a shortened one.
      EXPECT_FLOAT_EQ(target->GetFuseElapsed(), 0.0f);
      EXPECT_TRUE(fake_.ends.empty());
    }
    EXPECT_EQ(fake_.announced.back(), std::make_pair(kBombAnnounceDefused, 2));
    World_Clear();
    // The deciding target is global, and while one is set the others do not update. It is reset so
    // that the next pass starts with none.
    SetDecidingBombTarget(nullptr);
  }
}

TEST_F(BombTargetTest, TwoTargetsWithoutTheCarriedFlagEndTheRoundAtTheSecondExplosion) {
  Build(false, 2);
  MPBomb* a = Target(0);
  MPBomb* b = Target(1);
  // Both can be armed at the same time, since without the carried flag the second does not wait
  // for the first.
  for (MPBomb* target : {a, b}) {
    Armed(target);
    target->Data().fuseElapsed = target->Data().fuseLength - 2.0f;
  }
  // Two ticks use up the fuse and the third runs the exploded state, where the round would end if
  // this explosion decided it.
  Run(a, 3);
  EXPECT_EQ(a->CurrentState(), &a->Data().exploded);
  EXPECT_TRUE(fake_.ends.empty());
  EXPECT_EQ(DecidingBombTarget(), nullptr);
  Run(b, 3);
  ASSERT_EQ(fake_.ends.size(), 1u);
  EXPECT_EQ(fake_.ends[0].team, 1);
  EXPECT_EQ(DecidingBombTarget(), b);
}

TEST_F(BombTargetTest, TheTenSecondLinePlaysOnceAndADecidingTargetFreezesTheOther) {
  Build(true, 2);
  MPBomb* target = Target(0);
  Armed(target);
  fake_.announced.clear();
  const float left = target->Data().fuseLength - target->GetFuseElapsed();
  // To just above ten seconds left, then past it.
  Run(target, static_cast<int>(left - 10.0f * kBombTestTicks) - 1);
  EXPECT_TRUE(fake_.announced.empty());
  Run(target, 30);
  ASSERT_EQ(fake_.announced.size(), 1u);
  EXPECT_EQ(fake_.announced[0], std::make_pair(kBombAnnounceTenSeconds, 2));
  Run(target, 100);
  EXPECT_EQ(fake_.announced.size(), 1u);
  // While this one decides, the other neither updates nor records arrivals, but departures go.
  MPBomb* other = Target(1);
  BombLocalPlayer* inside = Local(1);
  // This player arrives before the other target decides, so there is a recorded entry whose
  // departure can be checked later.
  other->OnPlayerEnter(inside);
  SetDecidingBombTarget(target);
  BombLocalPlayer* late = Local(1);
  late->SetBombCarrier(true);
  other->OnPlayerEnter(late);
  EXPECT_FALSE(MPBombData::Contains(other->Data().players, kBombPlayersInRange, late));
  other->OnPlayerLeave(inside);
  EXPECT_FALSE(MPBombData::Contains(other->Data().players, kBombPlayersInRange, inside));
  // At the quarter rate ten ticks would take 2.5 off this level, so an unchanged 50 proves that
  // the target did not update.
  other->Data().armLevel = 50.0f;
  Run(other, 10);
  EXPECT_FLOAT_EQ(other->Data().armLevel, 50.0f);
  SetDecidingBombTarget(nullptr);
}

TEST_F(BombTargetTest, SoldiersActWithoutPressingAndTheirDeathInterrupts) {
  Build(true, 1);
  MPBomb* target = Target(0);
  CSoldier* soldier = Soldier(1);
  target->OnSoldierEnter(soldier);
  Run(target, 3);
  // Without the bomb a soldier of the attackers does not arm a carried target.
  EXPECT_EQ(target->CurrentState(), &target->Data().unarmed);
  // Use is never pressed in this test: being in range with the bomb is all an attacking soldier
  // needs.
  Soldier_SetBombCarrier(soldier, true);
  Run(target, 1);
  ASSERT_EQ(target->CurrentState(), &target->Data().arming);
  Run(target, 10);
  soldier->AI().GetStatus().health = 0.0f;
  Run(target, 1);
  EXPECT_EQ(target->CurrentState(), &target->Data().unarmed);
  // The tick before only ended the arming. The list is cleaned when the unarmed state looks for an
  // actor again.
  Run(target, 1);
  // A dead entry leaves the list at the next search.
  EXPECT_FALSE(MPBombData::Contains(target->Data().soldiers, kBombSoldiersInRange, soldier));
  soldier->AI().GetStatus().health = 100.0f;
  // The soldier was dropped from the list while dead, so it has to enter again. It still has the
  // bomb, because an interrupted arming does not use it up.
  target->OnSoldierEnter(soldier);
  Run(target, 700);
  EXPECT_TRUE(target->IsArmedState());
  EXPECT_FALSE(Soldier_HasBomb(soldier));
  // A defending soldier defuses at once; leaving interrupts.
  CSoldier* defender = Soldier(2);
  target->OnSoldierEnter(defender);
  Run(target, 1);
  ASSERT_TRUE(target->IsDefusingState());
  target->OnSoldierLeave(defender);
  Run(target, 1);
  EXPECT_TRUE(target->IsArmedState());
}

TEST_F(BombTargetTest, ALeaverIsForgottenByTheTargets) {
  Build(false, 1);
  MPBomb* target = Target(0);
  BombLocalPlayer* attacker = Local(1);
  target->OnPlayerEnter(attacker);
  Use(true);
  Run(target, 2);
  ASSERT_EQ(target->GetActor(), attacker);
  // Clears both the actor and the range list at once, with no update in between, so the target
  // never runs with a pointer to a player who has left. The next update finds no actor and falls
  // back to unarmed.
  GameModes_ForgetPlayer(attacker);
  EXPECT_EQ(target->GetActor(), nullptr);
  EXPECT_FALSE(MPBombData::Contains(target->Data().players, kBombPlayersInRange, attacker));
  Run(target, 1);
  EXPECT_EQ(target->CurrentState(), &target->Data().unarmed);
  Use(false);
}

// ---- activation and the carried bomb ----

TEST_F(BombTargetTest, ANetworkedRoundGivesTheBombToAnAlliedPlayerOrLaysItAtTheAlliedStart) {
  struct Case {
    const char* name;
    bool alliedPlayer;
    bool idle;
    bool laid;
  };
  const Case cases[] = {{"allied player", true, false, false},
                        {"round idle", true, true, true},
                        {"no allied player", false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.networked = true;
    fake_.idle = c.idle;
    // The fixture still owns the avatars of earlier cases, so they are taken out of the scene list
    // by hand.
    fake_.players.clear();
    fake_.bombSpawns.clear();
    // The other team's avatar comes first in the scene, so a hand-out that took the first player
    // without looking at the team would fail here.
    BombAvatar* axis = Avatar(2);
    BombAvatar* allied = c.alliedPlayer ? Avatar(1) : nullptr;
    Build(true, 1);
    EXPECT_EQ(ActiveBombCarrierTarget(), Target(0));
    EXPECT_FALSE(axis->HasBomb());
    if (c.laid) {
      ASSERT_EQ(fake_.bombSpawns.size(), 1u);
      // At the Allied start, on the ground and 0.3 above it, as a networked spawn.
      EXPECT_FLOAT_EQ(fake_.bombSpawns[0].first.x, 100.0f);
      EXPECT_FLOAT_EQ(fake_.bombSpawns[0].first.z, 0.3f);
      EXPECT_TRUE(fake_.bombSpawns[0].second);
      EXPECT_EQ(fake_.layers.back(), 19u);
      EXPECT_TRUE(BombGameMode()->IsBombLaid());
      // 3 is the index the fake gives for the Allied start, which shows that the target remembers
      // which start it used.
      EXPECT_EQ(Target(0)->LastBombSpawnIndex(), 3);
      if (allied != nullptr) {
        EXPECT_FALSE(allied->HasBomb());
      }
    } else {
      EXPECT_TRUE(fake_.bombSpawns.empty());
      EXPECT_TRUE(allied->HasBomb());
    }
    World_Clear();
    // The fake outlives the level, so the objectives of this case would otherwise mix with those
    // of the next.
    for (auto& list : fake_.objectives) list.clear();
  }
}

TEST_F(BombTargetTest, AnAxisTargetWithOnlyAlliedPlayersLaysTheBombAtTheAlliedStart) {
  fake_.networked = true;
  // Team 2 attacks: its players would get the bomb, but only Allied ones are there.
  Build(true, 1, false);
  MPBomb* target = Target(0);
  target->Data().team = 2;
  BombAvatar* allied = Avatar(1);
  target->GiveToRandomTeamPlayer();
  EXPECT_FALSE(allied->HasBomb());
  ASSERT_EQ(fake_.bombSpawns.size(), 1u);
  // The y of 200 comes from the Allied start, the only one the fake knows, although the target's
  // team is now 2.
  EXPECT_FLOAT_EQ(fake_.bombSpawns[0].first.y, 200.0f);
}

TEST_F(BombTargetTest, TheBombGoesToOneOfThirtyTwoTeamPlayersAndASecondTargetHandsOutNone) {
  fake_.networked = true;
  std::vector<BombAvatar*> team;
  for (int i = 0; i < 32; ++i) team.push_back(Avatar(1));
  Build(true, 2);
  int carriers = 0;
  for (BombAvatar* p : team) carriers += p->HasBomb() ? 1 : 0;
  // Exactly one carrier shows both that the first target gave the bomb away and that the second
  // did not add another.
  EXPECT_EQ(carriers, 1);
  EXPECT_EQ(ActiveBombCarrierTarget(), Target(0));
  EXPECT_TRUE(fake_.bombSpawns.empty());
}

// With no players in the scene the bomb would be laid, but there is no place for it. The mode must
// then not record a laid bomb either.
TEST_F(BombTargetTest, WithoutAStartOfTheTeamNothingIsLaid) {
  fake_.networked = true;
  fake_.hasAlliedStart = false;
  Build(true, 1);
  EXPECT_TRUE(fake_.bombSpawns.empty());
  EXPECT_FALSE(BombGameMode()->IsBombLaid());
}

TEST_F(BombTargetTest, OffLineTheFirstPlayersTeamAndAGeneratorDecideWhoCarries) {
  // The first player of the other team: an Allied soldier when there is one, else laid.
  {
    Local(2);
    CSoldier* soldier = Soldier(1);
    Build(true, 1);
    EXPECT_TRUE(Soldier_HasBomb(soldier));
    EXPECT_TRUE(fake_.bombSpawns.empty());
    World_Clear();
    // Soldiers and players outlive the level, so a carrier flag from the last build has to be
    // taken back by hand.
    Soldier_SetBombCarrier(soldier, false);
    fake_.allied.clear();
    for (auto& list : fake_.objectives) list.clear();
    Build(true, 1);
    EXPECT_EQ(fake_.bombSpawns.size(), 1u);
    World_Clear();
    for (auto& list : fake_.objectives) list.clear();
  }
  // The first player of the target's team: the generator below 0.5 gives a soldier.
  fake_.players.clear();
  fake_.bombSpawns.clear();
  BombLocalPlayer* first = Local(1);
  CSoldier* soldier = Soldier(1);
  int soldierTimes = 0;
  int playerTimes = 0;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    RandomSeed(seed);
    // Looks ahead at the next draw and then puts the generator back, so the hand-out during Build
    // draws the same number. This holds only while nothing else in Build draws before the
    // hand-out.
    const uint32_t state = RandomGetState();
    const bool below = RandomRangeFloat(0.0f, 1.0f) < 0.5f;
    RandomSetState(state);
    first->SetBombCarrier(false);
    Soldier_SetBombCarrier(soldier, false);
    Build(true, 1);
    EXPECT_EQ(Soldier_HasBomb(soldier), below) << seed;
    EXPECT_EQ(first->HasBomb(), !below) << seed;
    soldierTimes += below ? 1 : 0;
    playerTimes += below ? 0 : 1;
    World_Clear();
    for (auto& list : fake_.objectives) list.clear();
  }
  // Guards the loop itself: if the 20 seeds all fell on one side of 0.5, the other branch would go
  // untested.
  EXPECT_GT(soldierTimes, 0);
  EXPECT_GT(playerTimes, 0);
  Soldier_SetBombCarrier(soldier, false);
}

TEST_F(BombTargetTest, DropsAndPickUpsMoveTheCarrierFlagAndTheLaidRecord) {
  fake_.networked = true;
  BombAvatar* carrier = Avatar(1);
  Build(true, 1);
  ASSERT_TRUE(carrier->HasBomb());
  // The carrier stands at 1.5, away from both the ground and the start, so the drop height shows
  // where the bomb's place came from.
  carrier->SetPosition(RQ::Vector3(3.0f, 4.0f, 1.5f));
  BombTargets_DropFromPlayer(carrier);
  EXPECT_FALSE(carrier->HasBomb());
  ASSERT_EQ(fake_.bombSpawns.size(), 1u);
  EXPECT_FLOAT_EQ(fake_.bombSpawns[0].first.x, 3.0f);
  EXPECT_FLOAT_EQ(fake_.bombSpawns[0].first.z, 0.3f);
  ASSERT_FALSE(fake_.rays.empty());
  // The ray runs from 1 above the carrier to 100 below: 1.5 + 1 is 2.5 and 1.5 - 100 is -98.5.
  // Starting above the feet lets it find ground at the carrier's own level.
  EXPECT_FLOAT_EQ(fake_.rays.back().first.z, 2.5f);
  EXPECT_FLOAT_EQ(fake_.rays.back().second.z, -98.5f);
  EXPECT_TRUE(BombGameMode()->IsBombLaid());
  // Given up once: the second death drops nothing.
  BombTargets_DropFromPlayer(carrier);
  EXPECT_EQ(fake_.bombSpawns.size(), 1u);
  // Over no ground the bomb stays at the carrier's height.
  Target(0)->OnPickedUpByPlayer(carrier);
  EXPECT_TRUE(carrier->HasBomb());
  EXPECT_FALSE(BombGameMode()->IsBombLaid());
  fake_.ground = false;
  BombTargets_DropFromPlayer(carrier);
  ASSERT_EQ(fake_.bombSpawns.size(), 2u);
  // The 0.3 is added only to a ground hit, so without one the height is the carrier's plain 1.5.
  EXPECT_FLOAT_EQ(fake_.bombSpawns[1].first.z, 1.5f);
}

// ---- the bomb mode ----

TEST_F(BombTargetTest, AnAlliedSoldierStrictlyWithinTwoMetresTakesTheLaidBomb) {
  fake_.networked = false;
  Local(2);
  Build(true, 1);
  // No soldier at activation: laid at the Allied start (100, 200, 0.3).
  MPGameModeBomb* mode = BombGameMode();
  ASSERT_TRUE(mode->IsBombLaid());
  SpawnedSlot* pickup = mode->BombPickup();
  EXPECT_EQ(mode->LaidPickup(), pickup);
  CSoldier* exactly = Soldier(1, 102.0f, 200.0f);
  // Raised to the bomb's height, so that the distance is exactly 2.0 along x. At exactly two
  // metres the bomb must stay where it is.
  exactly->SetPosition(RQ::Vector3(102.0f, 200.0f, 0.3f));
  mode->Update(1.0f);
  EXPECT_TRUE(mode->IsBombLaid());
  CSoldier* first = Soldier(1, 101.0f, 200.0f);
  first->SetPosition(RQ::Vector3(101.0f, 200.0f, 0.3f));
  CSoldier* second = Soldier(1, 100.5f, 200.0f);
  // This soldier is nearer, at 0.5 against 1.0, but stands later in the list. The first one in
  // range takes the bomb, not the closest.
  second->SetPosition(RQ::Vector3(100.5f, 200.0f, 0.3f));
  mode->Update(1.0f);
  EXPECT_FALSE(mode->IsBombLaid());
  EXPECT_TRUE(Soldier_HasBomb(first));
  EXPECT_FALSE(Soldier_HasBomb(second));
  // The flag is the soldier's own.
  EXPECT_TRUE(first->HasBomb());
  EXPECT_FALSE(second->HasBomb());
  // The pickup is given back once, through the services, so the bomb is not both carried and lying
  // on the ground.
  ASSERT_EQ(fake_.released.size(), 1u);
  EXPECT_EQ(fake_.released[0], pickup);
  Soldier_SetBombCarrier(first, false);
}

TEST_F(BombTargetTest, EliminationEndsTheRoundUnlessTheAttackersDieWithATargetArmed) {
  struct Case {
    const char* name;
    bool alliedGone;
    bool axisGone;
    bool armed;
    int32_t winner;  // 0: no end
  };
  // When both teams are gone the Axis win, so the loss of the attackers counts first. An armed
  // target saves the round only for the attackers: if the Axis are gone, team 1 wins either way.
  const Case cases[] = {{"allied gone", true, false, false, 2},
                        {"allied gone, armed", true, false, true, 0},
                        {"axis gone", false, true, false, 1},
                        {"axis gone, armed", false, true, true, 1},
                        {"both gone", true, true, false, 2},
                        {"nobody gone", false, false, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A leftover end would count as pending and latch the mode before this case has run.
    fake_.ends.clear();
    Build(false, 1);
    MPBomb* target = Target(0);
    if (c.armed) Armed(target);
    fake_.eliminated[1] = c.alliedGone;
    fake_.eliminated[2] = c.axisGone;
    BombGameMode()->Update(1.0f);
    if (c.winner == 0) {
      EXPECT_TRUE(fake_.ends.empty());
    } else {
      ASSERT_EQ(fake_.ends.size(), 1u);
      EXPECT_EQ(fake_.ends[0].team, c.winner);
      // Ten seconds at 59.94 ticks, a fixed delay that does not come from the target's round end
      // time of 5 s.
      EXPECT_FLOAT_EQ(fake_.ends[0].delay, 599.4f);
      // A pending end latches the mode.
      BombGameMode()->Update(1.0f);
      EXPECT_EQ(fake_.ends.size(), 1u);
      EXPECT_TRUE(BombGameMode()->Done());
    }
    fake_.eliminated[1] = fake_.eliminated[2] = false;
    World_Clear();
    for (auto& list : fake_.objectives) list.clear();
  }
}

TEST_F(BombTargetTest, TheJoinViewReadsTheTargetsAndTheTimeoutWinnerIsTheAxis) {
  Build(true, 2);
  MPGameModeBomb* mode = BombGameMode();
  EXPECT_EQ(mode->GetTimeoutWinner(), 2);
  MPBomb* target = Target(0);
  Armed(target);
  BombLocalPlayer* defender = Local(2);
  target->OnPlayerEnter(defender);
  Use(true);
  // The first tick starts the defusal, so the target has left the armed state. The view must
  // therefore report defusing and not armed.
  Run(target, 5);
  Use(false);
  BombTargetJoinState state = mode->TargetAt(0);
  EXPECT_FALSE(state.armed);
  EXPECT_TRUE(state.defusing);
  EXPECT_EQ(state.actor, defender);
  EXPECT_FLOAT_EQ(state.fuseElapsed, target->GetFuseElapsed());
  EXPECT_FALSE(mode->TargetAt(1).armed);
  // Index 2 is past the two targets of the level, and the view answers with an unarmed state.
  EXPECT_FALSE(mode->TargetAt(2).armed);
}

}  // namespace
