// The platform layer's stream handlers over generated level streams: raw resources of types
// without a handler, animation banks, XML documents carried in a stream.

#include "loading/resourcemanager/file_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "engine/name_registry.h"
#include "engine/resource_manager.h"
#include "engine/resource_table.h"
#include "loading/datagen_files.h"
#include "loading/resourcemanager/DefaultType.h"
#include "loading/resourcemanager/FileTypeAnimationGraph.h"
#include "loading/resourcemanager/FileTypeXML.h"
#include "loading/stream_reading.h"
#include "platform/file_blocking.h"
#include "server/data/game_xml_targets.h"
#include "server/data/game_xml_vocabulary.h"
#include "system/memory_manager.h"

namespace file_types_test {
namespace {

uint32_t Key(const char* name) { return RQ::NameKey(name).value; }

// The bytes the generator writes for a "fill" field, worked out here for comparison. Byte i is i *
// 7 + seed, cut to eight bits: seed 5 gives 5, 12, 19 and so on. A description without a seed
// matches seed 0.
std::vector<uint8_t> Fill(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
  return bytes;
}

// Copies the stored bytes, so the result stays valid after the resource is released. A missing key
// gives an empty vector, the same as a resource of no bytes.
std::vector<uint8_t> Resource(const char* name) {
  uint32_t size = 0;
  const auto* data = static_cast<const uint8_t*>(FindResourceByKey(Key(name), &size));
  return data != nullptr ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
}

class FileTypes : public ::testing::Test {
 protected:
  // The type registry has to exist before RegisterFileTypes puts the handlers into it.
  void SetUp() override {
    MemoryManager_Startup();
    NameRegistry::Init();
    ASSERT_TRUE(ResourceTable::Create());
    RQ::ResourceTypes_Init();
    RegisterFileTypes();
    // The documents of the XML entries need the vocabularies the start-up registers.
    GameXmlVocabularies_Register();
  }
  // Takes things down in the reverse order: the handlers leave the registry before it is shut
  // down, and the names go last.
  void TearDown() override {
    UnregisterFileTypes();
    RQ::ResourceTypes_Shutdown();
    ResourceTable::ReleaseAll();
    NameRegistry::Shutdown();
  }

  // Has the generator write one level stream with these entries, reads it to its end and tells
  // whether the reader got through without failing. The result is taken before the reader is
  // destroyed, and the file is closed only after the reader that uses it is gone.
  bool Read(const std::string& entries) {
    data_.Generate("{\"level_a.str\": {\"stream\": {\"entries\": [" + entries + "]}}}");
    int32_t file = 0;
    EXPECT_TRUE(FILE_openblocking("level_a.str", kFileModeRead, kFilePriorityDefault, &file));
    RQ::ResourceManager* reader = RQ::ResourceManager::Open(file);
    streamtest::UpdateUntilDone(reader);
    const bool ok = !reader->Failed();
    RQ::ResourceManager::Destroy(reader);
    FILE_closeblocking(file, kFilePriorityDefault);
    return ok;
  }

  // As a member it is built before SetUp and destroyed after TearDown, so the data folder is there
  // for the whole life of the systems above.
  datagen::GeneratedDataRoot data_;
};

TEST_F(FileTypes, RegisteredUnderTheirNamesWithDefaultTypeAsTheDefault) {
  const uint32_t* typeKey = nullptr;
  // The cast gives null both for a missing handler and for one of another class, so this checks
  // the name and the class together.
  EXPECT_NE(dynamic_cast<FileTypeAnimationGraph*>(
                RQ::ResourceTypes_Find(Key("FileTypeAnimationGraph"), &typeKey)),
            nullptr);
  EXPECT_NE(dynamic_cast<FileTypeXML*>(RQ::ResourceTypes_Find(Key("FileTypeXML"), &typeKey)),
            nullptr);
  // No handler has this name, so the lookup falls back to the default type.
  EXPECT_EQ(RQ::ResourceTypes_Find(Key("ArchetypeType"), &typeKey), GetDefaultType());
  RegisterFileTypes();
  EXPECT_EQ(RQ::ResourceTypes_GetDefault(), GetDefaultType()) << "a second call makes nothing new";

  UnregisterFileTypes();
  // With the default type gone as well, an unknown key finds nothing at all.
  EXPECT_EQ(RQ::ResourceTypes_Find(Key("FileTypeXML"), &typeKey), nullptr);
  EXPECT_EQ(RQ::ResourceTypes_GetDefault(), nullptr);
  EXPECT_EQ(GetDefaultType(), nullptr);
  // TearDown unregisters the handlers once more, so they are put back first.
  RegisterFileTypes();
}

TEST_F(FileTypes, EntriesWithoutAHandlerBecomeRawResources) {
  ASSERT_TRUE(Read(R"(
      {"name": "Raw", "type": 0, "fields": [
          {"key": "Count", "type": 4, "i32": [3]},
          {"key": "Data", "type": 9, "fill": {"size": 50000, "seed": 5}}]},
      {"name": "Raw", "type": 0, "fields": [{"key": "Data", "type": 9, "fill": {"size": 10}}]},
      {"name": "Raw", "type": 0, "fields": [
          {"key": "Data", "type": 9, "fill": {"size": 60000, "seed": 1}}]},
      {"name": "Other", "type": "ArchetypeType", "fields": [
          {"key": "Data", "type": 9, "hex": "0a0b0c"}]})"));
  // The second entry under the key shares the first block and writes its ten bytes there;
  // the third, larger than that block, is not stored at all.
  std::vector<uint8_t> expected = Fill(50000, 5);
  // The expected block starts with the second entry's bytes 0, 7, 14 up to 63, then goes on with
  // the first entry's pattern from byte 10, which is 10 * 7 + 5 = 75.
  const std::vector<uint8_t> second = Fill(10, 0);
  std::copy(second.begin(), second.end(), expected.begin());
  EXPECT_EQ(Resource("Raw"), expected);
  EXPECT_EQ(Resource("Other"), (std::vector<uint8_t>{0x0A, 0x0B, 0x0C}));
  ResourceRecord record;
  record.key = Key("Other");
  ASSERT_TRUE(ResourceTable::Find(record));
  // The record keeps the type named in the stream, although the default type handled the entry.
  EXPECT_EQ(record.type, Key("ArchetypeType"));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(record.data) % 16, 0u);
  // Every entry counts, including the one that shared a block and the one that was not stored.
  EXPECT_EQ(GetDefaultType()->entryTotal, 4u) << "the type-summary counts";
  GetDefaultType()->ResetCounters();
  EXPECT_EQ(GetDefaultType()->entryTotal, 0u);

  const uint8_t nameField[] = {0, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
  uint8_t byName[sizeof nameField];
  std::memcpy(byName, nameField, sizeof byName);
  const uint32_t other = Key("Other");
  // The name's hash goes into the last four of the sixteen bytes, which is where the lookup by
  // name takes it from.
  std::memcpy(byName + 12, &other, 4);
  const auto* field = reinterpret_cast<const RQ::FieldRecord*>(byName);
  uint32_t size = 0;
  EXPECT_NE(FindResourceByName(field, &size), nullptr);
  EXPECT_EQ(size, 3u);
  EXPECT_TRUE(ReleaseResourceByName(field));
  EXPECT_EQ(FindResourceByKey(other, &size), nullptr);
  // A second release finds nothing under the key and says so.
  EXPECT_FALSE(ReleaseResourceByKey(other));
}

// Writes down the banks the stream's handler hands over, in the animation module's place.
struct HandedBank {
  // Only the pointer is kept, so that the test can compare it with the stored resource's address.
  uint8_t* image;
  uint32_t size;
  std::string name;
};
// RecordBank is a plain function and can capture nothing, so its records go to a global that the
// test clears before use.
std::vector<HandedBank> gHandedBanks;
void RecordBank(uint8_t* image, uint32_t size, const char* name) {
  // The name is copied into a string at once, so the record does not depend on how long the
  // handler's text lives. It must not be null; an entry without a name arrives as an empty string.
  gHandedBanks.push_back({image, size, name});
}

TEST_F(FileTypes, AnimationGraphEntriesAreStoredAndHandedOverAsBanks) {
  // The bank handler is static and would outlast this test, so the earlier one is kept and put
  // back after the read.
  const FileTypeAnimationGraph::BankHandler previous = FileTypeAnimationGraph::GetBankHandler();
  FileTypeAnimationGraph::SetBankHandler(RecordBank);
  gHandedBanks.clear();
  const uint32_t* typeKey = nullptr;
  auto* graph = dynamic_cast<FileTypeAnimationGraph*>(
      RQ::ResourceTypes_Find(Key("FileTypeAnimationGraph"), &typeKey));
  ASSERT_NE(graph, nullptr);
  // The total is compared as a difference, so entries counted earlier do not matter.
  const uint32_t entriesBefore = graph->entryTotal;
  ASSERT_TRUE(Read(R"(
      {"name": "Soldier", "type": "FileTypeAnimationGraph", "fields": [
          {"key": "Filename", "type": 1, "text": "anims\\soldier.bnk"},
          {"key": "Bank", "type": 9, "fill": {"size": 40000, "seed": 2}}]},
      {"name": "Nameless", "type": "FileTypeAnimationGraph", "fields": [
          {"key": "Bank", "type": 9, "fill": {"size": 8}}]},
      {"name": "Long", "type": "FileTypeAnimationGraph", "fields": [
          {"key": "Filename", "type": 1, "hex": ")" + std::string(600, '6') + R"("},
          {"key": "Bank", "type": 9, "fill": {"size": 4}}]},
      {"name": "NoBlock", "type": "FileTypeAnimationGraph", "fields": [
          {"key": "Filename", "type": 1, "text": "x.bnk"}]})"));

  FileTypeAnimationGraph::SetBankHandler(previous);

  ASSERT_EQ(gHandedBanks.size(), 3u) << "an entry without a block registers no bank";
  uint32_t size = 0;
  // The same address shows that the handler receives the stored block itself and not a copy.
  EXPECT_EQ(gHandedBanks[0].image, FindResourceByKey(Key("Soldier"), &size));
  EXPECT_EQ(gHandedBanks[0].size, 40000u);
  EXPECT_EQ(size, 40000u);
  EXPECT_EQ(Resource("Soldier"), Fill(40000, 2));
  EXPECT_EQ(gHandedBanks[0].name, "anims\\soldier.bnk");
  EXPECT_EQ(gHandedBanks[1].name, "") << "no \"Filename\" field";
  // The 600 hex digits are 300 bytes of 0x66, the letter f. The handler passes on the first 255
  // and a terminator.
  EXPECT_EQ(gHandedBanks[2].name, std::string(255, 'f')) << "cut and terminated";
  // The entry without a block is counted too: four entries, three banks.
  EXPECT_EQ(graph->entryTotal - entriesBefore, 4u);
}

TEST_F(FileTypes, XmlEntriesAreParsedAndABrokenOneDoesNotStopTheStream) {
  // The values are global, so they are cleared to make sure the 5 and 6 checked below come from
  // this stream.
  gGameVersionValues = {};
  // The first document breaks off at an unclosed tag after its first value, and the last entry has
  // no document at all. Neither makes the reader fail, and the document between them is still
  // parsed.
  ASSERT_TRUE(Read(R"(
      {"name": "Broken", "type": "FileTypeXML", "fields": [
          {"key": "Xml", "type": 9, "xml": {"root": {"name": "@version", "children": [
              {"name": "@version.first", "attributes": {"@value": 5}},
              {"raw": "<unclosed>"}]}}}]},
      {"name": "Version", "type": "FileTypeXML", "fields": [
          {"key": "Xml", "type": 9, "xml": {"root": {"name": "@version", "children": [
              {"name": "@version.second", "attributes": {"@value": 6}}]}}}]},
      {"name": "Empty", "type": "FileTypeXML", "fields": []})"));
  EXPECT_EQ(gGameVersionValues.first, 5) << "what the broken document wrote stays written";
  EXPECT_EQ(gGameVersionValues.second, 6);
  // The handler uses up the document while the stream is read, so nothing is stored under the
  // entry's name.
  EXPECT_EQ(FindResourceByKey(Key("Version"), nullptr), nullptr) << "not a resource";
}

}  // namespace
}  // namespace file_types_test
