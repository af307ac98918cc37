// The level's script data as the level load meets it: the resource that the level data names
// under 0x376E9DAA carries the trigger-volume tree, checked against the world's entries when
// the script system starts; a damaged tree fails the load with its reason.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/name_registry.h"
#include "engine/resource_manager.h"
#include "engine/resource_table.h"
#include "level_data_fixture.h"
#include "loading/datagen_files.h"
#include "loading/resourcemanager/file_types.h"
#include "loading/stream_reading.h"
#include "object/entity/volume_tracker.h"
#include "platform/file_blocking.h"
#include "server/level/level_data.h"
#include "server/level/level_load.h"
#include "server/level/level_services.h"

namespace {

class LevelScriptData : public LevelDataFixture {
 protected:
  // Writes one file of that kind and answers its bytes as hex.
  std::string GenerateHex(const char* kind, const std::string& description) {
    data_.Generate(std::string(R"({"part.bin": {")") + kind + "\": " + description + "}}");
    std::ifstream in(data_.path() + "/part.bin", std::ios::binary);
    const std::vector<uint8_t> block{std::istreambuf_iterator<char>(in), {}};
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : block) {
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 15];
    }
    return hex;
  }

  // A level stream whose level data names a script-data resource of the generated block, and
  // a property database of `objects` bare instances.
  void WriteLevel(const std::string& scriptData, int objects) {
    const std::string hex = GenerateHex("scriptdata", scriptData);
    std::string instances;
    for (int i = 0; i < objects; ++i) {
      instances += (i ? ", " : "") + std::string(R"({"name": "o)") + std::to_string(i) +
                   R"(", "class": "Bare"})";
    }
    const std::string dbHex = GenerateHex(
        "flexprop", R"({"classes": [{"name": "Bare"}], "instances": [)" + instances + "]}");
    data_.Generate(R"({"level_a.str": {"stream": {"entries": [
        {"name": "Tree", "type": "DefaultType", "fields": [{"key": "Data", "type": 9, "hex": ")" +
                   hex + R"("}]},
        {"name": "Objects", "type": "DefaultType",
         "fields": [{"key": "Data", "type": 9, "hex": ")" +
                   dbHex + R"("}]},
        {"name": "Level", "type": "LevelSpecificDataType",
         "fields": [{"key": "#376e9daa", "type": 5, "u32": [)" +
                   std::to_string(RQ::NameKey("Tree").value) +
                   R"(]}, {"key": "#c734ef5b", "type": 5, "u32": [)" +
                   std::to_string(RQ::NameKey("Objects").value) + R"(]}]}]}}})");
    int32_t file = 0;
    ASSERT_TRUE(FILE_openblocking("level_a.str", kFileModeRead, kFilePriorityDefault, &file));
    RQ::ResourceManager* reader = RQ::ResourceManager::Open(file);
    ASSERT_NE(reader, nullptr);
    streamtest::UpdateUntilDone(reader);
    EXPECT_FALSE(reader->Failed());
    RQ::ResourceManager::Destroy(reader);
    FILE_closeblocking(file, kFilePriorityDefault);
    ASSERT_NE(GetCommonData()->scriptData.data, nullptr);
    EXPECT_EQ(GetCommonData()->scriptData.size, hex.size() / 2);
  }

  datagen::GeneratedDataRoot data_;
};

const char* const kTreeOfTwo = R"({"tree": {"split": 0, "axis": 0,
    "left": {"box": [-9, 0, -9, 9, -9, 9], "entries": [0]},
    "right": {"box": [0, 9, -9, 9, -9, 9], "entries": [1]}}})";

TEST_F(LevelScriptData, ASoundTreeBindsWithTheWorld) {
  WriteLevel(kTreeOfTwo, 2);
  DefaultLevelServices().Run(LevelOp::kStartScriptSystem);
  EXPECT_EQ(LevelLoadFailure(), nullptr);
  EXPECT_TRUE(VolumeTree_IsSet());
  EXPECT_EQ(VolumeTree_Block(), GetCommonData()->scriptData.data);
  DefaultLevelServices().Run(LevelOp::kScriptSystemShutdown);
  EXPECT_FALSE(VolumeTree_IsSet());
}

TEST_F(LevelScriptData, ADamagedTreeFailsTheLoad) {
  // The right cell names entry 1 of a world of one.
  WriteLevel(kTreeOfTwo, 1);
  DefaultLevelServices().Run(LevelOp::kStartScriptSystem);
  ASSERT_NE(LevelLoadFailure(), nullptr);
  EXPECT_STREQ(LevelLoadFailure(), "its script data is damaged");
  EXPECT_FALSE(VolumeTree_IsSet());
}

}  // namespace
