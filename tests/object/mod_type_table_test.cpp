// The tunable modifier table: "NumberModType" and "BooleanModType" records that the data-set
// generator writes (tools/datagen/modtypes.py), read through the real stream reader, and the
// three apply operations against a table of cases that tests/tools/test_datagen_modtypes.py
// holds against the generator's independent model.

#include "object/data/mod_type_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "engine/resource_types.h"
#include "loading/datagen_files.h"
#include "loading/stream_reading.h"
#include "platform/print.h"

namespace {

// Copies the float's bits unchanged, so stored value words are compared bit for bit and not within
// a tolerance. 1.5f, for example, has to come back from the stream as exactly the same 32 bits.
uint32_t ModTableTestWord(float value) {
  uint32_t word = 0;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

// Gives each test its own resource-type registry and modifier table. A test passes JSON text to
// ReadMods or ReadStream, which generate level_a.str under data_ and read it through the stream
// reader. The test then looks at the table with ModTable_Find and ModTable_Count, and at the
// diagnostics in output_.
class ModTableStream : public ::testing::Test {
 protected:
  // The registry has to exist before the table's handler can be registered in it. The general
  // channel is switched on because one test searches output_ for the refusal message.
  void SetUp() override {
    RQ::ResourceTypes_Init();
    ModTable_Register();
    PRINT_setchannel(kPrintChannelGeneral, true);
  }
  // Undoes SetUp in reverse: the table is released and destroyed while the registry is still up,
  // and the registry goes last.
  void TearDown() override {
    PRINT_setchannel(kPrintChannelGeneral, false);
    ModTable_Release();
    ModTable_Destroy();
    RQ::ResourceTypes_Shutdown();
  }
  // The argument is pasted in as raw JSON, so it must be a complete object. ReadMods("[]") ends up
  // as {"level_a.str": {"stream": {"mod_types": []}}}.
  bool ReadStream(const std::string& stream) {
    data_.Generate("{\"level_a.str\": {\"stream\": " + stream + "}}");
    return streamtest::ReadStreamFile("level_a.str", &output_);
  }
  bool ReadMods(const std::string& records) {
    return ReadStream("{\"mod_types\": " + records + "}");
  }

  datagen::GeneratedDataRoot data_;
  std::string output_;
};

TEST_F(ModTableStream, OneHandlerTakesBothTypeNames) {
  RQ::CResourceTypeHandler* handler = ModTable_Handler();
  ASSERT_NE(handler, nullptr);
  const uint32_t* keyRef = nullptr;
  EXPECT_EQ(RQ::ResourceTypes_Find(RQ::NameKey("NumberModType").value, &keyRef), handler);
  EXPECT_EQ(RQ::ResourceTypes_Find(RQ::NameKey("BooleanModType").value, &keyRef), handler);
  EXPECT_EQ(RQ::NameKey("NumberModType").value, kModTypeNumber);
  EXPECT_EQ(RQ::NameKey("BooleanModType").value, kModTypeBoolean);
  // After this call the saved handler pointer is used just for comparison and is not dereferenced.
  ModTable_Unregister();
  EXPECT_EQ(ModTable_Handler(), nullptr);
  EXPECT_NE(RQ::ResourceTypes_Find(RQ::NameKey("NumberModType").value, &keyRef), handler);
  // Registers again so that TearDown finds the table in the state SetUp left it.
  ModTable_Register();
}

TEST_F(ModTableStream, RecordsTakeTheirValueAndMode) {
  ASSERT_TRUE(ReadMods(R"([
      {"name": "plain", "kind": "number", "value": 2.5},
      {"name": "adds", "kind": "number", "value": 1.5, "mode": "add"},
      {"name": "scales", "kind": "number", "value": 3.0, "mode": "multiply", "mode_first": true},
      {"name": "sets", "kind": "number", "value": 4.0, "mode": "replace"},
      {"name": "unknown_mode", "kind": "number", "value": 4.0, "mode": "subtract"},
      {"name": "flag_mode_after", "kind": "boolean", "value": 5, "mode": "add"},
      {"name": "flag_mode_before", "kind": "boolean", "value": 0, "mode": "add",
       "mode_first": true}])"));
  struct Row {
    const char* name;
    uint32_t type;
    uint32_t mode;
    uint32_t valueWord;
  };
  // A number keeps its mode in either order: "scales" has its mode written first and still
  // multiplies. A mode name that isn't known, such as "subtract", reads as replace. A flag's value
  // is reduced to 0 or 1, so the 5 of "flag_mode_after" is stored as 1.
  const Row rows[] = {
      {"plain", kModTypeNumber, kModReplace, ModTableTestWord(2.5f)},
      {"adds", kModTypeNumber, kModAdd, ModTableTestWord(1.5f)},
      {"scales", kModTypeNumber, kModMultiply, ModTableTestWord(3.0f)},
      {"sets", kModTypeNumber, kModReplace, ModTableTestWord(4.0f)},
      {"unknown_mode", kModTypeNumber, kModReplace, ModTableTestWord(4.0f)},
      // A flag keeps the mode named after its value; a value after the mode replaces.
      {"flag_mode_after", kModTypeBoolean, kModAdd, 1},
      {"flag_mode_before", kModTypeBoolean, kModReplace, 0},
  };
  EXPECT_EQ(ModTable_Count(), 7);
  for (const Row& row : rows) {
    const ModRecord* record = ModTable_Find(RQ::NameKey(row.name).value);
    ASSERT_NE(record, nullptr) << row.name;
    EXPECT_EQ(record->type, row.type) << row.name;
    EXPECT_EQ(record->mode, row.mode) << row.name;
    EXPECT_EQ(record->valueWord, row.valueWord) << row.name;
  }
  EXPECT_TRUE(ModTable_Find(RQ::NameKey("flag_mode_after").value)->Flag());
  EXPECT_EQ(ModTable_Find(RQ::NameKey("nothing").value), nullptr);
}

// Records of the same name are all kept, and a lookup answers the latest one. The count after both
// streams is therefore 3 (two plus one), although there is just one name.
TEST_F(ModTableStream, TheLastRecordOfANameWinsAndSummariesAddRoom) {
  ASSERT_TRUE(ReadMods(R"([{"name": "twice", "kind": "number", "value": 1.0},
                           {"name": "twice", "kind": "boolean", "value": 1}])"));
  const ModRecord* first = ModTable_Find(RQ::NameKey("twice").value);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->type, kModTypeBoolean);
  // A second stream's records come after: its record of the name is found, earlier records
  // stay where they are.
  ASSERT_TRUE(ReadMods(R"([{"name": "twice", "kind": "number", "value": 7.0, "mode": "add"}])"));
  EXPECT_EQ(ModTable_Count(), 3);
  const ModRecord* last = ModTable_Find(RQ::NameKey("twice").value);
  ASSERT_NE(last, nullptr);
  EXPECT_NE(last, first);
  // Reads through the pointer taken before the second stream. If the table moved its records when
  // it grew, this pointer would dangle.
  EXPECT_EQ(first->type, kModTypeBoolean);
  EXPECT_FLOAT_EQ(last->Value(), 7.0f);
}

// The summary announces one NumberModType, so there is room for one record. The count given for
// UnknownType adds none to this table. The second record is dropped with a message, yet the read
// as a whole still succeeds.
TEST_F(ModTableStream, RecordsPastTheSummariesAreRefused) {
  ASSERT_TRUE(ReadStream(R"({"summary": [{"type": "NumberModType", "count": 1},
                                         {"type": "UnknownType", "count": 1}],
      "mod_types": [{"name": "kept", "kind": "number", "value": 1.0},
                    {"name": "refused", "kind": "number", "value": 2.0}]})"));
  EXPECT_EQ(ModTable_Count(), 1);
  EXPECT_NE(ModTable_Find(RQ::NameKey("kept").value), nullptr);
  EXPECT_EQ(ModTable_Find(RQ::NameKey("refused").value), nullptr);
  EXPECT_NE(output_.find("ModTypeTable - record"), std::string::npos) << output_;
}

TEST_F(ModTableStream, AnOpenButUnfinishedRecordIsNotFound) {
  // Makes room for two records while only one is begun, which leaves a reserved slot for the last
  // check.
  const RQ::TypeSummaryCount two{2, -1};
  const uint32_t typeKey = kModTypeNumber;
  RQ::CResourceTypeHandler* handler = ModTable_Handler();
  handler->OnTypeSummary(&typeKey, &two);
  ASSERT_TRUE(handler->OnEntryBegin(&typeKey, 0x1234));
  EXPECT_EQ(ModTable_Find(0x1234), nullptr);
  handler->OnEntryEnd(&typeKey, 0x1234);
  EXPECT_NE(ModTable_Find(0x1234), nullptr);
  // Reserved but never begun: nothing to find under name hash 0.
  EXPECT_EQ(ModTable_Find(0), nullptr);
}

// Rows kept equal to test_datagen_modtypes.py's MOD_APPLY_CASES.
struct ModApplyCase {
  uint32_t mode;
  float value;
  int32_t x;
  // 16 goes through ApplyToShort, any other value through ApplyToInt.
  int32_t width;  // 16 or 32
  int32_t expected;
};

TEST(ModRecordApply, IntegerOperationsTruncateSaturateAndWrap) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Add truncates the operand before adding: -0.9 becomes 0, so 3 stays 3, where adding first
  // would give 2.1 and then 2. Multiply truncates the product: 7 * 1.5 = 10.5 gives 10. NaN
  // becomes 0, and results beyond 32 bits clamp to the nearest limit. The 16-bit form then keeps
  // the low half: 1e10 clamps to 0x7FFFFFFF, whose low half 0xFFFF is -1, and 30000 * 3 = 90000
  // leaves 90000 - 65536 = 24464.
  const ModApplyCase cases[] = {
      {kModAdd, 2.9f, 10, 32, 12},
      {kModMultiply, 1.5f, 7, 32, 10},
      {kModAdd, 1.0f, -1, 16, 0},  // 65535 + 1 in 16 bits
      {kModReplace, -2.7f, 5, 32, -2},
      {kModReplace, nan, 5, 32, 0},
      {kModReplace, 1e10f, 5, 32, 2147483647},
      {kModReplace, -1e10f, 5, 32, -2147483647 - 1},
      {kModReplace, 1e10f, 5, 16, -1},
      {kModMultiply, 3.0f, 30000, 16, 24464},
      {kModAdd, 1.0f, 2147483647, 32, -2147483647 - 1},
      {kModMultiply, -1.5f, 1000, 16, -1500},
      {kModMultiply, inf, 2, 32, 2147483647},
      {kModMultiply, nan, 2, 16, 0},
      {kModAdd, -0.9f, 3, 16, 3},
      {7, 5.0f, 3, 32, 3},  // another mode leaves the value
      {7, 5.0f, 3, 16, 3},
  };
  for (const ModApplyCase& row : cases) {
    ModRecord record;
    record.type = kModTypeNumber;
    record.mode = row.mode;
    record.valueWord = ModTableTestWord(row.value);
    if (row.width == 16) {
      int16_t x = static_cast<int16_t>(row.x);
      record.ApplyToShort(x);
      EXPECT_EQ(x, row.expected) << row.mode << " " << row.value << " " << row.x;
    } else {
      int32_t x = row.x;
      record.ApplyToInt(x);
      EXPECT_EQ(x, row.expected) << row.mode << " " << row.value << " " << row.x;
    }
  }
}

TEST(ModRecordApply, FloatOperations) {
  struct Row {
    uint32_t mode;
    float value;
    float x;
    float expected;
  };
  const Row rows[] = {{kModReplace, 4.0f, 9.0f, 4.0f},
                      {kModAdd, 0.5f, 1.25f, 1.75f},
                      {kModMultiply, 2.0f, 1.5f, 3.0f},
                      {5, 2.0f, 1.5f, 1.5f}};
  for (const Row& row : rows) {
    // The type is left as constructed, so the result has to follow from the mode and the value
    // word. Mode 5 is none of the three operations and leaves x at 1.5.
    ModRecord record;
    record.mode = row.mode;
    record.valueWord = ModTableTestWord(row.value);
    float x = row.x;
    record.ApplyToFloat(x);
    EXPECT_FLOAT_EQ(x, row.expected) << row.mode;
  }
}

}  // namespace
