// The XML vocabularies, fed with data files that the data-set generator writes from the
// formats: every record they fill is checked field by field.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/name_hash.h"
#include "engine/name_registry.h"
#include "loading/datagen_files.h"
#include "loading/xmlparser.h"
#include "object/compartments/detail_component_record.h"
#include "object/compartments/detail_xml_vocabulary.h"
#include "physics/xml_havok_vocabulary.h"
#include "server/data/game_xml_targets.h"
#include "server/data/game_xml_vocabulary.h"
#include "server/data/level_list.h"
#include "server/data/unlock_locks.h"
#include "system/memory_manager.h"

namespace {

// One element of a generator description, as JSON.
std::string El(const std::string& name, const std::string& attributes = "{}",
               const std::vector<std::string>& children = {}) {
  // Pastes the parts together without escaping, so `attributes` must be a complete JSON object and
  // each child finished JSON, as El returns it. El("a", "{}", {El("b")}) gives {"name": "a",
  // "attributes": {}, "children": [{"name": "b", "attributes": {}}]}; without children that key is
  // left out.
  std::string json = "{\"name\": \"" + name + "\", \"attributes\": " + attributes;
  if (!children.empty()) {
    json += ", \"children\": [";
    for (size_t i = 0; i < children.size(); ++i) json += (i ? ", " : "") + children[i];
    json += "]";
  }
  return json + "}";
}

std::string File(const std::string& path, const std::string& root) {
  return "{\"" + path + "\": {\"xml\": {\"root\": " + root + "}}}";
}

// Plays the level list for the vocabulary and keeps the calls in order, so a test sees how often a
// value was delivered and not just the last one. `skip` and `capacity` control its two refusals:
// to read a game element and to add another level.
class RecordingGameTarget : public GameXmlTarget {
 public:
  bool SkipsGameElement() override { return skip; }
  void SetLevelCount(int32_t count) override { counts.push_back(count); }
  void SetGameKey(uint32_t key) override { keys.push_back(key); }
  // A known name is found even when the list is full; only a new one is then refused with null.
  // The map keeps its nodes in place, so a returned pointer stays valid while further levels are
  // added.
  LevelRecord* FindOrAddLevel(const char* name) override {
    auto found = levels.find(name);
    if (found != levels.end()) return &found->second;
    if (levels.size() >= capacity) return nullptr;
    return &levels[name];
  }

  bool skip = false;
  size_t capacity = 16;
  std::vector<int32_t> counts;
  std::vector<uint32_t> keys;
  std::map<std::string, LevelRecord> levels;
};

// The vocabulary is given the address of game_ through a free function, not through the parser, so
// the fixture has to set and clear it around each test.
class XmlVocabulary : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    NameRegistry::Init();
    // The owners' registrations, as the start-up makes them.
    GameXmlVocabularies_Register();
    XmlDetail_Register();
    XmlHavok_Register();
    XmlVocabulary_SetGameTarget(&game_);
  }
  void TearDown() override {
    // game_ is destroyed with the fixture, so the vocabulary must let go of its address before
    // that.
    XmlVocabulary_SetGameTarget(nullptr);
    NameRegistry::Shutdown();
  }

  // Writes one XML file with the generator and parses it as the program does.
  bool ParseGenerated(const std::string& root) {
    // The path is the same in each call, so a test's second document replaces its first. The
    // result tells whether the document parsed, not whether a record was filled.
    data_.Generate(File("data/test.xml", root));
    return XmlParser::ParseFile("data/test.xml");
  }

  datagen::GeneratedDataRoot data_;
  RecordingGameTarget game_;
};

TEST_F(XmlVocabulary, GameXmlFillsTheLevelRecordsFieldByField) {
  const std::string level = El("level", R"({"NAME": "2_182"})", {
      El("@level.type", R"({"@value": "Multiplayer"})"),
      El("@level.setting", R"({"@value": "#368b8231"})"),
      El("@level.linked", R"({"@value": "1_10"})"),
      El("@level.key", R"({"@value": "Key Of Level"})"),
      El("@level.name_key_1", R"({"@value": "Title One"})"),
      El("@level.name_key_2", R"({"@value": "Title Two"})"),
      El("@level.name_key_3", R"({"@value": "Title Three"})"),
      El("@level.name_key_4", R"({"@value": "Title Four"})"),
      El("@level.pair_1", R"({"@x": 1.5, "@y": -2})"),
      El("@level.pair_2", R"({"@y": 8})"),
      El("@level.pair_3", R"({"@x": 0.25, "@y": 0.5})"),
      El("@level.pair_4", R"({"@x": 4, "@y": 5})"),
      El("@level.mission", R"({"@value": 3})"),
      El("@level.int_pair", R"({"@level.int_pair.first": 4})"),
      El("@level.accuracy", R"({"@level.threshold.easy": 50, "Normal": 60})"),
      El("@level.score", R"({"@level.threshold.easy": 1, "@level.threshold.normal": 2,
                             "@level.threshold.hard": 3})"),
      El("@level.ignored"),
      El("unknown_child", R"({"@value": "x"})"),
  });
  // A level without "NAME" changes nothing; its children are looked up at top level, where
  // "game" is found even there.
  const std::string nameless = El("level", "{}", {
      El("@level.type", R"({"@value": "Shell"})"),
      El("game", R"({"@game.level_count": 9})"),
  });
  ASSERT_TRUE(ParseGenerated(El("game", R"({"@game.level_count": 3, "@game.key": "Start"})",
                                {level, nameless})));

  // The 3 comes from the root and the 9 from the "game" element inside the nameless level.
  EXPECT_EQ(game_.counts, (std::vector<int32_t>{3, 9}));
  // Two "game" elements end, and each end hands over the stored key; the inner one has no key of
  // its own and repeats the root's.
  EXPECT_EQ(game_.keys, (std::vector<uint32_t>{Crc32StringUpper("Start"),
                                                Crc32StringUpper("Start")}));
  ASSERT_EQ(game_.levels.size(), 1u);
  const LevelRecord& record = game_.levels.at("2_182");
  // The nameless level asks for "Shell", which would give 4, so the 3 shows that it left this
  // record alone.
  EXPECT_EQ(record.levelType, 3);
  EXPECT_EQ(record.threeValuedSetting, 2);
  EXPECT_EQ(record.linkedLevelHash, Crc32StringUpper("1_10"));
  EXPECT_EQ(record.key, Crc32StringUpper("Key Of Level"));
  EXPECT_EQ(record.nameKeys[0], Crc32String("Title One")) << "case kept";
  EXPECT_EQ(record.nameKeys[1], Crc32String("Title Two"));
  EXPECT_EQ(record.moreNameKeys[0], Crc32String("Title Three"));
  EXPECT_EQ(record.moreNameKeys[1], Crc32String("Title Four"));
  // The title's text is registered along with its hash, so it can be found again from the hash
  // alone.
  EXPECT_STREQ(NameRegistry::LookupString(Crc32String("Title Three")), "Title Three");
  EXPECT_EQ(record.floatPairs[0][0], 1.5f);
  EXPECT_EQ(record.floatPairs[0][1], -2.0f);
  EXPECT_EQ(record.floatPairs[1][0], 0.0f) << "a missing attribute keeps the value";
  EXPECT_EQ(record.floatPairs[1][1], 8.0f);
  EXPECT_EQ(record.floatPairs[2][0], 0.25f);
  EXPECT_EQ(record.floatPairs[2][1], 0.5f);
  EXPECT_EQ(record.floatPairs[3][0], 4.0f);
  EXPECT_EQ(record.floatPairs[3][1], 5.0f);
  EXPECT_EQ(record.mission, 2) << "counted from 1 in the file";
  EXPECT_EQ(record.campaign, -1) << "the level list sets it from the name";
  EXPECT_EQ(record.intPair[0], 4);
  EXPECT_EQ(record.intPair[1], 0);
  EXPECT_EQ(record.accuracyThresholds[0], 50);
  // "Normal" here and "@level.threshold.normal" in the score element lead to the same second slot.
  // The hard threshold, missing here, keeps its -1.
  EXPECT_EQ(record.accuracyThresholds[1], 60);
  EXPECT_EQ(record.accuracyThresholds[2], -1);
  EXPECT_EQ(record.scoreThresholds[0], 1);
  EXPECT_EQ(record.scoreThresholds[1], 2);
  EXPECT_EQ(record.scoreThresholds[2], 3);
}

TEST_F(XmlVocabulary, LevelTypesAndSettingsByTheirKeys) {
  // Each row pairs a type text and its number with a setting text and its number. Unknown texts
  // give 0, and the two sets are separate: "#d75d02b1" is type 1 in the first row but an unknown
  // setting, 0, in the last.
  const std::vector<std::tuple<std::string, int32_t, std::string, int32_t>> cases = {
      {"#d75d02b1", 1, "#821128a3", 1}, {"#1697a118", 2, "#368b8231", 2},
      {"Multiplayer", 3, "#ae3feb0e", 3}, {"shell", 4, "Other", 0},
      {"#7ca7828d", 5, "", 0},           {"Other", 0, "#d75d02b1", 0},
  };
  std::vector<std::string> levels;
  for (size_t i = 0; i < cases.size(); ++i) {
    levels.push_back(El("level", "{\"NAME\": \"1_" + std::to_string(i) + "\"}", {
        El("@level.type", "{\"@value\": \"" + std::get<0>(cases[i]) + "\"}"),
        El("@level.setting", "{\"@value\": \"" + std::get<2>(cases[i]) + "\"}"),
    }));
  }
  // An unknown root does not hide the levels beneath it; they are still handled.
  ASSERT_TRUE(ParseGenerated(El("any_root", "{}", levels)));
  for (size_t i = 0; i < cases.size(); ++i) {
    const LevelRecord& record = game_.levels.at("1_" + std::to_string(i));
    EXPECT_EQ(record.levelType, std::get<1>(cases[i])) << std::get<0>(cases[i]);
    EXPECT_EQ(record.threeValuedSetting, std::get<3>(cases[i])) << std::get<2>(cases[i]);
  }
}

TEST_F(XmlVocabulary, ASkippedGameElementReadsNothingAndAFullListTakesNoSettings) {
  // One document tests both refusals: the game element's attributes are skipped, and the level
  // finds no room. Its type child then has no record to write to, so the null from FindOrAddLevel
  // must not be followed.
  game_.skip = true;
  game_.capacity = 0;
  ASSERT_TRUE(ParseGenerated(El("game", R"({"@game.level_count": 3})", {
      El("level", R"({"NAME": "2_182"})", {El("@level.type", R"({"@value": "Shell"})")}),
  })));
  EXPECT_TRUE(game_.counts.empty());
  EXPECT_EQ(game_.keys.size(), 1u) << "the end still hands the stored key over";
  EXPECT_TRUE(game_.levels.empty());
}

TEST_F(XmlVocabulary, VersionValuesKeepTheirLow16Bits) {
  // The values are global and may still hold what an earlier document set.
  gGameVersionValues = {};
  ASSERT_TRUE(ParseGenerated(El("@version", "{}", {
      El("@version.first", R"({"@value": 70000})"),
      El("@version.second", R"({"@value": 3})"),
      El("@level.type", R"({"@value": 5})"),
  })));
  // Comes to 4464, since 70000 is 65536 more than that.
  EXPECT_EQ(gGameVersionValues.first, 70000 & 0xFFFF);
  EXPECT_EQ(gGameVersionValues.second, 3);
}

// Writes each call as text into one list, "index:name:axis:allied" for SetEntry and "name=value"
// for AppendEntry, so a single comparison shows which method was called, with what and in which
// order.
class RecordingNameTable : public ModeNameTable {
 public:
  explicit RecordingNameTable(uint8_t mode) : mode_(mode) {}
  uint8_t Mode() const override { return mode_; }
  void SetEntry(int32_t index, const char* name, int32_t axis, int32_t allied) override {
    entries.push_back(std::to_string(index) + ":" + name + ":" + std::to_string(axis) + ":" +
                      std::to_string(allied));
  }
  void AppendEntry(const char* name, int32_t value) override {
    entries.push_back(std::string(name) + "=" + std::to_string(value));
  }
  std::vector<std::string> entries;

 private:
  uint8_t mode_;
};

// The table's mode decides how "level" elements are used: 0 places them by index, 1 translates the
// mode code into a number, and 2 passes the code on unchanged.
TEST_F(XmlVocabulary, SharedModeFilesFillTheNameTableByItsMode) {
  const std::string modeZero = El("@name_table", "{}", {
      El("level", R"({"@value": "1_10", "@name_table.index": 0, "@name_table.axis": 1,
                      "@name_table.allied": 2})"),
      El("level", R"({"@value": "1_11", "@name_table.index": 1, "@name_table.axis": 2,
                      "@name_table.mode_code": 5})"),
      El("level", R"({"@name_table.index": 2})"),
      El("level", R"({"@value": "1_12"})"),
      El("other", R"({"@value": "1_13", "@name_table.index": 3})"),
  });
  RecordingNameTable byIndex(0);
  XmlVocabulary_SetNameTable(&byIndex);
  ASSERT_TRUE(ParseGenerated(modeZero));
  // Two of the five elements arrive. The second has no allied value, and its mode code 5 takes
  // that place; the third lacks a name, the fourth an index, and the fifth is not a "level".
  EXPECT_EQ(byIndex.entries, (std::vector<std::string>{"0:1_10:1:2", "1:1_11:2:5"}));

  std::vector<std::string> byCode;
  for (int code : {1, 4, 5, 10, 8, 11, 12, 3}) {
    byCode.push_back(El("level", "{\"@value\": \"2_" + std::to_string(code) +
                                     "\", \"@name_table.mode_code\": " + std::to_string(code) +
                                     "}"));
  }
  RecordingNameTable numbered(1);
  XmlVocabulary_SetNameTable(&numbered);
  ASSERT_TRUE(ParseGenerated(El("@name_table", "{}", byCode)));
  // Codes 1 and 4 become 20, codes 5 and 10 become 5, codes 8, 11 and 12 become 10, and 3, which
  // has no number here, gives -1.
  EXPECT_EQ(numbered.entries,
            (std::vector<std::string>{"2_1=20", "2_4=20", "2_5=5", "2_10=5", "2_8=10", "2_11=10",
                                      "2_12=10", "2_3=-1"}));

  RecordingNameTable asGiven(2);
  XmlVocabulary_SetNameTable(&asGiven);
  ASSERT_TRUE(ParseGenerated(El("@name_table", "{}", byCode)));
  EXPECT_EQ(asGiven.entries.front(), "2_1=1");
  EXPECT_EQ(asGiven.entries.back(), "2_3=3");

  // The tables are locals of this test and TearDown does not clear this pointer, so it has to
  // happen here.
  XmlVocabulary_SetNameTable(nullptr);
  EXPECT_TRUE(ParseGenerated(modeZero)) << "no table chosen: nothing is filled";
}

TEST_F(XmlVocabulary, DetailComponentsFillTheNamedRecordUntilTheRootEnds) {
  DetailComponentRecord record;
  XmlVocabulary_SetDetailTarget(&record);
  ASSERT_TRUE(ParseGenerated(El("@detail", "{}", {
      El("@detail.names", R"({"@detail.names.first": "cpt_a", "@detail.names.second": "rtc_a"})"),
      El("@detail.two_floats", R"({"@detail.two_floats.first": 1.5,
                                   "@detail.two_floats.second": 2.5})"),
      El("@detail.float_ints", R"({"@detail.float_ints.float": 3.5,
                                   "@detail.float_ints.first": 7, "@detail.float_ints.second": -8})"),
      El("@detail.four_floats", R"({"@detail.four_floats.1": 1, "@detail.four_floats.2": 2,
                                    "@detail.four_floats.3": 3, "@detail.four_floats.4": 4})"),
      El("@detail.array_size", R"({"@detail.array_size.count": 2})"),
      El("@detail.array_entry", R"({"@detail.names.first": "a1", "@detail.names.second": "b1"})"),
      El("@detail", "{}", {El("@detail.accepted")}),
      El("@detail.array_entry", R"({"@detail.names.first": "a2", "@detail.names.second": "b2"})"),
      El("@detail.array_entry", R"({"@detail.names.first": "a3", "@detail.names.second": "b3"})"),
      El("@detail.array_size", R"({"@detail.array_size.count": 0})"),
  })));
  // Only the end of the root lets go of the record. The nested "@detail" element has ended before
  // "a2" arrives, and "a2" is still stored.
  EXPECT_EQ(XmlVocabulary_GetDetailTarget(), nullptr) << "forgotten at the end of the root";
  EXPECT_EQ(record.nameKeys[0], Crc32StringUpper("cpt_a"));
  EXPECT_EQ(record.nameKeys[1], Crc32StringUpper("rtc_a"));
  EXPECT_EQ(record.floats[0], 1.5f);
  EXPECT_EQ(record.floats[1], 2.5f);
  EXPECT_EQ(record.floats[2], 3.5f);
  EXPECT_EQ(record.ints[0], 7);
  EXPECT_EQ(record.ints[1], -8);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(record.moreFloats[i], float(i + 1));
  ASSERT_EQ(record.cptFileNames.capacity, 2u) << "a count of 0 keeps the arrays";
  // Each entry fills both arrays, its first name into one and its second into the other. Three
  // entries meet a capacity of 2, so "a3" and "b3" are left out.
  ASSERT_EQ(record.cptFileNames.count, 2u) << "names beyond the capacity are dropped";
  EXPECT_EQ(record.cptFileNames.data[0], Crc32StringUpper("a1"));
  EXPECT_EQ(record.cptFileNames.data[1], Crc32StringUpper("a2"));
  ASSERT_EQ(record.rtcFileNames.count, 2u);
  EXPECT_EQ(record.rtcFileNames.data[1], Crc32StringUpper("b2"));
  EXPECT_TRUE(record.cptFileNames.owned);

  // A later document without a named record writes nothing; a new size frees the old arrays.
  const std::string resize = El("@detail", "{}", {
      El("@detail.array_size", R"({"@detail.array_size.count": 1})"),
      El("@detail.names", R"({"@detail.names.first": "other"})"),
  });
  ASSERT_TRUE(ParseGenerated(resize));
  EXPECT_EQ(record.cptFileNames.capacity, 2u);
  EXPECT_EQ(record.nameKeys[0], Crc32StringUpper("cpt_a"));
  // Naming a record lasts for one document, so it has to be named again before this one.
  XmlVocabulary_SetDetailTarget(&record);
  ASSERT_TRUE(ParseGenerated(resize));
  EXPECT_EQ(record.cptFileNames.capacity, 1u);
  EXPECT_EQ(record.cptFileNames.count, 0u);
  EXPECT_EQ(record.nameKeys[0], Crc32StringUpper("other"));
  record.cptFileNames.Free();
  record.rtcFileNames.Free();
}

TEST_F(XmlVocabulary, ABrokenDocumentForgetsTheRecordItWasFilling) {
  DetailComponentRecord record;
  XmlVocabulary_SetDetailTarget(&record);
  // The raw tag is never closed, so the document breaks before the root's proper end, which
  // normally lets go of the record. The failure path has to do it instead, or the address of this
  // local would remain.
  data_.Generate(R"({"broken.xml": {"xml": {"root": {"name": "@detail", "children": [
      {"raw": "<unclosed>"}]}}}})");
  EXPECT_FALSE(XmlParser::ParseFile("broken.xml"));
  EXPECT_EQ(XmlVocabulary_GetDetailTarget(), nullptr);
}

TEST_F(XmlVocabulary, AParserGoneInTheMiddleOfADocumentLeavesNothingNamed) {
  // Declared before the parser that is given its address, so it is still alive when the parser is
  // destroyed.
  XmlDocumentHandler handler;
  auto parser = std::make_unique<XmlParser>(&handler);
  const std::string opening = "<level NAME=\"Abandoned\">";
  // The last argument, false, says that more text will follow, so an unclosed element is no error
  // yet.
  ASSERT_TRUE(parser->Parse(opening.data(), static_cast<int32_t>(opening.size()), false));
  // The record is made at the opening tag, before a child or the closing tag is seen.
  ASSERT_EQ(game_.levels.count("Abandoned"), 1u);
  const uint32_t keyBefore = game_.levels["Abandoned"].key;
  // Destroying the parser in mid-document has to undo what was open: the depth goes back to 0 and
  // the level is no longer the one being filled.
  parser.reset();
  EXPECT_EQ(handler.depth, 0u) << "the handler is back at rest";

  // A level without a name names no record: its children must not reach the abandoned one.
  ASSERT_TRUE(ParseGenerated(El("level", "{}", {El("@level.key", R"({"@value": "Late"})")})));
  EXPECT_EQ(game_.levels["Abandoned"].key, keyBefore);
}

// --- "data/locks.xml" -------------------------------------------------------------------------

class RecordingUnlockTarget : public UnlockXmlTarget {
 public:
  // Takes the lock over only when it returns true. On a refusal it must neither keep nor free the
  // pointer, since the caller still owns the lock.
  bool RegisterAwardLock(int32_t index, CLockRecord* lock, int32_t number) override {
    if (!accept) return false;
    awards.push_back({index, number, std::unique_ptr<CLockRecord>(lock)});
    return true;
  }
  bool RegisterAppearanceLock(uint32_t hash, CLockRecord* lock) override {
    if (!accept) return false;
    appearances.push_back({hash, std::unique_ptr<CLockRecord>(lock)});
    return true;
  }
  // Answers 11 for any weapon, a number to be recognised later in the condition, and notes the
  // hash it was asked about.
  int32_t WeaponStatCategory(uint32_t hash) override {
    weaponsAsked.push_back(hash);
    return 11;
  }

  struct Award {
    int32_t index;
    int32_t number;
    std::unique_ptr<CLockRecord> lock;
  };
  struct Appearance {
    uint32_t hash;
    std::unique_ptr<CLockRecord> lock;
  };
  bool accept = true;
  std::vector<Award> awards;
  std::vector<Appearance> appearances;
  std::vector<uint32_t> weaponsAsked;
};

std::string LocksXml() {
  // Seven unlocks and two awards, of which three and one are accepted. Besides the refusals named
  // below, "#5a9cf9f9" has no lock element inside it and "#12345678" is not taken as an
  // appearance.
  return El("@unlocks", "{}", {
      El("@unlock", R"({"NAME": "#c851fbf9", "@unlock.number": 5})", {
          El("@counts", R"({"@counts.kind": "Normal", "@counts.first": "any",
                            "@counts.second": "3"})"),
      }),
      El("@unlock", R"({"NAME": "#13aa7b00", "@unlock.number": 7})", {
          El("@group", R"({"@value": 4, "@counts.second": "ANY", "@counts.kind": "#f780f266"})", {
              El("@condition", R"({"@condition.kind": "#9d92650f", "@condition.item": "Melee"})"),
              El("@condition", R"({"@condition.kind": "#27abead0", "@condition.item": "Melee"})"),
              El("@condition", R"({"@condition.kind": "#cc7564cb",
                                   "@condition.item": "#91661b28"})"),
          }),
      }),
      El("@unlock", R"({"NAME": "#a4c14656", "@unlock.number": 1})",
         {El("@simple", R"({"@simple.index": "#e0fd114f"})")}),
      // Refused: an unknown unlock name, a missing second count, a condition without kind.
      El("@unlock", R"({"NAME": "unknown", "@unlock.number": 2})",
         {El("@simple", R"({"@simple.index": "#9cce6fc5"})")}),
      El("@unlock", R"({"NAME": "#1dfa5fb4", "@unlock.number": 2})",
         {El("@counts", R"({"@counts.first": "1"})")}),
      El("@unlock", R"({"NAME": "#947cf568", "@unlock.number": 9})", {
          El("@group", R"({"@value": 2})", {El("@condition", R"({"@condition.item": "x"})")}),
      }),
      El("@unlock", R"({"NAME": "#5a9cf9f9", "@unlock.number": 3})"),
      El("@award", R"({"NAME": "#50b61ab4"})", {El("@simple", R"({"@simple.index": "#5a6d4828"})")}),
      El("@award", R"({"NAME": "#12345678"})", {El("@simple", R"({"@simple.index": "#5a6d4828"})")}),
  });
}

TEST_F(XmlVocabulary, LocksXmlBuildsAwardAndAppearanceLocks) {
  RecordingUnlockTarget unlocks;
  XmlVocabulary_SetUnlockTarget(&unlocks);
  ASSERT_TRUE(ParseGenerated(LocksXml()));
  // The target is a local, so its address is withdrawn right after parsing, before a failed ASSERT
  // below can leave the test.
  XmlVocabulary_SetUnlockTarget(nullptr);

  ASSERT_EQ(unlocks.awards.size(), 3u);
  // The index comes from the unlock's name, not from its position: three accepted elements give 0,
  // 18 and 43.
  EXPECT_EQ(unlocks.awards[0].index, 0);
  EXPECT_EQ(unlocks.awards[0].number, 5);
  const auto* counts = dynamic_cast<const CCountLock*>(unlocks.awards[0].lock.get());
  ASSERT_NE(counts, nullptr);
  EXPECT_EQ(counts->kind, 1);
  EXPECT_EQ(counts->firstCount, CCountLock::kAny);
  // Counted from 1 in the file: "3" is stored as 2, while the group number 4 further down stays 4.
  EXPECT_EQ(counts->secondCount, 2);
  EXPECT_EQ(counts->locked, 1);
  EXPECT_EQ(counts->justUnlocked, 0);

  EXPECT_EQ(unlocks.awards[1].index, 18);
  EXPECT_EQ(unlocks.awards[1].number, 7);
  const auto* group = dynamic_cast<const CConditionGroupLock*>(unlocks.awards[1].lock.get());
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->kind, 2);
  EXPECT_EQ(group->group, 4);
  EXPECT_TRUE(group->any);
  ASSERT_EQ(group->conditionCount, 2) << "a group holds two conditions";
  // Two conditions name "Melee", but their kinds read it differently: kind 0 asks the target for
  // the weapon's category, kind 6 takes a weapon class. Only the first adds to weaponsAsked.
  EXPECT_EQ(group->conditions[0].kind, 0);
  EXPECT_EQ(group->conditions[0].value, 11) << "the weapon's statistic category";
  EXPECT_EQ(unlocks.weaponsAsked, (std::vector<uint32_t>{0x0E2654A5u})) << "case kept";
  EXPECT_EQ(group->conditions[1].kind, 6);
  EXPECT_EQ(group->conditions[1].value, 1) << "the weapon class of \"Melee\"";

  EXPECT_EQ(unlocks.awards[2].index, 43);
  const auto* simple = dynamic_cast<const CSimpleLock*>(unlocks.awards[2].lock.get());
  ASSERT_NE(simple, nullptr);
  EXPECT_EQ(simple->index, 12);

  ASSERT_EQ(unlocks.appearances.size(), 1u);
  EXPECT_EQ(unlocks.appearances[0].hash, 0x50B61AB4u);
  const auto* appearance = dynamic_cast<const CSimpleLock*>(unlocks.appearances[0].lock.get());
  ASSERT_NE(appearance, nullptr);
  EXPECT_EQ(appearance->index, 6);
}

TEST_F(XmlVocabulary, LocksThatTheTableRefusesAreFreed) {
  // The leak checker of the sanitizer build sees any lock left behind.
  RecordingUnlockTarget unlocks;
  // Each lock offered is refused, so ownership stays with the vocabulary, which has to free it.
  unlocks.accept = false;
  XmlVocabulary_SetUnlockTarget(&unlocks);
  ASSERT_TRUE(ParseGenerated(LocksXml()));
  // The "@simple" lock is complete, but the unclosed tag breaks the document before its unlock
  // ends. A lock still pending at that point has to be freed when parsing fails.
  data_.Generate(R"({"cut.xml": {"xml": {"root": {"name": "@unlocks", "children": [
      {"name": "@unlock", "attributes": {"NAME": "#c851fbf9", "@unlock.number": 5},
       "children": [{"name": "@simple", "attributes": {"@simple.index": "#e0fd114f"}},
                    {"raw": "<cut>"}]}]}}}})");
  EXPECT_FALSE(XmlParser::ParseFile("cut.xml"));
  XmlVocabulary_SetUnlockTarget(nullptr);
  EXPECT_TRUE(unlocks.awards.empty());
}

// --- Havok shape data ----------------------------------------------------------------------

class HavokShapes : public XmlVocabulary {
 protected:
  // The shapes are reached through static functions and outlast a test, so they are reset here.
  // The base set-up comes first because it provides memory, names and the registrations.
  void SetUp() override {
    XmlVocabulary::SetUp();
    Xml::HavokHandler::Reset();
  }
};

TEST_F(HavokShapes, ShapesAreFilledAndFinishedByTheirElements) {
  // Messages about unhandled elements go to stdout. The parse result is kept and asserted only
  // after the capture has ended, so that a failure cannot leave the capture running.
  testing::internal::CaptureStdout();
  const bool parsed = ParseGenerated(El("@havok", "{}", {El("@havok.accepted_1", "{}", {
      El("@havok.shape_2", "{}", {
          El("@havok.scalar_1", R"({"@value": -2.5})"),
          El("@havok.scalar_4", R"({"@value": 4})"),
          El("@havok.vertex", R"({"@x": 1, "@y": 2, "@z": 3})"),
          El("@havok.vertex", R"({"@x": -1, "@z": 9})"),
          El("@havok.plane", R"({"@x": 0, "@y": 0, "@z": 1, "@w": -5})"),
          El("@havok.rotation", R"({"@x": 0, "@y": 0, "@z": 3, "@w": -4})"),
          El("@havok.translation", R"({"@x": 1, "@y": 2, "@z": 3})"),
          El("@havok.name", R"({"@value": "crate"})"),
          El("mystery"),
      }),
      El("@havok.shape_1"),
      El("@havok.shape_3", "{}", {El("@havok.rotation")}),
  })}));
  const std::string output = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(parsed);
  EXPECT_EQ(output,
            "!!! Xml::HavokHandler::ElementStart: Unhandled element mystery\n"
            "!!! Xml::HavokHandler::ElementEnd: Unhandled element mystery\n");

  ASSERT_EQ(Xml::HavokHandler::GetShapeCount(), 2u);
  const XmlHavokShape& box = Xml::HavokHandler::GetShapes()[0];
  EXPECT_EQ(box.kind, 0xABB99ABFu);
  EXPECT_EQ(box.parameters[0], 2.5f) << "absolute values";
  EXPECT_EQ(box.parameters[3], 4.0f);
  ASSERT_EQ(box.vertexCount, 2u);
  EXPECT_EQ(box.vertices[0][0], 1.0f);
  EXPECT_EQ(box.vertices[0][1], 2.0f);
  EXPECT_EQ(box.vertices[0][2], 3.0f);
  // The second vertex gives no y; it becomes 0 rather than taking the 2 of the vertex before.
  EXPECT_EQ(box.vertices[1][1], 0.0f);
  EXPECT_EQ(box.vertices[1][2], 9.0f);
  ASSERT_EQ(box.planeCount, 1u);
  EXPECT_EQ(box.planes[0][3], -5.0f);
  // From (0, 0, 3, -4): the last value turns into 4, the length is the square root of 9 + 16,
  // which is 5, and 3 / 5 and 4 / 5 remain.
  EXPECT_FLOAT_EQ(box.rotation[2], 0.6f);
  EXPECT_FLOAT_EQ(box.rotation[3], 0.8f) << "the fourth value negated, then normalised";
  EXPECT_EQ(box.translation[2], 3.0f);
  EXPECT_EQ(box.translation[3], 0.0f);
  EXPECT_EQ(box.nameKey, Crc32StringUpper("crate"));

  const XmlHavokShape& second = Xml::HavokHandler::GetShapes()[1];
  EXPECT_EQ(second.kind, 0x9E0E0AB0u) << "the kind of the element that finished it";
  // The rotation element has no attributes, so its length is 0 and dividing by it would give NaN;
  // the identity is expected instead.
  const float identity[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(second.rotation[i], identity[i]) << "no NaN";
}

TEST_F(HavokShapes, RecordLimitsHoldAndAFullSetAcceptsNothingMore) {
  std::vector<std::string> vertices;
  // Two more than a shape holds: vertices 0 to 127 are kept, 128 and 129 dropped. Each x equals
  // its position, which shows which ones stayed.
  for (int i = 0; i < 130; ++i) {
    vertices.push_back(El("@havok.vertex", "{\"@x\": " + std::to_string(i) + "}"));
  }
  std::vector<std::string> children = {El("@havok.shape_4", "{}", vertices)};
  // Sixteen shapes follow the first, 17 altogether where 16 fit, so the last one is left out.
  for (int i = 1; i < 17; ++i) children.push_back(El("@havok.shape_2"));
  // With the set full the Havok handler takes no further part: "mystery" brings no message, unlike
  // in the test above, and "game" reaches the game target with its 5.
  children.push_back(El("mystery"));
  children.push_back(El("game", R"({"@game.level_count": 5})"));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(ParseGenerated(El("@havok", "{}", children)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "after 16 shapes nothing is taken";

  ASSERT_EQ(Xml::HavokHandler::GetShapeCount(), 16u);
  const XmlHavokShape& first = Xml::HavokHandler::GetShapes()[0];
  ASSERT_EQ(first.vertexCount, 128u);
  EXPECT_EQ(first.vertices[127][0], 127.0f);
  EXPECT_EQ(game_.counts, (std::vector<int32_t>{5})) << "later elements go to the table";
}

}  // namespace
