// The animated-object records of a character factory, read from level streams that the data-set
// generator writes (tools/datagen/animobjtypes.py) through the real resource stream reader:
// every field in its place, both types into one array, the sort and look-up, the textured and
// flag bytes, the collision and skeleton resources, refusals past the announced room with one
// warning per type and level, and the handler's registration living as long as its factory.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "anim/anim_registry.h"
#include "engine/name_registry.h"
#include "engine/resource_table.h"
#include "engine/resource_types.h"
#include "loading/datagen_files.h"
#include "loading/resourcemanager/file_types.h"
#include "loading/stream_reading.h"
#include "platform/print.h"
#include "player/character_factory.h"

namespace {

namespace kc = Kesta::Character;

// Records refer to these blocks by name, so "boxes" and "skeleton" must match the names used in
// the records below.
constexpr const char* kObjTypeResources =
    R"([{"name": "boxes", "boxes": "sample"}, {"name": "skeleton", "skeleton": "sample"}])";
// Flag and disable_shadow are given as 5 and 7 rather than 1, to show that any non-zero value ends
// up as 1 in the stored bytes.
constexpr const char* kObjTypeFullRecord =
    R"({"id": 21, "drop_model": 81, "head_index": 2, "gear_index": 3, "collision": "boxes",
        "render_word": 9, "scale": 1.25, "flag": 5, "disable_shadow": 7,
        "words": [1, -2, 3, -4, 5], "voice": -1, "skeleton": "skeleton", "prop_model": 77,
        "textures": ["GearTexture"], "unkept": 4})";

class ObjTypeRecordsStream : public ::testing::Test {
 protected:
  // The registries come up before the factory, because the factory's record handler registers
  // itself with the resource types as soon as it is made.
  void SetUp() override {
    NameRegistry::Init();
    ASSERT_TRUE(ResourceTable::Create());
    RQ::ResourceTypes_Init();
    RegisterFileTypes();
    factory_ = std::make_unique<CCharacterFactory>();
    consoleWasOn_ = PRINT_getdevice(kPrintDeviceConsole);
    // Warnings are counted from printed text, so the console device and the general channel must
    // both be on before a stream is read.
    PRINT_setdevice(kPrintDeviceConsole, true);
    PRINT_setchannel(kPrintChannelGeneral, true);
  }
  // Undoes SetUp from the last step back. The factory must go before ResourceTypes_Shutdown, since
  // its handler is registered there for as long as the factory lives.
  void TearDown() override {
    PRINT_setchannel(kPrintChannelGeneral, false);
    PRINT_setdevice(kPrintDeviceConsole, consoleWasOn_);
    factory_->ReleasePools();
    factory_.reset();
    kc::ClearSkeletonRegistry();
    UnregisterFileTypes();
    RQ::ResourceTypes_Shutdown();
    ResourceTable::ReleaseAll();
    NameRegistry::Shutdown();
  }

  // Reads one level stream of that description through the reader.
  void ReadStream(const std::string& stream) {
    data_.Generate("{\"level_a.str\": {\"stream\": " + stream + "}}");
    // The reader's printed output lands in output_, which is where Warnings looks afterwards.
    EXPECT_TRUE(streamtest::ReadStreamFile("level_a.str", &output_));
  }
  // The extra text is pasted in after the closing brace of anim_object_types, so it has to bring
  // its own leading comma, as the summary rows do.
  void ReadRecords(const std::string& records, const std::string& extra = "") {
    ReadStream(std::string("{\"anim_object_types\": {\"resources\": ") + kObjTypeResources +
               ", \"records\": " + records + "}" + extra + "}");
  }
  // Counts each occurrence of the word in the last captured output, so it is only meaningful after
  // a read or a capture has filled output_.
  int32_t Warnings() const {
    int32_t count = 0;
    for (size_t at = output_.find("WARNING"); at != std::string::npos;
         at = output_.find("WARNING", at + 1)) {
      ++count;
    }
    return count;
  }

  std::unique_ptr<CCharacterFactory> factory_;
  datagen::GeneratedDataRoot data_;
  std::string output_;
  bool consoleWasOn_ = false;
};

TEST_F(ObjTypeRecordsStream, BothTypesAreFoundUnderTheFactorysHandlerUntilItGoes) {
  const char* const names[] = {"AnimObjectType", "LightAnimObjectType"};
  RQ::CResourceTypeHandler* handler = &factory_->Records();
  EXPECT_TRUE(factory_->Records().Registered());
  for (const char* name : names) {
    const uint32_t* keyRef = nullptr;
    EXPECT_EQ(RQ::ResourceTypes_Find(RQ::NameKey(name).value, &keyRef), handler) << name;
  }
  factory_.reset();
  for (const char* name : names) {
    const uint32_t* keyRef = nullptr;
    // The old address is only compared, never followed, because the handler behind it is already
    // gone.
    EXPECT_NE(RQ::ResourceTypes_Find(RQ::NameKey(name).value, &keyRef), handler) << name;
  }
  // TearDown calls ReleasePools on the factory without a null check, so a new one has to take the
  // old one's place.
  factory_ = std::make_unique<CCharacterFactory>();
}

TEST_F(ObjTypeRecordsStream, EveryFieldLandsInItsNamedPlace) {
  ReadRecords(std::string("[") + kObjTypeFullRecord + "]");
  ASSERT_EQ(factory_->Records().Count(), 1);
  // A single record is in order by itself, so Find works here without the sort that larger sets
  // need.
  const AnimObjectRecord* r = factory_->Records().Find(21);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->dropModelId, 81u);
  // The head and gear indexes are kept side by side in this array, head first.
  EXPECT_EQ(r->unusedWords[0], 2u);
  EXPECT_EQ(r->unusedWords[1], 3u);
  EXPECT_EQ(r->renderWord, 9u);
  EXPECT_FLOAT_EQ(r->scale, 1.25f);
  EXPECT_EQ(r->flags[kAnimObjectRecordFlag], 1);
  EXPECT_EQ(r->flags[kAnimObjectRecordNoShadow], 1);  // 7 is stored as 1
  EXPECT_EQ(r->flags[kAnimObjectRecordTextured], 1);  // "GearTexture" alone sets it
  // The five words of the description are split in order: the first three go to the body and the
  // last two to the soldier. The signs differ so that a shifted split shows.
  EXPECT_EQ(r->bodyWords[0], 1u);
  EXPECT_EQ(r->bodyWords[1], static_cast<uint32_t>(-2));
  EXPECT_EQ(r->bodyWords[2], 3u);
  EXPECT_EQ(r->soldierWords[0], static_cast<uint32_t>(-4));
  EXPECT_EQ(r->soldierWords[1], 5u);
  EXPECT_EQ(r->nameKey, 0u);  // never read from the data
  // The -1 from the data is kept as an unsigned word with all bits set.
  EXPECT_EQ(r->voiceSet, 0xFFFFFFFFu);
  EXPECT_EQ(r->propModelId, 77u);
  ASSERT_NE(r->skeleton, nullptr);
  EXPECT_EQ(r->skeleton->JointCount(), 2u);
  ASSERT_NE(r->shapeSet, nullptr);
  std::string error;
  // The view reports a malformed block through an empty result and an error text, so the count is
  // read only once the result is known to hold a table.
  const auto table = HitBoxTable::View(*r->shapeSet, &error);
  ASSERT_TRUE(table.has_value()) << error;
  EXPECT_EQ(table->Count(), 5u);
  EXPECT_STREQ(table->JointName(0), "JO_head");
  // A complete record must read without complaint, including the key "unkept".
  EXPECT_EQ(Warnings(), 0) << output_;
}

TEST_F(ObjTypeRecordsStream, BothTypesFillOneArrayThatTheSetUpSortsForTheLookUp) {
  // The ids arrive as 12, 4, 9 on purpose, so they are out of order until the set-up sorts them.
  // The middle one is of the light type.
  ReadRecords(R"([{"id": 12, "collision": "boxes"},
                  {"id": 4, "type": "LightAnimObjectType", "collision": "boxes"},
                  {"id": 9, "textures": ["Texture", "BodyTexture"]}])");
  ASSERT_EQ(factory_->Records().Count(), 3);
  // No summary is given here, yet the room comes out as exactly the three records written.
  EXPECT_EQ(factory_->Records().Room(), 3);
  CharacterPoolSettings settings;
  settings.networked = true;
  factory_->SetUpPools(settings);
  struct Row {
    uint32_t id;
    uint8_t textured;
    bool shaped;
  };
  // Record 9 names textures but no collision, and the other two the reverse, so the textured byte
  // and the shape pointer cannot be mistaken for each other. None of them gives a scale, which
  // leaves it at 1.
  const Row rows[] = {{12, 0, true}, {4, 0, true}, {9, 1, false}};
  for (const Row& row : rows) {
    const AnimObjectRecord* r = factory_->Records().Find(row.id);
    ASSERT_NE(r, nullptr) << row.id;
    EXPECT_EQ(r->id, row.id);
    EXPECT_EQ(r->flags[kAnimObjectRecordTextured], row.textured) << row.id;
    EXPECT_EQ(r->shapeSet != nullptr, row.shaped) << row.id;
    EXPECT_FLOAT_EQ(r->scale, 1.0f) << row.id;
  }
  // One block named twice is one shape set.
  EXPECT_EQ(factory_->Records().Find(12)->shapeSet, factory_->Records().Find(4)->shapeSet);
  // The two misses differ: 5 falls in the gap between 4 and 9, while 13 lies past the largest id.
  EXPECT_EQ(factory_->Records().Find(5), nullptr);
  EXPECT_EQ(factory_->Records().Find(13), nullptr);
}

TEST_F(ObjTypeRecordsStream, DamagedOrMissingResourcesGiveNullPointers) {
  // Record 1 names blocks that are not in the stream, and record 2 names blocks that are there but
  // cannot be used. Both must end the same way.
  ReadStream(R"({"anim_object_types": {"resources": [
      {"name": "bad_boxes", "hex": "00000900"},
      {"name": "bad_skeleton", "hex": "00000000"}],
    "records": [{"id": 1, "collision": "missing", "skeleton": "missing"},
                {"id": 2, "collision": "bad_boxes", "skeleton": "bad_skeleton"}]}})");
  ASSERT_EQ(factory_->Records().Count(), 2);
  factory_->Records().Sort();
  for (uint32_t id : {1u, 2u}) {
    const AnimObjectRecord* r = factory_->Records().Find(id);
    // The record itself survives a bad resource; only its pointers stay null, so users of a record
    // have to check them.
    ASSERT_NE(r, nullptr) << id;
    EXPECT_EQ(r->shapeSet, nullptr) << id;
    EXPECT_EQ(r->skeleton, nullptr) << id;
  }
}

TEST_F(ObjTypeRecordsStream, AStreamNeverFillsMoreRecordsThanItsSummariesAnnounce) {
  struct Row {
    const char* name;
    const char* summary;
    int32_t records;
  };
  // The same three records are read each time, two of the first type and one light. Room for 1
  // keeps one, 1 + 2 keeps all three, and 0 keeps none: the limit is the sum over both types, not
  // a share for each.
  const Row rows[] = {
      {"one announced, three read",
       R"([{"type": "DefaultType", "count": 2}, {"type": "AnimObjectType", "count": 1}])", 1},
      {"both types sum their room",
       R"([{"type": "DefaultType", "count": 2}, {"type": "AnimObjectType", "count": 1},
           {"type": "LightAnimObjectType", "count": 2}])", 3},
      {"none announced",
       R"([{"type": "DefaultType", "count": 2}, {"type": "AnimObjectType", "count": 0},
           {"type": "LightAnimObjectType", "count": 0}])", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReadRecords(R"([{"id": 5}, {"id": 6}, {"id": 7, "type": "LightAnimObjectType"}])",
                std::string(", \"summary\": ") + row.summary);
    EXPECT_EQ(factory_->Records().Count(), row.records) << output_;
    EXPECT_LE(factory_->Records().Count(), factory_->Records().Room());
    // The level's end forgets room and records: the next level starts afresh.
    factory_->ReleasePools();
    EXPECT_EQ(factory_->Records().Count(), 0);
    EXPECT_EQ(factory_->Records().Room(), 0);
    // The next pass reads the same resource names again, so the skeletons and the table are
    // cleared and the table is made anew.
    kc::ClearSkeletonRegistry();
    ResourceTable::ReleaseAll();
    ASSERT_TRUE(ResourceTable::Create());
  }
}

TEST_F(ObjTypeRecordsStream, EntriesPastTheRoomAreRefusedWithOneWarningPerTypeAndLevel) {
  CAnimObjectTypeHandler& handler = factory_->Records();
  const RQ::NameKey types[2] = {RQ::NameKey("AnimObjectType"), RQ::NameKey("LightAnimObjectType")};
  const RQ::TypeSummaryCount one{1, -1};
  // The second pass repeats the first on the same handler, which shows that releasing the pools
  // resets the room, the count and the warnings.
  for (int32_t level = 0; level < 2; ++level) {
    SCOPED_TRACE(level);
    // Only the first type is announced, and its single place is used up by id 1, so the light type
    // finds no room at all.
    handler.OnTypeSummary(&types[0].value, &one);
    testing::internal::CaptureStdout();
    struct Row {
      int32_t type;
      uint32_t id;
      bool taken;
    };
    const Row rows[] = {{0, 1, true}, {0, 2, false}, {0, 3, false}, {1, 4, false}, {1, 5, false}};
    for (const Row& row : rows) {
      EXPECT_EQ(handler.OnEntryBegin(&types[row.type].value, row.id), row.taken) << row.id;
      // The end call follows a refused entry too, and must not add a record or disturb the count.
      handler.OnEntryEnd(&types[row.type].value, row.id);
    }
    output_ = testing::internal::GetCapturedStdout();
    EXPECT_EQ(handler.Count(), 1);
    // Four entries are refused, two of each type, and each type warns on its first refusal only: 2
    // warnings, not 4.
    EXPECT_EQ(Warnings(), 2) << output_;
    // A level's end lets the next level warn again.
    factory_->ReleasePools();
  }
}

TEST_F(ObjTypeRecordsStream, ASummaryOutOfRangeAddsNoRoomAndWarnsOnce) {
  CAnimObjectTypeHandler& handler = factory_->Records();
  const RQ::NameKey key("LightAnimObjectType");
  struct Row {
    int32_t entries;
    int32_t room;
  };
  // A negative count adds nothing. kMostRecords on top of the 3 already held goes over the limit
  // and is dropped whole instead of being cut to fit. The last row shows that a good summary still
  // adds its 1 afterwards.
  const Row rows[] = {{3, 3}, {-2, 3}, {CAnimObjectTypeHandler::kMostRecords, 3}, {1, 4}};
  testing::internal::CaptureStdout();
  for (const Row& row : rows) {
    const RQ::TypeSummaryCount count{row.entries, -1};
    handler.OnTypeSummary(&key.value, &count);
    EXPECT_EQ(handler.Room(), row.room) << row.entries;
  }
  output_ = testing::internal::GetCapturedStdout();
  // Two of the four summaries are bad, but they belong to one type, so the second stays silent.
  EXPECT_EQ(Warnings(), 1) << output_;
  // The warning has to name the type, so that the faulty level data can be found.
  EXPECT_NE(output_.find("LightAnimObjectType"), std::string::npos) << output_;
}

}  // namespace
