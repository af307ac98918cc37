// The relocation-table resource type on streams that the data-set generator writes
// (tools/datagen/stream.py with RTC blocks of rtc.py), read through the real resource reader:
// a table held and resolved, one larger than the reader's window (several chunks), two tables
// in one level, records without data or with a second field, a damaged block, an empty
// release, and the module started again after a shutdown.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/name_registry.h"
#include "engine/resource_manager.h"
#include "engine/resource_types.h"
#include "loading/datagen_files.h"
#include "loading/stream_reading.h"
#include "object/props/shape_instance.h"
#include "platform/print.h"
#include "render/relocation_tables.h"
#include "rtc/rtc_block.h"
#include "system/memory_manager.h"

namespace relocation_type_test {
namespace {

// A relocation-table entry of the stream, named by its key, holding an RTC block.
std::string TableEntry(const std::string& name, const std::string& rtc) {
  // The name goes into the JSON as given, without quotes, so "17" is read as the number 17 and
  // becomes the record id that the log lines print in hexadecimal.
  return R"({"name": )" + name + R"(, "type": "FileTypeRelocationTable", "fields": [
      {"key": "Data", "type": 9, "rtc": )" + rtc + "}]}";
}

// The keys are signed and the two payloads differ in size, 4 and 3 bytes, so that a lookup
// returning the wrong entry shows in both the bytes and the size.
const char* const kTwoEntryTable = R"({"entries": [{"key": 9, "data": {"hex": "01020304"}},
                                                 {"key": -3, "data": {"text": "abc"}}]})";

// Each test gets freshly started modules, and TearDown stops them in the reverse order of SetUp.
class RelocationTableType : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    NameRegistry::Init();
    RQ::ResourceTypes_Init();
    RelocationTables_Init();
    // The tests compare printed lines, so the general channel has to be on before a stream is read
    // or a table released.
    PRINT_setchannel(kPrintChannelGeneral, true);
  }
  void TearDown() override {
    PRINT_setchannel(kPrintChannelGeneral, false);
    // This comes before the resource types go down, because the shutdown takes the module's
    // handler out of their registry.
    RelocationTables_Shutdown();
    RQ::ResourceTypes_Shutdown();
    NameRegistry::Shutdown();
  }

  // Reads a stream of these entries; what it said lands in output_.
  bool Read(const std::string& entries) {
    // Each call generates level_a.str again with the new entries, which lets one test read several
    // different streams in turn.
    data_.Generate(R"({"level_a.str": {"stream": {"entries": [)" + entries + "]}}}");
    return streamtest::ReadStreamFile("level_a.str", &output_);
  }

  // The holder stays in place between tables. An empty one is recognised by a null data(), not by
  // a missing holder.
  static RtcBlock& Holder() { return *RelocationTables_GetHolder(); }
  bool Said(const std::string& text) const { return output_.find(text) != std::string::npos; }

  datagen::GeneratedDataRoot data_;
  std::string output_;
};

TEST_F(RelocationTableType, ATableIsHeldResolvedAndReleasedAtTheLoadStep) {
  ASSERT_TRUE(Read(TableEntry("17", kTwoEntryTable)));
  ASSERT_NE(Holder().data(), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Holder().data()) % 16, 0u);
  EXPECT_EQ(Holder().GetCount(), 2u);
  // The key is the input of Find. On success the same record carries the blob pointer and size, so
  // it can be used again by setting another key.
  RtcRecord record;
  record.key = 9;
  ASSERT_TRUE(Holder().Find(&record)) << "resolved: the entries are found";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.blob), record.size), "\x01\x02\x03\x04");
  record.key = -3;
  ASSERT_TRUE(Holder().Find(&record));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.blob), record.size), "abc");
  // The table is still held here, yet the handler counts no buffer: ownership passed to the holder
  // when the block was adopted.
  EXPECT_EQ(RelocationTables_Handler()->OutstandingBuffers(), 0u);
  // Record 17 is printed as eight hexadecimal digits, hence 00000011.
  EXPECT_TRUE(Said("RelocationTable - record 00000011: table of " + std::to_string(Holder().length()) +
                   " bytes held, 2 entries\n"))
      << output_;

  const uint32_t length = Holder().length();
  // The header takes 24 bytes, the two entries 12 each and the payloads 4 and 3. That makes 55,
  // with no padding between the payloads or after them.
  EXPECT_EQ(length, 24u + 2u * 12u + 4u + 3u);
  // The capture spans both releases, so a line printed by the second one would make the exact
  // comparison below fail.
  testing::internal::CaptureStdout();
  RelocationTables_ReleaseBlock();
  RelocationTables_ReleaseBlock();  // nothing held: nothing said, nothing freed
  const std::string released = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Holder().data(), nullptr);
  EXPECT_EQ(released, "RelocationTable - the held table of " + std::to_string(length) + " bytes is released\n");
}

TEST_F(RelocationTableType, ATableLargerThanTheWindowKeepsItsFirstChunksBuffer) {
  // With 36 bytes of header and entry the block has 80036 bytes. Two windows of 32768 hold 65536,
  // so the table needs at least three chunks.
  constexpr uint32_t kBlob = 80000;  // the reader's window is 32 KB
  ASSERT_TRUE(Read(TableEntry("5", R"({"entries": [{"key": 1, "data": {"pattern": 80000}}]})")));
  ASSERT_NE(Holder().data(), nullptr);
  EXPECT_EQ(Holder().length(), 24u + 12u + kBlob);
  RtcRecord record;
  record.key = 1;
  ASSERT_TRUE(Holder().Find(&record));
  ASSERT_EQ(record.size, kBlob);
  // rez.pattern: byte i is (31 i + i / 1021) mod 256, across every chunk.
  uint32_t wrong = 0;
  // Byte 1021 is 31651 + 1 = 31652, which is 164 modulo 256. The quotient matters: 31 i alone
  // repeats every 256 bytes, so a chunk written one whole window off would still match.
  for (uint32_t i = 0; i < kBlob; ++i) wrong += record.blob[i] != static_cast<uint8_t>(i * 31 + i / 1021);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(RelocationTables_Handler()->OutstandingBuffers(), 0u);
}

TEST_F(RelocationTableType, RecordsThatAreNotHeldLeaveNothingBehind) {
  // The line is the expected text after the common prefix, and held tells whether a table remains
  // in the holder after the read. The sizes follow from the layout: 24 + 12 = 36 for an entry
  // without data, and 38 cut to 30 for the short block.
  struct {
    const char* name;
    std::string entries;
    const char* line;
    bool held;
  } cases[] = {
      {"a second table while one is held",
       TableEntry("1", kTwoEntryTable) + ", " + TableEntry("2", R"({"entries": [{"key": 4}]})"),
       "record 00000002: a table is held already; this one of 36 bytes is not adopted\n", true},
      {"a record without fields", R"({"name": 3, "type": "FileTypeRelocationTable"})",
       "record 00000003: no table data\n", false},
      {"a record with a plain field only",
       R"({"name": 4, "type": "FileTypeRelocationTable", "fields": [{"key": "Data", "type": 5, "u32": [1]}]})",
       "record 00000004: no table data\n", false},
      {"a record whose id the pending table cannot hold", TableEntry("0", kTwoEntryTable),
       "record 00000000: no table data\n", false},
      {"a damaged block", TableEntry("6", R"({"entries": [{"key": 4}], "version": 3})"),
       "record 00000006: the table of 36 bytes is refused and freed\n", false},
      {"a block cut short", TableEntry("7", R"({"entries": [{"key": 4, "data": {"text": "xy"}}], "cut": 30})"),
       "record 00000007: the table of 30 bytes is refused and freed\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves a table held. Without this release the later cases would meet a full
    // holder instead of the condition they are about.
    RelocationTables_ReleaseBlock();
    // The read has to succeed even for the damaged blocks: refusing a table does not fail the
    // stream around it.
    ASSERT_TRUE(Read(c.entries));
    EXPECT_TRUE(Said(std::string("RelocationTable - ") + c.line)) << output_;
    EXPECT_EQ(Holder().data() != nullptr, c.held);
    // Every buffer not kept went back to the SYSTEM pool (the leak checker sees any other).
    EXPECT_EQ(RelocationTables_Handler()->OutstandingBuffers(), 0u);
  }
  // The first of two tables is the one held.
  RtcRecord record;
  RelocationTables_ReleaseBlock();
  ASSERT_TRUE(Read(TableEntry("1", kTwoEntryTable) + ", " + TableEntry("2", R"({"entries": [{"key": 4}]})")));
  // Key 9 occurs in the first table and not in the second, so finding it shows which of the two
  // was adopted.
  record.key = 9;
  EXPECT_TRUE(Holder().Find(&record));
}

TEST_F(RelocationTableType, ASecondFieldOfARecordIsFreedAndTheFirstKept) {
  // Both fields carry a valid block, so the second is turned away for its position in the record
  // and not for its content.
  ASSERT_TRUE(Read(R"({"name": 8, "type": "FileTypeRelocationTable", "fields": [
      {"key": "Data", "type": 9, "rtc": {"entries": [{"key": 2, "data": {"text": "first"}}]}},
      {"key": "More", "type": 9, "rtc": {"entries": [{"key": 5}]}}]})"));
  RtcRecord record;
  record.key = 2;
  EXPECT_TRUE(Holder().Find(&record));
  // Key 5 exists in the second block alone. Its absence shows that this block neither replaced the
  // first nor was merged into it.
  record.key = 5;
  EXPECT_FALSE(Holder().Find(&record));
  EXPECT_EQ(RelocationTables_Handler()->OutstandingBuffers(), 0u);
}

TEST_F(RelocationTableType, AStartAfterAShutdownReusesTheHandlerAndEmptiesTheShapeMap) {
  // The pointer is kept to compare identity later: the handler object must survive the shutdown
  // and be registered again, not be created anew.
  RelocationTableHandler* handler = RelocationTables_Handler();
  ASSERT_NE(handler, nullptr);
  const uint32_t* keyRef = nullptr;
  const uint32_t typeKey = RelocationTableTypeKey().value;
  EXPECT_EQ(RQ::ResourceTypes_Find(typeKey, &keyRef), handler);

  const uint32_t shape[32] = {};
  // Constructing an instance enters it in the shape map. Both instances live until the end of the
  // test body, so the map is emptied while they still exist.
  CShapeInstance instance(shape, sizeof shape);
  EXPECT_EQ(ShapeMap_Size(), 1u);
  RelocationTables_Shutdown();
  EXPECT_EQ(ShapeMap_Size(), 0u);
  EXPECT_EQ(RQ::ResourceTypes_Find(typeKey, &keyRef), nullptr) << "no default handler here";
  EXPECT_EQ(RelocationTables_Handler(), handler) << "the handler stays";

  // The map takes entries while the module is stopped, so the next start has something to clear.
  CShapeInstance again(shape, sizeof shape);
  EXPECT_EQ(ShapeMap_Size(), 1u);
  RelocationTables_Init();
  RelocationTables_Init();
  EXPECT_EQ(ShapeMap_Size(), 0u);
  EXPECT_EQ(RelocationTables_Handler(), handler);
  EXPECT_EQ(RQ::ResourceTypes_Find(typeKey, &keyRef), handler);
  // Two starts are followed by one shutdown. If the second start had registered the handler again,
  // the lookup below would still find an entry.
  RelocationTables_Shutdown();
  EXPECT_EQ(RQ::ResourceTypes_Find(typeKey, &keyRef), nullptr) << "registered once however often started";
  // The module is started again to show that a table can still be read and held after these
  // cycles, and TearDown then stops a running module.
  RelocationTables_Init();
  ASSERT_TRUE(Read(TableEntry("12", kTwoEntryTable)));
  EXPECT_NE(Holder().data(), nullptr);
}

}  // namespace
}  // namespace relocation_type_test
