// The computer soldier on real parts (the character factory over generated records, Bullet, the
// weapon and spawned-object pools) with a recording AI: its layers and groups by side and game
// kind, weapons in its hands and their grips, the drops of weapon and item, the combat level,
// its messages, the special mode, the visibility latch, the near fade, one AI update a frame,
// and pools that are empty again after it goes.

#include "player/character/soldier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/name_hash.h"
#include "engine/resource_types.h"
#include "object/entity/ai_tracked_objects.h"
#include "hit_world.h"
#include "object/base/deferred_release.h"
#include "object/scene/scene_root.h"
#include "object/spawning/spawned_objects.h"
#include "physics/character_proxy.h"
#include "physics/collision_filter.h"
#include "physics_kit/physics_kit.h"
#include "player/character/soldier_ai_interface.h"
#include "player/character/soldier_services.h"
#include "player/player.h"
#include "weapons/weapon.h"
#include "weapons/weapon_types.h"

namespace {

// 0x501 is 1281 in decimal, the id of the one record under anim_object_types in SoldierStream. The
// two must stay equal, or MakeSoldier asks for a record that the stream does not hold.
constexpr uint32_t kArmedRecord = 0x501u;
constexpr uint32_t kRifle = 0x77u;   // drops the helmet model as its pickup
constexpr uint32_t kPistol = 0x79u;  // drops nothing
// This id is used as a real type, not a made-up one: the grip test expects a weapon of it to be
// asked for kLeftHandMarker instead of kGripMarker, though its fed record holds no fields.
constexpr uint32_t kGrenade = 0xED497BEAu;
constexpr int32_t kDropModel = hitworld::kHelmetModel;

// The anim_object_types record names its collision and skeleton by the resource names "boxes" and
// "armed", so those strings must match in both lists. A renamed resource would leave the record
// pointing at nothing.
const char* SoldierStream() {
  return R"({"level_a.str": {"stream": {
    "static_types": {"records": [
      {"model": 501, "thrown": true, "kind": "Helmet", "lifetime": 600, "a": 0.5, "b": 0.2,
       "c": 2.0, "meshes": ["helmet_mesh"]},
      {"model": 119353383, "meshes": ["ammo_mesh"]}]},
    "anim_object_types": {
      "resources": [{"name": "boxes", "boxes": "soldier"},
                    {"name": "armed", "skeleton": "armed_soldier"}],
      "records": [
        {"id": 1281, "collision": "boxes", "skeleton": "armed", "voice": 7}]}}}})";
}

// A field as a stream stores it: {key, type 5, size 4, value}.
struct SoldierField {
  // The four words fill the 16 bytes exactly. For example kMaxRounds with 2000 is stored as {key,
  // 5, 4, 2000}, which the handler then reads through a FieldRecord pointer.
  SoldierField(uint32_t key, uint32_t value) {
    const uint32_t words[4] = {key, 5, 4, value};
    std::memcpy(bytes, words, sizeof words);
  }
  uint8_t bytes[16] = {};
};

// Plays one record into the type handler in the order a stream would: the summary, the entry's
// begin, its fields, its end. An empty list gives a record without fields, as for kPistol and
// kGrenade. A failed ASSERT leaves only this function, so the caller has to look at
// HasFatalFailure afterwards.
void FeedEnemyWeapon(uint32_t id, std::initializer_list<SoldierField> fields) {
  RQ::CResourceTypeHandler* handler = EnemyWeaponType_Handler();
  const uint32_t typeKey = RQ::NameKey("EnemyWeaponType").value;
  const RQ::TypeSummaryCount one{1, -1};
  handler->OnTypeSummary(&typeKey, &one);
  ASSERT_TRUE(handler->OnEntryBegin(&typeKey, id));
  for (const SoldierField& field : fields) {
    // OnField takes the address of the record pointer, so a fresh local is made for each field and
    // whatever the handler does to the pointer cannot carry over to the next one.
    const auto* record = reinterpret_cast<const RQ::FieldRecord*>(field.bytes);
    handler->OnField(&typeKey, id, &record);
  }
  handler->OnEntryEnd(&typeKey, id);
}

// What the soldier asked of the game, and the answers the test gives.
struct FakeGame {
  bool hasCamera = false;
  RQ::Vector3 camera;
  // The player has no weapon to drop: the table drops nothing and the soldier's weapon is a
  // pickup.
  int32_t choice = 2;
  uint32_t tableItem = 0;
  float amount = 0.0f;
  uint32_t playerWeapon = 0;
  bool hasGround = false;
  float groundZ = 0.0f;
  int32_t markers = 0;  // 0 none, -1 others only, 1 the asked one
  RQ::Matrix4 marker;
  std::vector<uint32_t> markerAsks;
  std::vector<uint32_t> sounds;
  bool highlight = false;
};
// The service lambdas capture nothing, so this global is their way to the running test's answers.
// SetUp points it at the fixture's FakeGame before the services are installed, and TearDown clears
// it last, after the soldiers that might still ask have gone.
FakeGame* gGame = nullptr;

// Builds the table of game callbacks from the fake's fields, which are read at the moment of the
// call, so a test may change an answer between two calls on the same soldier. localisedText and
// chooseName are not set here; the test of the shared text buffer assigns them itself.
SoldierServices FakeSoldierServices() {
  SoldierServices s;
  s.cameraPosition = [](RQ::Vector3* out) {
    *out = gGame->camera;
    return gGame->hasCamera;
  };
  s.dropChoice = [](uint32_t, uint32_t* item) {
    *item = gGame->tableItem;
    return gGame->choice;
  };
  s.commonAmount = [] { return gGame->amount; };
  s.playerWeaponType = [] { return gGame->playerWeapon; };
  // The asked point keeps its x and y and takes the fake ground's height. The result is written
  // even when the answer is false, so the caller must go by the returned flag and not by the
  // vector.
  s.groundProbe = [](const RQ::Vector3& p, float, RQ::Vector3* ground) {
    *ground = RQ::Vector3(p.x, p.y, gGame->groundZ);
    return gGame->hasGround;
  };
  s.weaponMarker = [](const CWeapon*, uint32_t hash, RQ::Matrix4* out) {
    gGame->markerAsks.push_back(hash);
    // The matrix is written for a found marker only. With 0 or -1 the caller's matrix is left as
    // it was, which lets the grip test tell a marker taken from one merely asked for.
    if (gGame->markers > 0) *out = gGame->marker;
    return gGame->markers;
  };
  s.highlightEnemies = [] { return gGame->highlight; };
  s.playSoundEvent = [](CSoldier*, uint32_t hash) { gGame->sounds.push_back(hash); };
  return s;
}

// The AI the soldier drives, recording each slot it calls.
class RecordingAI final : public CSoldierLeastAI {
 public:
  // The base Init runs first so that the squad, archetype and owner are really stored; the count
  // then shows that InitAI reached the AI once.
  void Init(CSoldier* owner, uint32_t squad, uint32_t archetype) override {
    CSoldierLeastAI::Init(owner, squad, archetype);
    ++inits;
  }
  // The id is noted before the message goes on to the interface's own handler. That forwarding is
  // needed because the tests also read its effect, such as the health left after a damage message.
  void OnMessage(const CMessage& message) override {
    messages.push_back(message.GetTypeId());
    CSoldierAIInterface::OnMessage(message);
  }
  // Counts instead of reacting and calls no base, so any change a test sees after an order was
  // made by the code around this call.
  void React() override { ++reactions; }
  // Hands back a pointer the test lends; the AI does not own it. The rig users are locals of the
  // test body while the soldiers live on until TearDown, so the tests set it back to null before
  // they end.
  CSoldierRigUser* GetRigUser() override { return rigUser; }
  bool WantsHighlight() const override { return highlight; }
  CSoldierRigUser* rigUser = nullptr;
  bool highlight = false;
  int32_t inits = 0;
  int32_t reactions = 0;
  std::vector<uint32_t> messages;
};
// Goes up in the maker and down in its deleter. TearDown expects 0, so an AI that outlives its
// soldier or is deleted twice shows up in whichever test caused it.
int32_t gLiveAIs = 0;
const SoldierAIMaker kRecordingMaker{[](CSoldier*) -> CSoldierAIInterface* {
                                       ++gLiveAIs;
                                       return new RecordingAI();
                                     },
                                     [](CSoldierAIInterface* ai) {
                                       --gLiveAIs;
                                       delete ai;
                                     }};

class SoldierTest : public ::testing::Test {
 protected:
  // The order matters: the services and the AI maker are installed before a soldier can be made,
  // the weapon types are registered before records are fed to their handler, and the pools come
  // after the types. The ASSERTs inside the helpers leave only the helpers, hence the checks of
  // HasFatalFailure between the stages.
  void SetUp() override {
    gGame = &game_;
    game_.marker.Identity();
    soldierServices_ = FakeSoldierServices();
    // The table is installed by address, so a test that later changes a member of
    // soldierServices_, such as groundProbe, changes what the soldiers call from then on.
    Soldier_InstallServices(&soldierServices_);
    SoldierAI_InstallMaker(&kRecordingMaker);
    SetPlayerServices(&services_);
    world_.SetUp(SoldierStream());
    ASSERT_FALSE(HasFatalFailure());
    WeaponTypes_Register();
    // The cap of 2000 rounds is chosen to lie above the 999 a soldier's weapon is given. With a
    // lower cap the reserve check in the hands test would measure the cap and not the soldier's
    // own number.
    FeedEnemyWeapon(kRifle, {SoldierField(EnemyWeaponKey::kDroppedPlayerWeapon, kDropModel),
                             SoldierField(WeaponKey::kMaxRounds, 2000)});
    FeedEnemyWeapon(kPistol, {});
    FeedEnemyWeapon(kGrenade, {});
    ASSERT_FALSE(HasFatalFailure());
    Weapons_CreatePool();
    ASSERT_TRUE(SpawnedObjectPool::Create(0));
  }
  // Releases the soldiers, then flushes the deferred releases, and only then counts the pools,
  // since a released object keeps its place until the flush. What SetUp built is then taken down,
  // with the pools going before the weapon types they depend on.
  void TearDown() override {
    // Goes through the soldiers that are still listed. A test that releases a soldier itself takes
    // it off the list first, or it would be released here a second time.
    for (CSoldier* soldier : made_) world_.Release(soldier);
    made_.clear();
    DeferredRelease::FlushAll();
    EXPECT_EQ(WeaponPool().Used(), 0) << "every weapon went with its soldier";
    EXPECT_EQ(world_.Factory().SoldierPool().Used(), 0);
    EXPECT_EQ(gLiveAIs, 0);
    SpawnedObjectPool::Destroy();
    Weapons_DestroyPool();
    WeaponTypes_Release();
    WeaponTypes_Unregister();
    world_.TearDown();
    SetPlayerServices(nullptr);
    SoldierAI_InstallMaker(nullptr);
    Soldier_InstallServices(nullptr);
    gGame = nullptr;
  }

  // Makes a soldier of the armed record at (x, 0, 0) and lists it for TearDown. The side is given
  // after the making, so the layer that the tests read comes from SetTeam. It returns null when
  // the factory fails, which the callers must check.
  CSoldier* Soldier(int32_t team = 2, float x = 0.0f) {
    CSoldier* soldier = world_.MakeSoldier(kArmedRecord, hitworld::Placement(x, 0, 0, 0));
    if (soldier == nullptr) return nullptr;
    made_.push_back(soldier);
    soldier->SetTeam(team);
    return soldier;
  }
  // Gives the rifle to slot 0 and the grenade to slot 1 and leaves slot 2 empty. EXPECT is used
  // because gtest's ASSERT cannot stand in a function that returns a value.
  CSoldier* Armed(uint8_t handFlags = 0) {
    CSoldier* soldier = Soldier();
    if (soldier == nullptr) return nullptr;
    EXPECT_TRUE(soldier->CreateWeapon(0, kRifle));
    EXPECT_TRUE(soldier->CreateWeapon(1, kGrenade));
    // The flags have to be set before the weapons are attached, because attaching reads them to
    // choose the primary's hand.
    if (soldier->GetWeapon(0) != nullptr) soldier->GetWeapon(0)->SetHandFlags(handFlags);
    soldier->AttachWeaponsToHands();
    return soldier;
  }
  // The unchecked cast holds because SetUp installs kRecordingMaker, so each soldier made in these
  // tests drives a RecordingAI. With another maker installed it would be undefined behaviour.
  static RecordingAI& AIOf(CSoldier& soldier) { return static_cast<RecordingAI&>(soldier.AI()); }
  // Counts the whole pool and not one soldier's drops, so a test with several droppers has to
  // compare before and after or build the pool anew.
  static int32_t Spawned() { return SpawnedObjectPool::ActiveCount(); }

  FakeGame game_;
  SoldierServices soldierServices_;
  hitworld::RecordingServices services_;
  hitworld::World world_;
  // Plain pointers to soldiers that live in the factory's pool; leaving this list frees nothing,
  // and the release goes through world_.
  std::vector<CSoldier*> made_;
};

// Offline the side decides: 1 and 2 have layers and groups of their own, while 3 and 0 share group
// 18 but differ in layer, 15 against 0. In a multiplayer game sides 1 to 3 all become layer 15 and
// group 18.
TEST_F(SoldierTest, LayersAndGroupsFollowTheSideAndTheGameKind) {
  struct Row {
    int32_t side;
    bool multiplayer;
    uint8_t layer;
    uint32_t group;
  };
  const Row rows[] = {
      {1, false, 6, 17}, {2, false, 3, 14}, {3, false, 15, 18}, {0, false, 0, 18},
      {1, true, 15, 18}, {2, true, 15, 18}, {3, true, 15, 18},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SoldierLayerForSide(row.side, row.multiplayer), row.layer) << row.side;
    EXPECT_EQ(SoldierGroupForSide(row.side, row.multiplayer), row.group) << row.side;
    // Set before the soldier is made, because the side is turned into a layer while Soldier runs.
    // Set afterwards, the soldier would still carry the layer of the row before's game kind.
    services_.multiplayer = row.multiplayer;
    CSoldier* soldier = Soldier(row.side);
    ASSERT_NE(soldier, nullptr);
    EXPECT_EQ(soldier->GetCollisionLayer(), row.layer) << row.side << " " << row.multiplayer;
    EXPECT_TRUE(soldier->CreateProxy(true));
    EXPECT_EQ(soldier->GetCollisionLayer(), row.layer);
    // Making the proxy again without collision replaces the side's layer by kCharacterNoLayer. The
    // soldier must still be damageable, so the two properties are kept apart.
    soldier->CreateProxy(false);
    EXPECT_EQ(soldier->GetCollisionLayer(), kCharacterNoLayer) << "no collide";
    EXPECT_TRUE(soldier->IsDamageable());
  }
}

TEST_F(SoldierTest, ThePrimaryHangsAtTheHandItsFlagNamesAndTheSecondaryAtTheLeftObjectJoint) {
  // Bit 0 alone picks the hand: 1 gives rt_hand, while 0 and 2 both give lt_hand. The value 2 is
  // there to show that a higher bit has no say.
  for (const uint8_t flags : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    CSoldier* soldier = Armed(flags);
    ASSERT_NE(soldier, nullptr);
    CWeapon* primary = soldier->GetWeapon(0);
    CWeapon* secondary = soldier->GetWeapon(1);
    ASSERT_NE(primary, nullptr);
    ASSERT_NE(secondary, nullptr);
    const char* hand = (flags & 1) != 0 ? "rt_hand" : "lt_hand";
    const char* other = (flags & 1) != 0 ? "lt_hand" : "rt_hand";
    EXPECT_STREQ(soldier->PrimaryHand(), hand);
    EXPECT_EQ(soldier->GetAttachedObject(hand), primary) << int(flags);
    EXPECT_EQ(soldier->GetAttachedObject(other), nullptr);
    EXPECT_EQ(soldier->GetAttachedObject("JO_object_L"), secondary);
    EXPECT_TRUE(soldier->LeftHandHidden());
    // Hidden until the soldier is first made visible.
    EXPECT_FALSE(primary->IsVisible());
    EXPECT_FALSE(secondary->IsVisible());
    EXPECT_EQ(primary->Reserve(), CSoldier::kWeaponRounds) << "999 rounds, under the cap";
  }
}

TEST_F(SoldierTest, AThingAtTheHandGoesUnlessItIsOneOfTheWeapons) {
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  ASSERT_TRUE(soldier->AttachModel(kDropModel, "lt_hand", 0));
  CGameObject* prop = soldier->GetAttachedObject("lt_hand");
  ASSERT_NE(prop, nullptr);
  // The attached model takes a place in the thrown-object pool, so the pool's count tells whether
  // it was really destroyed or merely taken off the joint.
  const int32_t thrownBefore = ThrownObjectPool().Used();
  ASSERT_TRUE(soldier->CreateWeapon(0, kRifle));
  soldier->AttachWeaponsToHands();
  // The destruction is deferred, so without this flush the prop would still be counted in the
  // pool.
  DeferredRelease::FlushAll();
  EXPECT_EQ(ThrownObjectPool().Used(), thrownBefore - 1) << "the prop was destroyed";
  EXPECT_EQ(soldier->GetAttachedObject("lt_hand"), soldier->GetWeapon(0));
  // Attaching again keeps the weapon itself.
  soldier->AttachWeaponsToHands();
  // The second attach finds a weapon at the hand where the first found a prop. If it did not
  // recognise its own weapon, it would destroy it here by the same rule.
  EXPECT_EQ(soldier->GetAttachedObject("lt_hand"), soldier->GetWeapon(0));
  EXPECT_NE(soldier->GetWeapon(0), nullptr);
}

TEST_F(SoldierTest, CreateWeaponRefusesSlotsOutsideTheThreeAndKeepsTheSlotForAnUnknownType) {
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  EXPECT_FALSE(soldier->CreateWeapon(-1, kRifle));
  EXPECT_FALSE(soldier->CreateWeapon(3, kRifle));
  // The refusal comes before a weapon is taken from the pool, so a bad slot costs no place in it.
  EXPECT_EQ(WeaponPool().Used(), 0);
  ASSERT_TRUE(soldier->CreateWeapon(2, kRifle));
  CWeapon* kept = soldier->GetWeapon(2);
  // No record was fed for 0x99, so nothing can be made. The old weapon must not be destroyed
  // before the new one is known to exist, or the slot would be left empty.
  EXPECT_FALSE(soldier->CreateWeapon(2, 0x99u));
  EXPECT_EQ(soldier->GetWeapon(2), kept);
  // Reading slot 3 answers null, so a caller may ask with an index past the last slot, 2.
  EXPECT_EQ(soldier->GetWeapon(3), nullptr);
  soldier->DestroyWeapon(2);
  EXPECT_EQ(soldier->GetWeapon(2), nullptr);
}

TEST_F(SoldierTest, TheGripTakesTheMarkerFoundAndClearsOnlyForAModelWithOtherMarkers) {
  RQ::Matrix4 lifted;
  lifted.Identity();
  // Element 13 is the y of the translation row. The shift of 0.2 tells this marker from the
  // identity one of the first grip, so the later check proves that the offset was replaced.
  lifted.m[13] = 0.2f;
  struct Row {
    const char* name;
    int32_t markers;
    bool gripSet;
  };
  const Row rows[] = {{"found", 1, true}, {"others only", -1, false}, {"no markers", 0, true}};
  for (const Row& row : rows) {
    CSoldier* soldier = Soldier();
    ASSERT_NE(soldier, nullptr);
    ASSERT_TRUE(soldier->CreateWeapon(0, kRifle));
    // A grip from before, which a model without markers leaves as it is.
    game_.markers = 1;
    game_.marker.Identity();
    // Attaching with a found marker sets a grip first. Without it the "no markers" row could not
    // show that an old grip is kept, nor the "others only" row that it is cleared.
    soldier->AttachWeaponsToHands();
    ASSERT_TRUE(soldier->GripSet());
    game_.markers = row.markers;
    game_.marker = lifted;
    // Drops the asks made while attaching, so that the single one counted below belongs to the
    // direct SetupWeaponGrip call.
    game_.markerAsks.clear();
    soldier->SetupWeaponGrip(soldier->GetWeapon(0), "lt_hand");
    EXPECT_EQ(soldier->GripSet(), row.gripSet) << row.name;
    ASSERT_EQ(game_.markerAsks.size(), 1u);
    EXPECT_EQ(game_.markerAsks[0], CSoldier::kGripMarker);
    if (row.markers == 1) {
      EXPECT_FLOAT_EQ(soldier->GripOffset().m[13], 0.2f);
      RQ::Matrix4 world;
      ASSERT_TRUE(soldier->GetGripWorldMatrix(world));
    }
    if (row.markers == -1) {
      // Clearing the grip puts the record back to 0, which is also a valid attachment index.
      // Whether there is a grip must therefore be read from GripSet or from the answer of
      // GetGripWorldMatrix, not from the record.
      EXPECT_EQ(soldier->GripRecord(), 0);
      RQ::Matrix4 world;
      EXPECT_FALSE(soldier->GetGripWorldMatrix(world));
    }
  }
  // A grenade-type weapon is gripped by its left-hand marker; a joint holding nothing asks none.
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  ASSERT_TRUE(soldier->CreateWeapon(1, kGrenade));
  game_.markers = 1;
  game_.markerAsks.clear();
  soldier->AttachWeaponsToHands();
  // Only slot 1 is filled, so attaching asks for one marker and the list holds nothing from a
  // primary.
  ASSERT_EQ(game_.markerAsks.size(), 1u);
  EXPECT_EQ(game_.markerAsks[0], CSoldier::kLeftHandMarker);
  game_.markerAsks.clear();
  soldier->SetupWeaponGrip(soldier->GetWeapon(1), "JO_csw");
  EXPECT_TRUE(game_.markerAsks.empty());
}

// A soldier keeps one grip, tied to the attachment record it was set up from. Taking off the
// primary leaves it, since the grip belongs to record 1; taking off the secondary clears it; and a
// second detach at the emptied joint answers null.
TEST_F(SoldierTest, DetachingTheGrippedRecordClearsTheGrip) {
  game_.markers = 1;
  CSoldier* soldier = Armed();
  ASSERT_NE(soldier, nullptr);
  ASSERT_TRUE(soldier->GripSet());
  // The secondary's grip, set up last, is the one kept.
  EXPECT_EQ(soldier->GripRecord(), 1);
  EXPECT_EQ(soldier->DetachAtJoint("lt_hand"), soldier->GetWeapon(0));
  EXPECT_TRUE(soldier->GripSet());
  EXPECT_EQ(soldier->DetachAtJoint("JO_object_L"), soldier->GetWeapon(1));
  EXPECT_FALSE(soldier->GripSet());
  EXPECT_EQ(soldier->DetachAtJoint("JO_object_L"), nullptr);
}

// The velocity is the move divided by the seconds the ticks stand for, cut to the given limit of
// 4. Ticks that are zero, negative or no number, and a move that is not finite, give zero, so no
// bad number reaches the spawned object.
TEST_F(SoldierTest, TheDropVelocityIsTheLastMoveCappedAndZeroWithoutTicks) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    const char* name;
    RQ::Vector3 move;
    float ticks;
    float wantLength;
  };
  const float tick = kCharacterTickSeconds;
  const Row rows[] = {
      {"slow", {0.01f, 0.0f, 0.0f}, 1.0f, 0.01f / tick},
      {"capped", {1.0f, 0.0f, 0.0f}, 1.0f, 4.0f},
      {"zero ticks", {1.0f, 0.0f, 0.0f}, 0.0f, 0.0f},
      {"negative ticks", {1.0f, 0.0f, 0.0f}, -2.0f, 0.0f},
      {"NaN ticks", {1.0f, 0.0f, 0.0f}, nan, 0.0f},
      {"infinite move", {inf, 0.0f, 0.0f}, 1.0f, 0.0f},
      {"NaN move", {nan, 0.0f, 0.0f}, 1.0f, 0.0f},
  };
  for (const Row& row : rows) {
    const RQ::Vector3 before(1.0f, 2.0f, 3.0f);
    // The starting point is not the origin, so a result taken from a position instead of from the
    // difference would fail. In the slow row the x goes from 1.00 to 1.01, and 0.01 over one tick
    // is the speed wanted.
    const RQ::Vector3 v = SoldierDropVelocity(before + row.move, before, row.ticks, 4.0f);
    EXPECT_NEAR(std::sqrt(v.LengthSq()), row.wantLength, 1e-3f) << row.name;
  }
}

TEST_F(SoldierTest, TheWeaponDropsAtTheStoredPointOnTheGroundRaisedAndAsAPickupWithoutAnItem) {
  game_.hasGround = true;
  game_.groundZ = 0.5f;
  CSoldier* soldier = Armed();
  ASSERT_NE(soldier, nullptr);
  // The soldier stands at a height of 1.0 and the ground answers 0.5, so the stored height of 0.6
  // can come only from the probe plus a raise of 0.1, not from the soldier.
  hitworld::World::Place(*soldier, hitworld::Placement(3.0f, 4.0f, 1.0f, 0.0f));
  // The stored matrix is the identity: the current world matrix is stored first.
  soldier->GetWeapon(0)->SetPosition(RQ::Vector3(3.0f, 4.0f, 0.0f));
  soldier->DropWeapon();
  const RQ::Vector3 stored = soldier->StoredWorldMatrix().Row(3);
  EXPECT_FLOAT_EQ(stored.x, 3.0f);
  EXPECT_FLOAT_EQ(stored.y, 4.0f);
  EXPECT_FLOAT_EQ(stored.z, 0.6f);
  ASSERT_EQ(Spawned(), 1) << "no item, so the weapon's pickup";
  SpawnedSlot* slot = SpawnedObjectPool::GetActiveHead();
  ASSERT_NE(slot, nullptr);
  ASSERT_NE(slot->Object(), nullptr);
  // The weapon was put at height 0, below the drop point at 0.6, so the pickup appears at the drop
  // point. The next test has the opposite case.
  const RQ::Vector3 at = slot->Object()->WorldMatrix().Row(3);
  EXPECT_NEAR(at.z, 0.6f, 1e-5f) << "the weapon stood below the drop point";
  EXPECT_NE(slot->phantom, nullptr) << "a pickup";

  // A message-given drop point is used as it is.
  CSoldier* second = Armed();
  ASSERT_NE(second, nullptr);
  RQ::Matrix4 point = hitworld::Placement(-2.0f, 0.0f, 3.0f, 0.0f);
  second->SetStoredWorldMatrix(point);
  game_.hasGround = false;
  second->DropWeapon();
  // The stored matrix was no longer the identity, so the soldier's own place did not overwrite it.
  // With no ground found the height stays 3.0 and the raise alone makes it 3.1.
  EXPECT_FLOAT_EQ(second->StoredWorldMatrix().m[12], -2.0f);
  EXPECT_FLOAT_EQ(second->StoredWorldMatrix().m[14], 3.1f);

  // Without a probe of the game's the physics world's finds the floor below.
  soldierServices_.groundProbe = nullptr;
  // The box reaches 0.5 above its centre at -0.7, so its top is at -0.2. The raise of 0.1 then
  // puts the drop at -0.1, the height checked below.
  PhysicsKit::Collidable* floor =
      PhysicsKit::AddBox({20.0f, 20.0f, 0.5f}, {0.0f, 0.0f, -0.7f}, PhysicsKit::Quat{}, 0.0f);
  ASSERT_NE(floor, nullptr);
  CSoldier* third = Armed();
  ASSERT_NE(third, nullptr);
  third->SetStoredWorldMatrix(hitworld::Placement(5.0f, 1.0f, 1.0f, 0.0f));
  third->DropWeapon();
  EXPECT_FLOAT_EQ(third->StoredWorldMatrix().m[12], 5.0f);
  EXPECT_NEAR(third->StoredWorldMatrix().m[14], -0.1f, 1e-4f) << "on the floor, raised";
  PhysicsKit::RemoveBody(floor);
}

TEST_F(SoldierTest, AWeaponAboveTheDropPointFliesOffAtItsLastVelocity) {
  CSoldier* soldier = Armed();
  ASSERT_NE(soldier, nullptr);
  CWeapon* weapon = soldier->GetWeapon(0);
  // The soldier stands at the origin and the probe finds no ground, so the drop point lies far
  // below 1.2. The weapon is above it, and the object starts from the weapon's own matrix.
  weapon->SetPosition(RQ::Vector3(0.0f, 0.0f, 1.2f));
  // The previous position and the tick count are what the velocity is worked out from: here a move
  // of 1 along x in one tick. Both are normally left by an update, which this test does not run.
  soldier->SetPreviousWeaponPosition(RQ::Vector3(-1.0f, 0.0f, 1.2f));
  soldier->SetLastTicks(1.0f);
  soldier->DropWeapon();
  ASSERT_EQ(Spawned(), 1);
  SpawnedSlot* slot = SpawnedObjectPool::GetActiveHead();
  ASSERT_NE(slot, nullptr);
  ASSERT_NE(slot->Object(), nullptr);
  EXPECT_NEAR(slot->Object()->WorldMatrix().m[14], 1.2f, 1e-5f) << "at the weapon's matrix";
}

TEST_F(SoldierTest, DropItemFollowsTheSidesTableChoice) {
  struct Row {
    const char* name;
    int32_t choice;
    uint32_t playerWeapon;
    bool answer;
    int32_t spawned;
    uint32_t model;
    uint32_t kind;
  };
  // The answer and the spawn are separate: choice 5 answers true though nothing appears, while
  // choice 2 with no player weapon answers false. That false is the fixture's default case, in
  // which DropWeapon turns the soldier's own weapon into the pickup.
  const Row rows[] = {
      {"ammunition", 1, 0, true, 1, CSoldier::kAmmoItem, 1},
      {"the player's weapon", 2, kDropModel, true, 1, kDropModel, 10},
      {"no player weapon", 2, 0, false, 0, 0, 0},
      {"the table's item (no weapon record)", 3, 0, true, 1, kDropModel, 3},
      {"the table's item", 4, 0, true, 1, kDropModel, 3},
      {"nothing", 5, 0, true, 0, 0, 0},
  };
  for (const Row& row : rows) {
    CSoldier* soldier = Armed();
    ASSERT_NE(soldier, nullptr);
    game_.choice = row.choice;
    game_.playerWeapon = row.playerWeapon;
    // The table's item is set for all rows, so the rows with choices 1 and 5 also show that it is
    // not used there. The same model comes out as kind 10 when it is the player's weapon and as
    // kind 3 when it is the table's item.
    game_.tableItem = kDropModel;
    game_.amount = 0.3f;
    const int32_t before = Spawned();
    EXPECT_EQ(soldier->DropItem(soldier->GetWorldMatrix()), row.answer) << row.name;
    EXPECT_EQ(Spawned() - before, row.spawned) << row.name;
    if (row.spawned == 1 && row.model == static_cast<uint32_t>(kDropModel)) {
      // Walks to the end of the active list to reach the newest slot. As the pool is rebuilt after
      // each row, the list holds no drop of an earlier one.
      SpawnedSlot* slot = SpawnedObjectPool::GetActiveHead();
      while (slot != nullptr && slot->next != nullptr) slot = slot->next;
      ASSERT_NE(slot, nullptr);
      EXPECT_EQ(slot->description.category, row.kind) << row.name;
    }
    SpawnedObjectPool::Destroy();
    ASSERT_TRUE(SpawnedObjectPool::Create(0));
  }
}

// A running stun timer or the AI's flagged action forces the level to 0, and a multiplayer game
// cuts it to 1. The weapon's aiming bit follows the level that results and not the one asked for:
// asking 3 in multiplayer gives 1, so the bit stays off.
TEST_F(SoldierTest, TheCombatLevelIsForcedToZeroWhileStunnedAndCappedAtOneInMultiplayer) {
  struct Row {
    const char* name;
    bool multiplayer;
    float stun;
    uint8_t flagged;
    int32_t asked;
    int32_t want;
  };
  const Row rows[] = {
      {"plain", false, 0.0f, 0, 3, 3},   {"multiplayer", true, 0.0f, 0, 3, 1},
      {"stunned", false, 5.0f, 0, 3, 0}, {"flagged action", false, 0.0f, 1, 2, 0},
      {"low", false, 0.0f, 0, 1, 1},
  };
  for (const Row& row : rows) {
    CSoldier* soldier = Armed();
    ASSERT_NE(soldier, nullptr);
    services_.multiplayer = row.multiplayer;
    soldier->SetStunTimer(row.stun);
    soldier->AI().GetStatus().flagByte = row.flagged;
    soldier->SetCombatLevel(row.asked);
    EXPECT_EQ(soldier->AI().GetCombatLevel(), row.want) << row.name;
    EXPECT_EQ(soldier->GetWeapon(0)->AimingBit(), row.want > 1) << row.name;
    // Put back so that the next row's soldier is made and armed offline, as the first one was.
    services_.multiplayer = false;
  }
}

TEST_F(SoldierTest, TheReceiverHandsDamageAndFloatsToTheAIAndKeepsTheDropPoint) {
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  CEventReceiver* receiver = soldier->GetEventReceiver();
  ASSERT_NE(receiver, nullptr);
  CDamageMessage damage;
  damage.amount = 30.0f;
  receiver->HandleEvent(damage);
  CFloatMessage heal(5.0f);
  receiver->HandleEvent(heal);
  EXPECT_EQ(AIOf(*soldier).messages,
            (std::vector<uint32_t>{CDamageMessage::kTypeId, CFloatMessage::kTypeId}));
  // The float message reaches the AI but does not change the health: 70 is what 30 points of
  // damage leave of 100.
  EXPECT_FLOAT_EQ(soldier->AI().GetStatus().health, 70.0f);

  CSoldierOrderMessage order;
  order.words[0] = 11;
  order.words[1] = 22;
  order.flag = 1;
  receiver->HandleEvent(order);
  EXPECT_EQ(soldier->AI().OrderWord(0), 11u);
  EXPECT_EQ(soldier->AI().OrderWord(1), 22u);
  // The flag reads 0 after an order that carried 1, although the recording React does nothing but
  // count. So the flag is spent outside React, and an override need not clear it.
  EXPECT_EQ(soldier->AI().OrderFlag(), 0);
  EXPECT_EQ(AIOf(*soldier).reactions, 1);
  order.flag = 0;
  receiver->HandleEvent(order);
  // An order with flag 0 is still taken but calls for no reaction, so the count stays at 1.
  EXPECT_EQ(AIOf(*soldier).reactions, 1);

  // Another message of the order's id points at its words; one that points at none is ignored.
  struct CarriedOrder final : CMessage {
    // The id is the order's but the type is not CSoldierOrderMessage, so the receiver may not cast
    // on the id alone; it has to fetch the words through GetAssociatedObject.
    uint32_t GetTypeId() const override { return 0x8C29DA54u; }
    uintptr_t GetAssociatedObject() const override {
      return reinterpret_cast<uintptr_t>(carried);
    }
    const SoldierOrderWords* carried = nullptr;
  };
  SoldierOrderWords words;
  words.words[0] = 33;
  words.words[1] = 44;
  words.flag = 1;
  CarriedOrder carried;
  carried.carried = &words;
  receiver->HandleEvent(carried);
  EXPECT_EQ(soldier->AI().OrderWord(0), 33u);
  EXPECT_EQ(soldier->AI().OrderWord(1), 44u);
  EXPECT_EQ(AIOf(*soldier).reactions, 2);
  carried.carried = nullptr;
  receiver->HandleEvent(carried);
  // With a null pointer the earlier words stay as they were. Had the receiver followed the pointer
  // it would have crashed, and had it cleared the order this would read 0.
  EXPECT_EQ(soldier->AI().OrderWord(0), 33u);
  EXPECT_EQ(AIOf(*soldier).reactions, 2);

  hitworld::World::Place(*soldier, hitworld::Placement(7.0f, 8.0f, 9.0f, 0.0f));
  services_.Clear();
  // The soldier's current world matrix is copied into the stored one, which later serves
  // DropWeapon as the given drop point. The services were cleared just before, so the one voice
  // counted belongs to this message.
  receiver->HandleEvent(CSimpleMessage(CSoldier::kDropPointMessage));
  EXPECT_FLOAT_EQ(soldier->StoredWorldMatrix().m[12], 7.0f);
  EXPECT_FLOAT_EQ(soldier->StoredWorldMatrix().m[14], 9.0f);
  ASSERT_EQ(services_.voices.size(), 1u);
  EXPECT_EQ(services_.voices[0].event, CSoldier::kVoiceDropPoint);
  // Others are ignored.
  receiver->HandleEvent(CSimpleMessage(0x1234u));
  // The two are the damage and the float message. Orders, the drop point and the unknown id are
  // dealt with by the receiver or dropped there, and none of them is passed on to the AI's
  // OnMessage.
  EXPECT_EQ(AIOf(*soldier).messages.size(), 2u);
}

// Both ways of dropping share one latch, DropDone. The message sets it and empties the hands, so
// neither a repeated message nor the fade that follows may spawn again.
TEST_F(SoldierTest, MessageSixtyDropsOnceAndTheFadeDropsNoSecondTime) {
  CSoldier* soldier = Armed();
  ASSERT_NE(soldier, nullptr);
  soldier->SendScriptMessage(CSoldier::kDropMessage, 0);
  EXPECT_TRUE(soldier->DropDone());
  EXPECT_EQ(Spawned(), 1);
  EXPECT_EQ(soldier->GetWeapon(0), nullptr) << "the held weapons are let go";
  EXPECT_EQ(soldier->GetWeapon(1), nullptr);
  EXPECT_EQ(soldier->AttachmentCount(), 0);
  soldier->SendScriptMessage(CSoldier::kDropMessage, 0);
  soldier->FadeOut(1.0f);
  for (int i = 0; i < 120; ++i) {
    soldier->Update(1.0f);
    soldier->PostPhysicsUpdate(1.0f);
  }
  EXPECT_EQ(Spawned(), 1);
}

// Half of the 1.0 s is held and the other half fades, so the middle of the fading part is at 0.5 +
// 0.25 = 0.75 s. The allowance of two ticks covers the frame in which the time is first passed.
TEST_F(SoldierTest, TheFadePastItsMidpointDropsTheWeapon) {
  CSoldier* soldier = Armed();
  ASSERT_NE(soldier, nullptr);
  // 1.0 s, held for half: the drop comes past 0.75 s.
  soldier->FadeOut(1.0f);
  int frames = 0;
  // The limit of 200 frames makes a drop that does not come fail the check below instead of
  // hanging the test.
  while (!soldier->DropDone() && frames < 200) {
    soldier->Update(1.0f);
    soldier->PostPhysicsUpdate(1.0f);
    ++frames;
  }
  EXPECT_TRUE(soldier->DropDone());
  EXPECT_NEAR(frames * kCharacterTickSeconds, 0.75f, 2.0f * kCharacterTickSeconds);
  EXPECT_EQ(Spawned(), 1);
}

// Offline both setters are ignored: the kind stays at its default and no sound is played. In a
// multiplayer game the kind is taken, and the mode reaches the AI and plays its on or off sound.
TEST_F(SoldierTest, TheSpecialModeServesMultiplayerGamesOnly) {
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  soldier->SetSpecialKind(6);
  EXPECT_EQ(soldier->GetSpecialKind(), CSoldier::kDefaultSpecialKind);
  soldier->SetSpecialMode(true);
  EXPECT_FALSE(soldier->IsSpecialMode());
  EXPECT_TRUE(game_.sounds.empty());

  services_.multiplayer = true;
  soldier->SetSpecialKind(9);
  EXPECT_EQ(soldier->GetSpecialKind(), 9u);
  soldier->SetSpecialMode(true);
  EXPECT_TRUE(soldier->IsSpecialMode());
  EXPECT_TRUE(soldier->IsCarrying());
  EXPECT_EQ(soldier->AI().SpecialMode(), 1);
  soldier->SetSpecialMode(false);
  EXPECT_EQ(soldier->AI().SpecialMode(), 0);
  // The list has exactly these two entries in this order, which also shows that the offline
  // attempt left nothing behind.
  EXPECT_EQ(game_.sounds,
            (std::vector<uint32_t>{CSoldier::kSpecialOnSound, CSoldier::kSpecialOffSound}));
  EXPECT_EQ(SoldierBackModel(6), 0xDA9B5D5Fu);
  EXPECT_EQ(SoldierBackModel(8), 0x644C7E5Du);
  EXPECT_EQ(SoldierBackModel(9), 0x2A05B3E8u);
  // Kind 7 has no back model and answers 0, so a caller must be ready for no model between two
  // kinds that have one.
  EXPECT_EQ(SoldierBackModel(7), 0u);
}

TEST_F(SoldierTest, StowOnBackHangsTheModelAtTheLumbarJointWithItsOffsetAndTheModeTakesItOff) {
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  soldier->StowOnBack(kDropModel);
  CGameObject* stowed = soldier->GetAttachedObject("JO_lumbar1");
  ASSERT_NE(stowed, nullptr);
  // Attachments are found by the CRC of the joint's name, while GetAttachedObject takes the name
  // itself. The record is needed here because it carries the offset and the bit that says the
  // offset counts.
  const CharacterAttachment* record = soldier->FindAttachment(Crc32String("JO_lumbar1"));
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record->flags & CharacterAttachment::kMarkerValidBit, 0);
  EXPECT_FLOAT_EQ(record->markerOffset.m[12], 0.1f);
  EXPECT_FLOAT_EQ(record->markerOffset.m[13], -0.12f);
  services_.multiplayer = true;
  // The mode was not on before, yet switching it off still takes the model from the back.
  // Multiplayer has to be set first, since offline the call is ignored.
  soldier->SetSpecialMode(false);
  EXPECT_EQ(soldier->GetAttachedObject("JO_lumbar1"), nullptr);
}

// UpdateBudgeted sets one half of the latch and UpdateAnimation the other; the soldier and its
// primary become visible when both are there. This keeps a soldier from being drawn before it has
// been both updated and posed.
TEST_F(SoldierTest, TheSoldierShowsOnceWhenBothHalvesOfTheLatchAreSet) {
  CSoldier* soldier = Armed();
  ASSERT_NE(soldier, nullptr);
  RenderNode* node = soldier->GetRenderNode();
  ASSERT_NE(node, nullptr);
  // The byte is forced to 0 so that the 1 seen later must have been written by the latch.
  node->SetConstructorByte(0);
  EXPECT_TRUE(soldier->UpdateBudgeted(1.0f));
  EXPECT_EQ(node->ConstructorByte(), 0);
  EXPECT_FALSE(soldier->GetWeapon(0)->IsVisible());
  soldier->UpdateAnimation(1.0f);
  EXPECT_EQ(node->ConstructorByte(), 1);
  EXPECT_TRUE(soldier->GetWeapon(0)->IsVisible());
  EXPECT_FALSE(soldier->GetWeapon(1)->IsVisible()) << "the left hand is hidden";
  // The inactive update takes the animation's place without the latch's half.
  CSoldier* still = Armed();
  ASSERT_NE(still, nullptr);
  still->GetRenderNode()->SetConstructorByte(0);
  still->UpdateBudgeted(1.0f);
  still->UpdateInactive(1.0f);
  EXPECT_EQ(still->GetRenderNode()->ConstructorByte(), 0);
  // Once only.
  soldier->GetWeapon(0)->SetVisible(false);
  soldier->UpdateBudgeted(1.0f);
  soldier->UpdateAnimation(1.0f);
  // The weapon was hidden by hand after the first showing. Running both halves again must leave it
  // hidden, or the latch would undo whatever hid it later.
  EXPECT_FALSE(soldier->GetWeapon(0)->IsVisible());
}

// The soldier's animation runs on its own controller: the skeleton, the pose and the graph are
// the controller's, the graph's events reach the soldier's sink, and the place the controller
// gives (here its motion target) is the soldier's after the update, in the air with no ground
// under it. A place or heading that is not finite is not taken.
TEST_F(SoldierTest, TheControllerAnimatesAndPlacesTheSoldier) {
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  Kesta::Character::SoldierAnimController& controller = *soldier->AnimController();
  EXPECT_EQ(soldier->GetSkeleton(), &controller.Skeleton());
  EXPECT_EQ(soldier->GetPoseSkeleton(), &controller.Skeleton());
  EXPECT_EQ(soldier->GetAnimGraph(), &controller.Graph());
  EXPECT_NE(controller.Skeleton().GetSkeleton(), nullptr) << "the record's skeleton";
  EXPECT_GE(soldier->RightHandJoint(), 0);
  EXPECT_NE(controller.Lean(), nullptr) << "the controller was set up";
  EXPECT_EQ(controller.Graph().m_eventListener, &soldier->EventSink());
  EXPECT_NE(controller.Graph().FindLayer(nullptr), nullptr) << "the default state plays";

  struct Step {
    const char* name;
    bool inactive;
    float target[3];
    float heading;
    float wantX, wantY, wantHeading;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The steps build on one another: the two bad targets expect the place and heading of the
  // "inactive" step, (3, 0.5) and -0.25. The last row shows that a bad heading also rejects the
  // good position that came with it.
  const Step steps[] = {
      {"update", false, {2.0f, -1.0f, 0.0f}, 0.5f, 2.0f, -1.0f, 0.5f},
      {"inactive", true, {3.0f, 0.5f, 0.0f}, -0.25f, 3.0f, 0.5f, -0.25f},
      {"no number", false, {nan, 0.0f, 0.0f}, 1.0f, 3.0f, 0.5f, -0.25f},
      {"no heading", true, {4.0f, 0.0f, 0.0f}, nan, 3.0f, 0.5f, -0.25f},
  };
  controller.SetHasMotionTarget(true);
  for (const Step& step : steps) {
    controller.SetMotionTarget(0.0f, step.target, step.heading);
    if (step.inactive) {
      soldier->UpdateInactive(1.0f);
    } else {
      soldier->Update(1.0f);
    }
    const RQ::Matrix4& world = soldier->GetWorldMatrix();
    EXPECT_NEAR(world.m[12], step.wantX, 1e-4f) << step.name;
    EXPECT_NEAR(world.m[13], step.wantY, 1e-4f) << step.name;
    EXPECT_NEAR(world.m[14], 0.0f, 1e-4f) << step.name;
    EXPECT_NEAR(soldier->Heading(), step.wantHeading, 1e-6f) << step.name;
  }
}

// The proxy follows the ground under the animation's place and the soldier stands where the
// proxy is; in a rig other than a melee rig the proxy has no driver and the soldier keeps the
// animation's place.
TEST_F(SoldierTest, TheSoldierStandsOnTheGroundUnlessARigPlacesIt) {
  // The floor's top is at -0.7 + 0.5 = -0.2. A soldier that follows the ground ends there, and one
  // that keeps the animation's place stays at 0, so the height alone tells the two apart.
  PhysicsKit::Collidable* floor =
      PhysicsKit::AddBox({20.0f, 20.0f, 0.5f}, {0.0f, 0.0f, -0.7f}, PhysicsKit::Quat{}, 0.0f);
  ASSERT_NE(floor, nullptr);
  RuntimeRigDefinition definition;
  CRuntimeRig rig;
  rig.definition = &definition;
  CSoldierRigUser user;
  user.SetRig(&rig);
  struct Row {
    const char* name;
    bool inRig;
    uint32_t kind;
    bool follows;
  };
  const Row rows[] = {{"no rig", false, 0, true},
                      {"melee rig", true, CSoldier::kMeleeRigKind, true},
                      {"cover rig", true, RigName::kCover, false}};
  float x = 0.0f;
  for (const Row& row : rows) {
    CSoldier* soldier = Soldier(2, x);
    ASSERT_NE(soldier, nullptr);
    // The earlier soldiers stay in the world until TearDown, so each new one stands 4 m further
    // on, clear of their proxies. The x check below therefore takes the 4 off again.
    x += 4.0f;
    definition.type = row.kind;
    AIOf(*soldier).rigUser = row.inRig ? &user : nullptr;
    for (int frame = 0; frame < 3; ++frame) soldier->Update(1.0f);
    EXPECT_EQ(soldier->InRigMode(), !row.follows) << row.name;
    // The two drivers are globals of different types, and the cast gives the conditional one
    // common pointer type.
    EXPECT_EQ(soldier->Proxy().Driver(),
              row.follows ? static_cast<MovementDriver*>(gGroundFollowDriver) : gNullMovementDriver)
        << row.name;
    EXPECT_NEAR(soldier->GetWorldMatrix().m[14], row.follows ? -0.2f : 0.0f, 1e-3f) << row.name;
    EXPECT_NEAR(soldier->GetWorldMatrix().m[12], x - 4.0f, 1e-4f) << row.name;
    AIOf(*soldier).rigUser = nullptr;
  }
  PhysicsKit::RemoveBody(floor);
}

// GetPosition is the middle of the proxy's box, 0.9 m above the feet, wherever the proxy stands
// with the soldier: on the ground it follows, and in a rig, where the rig put the soldier (the
// proxy has no driver there and the soldier's update puts it). Before the proxy first stands
// with the soldier (the spawn frame) the middle of the box it has there. The feet stay the
// world position, which the AI's tracked part and the least AI read.
TEST_F(SoldierTest, ThePositionIsTheMiddleOfTheProxysBoxAndTheFeetStayTheWorldPosition) {
  PhysicsKit::Collidable* floor =
      PhysicsKit::AddBox({20.0f, 20.0f, 0.5f}, {0.0f, 0.0f, -0.7f}, PhysicsKit::Quat{}, 0.0f);
  ASSERT_NE(floor, nullptr);
  CSoldier* soldier = Soldier(2, 3.0f);
  ASSERT_NE(soldier, nullptr);
  soldier->InitAI(0, 0);
  struct Point {
    float x, y, z;
  };
  const auto expectAt = [](const RQ::Vector3& v, Point p, const char* what) {
    EXPECT_NEAR(v.x, p.x, 1e-3f) << what;
    EXPECT_NEAR(v.y, p.y, 1e-3f) << what;
    EXPECT_NEAR(v.z, p.z, 1e-3f) << what;
  };
  RQ::Vector3 at;
  EXPECT_FALSE(soldier->ProxyPlaced());
  // No update has run, so the feet are still at the spawn height of 0 and the middle is at 0.9.
  // After the updates it is -0.2 + 0.9 = 0.7, and in the rig 0.5 + 0.9 = 1.4.
  expectAt(soldier->GetPosition(at), {3.0f, 0.0f, 0.9f}, "before its first update");

  for (int frame = 0; frame < 3; ++frame) soldier->Update(1.0f);
  ASSERT_TRUE(soldier->ProxyPlaced());
  expectAt(soldier->FootPosition(), {3.0f, 0.0f, -0.2f}, "the feet on the floor");
  expectAt(soldier->GetPosition(at), {3.0f, 0.0f, 0.7f}, "the proxy's middle");
  RQ::Vector3 tracked;
  ASSERT_NE(soldier->GetAITrackable(), nullptr);
  // The tracked part and the least AI must give the feet at -0.2. If they used GetPosition they
  // would give 0.7, the middle of the box.
  soldier->GetAITrackable()->GetPosition(&tracked);
  expectAt(tracked, {3.0f, 0.0f, -0.2f}, "the tracked part's position");
  RQ::Vector3 effective;
  soldier->AI().GetEffectivePosition(effective);
  expectAt(effective, {3.0f, 0.0f, -0.2f}, "the least AI's effective position");

  RuntimeRigDefinition definition;
  definition.type = RigName::kCover;
  CRuntimeRig rig;
  rig.definition = &definition;
  CSoldierRigUser user;
  user.SetRig(&rig);
  AIOf(*soldier).rigUser = &user;
  // Puts the soldier where a rig would. The proxy has no driver then, so it is the update after
  // this that brings it along; before that update the middle would still belong to the old place.
  soldier->SetPosition(RQ::Vector3(5.0f, 1.0f, 0.5f));
  soldier->Update(1.0f);
  expectAt(soldier->FootPosition(), {5.0f, 1.0f, 0.5f}, "placed by the rig");
  expectAt(soldier->GetPosition(at), {5.0f, 1.0f, 1.4f}, "the proxy went with it");
  AIOf(*soldier).rigUser = nullptr;
  PhysicsKit::RemoveBody(floor);
}

// The proxy meets the players' proxies (mode 1) while the AI's record has a value above 0 and,
// in a rig, while the rig's flags let players collide (bit 7); otherwise it meets nothing (mode
// 0). A melee rig keeps the ground but not the collision.
TEST_F(SoldierTest, TheProxysModeFollowsTheRecordAndTheRigsPlayerCollisionBit) {
  constexpr uint32_t kPlayerProxyLayer = 2;
  RuntimeRigDefinition definition;
  CRuntimeRig rig;
  rig.definition = &definition;
  CSoldierRigUser user;
  user.SetRig(&rig);
  struct Row {
    const char* name;
    float value;
    bool inRig;
    uint32_t kind;
    uint32_t flags;
    uint32_t mode;
  };
  const Row rows[] = {
      {"alive", 1.0f, false, 0, 0, 1},
      {"dead", 0.0f, false, 0, 0, 0},
      {"cover rig", 0.5f, true, RigName::kCover, 0, 0},
      {"cover rig with player collision", 0.5f, true, RigName::kCover, RigFlag::kPlayerCollision,
       1},
      {"melee rig", 1.0f, true, CSoldier::kMeleeRigKind, 0, 0},
      {"melee rig with player collision", 1.0f, true, CSoldier::kMeleeRigKind,
       RigFlag::kPlayerCollision, 1},
      {"dead in a rig with player collision", 0.0f, true, RigName::kCover,
       RigFlag::kPlayerCollision, 0},
  };
  float x = 0.0f;
  for (const Row& row : rows) {
    CSoldier* soldier = Soldier(2, x);
    ASSERT_NE(soldier, nullptr);
    x += 4.0f;
    definition.type = row.kind;
    rig.flags = row.flags;
    soldier->AI().GetStatus().value = row.value;
    AIOf(*soldier).rigUser = row.inRig ? &user : nullptr;
    soldier->Update(1.0f);
    EXPECT_EQ(soldier->Proxy().Mode(), row.mode) << row.name;
    // Asks the collision filter itself with the word the proxy really carries, so a mode that is
    // recorded but not written into the proxy would fail here.
    EXPECT_EQ(CGameCollisionFilter::PairCollides(soldier->Proxy().FilterWord(), kPlayerProxyLayer),
              row.mode == 1)
        << row.name;
    AIOf(*soldier).rigUser = nullptr;
  }
}

// The layer the spawner gives (the side's) is written into the proxy and holds while the mode
// stays; a death (the least record's value is its share of health) takes the proxy out of every
// collision, and a record that lives again gives the mode's own word. A side-1 soldier's proxy
// is of the kind that never collides, whatever the layer or the mode.
TEST_F(SoldierTest, TheSidesLayerHoldsUntilTheModeChangesAndASideOneProxyMeetsNothing) {
  CSoldier* axis = Soldier(2);
  ASSERT_NE(axis, nullptr);
  axis->InitAI(0, 0);
  axis->SetCollisionLayer(3);
  axis->Update(1.0f);
  EXPECT_EQ(axis->Proxy().FilterWord(), 3u) << "the side's layer";
  CDamageMessage damage;
  // The first 60 of 100 leaves a share of 0.4, above 0, so the mode does not change and the side's
  // layer stays. The second 60 is more than the 40 left and kills.
  damage.amount = 60.0f;
  axis->GetEventReceiver()->HandleEvent(damage);
  EXPECT_FLOAT_EQ(axis->AI().RecordValue(), 0.4f);
  axis->Update(1.0f);
  EXPECT_EQ(axis->Proxy().FilterWord(), 3u) << "hurt, still the same mode";
  axis->GetEventReceiver()->HandleEvent(damage);
  ASSERT_TRUE(axis->AI().IsDead());
  axis->Update(1.0f);
  EXPECT_EQ(axis->Proxy().FilterWord(), CharacterProxy::kWordNothing) << "dead";
  axis->AI().GetStatus().value = 1.0f;
  axis->Update(1.0f);
  // The layer 3 is not restored: once the mode changes, its own word replaces the side's. A
  // spawner that needs the side's layer after this would have to give it again.
  EXPECT_EQ(axis->Proxy().FilterWord(), CharacterProxy::kWordMode1) << "the mode's own word";

  CSoldier* allied = Soldier(1, 4.0f);
  ASSERT_NE(allied, nullptr);
  allied->InitAI(0, 0);
  EXPECT_EQ(allied->Proxy().Kind(), CharacterProxy::kKindNeverCollides);
  allied->SetCollisionLayer(6);
  allied->Update(1.0f);
  EXPECT_EQ(allied->Proxy().FilterWord(), CharacterProxy::kWordNothing);
}

// The look-up of texts answers from one buffer that its next call overwrites: the name must
// survive the rank's look-up, for the table's archetypes and for a lazily chosen name.
TEST_F(SoldierTest, NameAndRankSurviveTheLookUpsSharedBuffer) {
  // Static so that the lambda can use it without a capture. Each look-up overwrites it, so a
  // soldier that kept the pointer instead of a copy would show the rank's text as its name.
  static std::u16string buffer;
  soldierServices_.localisedText = [](uint32_t id) -> const char16_t* {
    buffer = id == 0x6D55E219u ? u"Meier" : id == 0xBB0F74FAu ? u"Gefreiter" : u"Bauer";
    return buffer.c_str();
  };
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  soldier->SetNameAndRank(0xAF48E054u);
  EXPECT_EQ(std::u16string(soldier->GetName()), u"Meier");
  EXPECT_EQ(std::u16string(soldier->GetRank()), u"Gefreiter");

  soldierServices_.chooseName = [](uint32_t, uint32_t* name, uint32_t* rank) {
    *name = 0x11u;
    *rank = 0xBB0F74FAu;
    return true;
  };
  CSoldier* chosen = Soldier();
  ASSERT_NE(chosen, nullptr);
  // Reading the name is what sets off the choice, as SetNameAndRank was not called. The chosen id
  // 0x11 matches neither known text, so it comes out as the fallback u"Bauer".
  EXPECT_EQ(std::u16string(chosen->GetName()), u"Bauer");
  EXPECT_EQ(std::u16string(chosen->GetRank()), u"Gefreiter");
  soldierServices_.localisedText = nullptr;
  soldierServices_.chooseName = nullptr;
}

// A soldier that goes leaves no pointer to it in the level's player.
TEST_F(SoldierTest, AReleasedSoldierIsForgottenAsThePlayersTarget) {
  CPlayer player;
  ASSERT_TRUE(QueueAddPlayer(&player));
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  // The soldier is destroyed by the test itself, so it leaves the list before TearDown can release
  // it again.
  made_.pop_back();
  player.m_viewSoldier = soldier;
  soldier->Destroy(0);
  // The object goes at the flush, and the player's pointer is checked after it. The soldier's
  // memory may not be touched from here on.
  DeferredRelease::FlushAll();
  EXPECT_EQ(player.m_viewSoldier, nullptr);
  // The scene was given the address of a local player, so it is reset before that player goes out
  // of scope.
  SceneRoot::ResetScene();
}

// The AI's highlight query sets the flag only while the render node's display mode is neither
// 3 nor 4 and the AI's current record has a value above 0.
TEST_F(SoldierTest, TheHighlightFollowsTheDisplayModeAndTheRecordValue) {
  struct Row {
    int32_t mode;
    float value;
    bool want;
  };
  const Row rows[] = {{0, 1.0f, true}, {2, 0.5f, true}, {3, 1.0f, false},
                      {4, 1.0f, false}, {0, 0.0f, false}};
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  SkinnedRenderNode* node = soldier->GetRenderNode()->AsSkinnedNode();
  ASSERT_NE(node, nullptr);
  AIOf(*soldier).highlight = true;
  for (const Row& row : rows) {
    node->SetDisplayMode(row.mode);
    soldier->AI().GetStatus().value = row.value;
    // Starts each row with the opposite of the wanted flag, so a pass shows that the update wrote
    // it and that it was not simply left over.
    soldier->SetHighlight(!row.want, 0.0f);
    soldier->Update(1.0f);
    EXPECT_EQ(soldier->HighlightFlag(), row.want) << row.mode << " " << row.value;
  }
  // Without the query the flag stays as it was.
  AIOf(*soldier).highlight = false;
  soldier->SetHighlight(true, 0.0f);
  // Mode 3 would clear the flag if the query were on. That the flag survives shows that the
  // display mode is not looked at without the query.
  node->SetDisplayMode(3);
  soldier->Update(1.0f);
  EXPECT_TRUE(soldier->HighlightFlag());
}

TEST_F(SoldierTest, HeldObjectsFadeNearTheCamera) {
  struct Row {
    float distance;
    float want;
  };
  const Row rows[] = {{0.4f, 0.0f}, {0.5f, 0.0f}, {0.75f, 0.5f}, {1.0f, 1.0f}, {3.0f, 1.0f}};
  for (const Row& row : rows) {
    // The fade rises in a straight line from 0 at 0.5 m to 1 at 1.0 m: 0.75 gives (0.75 - 0.5) /
    // 0.5 = 0.5. Outside that range it is held at 0 or 1.
    EXPECT_NEAR(SoldierNearFade(row.distance), row.want, 1e-6f) << row.distance;
    CSoldier* soldier = Soldier();
    ASSERT_NE(soldier, nullptr);
    game_.hasCamera = true;
    // Level with the soldier's chest: the distance is the horizontal one.
    game_.camera = RQ::Vector3(row.distance, 0.0f, 1.5f);
    soldier->PostPhysicsUpdate(1.0f);
    EXPECT_NEAR(soldier->NearFade(), row.want, 1e-5f) << row.distance;
    EXPECT_NEAR(soldier->GetDetailScale(), row.want, 1e-5f);
  }
  // Above the head the band's top counts.
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  // The camera is straight above, so there is no horizontal distance. A fade of 0.5 means 0.75 m,
  // which puts the top of the band at 2.75 - 0.75 = 2.0 m.
  game_.camera = RQ::Vector3(0.0f, 0.0f, 2.75f);
  soldier->PostPhysicsUpdate(1.0f);
  EXPECT_NEAR(soldier->NearFade(), 0.5f, 1e-5f);
}

TEST_F(SoldierTest, OneAIUpdateAFrameAndTheStunTimerRunsDownByTicks) {
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  soldier->SetStunTimer(CSoldier::kCombatHoldTicks);
  for (int i = 0; i < 10; ++i) soldier->UpdateBudgeted(1.0f);
  for (int i = 0; i < 5; ++i) soldier->UpdateOverBudget(2.0f);
  EXPECT_EQ(soldier->AI().UpdateCount(), 10);
  EXPECT_EQ(soldier->AI().ReducedCount(), 5);
  // Ten updates of one tick and five over-budget ones of two make 20 ticks. The timer must run in
  // both kinds of update, or a soldier over budget would stay stunned for longer.
  EXPECT_NEAR(soldier->StunTimer(), CSoldier::kCombatHoldTicks - 20.0f, 1e-4f);
  for (int i = 0; i < 20; ++i) soldier->UpdateOverBudget(1.0f);
  EXPECT_EQ(soldier->StunTimer(), 0.0f);
  soldier->Update(1.0f);
  EXPECT_FLOAT_EQ(soldier->AI().BlendWeight(), 1.0f);
}

// The game wants enemies highlighted, but the flag goes to the soldier of side 2 and not to the
// one of side 1. The AI's Init must also leave the side alone, since SetTeam has already given it.
TEST_F(SoldierTest, InitAIGivesTheSquadAndArchetypeAndHighlightsSideTwoOffline) {
  game_.highlight = true;
  CSoldier* axis = Soldier(2);
  CSoldier* allied = Soldier(1);
  ASSERT_NE(axis, nullptr);
  ASSERT_NE(allied, nullptr);
  axis->InitAI(0xAAu, 0xBBu);
  allied->InitAI(0xAAu, 0xBBu);
  EXPECT_EQ(AIOf(*axis).inits, 1);
  EXPECT_EQ(axis->AI().SquadHash(), 0xAAu);
  EXPECT_EQ(axis->AI().ArchetypeKey(), 0xBBu);
  EXPECT_EQ(axis->AI().GetTeam(), 2) << "the side stays";
  EXPECT_TRUE(axis->HighlightFlag());
  EXPECT_FALSE(allied->HighlightFlag());
}

// Without a text look-up the soldier answers with fixed texts: "Smith" and an empty rank while no
// ids are set, then the two defaults once the table has given ids but no text can be found.
// Callers therefore get a string in both cases.
TEST_F(SoldierTest, NamesAndRanksComeFromTheArchetypeTableWithDefaults) {
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  EXPECT_EQ(std::u16string(soldier->GetName()), u"Smith") << "no name chosen yet";
  EXPECT_EQ(std::u16string(soldier->GetRank()), u"");
  soldier->SetNameAndRank(0xAF48E054u);
  EXPECT_EQ(soldier->NameId(), 0x6D55E219u);
  EXPECT_EQ(soldier->RankId(), 0xBB0F74FAu);
  EXPECT_EQ(std::u16string(soldier->GetName()), u"DefaultName");
  EXPECT_EQ(std::u16string(soldier->GetRank()), u"DefaultRank");
  soldier->SetNameAndRank(0x12345678u);
  EXPECT_EQ(soldier->NameId(), 0x6D55E219u) << "an unknown archetype changes nothing";
}

TEST_F(SoldierTest, ADeadSoldierCountsForThePlayerWhenItGoes) {
  struct Row {
    int32_t side;
    int32_t stat;
  };
  for (const Row& row : {Row{1, 7}, Row{2, 13}}) {
    CSoldier* soldier = Soldier(row.side);
    ASSERT_NE(soldier, nullptr);
    soldier->AI().GetStatus().health = 0.0f;
    // Clears what the making of the soldier may have reported, so the one statistic counted below
    // comes from its end.
    services_.Clear();
    made_.pop_back();
    world_.Release(soldier);
    DeferredRelease::FlushAll();
    ASSERT_EQ(services_.stats.size(), 1u) << row.side;
    EXPECT_EQ(services_.stats[0].stat, row.stat);
  }
}

// An enemy's death counts once more when the player's squad has the soldier as a member.
TEST_F(SoldierTest, ADeadMemberOfThePlayersSquadCountsAsLost) {
  CPlayer player;
  ASSERT_TRUE(QueueAddPlayer(&player));
  ASSERT_EQ(SceneRoot::GetPlayerByIndex(0), &player);
  // Stands in as the address of a squad so that the player has one that is not null. Membership is
  // answered by services_.squadMemberAI, and the block holds no real CSquad.
  alignas(8) static char squadBlock[8];
  player.Squad().squad = reinterpret_cast<CSquad*>(squadBlock);
  struct Row {
    bool member;
    std::vector<int32_t> stats;
  };
  for (const Row& row : {Row{true, {7, 9}}, Row{false, {7}}}) {
    CSoldier* soldier = Soldier(1);
    ASSERT_NE(soldier, nullptr);
    soldier->AI().GetStatus().health = 0.0f;
    // Must be set while the soldier is still there, as its AI goes with it. In the second row null
    // matches no AI, so the death counts once, as 7, without the 9.
    services_.squadMemberAI = row.member ? soldier->GetAI() : nullptr;
    services_.Clear();
    made_.pop_back();
    world_.Release(soldier);
    DeferredRelease::FlushAll();
    std::vector<int32_t> stats;
    for (const auto& stat : services_.stats) stats.push_back(stat.stat);
    EXPECT_EQ(stats, row.stats) << row.member;
  }
  services_.squadMemberAI = nullptr;
  // The player and its made-up squad must not be seen by later code: the pointer is cleared first,
  // and then the scene drops the local player.
  player.Squad().squad = nullptr;
  SceneRoot::ResetScene();
}

}  // namespace

namespace {

// A level's end may reset the weapon pool before the soldiers go: the soldier then holds
// nothing, and its own end touches no weapon.
TEST_F(SoldierTest, WeaponsTakenByAPoolResetLeaveTheSoldierEmptyHanded) {
  CSoldier* soldier = Armed();
  ASSERT_NE(soldier, nullptr);
  ASSERT_NE(soldier->GetWeapon(0), nullptr);
  // Takes the weapons away without asking the soldier. Its slots and its joints must both answer
  // null afterwards, or the calls below would work on weapons that have gone.
  Weapons_ResetPool();
  EXPECT_EQ(soldier->GetWeapon(0), nullptr);
  EXPECT_EQ(soldier->GetWeapon(1), nullptr);
  EXPECT_EQ(soldier->GetAttachedObject("lt_hand"), nullptr);
  soldier->Update(1.0f);
  soldier->PostPhysicsUpdate(1.0f);
  soldier->SetCombatLevel(3);
  soldier->SendScriptMessage(CSoldier::kDropMessage, 0);
  // With nothing to drop the message still sets the latch, so an empty-handed soldier is done and
  // does not try again.
  EXPECT_TRUE(soldier->DropDone());
}

}  // namespace
