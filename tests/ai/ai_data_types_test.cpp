// The "ArchetypeType" and "MMGDefinitionType" handlers: every field hash lands in its record
// (flags as 0 or 1, unknown hashes ignored, missing fields 0), look-ups with their fallbacks,
// two summaries (both add room; records already read stay where they are), entries past the
// room refused, unfilled records never found, and the level's free.

#include "ai/ai_data_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/resource_types.h"
#include "system/memory_manager.h"

namespace ai_data_types_test {
namespace {

// The value is kept as raw bits so that one list can mix integers, flags, hashes and floats: a
// negative number is cast, and a float goes through Bits.
struct Value {
  uint32_t hash;
  uint32_t bits;
};

// Copies the float's bytes. A plain conversion to uint32_t would turn 1.5f into 1 and lose the
// fraction.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// One entry, each value a one-element field as the stream lays it out.
template <typename Handler>
void Feed(Handler& handler, uint32_t id, const std::vector<Value>& values) {
  const uint32_t type = 0;
  // An entry past the announced room must also answer true here: the tests feed refused entries
  // through this same helper. A failed ASSERT would leave just this helper, and the calling test
  // would go on.
  ASSERT_TRUE(handler.OnEntryBegin(&type, id));
  for (const Value& v : values) {
    // Floats travel under the unsigned array type as well, so the expected float results depend on
    // the handler reading the bits according to the field hash.
    const uint32_t bytes[4] = {v.hash, RQ::kFieldTypeUIntArray, 4, v.bits};
    const auto* field = reinterpret_cast<const RQ::FieldRecord*>(bytes);
    // The record lives on the stack for this one pass, so a handler has to copy the value out
    // during the call. The pointer is made anew for each value, so moving it has no effect on the
    // next one.
    handler.OnField(&type, id, &field);
  }
  handler.OnEntryEnd(&type, id);
}

// Announces room for a number of entries. It has to come before the Feed calls that fill that
// room.
template <typename Handler>
void Summary(Handler& handler, int32_t entries) {
  const uint32_t type = 0;
  const RQ::TypeSummaryCount count{entries, -1};
  ASSERT_TRUE(handler.OnTypeSummary(&type, &count));
}

// The memory manager is started once for the whole suite, while handlers and records are set up
// and torn down around each test, so no test sees another's records.
class AIDataTypesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MemoryManager_Startup(); }
  void SetUp() override {
    ASSERT_TRUE(ArchetypeType_Register());
    ASSERT_TRUE(MMGDefinitionType_Register());
  }
  // Two tests have already freed one type's records when this runs, so both frees must accept an
  // empty table.
  void TearDown() override {
    ArchetypeType_FreeRecords();
    ArchetypeType_Unregister();
    MMGDefinitionType_FreeRecords();
    MMGDefinitionType_Unregister();
  }
};

TEST_F(AIDataTypesTest, EveryArchetypeFieldLandsInItsRecordAndTheSoldiersLookupFindsIt) {
  CArchetypeTypeHandler& h = *ArchetypeType_GetHandler();
  EXPECT_EQ(Archetype_Find(1, 0), nullptr) << "no records: the soldier takes the default";
  Summary(h, 1);
  // Neighbouring fields get different values, so two swapped hashes would show. The last hash
  // belongs to no field, and its 99 must not appear in the record.
  Feed(h, 0xA1u,
       {{0xBC5EB9F4u, static_cast<uint32_t>(-7)}, {0x226A40FDu, 150}, {0xD73DB933u, 200},
        {0x257D30CDu, 250}, {0xA5C6D292u, 2}, {0x1C78FDFCu, 1}, {0xBC3435E0u, 0},
        {0x94BB8E51u, 9}, {0x6F3410F9u, Bits(40.0f)}, {0x3401CBB4u, 3}, {0x080CF4EDu, 6},
        {0xBFA002CDu, Bits(1.5f)}, {0x83AD3D94u, Bits(4.5f)}, {0xCBC5A008u, Bits(20.0f)},
        {0xCD4F3ED3u, Bits(0.1f)}, {0x6AEB798Eu, Bits(0.25f)}, {0x8C2A538Fu, Bits(0.5f)},
        {0x6DFC09BEu, Bits(0.75f)}, {0xFDE92222u, Bits(0.2f)}, {0x6BFA4FD4u, Bits(0.8f)},
        {0xB69E07BBu, Bits(3.0f)}, {0x6AF953F6u, 0xCAFEF00Du}, {0x12345678u, 99}});
  ASSERT_EQ(h.Count(), 1);
  const AIArchetype* a = Archetype_Find(0xA1u, 5);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->id, 0xA1u);
  EXPECT_EQ(a->valueA, -7);
  EXPECT_EQ(a->health[0], 150);
  EXPECT_EQ(a->health[1], 200);
  EXPECT_EQ(a->health[2], 250);
  EXPECT_EQ(a->mayBecomeCritical, 1) << "a flag of 2 is stored as 1";
  EXPECT_EQ(a->option, 1);
  EXPECT_EQ(a->nemesis, 0);
  // Fed as 9, so this flag too is reduced to 1 and not stored as it came.
  EXPECT_EQ(a->flagD, 1);
  EXPECT_FLOAT_EQ(a->targetRange, 40.0f);
  EXPECT_EQ(a->burstMin, 3);
  EXPECT_EQ(a->burstMax, 6);
  EXPECT_FLOAT_EQ(a->grenadeIntervalMin, 1.5f);
  EXPECT_FLOAT_EQ(a->grenadeIntervalMax, 4.5f);
  EXPECT_FLOAT_EQ(a->grenadeRange, 20.0f);
  EXPECT_FLOAT_EQ(a->valueB, 0.1f);
  EXPECT_FLOAT_EQ(a->difficulty[0], 0.25f);
  EXPECT_FLOAT_EQ(a->difficulty[1], 0.5f);
  EXPECT_FLOAT_EQ(a->difficulty[2], 0.75f);
  EXPECT_FLOAT_EQ(a->valueC, 0.2f);
  EXPECT_FLOAT_EQ(a->aimTime, 0.8f);
  EXPECT_FLOAT_EQ(a->forgetTime, 3.0f);
  EXPECT_EQ(a->tacticsListId, 0xCAFEF00Du);
  // None of the hashes above is expected to fill this, so 0 shows that the record starts out
  // zeroed.
  EXPECT_EQ(a->reserved, 0u);
}

TEST_F(AIDataTypesTest, ArchetypeRecordsNeverMoveAndAnUnknownKeyGetsTheFirst) {
  CArchetypeTypeHandler& h = *ArchetypeType_GetHandler();
  Summary(h, 1);
  Feed(h, 0x10u, {{0x226A40FDu, 80}});
  // This pointer is kept across the second summary and further entries. If the new room were made
  // by moving the records, it would dangle.
  const AIArchetype* first = h.FindById(0x10u, 0);
  ASSERT_NE(first, nullptr);
  Summary(h, 2);  // a second summary adds room behind the first record
  Feed(h, 0x20u, {});
  Feed(h, 0x30u, {{0x226A40FDu, 90}});
  Feed(h, 0x40u, {{0x226A40FDu, 70}});  // past the room: refused
  EXPECT_EQ(h.Count(), 3);
  EXPECT_EQ(h.Capacity(), 3);
  EXPECT_EQ(h.FindById(0x10u, 0), first) << "the first record stayed where it was";
  EXPECT_EQ(first->health[0], 80);
  // Had 0x20 not been stored, the look-up would fall back to the first record and give 80, so the
  // 0 also proves that the entry exists.
  EXPECT_EQ(h.FindById(0x20u, 0)->health[0], 0) << "a missing field stays 0";
  EXPECT_EQ(h.FindById(0x30u, 0)->health[0], 90);
  EXPECT_EQ(h.FindById(0x40u, 0), first) << "refused, so unknown: the first record";
  EXPECT_EQ(h.FindById(0x999u, 0), first);

  ArchetypeType_FreeRecords();
  EXPECT_EQ(h.Count(), 0);
  // With no records left there is no first one to fall back on, so even a key that was known
  // before gives null.
  EXPECT_EQ(Archetype_Find(0x10u, 0), nullptr);
}

TEST_F(AIDataTypesTest, MountedGunSummariesAddRoomAndOnlyFilledRecordsAreFound) {
  CMMGDefinitionHandler& h = *MMGDefinitionType_GetHandler();
  MMGDefinitionTable& table = MMGDefinitionTable::Get();
  Summary(h, 1);
  Summary(h, 1);
  // TotalCount is the announced room and Count the filled records. Here the room is 1 + 1 = 2
  // while nothing has been filled yet.
  EXPECT_EQ(table.TotalCount(), 2u) << "two summaries add their counts";
  EXPECT_EQ(h.FindByKey(0), nullptr) << "an unfilled record's key 0 is never matched";

  Feed(h, 0x51u, {{0x2067F524u, 0x11u}, {0x573A90B6u, 0x22u}, {0x25571DB3u, 0x33u},
                  {0x10B269DBu, 0x44u}, {0x2F0675ABu, 0x55u}, {0x77777777u, 1}});
  const MMGDefinition* gun = h.FindByKey(0x51u);
  ASSERT_NE(gun, nullptr);
  EXPECT_EQ(gun->rigDefinition, 0x11u);
  EXPECT_EQ(gun->playerWeapon, 0x22u);
  EXPECT_EQ(gun->soldierWeapon, 0x33u);
  EXPECT_EQ(gun->modelA, 0x44u);
  EXPECT_EQ(gun->modelB, 0x55u);

  Summary(h, 1);  // after the first entry: more room, the record read stays
  Feed(h, 0x52u, {{0x2067F524u, 0x66u}});
  Feed(h, 0x53u, {});
  // The three summaries give room for 1 + 1 + 1 = 3 entries, which 0x51, 0x52 and 0x53 use up.
  Feed(h, 0x54u, {{0x2067F524u, 0x99u}});  // past every summary's room: refused
  EXPECT_EQ(table.Count(), 3u);
  EXPECT_EQ(h.FindByKey(0x51u), gun);
  EXPECT_EQ(h.FindByKey(0x52u)->playerWeapon, 0u) << "fields zeroed at each entry";
  EXPECT_EQ(h.FindByKey(0x53u)->key, 0x53u);
  // Unlike the archetype look-up, this one has no first-record fallback, so callers must be ready
  // for null.
  EXPECT_EQ(h.FindByKey(0x54u), nullptr);

  MMGDefinitionType_FreeRecords();
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table.TotalCount(), 0u);
  EXPECT_EQ(h.FindByKey(0x51u), nullptr);
}

}  // namespace
}  // namespace ai_data_types_test
