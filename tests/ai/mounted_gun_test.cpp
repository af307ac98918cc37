// The mounted gun on a real property database and the real rig handler: its limits, the state
// trail of every event, the rig it owns and gives up, the two queries, the soldier's mount
// through the rig's own messages (the fire control's call, the Axis call-out flag), the use
// messages with their once-only marks, and the player's requests refused without a record.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "logic/logic_fixture.h"
#include "ai/ai_events.h"
#include "ai/mounted_gun.h"
#include "anim/runtime_rigs/mmg_definitions.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/resource_types.h"
#include "engine/name_hash.h"
#include "logic/game_mode_services.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "player/character/soldier_ai_interface.h"
#include "player/context_actions.h"
#include "player/player.h"
#include "system/memory_manager.h"

namespace mounted_gun_test {
namespace {

namespace Ev = MountedGunEvent;

// The record is found by the hash of the base name of the gun's definition name.
const uint32_t kDefinitionKey = FileBaseNameHash("guns/MG42.def");

constexpr uint32_t kRigDefinition = 0x2a6c22fau;
// Has to match the 300 in the gun's "#88541376" and "#d9c218fe" lists below, because the soldier
// test's Recorder listens under this id.
constexpr uint32_t kGroup = 300;
// The database writes the same ids in decimal: 0x501 is the 1281 in "#1e82c2f4" and 0x502 the 1282
// in "#0b3c6727". Change either side and the recorder's expected trail no longer matches.
constexpr uint32_t kSoldierMountedMessage = 0x501, kSoldierDismountedMessage = 0x502;

// The instances differ on purpose. "gun" gives 30 and 45 for two limits, an explicit 0.0 for a
// third and leaves "#7187c9bc" out, so the zero and the absent case are both covered. "unknown"
// names a definition for which no test adds a record, and "bare" has a class without properties,
// so every value it reads is missing.
const char* const kGunDatabase = R"({"classes": [
  {"name": "MountedGun", "properties": [
    {"name": "#276d2c08", "type": 2}, {"name": "#3543808e", "type": 3},
    {"name": "#792b3ba2", "type": 4}, {"name": "#cf781266", "type": 4},
    {"name": "#f44d9057", "type": 4}, {"name": "#7187c9bc", "type": 4},
    {"name": "#93285144", "type": 3}, {"name": "#1e82c2f4", "type": 6},
    {"name": "#88541376", "type": 6}, {"name": "#0b3c6727", "type": 6},
    {"name": "#d9c218fe", "type": 6}]},
  {"name": "Bare", "properties": []}],
 "instances": [
  {"name": "gun", "class": "MountedGun", "values": {"#276d2c08": "guns/MG42.def",
    "#3543808e": 1, "#792b3ba2": 30.0, "#cf781266": 45.0, "#f44d9057": 0.0,
    "#93285144": 1, "#1e82c2f4": [1281], "#88541376": [300],
    "#0b3c6727": [1282], "#d9c218fe": [300]}},
  {"name": "unknown", "class": "MountedGun", "values": {"#276d2c08": "guns/none.def",
    "#3543808e": 1}},
  {"name": "bare", "class": "Bare", "values": {}}]})";

// The soldier's AI as the rig's messages carry it: team and death set by the test.
class GunnerAI final : public CSoldierLeastAI {
 public:
  explicit GunnerAI(int32_t team) { SetTeam(team); }
};

// Keeps the process-wide tables (resource types, rig types, AI event flags, gun definitions) fresh
// for each test and owns the guns a test makes. The definition table starts empty, so a test that
// wants a rig calls FillDefinition before it sends kLevelStart.
class GunTest : public logic_fixture::LogicTest {
 protected:
  static void SetUpTestSuite() { Generate(kGunDatabase); }
  void SetUp() override {
    LogicTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so the failure has to
    // be checked here before more is built on it.
    ASSERT_FALSE(HasFatalFailure());
    MemoryManager_Startup();
    RQ::ResourceTypes_Init();
    ASSERT_TRUE(RuntimeRig_RegisterTypes());
    AIEventFlags_Clear(0xffffffffu);
    MMGDefinitionTable::Get().Clear();
  }
  void TearDown() override {
    // Guns are released through the factory while their placed objects still exist; the vector is
    // emptied after that.
    for (auto& placed : placed_) {
      MountedGun_Factory(&placed->object, kMountedGunClassHash, kFactoryRelease, 0);
    }
    placed_.clear();
    // Counted after the guns are gone but before the rig types are unregistered, while the handler
    // can still be asked. A rig left over from any test shows up here.
    EXPECT_EQ(RuntimeRig_Handler()->LiveRigCount(), 0u) << "every gun gave its rig back";
    MMGDefinitionTable::Get().Clear();
    AIEventFlags_Clear(0xffffffffu);
    RuntimeRig_UnregisterTypes();
    RQ::ResourceTypes_Shutdown();
    LogicTest::TearDown();
  }
  // Adds one record in the table's own order: make room, begin under the key, fill the fields,
  // complete. It returns void because the ASSERT macros need that, and a failed one leaves this
  // helper but not the calling test.
  static void FillDefinition() {
    auto& records = MMGDefinitionTable::Get().Records();
    ASSERT_TRUE(records.AddRecords(1));
    MMGDefinition* record = records.Begin(kDefinitionKey);
    ASSERT_NE(record, nullptr);
    record->rigDefinition = kRigDefinition;
    record->playerWeapon = 0x6a570008u;
    record->soldierWeapon = 0x6a570009u;
    ASSERT_TRUE(records.Complete(kDefinitionKey));
  }
  // Places the named instance and has the factory build its gun, which stays Inactive until an
  // event arrives. Each Placed sits behind a unique_ptr, so a second Make may grow the vector
  // without moving the first object, and the returned reference holds until TearDown.
  CMountedGun& Make(const char* name) {
    placed_.push_back(std::make_unique<logic_fixture::Placed>(name, "MountedGun"));
    logic_fixture::Placed& placed = *placed_.back();
    EXPECT_TRUE(MountedGun_Factory(&placed.object, kMountedGunClassHash, kFactoryCreate, 0));
    CEventReceiver* part = placed.holder.Get(0);
    EXPECT_NE(part, nullptr);
    return *static_cast<CMountedGun*>(CMountedGun::FromComponent(part));
  }
  static void Tell(CMountedGun& gun, uint32_t id) { gun.HandleEvent(CSimpleMessage(id)); }
  // Enters by the listener call the rig uses, not by HandleEvent, and can carry a payload: the
  // soldier's AI for kRigTaken and kRigLetGo, the rig user for kRigEntered.
  static void FromRig(CMountedGun& gun, uint32_t id, uintptr_t payload) {
    gun.OnRigMessage(RigMessage(id, payload));
  }
  // The parameter type matters: the argument becomes a CSoldierAIInterface reference before the
  // cast, so the number is the address of that base even if it does not lie at the start of the
  // derived object.
  static uintptr_t Identity(CSoldierAIInterface& ai) { return reinterpret_cast<uintptr_t>(&ai); }

  std::vector<std::unique_ptr<logic_fixture::Placed>> placed_;
};

TEST_F(GunTest, TheClassIsRegisteredUnderItsHash) {
  EXPECT_TRUE(MountedGun_RegisterClass());
  // The map is shared by the whole process. It is built here just when nobody has built it yet,
  // and cleared at the end under the same condition, so other tests find it as it was.
  const bool built = FactoryMap_IsBuilt();
  if (!built) FactoryMap_Build(false);
  const ObjectFactory* factory = Factory_Find(kMountedGunClassHash);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->create, MountedGun_Factory);
  EXPECT_EQ(factory->kind, 1u);
  if (!built) FactoryMap_Clear();
}

TEST_F(GunTest, LimitsGivenAsZeroOrAbsentTakeTheirDefaultsAndTheArcQueryAnswersTheYawLimits) {
  CMountedGun& gun = Make("gun");
  CMountedGun& bare = Make("bare");
  Tell(gun, Ev::kLevelStart);
  Tell(bare, Ev::kLevelStart);
  // No record is filled in, so the limits come from the properties alone. "gun" keeps its 30 and
  // 45 and gets 40 for both pitch limits, one given as zero and one absent; "bare" falls back to
  // 60, 60, 40 and 40.
  struct Row {
    CMountedGun* gun;
    float yawPlus, yawMinus, pitchPlus, pitchMinus;
  } rows[] = {{&gun, 30.0f, 45.0f, 40.0f, 40.0f}, {&bare, 60.0f, 60.0f, 40.0f, 40.0f}};
  for (const Row& row : rows) {
    EXPECT_FLOAT_EQ(row.gun->YawLimitPlus(), row.yawPlus);
    EXPECT_FLOAT_EQ(row.gun->YawLimitMinus(), row.yawMinus);
    EXPECT_FLOAT_EQ(row.gun->PitchLimitPlus(), row.pitchPlus);
    EXPECT_FLOAT_EQ(row.gun->PitchLimitMinus(), row.pitchMinus);
    CGunArcQuery arcs;
    // Sent through the game object's receiver, so the link from object to gun is tested too. The
    // unequal 30 and 45 would expose a swap of left and right.
    row.gun->GameObject()->GetEventReceiver()->HandleEvent(arcs);
    EXPECT_FLOAT_EQ(arcs.right, row.yawPlus);
    EXPECT_FLOAT_EQ(arcs.left, row.yawMinus);
  }
  EXPECT_STREQ(bare.StateName(), "Inactive") << "not started active";
}

TEST_F(GunTest, LevelStartActivatesWithARigTheGunListensToAndTheQueryAnswersItsGameObject) {
  FillDefinition();
  CMountedGun& gun = Make("gun");
  CGunObjectQuery before;
  gun.HandleEvent(before);
  EXPECT_EQ(before.value, 0u) << "an inactive gun answers nothing";
  Tell(gun, Ev::kLevelStart);
  ASSERT_STREQ(gun.StateName(), "Active");
  ASSERT_NE(gun.Definition(), nullptr);
  EXPECT_EQ(gun.Definition()->key, kDefinitionKey);
  CRuntimeRig* rig = gun.Rig();
  ASSERT_NE(rig, nullptr);
  // The cast picks the CRigListener base inside the gun, whose address may differ from that of the
  // gun itself.
  EXPECT_EQ(rig->GetListener(), static_cast<CRigListener*>(&gun));
  EXPECT_NE(rig->GetFlags() & 2u, 0u);
  EXPECT_EQ(RuntimeRig_Handler()->LiveRigCount(), 1u);

  // Both query forms: the player's and the tactics'.
  CGunObjectQuery asked;
  gun.HandleEvent(asked);
  CGameObject* object = reinterpret_cast<CGameObject*>(asked.value);
  ASSERT_EQ(object, gun.GameObject());
  EXPECT_EQ(object->GetEventReceiver(), static_cast<CEventReceiver*>(&gun));
  EXPECT_EQ(CMountedGun::FromGameObject(object), &gun);
  CQueryMessage tactic(kQueryMountedGun);
  gun.HandleEvent(tactic);
  EXPECT_EQ(tactic.answer, asked.value);

  // From here the rig follows the state: deactivating gives it back and the live count drops to 0,
  // activating makes another, and disabling gives that one back as well.
  Tell(gun, Ev::kDeactivate);
  EXPECT_STREQ(gun.StateName(), "Inactive");
  EXPECT_EQ(gun.Rig(), nullptr);
  EXPECT_EQ(RuntimeRig_Handler()->LiveRigCount(), 0u);
  Tell(gun, Ev::kActivate);
  EXPECT_NE(gun.Rig(), nullptr) << "made again";
  Tell(gun, Ev::kDisable);
  EXPECT_STREQ(gun.StateName(), "Disabled");
  EXPECT_EQ(gun.Rig(), nullptr);
  // kActivate worked from Inactive a moment ago, so its failure here is due to the Disabled state.
  for (uint32_t id : {Ev::kActivate, Ev::kQuery, Ev::kLevelStart}) Tell(gun, id);
  EXPECT_STREQ(gun.StateName(), "Disabled") << "final";
}

TEST_F(GunTest, WithoutARecordTheGunComesUpBareAndRefusesThePlayer) {
  CMountedGun& gun = Make("unknown");
  Tell(gun, Ev::kLevelStart);
  ASSERT_STREQ(gun.StateName(), "Active");
  EXPECT_EQ(gun.Definition(), nullptr);
  EXPECT_EQ(gun.Rig(), nullptr);
  EXPECT_EQ(gun.ModelA(), nullptr);
  // Nearness is noted even without a rig, and it is set first so that the refused mount request
  // cannot be put down to the player being away.
  Tell(gun, Ev::kPlayerNear);
  EXPECT_TRUE(gun.PlayerNear());
  Tell(gun, Ev::kPlayerMountRequest);
  EXPECT_STREQ(gun.StateName(), "Active");
  CGunObjectQuery asked;
  gun.HandleEvent(asked);
  EXPECT_EQ(asked.value, reinterpret_cast<uintptr_t>(gun.GameObject())) << "still answered";
  Tell(gun, Ev::kPlayerGone);
  EXPECT_FALSE(gun.PlayerNear());
}

TEST_F(GunTest, ASoldierMansAndLeavesThroughTheRigAndOnlyAnAxisOneRaisesTheCallOut) {
  FillDefinition();
  logic_fixture::Recorder group({kGroup});
  struct Case {
    int32_t team;
    bool callOut;
  } cases[] = {{1, false}, {2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.team);
    AIEventFlags_Clear(0xffffffffu);
    // The recorder outlives the loop, so the messages of the previous case are dropped before the
    // next gun is made.
    group.heard.clear();
    // A new gun for each case, because the once-only marks belong to the gun: the second case
    // hears the mounted message again. The first gun stays alive with its rig until TearDown.
    CMountedGun& gun = Make("gun");
    Tell(gun, Ev::kLevelStart);
    GunnerAI ai(c.team);
    // Two rounds on one gun show that it can be manned again and that the mark holds: round one
    // sends mounted and dismounted, round two dismounted alone, which makes three messages.
    for (int round = 0; round < 2; ++round) {
      FromRig(gun, Ev::kRigTaken, Identity(ai));
      EXPECT_STREQ(gun.StateName(), "Mounted");
      EXPECT_NE(gun.Rig(), nullptr) << "a soldier keeps the rig";
      EXPECT_TRUE(ai.MountedFire());
      EXPECT_FLOAT_EQ(ai.MountedAim(1), 1.0f) << "along the unturned rig";
      EXPECT_EQ(AIEventFlags_Test(AIEVT_ALLIED_MMGS), c.callOut);
      FromRig(gun, Ev::kRigLetGo, Identity(ai));
      EXPECT_STREQ(gun.StateName(), "Active");
      EXPECT_FALSE(ai.MountedFire());
    }
    // The mounted messages are once-only, the dismounted ones every time.
    const std::vector<logic_fixture::Heard> expected = {
        {kSoldierMountedMessage, 0, 0}, {kSoldierDismountedMessage, 0, 0},
        {kSoldierDismountedMessage, 0, 0}};
    ASSERT_EQ(group.heard.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(group.heard[i].id, expected[i].id) << i;
    }
    EXPECT_TRUE(gun.Sent(CMountedGun::kSoldierMounted));
  }
}

TEST_F(GunTest, EventsNotNamedForTheStateAreIgnored) {
  FillDefinition();
  CMountedGun& gun = Make("gun");
  // The rows form one trail, each starting in the state the row before left, so their order
  // matters. kDeactivate, for example, is ignored because the second kRigTaken left the gun
  // Mounted.
  struct Step {
    uint32_t id;
    const char* after;
  } steps[] = {
      {Ev::kRigLetGo, "Inactive"},        {Ev::kPlayerDismounted, "Inactive"},
      {Ev::kLevelStart, "Active"},        {Ev::kRigLetGo, "Active"},
      {Ev::kPlayerDismounted, "Active"},  {Ev::kPlayerDismountRequest, "Active"},
      {Ev::kRigTaken, "Mounted"},         {Ev::kRigTaken, "Mounted"},
      {Ev::kPlayerMountRequest, "Mounted"}, {Ev::kDeactivate, "Mounted"},
      {Ev::kPlayerDismounted, "Active"},
  };
  for (const Step& step : steps) {
    Tell(gun, step.id);
    EXPECT_STREQ(gun.StateName(), step.after) << std::hex << step.id;
  }
  EXPECT_NE(gun.Rig(), nullptr);
}

}  // namespace
}  // namespace mounted_gun_test

namespace mounted_gun_test {
namespace {

// The level's player as the gun sees it: the actions it is told to withdraw.
class LevelPlayer final : public CPlayer {
 public:
  // Records the id in place of the base behaviour, so a test can compare which offers were
  // withdrawn and how often.
  void RemoveCSA(uintptr_t id) override { withdrawn.push_back(id); }
  std::vector<uintptr_t> withdrawn;
};

class OnePlayerScene final : public GameModeServices {
 public:
  explicit OnePlayerScene(CGameObject* player) : player_(player) {}
  int32_t ScenePlayerCount() override { return 1; }
  CGameObject* ScenePlayer(int32_t slot) override { return slot == 0 ? player_ : nullptr; }

 private:
  CGameObject* player_;
};

// Adds a scene with one player to the gun fixture. The services pointer is global and refers to a
// member of this fixture, so it is set after the base is ready and must be reset before the
// fixture dies.
class GunPlayerTest : public GunTest {
 protected:
  void SetUp() override {
    GunTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    SetGameModeServices(&scene_);
  }
  void TearDown() override {
    // Reset before the base TearDown releases the guns, so their release runs without a scene
    // player.
    SetGameModeServices(nullptr);
    GunTest::TearDown();
  }
  // Must stay declared above scene_, whose initialiser takes this object's address; members are
  // built in declaration order.
  LevelPlayer player_;
  OnePlayerScene scene_{&player_};
};

TEST_F(GunPlayerTest, TheOfferIsWithdrawnWhenSomeoneElseTakesTheRigOrThePlayerGoes) {
  FillDefinition();
  CMountedGun& gun = Make("gun");
  Tell(gun, Ev::kLevelStart);
  ASSERT_NE(gun.Rig(), nullptr);
  // The offer's id is the CRC-32 of the instance name, so the expected value can be worked out
  // without asking the gun.
  const uintptr_t id = Crc32String("gun");
  Tell(gun, Ev::kPlayerNear);
  EXPECT_TRUE(player_.withdrawn.empty());

  // The player's own rig user entering changes nothing; a soldier's withdraws the offer.
  gun.Rig()->SetOccupant(player_.m_rigUser);
  FromRig(gun, Ev::kRigEntered, reinterpret_cast<uintptr_t>(player_.m_rigUser));
  EXPECT_TRUE(player_.withdrawn.empty());
  CSoldierRigUser soldier;
  // The occupant is set by hand along with the message, so the rig's state and the payload name
  // the same user.
  gun.Rig()->SetOccupant(&soldier);
  FromRig(gun, Ev::kRigEntered, reinterpret_cast<uintptr_t>(&soldier));
  EXPECT_EQ(player_.withdrawn, std::vector<uintptr_t>{id});
  // Empties the rig again, so that an occupant is no reason for the refusal that follows.
  gun.Rig()->SetOccupant(nullptr);

  // A player without a ready weapon is refused; a soldier's gun is not the player's to leave.
  Tell(gun, Ev::kPlayerMountRequest);
  EXPECT_STREQ(gun.StateName(), "Active");
  GunnerAI ai(1);
  FromRig(gun, Ev::kRigTaken, Identity(ai));
  Tell(gun, Ev::kPlayerDismountRequest);
  EXPECT_STREQ(gun.StateName(), "Mounted");
  Tell(gun, Ev::kPlayerGone);
  EXPECT_FALSE(gun.PlayerNear());
  // Leaving withdraws the offer again, even while a soldier mans the gun, hence the same id twice.
  EXPECT_EQ(player_.withdrawn, (std::vector<uintptr_t>{id, id}));
  FromRig(gun, Ev::kRigLetGo, Identity(ai));
  EXPECT_STREQ(gun.StateName(), "Active");
}

TEST_F(GunTest, TheHandlersCleanUpTakesTheRigAndTheGunForgetsIt) {
  FillDefinition();
  CMountedGun& gun = Make("gun");
  Tell(gun, Ev::kLevelStart);
  ASSERT_NE(gun.Rig(), nullptr);
  // The handler destroys the rig while the gun is Active. The gun has to drop its pointer then, or
  // the kDeactivate below would release a rig that no longer exists.
  RuntimeRig_Handler()->DestroyInstances();
  EXPECT_EQ(gun.Rig(), nullptr);
  // Nothing left to release; a new activation makes a new rig.
  Tell(gun, Ev::kDeactivate);
  Tell(gun, Ev::kActivate);
  EXPECT_NE(gun.Rig(), nullptr);
  // Exactly one: the destroyed rig is no longer counted and the new activation made a single
  // replacement.
  EXPECT_EQ(RuntimeRig_Handler()->LiveRigCount(), 1u);
}

}  // namespace
}  // namespace mounted_gun_test
