// Binding the level's property database: every damaged form is refused whole with one line
// naming the first bad item (read under ASan from a buffer of the block's exact size), the
// navigation section and the camera-zone table are handed on, a reload keeps what is bound,
// and unloading clears it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "loading/datagen_files.h"
#include "object/data/property_database.h"
#include "platform/print.h"

namespace property_database_bind_test {
namespace {

// Generates property databases from JSON descriptions and loads them both directly and as the
// level's bound database. The damaged forms start mostly from one sound description and spoil a
// single place, so the refusal can be matched to its cause. The other tests install handlers that
// note in globals what the loader passes on, then check its content, order and count. The bound
// database and the handlers are process-wide, so the fixture clears them after each test.
std::map<std::string, std::vector<uint8_t>> Generate(
    const std::vector<std::pair<std::string, std::string>>& descriptions) {
  return datagen::GenerateBlocks("flexprop", descriptions);
}

// A sound database that each damaged form below spoils in one place.
const char* const kGood = R"("classes": [
    {"name": "Base", "properties": [{"name": "Health", "type": 3}, {"name": "Group", "type": 6}]},
    {"name": "Kid", "parent": "Base", "properties": [{"name": "Label", "type": 2}]}],
  "instances": [{"name": "kid", "class": "Kid",
                 "values": {"Health": 1, "Group": [7, 8], "Label": "hello"}}],
  "camera_zones": [{"priority": 2, "entries": [{"triangles": [[0, 1, 0]], "upper": 1}, {}]}])";

// kGood has no outer braces, so extra must be empty or start with a comma to keep the JSON valid.
std::string With(const std::string& extra) { return std::string("{") + kGood + extra + "}"; }

// The name doubles as the key of the generated block, so two forms must not share one.
struct DamagedForm {
  const char* name;
  std::string description;
  const char* reason;  // a part of the refusal line
};

// Lists one form per check of the loader. A patch overwrites bytes after the block is laid out,
// either at a plain offset from its start or at a labelled record, with "plus" counting from that
// record.
std::vector<DamagedForm> DamagedForms() {
  // Plain offsets are decimal while some reasons name them in hex: 16 is 0x10 and 40 is 0x28. The
  // header keeps the class table's offset at 64 and its count at 68. The zone patch "0001" puts
  // the bytes 00 01 in the entry count, which is 256 in little-endian order, one more than the 255
  // allowed.
  return {
      {"short_header", With(R"(, "truncate": 80)"), "does not hold the header"},
      {"format13_short", R"({"format": 13, "truncate": 100})", "header of format 13"},
      {"negative_classes", With(R"(, "patch": [{"at": 68, "u32": -1}])"), "negative count"},
      {"negative_zones", With(R"(, "patch": [{"at": 60, "u32": -2}])"), "negative count"},
      {"section10_outside", With(R"(, "patch": [{"at": 16, "u32": 1000000}])"), "0x10"},
      {"section28_outside", With(R"(, "patch": [{"at": 40, "u32": 1000000}])"), "0x28"},
      {"offset_table_outside", With(R"(, "offset_table": [4], "patch": [{"at": 36, "u32": 100000}])"),
       "offset table"},
      {"offset_table_entry_outside", With(R"(, "offset_table": [4, 999999])"), "offset table entry"},
      {"classes_outside", With(R"(, "patch": [{"at": 64, "u32": 999999}])"), "class record 0"},
      {"too_many_classes", With(R"(, "patch": [{"at": 68, "u32": 100000000}])"), "class records"},
      {"class_too_small", With(R"(, "patch": [{"at": "class:Base", "plus": 4, "u32": 20}])"),
       "smaller than its entries"},
      {"class_past_block", With(R"(, "patch": [{"at": "class:Kid", "plus": 4, "u32": 99999}])"),
       "runs past"},
      {"entries_unsorted", R"({"classes": [{"name": "C", "sort": false, "properties": [
          {"name": "#00000002", "type": 3}, {"name": "#80000000", "type": 3}]}]})",
       "ascending"},
      {"entries_repeated", R"({"classes": [{"name": "C", "properties": [
          {"name": "#00000002", "type": 3}, {"name": "#00000002", "type": 3}]}]})",
       "ascending"},
      {"class_name_outside", With(R"(, "patch": [{"at": "class:Base", "u32": 500}])"), "no name"},
      {"parent_outside", With(R"(, "patch": [{"at": "class:Kid", "plus": 8, "u32": 500}])"),
       "parent outside"},
      {"string_unterminated", With(R"(, "truncate_last_nul": true)"), "does not end"},
      {"strings_outside", With(R"(, "patch": [{"at": 84, "u32": 999999}])"), "string table"},
      {"string_entry_outside", With(R"(, "patch": [{"at": "strings", "plus": 8, "u32": 999999}])"),
       "does not end"},
      {"instance_too_small", With(R"(, "patch": [{"at": "instance:kid", "plus": 8, "u32": 64}])"),
       "too small"},
      {"instance_below_transform", With(R"(, "patch": [{"at": "instance:kid", "plus": 8, "u32": 40}])"),
       "instance record 0"},
      {"instance_name_outside", With(R"(, "patch": [{"at": "instance:kid", "u32": 0}])"),
       "outside the string table"},
      {"list_outside", With(R"(, "patch": [{"at": "list:0", "u32": 1000000}])"), "list"},
      {"list_negative", With(R"(, "patch": [{"at": "list:0", "u32": -5}])"), "list"},
      {"parent_cycle", R"({"classes": [{"name": "A", "parent": "B"}, {"name": "B", "parent": "A"}]})",
       "own ancestor"},
      {"self_parent", R"({"classes": [{"name": "A", "parent": "A"}]})", "own ancestor"},
      {"zone_records_outside", With(R"(, "patch": [{"at": 56, "u32": 999999}])"), "camera-zone table"},
      {"zone_too_many_entries", With(R"(, "patch": [{"at": "zone:0", "plus": 4, "hex": "0001"}])"),
       "more than 255"},
      {"zone_entries_outside", With(R"(, "patch": [{"at": "zone:0", "u32": 999999}])"),
       "entries outside"},
      {"zone_array_null", With(R"(, "patch": [{"at": "zone:0", "u32": 0}])"), "entries outside"},
      {"zone_triangles_outside",
       With(R"(, "patch": [{"at": "zone_entries:0", "plus": 136, "u32": 99999}])"), "triangles"},
      {"zone_child_outside",
       With(R"(, "patch": [{"at": "zone_entries:0", "plus": 148, "u32": 999999}])"), "child"},
      {"zone_child_misaligned",
       With(R"(, "patch": [{"at": "zone_entries:0", "plus": 144, "u32": 4}])"), "child"},
      {"nav_outside", R"({"format": 13, "navigation": [{"hex": "00", "count": 1}],
          "patch": [{"at": 88, "u32": 999999}]})", "navigation table 0"},
      {"nav_negative", R"({"format": 13, "navigation": [{}, {"hex": "00", "count": -1}]})",
       "navigation table 1"},
  };
}

class PropertyDatabaseBind : public ::testing::Test {
 protected:
  void TearDown() override {
    // Unloads the level's database and then removes the handlers, so that a later test starts
    // unbound and does not call into this one's.
    FlexProp_UnloadDatabase();
    SetWorldBuildHook(nullptr);
    SetNavRegionsLoader(nullptr);
    SetCameraZoneReceiver(nullptr);
  }
};

TEST_F(PropertyDatabaseBind, EveryDamagedFormIsRefusedWhole) {
  std::vector<DamagedForm> forms = DamagedForms();
  std::vector<std::pair<std::string, std::string>> descriptions{{"good", With("")}};
  // forms is edited here, which is why the checking loop asks DamagedForms for a fresh list.
  for (DamagedForm& form : forms) {
    // The last string's terminator is cut by a block one byte short.
    const std::string marker = R"(, "truncate_last_nul": true)";
    // The marker is an instruction to this test, not to the generator. It is removed from the
    // description, and the cut is made later on the finished block.
    const auto at = form.description.find(marker);
    if (at != std::string::npos) form.description.erase(at, marker.size());
    descriptions.emplace_back(form.name, form.description);
  }
  auto blocks = Generate(descriptions);
  ASSERT_FALSE(blocks["good"].empty());
  FlexPropDatabase check;
  std::string error;
  // The undamaged description must load, or the refusals below would prove nothing about the
  // damage.
  ASSERT_TRUE(check.Load(blocks["good"].data(), blocks["good"].size(), nullptr, 0, &error)) << error;
  // The fresh list still carries the marker, which tells the loop which block to shorten.
  for (const DamagedForm& form : DamagedForms()) {
    SCOPED_TRACE(form.name);
    std::vector<uint8_t>& block = blocks[form.name];
    if (form.description.find("truncate_last_nul") != std::string::npos) block.pop_back();
    // An empty block would be refused too, which would hide a description the generator could not
    // build.
    ASSERT_FALSE(block.empty());
    std::string why;
    FlexPropDatabase database;
    // Loaded into a local database first, to get the reason on its own and to see that a refused
    // database holds no instances.
    EXPECT_FALSE(database.Load(block.data(), block.size(), nullptr, 0, &why));
    EXPECT_NE(why.find(form.reason), std::string::npos) << why;
    EXPECT_FALSE(database.IsLoaded());
    EXPECT_EQ(database.InstanceCount(), 0);

    // The level's database says so on one line and stays unbound.
    testing::internal::CaptureStdout();
    // The alert channel and the console device must both be on for the refusal to reach the
    // captured output.
    PRINT_setchannel(kPrintChannelAlert, true);
    PRINT_setdevice(kPrintDeviceConsole, true);
    const bool bound = LevelDatabase_Bind(block.data(), block.size(), nullptr, 0, false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(bound);
    // The whole output is compared, so a second line or a reason other than the direct load's
    // fails the test.
    EXPECT_EQ(out, "FlexPropDatabase: the property database is refused: " + why + "\n");
    EXPECT_FALSE(FlexProp_Database().IsLoaded());
  }
}

TEST_F(PropertyDatabaseBind, AZoneWithoutEntriesKeepsItsWordsUnread) {
  // A zone of 0 entries whose word 0 is nonsense: nothing reads it.
  auto blocks = Generate({{"db", With(R"(, "camera_zones": [{"entries": []}, {"entries": [{}]}],
      "patch": [{"at": "zone:0", "u32": 4000000000}])")}});
  std::vector<uint8_t>& block = blocks["db"];
  std::string error;
  FlexPropDatabase database;
  EXPECT_TRUE(database.Load(block.data(), block.size(), nullptr, 0, &error)) << error;
}

// The handlers capture nothing and leave what they receive in these globals. The stored sections
// and tables are views into the caller's block, so they may be read only while that block lives.
std::vector<std::string> gEvents;
NavRegionSection gNav;
CameraZoneTableView gZones;

TEST_F(PropertyDatabaseBind, HandsOnTheNavigationSectionAndTheCameraZones) {
  auto blocks = Generate({
      {"plain", With("")},
      {"nav", R"({"format": 13, "navigation": [{"hex": "0a0b", "count": 2}, {},
                                                {"hex": "0c", "count": 1}],
                  "camera_zones": [{"entries": [{}]}, {"entries": []}, {"entries": []}]})"},
      {"zero_instances", R"({"classes": [{"name": "A"}]})"},
  });
  SetNavRegionsLoader([](const NavRegionSection& section, std::string*) {
    gEvents.push_back("nav");
    gNav = section;
    return true;
  });
  SetCameraZoneReceiver([](const CameraZoneTableView& table) {
    gEvents.push_back("zones");
    gZones = table;
  });

  gEvents.clear();
  std::vector<uint8_t>& nav = blocks["nav"];
  ASSERT_TRUE(FlexProp_LoadDatabase(nav.data(), nav.size(), nullptr, 0));
  // The navigation section is handed on before the camera zones.
  EXPECT_EQ(gEvents, (std::vector<std::string>{"nav", "zones"}));
  EXPECT_EQ(gNav.image.bytes, nav.data()) << "the section of the database itself";
  EXPECT_EQ(gNav.counts[0], 2);
  // The empty second table is stored with offset 0, so a reader has to go by its count and not
  // follow the offset.
  EXPECT_EQ(gNav.offsets[1], 0u);
  // The first table's bytes are 0a 0b, so the byte after its offset is 0b. Its count of 2 comes
  // from the description.
  EXPECT_EQ(gNav.image.bytes[gNav.offsets[0] + 1], 0x0b);
  EXPECT_EQ(gNav.image.bytes[gNav.offsets[2]], 0x0c);
  // Zones without entries are counted too: one has an entry and two have none.
  EXPECT_EQ(gZones.count, 3);
  EXPECT_EQ(gZones.image.bytes, nav.data());

  // A separate blob is read instead and must hold its section.
  std::vector<uint8_t> blob(0x70 + 4, 0);
  // Three pairs of offset and count, 24 bytes in all. Written at 0x58 they end at 0x70, where the
  // first table's data begins.
  const uint32_t section[6] = {0x70, 5, 0, 0, 0x71, 1};
  std::memcpy(blob.data() + 0x58, section, sizeof section);
  blob[0x70] = 0x33;
  gEvents.clear();
  ASSERT_TRUE(FlexProp_LoadDatabase(nav.data(), nav.size(), blob.data(), blob.size()));
  EXPECT_EQ(gNav.image.bytes, blob.data());
  EXPECT_EQ(gNav.counts[0], 5);
  EXPECT_EQ(gNav.image.bytes[gNav.offsets[0]], 0x33);
  // This blob ends at 0x60, 8 bytes into the section. The load is refused although the database
  // holds a usable section of its own, so there is no falling back to it.
  std::vector<uint8_t> shortBlob(0x60, 0);
  EXPECT_FALSE(FlexProp_LoadDatabase(nav.data(), nav.size(), shortBlob.data(), shortBlob.size()));

  // Without format 13 no section goes to the AI; the zone table goes on all the same.
  gEvents.clear();
  std::vector<uint8_t>& plain = blocks["plain"];
  // The blob with a valid section is passed again, to show that the database's format decides
  // whether the navigation handler is called.
  ASSERT_TRUE(FlexProp_LoadDatabase(plain.data(), plain.size(), blob.data(), blob.size()));
  EXPECT_EQ(gEvents, (std::vector<std::string>{"zones"}));
  EXPECT_EQ(gZones.count, 1);

  std::vector<uint8_t>& none = blocks["zero_instances"];
  ASSERT_TRUE(FlexProp_LoadDatabase(none.data(), none.size(), nullptr, 0));
  EXPECT_EQ(FlexProp_GetInstanceCount(), 0);
  // Starts as a non-null pointer, so the null found afterwards must have been written by
  // FlexProp_NextInstance.
  FlexPropHandle instance = reinterpret_cast<FlexPropHandle>(&gEvents);
  FlexProp_ResetIterator();
  EXPECT_FALSE(FlexProp_NextInstance(&instance));
  EXPECT_EQ(instance, nullptr);
  // The previous load left a count of 1, so 0 shows that the receiver is called even for a
  // database without zones.
  EXPECT_EQ(gZones.count, 0);
}

int gBuilds = 0;

TEST_F(PropertyDatabaseBind, AReloadKeepsTheBoundBlockAndRebuildsTheWorld) {
  auto blocks = Generate({{"a", With("")}, {"b", With(R"(, "patch": [])")}});
  std::vector<uint8_t>& a = blocks["a"];
  gBuilds = 0;
  // The hook checks that the database is already loaded when the world is built, and counts the
  // builds.
  SetWorldBuildHook([](FlexPropDatabase& database) {
    EXPECT_TRUE(database.IsLoaded());
    ++gBuilds;
  });
  ASSERT_TRUE(LevelDatabase_Bind(a.data(), a.size(), nullptr, 0, false));
  EXPECT_EQ(gBuilds, 1);
  FlexPropHandle kid = nullptr;
  ASSERT_TRUE(FindInstanceByName(&kid, "kid"));
  // Moves the instance away from its stored place, as a mark that would be lost if the reload read
  // the block afresh.
  FlexProp_SetPosition(kid, RQ::Vector3(4, 5, 6));
  // With the last argument true, the bound database is kept, but the world hook still runs, which
  // takes the count to 2.
  ASSERT_TRUE(LevelDatabase_Bind(a.data(), a.size(), nullptr, 0, true));
  EXPECT_EQ(gBuilds, 2);
  FlexPropHandle again = nullptr;
  ASSERT_TRUE(FindInstanceByName(&again, "kid"));
  // Code that held a handle across the reload can go on using it.
  EXPECT_EQ(again, kid) << "the handles of the bound block stay";
  RQ::Vector3 position;
  FlexProp_GetPosition(again, &position);
  EXPECT_EQ(position.z, 6.0f);

  // A damaged block builds no world.
  std::vector<uint8_t> cut(a.begin(), a.begin() + 40);
  EXPECT_FALSE(LevelDatabase_Bind(cut.data(), cut.size(), nullptr, 0, false));
  EXPECT_EQ(gBuilds, 2);

  // Same content as "a" in a different buffer, bound in full after the refused one to show that a
  // failed bind does not block the next.
  std::vector<uint8_t>& b = blocks["b"];
  ASSERT_TRUE(LevelDatabase_Bind(b.data(), b.size(), nullptr, 0, false));
  // After unloading, the queries below must answer with zero, false or null and not reach into the
  // old block, whose bytes are still alive here.
  FlexProp_UnloadDatabase();
  EXPECT_FALSE(FlexProp_Database().IsLoaded());
  EXPECT_EQ(FlexProp_GetInstanceCount(), 0);
  EXPECT_FALSE(FindInstanceByName(&kid, "kid"));
  EXPECT_EQ(GetParentClassName("Kid"), nullptr);
  EXPECT_EQ(FlexProp_Database().Strings(), nullptr);
  EXPECT_FALSE(FlexProp_Database().HasNavigation());
}

}  // namespace
}  // namespace property_database_bind_test
