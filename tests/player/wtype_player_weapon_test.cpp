// A player weapon object and arms object bound to their type records, fed to the type
// handlers field by field: the values the weapon keeps, its zoomed
// view value, the animation name hashes, an id without a record, the muzzle flash and the mesh
// actor made with the binding, and the character factory's player weapon and arms kinds.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "engine/resource_types.h"
#include "object/base/deferred_release.h"
#include "object/props/mesh_actor.h"
#include "object/props/static_object.h"
#include "object/props/static_object_types.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/character_factory.h"
#include "weapons/player_weapon_types.h"

namespace {

// One field as a stream holds it: {key, type, size} and the data.
struct WtypeField {
  uint32_t key;
  uint32_t type;
  std::vector<uint8_t> data;
};

WtypeField WtypeU(uint32_t key, uint32_t value) {
  std::vector<uint8_t> data(4);
  std::memcpy(data.data(), &value, 4);
  return {key, RQ::kFieldTypeUIntArray, data};
}

WtypeField WtypeF(uint32_t key, float value) {
  std::vector<uint8_t> data(4);
  std::memcpy(data.data(), &value, 4);
  return {key, RQ::kFieldTypeFloatArray, data};
}

WtypeField WtypeText(uint32_t key, const char* text) {
  return {key, 2, std::vector<uint8_t>(text, text + std::strlen(text) + 1)};
}

struct WtypeEntry {
  uint32_t id;
  std::vector<WtypeField> fields;
};

// The handlers are fed as the stream reader feeds them (this program runs no file threads).
void WtypeFeed(RQ::CResourceTypeHandler* handler, const char* typeName,
               const std::vector<WtypeEntry>& entries) {
  const uint32_t typeKey = RQ::NameKey(typeName).value;
  const RQ::TypeSummaryCount count{static_cast<int32_t>(entries.size()), -1};
  handler->OnTypeSummary(&typeKey, &count);
  for (const WtypeEntry& entry : entries) {
    ASSERT_TRUE(handler->OnEntryBegin(&typeKey, entry.id));
    for (const WtypeField& field : entry.fields) {
      std::vector<uint8_t> bytes(RQ::kFieldHeaderSize + field.data.size());
      const uint32_t header[3] = {field.key, field.type, static_cast<uint32_t>(field.data.size())};
      std::memcpy(bytes.data(), header, sizeof header);
      std::memcpy(bytes.data() + RQ::kFieldHeaderSize, field.data.data(), field.data.size());
      const RQ::FieldRecord* record = reinterpret_cast<const RQ::FieldRecord*>(bytes.data());
      handler->OnField(&typeKey, entry.id, &record);
    }
    handler->OnEntryEnd(&typeKey, entry.id);
  }
}

class WtypePlayerWeaponFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RQ::ResourceTypes_Init();
    PlayerWeaponType::Register();
    PlayerArmsType::Register();
  }
  void TearDown() override {
    PlayerWeaponType::FreeRecords();
    PlayerArmsType::FreeRecords();
    PlayerArmsType::Unregister();
    PlayerWeaponType::Unregister();
    RQ::ResourceTypes_Shutdown();
  }
  void Weapons(const std::vector<WtypeEntry>& entries) {
    WtypeFeed(PlayerWeaponType::Handler(), "PlayerWeaponType", entries);
  }
  void Arms(const std::vector<WtypeEntry>& entries) {
    WtypeFeed(PlayerArmsType::Handler(), "PlayerArmsType", entries);
  }
};

namespace P = PlayerWeaponKey;

TEST_F(WtypePlayerWeaponFixture, SetWeaponTypeKeepsTheRecordsValues) {
  std::vector<WtypeField> fields = {
      WtypeU(P::kDisplayNameId, 77), WtypeText(P::kName, "rifle"), WtypeU(P::kAimType, 3),
      WtypeF(P::kZoom, 2.0f), WtypeF(P::kSway[0], 0.5f), WtypeF(P::kSway[1], 0.75f),
      WtypeF(P::kSway[2], 0.25f), WtypeF(P::kSway[3], 3.0f), WtypeF(P::kSway[4], 4.0f),
      WtypeF(P::kScopeFovMin, 20.0f), WtypeF(P::kScopeFovMax, 40.0f),
      WtypeF(P::kMoveSpeedModifier, 0.6f), WtypeF(P::kHandlingScaleB, 0.7f),
      WtypeU(P::kMuzzleParticle, 5), WtypeU(P::kMuzzleParticle, 6), WtypeU(P::kMuzzleLight, 9),
      WtypeU(P::kShellMesh, 501), WtypeU(P::kClipMesh, 502), WtypeU(P::kMeshActorId, 33),
      WtypeU(P::kValueI, 44), WtypeU(P::kFlagValue, 1)};
  for (int i = 0; i < 12; ++i) fields.push_back(WtypeF(P::kEjectRanges[i], float(i + 1)));
  Weapons({{20, fields}});
  const PlayerWeaponRecord* record = PlayerWeaponType::FindRecord(20);
  ASSERT_NE(record, nullptr);
  CPlayerWeapon weapon;
  weapon.SetWeaponType(20);
  EXPECT_EQ(weapon.TypeId(), 20u);
  EXPECT_EQ(weapon.TypeRecord(), record);
  EXPECT_EQ(weapon.GetTypeIndex(), 0);
  EXPECT_EQ(weapon.DisplayNameId(), 77);
  EXPECT_STREQ(weapon.Name(), "rifle");
  EXPECT_EQ(weapon.NameHash(), Crc32String("rifle"));
  EXPECT_EQ(weapon.HandsNameHash(), Crc32String("rifleHands"));
  EXPECT_EQ(weapon.AimMode(), 3u);
  EXPECT_FLOAT_EQ(weapon.ZoomedViewValue(), 15.0f);
  const float sway[5] = {0.5f, 0.75f, 0.25f, 3.0f, 4.0f};
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(weapon.SwayValues()[i], sway[i]) << i;
  EXPECT_FLOAT_EQ(weapon.AimValueA(), 20.0f);
  EXPECT_FLOAT_EQ(weapon.AimValueB(), 40.0f);
  EXPECT_FLOAT_EQ(weapon.AimValueBCopy(), 40.0f);
  EXPECT_FLOAT_EQ(weapon.HandlingScaleA(), 0.6f);
  EXPECT_FLOAT_EQ(weapon.HandlingScaleB(), 0.7f);
  EXPECT_EQ(weapon.MuzzleParticles(), record->muzzleParticles);
  EXPECT_EQ(weapon.MuzzleParticleCount(), 2u);
  EXPECT_EQ(weapon.MuzzleFlash(), nullptr);  // no flash model
  EXPECT_EQ(weapon.MuzzleLight(), 9u);
  EXPECT_EQ(weapon.EjectObjectType(), 501u);
  EXPECT_EQ(weapon.LastShotEjectObjectType(), 502u);
  // Minimum and maximum velocity, then minimum and maximum rotation, x, y, z each.
  for (int v = 0; v < 4; ++v) {
    EXPECT_FLOAT_EQ(weapon.EjectRanges()[v].x, static_cast<float>(3 * v + 1)) << v;
    EXPECT_FLOAT_EQ(weapon.EjectRanges()[v].y, static_cast<float>(3 * v + 2)) << v;
    EXPECT_FLOAT_EQ(weapon.EjectRanges()[v].z, static_cast<float>(3 * v + 3)) << v;
  }
  EXPECT_EQ(weapon.MeshActorId(), 33u);
  EXPECT_EQ(weapon.AimedViewWord(), 44u);
  EXPECT_EQ(weapon.StateWord(), 0u);
  EXPECT_TRUE(weapon.TypeFlag());
}

TEST_F(WtypePlayerWeaponFixture, ZoomedViewValueAndTypeFlagPerRecord) {
  Weapons({{1, {WtypeF(P::kZoom, 0.5f), WtypeU(P::kFlagValue, 2)}},
           {2, {WtypeF(P::kZoom, 0.0f)}},
           {3, {WtypeF(P::kZoom, std::numeric_limits<float>::infinity())}},
           {4, {WtypeF(P::kZoom, std::numeric_limits<float>::quiet_NaN())}},
           {5, {}},
           {6, {WtypeF(P::kZoom, -2.0f)}},
           {7, {WtypeText(P::kName, "smg")}}});
  struct Row {
    uint32_t id;
    float zoomedView;
    bool flag;
  };
  // A zero or non-finite zoom counts as 1.
  const Row rows[] = {{1, 60.0f, false}, {2, 30.0f, false}, {3, 30.0f, false},
                      {4, 30.0f, false}, {5, 30.0f, false}, {6, -15.0f, false}};
  for (const Row& row : rows) {
    CPlayerWeapon weapon;
    weapon.SetWeaponType(row.id);
    EXPECT_FLOAT_EQ(weapon.ZoomedViewValue(), row.zoomedView) << row.id;
    EXPECT_EQ(weapon.TypeFlag(), row.flag) << row.id;
    EXPECT_EQ(weapon.GetTypeIndex(), static_cast<int32_t>(row.id) - 1) << row.id;
  }
  // A second binding takes the new record's name.
  CPlayerWeapon weapon;
  weapon.SetWeaponType(1);
  weapon.SetWeaponType(7);
  EXPECT_STREQ(weapon.Name(), "smg");
  EXPECT_EQ(weapon.HandsNameHash(), Crc32String("smgHands"));
}

TEST_F(WtypePlayerWeaponFixture, AnIdWithoutARecordBindsNothing) {
  Weapons({{20, {WtypeU(P::kAimType, 3)}}});
  Arms({{30, {WtypeText(PlayerArmsKey::kName, "hands")}}});
  CPlayerWeapon weapon;
  weapon.SetWeaponType(21);
  EXPECT_EQ(weapon.TypeRecord(), nullptr);
  EXPECT_EQ(weapon.GetTypeIndex(), -1);
  EXPECT_EQ(weapon.AimMode(), 0u);
  EXPECT_FLOAT_EQ(weapon.HandlingScaleA(), 1.0f);
  CPlayerArms arms;
  arms.SetArmsType(30);
  ASSERT_NE(arms.TypeRecord(), nullptr);
  EXPECT_STREQ(arms.TypeRecord()->name, "hands");
  arms.SetArmsType(31);
  EXPECT_EQ(arms.TypeId(), 31u);
  EXPECT_EQ(arms.TypeRecord(), nullptr);
}

TEST_F(WtypePlayerWeaponFixture, FactoryMakesWeaponsAndArmsOnlyForLoadedRecords) {
  Weapons({{20, {WtypeU(P::kAimType, 2)}}});
  Arms({{30, {}}});
  CCharacterFactory factory;
  CharacterPoolSettings settings;
  settings.networked = true;
  settings.playerWeaponPoolSize = 2;
  factory.SetUpPools(settings);
  ScriptObject* holder = reinterpret_cast<ScriptObject*>(uintptr_t{0x2000});
  struct Row {
    uint32_t id;
    int32_t kind;
    bool made;
  };
  const Row rows[] = {{21, kCharacterKindPlayerWeapon, false},
                      {30, kCharacterKindPlayerWeapon, false},
                      {20, kCharacterKindPlayerArms, false},
                      {20, kCharacterKindPlayerWeapon, true},
                      {30, kCharacterKindPlayerArms, true},
                      // The pool holds two.
                      {20, kCharacterKindPlayerWeapon, false}};
  EXPECT_EQ(PlayerWeaponType::GetNetIndex(20), -1);
  std::vector<CCharacter*> made;
  for (const Row& row : rows) {
    CCharacter* character = factory.Create(row.id, row.kind, holder);
    EXPECT_EQ(character != nullptr, row.made) << row.id << " kind " << row.kind;
    if (character == nullptr) continue;
    made.push_back(character);
    EXPECT_EQ(character->ScriptHolder(), holder);
    if (row.kind == kCharacterKindPlayerWeapon) {
      ASSERT_NE(character->AsPlayerWeapon(), nullptr);
      EXPECT_EQ(character->AsPlayerWeapon()->TypeRecord(), PlayerWeaponType::FindRecord(20));
      EXPECT_EQ(character->AsPlayerWeapon()->AimMode(), 2u);
    } else {
      ASSERT_NE(character->AsPlayerArms(), nullptr);
      EXPECT_EQ(character->AsPlayerArms()->TypeRecord(), PlayerArmsType::FindRecord(30));
    }
  }
  EXPECT_EQ(factory.PlayerWeaponPool().Used(), 2);
  // The new weapon object built the network indices.
  EXPECT_EQ(PlayerWeaponType::GetNetIndex(20), 0);
  for (CCharacter* character : made) factory.Destroy(character);
  EXPECT_EQ(factory.PlayerWeaponPool().Used(), 0);
}

TEST_F(WtypePlayerWeaponFixture, TheMuzzleFlashIsSpawnedHiddenAndGoesWithTheBinding) {
  DeferredRelease::Init();
  StaticObjectType_Register();
  WtypeFeed(StaticObjectTypes_Handler(), "StaticObjectType", {{901, {}}});
  StaticObjectTypes_FixUp();
  StaticObjectPools_Create();
  Weapons({{20, {WtypeU(P::kMuzzleFlashMesh, 901)}},
           {21, {}},
           {22, {WtypeU(P::kMuzzleFlashMesh, 902)}}});
  {
    CPlayerWeapon weapon;
    weapon.SetWeaponType(20);
    CStaticObject* flash = weapon.MuzzleFlash();
    ASSERT_NE(flash, nullptr);
    EXPECT_FALSE(flash->IsVisible());
    EXPECT_EQ(StaticObjectPool().Used(), 1);
    // A new binding lets the old flash go; a model nowhere spawns none.
    weapon.SetWeaponType(21);
    EXPECT_EQ(weapon.MuzzleFlash(), nullptr);
    EXPECT_TRUE(DeferredRelease::IsScheduled(flash));
    DeferredRelease::FlushAll();
    EXPECT_EQ(StaticObjectPool().Used(), 0);
    weapon.SetWeaponType(22);
    EXPECT_EQ(weapon.MuzzleFlash(), nullptr);
    EXPECT_EQ(StaticObjectPool().Used(), 0);
  }
  // Released with a weapon made by the factory.
  CCharacterFactory factory;
  CharacterPoolSettings settings;
  settings.networked = true;
  factory.SetUpPools(settings);
  CCharacter* made = factory.Create(20, kCharacterKindPlayerWeapon, nullptr);
  ASSERT_NE(made, nullptr);
  CStaticObject* flash = made->AsPlayerWeapon()->MuzzleFlash();
  ASSERT_NE(flash, nullptr);
  made->Destroy(0);
  EXPECT_TRUE(DeferredRelease::IsScheduled(flash));
  DeferredRelease::FlushAll();
  EXPECT_EQ(StaticObjectPool().Used(), 0);
  StaticObjectPools_Destroy();
  StaticObjectTypes_Clear();
  // Registered here, so unregistered here: a later test's level registers its own handler.
  StaticObjectType_Unregister();
}

// The weapon's mesh actor: made for a record that names a type the level holds, under the
// weapon, neither spawned nor releasing itself, and back in the "MeshActors" pool with the
// weapon (through the factory, or at a new binding); a type the level lacks gives none.
TEST_F(WtypePlayerWeaponFixture, TheMeshActorIsMadeUnderTheWeaponAndGoesBackWithIt) {
  DeferredRelease::Init();
  CreateMeshActorTypeHandler();
  WtypeFeed(MeshActorTypes_Handler(), "MeshActorType", {{34, {}}, {33, {}}});
  MeshActorTypes_Finalise();
  Weapons({{20, {WtypeU(P::kMeshActorId, 33)}},
           {21, {WtypeU(P::kMeshActorId, 35)}},
           {22, {}},
           {23, {WtypeU(P::kMeshActorId, 34)}}});
  const ObjectPool& actors = MeshActorTypes_Handler()->Pool();
  {
    CPlayerWeapon weapon;
    weapon.SetWeaponType(20);
    CMeshActor* actor = weapon.MeshActor();
    ASSERT_NE(actor, nullptr);
    EXPECT_EQ(actors.Used(), 1);
    EXPECT_EQ(actor->EntityId(), 33u);
    EXPECT_EQ(actor->MeshActorType(), MeshActorTypes_Handler()->Find(33));
    EXPECT_EQ(actor->Parent(), &weapon);
    EXPECT_FALSE(actor->ReleasesWhenDone());
    EXPECT_FALSE(actor->IsSpawned());
    // A finished gag does not give a kind-0 actor back: its owner does.
    actor->OnGagFinished();
    EXPECT_FALSE(DeferredRelease::IsScheduled(actor));
    struct Row {
      uint32_t weaponType;
      uint32_t actorType;  // 0: none
    };
    // A type the level lacks, and a record naming none, leave no actor; a new binding lets
    // the old one go.
    const Row rows[] = {{21, 0}, {23, 34}, {22, 0}, {20, 33}};
    for (const Row& row : rows) {
      weapon.SetWeaponType(row.weaponType);
      CMeshActor* now = weapon.MeshActor();
      EXPECT_EQ(now != nullptr, row.actorType != 0) << row.weaponType;
      EXPECT_EQ(actors.Used(), row.actorType != 0 ? 1 : 0) << row.weaponType;
      if (now != nullptr) {
        EXPECT_EQ(now->EntityId(), row.actorType);
        EXPECT_EQ(now->Parent(), &weapon);
      }
    }
  }
  EXPECT_EQ(actors.Used(), 0) << "released with the weapon";

  CCharacterFactory factory;
  CharacterPoolSettings settings;
  settings.networked = true;
  factory.SetUpPools(settings);
  CCharacter* made = factory.Create(23, kCharacterKindPlayerWeapon, nullptr);
  ASSERT_NE(made, nullptr);
  ASSERT_NE(made->AsPlayerWeapon()->MeshActor(), nullptr);
  made->Destroy(0);
  // Destroyed, the weapon keeps its actor until its release.
  EXPECT_EQ(actors.Used(), 1);
  DeferredRelease::FlushAll();
  EXPECT_EQ(factory.PlayerWeaponPool().Used(), 0);
  EXPECT_EQ(actors.Used(), 0);

  // The level's end takes the actors back first: the weapon then holds none, and its release
  // gives back nothing a second time.
  made = factory.Create(20, kCharacterKindPlayerWeapon, nullptr);
  ASSERT_NE(made, nullptr);
  MeshActorTypes_Handler()->LevelEnd();
  EXPECT_EQ(actors.Used(), 0);
  EXPECT_EQ(made->AsPlayerWeapon()->MeshActor(), nullptr);
  factory.Destroy(made);
  EXPECT_EQ(actors.Used(), 0);
  DeleteMeshActorTypeHandler();
}

}  // namespace
