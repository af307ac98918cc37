// The weapon modifiers take their tunables from the modifier table that WeaponTypes_Register
// installs: an operation names a tunable record by its name hash and copies its type, mode
// and value (the last record of the name); a name without a record stores no operation.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/resource_types.h"
#include "loading/datagen_files.h"
#include "loading/stream_reading.h"
#include "object/data/mod_type_table.h"
#include "weapons/weapon_types.h"

namespace {

class ModTunablesStream : public ::testing::Test {
 protected:
  void SetUp() override {
    RQ::ResourceTypes_Init();
    ModTable_Register();
    WeaponTypes_Register();
  }
  void TearDown() override {
    WeaponTypes_Release();
    WeaponTypes_Unregister();
    ModTable_Release();
    ModTable_Destroy();
    RQ::ResourceTypes_Shutdown();
  }
  void ReadStream(const std::string& stream) {
    data_.Generate("{\"level_a.str\": {\"stream\": " + stream + "}}");
    std::string output;
    EXPECT_TRUE(streamtest::ReadStreamFile("level_a.str", &output));
  }

  datagen::GeneratedDataRoot data_;
};

TEST_F(ModTunablesStream, OperationsCopyTheLastTunableOfTheirName) {
  const uint32_t plus = RQ::NameKey("clip_plus").value;
  const uint32_t melee = RQ::NameKey("melee_on").value;
  // The tunables come first in the stream: a modifier's fields look them up as they arrive.
  ReadStream("{\"mod_types\": [{\"name\": \"clip_plus\", \"kind\": \"number\", \"value\": 1.0},"
             "{\"name\": \"clip_plus\", \"kind\": \"number\", \"value\": 5.0, \"mode\": \"add\"},"
             "{\"name\": \"melee_on\", \"kind\": \"boolean\", \"value\": 3}],"
             "\"weapon_types\": {\"modifiers\": [{\"id\": 9, \"operations\": ["
             "{\"field\": \"clip_size\", \"tunable\": " + std::to_string(plus) + "},"
             "{\"field\": \"flag_b\", \"tunable\": " + std::to_string(melee) + "},"
             "{\"field\": \"pellets\", \"tunable\": 12345}]}]}}");
  const WeaponModifier* modifier = WeaponModifierType::Find(9);
  ASSERT_NE(modifier, nullptr);
  ASSERT_EQ(modifier->operationCount, 2);
  const WeaponModifierOperation& clip = modifier->operations[0];
  EXPECT_EQ(clip.fieldKey, WeaponKey::kClipSize);
  EXPECT_EQ(clip.kind, kModTypeNumber);
  EXPECT_EQ(clip.operation, 1u);
  EXPECT_FLOAT_EQ(clip.Value(), 5.0f);
  const WeaponModifierOperation& flag = modifier->operations[1];
  EXPECT_EQ(flag.fieldKey, WeaponKey::kFlagB);
  EXPECT_EQ(flag.kind, kModTypeBoolean);
  EXPECT_EQ(flag.operation, 0u);
  EXPECT_EQ(flag.valueWord, 1u);
  // Applied to a firing block: the clip grows by 5 and melee is allowed.
  WeaponDefinition definition;
  definition.clipSize = 10;
  WeaponModifier_Apply(clip, definition);
  WeaponModifier_Apply(flag, definition);
  EXPECT_EQ(definition.clipSize, 15);
  EXPECT_EQ(definition.flagB, 1);
}

}  // namespace
