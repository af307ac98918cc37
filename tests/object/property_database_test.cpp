// The property database over blocks that the data-set generator writes from the format's
// tables alone: lookups through the class chain, the readers of world entries, iteration, the
// trigger volumes, the hand-offs of format 13 and the camera zones, and every damaged form
// refused whole.

#include "object/data/property_database.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "loading/datagen_files.h"
#include "object/data/world_entry.h"

namespace property_database_test {
namespace {

// The map is keyed by the name half of each pair, which is how GenerateOne picks its single block
// out again.
std::map<std::string, std::vector<uint8_t>> Generate(
    const std::vector<std::pair<std::string, std::string>>& descriptions) {
  return datagen::GenerateBlocks("flexprop", descriptions);
}

// The name "db" must match the key read back: operator[] on a missing key would quietly give an
// empty vector, and the failure would show only when the load refuses it.
std::vector<uint8_t> GenerateOne(const std::string& description) {
  return Generate({{"db", description}})["db"];
}

// The getters come in two forms, one taking a hash and one taking a name. Hashing here lets a test
// ask both for the same property and compare the answers.
uint32_t H(const char* name) { return Crc32String(name); }

// Base <- Kid <- Grandkid, Kid shadowing one of Base's properties; hashes at and above
// 0x80000000 sort before small ones.
const char* const kChain = R"({"classes": [
  {"name": "Base", "properties": [
    {"name": "Health", "type": 3}, {"name": "Shadowed", "type": 3},
    {"name": "#80000001", "type": 3}, {"name": "#00000001", "type": 3},
    {"name": "#FFFFFFFF", "type": 4}]},
  {"name": "Kid", "parent": "Base", "properties": [
    {"name": "Shadowed", "type": 5}, {"name": "Group", "type": 6}, {"name": "Label", "type": 2},
    {"name": "Empty", "type": 13}, {"name": "NullList", "type": 6}, {"name": "Unset", "type": 2},
    {"name": "Model", "type": 8}, {"name": "ID", "type": 3}, {"name": "ChildType", "type": 2},
    {"name": "#511E901E", "type": 3}, {"name": "Speed", "type": 4}]},
  {"name": "Grandkid", "parent": "Kid", "properties": [{"name": "TriggerClass", "type": 2}]},
  {"name": "Orphan", "parent": "Nobody", "properties": [{"name": "Health", "type": 3}]},
  {"name": "Player", "parent": "Base"}],
 "instances": [
  {"name": "kid", "class": "Kid", "transform": [0, 1, 0, -1, 0, 0, 0, 0, 1, 10, 20, 5],
   "values": {"Health": 100, "Shadowed": 7, "#80000001": 11, "#00000001": 12, "#FFFFFFFF": -3,
              "Group": [5, 6, 5], "Label": "hello", "Empty": "empty", "NullList": null,
              "Model": "models\\tank.v2\\Panzer.mdl", "ID": 42, "ChildType": "Rifleman",
              "#511E901E": 77, "Speed": 2.5}},
  {"name": "grand", "class": "Grandkid", "values": {"TriggerClass": "SpawnTrigger", "Health": 1}},
  {"name": "orphan", "class": "Orphan", "values": {"Health": 9}},
  {"name": "stray", "class": "NoSuchClass"},
  {"name": "player", "class": "Player"}]})";

// Each test gets its own freshly generated block, loaded as the one global database. The database
// hands out pointers into the caller's bytes, so the block is a member and outlives every use of
// it; TearDown unloads before the member is destroyed.
class PropertyDatabase : public ::testing::Test {
 protected:
  // A failed ASSERT here makes the test framework skip the test body, so no test runs against a
  // database that did not load.
  void SetUp() override {
    block_ = GenerateOne(kChain);
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
  }
  void TearDown() override { FlexProp_UnloadDatabase(); }

  // An unknown name records a failure but does not stop the test; the caller then goes on with a
  // null handle.
  FlexPropHandle Instance(const char* name) {
    FlexPropHandle instance = nullptr;
    EXPECT_TRUE(FindInstanceByName(&instance, name)) << name;
    return instance;
  }
  // Only the instance handle matters to the readers tested here, so the first two members stay
  // zero and null.
  WorldEntry Entry(const char* name) { return WorldEntry{0, nullptr, Instance(name)}; }

  // Neither resize nor reassign this while the database is loaded: value pointers lead into it,
  // and the transform setters of WorldEntry write to it.
  std::vector<uint8_t> block_;
};

// One table drives all the getters. Type 0 in a row means the property is absent, and it is also
// what GetType answers then, so the same field sets the expectation for Has, the value pointer and
// the offset.
TEST_F(PropertyDatabase, PlainValuesResolveUpTheChainWithTheirDefaults) {
  FlexPropHandle kid = Instance("kid");
  struct Case {
    uint32_t hash;
    uint32_t type;  // 0: absent
    int32_t value;
  };
  // Shadowed is declared with type 3 in Base and type 5 in Kid; the row expects 5, so the search
  // has to start at the own class and climb from there. The -3 is written as a JSON integer, so
  // its word reads back through GetInt although the property has type 4.
  const Case cases[] = {
      {H("Health"), 3, 100},         // declared by the parent
      {H("Shadowed"), 5, 7},         // the class's own declaration wins
      {0x80000001u, 3, 11},          // sorts first as a signed number
      {0x00000001u, 3, 12},
      {0xFFFFFFFFu, 4, -3},
      {H("ID"), 3, 42},
      {H("TriggerClass"), 0, 0},     // the grandchild's, not the kid's
      {0x12345678u, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    EXPECT_EQ(FlexProp_Has(kid, c.hash), c.type != 0);
    EXPECT_EQ(FlexProp_GetType(kid, c.hash), c.type);
    EXPECT_EQ(FlexProp_GetInt(kid, c.hash), c.value);
    // GetUInt returns the same 32 bits without a range check: -3 comes back as 4294967293.
    EXPECT_EQ(FlexProp_GetUInt(kid, c.hash), static_cast<uint32_t>(c.value));
    // Any word other than zero is true, so -3 counts as true as well.
    EXPECT_EQ(FlexProp_GetBool(kid, c.hash), c.value != 0);
    EXPECT_EQ(FlexProp_GetValuePtr(kid, c.hash) != nullptr, c.type != 0);
    // Absence is offset -1 and not 0, because 0 is a real offset: the trigger classes further down
    // declare Shape there.
    if (c.type == 0) {
      EXPECT_EQ(FlexProp_GetOffset(kid, c.hash), -1);
      EXPECT_EQ(FlexProp_GetFloat(kid, c.hash), 0.0f);
    }
  }
  EXPECT_EQ(FlexProp_GetFloatByName(kid, "Speed"), 2.5f);
  EXPECT_EQ(FlexProp_GetIntByName(kid, "Health"), 100);
  EXPECT_EQ(FlexProp_GetUIntByName(kid, "Health"), 100u);
  EXPECT_TRUE(FlexProp_GetBoolByName(kid, "Health"));
  EXPECT_TRUE(FlexProp_HasByName(kid, "Group"));
  EXPECT_EQ(FlexProp_GetTypeByName(kid, "Group"), 6u);
  // The value pointer is the word in the block that the offset names.
  uint32_t word;
  std::memcpy(&word, FlexProp_GetValuePtr(kid, H("Health")), 4);
  EXPECT_EQ(word, 100u);
  // The value area begins 60 bytes into the record: 12 bytes, then the transform's twelve floats
  // of 4 bytes each, 12 + 48 = 60. Property offsets count from there, not from the start of the
  // record.
  EXPECT_EQ(FlexProp_GetValuePtr(kid, H("Health")),
            block_.data() + kid->recordOffset + 60 + FlexProp_GetOffset(kid, H("Health")));
  // The child inherits through two levels.
  EXPECT_EQ(FlexProp_GetInt(Instance("grand"), H("Health")), 1);
  // A null handle answers like an absent property.
  EXPECT_EQ(FlexProp_GetInt(nullptr, H("Health")), 0);
}

// A string value is an index into the block's string table, which gives three outcomes to tell
// apart: text for a real index, null for index 0 or one past the table, and "" when the instance
// has no such property.
TEST_F(PropertyDatabase, StringsAndListsReadTheirStoredForms) {
  FlexPropHandle kid = Instance("kid");
  EXPECT_STREQ(FlexProp_GetString(kid, H("Label")), "hello");
  EXPECT_STREQ(FlexProp_GetStringByName(kid, "Label"), "hello");
  EXPECT_EQ(FlexProp_GetString(kid, H("Unset")), nullptr) << "index 0";
  EXPECT_STREQ(FlexProp_GetString(kid, H("NoSuchString")), "");
  // Getters do not check the type: a plain word read as a string index past the table is null.
  EXPECT_EQ(FlexProp_GetString(kid, H("Health")), nullptr);

  const FlexPropList* group = FlexProp_GetList(kid, H("Group"));
  ASSERT_NE(group, nullptr);
  // This must stop the test on a mismatch, because the next line reads three ids straight from the
  // list.
  ASSERT_EQ(group->count, 3);
  // Stored order and duplicates survive: the second 5 is not merged with the first.
  EXPECT_EQ(std::vector<uint32_t>(group->ids, group->ids + 3), (std::vector<uint32_t>{5, 6, 5}));
  EXPECT_EQ(FlexProp_GetListByName(kid, "Group"), group);
  const FlexPropList* empty = FlexProp_GetList(kid, H("Empty"));
  const FlexPropList* missing = FlexProp_GetList(kid, H("NoSuchList"));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->count, 0);
  EXPECT_EQ(empty, missing) << "both are the shared empty list";
  EXPECT_EQ(empty, FlexProp_EmptyList());
  // Callers have to test the pointer as well as the count: a list stored as null gives a null
  // pointer, while a missing property gives the shared empty list.
  EXPECT_EQ(FlexProp_GetList(kid, H("NullList")), nullptr) << "0 stays 0";
  // A plain word read as a list is no list of the block: the empty one, never its bytes.
  EXPECT_EQ(FlexProp_GetList(kid, H("Health"))->count, 0);
}

// IsOfClass climbs from the instance's class to its ancestors and never down, and it compares
// names with case. So a Grandkid is a Base, a Kid is no Grandkid, and "base" matches nothing.
TEST_F(PropertyDatabase, ClassesAndInstancesByName) {
  EXPECT_STREQ(FlexProp_GetClassName(Instance("grand")), "Grandkid");
  EXPECT_TRUE(FlexProp_IsOfClass(Instance("grand"), "Base"));
  EXPECT_TRUE(FlexProp_IsOfClass(Instance("grand"), "Grandkid"));
  EXPECT_FALSE(FlexProp_IsOfClass(Instance("grand"), "base"));
  EXPECT_FALSE(FlexProp_IsOfClass(Instance("kid"), "Grandkid"));
  EXPECT_STREQ(GetParentClassName("Grandkid"), "Kid");
  EXPECT_EQ(GetParentClassName("Base"), nullptr);
  EXPECT_EQ(GetParentClassName("Orphan"), nullptr) << "an unknown parent stays unresolved";
  EXPECT_EQ(GetParentClassName("NoSuchClass"), nullptr);
  // An unknown parent cuts the chain; an unknown class leaves the instance with none.
  EXPECT_EQ(FlexProp_GetInt(Instance("orphan"), H("Health")), 9);
  // With an unknown class there is no chain to search, yet the instance itself is still found by
  // name; its class name reads as "" and not as null.
  FlexPropHandle stray = Instance("stray");
  EXPECT_EQ(stray->cls, nullptr);
  EXPECT_STREQ(FlexProp_GetClassName(stray), "");
  EXPECT_FALSE(FlexProp_Has(stray, H("Health")));
  FlexPropHandle none = nullptr;
  EXPECT_FALSE(FindInstanceByName(&none, "nobody"));
  EXPECT_EQ(none, nullptr);
}

// The result of NextInstance tells whether more instances follow, not whether this one is valid.
// With five instances the calls return true four times, then false together with the fifth.
TEST_F(PropertyDatabase, IterationDeliversTheLastInstanceWithFalse) {
  ASSERT_EQ(FlexProp_GetInstanceCount(), 5);
  EXPECT_EQ(FlexProp_GetInstance(0), Instance("kid"));
  EXPECT_EQ(FlexProp_GetInstance(4), Instance("player"));
  EXPECT_EQ(FlexProp_GetInstance(5), nullptr);
  std::vector<std::string> names;
  // The iterator's position belongs to the database, not to the caller, so a walk has to rewind it
  // first.
  FlexProp_ResetIterator();
  FlexPropHandle instance = nullptr;
  bool more = true;
  // The name is stored before the flag is tested. A loop that stopped on false before using the
  // instance would lose "player".
  while (more) {
    more = FlexProp_NextInstance(&instance);
    ASSERT_NE(instance, nullptr);
    names.push_back(instance->name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"kid", "grand", "orphan", "stray", "player"}));
  // One call beyond the end also returns false but clears the handle, which is how it differs from
  // the delivery of the last instance.
  EXPECT_FALSE(FlexProp_NextInstance(&instance));
  EXPECT_EQ(instance, nullptr);
}

// GetIdProperty turns a property into a 32-bit id according to its type: a string gives the hash
// of its text, a model path the hash of its base name, and a plain word comes back as it is.
TEST_F(PropertyDatabase, WorldEntryReadersGiveIdsAndTypeNames) {
  const WorldEntry kid = Entry("kid");
  EXPECT_EQ(kid.GetIdProperty(H("Label")), H("hello"));
  EXPECT_EQ(kid.GetIdProperty(H("Unset")), H("")) << "index 0 hashes as the empty string";
  // The folder "tank.v2" has a dot too; only the one in the last path part starts the extension,
  // which leaves "Panzer".
  EXPECT_EQ(kid.GetIdProperty("Model"), H("Panzer"));
  EXPECT_EQ(kid.GetIdProperty(H("Health")), 100u);
  EXPECT_EQ(kid.GetIdProperty(H("Nothing")), 0u);
  EXPECT_EQ(kid.GetStringHash(H("Label")), H("hello"));
  EXPECT_EQ(kid.GetStringHash(H("Nothing")), H(""));
  EXPECT_EQ(kid.GetId(), 42);
  EXPECT_EQ(kid.GetChildType(), H("Rifleman"));
  EXPECT_EQ(kid.GetSpawnMessage(), 77);
  EXPECT_STREQ(kid.GetTypeName(), "Kid");
  EXPECT_EQ(kid.GetTriggerClassName(), nullptr);
  const WorldEntry grand = Entry("grand");
  // An instance with a TriggerClass value reports that value as its type name, and
  // GetTriggerClassName then gives the class name. Without the property, as for "kid", the type
  // name is the class and the other call answers null.
  EXPECT_STREQ(grand.GetTypeName(), "SpawnTrigger");
  EXPECT_STREQ(grand.GetTriggerClassName(), "Grandkid");
  EXPECT_STREQ(kid.GetName(), "kid");
  EXPECT_EQ(kid.GetPropertyOffset("Health"), FlexProp_GetOffset(kid.instance, H("Health")));
  EXPECT_EQ(kid.GetPropertyType("Label"), 2u);
  EXPECT_TRUE(kid.HasProperty("Group"));
  EXPECT_EQ(kid.GetListProperty("Group")->count, 3);
  // This reader takes an offset, not a hash. An offset of -1 gives null, so chaining it to the
  // lookup of an absent property is harmless.
  EXPECT_EQ(kid.GetValuePtr(kid.GetPropertyOffset("Health")),
            FlexProp_GetValuePtr(kid.instance, H("Health")));
  EXPECT_EQ(kid.GetValuePtr(100000), nullptr);
  EXPECT_EQ(kid.GetValuePtr(-1), nullptr);

  // Class tests ask the own class only.
  EXPECT_TRUE(Entry("player").IsPlayer());
  EXPECT_FALSE(grand.IsPlayer());
  EXPECT_FALSE(Entry("player").IsBasicTrigger());
  // An entry without an instance answers every question here with its default: false, 0 or "".
  const WorldEntry empty{};
  EXPECT_FALSE(empty.IsMPObject());
  EXPECT_EQ(empty.GetId(), 0);
  EXPECT_STREQ(empty.GetTypeName(), "");
}

// The record keeps the transform as four rows of three floats. Reading adds the fourth column 0,
// 0, 0, 1, and writing leaves it out again, so row 3 holds the position 10, 20, 5.
TEST_F(PropertyDatabase, TransformWritesGoBackIntoTheRecord) {
  const WorldEntry kid = Entry("kid");
  RQ::Matrix4 m;
  kid.GetTransform(&m);
  const float expected[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 20, 5, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], expected[i]) << i;
  RQ::Vector3 axis;
  kid.GetAxisY(&axis);
  // The Y axis is the second row, (-1, 0, 0).
  EXPECT_EQ(axis.x, -1.0f);
  RQ::Matrix4 rotation;
  kid.GetRotation(&rotation);
  // GetRotation clears the translation row but keeps the final 1.
  EXPECT_EQ(rotation.m[12], 0.0f);
  EXPECT_EQ(rotation.m[15], 1.0f);
  RQ::Vector3 angles;
  kid.GetEulerAngles(&angles);
  // The first row is (0, 1, 0), a quarter turn about z: atan2(1, 0) is about 1.5708.
  EXPECT_FLOAT_EQ(angles.z, std::atan2(1.0f, 0.0f));

  m.m[3] = 9.0f;  // the fourth column is dropped
  m.m[12] = -4.0f;
  kid.SetTransform(m);
  // The order of the two setters matters to the checks: SetTransform stores -4 as the x position,
  // then SetPosition overwrites it with 1.
  kid.SetPosition(RQ::Vector3(1, 2, 3));
  float stored[12];
  std::memcpy(stored, block_.data() + kid.instance->recordOffset + 12, sizeof stored);
  EXPECT_EQ(stored[0], 0.0f);
  EXPECT_EQ(stored[3], -1.0f);
  EXPECT_EQ(stored[9], 1.0f);
  EXPECT_EQ(stored[11], 3.0f);
  RQ::Vector3 position;
  kid.GetPosition(&position);
  EXPECT_EQ(position.y, 2.0f);
  // The neighbouring value area is untouched.
  EXPECT_EQ(FlexProp_GetInt(kid.instance, H("Health")), 100);
}

// The name starts after the last slash or backslash and ends at the last dot that follows it. So
// "x.tar.gz" keeps "x.tar", while in ".hidden" that dot comes first and nothing remains.
TEST(PropertyDatabasePaths, BaseNamesDropFoldersAndTheExtension) {
  const struct {
    const char* path;
    const char* base;
  } cases[] = {{"a\\b.c\\d", "d"}, {"dir/name.ext", "name"}, {"name", "name"}, {"", ""},
               {"dir\\abc.wav", "abc"}, {"x.tar.gz", "x.tar"}, {"dir/", ""}, {".hidden", ""}};
  for (const auto& c : cases) {
    char out[32];
    FileBaseName(c.path, out, sizeof out);
    EXPECT_STREQ(out, c.base) << c.path;
    EXPECT_EQ(FileBaseNameHash(c.path), Crc32String(c.base)) << c.path;
  }
  // The size counts the terminating zero, so four bytes hold three letters. Filling the buffer
  // with x makes a missing terminator show.
  char small[4] = {'x', 'x', 'x', 'x'};
  FileBaseName("folder/longname.txt", small, sizeof small);
  EXPECT_STREQ(small, "lon");
  FileBaseName("folder/longname.txt", small, 0);
  EXPECT_EQ(small[0], 'l') << "size 0 writes nothing";
  EXPECT_EQ(FileBaseNameHash(""), 0u);
}

// ---- trigger volumes ----

// A trigger's volume at the fixed places +60 to +84 of its record; floats written with a
// point, since the generator stores a JSON integer as an integer word.
std::string Trigger(const char* name, const char* transform, int shape, float radius, float top,
                    float bottom, float hx, float hy, float hz) {
  char text[512];
  // Shape alone is printed with %d, because it is declared with the integer type 3.
  std::snprintf(text, sizeof text,
                R"({"name": "%s", "class": "BasicTrigger", "transform": [%s],
                    "values": {"Shape": %d, "Radius": %.6f, "Top": %.6f, "Bottom": %.6f,
                               "HX": %.6f, "HY": %.6f, "HZ": %.6f}})",
                name, transform, shape, radius, top, bottom, hx, hy, hz);
  return text;
}

TEST(PropertyDatabaseTriggers, ContainsPointAtEachFace) {
  // A quarter turn about z placed at (10, 20, 5): the local x axis points along world +y and the
  // local y axis along world -x.
  const char* rotated = "0, 1, 0, -1, 0, 0, 0, 0, 1, 10, 20, 5";
  // The short record holds nothing beyond its transform and an undeclared value area.
  const std::string description =
      std::string(R"({"classes": [{"name": "BasicTrigger", "properties": [
        {"name": "Shape", "type": 3, "offset": 0}, {"name": "Radius", "type": 4, "offset": 4},
        {"name": "Top", "type": 4, "offset": 8}, {"name": "Bottom", "type": 4, "offset": 12},
        {"name": "HX", "type": 4, "offset": 16}, {"name": "HY", "type": 4, "offset": 20},
        {"name": "HZ", "type": 4, "offset": 24}]}, {"name": "Bare"}], "instances": [)") +
      Trigger("sphere", rotated, 0, 2, 0, 0, 0, 0, 0) + ", " +
      Trigger("cylinder", rotated, 1, 2, 3, -1, 0, 0, 0) + ", " +
      Trigger("box", rotated, 2, 0, 0, 0, 2, -3, 4) + ", " +
      R"({"name": "short", "class": "Bare", "size": 84}]})";
  std::vector<uint8_t> block = GenerateOne(description);
  ASSERT_TRUE(FlexProp_LoadDatabase(block.data(), block.size(), nullptr, 0));
  // This test has no fixture, so it looks up its own entries and unloads the database itself at
  // the end.
  auto entry = [](const char* name) {
    FlexPropHandle instance = nullptr;
    EXPECT_TRUE(FindInstanceByName(&instance, name));
    return WorldEntry{0, nullptr, instance};
  };
  // Points on a face count as inside. The sphere refuses (1.5, 1.5, 0) because 2.25 + 2.25 = 4.5
  // exceeds the squared radius 4. The cylinder spans z from -1 to 3. The "short" record is 84
  // bytes long and ends where the last float of a volume, at +84, would begin, so it contains no
  // point.
  const struct {
    const char* trigger;
    float dx, dy, dz;
    bool inside;
  } cases[] = {
      {"sphere", 2, 0, 0, true},       {"sphere", 0, 0, -2, true},
      {"sphere", 1.5f, 1.5f, 0, false}, {"sphere", 0, 2.25f, 0, false},
      {"cylinder", 2, 0, 0, true},     {"cylinder", 0, -2, 3, true},
      {"cylinder", 0, 0, -1, true},    {"cylinder", 0, 0, 3.25f, false},
      {"cylinder", 0, 0, -1.25f, false}, {"cylinder", 1.5f, 1.5f, 0, false},
      {"cylinder", 0, 0, 100, false},
      // The box's X row is world +y, its Y row world -x: half extents 2, |-3| and 4.
      {"box", 0, 2, 0, true},          {"box", 0, -2, 0, true},
      {"box", 0, 2.25f, 0, false},     {"box", 3, 0, 0, true},
      {"box", -3, 0, 0, true},         {"box", -3.25f, 0, 0, false},
      {"box", 0, 0, 4, true},          {"box", 0, 0, -4.25f, false},
      {"box", 2.5f, 1.5f, 3.5f, true}, {"box", 2, 0, 0, true},
      {"box", 0, 3, 0, false},  // inside if the box were not rotated
      {"short", 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entry(c.trigger).ContainsPoint(RQ::Vector3(10 + c.dx, 20 + c.dy, 5 + c.dz)),
              c.inside)
        << c.trigger << " " << c.dx << " " << c.dy << " " << c.dz;
  }
  FlexProp_UnloadDatabase();
}

}  // namespace
}  // namespace property_database_test
