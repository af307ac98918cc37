// Occluder records read from level streams that the data-set generator writes, through the
// real resource stream reader: every field, records refilled level by level, the session-end
// reset, and the 26th record of a level.

#include "object/compartments/occluders.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/name_hash.h"
#include "engine/resource_manager.h"
#include "engine/resource_types.h"
#include "loading/datagen_files.h"
#include "loading/stream_reading.h"
#include "platform/file_blocking.h"
#include "system/memory_manager.h"

namespace {

// One occluder entry; fields is a list of stream FIELDs.
std::string OccluderEntry(int index, const std::string& fields) {
  // Builds the JSON text of one entry. The index only makes the entry's name distinct; the fields
  // must already be joined by commas.
  return "{\"name\": \"occluder" + std::to_string(index) +
         "\", \"type\": \"SphericalCardOccluderType\", \"fields\": [" + fields + "]}";
}

// Type 8 goes with a list of floats under "f32", and OccluderFlag below pairs type 5 with one
// integer under "u32". The values are pasted in as text, so a vector is passed as "7, 8, 9".
std::string OccluderFloats(const char* key, const std::string& values) {
  return std::string("{\"key\": \"") + key + "\", \"type\": 8, \"f32\": [" + values + "]}";
}

std::string OccluderFlag(const char* key, int value) {
  return std::string("{\"key\": \"") + key + "\", \"type\": 5, \"u32\": [" + std::to_string(value) + "]}";
}

// Position and radius only, the least an entry gets in these tests. With x = 20 the position is
// written as "20.000000, 2, 3", so only x tells one record from another.
std::string OccluderPlace(float x, float radius) {
  return OccluderFloats("#bf5a86a3", std::to_string(x) + ", 2, 3") + ", " +
         OccluderFloats("#3cd06b6c", std::to_string(radius));
}

// The float values run from 1 to 14 without a repeat, so a value stored in the wrong member shows
// up. The flags are 1, 0 and 3, and the last key is one the handler does not know.
std::string OccluderAllFields() {
  return OccluderPlace(1, 4) + ", " + OccluderFloats("#e8c78ea8", "5") + ", " +
         OccluderFloats("#7822ca83", "6") + ", " + OccluderFloats("#47975e79", "7, 8, 9") + ", " +
         OccluderFloats("#dfc91c65", "10") + ", " + OccluderFloats("#d1dc64d6", "11") + ", " +
         OccluderFloats("#06f510f0", "12, 13, 14") + ", " + OccluderFlag("#cc02adb0", 1) + ", " +
         OccluderFlag("#f728c607", 0) + ", " + OccluderFlag("#50d2b9f0", 3) + ", " +
         OccluderFloats("#12345678", "99");
}

class OccluderStream : public ::testing::Test {
 protected:
  // The handler is registered with the type table, so the table is set up first and, in TearDown,
  // shut down last.
  void SetUp() override {
    MemoryManager_Startup();
    RQ::ResourceTypes_Init();
    SphericalCardOccluderType_Register();
    ASSERT_NE(SphericalCardOccluderType_Handler(), nullptr);
  }
  void TearDown() override {
    SphericalCardOccluderType_Unregister();
    RQ::ResourceTypes_Shutdown();
  }

  // Reads a level stream with these entries; its alert lines land in output_.
  void ReadLevel(const std::string& entries) {
    // The counter gives a new file name for each call, level_0.str and then level_1.str, so a test
    // can read several levels one after another.
    const std::string name = "level_" + std::to_string(levels_++) + ".str";
    data_.Generate("{\"" + name + "\": {\"stream\": {\"entries\": [" + entries + "]}}}");
    int32_t file = 0;
    ASSERT_TRUE(FILE_openblocking(name.c_str(), kFileModeRead, kFilePriorityDefault, &file));
    RQ::ResourceManager* reader = RQ::ResourceManager::Open(file);
    ASSERT_NE(reader, nullptr);
    // Standard output is captured only while the reader runs. The text is appended to output_,
    // which therefore gathers the alerts of several levels in one test.
    testing::internal::CaptureStdout();
    streamtest::UpdateUntilDone(reader);
    output_ += testing::internal::GetCapturedStdout();
    EXPECT_FALSE(reader->Failed());
    // The reader was opened on this file handle, so it goes before the handle is closed.
    RQ::ResourceManager::Destroy(reader);
    FILE_closeblocking(file, kFilePriorityDefault);
  }

  // Valid only while the type is registered; after Unregister the handler pointer is null and must
  // not be dereferenced.
  CSphericalCardOccluderType& Handler() { return *SphericalCardOccluderType_Handler(); }

  datagen::GeneratedDataRoot data_;
  std::string output_;
  int levels_ = 0;
};

TEST_F(OccluderStream, TheHandlerIsFoundUnderTheTypeNameUntilShutdown) {
  const uint32_t* keyRef = nullptr;
  const RQ::NameKey key("SphericalCardOccluderType");
  EXPECT_EQ(RQ::ResourceTypes_Find(key.value, &keyRef), SphericalCardOccluderType_Handler());
  // TearDown calls this a second time for this test, so unregistering must also work when no
  // handler is there.
  SphericalCardOccluderType_Unregister();
  EXPECT_EQ(SphericalCardOccluderType_Handler(), nullptr);
  RQ::CResourceTypeHandler* after = RQ::ResourceTypes_Find(key.value, &keyRef);
  // Only the default handler (if any) is left for the type.
  EXPECT_EQ(after, RQ::ResourceTypes_GetDefault());
  ResetOccluders();  // harmless without a handler
}

TEST_F(OccluderStream, EveryFieldIsStoredByItsKeyAndUnknownKeysAreIgnored) {
  ReadLevel(OccluderEntry(0, OccluderAllFields()));
  ASSERT_EQ(Handler().Count(), 1);
  const SphericalCardOccluder& r = Handler().At(0);
  const float position[3] = {1, 2, 3};
  const float vectorA[3] = {7, 8, 9};
  const float vectorB[3] = {12, 13, 14};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.position[i], position[i]) << i;
    EXPECT_EQ(r.vectorA[i], vectorA[i]) << i;
    EXPECT_EQ(r.vectorB[i], vectorB[i]) << i;
  }
  EXPECT_EQ(r.radius, 4.0f);
  EXPECT_EQ(r.scalarA, 5.0f);
  EXPECT_EQ(r.scalarB, 6.0f);
  EXPECT_EQ(r.scalarC, 10.0f);
  EXPECT_EQ(r.scalarD, 11.0f);
  EXPECT_EQ(r.flagA, 1);
  EXPECT_EQ(r.flagB, 0);
  // Written as 3 in the stream: a flag is stored as 0 or 1, not as the number read.
  EXPECT_EQ(r.flagC, 1);
  EXPECT_EQ(r.unused0, 0.0f);
  EXPECT_EQ(output_, "");
}

TEST_F(OccluderStream, LevelsRefillTheRecordsAndTheSessionEndForgetsThem) {
  EXPECT_EQ(Handler().Count(), 0);
  ReadLevel("");  // a level without occluders
  EXPECT_EQ(Handler().Count(), 0);

  ReadLevel(OccluderEntry(0, OccluderAllFields()) + ", " + OccluderEntry(1, OccluderPlace(20, 21)));
  EXPECT_EQ(Handler().Count(), 2);
  // Sets the count back to 0 but leaves the record contents alone, which is why the values 5, 14
  // and 1 of the first level are still in record 0 below.
  ResetOccluders();
  EXPECT_EQ(Handler().Count(), 0);

  // Nothing clears the records: a record giving only its place keeps what the last level left.
  ReadLevel(OccluderEntry(0, OccluderPlace(30, 31)));
  ASSERT_EQ(Handler().Count(), 1);
  EXPECT_EQ(Handler().At(0).position[0], 30.0f);
  EXPECT_EQ(Handler().At(0).radius, 31.0f);
  EXPECT_EQ(Handler().At(0).scalarA, 5.0f);
  EXPECT_EQ(Handler().At(0).vectorB[2], 14.0f);
  EXPECT_EQ(Handler().At(0).flagA, 1);
}

TEST_F(OccluderStream, RecordsPastTheTwentyFifthAreDroppedCountedAndReportedOnce) {
  std::string entries;
  // Entry i has x = i, so a record's position tells which entry filled it. Of the entries 0 to 26
  // the first 25 are kept, and 25 and 26 make the two dropped ones.
  for (int i = 0; i < 27; ++i) entries += (i ? ", " : "") + OccluderEntry(i, OccluderPlace(static_cast<float>(i), 1));
  ReadLevel(entries);
  EXPECT_EQ(Handler().Count(), kMaxSphericalCardOccluders);
  EXPECT_EQ(Handler().Dropped(), 2);
  EXPECT_EQ(Handler().At(24).position[0], 24.0f) << "the last kept record is not overwritten";
  // Two entries are dropped but one line is printed: the alert belongs to the level, not to the
  // record.
  EXPECT_EQ(output_,
            "SphericalCardOccluderType: more than 25 occluders in the level; the rest are dropped\n");
  // The next level's summary starts again.
  ReadLevel(OccluderEntry(0, OccluderPlace(40, 1)));
  // No ResetOccluders ran in between, so reading a new level restarts both the count and the
  // dropped total by itself.
  EXPECT_EQ(Handler().Count(), 1);
  EXPECT_EQ(Handler().Dropped(), 0);
}

}  // namespace
