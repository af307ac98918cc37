// The mounted gun with real soldiers and real display models (the player tests' hit world: the
// character factory over generated records, the static-object and weapon pools) and a fake AI
// the soldiers are made with: the two models the gun spawns at its transform, hides and shows
// by user and destroys; the soldier's gun weapon in slot 2, hung and gripped at the gun joint
// while it mans the gun and given back (primary gripped again, the joint emptied, the weapon
// destroyed) when it leaves alive, but kept by a soldier that leaves dead.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ai/ai_events.h"
#include "ai/mounted_gun.h"
#include "anim/runtime_rigs/mmg_definitions.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/name_hash.h"
#include "loading/datagen_files.h"
#include "object/base/deferred_release.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/script_object.h"
#include "object/props/static_object.h"
#include "player/character/soldier.h"
#include "player/character/soldier_ai_interface.h"
#include "player/character/soldier_services.h"
#include "player/hit_world.h"
#include "system/memory_manager.h"
#include "weapons/weapon.h"
#include "weapons/weapon_types.h"

namespace mounted_gun_soldier_test {
namespace {

namespace Ev = MountedGunEvent;

// 0x501 is 1281 in decimal, the id of the anim_object_types record in GunWorldStream. JSON has no
// hex numbers, so the two spellings must be kept in step or Rifleman finds no record for its
// soldier.
constexpr uint32_t kArmedRecord = 0x501u;
// Both model ids must have a static_types record in GunWorldStream, since the gun spawns its
// display models by these numbers.
constexpr int32_t kModelA = 601;
constexpr int32_t kModelB = 602;
// SetUp feeds a type record for each of these two ids. An id that is not fed, such as 0x0badf00d
// in the last test, has no type to make a weapon from.
constexpr uint32_t kRifle = 0x77u;
constexpr uint32_t kGunWeapon = 0x78u;
constexpr uint32_t kRigDefinition = 0x2a6c22fau;
// The grips the weapon models' markers give: told apart by their lift.
constexpr float kRifleGripLift = 0.1f;
constexpr float kGunGripLift = 0.2f;

const char* GunWorldStream() {
  return R"({"level_a.str": {"stream": {
    "static_types": {"records": [
      {"model": 601, "meshes": ["gun_stand_mesh"]},
      {"model": 602, "meshes": ["gun_barrel_mesh"]}]},
    "anim_object_types": {
      "resources": [{"name": "boxes", "boxes": "soldier"},
                    {"name": "armed", "skeleton": "armed_soldier"}],
      "records": [{"id": 1281, "collision": "boxes", "skeleton": "armed", "voice": 7}]}}}})";
}

// The gun turned a quarter turn (its forward axis along -x) at (3, 4, 0).
const char* const kGunDatabase = R"({"classes": [
  {"name": "MountedGun", "properties": [
    {"name": "#276d2c08", "type": 2}, {"name": "#3543808e", "type": 3}]}],
 "instances": [
  {"name": "turned_gun", "class": "MountedGun",
   "transform": [0, 1, 0, -1, 0, 0, 0, 0, 1, 3, 4, 0],
   "values": {"#276d2c08": "guns/MG34.def", "#3543808e": 1}}]})";

// The AI the soldiers are made with: the least one, whose death the test may declare.
class GunnerAI final : public CSoldierLeastAI {
 public:
  // The flag is joined to the base answer with an or: setting it declares death while health and
  // damage state still read as alive, and clearing it does not revive a soldier the base holds
  // dead.
  bool IsDead() const override { return dead || CSoldierLeastAI::IsDead(); }
  bool dead = false;
};
// Goes up in the maker and down in its release function, so TearDown can expect zero once the
// soldiers are gone.
int32_t gLiveGunners = 0;
const SoldierAIMaker kGunnerMaker{[](CSoldier*) -> CSoldierAIInterface* {
                                    ++gLiveGunners;
                                    return new GunnerAI();
                                  },
                                  [](CSoldierAIInterface* ai) {
                                    --gLiveGunners;
                                    delete ai;
                                  }};

// Every weapon model has a grip marker, lifted by the weapon's kind.
int32_t GripMarker(const CWeapon* weapon, uint32_t, RQ::Matrix4* out) {
  // The joint argument is ignored. Element 13 is the y part of the translation, so after a grip
  // the soldier's GripOffset().m[13] tells which weapon was gripped: 0.2 for the gun, 0.1 for the
  // rifle.
  out->Identity();
  out->m[13] = weapon->TypeId() == kGunWeapon ? kGunGripLift : kRifleGripLift;
  return 1;
}

// A field as a stream stores it: {key, type 5, size 4, value}.
void FeedEnemyWeapon(uint32_t id) {
  // Makes the handler calls of a stream load by hand: a summary announcing one record, then the
  // entry's begin, its single field and its end. The ASSERT here leaves only this function, so the
  // caller has to check HasFatalFailure afterwards.
  RQ::CResourceTypeHandler* handler = EnemyWeaponType_Handler();
  const uint32_t typeKey = RQ::NameKey("EnemyWeaponType").value;
  const RQ::TypeSummaryCount one{1, -1};
  handler->OnTypeSummary(&typeKey, &one);
  ASSERT_TRUE(handler->OnEntryBegin(&typeKey, id));
  const uint32_t words[4] = {WeaponKey::kMaxRounds, 5, 4, 2000};
  uint8_t bytes[sizeof words];
  std::memcpy(bytes, words, sizeof words);
  // OnField takes the address of the record pointer, so the pointer has to be a named local.
  const auto* record = reinterpret_cast<const RQ::FieldRecord*>(bytes);
  handler->OnField(&typeKey, id, &record);
  handler->OnEntryEnd(&typeKey, id);
}

// Fixture for one placed gun and any number of soldiers. No rig is involved: the tests send the
// gun the rig's messages themselves through FromRig. TearDown doubles as a leak check on models,
// weapons, rigs and AIs, so each test is also a test of ownership.
class GunSoldierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MemoryManager_Startup(); }
  void SetUp() override {
    SetPlayerServices(&services_);
    soldierServices_.weaponMarker = &GripMarker;
    // The services are handed over as pointers to fixture members, so TearDown has to put null
    // back before the fixture is destroyed. They and the AI maker are in place before a test makes
    // its first soldier.
    Soldier_InstallServices(&soldierServices_);
    SoldierAI_InstallMaker(&kGunnerMaker);
    world_.SetUp(GunWorldStream());
    ASSERT_FALSE(HasFatalFailure());
    WeaponTypes_Register();
    FeedEnemyWeapon(kRifle);
    FeedEnemyWeapon(kGunWeapon);
    ASSERT_FALSE(HasFatalFailure());
    Weapons_CreatePool();
    ASSERT_TRUE(RuntimeRig_RegisterTypes());
    // The event flags and the definition table are global. They are cleared here and again in
    // TearDown so that a flag raised by one test's mounted gun cannot satisfy an expectation in
    // the next.
    AIEventFlags_Clear(0xffffffffu);
    MMGDefinitionTable::Get().Clear();
    block_ = datagen::GenerateBlock("flexprop", kGunDatabase);
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    ASSERT_TRUE(FindInstanceByName(&entry_.instance, "turned_gun"));
    // The entry and the object point at each other; the object's holder is missing until Gun()
    // makes one.
    entry_.runtime = &object_;
    object_.m_pInstance = &entry_;
    // Taken after the world is up and before any gun exists, so later counts compare against this
    // baseline and not against zero.
    staticsBefore_ = StaticObjectPool().Used();
  }
  void TearDown() override {
    // The gun goes before the soldiers, and the deferred releases are flushed before the pool is
    // counted, because released models leave the pool only at the flush.
    ReleaseGun();
    DeferredRelease::FlushAll();
    EXPECT_EQ(StaticObjectPool().Used(), staticsBefore_) << "the gun's models went with it";
    EXPECT_EQ(RuntimeRig_Handler()->LiveRigCount(), 0u);
    for (CSoldier* soldier : made_) world_.Release(soldier);
    made_.clear();
    DeferredRelease::FlushAll();
    // This also covers the soldiers that died at the gun: they keep the gun weapon in their slot,
    // and it must go when they are released. The check has to come before the weapon pool is
    // destroyed.
    EXPECT_EQ(WeaponPool().Used(), 0) << "every weapon went with its soldier";
    EXPECT_EQ(gLiveGunners, 0);
    FlexProp_UnloadDatabase();
    MMGDefinitionTable::Get().Clear();
    AIEventFlags_Clear(0xffffffffu);
    RuntimeRig_UnregisterTypes();
    Weapons_DestroyPool();
    WeaponTypes_Release();
    WeaponTypes_Unregister();
    world_.TearDown();
    // The maker is removed only after the soldiers are released, as it also holds the function
    // that deletes their AIs.
    SoldierAI_InstallMaker(nullptr);
    Soldier_InstallServices(nullptr);
    SetPlayerServices(nullptr);
  }

  // The key is the hash of the same file name that kGunDatabase gives the instance; if the two
  // differ, the gun does not find this record. A second definition under the key needs the table
  // cleared first, as the row loop does.
  static void Define(uint32_t modelA, uint32_t modelB, uint32_t soldierWeapon = kGunWeapon) {
    auto& records = MMGDefinitionTable::Get().Records();
    const uint32_t key = FileBaseNameHash("guns/MG34.def");
    ASSERT_TRUE(records.AddRecords(1));
    MMGDefinition* record = records.Begin(key);
    ASSERT_NE(record, nullptr);
    record->rigDefinition = kRigDefinition;
    record->soldierWeapon = soldierWeapon;
    record->modelA = modelA;
    record->modelB = modelB;
    ASSERT_TRUE(records.Complete(key));
  }
  // The placed gun, made on first use; its holder is new with each one (a holder keeps its
  // one component).
  CMountedGun& Gun() {
    if (gun_ == nullptr) {
      holder_ = std::make_unique<CComponentHolder>("MountedGun");
      object_.m_pHolder = holder_.get();
      EXPECT_TRUE(MountedGun_Factory(&object_, kMountedGunClassHash, kFactoryCreate, 0));
      gun_ = static_cast<CMountedGun*>(CMountedGun::FromComponent(holder_->Get(0)));
    }
    return *gun_;
  }
  // The factory release runs while the object still has its holder, because the gun is the
  // component in it. With no gun the call only resets pointers, so TearDown can follow a test that
  // has already released. Nulling gun_ makes the next Gun() build a new one.
  void ReleaseGun() {
    if (gun_ != nullptr) MountedGun_Factory(&object_, kMountedGunClassHash, kFactoryRelease, 0);
    gun_ = nullptr;
    object_.m_pHolder = nullptr;
    holder_.reset();
  }
  static void Tell(CMountedGun& gun, uint32_t id) { gun.HandleEvent(CSimpleMessage(id)); }
  // The message carries the address of the soldier's AI, not of the soldier.
  static void FromRig(CMountedGun& gun, uint32_t id, CSoldier& soldier) {
    gun.OnRigMessage(RigMessage(id, reinterpret_cast<uintptr_t>(soldier.GetAI())));
  }
  // A soldier of the team with its rifle gripped at the hand its hand flags name.
  CSoldier* Rifleman(int32_t team, uint8_t handFlags = 0) {
    // Returns null when the soldier cannot be made, which the tests assert on. The soldier is
    // recorded in made_ at once, so TearDown releases it whatever happens later.
    CSoldier* soldier = world_.MakeSoldier(kArmedRecord, hitworld::Placement(0, 0, 0, 0));
    if (soldier == nullptr) return nullptr;
    made_.push_back(soldier);
    soldier->SetTeam(team);
    soldier->InitAI(0, 0);
    EXPECT_TRUE(soldier->CreateWeapon(0, kRifle));
    // The hand flags must be set before AttachWeaponsToHands, which picks the joint from them: bit
    // 0 clear gives lt_hand, set gives rt_hand.
    if (CWeapon* rifle = soldier->GetWeapon(0)) rifle->SetHandFlags(handFlags);
    soldier->AttachWeaponsToHands();
    return soldier;
  }
  // The cast holds because kGunnerMaker is the installed maker for each soldier of this fixture.
  static GunnerAI& AIOf(CSoldier& soldier) { return static_cast<GunnerAI&>(soldier.AI()); }
  static CStaticObject* Model(CGameObject* object) {
    return object != nullptr ? object->AsStaticObject() : nullptr;
  }

  hitworld::RecordingServices services_;
  SoldierServices soldierServices_;
  hitworld::World world_;
  std::vector<CSoldier*> made_;
  std::vector<uint8_t> block_;
  WorldEntry entry_;
  std::unique_ptr<CComponentHolder> holder_;
  ScriptObject object_;
  // Borrowed: the factory creates and releases the gun, and ReleaseGun resets this pointer.
  CMountedGun* gun_ = nullptr;
  int32_t staticsBefore_ = 0;
};

TEST_F(GunSoldierTest, TheModelsComeUpAtTheGunsTransformAndGoWithItsShutdown) {
  struct Row {
    uint32_t modelA, modelB;
  } rows[] = {{kModelA, kModelB}, {kModelA, 0}, {0, kModelB}, {0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.modelA << " " << row.modelB);
    // Each row defines the same key again with other models, so the last row's record has to go
    // first. The gun is released at the end of the row for the same reason: Gun() would otherwise
    // return the old one.
    MMGDefinitionTable::Get().Clear();
    Define(row.modelA, row.modelB);
    CMountedGun& gun = Gun();
    EXPECT_EQ(gun.ModelA(), nullptr) << "none before the gun is active";
    Tell(gun, Ev::kLevelStart);
    ASSERT_STREQ(gun.StateName(), "Active");
    // A zero model id spawns nothing.
    ASSERT_EQ(gun.ModelA() != nullptr, row.modelA != 0);
    ASSERT_EQ(gun.ModelB() != nullptr, row.modelB != 0);
    // For example, the row {601, 0} gives 1, so the pool must hold exactly one object more than
    // the baseline.
    const int32_t models = (row.modelA != 0 ? 1 : 0) + (row.modelB != 0 ? 1 : 0);
    EXPECT_EQ(StaticObjectPool().Used(), staticsBefore_ + models);
    for (CGameObject* model : {gun.ModelA(), gun.ModelB()}) {
      if (model == nullptr) continue;
      ASSERT_NE(Model(model), nullptr);
      EXPECT_TRUE(Model(model)->IsVisible());
      const RQ::Matrix4& at = model->WorldMatrix();
      // The instance's twelve numbers are three axes and then the position. The second axis, (-1,
      // 0, 0), lands in elements 4 to 6 and the position (3, 4, 0) in 12 to 14. An unturned model
      // would have 0 in element 4.
      EXPECT_FLOAT_EQ(at.m[12], 3.0f);
      EXPECT_FLOAT_EQ(at.m[13], 4.0f);
      EXPECT_FLOAT_EQ(at.m[4], -1.0f) << "turned with the gun";
    }

    // Deactivation destroys both; activation spawns them again; disabling destroys them.
    Tell(gun, Ev::kDeactivate);
    // The gun drops its pointers at once, but the pool count is only read after the flush.
    EXPECT_EQ(gun.ModelA(), nullptr);
    EXPECT_EQ(gun.ModelB(), nullptr);
    DeferredRelease::FlushAll();
    EXPECT_EQ(StaticObjectPool().Used(), staticsBefore_);
    Tell(gun, Ev::kActivate);
    EXPECT_EQ(StaticObjectPool().Used(), staticsBefore_ + models);
    Tell(gun, Ev::kDisable);
    EXPECT_EQ(gun.ModelA(), nullptr);
    EXPECT_EQ(gun.ModelB(), nullptr);
    DeferredRelease::FlushAll();
    EXPECT_EQ(StaticObjectPool().Used(), staticsBefore_);
    ReleaseGun();
  }
}

TEST_F(GunSoldierTest, ASoldierHidesOnlyTheFirstModelAndTheGunsEndTakesBothModels) {
  Define(kModelA, kModelB);
  CMountedGun& gun = Gun();
  Tell(gun, Ev::kLevelStart);
  CSoldier* soldier = Rifleman(1);
  ASSERT_NE(soldier, nullptr);
  ASSERT_NE(gun.ModelA(), nullptr);
  ASSERT_NE(gun.ModelB(), nullptr);
  // The second round shows that leaving restores the state fully, so the gun can be taken and the
  // model hidden again.
  for (int round = 0; round < 2; ++round) {
    FromRig(gun, Ev::kRigTaken, *soldier);
    ASSERT_STREQ(gun.StateName(), "Mounted");
    EXPECT_FALSE(Model(gun.ModelA())->IsVisible()) << "the soldier's gun stands in for it";
    EXPECT_TRUE(Model(gun.ModelB())->IsVisible());
    FromRig(gun, Ev::kRigLetGo, *soldier);
    ASSERT_STREQ(gun.StateName(), "Active");
    EXPECT_TRUE(Model(gun.ModelA())->IsVisible());
    EXPECT_TRUE(Model(gun.ModelB())->IsVisible());
  }
  // The gun goes with its models shown (its level's end): they go with it.
  ASSERT_EQ(StaticObjectPool().Used(), staticsBefore_ + 2);
  // Released here, ahead of TearDown, so that the pool can be counted while the test still runs.
  ReleaseGun();
  DeferredRelease::FlushAll();
  EXPECT_EQ(StaticObjectPool().Used(), staticsBefore_);
}

TEST_F(GunSoldierTest, TheAimOfTheMountedFireIsTheGunsForwardAxis) {
  Define(kModelA, kModelB);
  CMountedGun& gun = Gun();
  Tell(gun, Ev::kLevelStart);
  CSoldier* soldier = Rifleman(2);
  ASSERT_NE(soldier, nullptr);
  FromRig(gun, Ev::kRigTaken, *soldier);
  ASSERT_TRUE(AIOf(*soldier).MountedFire());
  // (0, 1) turned by the rig's heading: the gun's own forward axis, (-1, 0).
  EXPECT_NEAR(AIOf(*soldier).MountedAim(0), -1.0f, 1e-5f);
  EXPECT_NEAR(AIOf(*soldier).MountedAim(1), 0.0f, 1e-5f);
  // SetUp cleared all flags, so this one can only come from the mounting above. The soldier is of
  // team 2 for this check; the other tests use team 1.
  EXPECT_TRUE(AIEventFlags_Test(AIEVT_ALLIED_MMGS)) << "an Axis soldier at the gun";
  FromRig(gun, Ev::kRigLetGo, *soldier);
  EXPECT_FALSE(AIOf(*soldier).MountedFire());
}

TEST_F(GunSoldierTest, TheGunWeaponIsGrippedAtTheGunJointAndGivenBackUnlessTheSoldierIsDead) {
  Define(kModelA, kModelB);
  CMountedGun& gun = Gun();
  Tell(gun, Ev::kLevelStart);
  struct Case {
    const char* name;
    uint8_t handFlags;
    bool dead;       // the AI says it is dead
    uint32_t state;  // its health state
    float health;
    bool givenBack;
  } cases[] = {
      {"alive, left hand", 0, false, 0, 100.0f, true},
      {"alive, right hand", 1, false, 0, 100.0f, true},
      {"dead", 0, true, 0, 100.0f, false},
      {"health state 3", 0, false, 3, 100.0f, false},
      {"no health", 1, false, 0, 0.0f, false},
  };
  // The three cases that give nothing back each change one sign of death and leave the other two
  // at living values, so each sign must be enough alone. The living cases use both hands, since
  // the gun must grip the rifle again wherever it was held.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSoldier* soldier = Rifleman(1, c.handFlags);
    ASSERT_NE(soldier, nullptr);
    const char* hand = (c.handFlags & 1) != 0 ? "rt_hand" : "lt_hand";
    CWeapon* rifle = soldier->GetWeapon(0);
    ASSERT_EQ(soldier->GetAttachedObject(hand), rifle);
    ASSERT_TRUE(soldier->GripSet());
    const int32_t handRecord = soldier->GripRecord();
    ASSERT_FLOAT_EQ(soldier->GripOffset().m[13], kRifleGripLift);
    // Counted anew for each case because earlier soldiers live until TearDown, and the dead ones
    // hold two weapons. With a rifle per soldier, the counts before mounting run 1, 2, 3, 5, 7.
    const int32_t weaponsBefore = WeaponPool().Used();

    FromRig(gun, Ev::kRigTaken, *soldier);
    ASSERT_STREQ(gun.StateName(), "Mounted");
    CWeapon* gunWeapon = soldier->GetWeapon(kMountedGunSoldierSlot);
    ASSERT_NE(gunWeapon, nullptr);
    EXPECT_EQ(gunWeapon->TypeId(), kGunWeapon);
    EXPECT_TRUE(gunWeapon->HasUnlimitedAmmo());
    EXPECT_EQ(soldier->GetAttachedObject(kMountedGunJoint), gunWeapon);
    EXPECT_EQ(soldier->GetAttachedObject(hand), rifle) << "the rifle stays in hand";
    EXPECT_TRUE(soldier->GripSet());
    // The grip record must differ from the hand's, which together with the lift shows that the
    // grip moved to the gun joint and did not merely change its offset.
    EXPECT_NE(soldier->GripRecord(), handRecord);
    EXPECT_FLOAT_EQ(soldier->GripOffset().m[13], kGunGripLift) << "gripped at the gun";
    EXPECT_EQ(WeaponPool().Used(), weaponsBefore + 1);

    // Death is declared while the soldier is mounted, after the weapon was handed out, because the
    // gun decides whether to take it back when the rig lets go.
    GunnerAI& ai = AIOf(*soldier);
    ai.dead = c.dead;
    ai.SetDamageState(c.state);
    ai.GetStatus().health = c.health;
    FromRig(gun, Ev::kRigLetGo, *soldier);
    ASSERT_STREQ(gun.StateName(), "Active");
    EXPECT_FALSE(ai.MountedFire()) << "dead or alive, the mounted fire ends";
    DeferredRelease::FlushAll();
    if (c.givenBack) {
      EXPECT_EQ(soldier->GetWeapon(kMountedGunSoldierSlot), nullptr);
      EXPECT_EQ(soldier->GetAttachedObject(kMountedGunJoint), nullptr);
      EXPECT_EQ(WeaponPool().Used(), weaponsBefore) << "destroyed";
      EXPECT_TRUE(soldier->GripSet());
      EXPECT_EQ(soldier->GripRecord(), handRecord) << "the rifle gripped again at " << hand;
      EXPECT_FLOAT_EQ(soldier->GripOffset().m[13], kRifleGripLift);
    } else {
      // The dead soldier's slot, joint and grip stay just as they were at the gun; only the
      // mounted fire has ended.
      EXPECT_EQ(soldier->GetWeapon(kMountedGunSoldierSlot), gunWeapon);
      EXPECT_EQ(soldier->GetAttachedObject(kMountedGunJoint), gunWeapon);
      EXPECT_NE(soldier->GripRecord(), handRecord) << "not gripped again";
      EXPECT_FLOAT_EQ(soldier->GripOffset().m[13], kGunGripLift);
    }
    EXPECT_EQ(soldier->GetAttachedObject(hand), rifle);
  }
}

TEST_F(GunSoldierTest, AGunWeaponThatCannotBeMadeLeavesTheSoldiersOwnWeaponsAlone) {
  // No type record was fed for this id, so creating the weapon fails while the rest of the gun's
  // definition is good.
  Define(kModelA, kModelB, 0x0badf00du);
  CMountedGun& gun = Gun();
  Tell(gun, Ev::kLevelStart);
  CSoldier* soldier = Rifleman(1);
  ASSERT_NE(soldier, nullptr);
  const int32_t handRecord = soldier->GripRecord();
  FromRig(gun, Ev::kRigTaken, *soldier);
  // Unlike the player's mount, a soldier's mount goes ahead without the weapon.
  EXPECT_STREQ(gun.StateName(), "Mounted");
  EXPECT_EQ(soldier->GetWeapon(kMountedGunSoldierSlot), nullptr);
  EXPECT_EQ(soldier->GetAttachedObject(kMountedGunJoint), nullptr);
  EXPECT_EQ(soldier->GripRecord(), handRecord);
  // Leaving must cope with an empty gun slot: the rifle keeps its hand and its grip record. The
  // joint is lt_hand because Rifleman was called with its default hand flags of 0.
  FromRig(gun, Ev::kRigLetGo, *soldier);
  EXPECT_STREQ(gun.StateName(), "Active");
  EXPECT_NE(soldier->GetWeapon(0), nullptr);
  EXPECT_EQ(soldier->GetAttachedObject("lt_hand"), soldier->GetWeapon(0));
  EXPECT_EQ(soldier->GripRecord(), handRecord);
}

}  // namespace
}  // namespace mounted_gun_soldier_test
