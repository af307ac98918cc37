// The character factory with a record table of its own: pool sizes by role and common data,
// creation by kind, refusals, reuse of a freed element and the pools' reset and release.

#include "player/character_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "anim/anim_skeleton_records.h"
#include "object/entity/script_object.h"
#include "player/character/avatar_body.h"
#include "player/character/character_hooks.h"
#include "player/character/soldier.h"
#include "player/level_players.h"

namespace {

namespace kc = Kesta::Character;

// Tries the character factory on a two-joint skeleton and a three-record table, so that sizes,
// creation and refusals can be checked by plain numbers. Tests set up the pools first, because
// that call fixes their sizes from the role and the common data, and then create, destroy or reset
// characters and read the pools' counts back. Most of them use the fixture's own factory. The last
// two go through the global instance instead, which starts without the fixture's records and has
// to be destroyed at the end. The records point at the fixture's skeleton, so that must outlive
// them.
constexpr uint32_t kFactoryBodyId = 7;
constexpr uint32_t kFactorySoldierId = 3;
constexpr uint32_t kFactoryNoDropId = 11;

struct CharacterFactoryFixture : ::testing::Test {
  void SetUp() override {
    bytes = SkeletonBlock({{"character_root", -1, {0, 0, 0, 1}, {0, 0, 0}},
                           {"hips", 0, {0, 0, 0, 1}, {0, 0, 1}}});
    std::string error;
    skeleton = kc::Skeleton::Relocate(ImageView(bytes.data(), bytes.size()), &error);
    ASSERT_NE(skeleton, nullptr) << error;
    // Added out of order: the set-up sorts them for the look-up.
    factory.Records().Add(Record(kFactoryNoDropId, 0));
    factory.Records().Add(Record(kFactoryBodyId, 0x51));
    factory.Records().Add(Record(kFactorySoldierId, 0x33));
  }

  // Most values are built from the id, so a failed check shows which record and which field a
  // value came from: id 7 gives body words 107 and 307, soldier word 207, name key 0xABC7 and
  // voice set 47.
  AnimObjectRecord Record(uint32_t id, uint32_t dropModel) const {
    AnimObjectRecord record;
    record.id = id;
    record.dropModelId = dropModel;
    record.skeleton = skeleton.get();
    record.scale = 1.5f;
    record.bodyWords[0] = 100 + id;
    record.bodyWords[2] = 300 + id;
    record.soldierWords[1] = 200 + id;
    record.nameKey = 0xABC0 + id;
    record.voiceSet = 40 + id;
    record.renderWord = 9;
    return record;
  }

  // A size of 0 or below stands for the default here. The pool size table expects 16 soldiers, 4
  // bodies and 12 weapons off-line for both 0 and negative values.
  static CharacterPoolSettings Settings(bool networked, int32_t soldiers, int32_t bodies,
                                        int32_t weapons) {
    CharacterPoolSettings settings;
    settings.networked = networked;
    settings.soldierPoolSize = soldiers;
    settings.avatarBodyPoolSize = bodies;
    settings.playerWeaponPoolSize = weapons;
    return settings;
  }

  // The order of these three matters, since members are destroyed in reverse: the factory goes
  // first, then the skeleton its records point at, and last the bytes the skeleton was made from.
  std::vector<uint8_t> bytes;
  std::unique_ptr<kc::Skeleton> skeleton;
  CCharacterFactory factory;
};

// The soldiers column is read only where soldierBlock is true; networked rows have no soldier
// block whose capacity could be compared.
struct CharacterFactoryPoolCase {
  const char* what;
  CharacterPoolSettings settings;
  bool soldierBlock;
  int32_t soldiers;
  int32_t bodies;
  int32_t weapons;
};

TEST_F(CharacterFactoryFixture, PoolSizesFollowTheRoleAndTheCommonData) {
  const CharacterFactoryPoolCase cases[] = {
      {"networked: no soldiers, 32 bodies whatever the data", Settings(true, 20, 9, 0), false, 0,
       32, 12},
      {"off-line defaults", Settings(false, 0, 0, 0), true, 16, 4, 12},
      {"off-line from the data", Settings(false, 5, 6, 7), true, 5, 6, 7},
      {"negative sizes keep the defaults", Settings(false, -1, -3, -2), true, 16, 4, 12},
      {"one body is enough to count", Settings(false, 1, 1, 1), true, 1, 1, 1},
      {"networked after off-line drops the soldiers", Settings(true, 0, 0, 3), false, 0, 32, 3},
  };
  for (const CharacterFactoryPoolCase& row : cases) {
    // The same factory is set up again for each row without a release between them, so a set-up
    // must also replace what the row before left. The last row depends on this: it follows
    // off-line rows that had a soldier block.
    factory.SetUpPools(row.settings);
    EXPECT_EQ(factory.SoldierPool().HasBlock(), row.soldierBlock) << row.what;
    if (row.soldierBlock) {
      EXPECT_EQ(factory.SoldierPool().Capacity(), row.soldiers) << row.what;
      EXPECT_STREQ(factory.SoldierPool().Name(), "Soldiers");
    }
    EXPECT_EQ(factory.AvatarBodyPool().Capacity(), row.bodies) << row.what;
    EXPECT_EQ(factory.PlayerWeaponPool().Capacity(), row.weapons) << row.what;
    EXPECT_STREQ(factory.AvatarBodyPool().Name(), "AvatarBodies");
    EXPECT_STREQ(factory.PlayerWeaponPool().Name(), "PlayerWeapons");
  }
  // A networked game never makes a soldier.
  EXPECT_EQ(factory.Create(kFactorySoldierId, kCharacterKindSoldier, nullptr), nullptr);
}

// Fills the networked body pool to its end, then frees one element from the middle. With a single
// free element the next creation has only one place to go, which makes the address and index
// checks exact.
TEST_F(CharacterFactoryFixture, TheThirtyThirdBodyIsRefusedAndAFreedElementComesBackWithANewSerial) {
  factory.SetUpPools(Settings(true, 0, 0, 0));
  std::vector<CCharacter*> bodies;
  for (int32_t i = 0; i < CCharacterFactory::kNetworkedAvatarBodies; ++i) {
    CCharacter* body = factory.Create(kFactoryBodyId, kCharacterKindAvatarBody, nullptr);
    ASSERT_NE(body, nullptr) << i;
    bodies.push_back(body);
  }
  const ObjectPool& pool = factory.AvatarBodyPool();
  EXPECT_EQ(pool.Used(), 32);
  // Avatar bodies and plain characters draw on the same pool, so both kinds are refused once its
  // 32 elements are taken, and a refusal leaves the count as it was.
  EXPECT_EQ(factory.Create(kFactoryBodyId, kCharacterKindAvatarBody, nullptr), nullptr);
  EXPECT_EQ(factory.Create(kFactoryBodyId, kCharacterKindCharacter, nullptr), nullptr);
  EXPECT_EQ(pool.Used(), 32);

  CCharacter* freed = bodies[13];
  // The header is part of the pool's block and not of the character, so it can still be read after
  // the character is destroyed.
  PoolElementHeader* header = freed->PoolHeader();
  ASSERT_NE(header, nullptr);
  // Copied by value, because destroying the character sets the serial in the header to 0, the mark
  // of a free element.
  const uint64_t oldSerial = header->m_serial;
  const int32_t index = pool.IndexOf(header);
  factory.Destroy(freed);
  EXPECT_EQ(pool.Used(), 31);
  EXPECT_EQ(header->m_serial, 0u);

  CCharacter* again = factory.Create(kFactoryBodyId, kCharacterKindAvatarBody, nullptr);
  ASSERT_NE(again, nullptr);
  // The old pointer serves only as an address here; the body it named no longer exists.
  EXPECT_EQ(static_cast<void*>(again), static_cast<void*>(freed));
  EXPECT_EQ(pool.IndexOf(again->PoolHeader()), index);
  // The serial goes on rising instead of starting again after the 0, so two bodies that used the
  // same address can be told apart.
  EXPECT_GT(again->PoolHeader()->m_serial, oldSerial);
  EXPECT_EQ(pool.Used(), 32);
  factory.Destroy(nullptr);
  EXPECT_EQ(pool.Used(), 32);
}

TEST_F(CharacterFactoryFixture, CreateAppliesTheRecordPerKind) {
  factory.SetUpPools(Settings(false, 0, 0, 0));
  // A script object of no level object: the soldier's set-up reads its side from one.
  ScriptObject record;
  ScriptObject* holder = &record;

  // The same record as for the avatar body below, but asked for as a plain character: the kind
  // decides the class, and the body's own fields are not there to check.
  CCharacter* plain = factory.Create(kFactoryBodyId, kCharacterKindCharacter, holder);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->AsAvatarBody(), nullptr);
  EXPECT_EQ(plain->ScriptHolder(), holder);
  EXPECT_EQ(plain->GetCollisionLayer(), kCharacterNoLayer);
  EXPECT_EQ(plain->GetSkeleton()->GetSkeleton(), skeleton.get());
  EXPECT_EQ(plain->Scale(), 1.5f);
  EXPECT_EQ(plain->RenderWord(), 9u);
  EXPECT_EQ(plain->GetStance(), kCharacterDefaultStance);

  CCharacter* made = factory.Create(kFactoryBodyId, kCharacterKindAvatarBody, holder);
  ASSERT_NE(made, nullptr);
  CAvatarBody* body = made->AsAvatarBody();
  ASSERT_NE(body, nullptr);
  // Record 7 gives 100 + 7 = 107, 300 + 7 = 307 and 40 + 7 = 47; another number would mean the
  // wrong record or the wrong word.
  EXPECT_EQ(body->DropModel(), 0x51u);
  EXPECT_EQ(body->BodyWords()[0], 107u);
  EXPECT_EQ(body->BodyWords()[2], 307u);
  EXPECT_EQ(body->VoiceSet(), 47u);
  // Two, because the plain character made above holds an element of this pool as well.
  EXPECT_EQ(factory.AvatarBodyPool().Used(), 2);

  CCharacter* made2 = factory.Create(kFactorySoldierId, kCharacterKindSoldier, holder);
  ASSERT_NE(made2, nullptr);
  CSoldier* soldier = made2->AsSoldier();
  ASSERT_NE(soldier, nullptr);
  EXPECT_EQ(soldier->NameKey(), 0xABC3u);
  EXPECT_EQ(soldier->RecordId(), kFactorySoldierId);
  EXPECT_EQ(soldier->DropModel(), 0x33u);
  EXPECT_EQ(soldier->SoldierWords()[1], 203u);
  EXPECT_EQ(soldier->VoiceSet(), 43u);
  EXPECT_EQ(soldier->ScriptHolder(), holder);
  // The soldier's scale comes from its class constant, while the plain character above took 1.5
  // from its record.
  EXPECT_FLOAT_EQ(soldier->GetSkeleton()->scale, CSoldier::kSkeletonScale);
  EXPECT_EQ(soldier->ControllerSkeleton(), skeleton.get());
  EXPECT_EQ(factory.SoldierPool().Used(), 1);
}

TEST_F(CharacterFactoryFixture, UnknownIdsAndKindsAnswerNullWithoutTakingAnElement) {
  factory.SetUpPools(Settings(false, 0, 0, 0));
  struct Refusal {
    uint32_t id;
    int32_t kind;
  };
  // Two reasons for a refusal are kept apart: 999 is in no record whatever the kind, while record
  // 7 exists and is refused for its kind alone. The weapon and arms kinds are named constants, yet
  // this call does not make them.
  const Refusal refusals[] = {{999, kCharacterKindCharacter}, {999, kCharacterKindAvatarBody},
                              {999, kCharacterKindSoldier},   {kFactoryBodyId, 5},
                              {kFactoryBodyId, 6},            {kFactoryBodyId, -1},
                              {kFactoryBodyId, kCharacterKindPlayerWeapon},
                              {kFactoryBodyId, kCharacterKindPlayerArms}};
  for (const Refusal& refusal : refusals) {
    EXPECT_EQ(factory.Create(refusal.id, refusal.kind, nullptr), nullptr)
        << refusal.id << " kind " << refusal.kind;
  }
  // A refusal that had already taken an element would show here as a count above 0 and would
  // slowly use up the pool.
  EXPECT_EQ(factory.AvatarBodyPool().Used(), 0);
  EXPECT_EQ(factory.SoldierPool().Used(), 0);
  EXPECT_EQ(factory.PlayerWeaponPool().Used(), 0);
}

TEST_F(CharacterFactoryFixture, SetBodyRecordAnswersTheDropModel) {
  factory.SetUpPools(Settings(false, 0, 0, 0));
  CAvatarBody* body = factory.Create(kFactoryNoDropId, kCharacterKindAvatarBody, nullptr)->AsAvatarBody();
  ASSERT_NE(body, nullptr);
  // The answer 0 has two meanings: this record exists but names no drop model, and the unknown id
  // 999 below answers 0 as well. A caller cannot tell the two apart from the result.
  EXPECT_EQ(factory.SetBodyRecord(body, kFactoryNoDropId), 0u);
  EXPECT_EQ(body->DropModel(), 0u);
  EXPECT_EQ(factory.SetBodyRecord(body, 999), 0u);
  // An existing body can be given another record later; the drop model is both returned and stored
  // in the body.
  EXPECT_EQ(factory.SetBodyRecord(body, kFactorySoldierId), 0x33u);
  EXPECT_EQ(body->DropModel(), 0x33u);
}

TEST_F(CharacterFactoryFixture, ResetKeepsTheBlocksAndReleaseFreesThemAndTheRecords) {
  factory.SetUpPools(Settings(false, 0, 0, 0));
  ASSERT_NE(factory.Create(kFactoryBodyId, kCharacterKindAvatarBody, nullptr), nullptr);
  ASSERT_NE(factory.Create(kFactorySoldierId, kCharacterKindSoldier, nullptr), nullptr);
  // Both characters are still alive here. The reset takes their elements back without a destroy
  // call, so pointers to them must not be used afterwards.
  factory.ResetPools();
  EXPECT_TRUE(factory.AvatarBodyPool().HasBlock());
  EXPECT_EQ(factory.AvatarBodyPool().Used(), 0);
  EXPECT_EQ(factory.SoldierPool().Used(), 0);
  // Creation works right after the reset without another set-up, so the free list was rebuilt and
  // the records were kept.
  ASSERT_NE(factory.Create(kFactoryBodyId, kCharacterKindAvatarBody, nullptr), nullptr);
  factory.ReleasePools();
  EXPECT_FALSE(factory.AvatarBodyPool().HasBlock());
  EXPECT_FALSE(factory.SoldierPool().HasBlock());
  EXPECT_FALSE(factory.PlayerWeaponPool().HasBlock());
  // Release empties the record table too, so a factory used again needs its records added as well
  // as its pools set up.
  EXPECT_EQ(factory.Records().Count(), 0);
  EXPECT_EQ(factory.Create(kFactoryBodyId, kCharacterKindAvatarBody, nullptr), nullptr);
  // Reset and release of pools without blocks do nothing.
  factory.ResetPools();
  factory.ReleasePools();
}

TEST_F(CharacterFactoryFixture, DeferredDestructionEndsInTheFactory) {
  CreateFactory();
  CCharacterFactory* instance = CCharacterFactory::Instance();
  ASSERT_NE(instance, nullptr);
  // The global instance is not the fixture's factory and has none of its records, so the one
  // needed is added again. It still points at the fixture's skeleton.
  instance->Records().Add(Record(kFactoryBodyId, 0));
  instance->SetUpPools(Settings(true, 0, 0, 0));
  CCharacter* body = instance->Create(kFactoryBodyId, kCharacterKindAvatarBody, nullptr);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(instance->AvatarBodyPool().Used(), 1);
  // No destroy call is made on the factory: the body's own release hands its element back, and the
  // count falls from 1 to 0. That is why the body must come from the global instance.
  body->OnReleased();
  EXPECT_EQ(instance->AvatarBodyPool().Used(), 0);
  DestroyFactory();
  EXPECT_EQ(CCharacterFactory::Instance(), nullptr);
}

// Asks for 2 bodies on purpose, so that a capacity of 32 can only come from the networked role and
// not from this number.
CharacterPoolSettings CharacterFactoryNetworkedSource() {
  CharacterPoolSettings settings;
  settings.networked = true;
  settings.avatarBodyPoolSize = 2;
  return settings;
}

TEST_F(CharacterFactoryFixture, TheLevelCallsReachTheFactoryWithTheInstalledSettings) {
  // Without a factory the level's calls do nothing.
  CharacterFactory_PreparePools();
  CharacterFactory_Reset();
  CharacterFactory_ReleasePools();

  EXPECT_FALSE(CharacterHooks_PoolSettings().networked);
  // The source is kept outside the fixture and would still answer in later tests, so it is set
  // back to null at the end.
  CharacterHooks_SetPoolSettingsSource(&CharacterFactoryNetworkedSource);
  CreateFactory();
  CCharacterFactory* instance = CCharacterFactory::Instance();
  ASSERT_NE(instance, nullptr);
  instance->Records().Add(Record(kFactoryBodyId, 0));
  // The level's call passes no settings; they come from the source installed above, and its 2
  // bodies give way to the networked 32.
  CharacterFactory_PreparePools();
  EXPECT_EQ(instance->AvatarBodyPool().Capacity(), 32);
  EXPECT_FALSE(instance->SoldierPool().HasBlock());
  ASSERT_NE(instance->Create(kFactoryBodyId, kCharacterKindAvatarBody, nullptr), nullptr);
  CharacterFactory_Reset();
  EXPECT_EQ(instance->AvatarBodyPool().Used(), 0);
  CharacterFactory_ReleasePools();
  EXPECT_FALSE(instance->AvatarBodyPool().HasBlock());
  DestroyFactory();
  CharacterHooks_SetPoolSettingsSource(nullptr);
  EXPECT_FALSE(CharacterHooks_PoolSettings().networked);
}

}  // namespace
