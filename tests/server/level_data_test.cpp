// The common and level data types over level streams that the data-set generator writes, read
// by the real resource stream reader: each field kind lands in its member, resources are found
// by the names that fields hold, and the drop tables choose items by their weights.

#include "server/level/level_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "engine/name_registry.h"
#include "engine/random.h"
#include "engine/resource_manager.h"
#include "engine/resource_table.h"
#include "loading/datagen_files.h"
#include "loading/resourcemanager/file_types.h"
#include "loading/stream_reading.h"
#include "platform/file_blocking.h"
#include "system/memory_manager.h"

namespace level_data_test {
namespace {

// Feeds level records through the stream reader and checks what they leave in the global level
// block, the common values and the two drop tables. The helpers spell stream entries as JSON text,
// Read writes them to one file and runs the reader over it, and the tests look at the blocks
// behind GetCommonData and GetCommonValues. Those blocks persist between two Read calls of one
// test, so later records build on earlier ones until ClearLevelData. Tests that draw at random set
// the generator's state first, which makes their counts repeatable.
uint32_t Key(const char* name) { return RQ::NameKey(name).value; }
std::string KeyOf(const char* name) { return std::to_string(Key(name)); }

// One field of a record, keyed by its hash.
std::string Field(const char* hexKey, int type, const std::string& data) {
  // The # marks the key as a ready hash, where a key without it is a name. The data text is a
  // finished JSON member, so U32("26924DAC", "77") yields {"key": "#26924DAC", "type": 5, "u32":
  // [77]}.
  return std::string("{\"key\": \"#") + hexKey + "\", \"type\": " + std::to_string(type) + ", " +
         data + "}";
}
std::string U32(const char* hexKey, const std::string& values) {
  return Field(hexKey, 5, "\"u32\": [" + values + "]");
}
std::string I32(const char* hexKey, const std::string& values) {
  return Field(hexKey, 4, "\"i32\": [" + values + "]");
}
std::string F32(const char* hexKey, const std::string& values) {
  return Field(hexKey, 8, "\"f32\": [" + values + "]");
}
std::string Record(const std::string& name, const char* type,
                   const std::vector<std::string>& fields) {
  std::string text = "{\"name\": \"" + name + "\", \"type\": \"" + type + "\", \"fields\": [";
  for (size_t i = 0; i < fields.size(); ++i) text += (i ? ", " : "") + fields[i];
  return text + "]}";
}
// A resource that no handler claims: the default handler stores its list field by name.
std::string Resource(const char* name, uint32_t size, uint32_t seed) {
  return std::string("{\"name\": \"") + name + "\", \"type\": \"DefaultType\", \"fields\": " +
         "[{\"key\": \"Data\", \"type\": 9, \"fill\": {\"size\": " + std::to_string(size) +
         ", \"seed\": " + std::to_string(seed) + "}}]}";
}

std::vector<uint8_t> Bytes(const void* data, uint32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // A null pointer becomes an empty vector, so a blob that was not loaded shows up as a failed
  // comparison instead of a crash.
  return bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>();
}

bool AllZero(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Looks at raw memory, padding and pointers included, so one leftover byte anywhere in the block
  // is enough to fail.
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

class LevelDataTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    NameRegistry::Init();
    ASSERT_TRUE(ResourceTable::Create());
    RQ::ResourceTypes_Init();
    RegisterFileTypes();
    CreateLevelDataTables();
    ASSERT_NE(GetCommonData(), nullptr);
  }
  void TearDown() override {
    // The resolver is global and would otherwise stay set for the next test.
    SetDropItemResolver(nullptr);
    DeleteLevelDataTables();
    UnregisterFileTypes();
    RQ::ResourceTypes_Shutdown();
    ResourceTable::ReleaseAll();
    NameRegistry::Shutdown();
  }

  // Writes "level_a.str" with the entries and reads it to the end; false when it failed.
  bool Read(const std::vector<std::string>& entries) {
    std::string list;
    for (size_t i = 0; i < entries.size(); ++i) list += (i ? ", " : "") + entries[i];
    data_.Generate("{\"level_a.str\": {\"stream\": {\"entries\": [" + list + "]}}}");
    int32_t file = 0;
    EXPECT_TRUE(FILE_openblocking("level_a.str", kFileModeRead, kFilePriorityDefault, &file));
    RQ::ResourceManager* reader = RQ::ResourceManager::Open(file);
    EXPECT_NE(reader, nullptr);
    // ASSERT_NE cannot be used in a function that returns a value, so the null reader is handled
    // by hand.
    if (reader == nullptr) return false;
    streamtest::UpdateUntilDone(reader);
    // The result is fetched while the reader still exists, and the reader is destroyed before the
    // file it reads from is closed.
    const bool ok = !reader->Failed();
    RQ::ResourceManager::Destroy(reader);
    FILE_closeblocking(file, kFilePriorityDefault);
    return ok;
  }

  LevelData& Data() { return *GetCommonData(); }

  datagen::GeneratedDataRoot data_;
};

TEST_F(LevelDataTypes, EveryFieldKindLandsInItsMember) {
  // The resources come first in the stream, as the level's records name them.
  ASSERT_TRUE(Read({
      Resource("AnimBlob", 64, 1),
      Resource("NavBlob", 40, 2),
      Resource("Common0", 8, 3),
      Record("Common", "CommonDataType",
             {U32("2BF5E4EB", KeyOf("Common0")), U32("26924DAC", "77"), F32("D395A060", "2.5")}),
      Record("Level", "LevelSpecificDataType",
             {U32("6468A0A7", KeyOf("AnimBlob")),               // resource
              U32("A2DF4EBB", KeyOf("NotLoaded")),              // resource that is not there
              U32("B21ACA4F", KeyOf("NavBlob")),                // resource and size
              Field("8EEEF1F3", 2, "\"hex\": \"0102030405\""),  // raw data
              F32("EC5767E1", "0.25"), F32("D65B9428", "1500.5"), U32("97192EED", "511"),
              U32("FAC4CA06", "16"), U32("8AAE3E89", "32"), I32("29BFDA50", "-12"),
              U32("B854C8B0", "4096"), U32("B6160FD7", "4660"),  // 8-bit: the low byte
              U32("590F2F46", KeyOf("AnimBlob")),                // the second key of one field
              F32("72E4F717", "-3.5")}),
  }));
  const LevelData& data = Data();
  uint32_t size = 0;
  // The record held only the name's key; the member now holds the address that the resource table
  // gives for it. The null check below is needed because two failed lookups would also compare
  // equal.
  EXPECT_EQ(data.animationData.data, FindResourceByKey(Key("AnimBlob"), &size));
  EXPECT_EQ(data.animationData.size, size);
  EXPECT_NE(data.animationData.data, nullptr);
  EXPECT_EQ(data.resourceA2DF4EBB, nullptr);
  EXPECT_EQ(data.navigation.data, FindResourceByKey(Key("NavBlob"), &size));
  EXPECT_EQ(data.navigation.size, 40u);
  EXPECT_EQ(Bytes(data.raw8EEEF1F3.data, data.raw8EEEF1F3.size),
            (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_FLOAT_EQ(data.nearPlane, 0.25f);
  EXPECT_FLOAT_EQ(data.farPlane, 1500.5f);
  EXPECT_EQ(data.clearRed, 0x1FFu) << "the whole word; the view takes its low byte";
  EXPECT_EQ(data.clearGreen, 16u);
  EXPECT_EQ(data.clearBlue, 32u);
  EXPECT_EQ(data.i3229BFDA50, -12);
  EXPECT_EQ(data.stripPointPoolSize, 4096u);
  EXPECT_EQ(data.byteB6160FD7, 0x34u);
  // The record wrote this under the key 590F2F46, not under the number in the member's name: two
  // keys lead to one member.
  EXPECT_EQ(data.resource3C76B2AB, data.animationData.data);
  EXPECT_FLOAT_EQ(data.f3272E4F717, -3.5f);

  const CommonValues& common = *GetCommonValues();
  EXPECT_EQ(common.resources[0], FindResourceByKey(Key("Common0"), &size));
  EXPECT_NE(common.resources[0], nullptr);
  EXPECT_EQ(common.value, 77u);
  EXPECT_FLOAT_EQ(common.scale, 2.5f);
}

TEST_F(LevelDataTypes, RawDataOutlivesTheReadersWindow) {
  // A list larger than the window follows the raw field, so that the window is refilled.
  ASSERT_TRUE(Read(
      {Record("Level", "LevelSpecificDataType",
              {Field("39EF6A7E", 2, "\"fill\": {\"size\": 300, \"seed\": 9}"),
               Field("E6E64B99", 2, "\"hex\": \"aa\"")}),
       Resource("Big", 70000, 4),
       Record("Level", "LevelSpecificDataType", {Field("E6E64B99", 2, "\"hex\": \"bbcc\"")})}));
  // The generator fills byte i with i * 7 plus the seed, cut to 8 bits: with seed 9, byte 0 is 9
  // and byte 36 is 261, kept as 5. The last record does not name this field, so the first record's
  // copy must still be there after the window has moved on.
  std::vector<uint8_t> expected(300);
  for (uint32_t i = 0; i < 300; ++i) expected[i] = static_cast<uint8_t>(i * 7 + 9);
  EXPECT_EQ(Bytes(Data().raw39EF6A7E.data, Data().raw39EF6A7E.size), expected);
  EXPECT_EQ(Bytes(Data().rawE6E64B99.data, Data().rawE6E64B99.size),
            (std::vector<uint8_t>{0xBB, 0xCC}))
      << "a later record replaces the copy (the sanitizers see the first one freed)";
}

TEST_F(LevelDataTypes, KeysOutsideTheTablesLeaveTheBlockUnchanged) {
  // Gives the third case below a key that the registry can turn into a name but that the level
  // block has no field for.
  NameRegistry::RegisterString(Key("SomeOtherField"), "SomeOtherField",
                               NameRegistry::kStringCategory);
  // One field is set beforehand, so that the comparison would also catch a record that wipes the
  // block.
  ASSERT_TRUE(Read({Record("Level", "LevelSpecificDataType", {U32("EC5767E1", "1")})}));
  std::vector<uint8_t> before = Bytes(&Data(), sizeof(LevelData));
  const struct {
    const char* what;
    std::string field;
  } cases[] = {
      {"first ignored key", U32("7FC3D294", "5")},
      {"second ignored key", F32("82D02842", "5")},
      {"a key the registry names", "{\"key\": \"SomeOtherField\", \"type\": 5, \"u32\": [5]}"},
      {"a key nobody knows", "{\"key\": \"Unheard\", \"type\": 5, \"u32\": [5]}"},
      {"a drop-table key in the level record", F32("AC7C4B7A", "5")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The read itself must succeed: a key without a place is skipped, not treated as an error.
    ASSERT_TRUE(Read({Record("Level", "LevelSpecificDataType", {c.field})}));
    EXPECT_EQ(Bytes(&Data(), sizeof(LevelData)), before);
  }
}

TEST_F(LevelDataTypes, TheListKeepsFourValuesCountedAcrossRecords) {
  ASSERT_TRUE(Read({Record("A", "LevelSpecificDataType",
                           {U32("49821E11", "10"), U32("49821E11", "11"), U32("49821E11", "12"),
                            U32("49821E11", "13"), U32("49821E11", "14")})}));
  EXPECT_EQ(Data().listCount, 4u) << "a fifth value in one record is dropped";
  EXPECT_EQ(std::vector<uint32_t>(Data().listValues, Data().listValues + 4),
            (std::vector<uint32_t>{10, 11, 12, 13}));

  ClearLevelData();
  // Each record writes from position 0 again while the count goes on.
  ASSERT_TRUE(
      Read({Record("A", "LevelSpecificDataType", {U32("49821E11", "1"), U32("49821E11", "2")}),
            Record("B", "LevelSpecificDataType", {U32("49821E11", "3")})}));
  // Record A puts 1 and 2 at positions 0 and 1, then record B puts 3 over the 1. The count still
  // rises to 3, so it counts values read and not filled positions.
  EXPECT_EQ(Data().listCount, 3u);
  EXPECT_EQ(std::vector<uint32_t>(Data().listValues, Data().listValues + 4),
            (std::vector<uint32_t>{3, 2, 0, 0}));
}

// The drop-table record of a side.
std::string DropRecord(const char* side, const std::string& ids, const std::string& weights,
                       const std::string& indexWeights) {
  // Position i in a key list belongs to entry i. There are only four index keys because the fifth
  // index weight is computed from the item weights and does not come from the record. The loops
  // below do not check the lengths, so a caller may pass at most five ids, five weights and four
  // index weights.
  const char* idKeys[] = {"26E24565", "BFEB14DF", "C8EC2449", "5688b1ea", "218F817C"};
  const char* weightKeys[] = {"AC7C4B7A", "35751AC0", "42722A56", "DC16BFF5", "AB118F63"};
  const char* indexKeys[] = {"EF5BA3DE", "67A2E9DC", "09F23CFD", "D9B33AF4"};
  // Cuts at commas: "201,202" gives two parts, and an empty text gives none instead of one empty
  // part. A short list thus leaves the later fields out of the record altogether.
  auto split = [](const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(',', start)) != std::string::npos; start = at + 1) {
      parts.push_back(text.substr(start, at - start));
    }
    if (!text.empty()) parts.push_back(text.substr(start));
    return parts;
  };
  std::vector<std::string> fields;
  std::vector<std::string> idList = split(ids), weightList = split(weights),
                           indexList = split(indexWeights);
  for (size_t i = 0; i < idList.size(); ++i) fields.push_back(I32(idKeys[i], idList[i]));
  for (size_t i = 0; i < weightList.size(); ++i)
    fields.push_back(F32(weightKeys[i], weightList[i]));
  for (size_t i = 0; i < indexList.size(); ++i) fields.push_back(F32(indexKeys[i], indexList[i]));
  return Record(side, "DropItemTableType", fields);
}

TEST_F(LevelDataTypes, ADropRecordFillsTheTableOfTheSideItNames) {
  ASSERT_TRUE(Read({DropRecord("Allied", "101,102,103,104,105", "1,2,3,4,5", "0.5,0.25,0,1"),
                    DropRecord("Axis", "201,202", "0.5,0.25", ""),
                    DropRecord("Neutral", "301,302,303,304,305", "9,9,9,9,9", "9,9,9,9")}));
  const DropTable& allied = Data().dropTables[LevelData::kAlliedTable];
  const DropTable& axis = Data().dropTables[LevelData::kAxisTable];
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(allied.entries[i].itemId, 101 + i);
    EXPECT_EQ(allied.entries[i].resolvedType, kDropTypeUnresolved);
    EXPECT_FLOAT_EQ(allied.entries[i].weight, static_cast<float>(i + 1));
    EXPECT_EQ(GetDropItemId(kDropSideAllied, i), 101 + i);
  }
  EXPECT_EQ(std::vector<float>(allied.indexWeights, allied.indexWeights + 5),
            (std::vector<float>{0.5f, 0.25f, 0.0f, 1.0f, 15.0f}))
      << "the fifth index weight is the sum of the item weights";
  // The record sent no index weights, so four stay 0 and the fifth is 0.5 + 0.25 = 0.75.
  EXPECT_EQ(std::vector<float>(axis.indexWeights, axis.indexWeights + 5),
            (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f, 0.75f}));
  EXPECT_EQ(GetDropItemId(kDropSideAxis, 1), 202);
  EXPECT_EQ(GetDropItemId(kDropSideAxis, 2), 0);

  const struct {
    int32_t side;
    int32_t index;
  } nothing[] = {{kDropSideAllied, -1}, {kDropSideAllied, 5}, {3, 0}, {0, 0}};
  // Sides 0 and 3 have no table; index 0 would have given 101 or 201 had either been taken for a
  // real side.
  for (const auto& c : nothing)
    EXPECT_EQ(GetDropItemId(c.side, c.index), 0) << c.side << " " << c.index;
}

// How often each index comes out of many draws from a fixed seed.
std::vector<int> IndexCounts(int32_t side, int draws) {
  RandomSeed(20240611u);
  std::vector<int> counts(5, 0);
  for (int i = 0; i < draws; ++i) {
    const int32_t index = ChooseDropItemIndex(side);
    EXPECT_GE(index, 0);
    EXPECT_LT(index, 5);
    // The expectations above only report a bad index and go on, so this check keeps it from
    // writing outside the vector.
    if (index >= 0 && index < 5) ++counts[index];
  }
  return counts;
}

TEST_F(LevelDataTypes, DropIndexesComeInTheShareOfTheirWeights) {
  const struct {
    const char* indexWeights;
    const char* itemWeights;
    // The shares follow from five index weights, the fifth being the sum of the item weights. In
    // the first case that sum is 1, so the total is 5 and an index gets 0.2; in the second it is
    // 0, so 3 and 1 out of 4 give 0.75 and 0.25.
    std::vector<double> shares;
  } cases[] = {
      {"1,1,1,1", "1,0,0,0,0", {0.2, 0.2, 0.2, 0.2, 0.2}},
      {"3,0,0,1", "0,0,0,0,0", {0.75, 0, 0, 0.25, 0}},
      // Only the fifth index weighs: every draw above 0 lands there.
      {"0,0,0,0", "0.5,0.5,0,0,0", {0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.indexWeights);
    ClearLevelData();
    ASSERT_TRUE(Read({DropRecord("Axis", "1,2,3,4,5", c.itemWeights, c.indexWeights)}));
    const int draws = 4000;
    const std::vector<int> counts = IndexCounts(kDropSideAxis, draws);
    for (int i = 0; i < 5; ++i) {
      // For a share of 0.75 the standard deviation over 4000 draws is about 0.007, so 0.03 leaves
      // room for more than four deviations.
      EXPECT_NEAR(counts[i] / static_cast<double>(draws), c.shares[i], 0.03) << "index " << i;
    }
  }
  // The one draw of exactly 0 is the first index, even when its weight is 0.
  RandomSetState(0x7FFFFFFFu);
  // The table is still that of the loop's last case, the one where index 0 weighs 0, so that case
  // has to stay last.
  EXPECT_EQ(ChooseDropItemIndex(kDropSideAxis), 0);
  EXPECT_EQ(ChooseDropItemIndex(kDropSideAllied), 0) << "an empty table";
  EXPECT_EQ(ChooseDropItemIndex(7), 0);
}

int gResolves = 0;
// With the ids 1 to 5 this gives the types 10 to 50, so a type tells which entry it came from.
int32_t TypeOfId(int32_t itemId) {
  ++gResolves;
  return itemId * 10;
}

TEST_F(LevelDataTypes, ChooseDropItemFavoursTheHeavierOfTwoTypes) {
  SetDropItemResolver(TypeOfId);
  gResolves = 0;
  ASSERT_TRUE(Read({DropRecord("Allied", "1,2,3,4,5", "1,3,0,0,0", "")}));
  RandomSeed(77u);
  int chosenB = 0;
  const int draws = 4000;
  for (int i = 0; i < draws; ++i) {
    const int32_t chosen = ChooseDropItem(kDropSideAllied, 10, 20);
    ASSERT_TRUE(chosen == 10 || chosen == 20) << chosen;
    if (chosen == 20) ++chosenB;
  }
  EXPECT_NEAR(chosenB / static_cast<double>(draws), 0.75, 0.03);
  // The 4000 choices caused five calls, one per entry and also for the three without weight: the
  // type found is kept in the entry.
  EXPECT_EQ(gResolves, 5) << "each entry's type is resolved once";

  // The Allied table still holds the types 10 to 50. A type outside it counts as weight 0, so the
  // other one wins whatever is drawn, and with no weight on either the answer is the first type
  // given.
  const struct {
    int32_t side, a, b, expected;
  } cases[] = {
      {kDropSideAllied, 70, 80, 70},  // neither type in the table
      {kDropSideAllied, 10, 80, 10},  // only a weighs
      {kDropSideAllied, 80, 20, 20},  // only b weighs
      {kDropSideAxis, 10, 20, 10},    // a side without a table
      {0, 10, 20, 10},                // no side
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseDropItem(c.side, c.a, c.b), c.expected) << c.side << " " << c.a << " " << c.b;
  }
}

// A fallen soldier's drop by the side's name hash: the choice is the index the index weights
// pick, the item an entry the entry weights pick; entries without weight never come, and an
// unknown side or an empty table gives nothing.
TEST_F(LevelDataTypes, ASidesDropTableGivesTheChoiceByIndexAndTheItemByEntryWeights) {
  ASSERT_TRUE(Read({DropRecord("Axis", "11,12,13,14,15", "1,0,3,0,0", "0,0,0,0"),
                    DropRecord("Allied", "21,22,23,24,25", "0,0,0,0,0", "0,1,0,0")}));
  RandomSeed(424242u);
  const int draws = 4000;
  int thirteens = 0;
  for (int i = 0; i < draws; ++i) {
    uint32_t item = 0;
    // The index weights are 0 and the item weights sum to 4, so the fifth index, 4, is the one
    // with any weight. The item is drawn apart from it: 13 weighs 3 against 1 for 11, hence the
    // 0.75 below.
    ASSERT_EQ(SideDropTable(Crc32String("Axis"), &item), 4) << "only the fifth index weighs";
    ASSERT_TRUE(item == 11u || item == 13u) << item;
    if (item == 13u) ++thirteens;
  }
  EXPECT_NEAR(thirteens / static_cast<double>(draws), 0.75, 0.03);

  // Starting at 99 shows that the call writes 0 itself and does not leave the argument alone.
  uint32_t item = 99;
  EXPECT_EQ(SideDropTable(Crc32String("Allied"), &item), 1);
  EXPECT_EQ(item, 0u) << "no entry weighs anything";
  item = 99;
  EXPECT_EQ(SideDropTable(Crc32String("Neutral"), &item), 0);
  EXPECT_EQ(item, 0u);
  ClearLevelData();
  item = 99;
  EXPECT_EQ(SideDropTable(Crc32String("Axis"), &item), 0) << "an empty table";
  EXPECT_EQ(item, 0u);
}

TEST_F(LevelDataTypes, ClearingLeavesTheBlockAllZeroAndDropsTheCommonResources) {
  ASSERT_TRUE(Read({Resource("Common0", 8, 3),
                    Record("Common", "CommonDataType",
                           {U32("2BF5E4EB", KeyOf("Common0")), U32("26924DAC", "77")}),
                    Record("Level", "LevelSpecificDataType",
                           {F32("EC5767E1", "0.25"), Field("8EEEF1F3", 2, "\"hex\": \"0102\""),
                            U32("49821E11", "4")}),
                    DropRecord("Axis", "1", "1", "1")}));
  // Without this the check after clearing would also pass if the read had stored nothing.
  ASSERT_FALSE(AllZero(&Data(), sizeof(LevelData)));
  ClearLevelData();
  EXPECT_TRUE(AllZero(&Data(), sizeof(LevelData)));
  EXPECT_EQ(GetCommonValues()->resources[0], nullptr);
  EXPECT_EQ(GetCommonValues()->value, 77u) << "plain values stay for the whole game";
}

TEST(LevelDataTables, NoKeyIsInBothTablesOrTwiceInOne) {
  std::set<uint32_t> keys;
  std::set<size_t> levelOffsets;
  for (DataFieldTable table : {LevelDataFields(), CommonValueFields()}) {
    for (size_t i = 0; i < table.count; ++i) {
      // One set serves both tables, so insert also reports a key that the other table has already
      // used.
      EXPECT_TRUE(keys.insert(table.slots[i].key).second) << std::hex << table.slots[i].key;
    }
  }
  const DataFieldTable level = LevelDataFields();
  // Keys that write to the same member share an offset and fall together here, which is why 142
  // keys leave 141 offsets.
  for (size_t i = 0; i < level.count; ++i) levelOffsets.insert(level.slots[i].offset);
  EXPECT_EQ(level.count, 142u) << "141 keyed fields, one of them under two keys";
  EXPECT_EQ(levelOffsets.size(), 141u);
  EXPECT_EQ(CommonValueFields().count, 6u);
}

TEST(LevelDataTables, TheHandlersAreRegisteredAndGoneAfterShutdown) {
  MemoryManager_Startup();
  RQ::ResourceTypes_Init();
  const uint32_t* typeKey = nullptr;
  EXPECT_EQ(GetCommonData(), nullptr);
  CreateLevelDataTables();
  ASSERT_NE(GetCommonData(), nullptr);
  EXPECT_TRUE(AllZero(GetCommonData(), sizeof(LevelData)));
  RQ::CResourceTypeHandler* common = RQ::ResourceTypes_Find(Key("CommonDataType"), &typeKey);
  EXPECT_NE(common, nullptr);
  EXPECT_EQ(RQ::ResourceTypes_Find(Key("LevelSpecificDataType"), &typeKey), common);
  RQ::CResourceTypeHandler* drop = RQ::ResourceTypes_Find(Key("DropItemTableType"), &typeKey);
  EXPECT_NE(drop, nullptr);
  EXPECT_NE(drop, common);
  // The type registry is still running at this point, so a null from the lookups below means that
  // the handlers were taken out and not that the registry is gone.
  DeleteLevelDataTables();
  EXPECT_EQ(GetCommonData(), nullptr);
  EXPECT_EQ(RQ::ResourceTypes_Find(Key("CommonDataType"), &typeKey), nullptr);
  EXPECT_EQ(RQ::ResourceTypes_Find(Key("DropItemTableType"), &typeKey), nullptr);
  RQ::ResourceTypes_Shutdown();
}

}  // namespace
}  // namespace level_data_test
