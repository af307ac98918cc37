// Player weapon and arms type records that the data-set generator writes
// (tools/datagen/playerweapontypes.py), read through the real resource stream reader: every
// key, the defaults, the clamps, the lists and their room, the projectile keys, the firing
// block's end-of-entry rules, the network index table and the look-ups, entries beyond the
// summary, and level unload.

#include "weapons/player_weapon_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/name_hash.h"
#include "engine/resource_types.h"
#include "loading/datagen_files.h"
#include "loading/stream_reading.h"
#include "platform/print.h"
#include "weapons/drop_items.h"
#include "weapons/weapon_types.h"

namespace {

// Shared ground for the stream tests. A test writes its entries as JSON text, the generator turns
// them into a stream file, the reader passes that to the registered handlers, and the test looks
// the records up again through static calls. The record tables and the registry are process-wide,
// so every test has to leave them empty and unregistered for the next one.
class PlayerWeaponTypesStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry comes first because the handlers below register themselves in it. TearDown goes
    // the other way round: records, then handlers, then the registry.
    RQ::ResourceTypes_Init();
    PlayerWeaponType::Register();
    PlayerArmsType::Register();
    WeaponTypes_Register();
    // Two tests search the printed text for warnings, so the general channel is on while a test
    // runs and off again afterwards.
    PRINT_setchannel(kPrintChannelGeneral, true);
  }
  void TearDown() override {
    PRINT_setchannel(kPrintChannelGeneral, false);
    // Records are freed while their handlers are still registered. A test may already have freed
    // them itself, so these calls also have to work on empty tables.
    PlayerWeaponType::FreeRecords();
    PlayerArmsType::FreeRecords();
    WeaponTypes_Release();
    WeaponTypes_Unregister();
    PlayerArmsType::Unregister();
    PlayerWeaponType::Unregister();
    RQ::ResourceTypes_Shutdown();
  }

  // Wraps the given stream object in a data set with one file, level_a.str, and reads that file
  // back. The result is the reader's own, and what the read printed is left in output_ for tests
  // that look for a message.
  bool ReadStream(const std::string& stream) {
    data_.Generate("{\"level_a.str\": {\"stream\": " + stream + "}}");
    return streamtest::ReadStreamFile("level_a.str", &output_);
  }
  // The types text becomes the value of player_weapon_types. Anything in extra follows it inside
  // the same object, so it has to start with a comma.
  bool ReadTypes(const std::string& types, const std::string& extra = "") {
    return ReadStream("{\"player_weapon_types\": " + types + extra + "}");
  }
  // Empties both tables but keeps the handlers registered, so that a test can read another stream
  // with the same ids. Without it the earlier records would stay, because a later stream adds to
  // the tables instead of replacing them.
  void FreeAll() {
    PlayerWeaponType::FreeRecords();
    PlayerArmsType::FreeRecords();
  }

  datagen::GeneratedDataRoot data_;
  std::string output_;
};

// The field names the data files use, with the keys the readers take them by.
TEST(PlayerWeaponTypeKeys, NamedKeysAreTheHashesOfTheirNames) {
  namespace P = PlayerWeaponKey;
  namespace W = WeaponKey;
  struct Row {
    const char* name;
    uint32_t key;
  };
  // The constant's name need not resemble the data's name: FireRate is kRefireDelay, CameraKick is
  // kFireMoveSpeed, and RotationSpeed is the second of the sway keys. The last two rows are names
  // of types, not fields, with their hashes written out as numbers.
  const Row rows[] = {
      {"FOV", P::kFov}, {"AmmoCount", P::kAmmoCount}, {"AimType", P::kAimType},
      {"ShellMesh", P::kShellMesh}, {"ClipMesh", P::kClipMesh},
      {"MuzzleLight", P::kMuzzleLight}, {"MuzzleFlashMesh", P::kMuzzleFlashMesh},
      {"MuzzleParticle", P::kMuzzleParticle}, {"MuzzleFlashScale", P::kMuzzleFlashScale},
      {"PickupSound", P::kPickupSound}, {"ScopeFOVMin", P::kScopeFovMin},
      {"ScopeFOVMax", P::kScopeFovMax}, {"RotationSpeed", P::kSway[1]},
      {"Skeleton", P::kSkeleton}, {"MoveSpeedModifier", P::kMoveSpeedModifier},
      {"Texture", P::kTexture}, {"StaticMesh", P::kStaticMesh},
      {"ProjectileBullet", P::kProjectileBullet}, {"WeaponClipSize", W::kClipSize},
      {"FireRate", W::kRefireDelay}, {"MuzzleSpeed", W::kMuzzleSpeed},
      {"WeaponClass", W::kWeaponClassId}, {"AccuracyKick", W::kValueU},
      {"CameraKick", W::kFireMoveSpeed}, {"SoundID", W::kValueV}, {"SoundLoop", W::kFlagA},
      {"MeleeDamage", W::kValueY}, {"PlayerWeaponType", 0x7638fd53u},
      {"PlayerArmsType", 0x248a1b68u},
  };
  // The rows use EXPECT and print their name, so one wrong key does not hide the others.
  for (const Row& row : rows) EXPECT_EQ(Crc32String(row.name), row.key) << row.name;
}

TEST_F(PlayerWeaponTypesStream, HandlersAreFoundUnderTheirNamesAndRegisterOnce) {
  RQ::CResourceTypeHandler* weapons = PlayerWeaponType::Handler();
  RQ::CResourceTypeHandler* arms = PlayerArmsType::Handler();
  ASSERT_NE(weapons, nullptr);
  ASSERT_NE(arms, nullptr);
  // The look-up wants a place for a key reference; this test compares just the handler it returns.
  const uint32_t* keyRef = nullptr;
  EXPECT_EQ(RQ::ResourceTypes_Find(RQ::NameKey("PlayerWeaponType").value, &keyRef), weapons);
  EXPECT_EQ(RQ::ResourceTypes_Find(RQ::NameKey("PlayerArmsType").value, &keyRef), arms);
  // A repeated registration keeps the handler the registry holds.
  PlayerWeaponType::Register();
  PlayerArmsType::Register();
  EXPECT_EQ(PlayerWeaponType::Handler(), weapons);
  EXPECT_EQ(PlayerArmsType::Handler(), arms);
  PlayerWeaponType::Unregister();
  PlayerArmsType::Unregister();
  EXPECT_EQ(PlayerWeaponType::Handler(), nullptr);
  // The saved pointer is merely compared, not used. The check says that the old handler is gone
  // and leaves open what the registry returns for a type it does not know.
  EXPECT_NE(RQ::ResourceTypes_Find(RQ::NameKey("PlayerWeaponType").value, &keyRef), weapons);
  // With no handler the look-ups still answer, with null and a count of zero, so callers need not
  // ask first whether the type is registered.
  EXPECT_EQ(PlayerWeaponType::FindRecord(1), nullptr);
  EXPECT_EQ(PlayerWeaponType::GetCount(), 0);
  PlayerWeaponType::Unregister();  // a second time does nothing
  // Both types are registered again so that TearDown meets the state SetUp left.
  PlayerWeaponType::Register();
  PlayerArmsType::Register();
}

TEST_F(PlayerWeaponTypesStream, WeaponTakesEveryKeyIntoItsRecordAndFiringBlock) {
  // Neighbouring plain values differ (value_e is 3, value_f is 4), so a key that lands in the
  // wrong field shows up. Three lists are longer than their room on purpose: three particles and
  // three second_pairs for two places each, and five int_list values for four.
  ASSERT_TRUE(ReadTypes(R"({"weapons": [
      {"id": 40, "linked_resource": "nowhere", "value_a": 1, "value_b": 2, "fov": 55.0,
       "ammo_count": 90, "value_e": 3, "display_name_id": -7, "value_f": 4, "aim_type": 3,
       "shell_mesh": 501, "clip_mesh": 502, "muzzle_light": 6, "muzzle_flash_mesh": 0,
       "muzzle_flash_scale": 1.5, "value_i": 8, "value_j": 9, "pickup_sound": 10,
       "value_l": 11, "value_m": 12, "scope_fov_min": 20.0, "scope_fov_max": 40.0,
       "second_resource": "nowhere", "flag_value": 1, "zoom": 2.0, "sway_0": 0.5,
       "rotation_speed": 0.75, "sway_2": 0.25, "sway_3": 3.0, "sway_4": 4.0,
       "value_n": -13, "value_o": 14, "mesh_actor": 15, "name": "rifle", "value_p": 16,
       "move_speed_modifier": 0.5, "handling_scale_b": 0.5, "value_q": 6.5, "value_r": 17,
       "clip_size": 65566, "fire_rate": 65535, "heat_per_shot": 0.25, "heat_limit": 3.0,
       "muzzle_speed": 5.5, "weapon_class": 18, "accuracy_kick": 0.1, "min_spread": 0.02,
       "ai_spread_factor": 1.75, "camera_kick": 0.3, "fire_move_acceleration": 0.4,
       "sound_id": 19, "pellets": 8, "max_rounds": 120, "sound_loop": 256, "flag_b": 1,
       "flag_c": 0, "reload_only_when_empty": 2, "automatic": 512, "melee_damage": 45.0,
       "eject_ranges": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12],
       "particles": [71, 72, 73], "second_pairs": [81, 82, 83], "int_list": [-1, 2, -3, 4, 5],
       "textures": ["tex"], "meshes": ["mesh_a", "mesh_b"],
       "projectile": {"key": "bullet", "id": 4097}}]})"));
  // ASSERT is used for the count and the pointer because everything below reads through r.
  ASSERT_EQ(PlayerWeaponType::GetCount(), 1);
  const PlayerWeaponRecord* r = PlayerWeaponType::FindRecord(40);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->typeKey, RQ::NameKey("PlayerWeaponType").value);
  EXPECT_EQ(r->linkedResourceValue, 0u);  // the resource is not loaded
  EXPECT_EQ(r->valueA, 1u);
  EXPECT_EQ(r->valueB, 2u);
  // Several record fields have other names than the data: fov arrives in valueC, ammo_count in
  // valueD, pickup_sound in valueK, and the two scope limits in aimValueA and aimValueB.
  EXPECT_FLOAT_EQ(r->valueC, 55.0f);
  EXPECT_EQ(r->valueD, 90u);
  EXPECT_EQ(r->valueE, 3u);
  EXPECT_EQ(r->displayNameId, -7);
  EXPECT_EQ(r->valueF, 4u);
  EXPECT_EQ(r->aimMode, 3u);
  EXPECT_EQ(r->ejectObjectType, 501u);
  EXPECT_EQ(r->lastShotEjectObjectType, 502u);
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(r->ejectRanges[i], static_cast<float>(i + 1));
  EXPECT_EQ(r->muzzleLight, 6u);
  EXPECT_EQ(r->muzzleFlashMesh, 0u);
  ASSERT_EQ(r->muzzleParticleCount, 2u);  // a third is ignored
  EXPECT_EQ(r->muzzleParticles[0], 71u);
  EXPECT_EQ(r->muzzleParticles[1], 72u);
  EXPECT_FLOAT_EQ(r->muzzleFlashScale, 1.5f);
  EXPECT_EQ(r->valueI, 8u);
  EXPECT_EQ(r->valueJ, 9u);
  EXPECT_EQ(r->valueK, 10u);
  EXPECT_EQ(r->valueL, 11u);
  EXPECT_EQ(r->valueM, 12u);
  EXPECT_FLOAT_EQ(r->aimValueA, 20.0f);
  EXPECT_FLOAT_EQ(r->aimValueB, 40.0f);
  EXPECT_EQ(r->secondResource, nullptr);
  EXPECT_EQ(r->flagValue, 1u);
  EXPECT_FLOAT_EQ(r->zoomValue, 2.0f);
  // Five separate keys fill this one array. The second place comes from rotation_speed, the others
  // from sway_0, sway_2, sway_3 and sway_4.
  const float sway[5] = {0.5f, 0.75f, 0.25f, 3.0f, 4.0f};
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(r->swayValues[i], sway[i]) << i;
  EXPECT_EQ(r->valueN, -13);
  EXPECT_EQ(r->valueO, 14);
  ASSERT_EQ(r->intListCount, 4u);  // a fifth value has no room
  const int32_t list[4] = {-1, 2, -3, 4};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r->intList[i], list[i]);
  EXPECT_EQ(r->meshActorId, 15u);
  EXPECT_STREQ(r->name, "rifle");
  EXPECT_EQ(r->valueP, 16u);
  EXPECT_EQ(r->animationBank, nullptr);
  EXPECT_EQ(r->animationBankValue, 0u);
  EXPECT_FLOAT_EQ(r->handlingScaleA, 0.5f);
  EXPECT_FLOAT_EQ(r->handlingScaleB, 0.5f);
  EXPECT_FLOAT_EQ(r->valueQ, 6.5f);
  // Three values were given and two are kept, so 83 is dropped and 82 is the last one.
  ASSERT_EQ(r->secondPairCount, 2u);
  EXPECT_EQ(r->secondPairList[1], 82u);
  EXPECT_EQ(r->valueR, 17u);
  // The model's resources are not loaded: an instance bound to nothing.
  ASSERT_NE(r->modelInstance, nullptr);
  EXPECT_EQ(r->modelInstance->shapeData, nullptr);

  // The firing block lies inside the record. Its typeId repeats the entry's id and its
  // modelInstance is the record's own pointer, so both views of a weapon share one model.
  const WeaponDefinition& d = r->definition;
  EXPECT_EQ(d.typeId, 40u);
  EXPECT_EQ(d.modelInstance, r->modelInstance);
  EXPECT_EQ(d.clipSize, 30);     // the low 16 bits of 0x1001e
  EXPECT_EQ(d.refireDelay, -1);  // 0xffff
  EXPECT_FLOAT_EQ(d.heatPerShot, 0.25f);
  EXPECT_FLOAT_EQ(d.heatLimit, 3.0f);
  EXPECT_FLOAT_EQ(d.muzzleSpeed, 5.5f);
  // One projectile field sets two members: the id, and whether that id names a bullet.
  EXPECT_EQ(d.projectileTypeId, 4097u);
  EXPECT_EQ(d.projectileIsBullet, 1);
  EXPECT_EQ(d.weaponClassId, 18u);
  EXPECT_FLOAT_EQ(d.valueU, 0.1f);
  EXPECT_FLOAT_EQ(d.minSpread, 0.02f);
  EXPECT_FLOAT_EQ(d.aiSpreadFactor, 1.75f);
  EXPECT_FLOAT_EQ(d.fireMoveSpeed, 0.3f);
  EXPECT_FLOAT_EQ(d.fireMoveAcceleration, 0.4f);
  EXPECT_EQ(d.valueV, 19);
  // The entry has no key for valueW; the 1 is the same default that the empty entry in the next
  // test gets.
  EXPECT_EQ(d.valueW, 1);
  EXPECT_EQ(d.pelletsPerShot, 8);
  EXPECT_EQ(d.maxRounds, 120);
  // Booleans by "not zero": 256 and 512 have a zero low byte and still count.
  EXPECT_EQ(d.flagA, 1);
  EXPECT_EQ(d.flagB, 1);
  EXPECT_EQ(d.flagC, 0);
  EXPECT_EQ(d.reloadOnlyWhenEmpty, 1);
  EXPECT_EQ(d.automatic, 1);
  EXPECT_FLOAT_EQ(d.valueY, 45.0f);
  EXPECT_EQ(d.stateWord, 0u);
  // The player block is found first, before any computer soldier's weapon of the same id.
  EXPECT_EQ(FindWeaponDefinition(40), &r->definition);
  EXPECT_EQ(PlayerWeaponType::FindDefinition(41), nullptr);
}

TEST_F(PlayerWeaponTypesStream, DefaultsOfAnEmptyEntry) {
  // Both entries carry nothing but an id, so what is read back below comes from the handlers'
  // defaults.
  ASSERT_TRUE(ReadTypes(R"({"weapons": [{"id": 42}], "arms": [{"id": 43}]})"));
  const PlayerWeaponRecord* r = PlayerWeaponType::FindRecord(42);
  ASSERT_NE(r, nullptr);
  EXPECT_FLOAT_EQ(r->zoomValue, 1.0f);
  // The sway defaults are not all zero: the second and third values start at 1.
  const float sway[5] = {0.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(r->swayValues[i], sway[i]) << i;
  // Both scales start at 1, the top of their allowed range, so an entry without these keys is not
  // slowed down to the floor.
  EXPECT_FLOAT_EQ(r->handlingScaleA, 1.0f);
  EXPECT_FLOAT_EQ(r->handlingScaleB, 1.0f);
  EXPECT_STREQ(r->name, "");
  EXPECT_EQ(r->muzzleParticleCount, 0u);
  ASSERT_NE(r->modelInstance, nullptr);
  EXPECT_EQ(r->modelInstance->shapeData, nullptr);
  const WeaponDefinition& d = r->definition;
  EXPECT_FLOAT_EQ(d.heatPerShot, 0.0f);
  // The limit is 1 although no key was given, which agrees with the end-of-entry rule for a weapon
  // without heat.
  EXPECT_FLOAT_EQ(d.heatLimit, 1.0f);
  EXPECT_EQ(d.valueW, 1);
  EXPECT_EQ(d.flagC, 1);
  EXPECT_EQ(d.projectileIsBullet, 0);
  EXPECT_EQ(d.projectileTypeId, 0u);
  const PlayerArmsRecord* arms = PlayerArmsType::FindRecord(43);
  ASSERT_NE(arms, nullptr);
  EXPECT_EQ(arms->typeKey, RQ::NameKey("PlayerArmsType").value);
  EXPECT_STREQ(arms->name, "");
  EXPECT_EQ(arms->animationSet, 0u);
}

TEST_F(PlayerWeaponTypesStream, HandlingScalesAreClampedAndNotANumberTakesTheFloor) {
  struct Row {
    const char* value;
    float scaleA;
    float scaleB;
  };
  // Each text is given to both keys, so one row tests two floors under the same ceiling of 1: 0.1
  // for scale A and 0.25 for scale B. With 0.2, A keeps 0.2 while B is raised to 0.25. NaN fails
  // every ordered comparison, so a clamp has to be written with care for it to end at the floor.
  const Row rows[] = {
      {"0.05", 0.1f, 0.25f}, {"0.1", 0.1f, 0.25f},  {"0.2", 0.2f, 0.25f},
      {"0.5", 0.5f, 0.5f},   {"2.0", 1.0f, 1.0f},   {"3.0", 1.0f, 1.0f},
      {"NaN", 0.1f, 0.25f},  {"-Infinity", 0.1f, 0.25f}, {"Infinity", 1.0f, 1.0f},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(ReadTypes(std::string(R"({"weapons": [{"id": 44, "move_speed_modifier": )") +
                          row.value + R"(, "handling_scale_b": )" + row.value + "}]}"));
    const PlayerWeaponRecord* r = PlayerWeaponType::FindRecord(44);
    ASSERT_NE(r, nullptr) << row.value;
    EXPECT_FLOAT_EQ(r->handlingScaleA, row.scaleA) << row.value;
    EXPECT_FLOAT_EQ(r->handlingScaleB, row.scaleB) << row.value;
    // The next row loads id 44 again; with the old record still in the table, the look-up could
    // return the previous row's scales.
    FreeAll();
  }
}

// The rule needs both heat values, so it is applied once the entry is complete. A heat per shot of
// exactly zero sets the limit back to 1 whatever the data says: 0.0 with a limit of 3.0 gives 1.0,
// while 0.5 with 3.0 keeps 3.0.
TEST_F(PlayerWeaponTypesStream, HeatLimitRuleAtTheEntryEnd) {
  struct Row {
    const char* fields;
    float heatPerShot;
    float heatLimit;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The texts start with a comma because they are pasted in right after the id.
  const Row rows[] = {
      {"", 0.0f, 1.0f},
      {R"(, "heat_per_shot": 0.5)", 0.5f, 1.0f},
      {R"(, "heat_per_shot": 0.0, "heat_limit": 3.0)", 0.0f, 1.0f},
      {R"(, "heat_limit": 3.0)", 0.0f, 1.0f},
      {R"(, "heat_per_shot": 0.5, "heat_limit": 3.0)", 0.5f, 3.0f},
      // A NaN is not zero: the data's limit stays.
      {R"(, "heat_per_shot": NaN, "heat_limit": 3.0)", nan, 3.0f},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(ReadTypes(std::string(R"({"weapons": [{"id": 45)") + row.fields + "}]}"));
    const WeaponDefinition* d = PlayerWeaponType::FindDefinition(45);
    ASSERT_NE(d, nullptr) << row.fields;
    // NaN is not equal to itself, so the float comparison would fail even on the right result.
    if (std::isnan(row.heatPerShot)) {
      EXPECT_TRUE(std::isnan(d->heatPerShot)) << row.fields;
    } else {
      EXPECT_FLOAT_EQ(d->heatPerShot, row.heatPerShot) << row.fields;
    }
    EXPECT_FLOAT_EQ(d->heatLimit, row.heatLimit) << row.fields;
    FreeAll();
  }
}

TEST_F(PlayerWeaponTypesStream, TheLaterProjectileKeyWinsAndNamesKeepThirtyOneBytes) {
  const std::string forty(40, 'w');
  // The raw "fields" list adds a second projectile key to each weapon. Weapon 46 has bullet 5
  // followed by 6 under the other key and ends as 6, not a bullet; weapon 47 has thrown 7 followed
  // by bullet 8 and ends as 8, a bullet. Id and flag must change together, or a weapon would keep
  // the id of one kind with the flag of the other.
  ASSERT_TRUE(ReadTypes(R"({"weapons": [{"id": 46, "name": ")" + forty + R"(",
      "projectile": {"key": "bullet", "id": 5},
      "fields": [{"key": "#aeb8f060", "type": 5, "u32": [6]}]},
      {"id": 47, "projectile": {"key": "thrown", "id": 7},
       "fields": [{"key": "ProjectileBullet", "type": 5, "u32": [8]}]}],
      "arms": [{"id": 48, "name": ")" + forty + R"(", "animation_set": 9}]})"));
  const PlayerWeaponRecord* a = PlayerWeaponType::FindRecord(46);
  const PlayerWeaponRecord* b = PlayerWeaponType::FindRecord(47);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->definition.projectileTypeId, 6u);
  EXPECT_EQ(a->definition.projectileIsBullet, 0);
  EXPECT_EQ(b->definition.projectileTypeId, 8u);
  EXPECT_EQ(b->definition.projectileIsBullet, 1);
  // Comparing whole strings also proves that a zero follows the 31st byte; a name that ran on
  // would be longer than the expected text.
  EXPECT_EQ(std::string(a->name), forty.substr(0, 31));
  const PlayerArmsRecord* arms = PlayerArmsType::FindRecord(48);
  ASSERT_NE(arms, nullptr);
  EXPECT_EQ(std::string(arms->name), forty.substr(0, 31));
  EXPECT_EQ(arms->animationSet, 9u);
}

TEST_F(PlayerWeaponTypesStream, NameFieldWithoutItsZeroStopsAtTheFieldsEnd) {
  // Five bytes and no terminating zero, followed by another field.
  ASSERT_TRUE(ReadTypes(R"({"weapons": [{"id": 49, "fields": [
      {"key": "#795a6533", "type": 2, "hex": "6b6e696665"},
      {"key": "AimType", "type": 5, "u32": [2]}]}]})"));
  const PlayerWeaponRecord* r = PlayerWeaponType::FindRecord(49);
  ASSERT_NE(r, nullptr);
  // The copy has to stop by the field's size. Searching for a zero would run on into the bytes of
  // the AimType field that follows.
  EXPECT_STREQ(r->name, "knife");
  // The field after the name still arrives, so the unterminated text did not upset the walk
  // through the entry.
  EXPECT_EQ(r->aimMode, 2u);
}

// Two numberings are compared here. The record index is the order of loading, and the network
// index is the rank among the sorted ids, which does not depend on that order. Id 30 is loaded
// first and is the largest, so it has record index 0 and network index 2.
TEST_F(PlayerWeaponTypesStream, NetworkIndicesFollowTheSortedIds) {
  ASSERT_TRUE(ReadTypes(R"({"weapons": [{"id": 30}, {"id": 10}, {"id": 20}]})"));
  EXPECT_EQ(PlayerWeaponType::GetNetIndex(10), -1);  // no table built yet
  PlayerWeaponType::BuildIndexTable();
  struct Row {
    uint32_t id;
    int32_t netIndex;
    int32_t recordIndex;
  };
  // Ids 25 and 0 are not loaded and give -1 in both numberings. Zero matters because the reverse
  // look-ups return it to say that there is no id.
  const Row rows[] = {{30, 2, 0}, {10, 0, 1}, {20, 1, 2}, {25, -1, -1}, {0, -1, -1}};
  for (const Row& row : rows) {
    EXPECT_EQ(PlayerWeaponType::GetNetIndex(row.id), row.netIndex) << row.id;
    EXPECT_EQ(PlayerWeaponType::IndexOf(row.id), row.recordIndex) << row.id;
    // The way back from index to id is tested for loaded ids; the others have -1, which is covered
    // below.
    if (row.netIndex >= 0) {
      EXPECT_EQ(PlayerWeaponType::GetIdByNetIndex(row.netIndex), row.id);
      EXPECT_EQ(PlayerWeaponType::GetRecordId(row.recordIndex), row.id);
      // For a player weapon the drop item type is the network index, not the record index or the
      // id, so it too depends on the table having been built.
      EXPECT_EQ(ResolveDropItemType(static_cast<int32_t>(row.id)), row.netIndex);
    }
  }
  // One below the range, the first index past the three records, the last place of a table of 32,
  // the first place past it, and a number far outside.
  for (int32_t index : {-1, 3, 31, 32, 1000}) {
    EXPECT_EQ(PlayerWeaponType::GetIdByNetIndex(index), 0u) << index;
  }
  EXPECT_EQ(PlayerWeaponType::GetRecordId(3), 0u);
  EXPECT_EQ(PlayerWeaponType::GetRecordId(-1), 0u);
  EXPECT_EQ(ResolveDropItemType(25), -1);
  // Ids sort as unsigned numbers.
  FreeAll();
  // Read as a signed number, 4294967295 would be -1 and sort before 1; the expected indices are
  // the other way round.
  ASSERT_TRUE(ReadTypes(R"({"weapons": [{"id": 4294967295}, {"id": 1}]})"));
  // The table does not follow the records by itself: after new ones are loaded it has to be built
  // again before indices are asked for.
  PlayerWeaponType::BuildIndexTable();
  EXPECT_EQ(PlayerWeaponType::GetNetIndex(1), 0);
  EXPECT_EQ(PlayerWeaponType::GetNetIndex(0xffffffffu), 1);
  // Level unload: no records, no indices.
  FreeAll();
  EXPECT_EQ(PlayerWeaponType::GetNetIndex(1), -1);
  EXPECT_EQ(PlayerWeaponType::GetIdByNetIndex(0), 0u);
}

TEST_F(PlayerWeaponTypesStream, PastThirtyTwoRecordsTheRestGetNoIndexAndOneWarning) {
  std::string weapons = "[";
  for (int i = 0; i < 34; ++i) {
    // The ids run downwards from 100 to 67, so the order of loading is the reverse of the sorted
    // order and the two cannot be mistaken for each other.
    weapons += (i ? ", " : "") + ("{\"id\": " + std::to_string(100 - i) + "}");
  }
  weapons += "]";
  ASSERT_TRUE(ReadTypes("{\"weapons\": " + weapons + "}"));
  // All 34 records are loaded and can be found; the limit of 32 concerns the network index alone.
  ASSERT_EQ(PlayerWeaponType::GetCount(), 34);
  // The warning comes from building the table, not from reading the stream, so it is caught from
  // standard output here and not looked for in output_.
  testing::internal::CaptureStdout();
  PlayerWeaponType::BuildIndexTable();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("WARNING: 34 player weapon types, only 32 have a network index"),
            std::string::npos)
      << out;
  // The first 32 records (ids 100 down to 69) sorted; 68 and 67 have none.
  EXPECT_EQ(PlayerWeaponType::GetNetIndex(69), 0);
  EXPECT_EQ(PlayerWeaponType::GetNetIndex(100), 31);
  // The cut is made by order of loading, before the sort. Were it made afterwards, 67 and 68 would
  // have indices 0 and 1, and 99 and 100 would have none.
  EXPECT_EQ(PlayerWeaponType::GetNetIndex(68), -1);
  EXPECT_EQ(PlayerWeaponType::GetNetIndex(67), -1);
  EXPECT_EQ(PlayerWeaponType::GetIdByNetIndex(31), 100u);
  EXPECT_EQ(PlayerWeaponType::GetIdByNetIndex(32), 0u);
  // Rebuilt for the same records, the table warns no more.
  testing::internal::CaptureStdout();
  PlayerWeaponType::BuildIndexTable();
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("WARNING"), std::string::npos);
}

TEST_F(PlayerWeaponTypesStream, DisplayNameOnlyForALoadedId) {
  ASSERT_TRUE(ReadTypes(R"({"weapons": [{"id": 50, "display_name_id": 0}]})"));
  EXPECT_EQ(PlayerWeaponType::GetDisplayName(51), nullptr);
  // String id 0 has no text either.
  EXPECT_EQ(PlayerWeaponType::GetDisplayName(50), nullptr);
  // The same id is loaded again with another name id, so the first record has to go.
  FreeAll();
  ASSERT_TRUE(ReadTypes(R"({"weapons": [{"id": 50, "display_name_id": 1234}]})"));
  // This asks for some text and does not say which.
  EXPECT_NE(PlayerWeaponType::GetDisplayName(50), nullptr);
}

// The weapon objects' names of the tables' room and release, and of the display name.
TEST_F(PlayerWeaponTypesStream, TheRecordNamesOfTheWeaponObjectsAreTheTablesOwn) {
  const uint32_t typeKey = RQ::NameKey("PlayerArmsType").value;
  // The handler is called directly, without a stream, so the test alone decides how much room
  // there is and which entries are opened.
  RQ::CResourceTypeHandler* handler = PlayerArmsType::Handler();
  // No summary: the room comes from the allocation alone, and only that much.
  ASSERT_TRUE(AllocArmsTypeRecords(2));
  // An entry takes its place through a begin and an end with the same id. After two such pairs
  // both places are used.
  for (uint32_t id : {71u, 72u}) {
    ASSERT_TRUE(handler->OnEntryBegin(&typeKey, id));
    handler->OnEntryEnd(&typeKey, id);
  }
  // The third entry is refused at its begin, and the count stays at the two that were completed.
  EXPECT_FALSE(handler->OnEntryBegin(&typeKey, 73));
  EXPECT_EQ(PlayerArmsType::GetCount(), 2);
  FreeArmsTypeRecords();
  EXPECT_EQ(PlayerArmsType::GetCount(), 0);
  ASSERT_TRUE(ReadTypes(R"({"weapons": [{"id": 50, "display_name_id": 1234}]})"));
  EXPECT_EQ(GetWeaponDisplayName(50), PlayerWeaponType::GetDisplayName(50));
  EXPECT_EQ(GetWeaponDisplayName(51), nullptr);
  FreeWeaponTypeRecords();
  EXPECT_EQ(PlayerWeaponType::GetCount(), 0);
  // Without a registered handler the allocation reports failure. The type is registered again
  // afterwards for TearDown.
  PlayerArmsType::Unregister();
  EXPECT_FALSE(AllocArmsTypeRecords(1));
  PlayerArmsType::Register();
}

TEST_F(PlayerWeaponTypesStream, EntriesBeyondTheSummaryAreRefusedAndLaterSummariesAddRoom) {
  // The summary is written by hand here and announces one record of each type while the entries
  // hold two. The read as a whole still succeeds: a refused entry is skipped, and a summary line
  // for a type that has no handler does no harm.
  ASSERT_TRUE(ReadStream(R"({"summary": [{"type": "PlayerWeaponType", "count": 1},
                                         {"type": "PlayerArmsType", "count": 1},
                                         {"type": "UnknownType", "count": 2}],
      "player_weapon_types": {"weapons": [{"id": 1, "aim_type": 5}, {"id": 2}],
                              "arms": [{"id": 3}, {"id": 4}]}})"));
  EXPECT_EQ(PlayerWeaponType::GetCount(), 1);
  EXPECT_EQ(PlayerArmsType::GetCount(), 1);
  EXPECT_EQ(PlayerWeaponType::FindRecord(2), nullptr);
  EXPECT_EQ(PlayerArmsType::FindRecord(4), nullptr);
  // The message gives the id as eight hexadecimal digits, so id 2 appears as 00000002.
  EXPECT_NE(output_.find("PlayerWeaponType - record 00000002 refused: only 1 announced"),
            std::string::npos)
      << output_;
  EXPECT_NE(output_.find("PlayerArmsType - record 00000004 refused: only 1 announced"),
            std::string::npos)
      << output_;
  // The address is kept so that it can be compared after the second stream has been read.
  const PlayerWeaponRecord* first = PlayerWeaponType::FindRecord(1);
  ASSERT_NE(first, nullptr);
  // A second stream adds a block; the first record stays where weapons point.
  ASSERT_TRUE(ReadTypes(R"({"weapons": [{"id": 5}, {"id": 6}]})"));
  // One record from the first stream and two from the second; the refused id 2 has not been
  // counted.
  EXPECT_EQ(PlayerWeaponType::GetCount(), 3);
  EXPECT_EQ(PlayerWeaponType::FindRecord(1), first);
  EXPECT_EQ(first->aimMode, 5u);
  // This pointer leads back into the record itself. If the table moved its records in order to
  // grow, it would still point to the old place, and so would any weapon that holds the record's
  // firing block.
  EXPECT_EQ(first->modelInstance, &first->model);
  // The look-up goes on into the added block and does not stop at the first one.
  EXPECT_NE(PlayerWeaponType::FindRecord(6), nullptr);
}

TEST_F(PlayerWeaponTypesStream, FieldsOfNoOpenEntryAreIgnored) {
  // Announces room for one record. Id 62 takes it below, which is why the last entry is refused.
  const RQ::TypeSummaryCount one{1, -1};
  const uint32_t typeKey = RQ::NameKey("PlayerWeaponType").value;
  RQ::CResourceTypeHandler* handler = PlayerWeaponType::Handler();
  handler->OnTypeSummary(&typeKey, &one);
  uint8_t bytes[16] = {};
  // A field built by hand: it starts with the AimType key and type 5, the type the JSON entries
  // above use for u32 values.
  const uint32_t words[4] = {PlayerWeaponKey::kAimType, 5, 4, 12};
  std::memcpy(bytes, words, sizeof words);
  const RQ::FieldRecord* field = reinterpret_cast<const RQ::FieldRecord*>(bytes);
  // No entry has been begun, so neither this field nor the end that follows may create or count a
  // record.
  handler->OnField(&typeKey, 61, &field);
  handler->OnEntryEnd(&typeKey, 61);
  EXPECT_EQ(PlayerWeaponType::GetCount(), 0);
  ASSERT_TRUE(handler->OnEntryBegin(&typeKey, 62));
  // The open entry is 62, so a field that arrives under id 63 must not reach its record. The next
  // call has the right id but no field at all and has to be tolerated as well.
  handler->OnField(&typeKey, 63, &field);
  handler->OnField(&typeKey, 62, nullptr);
  handler->OnEntryEnd(&typeKey, 62);
  ASSERT_NE(PlayerWeaponType::FindRecord(62), nullptr);
  // The aim mode is still at its default, so none of the stray calls wrote to the record.
  EXPECT_EQ(PlayerWeaponType::FindRecord(62)->aimMode, 0u);
  // No room is left: the next entry is refused.
  EXPECT_FALSE(handler->OnEntryBegin(&typeKey, 64));
}

}  // namespace
