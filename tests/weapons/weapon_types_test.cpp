// Weapon and projectile type records that the data-set generator writes
// (tools/datagen/weapontypes.py), read through the real resource stream reader: every key,
// the defaults, the projectile keys by game kind, the muzzle particles, the modifier
// operations and lists, entries beyond the summary, a second summary, and fields that come
// before any entry.

#include "weapons/weapon_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/resource_types.h"
#include "loading/datagen_files.h"
#include "loading/stream_reading.h"
#include "platform/print.h"
#include "weapons/projectiles.h"
#include "weapons/weapon_services.h"

namespace {

// Answers the game-kind question from a plain field, so a test can switch kind between two reads
// without registering another services object. It starts as false, so a test that leaves it alone
// reads its data with the _sp projectile keys in force.
class WeaponTypesServices : public WeaponServices {
 public:
  bool IsMultiplayer() override { return multiplayer; }
  bool multiplayer = false;
};

uint32_t WeaponTypesFloatWord(float value) {
  uint32_t word = 0;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

// Tunables 7 (add 2.5) and 8 (set the word 3); no other id has one.
bool WeaponTypesFindTunable(uint32_t id, WeaponTunable* out) {
  // The first member is the kind and the second the operation: the modifier test reads back
  // operation 1 for tunable 7 and kind 1 for tunable 8.
  if (id == 7) {
    *out = WeaponTunable{0, 1, WeaponTypesFloatWord(2.5f)};
    return true;
  }
  if (id == 8) {
    *out = WeaponTunable{1, 0, 3};
    return true;
  }
  // Leaves *out untouched; the false result alone tells the caller there is no tunable. The
  // modifier test relies on this with id 99, whose operation must not be stored.
  return false;
}

// Gives each test registered handlers, a game kind, a tunable table and empty type tables. The
// handlers, tables and hooks are global and outlive the fixture object, so whatever SetUp installs
// has to be taken out again in TearDown.
class WeaponTypesStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // The resource type registry has to be up before the handlers register with it, and it is shut
    // down only after they have unregistered.
    RQ::ResourceTypes_Init();
    ProjectileBulletType_Register(&context_);
    ThrownBulletType_Register();
    WeaponTypes_Register();
    // The services object is a member of the fixture, so the global pointer to it must be cleared
    // before the fixture is destroyed.
    SetWeaponServices(&services_);
    WeaponModifiers_SetTunableFinder(WeaponTypesFindTunable);
    // The general channel is on so that messages printed during a read can turn up in output_,
    // where the refusal test searches for them.
    PRINT_setchannel(kPrintChannelGeneral, true);
  }
  void TearDown() override {
    PRINT_setchannel(kPrintChannelGeneral, false);
    WeaponModifiers_SetTunableFinder(nullptr);
    SetWeaponServices(nullptr);
    // Two releases are needed: this one empties the enemy weapon and modifier tables, while bullet
    // and thrown types belong to the ProjectileManager singleton. Records left in either place
    // would upset the counts in the next test.
    WeaponTypes_Release();
    ProjectileManager::Instance().ReleaseTypes();
    WeaponTypes_Unregister();
    ThrownBulletType_Unregister();
    ProjectileBulletType_Unregister();
    RQ::ResourceTypes_Shutdown();
  }

  // Reads one level stream of that description through the reader.
  bool ReadStream(const std::string& stream) {
    // Wraps the description as the one file level_a.str and generates it, then reads that same
    // name back. A false result means the read failed, hence the ASSERT_TRUE around the calls in
    // the tests.
    data_.Generate("{\"level_a.str\": {\"stream\": " + stream + "}}");
    return streamtest::ReadStreamFile("level_a.str", &output_);
  }
  // The text in extra is spliced in after the weapon types value, inside the same outer object, so
  // it must begin with a comma to keep the description well formed.
  bool ReadTypes(const std::string& weaponTypes, const std::string& extra = "") {
    return ReadStream("{\"weapon_types\": " + weaponTypes + extra + "}");
  }

  // Only the address matters: it is the context handed to the bullet type's registration and
  // compared again in the handler test.
  int context_ = 0;
  WeaponTypesServices services_;
  datagen::GeneratedDataRoot data_;
  std::string output_;
};

TEST_F(WeaponTypesStream, FourHandlersAreFoundUnderTheirNamesUntilUnregistered) {
  struct Row {
    const char* name;
    RQ::CResourceTypeHandler* handler;
  };
  // The handler pointers are fetched once, before anything is unregistered, so the second loop can
  // still compare against them.
  const Row rows[] = {{"ProjectileBulletType", ProjectileBulletType_Handler()},
                      {"ThrownBulletType", ThrownBulletType_Handler()},
                      {"EnemyWeaponType", EnemyWeaponType_Handler()},
                      {"WeaponModifierType", WeaponModifierType_Handler()}};
  for (const Row& row : rows) {
    const uint32_t* keyRef = nullptr;
    ASSERT_NE(row.handler, nullptr) << row.name;
    EXPECT_EQ(RQ::ResourceTypes_Find(RQ::NameKey(row.name).value, &keyRef), row.handler)
        << row.name;
  }
  // The bullet type keeps the context it was given, unread.
  EXPECT_EQ(ProjectileBulletType_Context(), &context_);
  ProjectileBulletType_Unregister();
  ThrownBulletType_Unregister();
  WeaponTypes_Unregister();
  EXPECT_EQ(ProjectileBulletType_Context(), nullptr);
  for (const Row& row : rows) {
    const uint32_t* keyRef = nullptr;
    // Compares with the old handler rather than with null, so the test does not depend on what the
    // lookup returns for an unregistered name.
    EXPECT_NE(RQ::ResourceTypes_Find(RQ::NameKey(row.name).value, &keyRef), row.handler)
        << row.name;
  }
  // Registered again, so that the fixture's teardown finds them.
  ProjectileBulletType_Register(nullptr);
  ThrownBulletType_Register();
  WeaponTypes_Register();
}

TEST_F(WeaponTypesStream, BulletTypesTakeEveryKeyAndKeepTheirDefaults) {
  ASSERT_TRUE(ReadTypes(R"({"bullets": [
      {"id": 11, "damage": 35.0, "value_a": 0.5, "timer": 4.0, "lifetime": 0.5, "value_b": 7.0},
      {"id": 12}]})"));
  ProjectileManager& manager = ProjectileManager::Instance();
  EXPECT_EQ(manager.BulletTypeCount(), 2);
  const ProjectileBulletType* full = manager.FindBulletType(11);
  ASSERT_NE(full, nullptr);
  EXPECT_FLOAT_EQ(full->damage, 35.0f);
  EXPECT_FLOAT_EQ(full->valueA, 0.5f);
  // Unlike lifetime, the timer is stored as given: 4.0 stays 4.0.
  EXPECT_FLOAT_EQ(full->timer, 4.0f);
  // The rate is 59.94 ticks a second: 0.5 * 59.94 = 29.97. The default of 179.82 checked below is
  // three seconds at the same rate.
  EXPECT_FLOAT_EQ(full->lifetime, 29.97f);  // seconds into ticks
  EXPECT_FLOAT_EQ(full->valueB, 7.0f);
  const ProjectileBulletType* plain = manager.FindBulletType(12);
  ASSERT_NE(plain, nullptr);
  EXPECT_FLOAT_EQ(plain->damage, 100.0f);
  EXPECT_FLOAT_EQ(plain->valueA, 1.0f);
  EXPECT_FLOAT_EQ(plain->timer, 0.0f);
  EXPECT_FLOAT_EQ(plain->lifetime, 179.82f);
  EXPECT_FLOAT_EQ(plain->valueB, 2.0f);
  // The enemy weapon record carries its type's name key in this word, but a bullet record leaves
  // it zero.
  EXPECT_EQ(plain->typeWord, 0u);
  EXPECT_EQ(manager.FindBulletType(13), nullptr);
}

TEST_F(WeaponTypesStream, ThrownTypesTakeEveryKeyAndTheirFlagBits) {
  ASSERT_TRUE(ReadTypes(R"({"thrown": [
      {"id": 21, "model": 77, "value_c": -3, "min_throw_speed": 4.0, "max_throw_speed": 22.0,
       "friction": 0.3, "restitution": 0.25, "damage": 250.0, "radius": 8.0, "fuse": 2.0,
       "carried_word": 9, "timed_fuse": false, "explodes_on_contact": true, "falls": false,
       "spins": true, "flag_4": false, "flag_5": true, "flag_6": true},
      {"id": 22}]})"));
  ProjectileManager& manager = ProjectileManager::Instance();
  const ThrownBulletType* full = manager.FindThrownBulletType(21);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->modelId, 77u);
  // A negative number checks that the value keeps its sign on the way through the stream.
  EXPECT_EQ(full->valueC, -3);
  EXPECT_FLOAT_EQ(full->minThrowSpeed, 4.0f);
  EXPECT_FLOAT_EQ(full->maxThrowSpeed, 22.0f);
  EXPECT_FLOAT_EQ(full->friction, 0.3f);
  EXPECT_FLOAT_EQ(full->restitution, 0.25f);
  EXPECT_FLOAT_EQ(full->damage, 250.0f);
  EXPECT_FLOAT_EQ(full->radius, 8.0f);
  // The fuse is converted like a bullet's lifetime: 2.0 * 59.94 = 119.88.
  EXPECT_FLOAT_EQ(full->fuse, 119.88f);
  EXPECT_EQ(full->carriedWord, 9);
  // The bits follow the order of the keys, from timed_fuse at bit 0 to flag_6 at bit 6. The true
  // ones are explodes_on_contact, spins, flag_5 and flag_6, so 0x02 + 0x08 + 0x20 + 0x40 = 0x6a.
  EXPECT_EQ(full->flags, 0x6a);  // bits 1, 3, 5, 6
  EXPECT_EQ(full->lightId, 0u);  // no key loads it
  const ThrownBulletType* plain = manager.FindThrownBulletType(22);
  ASSERT_NE(plain, nullptr);
  // The defaults are bits 0, 2, 3 and 4: timed_fuse, falls, spins and flag_4. The full record
  // above turns three of these off, which shows that a false value clears a default bit and is not
  // merely skipped.
  EXPECT_EQ(plain->flags, 0x1d);
  EXPECT_FLOAT_EQ(plain->maxThrowSpeed, 100.0f);
  EXPECT_FLOAT_EQ(plain->friction, 0.45f);
  EXPECT_FLOAT_EQ(plain->restitution, 0.5f);
  EXPECT_FLOAT_EQ(plain->radius, 5.0f);
  EXPECT_FLOAT_EQ(plain->fuse, 179.82f);
  EXPECT_FLOAT_EQ(plain->speedScale, 1.0f);
}

TEST_F(WeaponTypesStream, EnemyWeaponTakesEveryKeyIntoItsRecordAndFiringBlock) {
  ASSERT_TRUE(ReadTypes(R"({"enemy": [
      {"id": 31, "muzzle_flash_scale": 1.5, "muzzle_flash_mesh": 901,
       "dropped_player_weapon": 41, "dropped_mp_player_weapon": 42,
       "clip_size": 65566, "refire_delay": 65535, "heat_per_shot": 0.25, "heat_limit": 3.0,
       "muzzle_speed": 5.5, "weapon_class": 3, "value_u": 0.1, "min_spread": 0.02,
       "ai_spread_factor": 1.75, "value_v": 6, "pellets": 8, "max_rounds": 120,
       "flag_a": 5, "flag_b": 1, "automatic": 2, "value_y": 45.0,
       "particles": ["SPARK_A", "SPARK_B", "SPARK_C"],
       "projectile": {"key": "bullet_sp", "id": 11}}]})"));
  ASSERT_EQ(EnemyWeaponType_Count(), 1);
  const EnemyWeaponType* r = EnemyWeaponType::Find(31);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->typeWord, RQ::NameKey("EnemyWeaponType").value);
  EXPECT_FLOAT_EQ(r->muzzleFlashScale, 1.5f);
  EXPECT_EQ(r->muzzleFlashMesh, 901u);
  EXPECT_EQ(r->droppedPlayerWeapon, 41u);
  EXPECT_EQ(r->droppedMPPlayerWeapon, 42u);
  // Two particles are held; the third is ignored.
  ASSERT_EQ(r->muzzleParticleCount, 2u);
  EXPECT_EQ(r->muzzleParticles[0], RQ::NameKey("SPARK_A").value);
  EXPECT_EQ(r->muzzleParticles[1], RQ::NameKey("SPARK_B").value);
  const WeaponDefinition& d = r->definition;
  EXPECT_EQ(d.typeId, 31u);
  EXPECT_EQ(d.clipSize, 30);       // the low 16 bits of 0x1001e
  EXPECT_EQ(d.refireDelay, -1);    // 0xffff as a signed 16-bit value
  EXPECT_FLOAT_EQ(d.heatPerShot, 0.25f);
  EXPECT_FLOAT_EQ(d.heatLimit, 3.0f);
  EXPECT_FLOAT_EQ(d.muzzleSpeed, 5.5f);
  EXPECT_EQ(d.weaponClassId, 3u);
  EXPECT_FLOAT_EQ(d.valueU, 0.1f);
  EXPECT_FLOAT_EQ(d.minSpread, 0.02f);
  EXPECT_FLOAT_EQ(d.aiSpreadFactor, 1.75f);
  EXPECT_EQ(d.valueV, 6);
  // The description has no key for valueW, nor for flagC below, so both lines check defaults among
  // loaded values.
  EXPECT_EQ(d.valueW, 1);
  EXPECT_EQ(d.pelletsPerShot, 8);
  EXPECT_EQ(d.maxRounds, 120);
  // Flags are reduced to 0 or 1 when loaded: flag_a was given as 5 and automatic as 2, and both
  // read back as 1.
  EXPECT_EQ(d.flagA, 1);
  EXPECT_EQ(d.flagB, 1);
  EXPECT_EQ(d.flagC, 1);
  EXPECT_EQ(d.automatic, 1);
  EXPECT_FLOAT_EQ(d.valueY, 45.0f);
  EXPECT_EQ(d.projectileTypeId, 11u);
  // The bullet_sp key sets both the id and this marker, and it counts here because the services
  // report a game that is not multiplayer.
  EXPECT_EQ(d.projectileIsBullet, 1);
  EXPECT_EQ(d.stateWord, 0u);
  EXPECT_EQ(d.modelInstance, nullptr);
  // The lookup returns the address of the block inside the enemy record, not a copy, so the
  // pointer is good only as long as that record is.
  EXPECT_EQ(FindWeaponDefinition(31), &r->definition);
  EXPECT_EQ(FindWeaponDefinition(32), nullptr);
}

TEST_F(WeaponTypesStream, ZeroHeatPerShotForcesTheHeatLimitToOne) {
  ASSERT_TRUE(ReadTypes(R"({"enemy": [{"id": 33, "heat_limit": 9.0},
                                       {"id": 34, "heat_limit": 9.0, "heat_per_shot": 0.5}]})"));
  // Weapon 33 names no heat per shot, so its value stays zero and the 9.0 it asked for is replaced
  // by 1.0. Weapon 34 has the same limit with a non-zero heat per shot and keeps it.
  EXPECT_FLOAT_EQ(EnemyWeaponType::Find(33)->definition.heatLimit, 1.0f);
  EXPECT_FLOAT_EQ(EnemyWeaponType::Find(34)->definition.heatLimit, 9.0f);
}

TEST_F(WeaponTypesStream, ProjectileKeysCountOnlyInTheirGameKind) {
  struct Row {
    const char* key;
    bool multiplayer;
    uint32_t id;
    uint8_t isBullet;
  };
  // A key of the wrong game kind leaves the defaults, id 0 and isBullet 1. A 1 in the last column
  // therefore proves nothing by itself; the id tells a bullet key that was taken from one that was
  // ignored.
  const Row rows[] = {
      {"bullet_sp", false, 51, 1}, {"thrown_sp", false, 51, 0},
      {"bullet_mp", false, 0, 1},  {"thrown_mp", false, 0, 1},
      {"bullet_sp", true, 0, 1},   {"thrown_sp", true, 0, 1},
      {"bullet_mp", true, 51, 1},  {"thrown_mp", true, 51, 0},
  };
  for (const Row& row : rows) {
    // Set before the read, because the expected result depends on the kind in force while the keys
    // are loaded. The services object is already installed, so changing the field is enough.
    services_.multiplayer = row.multiplayer;
    ASSERT_TRUE(ReadTypes(std::string(R"({"enemy": [{"id": 35, "projectile": {"key": ")") +
                          row.key + R"(", "id": 51}}]})"));
    const EnemyWeaponType* r = EnemyWeaponType::Find(35);
    ASSERT_NE(r, nullptr) << row.key;
    EXPECT_EQ(r->definition.projectileTypeId, row.id) << row.key << " mp " << row.multiplayer;
    EXPECT_EQ(r->definition.projectileIsBullet, row.isBullet)
        << row.key << " mp " << row.multiplayer;
    // The eight rows reuse id 35, so the table is emptied each time; otherwise Find could return
    // the record of an earlier row.
    WeaponTypes_Release();
  }
}

TEST_F(WeaponTypesStream, ModifierKeepsTwelveOperationsWithTunablesAndSixListValues) {
  // Thirteen operations with a tunable (the thirteenth is dropped) and one without.
  std::string operations;
  for (int i = 0; i < 13; ++i) {
    operations += std::string(i ? ", " : "") + R"({"field": "muzzle_speed", "tunable": 7})";
  }
  // The operation without a tunable goes first on purpose. If it took a slot, operations[0] would
  // be clip_size and one fewer muzzle_speed would fit; instead, of the fourteen operations given,
  // the twelve stored are all muzzle_speed.
  operations = R"({"field": "clip_size", "tunable": 99}, )" + operations;
  ASSERT_TRUE(ReadTypes(R"({"modifiers": [{"id": 61, "value_e": 4, "priority": 3,
      "operations": [)" + operations + R"(],
      "list_a": [1, 2, 3, 4, 5, 6, 7, 8], "list_b": [9, 10]},
      {"id": 62, "operations": [{"field": "flag_b", "tunable": 8}]}]})"));
  ASSERT_EQ(WeaponModifierType_Count(), 2);
  const WeaponModifier* m = WeaponModifierType::Find(61);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->valueE, 4u);
  EXPECT_EQ(m->priority, 3u);
  ASSERT_EQ(m->operationCount, kModifierOperations);
  for (int i = 0; i < m->operationCount; ++i) {
    EXPECT_EQ(m->operations[i].fieldKey, WeaponKey::kMuzzleSpeed);
    EXPECT_EQ(m->operations[i].operation, 1u);
    EXPECT_FLOAT_EQ(m->operations[i].Value(), 2.5f);
  }
  // Eight values were given and six are kept, so the last one held is listA[5] = 6; 7 and 8 are
  // dropped.
  ASSERT_EQ(m->listACount, kModifierListValues);
  EXPECT_EQ(m->listA[5], 6u);
  ASSERT_EQ(m->listBCount, 2);
  EXPECT_EQ(m->listB[1], 10u);
  const WeaponModifier* flag = WeaponModifierType::Find(62);
  ASSERT_NE(flag, nullptr);
  ASSERT_EQ(flag->operationCount, 1);
  EXPECT_EQ(flag->operations[0].fieldKey, WeaponKey::kFlagB);
  EXPECT_EQ(flag->operations[0].kind, 1u);
  // The tunable's word is kept as it came. Unlike a flag key on an enemy weapon, the 3 is not
  // reduced to 1 when the modifier is loaded.
  EXPECT_EQ(flag->operations[0].valueWord, 3u);
}

TEST_F(WeaponTypesStream, WithoutATunableTableNoOperationIsStored) {
  // Tunable 7 would be found by the fixture's finder, so the missing finder is what drops the
  // operation. The record itself must still load, with its priority.
  WeaponModifiers_SetTunableFinder(nullptr);
  ASSERT_TRUE(ReadTypes(R"({"modifiers": [{"id": 63, "priority": 1,
      "operations": [{"field": "clip_size", "tunable": 7}]}]})"));
  ASSERT_NE(WeaponModifierType::Find(63), nullptr);
  EXPECT_EQ(WeaponModifierType::Find(63)->operationCount, 0);
  EXPECT_EQ(WeaponModifierType::Find(63)->priority, 1u);
}

TEST_F(WeaponTypesStream, EntriesBeyondTheSummaryAreRefusedWithTheirFields) {
  struct Row {
    const char* type;
    const char* records;
    // A plain function pointer is enough here: the lambdas below capture nothing and convert to
    // it, and the two weapon count functions fit directly.
    int32_t (*count)();
  };
  const Row rows[] = {
      {"ProjectileBulletType", R"("bullets": [{"id": 1, "damage": 5.0}, {"id": 2, "damage": 6.0}])",
       [] { return ProjectileManager::Instance().BulletTypeCount(); }},
      {"ThrownBulletType", R"("thrown": [{"id": 1, "radius": 5.0}, {"id": 2, "radius": 6.0}])",
       [] { return ProjectileManager::Instance().ThrownTypeCount(); }},
      {"EnemyWeaponType", R"("enemy": [{"id": 1, "clip_size": 5}, {"id": 2, "clip_size": 6}])",
       EnemyWeaponType_Count},
      {"WeaponModifierType",
       R"("modifiers": [{"id": 1, "priority": 5}, {"id": 2, "priority": 6}])",
       WeaponModifierType_Count},
  };
  for (const Row& row : rows) {
    // The reader reads as many entries as the summary announces in all: a second type's
    // count lets the type's second entry through.
    ASSERT_TRUE(ReadStream(std::string(R"({"summary": [{"type": ")") + row.type +
                           R"(", "count": 1}, {"type": "UnknownType", "count": 1}],
                           "weapon_types": {)" + row.records + "}}"));
    // With one entry announced for this type and one for UnknownType, the reader goes on to the
    // second record, and it is the type's own limit of one that refuses it.
    EXPECT_EQ(row.count(), 1) << row.type;
    // The refused id is printed as eight digits with leading zeros, so record 2 appears as
    // 00000002.
    EXPECT_NE(output_.find(std::string(row.type) + " - record 00000002 refused: only 1 announced"),
              std::string::npos)
        << output_;
    // Both stores are emptied whichever type the row loaded, so the next row starts from a count
    // of zero.
    WeaponTypes_Release();
    ProjectileManager::Instance().ReleaseTypes();
  }
  EXPECT_EQ(EnemyWeaponType::Find(2), nullptr);
}

TEST_F(WeaponTypesStream, ASecondSummaryAddsRoomAndEarlierRecordsStayInPlace) {
  ASSERT_TRUE(ReadTypes(R"({"enemy": [{"id": 71, "clip_size": 5}],
                           "bullets": [{"id": 81, "damage": 1.0}]})"));
  // These addresses are taken before the second stream and compared after it. Code may hold
  // pointers to records across a later load, so making room for more must not move the ones
  // already there.
  const EnemyWeaponType* first = EnemyWeaponType::Find(71);
  const ProjectileBulletType* firstBullet = ProjectileManager::Instance().FindBulletType(81);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(firstBullet, nullptr);
  // A second stream, announcing its entries twice over.
  ASSERT_TRUE(ReadStream(R"({"summary": [{"type": "EnemyWeaponType", "count": 1},
                                         {"type": "EnemyWeaponType", "count": 1},
                                         {"type": "ProjectileBulletType", "count": 1}],
                             "weapon_types": {"enemy": [{"id": 72}, {"id": 73}],
                                              "bullets": [{"id": 82}]}})"));
  // The two summary rows for the same type add up: one record from the first stream plus room for
  // 1 + 1 more gives three. Had the second row replaced the first, record 73 would have been
  // refused.
  EXPECT_EQ(EnemyWeaponType_Count(), 3);
  EXPECT_EQ(EnemyWeaponType::Find(71), first);
  EXPECT_EQ(first->definition.clipSize, 5);
  EXPECT_NE(EnemyWeaponType::Find(73), nullptr);
  EXPECT_EQ(ProjectileManager::Instance().FindBulletType(81), firstBullet);
  EXPECT_NE(ProjectileManager::Instance().FindBulletType(82), nullptr);
}

// The handlers fed directly: a field with no entry open, or of another entry, changes nothing.
TEST_F(WeaponTypesStream, FieldsBeforeAnyEntryOrOfAnotherEntryAreIgnored) {
  const RQ::TypeSummaryCount one{1, -1};
  const uint32_t typeKey = RQ::NameKey("EnemyWeaponType").value;
  RQ::CResourceTypeHandler* enemy = EnemyWeaponType_Handler();
  // The summary comes first because it makes the room that entry 92 needs below; an entry beyond
  // the announced count is refused.
  enemy->OnTypeSummary(&typeKey, &one);
  // {key, type 5, size 4, value 12}
  uint8_t bytes[16] = {};
  const uint32_t words[4] = {WeaponKey::kClipSize, 5, 4, 12};
  std::memcpy(bytes, words, sizeof words);
  const RQ::FieldRecord* field = reinterpret_cast<const RQ::FieldRecord*>(bytes);
  // No OnEntryBegin has been called for 91, so neither the field nor the end call may create a
  // record.
  enemy->OnField(&typeKey, 91, &field);
  enemy->OnEntryEnd(&typeKey, 91);
  EXPECT_EQ(EnemyWeaponType_Count(), 0);
  ASSERT_TRUE(enemy->OnEntryBegin(&typeKey, 92));
  // Entry 92 is open but the field names 93. The clip size of 92 must stay 0 instead of becoming
  // 12, and no record 93 may appear.
  enemy->OnField(&typeKey, 93, &field);
  enemy->OnEntryEnd(&typeKey, 92);
  ASSERT_NE(EnemyWeaponType::Find(92), nullptr);
  EXPECT_EQ(EnemyWeaponType::Find(92)->definition.clipSize, 0);
  EXPECT_EQ(EnemyWeaponType::Find(93), nullptr);

  const uint32_t bulletKey = RQ::NameKey("ProjectileBulletType").value;
  RQ::CResourceTypeHandler* bullets = ProjectileBulletType_Handler();
  // The bullet handler gets the field with neither a summary nor an open entry, so it has no
  // record to write to and must leave the manager's table empty.
  bullets->OnField(&bulletKey, 94, &field);
  EXPECT_EQ(ProjectileManager::Instance().BulletTypeCount(), 0);
}

TEST_F(WeaponTypesStream, ReleaseEmptiesBothWeaponTables) {
  ASSERT_TRUE(ReadTypes(R"({"enemy": [{"id": 95}], "modifiers": [{"id": 96}]})"));
  EXPECT_EQ(EnemyWeaponType_Count(), 1);
  EXPECT_EQ(WeaponModifierType_Count(), 1);
  WeaponTypes_Release();
  EXPECT_EQ(EnemyWeaponType_Count(), 0);
  EXPECT_EQ(WeaponModifierType_Count(), 0);
  EXPECT_EQ(EnemyWeaponType::Find(95), nullptr);
  EXPECT_EQ(WeaponModifierType::Find(96), nullptr);
  // The definition lookup hands out pointers into the enemy records, so it too must find nothing
  // once they are released.
  EXPECT_EQ(FindWeaponDefinition(95), nullptr);
}

}  // namespace
