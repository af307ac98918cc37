// Static object type records that the data-set generator writes (tools/datagen/statictypes.py),
// read through the real resource stream reader: the thrown bit, the mesh slots, categories,
// the multiplayer collision key, the record query, and streams that announce too few records
// or announce them twice.

#include "object/props/static_object_types.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/name_registry.h"
#include "engine/resource_table.h"
#include "engine/resource_types.h"
#include "loading/datagen_files.h"
#include "loading/resourcemanager/file_types.h"
#include "loading/stream_reading.h"
#include "object/props/static_object.h"
#include "platform/print.h"
#include "system/memory_manager.h"

namespace {

// Sits at namespace scope so that the captureless lambda in SetUp can read it.
bool gStaticTypesMultiplayer = false;

// Brings up the services a stream read needs and takes them down after each test, because they are
// reached through free and static functions and would otherwise outlive the fixture object that
// gtest builds per test.
class StaticTypesStream : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    NameRegistry::Init();
    // A failed assertion returns from SetUp here. gtest then skips the test body but still runs
    // TearDown, which can therefore meet a type that was not registered.
    ASSERT_TRUE(ResourceTable::Create());
    RQ::ResourceTypes_Init();
    StaticObjectType_Register();
    gStaticTypesMultiplayer = false;
    // The flag is read when the query is called, so a test may change it after SetUp, but must do
    // so before ReadRecords.
    StaticObjectTypes_SetMultiplayerQuery([] { return gStaticTypesMultiplayer; });
    PRINT_setchannel(kPrintChannelGeneral, true);
  }
  void TearDown() override {
    PRINT_setchannel(kPrintChannelGeneral, false);
    StaticObjectTypes_SetMultiplayerQuery(nullptr);
    // In the test that unregisters the type itself this is the second call, so unregistering has
    // to tolerate a type already gone.
    StaticObjectType_Unregister();
    ShapeMap_Clear();
    UnregisterFileTypes();
    RQ::ResourceTypes_Shutdown();
    ResourceTable::ReleaseAll();
    NameRegistry::Shutdown();
  }

  // Reads a stream of those records (and extra description items) through the reader, then
  // fixes the records up as the pools' creation does. The default type keeps the shape records
  // that the types bind.
  bool ReadRecords(const std::string& records, const std::string& extra = "") {
    RegisterFileTypes();
    // records goes between the brackets as bare comma-separated objects. extra is pasted after the
    // brace that closes static_types, so its items become siblings of static_types inside stream,
    // and it must open with a comma or the JSON breaks.
    data_.Generate("{\"level_a.str\": {\"stream\": {\"static_types\": {\"records\": [" + records +
                   "]}" + extra + "}}}");
    // The result is held back so that the fix-up runs even after a failed read; the caller gets
    // the reader's verdict only.
    const bool ok = streamtest::ReadStreamFile("level_a.str", &output_);
    StaticObjectTypes_FixUp();
    return ok;
  }

  // Dereferences without a check: the accessor returns null once the type is unregistered, so call
  // this only while it is registered.
  CStaticObjectTypeHandler& Handler() { return *StaticObjectTypes_Handler(); }

  datagen::GeneratedDataRoot data_;
  std::string output_;
};

TEST_F(StaticTypesStream, HandlerIsFoundUnderItsTypeNameUntilUnregistered) {
  const uint32_t* keyRef = nullptr;
  EXPECT_EQ(RQ::ResourceTypes_Find(RQ::NameKey("StaticObjectType").value, &keyRef),
            StaticObjectTypes_Handler());
  EXPECT_EQ(RQ::NameKey("StaticObjectType").value, kStaticObjectTypeKey);
  StaticObjectType_Unregister();
  EXPECT_EQ(StaticObjectTypes_Handler(), nullptr);
  EXPECT_EQ(RQ::ResourceTypes_Find(kStaticObjectTypeKey, &keyRef), nullptr);
  // With no handler, lookups by model id still answer: null for the record, 0 for the query word.
  EXPECT_EQ(StaticObjectTypes_Find(1), nullptr);
  EXPECT_EQ(StaticObjectTypes_QueryWord(1), 0u);
}

// The records go in as 900, -5, 40 and must come out as -5, 40, 900. Compared as unsigned, -5
// would be 4294967291 and land last, so this input catches a lost sign.
TEST_F(StaticTypesStream, RecordsAreSortedBySignedModelIdAndCarryTheirFields) {
  ASSERT_TRUE(ReadRecords(R"(
      {"model": 900, "thrown": true, "kind": "Helmet", "a": 1.5, "b": 2.5, "c": 0.0,
       "lifetime": -3, "recycled": 1, "response": 0.75, "meshes": ["helmet_mesh"]},
      {"model": -5, "flags": 1, "query": 77, "category": "Weapon",
       "collision": [10, 77, 12, 13, 5, 15, 16], "motion": "wobble"},
      {"model": 40, "binding": 2, "meshes": ["m1"], "first_option": 0, "second_option": 1})",
      R"(, "shapes": [{"name": "helmet_mesh", "pivot": [0.0, 0.25, 0.0]}, {"name": "m1"}])"));
  ASSERT_EQ(Handler().Count(), 3);
  EXPECT_EQ(Handler().At(0).modelId, -5);
  EXPECT_EQ(Handler().At(1).modelId, 40);
  EXPECT_EQ(Handler().At(2).modelId, 900);

  const StaticObjectTypeRecord* weapon = StaticObjectTypes_Find(-5);
  ASSERT_NE(weapon, nullptr);
  EXPECT_FALSE(weapon->IsThrown());
  EXPECT_EQ(weapon->category, 4u);
  EXPECT_EQ(StaticObjectTypes_QueryWord(-5), 77u);
  EXPECT_EQ(StaticObjectTypes_QueryWord(41), 0u);
  EXPECT_EQ(weapon->collision0, 10u);
  EXPECT_EQ(weapon->collision2, 12u);
  EXPECT_EQ(weapon->collision4, 1u);  // stored as a bool
  EXPECT_EQ(weapon->collision6, 16u);
  EXPECT_EQ(weapon->motion, RQ::NameKey("wobble").value);
  EXPECT_FALSE(weapon->modelInstance.IsBound());   // no mesh
  EXPECT_EQ(weapon->modelInstance.FirstFlag(), 0);  // word 12 defaults to 1: switched

  const StaticObjectTypeRecord* helmet = StaticObjectTypes_Find(900);
  ASSERT_NE(helmet, nullptr);
  EXPECT_TRUE(helmet->IsThrown());
  EXPECT_EQ(helmet->thrownKindHash, RQ::NameKey("Helmet").value);
  EXPECT_FLOAT_EQ(helmet->paramA, 1.5f);
  EXPECT_FLOAT_EQ(helmet->paramB, 2.5f);
  EXPECT_EQ(helmet->lifetimeTicks, -3);
  EXPECT_EQ(helmet->recycled, 1u);
  EXPECT_FLOAT_EQ(helmet->hitResponse, 0.75f);
  // The first mesh set the binding mode to 1, so the fix-up bound it.
  EXPECT_EQ(helmet->meshBindingMode, 1u);
  ASSERT_TRUE(helmet->modelInstance.IsBound());
  uint32_t size = 0;
  // Pointers are compared: the instance must refer to the shape record in the resource table
  // itself, so that record has to outlive the binding.
  EXPECT_EQ(helmet->modelInstance.Record(), FindResourceByKey(RQ::NameKey("helmet_mesh").value, &size));
  RQ::Vector3 pivot;
  helmet->modelInstance.GetPivot(pivot);
  EXPECT_EQ(pivot.y, 0.25f);

  // Its shape m1 is in the stream, so a missing shape cannot be why it stays unbound. The flags
  // are the inverse of the options: first_option 0 gives FirstFlag 1, second_option 1 gives
  // SecondFlag 0.
  const StaticObjectTypeRecord* unbound = StaticObjectTypes_Find(40);
  ASSERT_NE(unbound, nullptr);
  EXPECT_FALSE(unbound->modelInstance.IsBound()) << "mode 2 binds no mesh, found or not";
  EXPECT_EQ(unbound->modelInstance.FirstFlag(), 1);
  EXPECT_EQ(unbound->modelInstance.SecondFlag(), 0);
}

// Each case gets its own record with the case's index as model id, so one read covers the table
// and ids 0 to 12 lead back to their cases. Weapon gives 4 but weapon gives 0, so letter case
// matters.
TEST_F(StaticTypesStream, CategoryTableMatchesTheGenerator) {
  const struct {
    const char* value;
    uint32_t category;
  } cases[] = {{"Weapon", 4},          {"Grenade", 10},         {"Revive", 11},
               {"#071d3027", 1},       {"#780a2792", 2},        {"#4fbdd114", 3},
               {"#211fe820", 5},       {"#f4a6b7d5", 6},        {"#203dd629", 7},
               {"#b711e87f", 8},       {"#651f5f95", 9},        {"weapon", 0},
               {"#00000000", 0}};
  std::string records;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    records += (i ? ", " : "") + std::string("{\"model\": ") + std::to_string(i) +
               ", \"category\": \"" + cases[i].value + "\"}";
  }
  ASSERT_TRUE(ReadRecords(records));
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const StaticObjectTypeRecord* record = StaticObjectTypes_Find(static_cast<int32_t>(i));
    ASSERT_NE(record, nullptr) << cases[i].value;
    EXPECT_EQ(record->category, cases[i].category) << cases[i].value;
  }
}

TEST_F(StaticTypesStream, MultiplayerKeyWritesCollisionWordZeroOnlyInMultiplayer) {
  const std::string records = R"({"model": 1, "collision": [3], "multiplayer_collision": 9})";
  for (bool multiplayer : {false, true}) {
    // Empties the previous pass's records, so the model 1 found below comes from this read. In
    // multiplayer 9 replaces the 3 in word zero; otherwise 3 stays.
    StaticObjectTypes_Clear();
    gStaticTypesMultiplayer = multiplayer;
    ASSERT_TRUE(ReadRecords(records));
    ASSERT_NE(StaticObjectTypes_Find(1), nullptr);
    EXPECT_EQ(StaticObjectTypes_Find(1)->collision0, multiplayer ? 9u : 3u) << multiplayer;
  }
}

// The meshes are the numbers 1 to 9, so slot i must hold i + 1, and 9 must be dropped without
// ending the record.
TEST_F(StaticTypesStream, NinthMeshIsIgnored) {
  ASSERT_TRUE(ReadRecords(
      R"({"model": 3, "meshes": [1, 2, 3, 4, 5, 6, 7, 8, 9], "fields": [{"key": "#22fa65c8", "type": 5, "u32": [6]}]})"));
  const StaticObjectTypeRecord* record = StaticObjectTypes_Find(3);
  ASSERT_NE(record, nullptr);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(record->meshes[i], i + 1);
  EXPECT_EQ(record->word2, 6u);  // a field after the ninth mesh still lands
}

TEST_F(StaticTypesStream, SummariesBoundTheRecordsAndASecondOneGrowsTheRoom) {
  const std::string three = R"({"model": 1}, {"model": 2}, {"model": 3})";
  // One announced, three given (the reader reads as many entries as all summaries announce):
  // the others are refused with one line.
  ASSERT_TRUE(ReadRecords(three, R"(, "summary": [{"type": "StaticObjectType", "count": 1},
                                                  {"type": "OtherType", "count": 2}])"));
  EXPECT_EQ(Handler().Count(), 1);
  EXPECT_NE(StaticObjectTypes_Find(1), nullptr);
  EXPECT_EQ(StaticObjectTypes_Find(2), nullptr);
  EXPECT_NE(output_.find("StaticObjectType - record"), std::string::npos) << output_;
  // First and last occurrence at the same position means the line was printed once, although
  // models 2 and 3 were both refused.
  EXPECT_EQ(output_.find("StaticObjectType - record"), output_.rfind("StaticObjectType - record"));

  // Two summaries of one and two: room for all three, none lost.
  StaticObjectTypes_Clear();
  ASSERT_TRUE(ReadRecords(three, R"(, "summary": [{"type": "StaticObjectType", "count": 1},
                                                  {"type": "StaticObjectType", "count": 2}])"));
  EXPECT_EQ(Handler().Count(), 3);
  // The room is 1 + 2 = 3, so what the first stream announced must not carry over the Clear.
  EXPECT_EQ(Handler().Reserved(), 3);
  for (int32_t model : {1, 2, 3}) EXPECT_NE(StaticObjectTypes_Find(model), nullptr) << model;
}

// Flags 5 and 3 both have the lowest bit set, as does the weapon with flags 1 in the sorting test,
// which is not thrown. The total of 2 is model 1 plus just one of the others, so nonzero flags
// alone do not count.
TEST_F(StaticTypesStream, SummaryLineCountsRecordsAndThrownOnes) {
  ASSERT_TRUE(ReadRecords(R"({"model": 1, "thrown": true}, {"model": 2, "flags": 5},
                             {"model": 3, "flags": 3})"));
  testing::internal::CaptureStdout();
  StaticObjectTypes_PrintSummary("2_182");
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_NE(line.find("StaticObjectType - level '2_182': 3 records, 2 thrown\n"), std::string::npos)
      << line;
}

}  // namespace
