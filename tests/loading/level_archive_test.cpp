// The sample data set's level archives, mounted as the compartment streaming mounts them: the
// detail document found by name, parsed by the program's own vocabulary, and the entries it
// names found by their hashes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/name_hash.h"
#include "loading/datagen_files.h"
#include "loading/stream_manager.h"
#include "loading/xmlparser.h"
#include "object/compartments/detail_component_record.h"
#include "object/compartments/detail_xml_vocabulary.h"
#include "rtc/rtc_block.h"
#include "support/data_root.h"
#include "system/memory_manager.h"

namespace {

// The first entry whose name contains the text, as the streaming looks for it; -1 if none.
int32_t FindEntryContaining(const StreamManager& manager, const char* text) {
  for (int32_t index : manager.GetIndices()) {
    char name[128];
    if (manager.GetNameByIndex(index, name, sizeof name) == 0 && std::strstr(name, text)) {
      return index;
    }
  }
  return -1;
}

class SampleLevelArchive : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    XmlDetail_Register();
    const std::string command = "cd '" + datagen::ToolsFolder().string() +
                                "' && /usr/bin/python3 -m datagen.sample_data_set '" +
                                root_.path() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  void TearDown() override { manager_.Unload(); }

  TemporaryDataRoot root_;
  StreamManager manager_;
};

TEST_P(SampleLevelArchive, DetailDocumentNamesEntriesThatAreFoundByHash) {
  const std::string level = GetParam();
  ASSERT_TRUE(manager_.Init(("data\\2\\" + level + "\\asyncstr.rez").c_str()));

  const int32_t documentIndex = FindEntryContaining(manager_, "comp_stream_data.xml");
  ASSERT_GE(documentIndex, 0);
  const RezBufferRecord* document = manager_.LoadEntry(documentIndex);
  ASSERT_NE(document, nullptr);
  DetailComponentRecord record;
  XmlVocabulary_SetDetailTarget(&record);
  EXPECT_TRUE(XmlParser::ParseBuffer(reinterpret_cast<const char*>(document->data), document->size,
                                     true));
  manager_.ReleaseIndex(documentIndex);
  EXPECT_EQ(XmlVocabulary_GetDetailTarget(), nullptr);
  // The cells' name arrays (2_182 has a grid) are the record's to free.
  record.cptFileNames.Free();
  record.rtcFileNames.Free();

  // What each level's archive holds: 2_182 a full base compartment and an RTC file of two
  // entries, 2_245 the smallest set (a component file that is its header, an empty RTC file).
  const uint32_t componentBytes = level == "2_182" ? 1928u : 100u;
  const uint32_t rtcEntries = level == "2_182" ? 2u : 0u;

  // The component, found and read by its key.
  ASSERT_NE(record.nameKeys[0], 0u);
  EXPECT_EQ(manager_.GetSizeByHash(record.nameKeys[0]), componentBytes);
  const RezBufferRecord* component = manager_.LoadByHash(record.nameKeys[0]);
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(component->size, componentBytes);
  manager_.Release(record.nameKeys[0]);

  // The RTC entry: a block that validates, with its entries.
  ASSERT_TRUE(manager_.Exists(record.nameKeys[1]));
  const uint32_t rtcBytes = manager_.GetSizeByHash(record.nameKeys[1]);
  ASSERT_GE(rtcBytes, kRtcHeaderSize);
  RtcBlock block;
  ASSERT_TRUE(block.Create(rtcBytes));
  std::memset(block.data(), 0xFF, rtcBytes);  // only the read makes it a block
  ASSERT_NE(manager_.LoadEntry(manager_.GetIndexByHash(record.nameKeys[1]), block.data(), rtcBytes),
            nullptr);
  EXPECT_TRUE(block.FixupAfterLoad());
  EXPECT_EQ(block.GetCount(), rtcEntries);
  EXPECT_EQ(block.GetVersion(), kRtcVersion);

  // The collision database, by the name the level's numbers make.
  const int32_t collision = FindEntryContaining(manager_, (level + "_C_C0.cdb").c_str());
  ASSERT_GE(collision, 0);
  EXPECT_GT(manager_.GetSizeByIndex(collision), 0u);
}

INSTANTIATE_TEST_SUITE_P(Levels, SampleLevelArchive, testing::Values("2_182", "2_245"));

}  // namespace
