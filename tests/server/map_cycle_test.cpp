// The map cycle filled from shared mode files that the data-set generator writes, and moved
// by the winner or in order as the main loop's next-level step does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "game_data_fixture.h"
#include "server/app/main_loop.h"
#include "server/data/core_game_settings.h"

namespace {

using gamedata::El;

// Builds one level element of a by-winner file. The index picks the entry, so a file may leave
// gaps, and the two successors give the entry that follows a win of that side, with -1 for none.
// The name goes into the JSON text unescaped, so it must hold no quotes or backslashes.
std::string ByIndex(int index, const std::string& name, int axis, int allied) {
  return El("level", "{\"@value\": \"" + name + "\", \"@name_table.index\": " +
                         std::to_string(index) + ", \"@name_table.axis\": " +
                         std::to_string(axis) + ", \"@name_table.allied\": " +
                         std::to_string(allied) + "}");
}

// Builds one level element without an index or successors: its place in the file decides the
// entry, and each entry becomes its own successor. The name is unescaped here too.
std::string ByCode(const std::string& name, int modeCode) {
  return El("level", "{\"@value\": \"" + name + "\", \"@name_table.mode_code\": " +
                         std::to_string(modeCode) + "}");
}

class MapCycleTest : public gamedata::GameDataTest {
 protected:
  // The cycle belongs to the shared settings object and not to the fixture, so each test starts by
  // emptying it.
  void SetUp() override {
    GameDataTest::SetUp();
    cycle().Reset();
  }

  MapCycle& cycle() { return Settings().mapCycle; }

  // The path is the key of the generated data set, and the levels keep their order as children of
  // the name table. Writing the same path again replaces the earlier file.
  void WriteModeFile(const std::string& path, const std::vector<std::string>& levels) {
    data_.Generate("{\"" + path + "\": {\"xml\": {\"root\": " + El("@name_table", "{}", levels) +
                   "}}}");
  }

  // There is no range check, so the index must lie inside the entries.
  std::string Name(int index) { return std::string(cycle().entries[index].name); }

  // The levels the main loop's next-level step walks through, by name, until the cycle ends.
  std::vector<std::string> Walk(const std::vector<int32_t>& winners) {
    // The starting level counts as the first name, so n winners give at most n + 1 names.
    std::vector<std::string> names{Name(cycle().currentIndex)};
    for (int32_t winner : winners) {
      Core().SetLastWinningTeam(winner);
      const uint32_t hash = NextCycleLevel(cycle());
      // Zero stands for no next level. The walk must stop before Name() is called again, because a
      // cycle run in order to its end leaves currentIndex at 9, one past the last entry.
      if (hash == 0) break;
      EXPECT_EQ(hash, Crc32StringUpper(Name(cycle().currentIndex).c_str()));
      names.push_back(Name(cycle().currentIndex));
    }
    return names;
  }
};

TEST_F(MapCycleTest, AWinnerFileLeadsByTheSuccessorOfTheWinningSide) {
  // The Allied successors run 0 -> 1 -> 2 -> 0, the Axis ones stay on the level.
  WriteModeFile("data/shared/mctowbob.xml",
                {ByIndex(0, "2_132", 0, 1), ByIndex(1, "2_245", 1, 2),
                 ByIndex(2, "2_34100x", 2, 0), ByIndex(4, "2_182", -1, -1)});
  // The kind and file kind together choose the path. The index and the finished flag get stale
  // values on purpose, so that the checks below show the load rewinding them.
  cycle().kind = kMapCycleByWinner;
  cycle().fileKind = 1;
  cycle().currentIndex = 3;
  cycle().finished = 1;
  LoadSharedModeXml(cycle());

  // The count is that of the entries filled, not the highest index plus one: indexes 0, 1, 2 and 4
  // give 4, with entry 3 left empty.
  EXPECT_EQ(cycle().entryCount, 4);
  EXPECT_EQ(cycle().kind, kMapCycleByWinner);
  EXPECT_EQ(cycle().currentIndex, 0) << "rewound after the load";
  EXPECT_EQ(cycle().finished, 0);
  EXPECT_EQ(Name(2), "2_3410") << "six characters are kept";
  EXPECT_EQ(cycle().entries[2].nameHash, Crc32StringUpper("2_3410"));
  EXPECT_EQ(cycle().entries[4].alliedSuccessor, MapCycle::kNoSuccessor);
  // By-winner levels carry no mode code, and the value then reads as the largest unsigned number.
  EXPECT_EQ(cycle().entries[0].value, UINT32_MAX);

  // From entry 0 an Allied win leads to 1, the Axis win stays on 1, and the next Allied win leads
  // to 2. With no winner the step takes the Allied successor, 2 to 0, since the Axis one would
  // have stayed on 2.
  EXPECT_EQ(Walk({kTeamAllied, kTeamAxis, kTeamAllied, kTeamNone}),
            (std::vector<std::string>{"2_132", "2_245", "2_245", "2_3410", "2_132"}));

  // After six levels the cycle is over, whatever the successors say.
  std::vector<int32_t> winners(10, kTeamAllied);
  // The first walk has already used up some of the level count, so the count must go back to 0
  // along with the position, or this walk would end early.
  cycle().currentIndex = 0;
  cycle().levelsPlayed = 0;
  cycle().finished = 0;
  EXPECT_EQ(Walk(winners).size(), 7u) << "the first level and six more";
  EXPECT_EQ(cycle().finished, 1);
}

TEST_F(MapCycleTest, AnInOrderFileRunsToItsEndAndKeepsNineEntries) {
  std::vector<std::string> levels;
  // The names run from 2_10 to 2_110. Entry 8 holds 2_18, and the last two levels find no room.
  for (int i = 0; i < 11; ++i) levels.push_back(ByCode("2_1" + std::to_string(i), 4));
  WriteModeFile("data/shared/mcmedss.xml", levels);
  cycle().kind = kMapCycleInOrder;
  cycle().fileKind = 3;
  LoadSharedModeXml(cycle());
  ASSERT_EQ(cycle().entryCount, kMapCycleEntries) << "entries past nine are ignored";
  EXPECT_EQ(cycle().kind, kMapCycleInOrder);
  EXPECT_EQ(Name(8), "2_18");
  EXPECT_EQ(cycle().entries[5].value, 20u) << "mode code 4 reads as 20";
  EXPECT_EQ(cycle().entries[5].alliedSuccessor, 5);
  EXPECT_EQ(cycle().entries[5].axisSuccessor, 5);

  // The winner plays no part in this kind. Eight steps lead from entry 0 to entry 8, which gives
  // nine names, and the ninth step ends the walk with three winners unused. The limit of six
  // levels seen by winner does not apply here.
  const std::vector<std::string> walked = Walk(std::vector<int32_t>(12, kTeamAxis));
  EXPECT_EQ(walked.size(), 9u);
  EXPECT_EQ(walked.back(), "2_18");
  EXPECT_EQ(cycle().finished, 1) << "past the ninth entry";

  // A shorter cycle ends at its first empty entry.
  cycle().Reset();
  cycle().kind = kMapCycleInOrder;
  cycle().fileKind = 3;
  WriteModeFile("data/shared/mcmedss.xml", {ByCode("2_132", 4), ByCode("2_245", 4)});
  LoadSharedModeXml(cycle());
  // Entries 0 and 1 are walked, and the step onto empty entry 2 returns zero although a third
  // winner is offered.
  EXPECT_EQ(Walk({0, 0, 0}), (std::vector<std::string>{"2_132", "2_245"}));
}

TEST_F(MapCycleTest, ASingleEntryFileAndTheFileOfEachKind) {
  WriteModeFile("data/shared/mcsrcus.xml", {ByCode("2_182", 8)});
  cycle().SetKindAndLoad(kMapCycleSingleEntry, 5);
  EXPECT_EQ(cycle().entryCount, 1);
  EXPECT_EQ(cycle().kind, kMapCycleSingleEntry);
  // Code 8 comes through unchanged, unlike code 4, which reads as 20.
  EXPECT_EQ(cycle().entries[0].value, 8u);

  struct Case {
    uint8_t kind;
    int8_t fileKind;
    const char* path;  // null: no file for the pair
  };
  const Case cases[] = {
      {kMapCycleByWinner, 0, "data/shared/mctowrus.xml"},
      {kMapCycleByWinner, 2, "data/shared/mctowcus.xml"},
      {kMapCycleInOrder, 4, "data/shared/mcmedcus.xml"},
      {kMapCycleByWinner, 3, nullptr},
      {kMapCycleInOrder, 5, nullptr},
      {kMapCycleSingleEntry, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.fileKind));
    if (c.path != nullptr) {
      // The by-winner file gets one level and the in-order file two, so the count expected below
      // differs by kind.
      WriteModeFile(c.path, c.kind == kMapCycleByWinner
                                ? std::vector<std::string>{ByIndex(0, "2_222", 0, 0)}
                                : std::vector<std::string>{ByCode("2_222", 5),
                                                           ByCode("2_224", 5)});
    }
    cycle().Reset();
    // Set after Reset, so that the zero checked below can come only from SetKindAndLoad.
    cycle().levelsPlayed = 4;
    cycle().SetKindAndLoad(c.kind, c.fileKind);
    EXPECT_EQ(cycle().entryCount, c.path != nullptr ? (c.kind == kMapCycleByWinner ? 1 : 2) : 0);
    EXPECT_EQ(cycle().levelsPlayed, 0) << "rewound also when nothing was loaded";
  }

  // A missing or broken file fills nothing.
  cycle().Reset();
  // The text is written as it stands, and its unclosed tag makes it fail as XML.
  data_.Generate("{\"data/shared/mctowrus.xml\": {\"text\": \"<not xml\"}}");
  cycle().SetKindAndLoad(kMapCycleByWinner, 0);
  EXPECT_EQ(cycle().entryCount, 0);
}

TEST_F(MapCycleTest, EntriesAndSuccessorsOutsideTheCycleEndIt) {
  cycle().SetEntry(9, "2_999", 0, 0);
  cycle().SetEntry(-1, "2_999", 0, 0);
  EXPECT_EQ(cycle().entryCount, 0) << "indexes outside 0 to 8 are ignored";

  struct Case {
    int32_t allied;
    bool finishes;
  };
  // Index 8 is inside the cycle, so the step moves there even though no entry was set at it. The
  // values 9, 200 and -1 lie outside and finish the cycle.
  for (const Case& c : {Case{1, false}, Case{8, false}, Case{9, true}, Case{200, true},
                        Case{-1, true}}) {
    SCOPED_TRACE(c.allied);
    cycle().Reset();
    cycle().SetEntry(0, "2_132", 0, c.allied);
    cycle().SetEntry(1, "2_245", 0, 0);
    Core().SetLastWinningTeam(kTeamAllied);
    cycle().AdvanceByWinner();
    EXPECT_EQ(cycle().finished, c.finishes ? 1 : 0);
    if (!c.finishes) {
      EXPECT_EQ(cycle().currentIndex, c.allied);
    }
  }

  // The last entry's successor in order is past the cycle.
  cycle().Reset();
  for (int i = 0; i < kMapCycleEntries; ++i) cycle().AppendEntry("2_132", 0);
  cycle().currentIndex = 8;
  // The step moves from 8 to 9 and leaves the index there, which the copy below picks up as well.
  cycle().AdvanceNext();
  EXPECT_EQ(cycle().finished, 1);

  MapCycle copy;
  copy.Copy(cycle());
  EXPECT_EQ(copy.entryCount, kMapCycleEntries);
  EXPECT_EQ(copy.finished, 1);
  EXPECT_EQ(copy.currentIndex, 9);
  EXPECT_EQ(copy.entries[8].nameHash, Crc32StringUpper("2_132"));
  EXPECT_EQ(copy.entries[8].alliedSuccessor, 8);
  // One step uses the hold up: it returns zero, and the flag reads 0 afterwards, so a hold covers
  // a single step.
  cycle().SetHold();
  EXPECT_EQ(NextCycleLevel(cycle()), 0u) << "a held cycle stays";
  EXPECT_EQ(cycle().hold, 0);
}

}  // namespace
