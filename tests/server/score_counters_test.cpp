#include "server/stats/score_counters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/clock.h"
#include "host/time_source.h"
#include "server/base/command_line.h"
#include "server/online/online_server.h"
#include "server/stats/score_report_tags.h"
#include "system/memory_manager.h"

namespace {

// Every counter of a record, keyed by a readable name; cells that are 0 are left out, so
// that a comparison also shows what changed that should not have.
std::map<std::string, int> Snapshot(const ScoreCounters& c) {
  std::map<std::string, int> cells;
  auto put = [&](const std::string& key, int value) {
    if (value != 0) cells[key] = value;
  };
  // This loop and those below run from one under to one past each table, so the getters must
  // answer 0 for an index outside. A getter that read a neighbouring cell would show up as an
  // extra key in the comparison.
  for (int e = -1; e <= ScoreCounters::kEvents; ++e) put("event" + std::to_string(e), c.Event(e));
  // The order must match the values of WeaponCount, because the loop index is cast straight to
  // that enum.
  const char* kinds[] = {"shots", "hits", "heads", "kills"};
  for (int k = 0; k < 4; ++k) {
    for (int w = -1; w <= ScoreCounters::kWeapons; ++w) {
      put(std::string(kinds[k]) + std::to_string(w),
          c.Weapon(static_cast<ScoreCounters::WeaponCount>(k), w));
    }
  }
  // A map key carries the table index, so "map0" is the first map, while the report's keys for
  // maps start at 1.
  for (int m = -1; m <= ScoreCounters::kMaps; ++m) put("map" + std::to_string(m), c.MapRounds(m));
  for (int t = -1; t <= ScoreCounters::kTeams; ++t) {
    for (int m = -1; m <= ScoreCounters::kModes; ++m) {
      // Side cells are keyed team first, then mode: "side1.15" is team 1 in mode 15.
      put("side" + std::to_string(t) + "." + std::to_string(m), c.SideModeRounds(t, m));
    }
  }
  return cells;
}

// Puts each test on a manual clock and a reset command line, and gives both back afterwards.
class ScoreCountersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The source has to be in place before Clock_Init, which takes its zero point from it.
    // TearDown keeps the same order, so that the clock starts over on the default source and not
    // on a member about to be destroyed.
    SetTimeSource(&clock_);
    RQ::Clock_Init();
    ResetCommandLine();
  }
  void TearDown() override {
    SetTimeSource(nullptr);
    RQ::Clock_Init();
    ResetCommandLine();
  }
  void AdvanceMilliseconds(int64_t ms) { clock_.Advance(ms * kNanosecondsPerMillisecond); }

  // Starts at 5 s and not at 0, which shows that engine time counts from Clock_Init: after an
  // advance of 2000 ms a new record reads a start of 2.0, not 7.0.
  ManualTimeSource clock_{5 * kNanosecondsPerSecond};
};

// One Record call and the only cells that may be non-zero after it. A body value of 0 stands for
// the head.
struct RecordCase {
  const char* what;
  int32_t event, weapon, body;
  std::map<std::string, int> expected;
};

TEST_F(ScoreCountersTest, RecordCountsEachEventInItsTotalAndItsWeapon) {
  // Weapons 0 to 15 have cells of their own; with any other number the event still counts in its
  // total. Body 0 adds to the heads for a hit but not for a kill, and deaths and round results
  // ignore the weapon. Events 2, 17, 18 and -1 leave the record untouched.
  const RecordCase cases[] = {
      {"shot", 0, 4, 1, {{"event0", 1}, {"shots4", 1}}},
      {"shot without weapon", 0, -1, 1, {{"event0", 1}}},
      {"body hit", 1, 7, 1, {{"event1", 1}, {"hits7", 1}}},
      {"head hit", 1, 7, 0, {{"event1", 1}, {"hits7", 1}, {"heads7", 1}}},
      {"head hit without weapon", 1, -1, 0, {{"event1", 1}}},
      {"hit of weapon 16", 1, 16, 0, {{"event1", 1}}},
      {"kill of the last weapon", 3, 15, 0, {{"event3", 1}, {"kills15", 1}}},
      {"kill of weapon 99", 3, 99, 0, {{"event3", 1}}},
      {"melee kill", 3, 0, 1, {{"event3", 1}, {"kills0", 1}}},
      {"death with a weapon", 10, 3, 0, {{"event10", 1}}},
      {"round won", 15, 2, 0, {{"event15", 1}}},
      {"round lost", 16, -1, 0, {{"event16", 1}}},
      {"event 2", 2, 4, 0, {}},
      {"event 17", 17, 4, 0, {}},
      {"event 18", 18, 4, 0, {}},
      {"event -1", -1, 4, 0, {}},
  };
  for (const RecordCase& c : cases) {
    // A new record for each case, since Snapshot would otherwise carry the counts of earlier cases
    // along.
    ScoreCounters counters;
    counters.Record(c.event, c.weapon, c.body);
    EXPECT_EQ(Snapshot(counters), c.expected) << c.what;
  }
}

TEST_F(ScoreCountersTest, CountersAreSixteenBitAndWrap) {
  ScoreCounters counters;
  // 65537 is 65536 + 1, so a 16-bit counter passes through 0 and ends at 1. The event total and
  // the weapon cell must both wrap in the same way.
  for (int i = 0; i < 65537; ++i) counters.Record(ScoreCounters::kShot, 9, 0);
  EXPECT_EQ(counters.Event(ScoreCounters::kShot), 1);
  EXPECT_EQ(counters.Weapon(ScoreCounters::kShots, 9), 1);
}

struct MapPlayCase {
  const char* what;
  int32_t map, mode, team;
  std::map<std::string, int> expected;
};

TEST_F(ScoreCountersTest, AddMapPlayFillsOnlyCellsInsideTheTables) {
  // The map decides first: outside 0 to 27 nothing is counted, even with a valid team and mode.
  // With a valid map, a team or mode outside the table loses only the side cell, and the map still
  // gets its round.
  const MapPlayCase cases[] = {
      {"first map, allied capture", 0, 15, 1, {{"map0", 1}, {"side1.15", 1}}},
      {"last map, free-for-all", 27, 1, 3, {{"map27", 1}, {"side3.1", 1}}},
      {"map outside the table", 28, 8, 2, {}},
      {"map missing from the table", -1, 8, 2, {}},
      {"team 4", 5, 8, 4, {{"map5", 1}}},
      {"team -1", 5, 8, -1, {{"map5", 1}}},
      {"mode 16", 5, 16, 2, {{"map5", 1}}},
      {"mode -1", 5, -1, 2, {{"map5", 1}}},
  };
  for (const MapPlayCase& c : cases) {
    ScoreCounters counters;
    counters.AddMapPlay(c.map, c.mode, c.team);
    EXPECT_EQ(Snapshot(counters), c.expected) << c.what;
  }
}

TEST_F(ScoreCountersTest, SetNameKeepsThirtyNineBytes) {
  ScoreCounters counters;
  EXPECT_STREQ(counters.Name(), "");
  counters.SetName(std::string(50, 'n').c_str());
  EXPECT_EQ(std::string(counters.Name()), std::string(39, 'n'));
  counters.SetName("Baker");
  EXPECT_STREQ(counters.Name(), "Baker");
  // A null name is allowed and empties the stored one instead of leaving "Baker" in place.
  counters.SetName(nullptr);
  EXPECT_STREQ(counters.Name(), "");
}

// A lobby name of more than 39 bytes keeps whole characters: a cut inside one would leave a
// stray byte that the statistics file shows as a letter of another encoding.
TEST_F(ScoreCountersTest, SetNameCutsAtACharacterBoundary) {
  struct ScoreNameCutCase {
    const char* what;
    std::string name;
    std::string kept;
  };
  const std::string a38(38, 'a');
  // The limit is 39 bytes, and a character is dropped whole if its last byte would be the 40th or
  // later. With 37 letters in front, a two-byte letter ends at 39 and stays, while a three-byte
  // one ends at 40 and goes, leaving 37. Only well-formed sequences get this treatment; after 38
  // letters a broken or overlong lead byte is kept as byte 39.
  const ScoreNameCutCase cases[] = {
      {"two-byte letter across the limit", a38 + "\xC3\xA9", a38},
      {"two-byte letter just inside", std::string(37, 'a') + "\xC3\xA9x", std::string(37, 'a') + "\xC3\xA9"},
      {"three bytes ending at 40", std::string(37, 'a') + "\xE6\x97\xA5", std::string(37, 'a')},
      {"three bytes ending at 41", a38 + "\xE6\x97\xA5", a38},
      {"three bytes ending at 39", std::string(36, 'a') + "\xE6\x97\xA5z", std::string(36, 'a') + "\xE6\x97\xA5"},
      {"four bytes across", std::string(36, 'a') + "\xF0\x9F\x98\x80", std::string(36, 'a')},
      {"four bytes across late", a38 + "\xF0\x9F\x98\x80", a38},
      {"thirty letters of two bytes", [] {
         // Thirty letters make 60 bytes. Byte 39 is the first half of the twentieth letter, so 19
         // letters, or 38 bytes, remain.
         std::string s;
         for (int i = 0; i < 30; ++i) s += "\xC3\xA9";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 19; ++i) s += "\xC3\xA9";
         return s;
       }()},
      // Bytes of another encoding are no characters to keep whole: cut at the limit.
      {"Latin-1", std::string(45, '\xE9'), std::string(39, '\xE9')},
      {"stray continuation bytes", std::string(45, '\xA9'), std::string(39, '\xA9')},
      {"a lead byte whose sequence is broken", a38 + "\xC3\xC3\xA9", a38 + "\xC3"},
      {"an overlong form is no character", a38 + "\xC0\xAF", a38 + "\xC0"},
      {"short names stay as they are", "ab\xE6\x97", "ab\xE6\x97"},
  };
  for (const ScoreNameCutCase& c : cases) {
    ScoreCounters counters;
    counters.SetName(c.name.c_str());
    EXPECT_EQ(std::string(counters.Name()), c.kept) << c.what;
  }
}

TEST_F(ScoreCountersTest, TheTableMakesFreshRecordsByPlayerIndex) {
  ScoreCounterTable table;
  // Valid player indices are 0 to 31. Create answers null on either side of that range, and Find
  // does the same for 32 further down.
  EXPECT_EQ(table.Create(-1), nullptr);
  EXPECT_EQ(table.Create(32), nullptr);
  ScoreCounters* first = table.Create(31);
  ASSERT_NE(first, nullptr);
  first->Record(ScoreCounters::kKill, 3, 0);
  // Moves time on between the two Create calls, so that a start time carried over from the first
  // record would read 0.0 instead of 2.0.
  AdvanceMilliseconds(2000);
  // A player who takes the index next starts from nothing, on his own clock.
  ScoreCounters* again = table.Create(31);
  EXPECT_EQ(Snapshot(*again), (std::map<std::string, int>{}));
  EXPECT_DOUBLE_EQ(again->StartSeconds(), 2.0);
  table.Release(31);
  EXPECT_EQ(table.Find(31), nullptr);
  EXPECT_EQ(table.Find(32), nullptr);
}

// --- score reports, read by the online service stand-in's own tag-field reader -----------

// KEY value lines, in the order the stand-in found them.
std::vector<std::pair<std::string, std::string>> ParseWithStandIn(const std::string& report) {
  // mkstemp writes the final name into this array, so it must be writable and cannot be a string
  // literal.
  char path[] = "/tmp/score_report_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // Only the reserved name is needed; the stream below opens the file again by path.
  close(fd);
  std::ofstream(path, std::ios::binary) << report;
  // The shell runs this line, so the Python code and both paths sit in single quotes. The report's
  // path is the first argument after the code and therefore arrives as sys.argv[1].
  const std::string command =
      std::string("PYTHONPATH='") + AGFX_TOOLS_DIR +
      "' /usr/bin/python3 -c 'import sys; from standin.wire import parse_fields; "
      "[print(k, v) for k, v in parse_fields(open(sys.argv[1], \"rb\").read()).items()]' '" +
      path + "'";
  std::vector<std::pair<std::string, std::string>> fields;
  FILE* pipe = popen(command.c_str(), "r");
  // ASSERT macros return without a value and so cannot be used in this function, hence the EXPECT
  // with an explicit check for null.
  EXPECT_NE(pipe, nullptr);
  if (pipe != nullptr) {
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      // Splits at the first space only, so a value may contain spaces itself. Without a space the
      // whole line becomes the key and the value is empty.
      const size_t space = text.find(' ');
      fields.emplace_back(text.substr(0, space),
                          space == std::string::npos ? "" : text.substr(space + 1));
    }
    // The exit status catches a Python run that failed, for instance on the import, which would
    // otherwise look like a report with few or no fields.
    EXPECT_EQ(pclose(pipe), 0);
  }
  unlink(path);
  return fields;
}

// The report's keys, in the order the online service reads them.
std::vector<std::string> ReportKeys() {
  // The total is 2 + 13 * 4 + 18 + 28 + 2 = 102 keys, which the report test asserts before using
  // the list.
  std::vector<std::string> keys = {"KILL", "DEATH"};
  for (const char* weapon : {"COLT", "TOM", "BAR", "GAR", "ENFIELD", "SHOTTY", "BAZ", "LUGER",
                             "MP40", "MP44", "KAR", "GEWR", "PANZ"}) {
    for (const char* what : {"SHOT", "HIT", "KILL", "HEAD"}) {
      keys.push_back(std::string(weapon) + what);
    }
  }
  for (const char* key :
       {"GRENTHROW", "GRENKILL", "MELEEKILL", "WIN", "LOSS", "AXIS", "ALLIES", "DMRND",
        "CTFAXIS", "CTFALLIES", "DEMAXIS", "DEMALLIES", "CAPAXIS", "CAPALLIES", "KOHAXIS",
        "KOHALLIES", "BLAXIS", "BLALLIES"}) {
    keys.push_back(key);
  }
  for (int map = 1; map <= 28; ++map) keys.push_back("MAP" + std::to_string(map));
  keys.push_back("PLAYTIME");
  keys.push_back("SERVTYPE");
  return keys;
}

// A record where every reported value differs, so that a value under the wrong key shows.
// Weapon w: w + 1 shots, w + 20 hits of which w / 2 + 1 to the head, w + 40 kills.
void FillDistinct(ScoreCounters& c, std::map<std::string, int>& expected) {
  // Weapons 0 to 2 are missing here because they have no group of four keys. Weapon 0 appears as
  // MELEEKILL and weapon 1 as GRENTHROW and GRENKILL; the kills of weapon 2 show only in the KILL
  // total.
  const std::pair<const char*, int> reported[] = {
      {"COLT", 3}, {"TOM", 4},  {"BAR", 5},  {"GAR", 6},  {"ENFIELD", 7}, {"SHOTTY", 8},
      {"BAZ", 9},  {"LUGER", 10}, {"MP40", 11}, {"MP44", 12}, {"KAR", 13}, {"GEWR", 14},
      {"PANZ", 15}};
  int kills = 0;
  for (int w = 0; w < 16; ++w) {
    for (int i = 0; i < w + 1; ++i) c.Record(0, w, 1);
    // The head hits come first and count as hits too: weapon 5 gets 25 hits, of which 5 / 2 + 1 =
    // 3 are to the head.
    for (int i = 0; i < w + 20; ++i) c.Record(1, w, i < w / 2 + 1 ? 0 : 1);
    for (int i = 0; i < w + 40; ++i) c.Record(3, w, 1);
    kills += w + 40;
  }
  for (const auto& [name, w] : reported) {
    expected[std::string(name) + "SHOT"] = w + 1;
    expected[std::string(name) + "HIT"] = w + 20;
    expected[std::string(name) + "HEAD"] = w / 2 + 1;
    expected[std::string(name) + "KILL"] = w + 40;
  }
  c.Record(3, -1, 0);  // only in the total
  // The sixteen weapons give 40 + 41 + ... + 55 = 760 kills, and the one without a weapon makes
  // 761.
  expected["KILL"] = kills + 1;
  for (int i = 0; i < 7; ++i) c.Record(10, -1, 0);
  expected["DEATH"] = 7;
  // Weapon 1 under the formulas above: 1 + 1 shots and 1 + 40 kills. The 40 melee kills are weapon
  // 0.
  expected["GRENTHROW"] = 2;
  expected["GRENKILL"] = 41;
  expected["MELEEKILL"] = 40;
  for (int i = 0; i < 3; ++i) c.Record(15, -1, 0);
  for (int i = 0; i < 5; ++i) c.Record(16, -1, 0);
  expected["WIN"] = 3;
  expected["LOSS"] = 5;
  // [team][mode] cells with 1 to 11 rounds, all on the last map.
  const std::pair<const char*, std::pair<int, int>> cells[] = {
      {"DMRND", {3, 1}},     {"CTFAXIS", {2, 8}},    {"CTFALLIES", {1, 8}},
      {"DEMAXIS", {2, 4}},   {"DEMALLIES", {1, 4}},  {"CAPAXIS", {2, 15}},
      {"CAPALLIES", {1, 15}}, {"KOHAXIS", {2, 13}},  {"KOHALLIES", {1, 13}},
      {"BLAXIS", {2, 14}},   {"BLALLIES", {1, 14}}};
  int rounds = 0;
  int lastMap = 0;
  int axis = 0;
  int allies = 0;
  for (const auto& [key, cell] : cells) {
    ++rounds;
    // The cells hold team then mode, but AddMapPlay takes the mode before the team, hence second
    // before first.
    for (int i = 0; i < rounds; ++i) c.AddMapPlay(27, cell.second, cell.first);
    expected[key] = rounds;
    lastMap += rounds;
    if (cell.first == 2) axis += rounds;
    if (cell.first == 1) allies += rounds;
  }
  c.AddMapPlay(27, 0, 2);   // an axis round of a mode without its own key
  c.AddMapPlay(27, 9, 16);  // a team outside the table: the map only
  // The axis cells get 2 + 4 + 6 + 8 + 10 = 30 rounds and the extra one makes 31; the allied cells
  // get 3 + 5 + 7 + 9 + 11 = 35. The single DMRND round belongs to team 3 and counts for neither
  // side.
  expected["AXIS"] = axis + 1;
  expected["ALLIES"] = allies;
  // All 66 rounds of the cells plus the two extra calls give 68, as the map counts even when the
  // team is outside the table.
  expected["MAP28"] = lastMap + 2;
  // Maps 1 to 27: 100 + index rounds each, on team 0 (counted in no side key).
  for (int m = 0; m < 27; ++m) {
    for (int i = 0; i < 100 + m; ++i) c.AddMapPlay(m, 2, 0);
    expected["MAP" + std::to_string(m + 1)] = 100 + m;
  }
}

// One report to write: an empty or a filled record, the server kind, the time played and the room
// in the buffer.
struct ReportCase {
  const char* what;
  bool filled;
  bool tamberServer;
  int64_t playMilliseconds;
  int bufferSize;
};

TEST_F(ScoreCountersTest, TheReportHasItsFieldsInOrderAsTheServiceReadsThem) {
  const ReportCase cases[] = {
      {"fresh record, ordinary server", false, false, 75'900, kScoreReportBufferSize},
      {"fresh record, maker's server", false, true, 0, kScoreReportBufferSize},
      {"every field distinct", true, false, 3'600'000, kScoreReportBufferSize},
      {"cut by a small buffer", true, false, 1000, 200},
  };
  const std::vector<std::string> keys = ReportKeys();
  ASSERT_EQ(keys.size(), 102u);
  for (const ReportCase& c : cases) {
    gCommandLine.tamberServer = c.tamberServer;
    ScoreCounters counters;
    std::map<std::string, int> expected;
    if (c.filled) FillDistinct(counters, expected);
    AdvanceMilliseconds(c.playMilliseconds);
    // Whole seconds, rounded down: 75,900 ms are reported as 75.
    expected["PLAYTIME"] = static_cast<int>(c.playMilliseconds / 1000);
    expected["SERVTYPE"] = c.tamberServer ? 0 : 1;

    // Filled with '#' so that the terminator checked below must have been written by the call and
    // cannot be there by chance.
    std::vector<char> buffer(static_cast<size_t>(c.bufferSize), '#');
    const int length = AddScoreReportTags(counters, buffer.data(), c.bufferSize);
    // Must hold before the length is cast to size_t, where a negative value would turn into a huge
    // one.
    ASSERT_GE(length, 0) << c.what;
    ASSERT_LT(length, c.bufferSize) << c.what;
    const std::string report(buffer.data(), static_cast<size_t>(length));
    EXPECT_EQ(buffer[static_cast<size_t>(length)], '\0') << c.what;

    const auto fields = ParseWithStandIn(report);
    // How many fields fit in the small buffer is not fixed, so this count is only compared with
    // itself there; the bounds below do the real check for that case.
    const size_t wanted = c.bufferSize == kScoreReportBufferSize ? keys.size() : fields.size();
    ASSERT_EQ(fields.size(), wanted) << c.what;
    if (c.bufferSize != kScoreReportBufferSize) {
      // Whole fields from the start, as many as fit and no gap.
      EXPECT_GT(fields.size(), 5u) << c.what;
      EXPECT_LT(fields.size(), keys.size()) << c.what;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(fields[i].first, keys[i]) << c.what;
      // A key that was never set reads as 0 through operator[], so the fresh records must report
      // their empty counters as "0" and not leave them out.
      EXPECT_EQ(fields[i].second, std::to_string(expected[keys[i]]))
          << c.what << ": " << keys[i];
    }
  }
}

TEST_F(ScoreCountersTest, PlayTimeCountsFromTheRecordNotTheLevel) {
  AdvanceMilliseconds(10'000);
  ScoreCounters counters;
  // One millisecond short of 3 s since the record was made must give 2, whereas counting from the
  // clock's start would give 12.
  AdvanceMilliseconds(2'999);
  EXPECT_EQ(counters.PlaySeconds(RQ::Clock_GetSeconds()), 2);
  // A clock reading before the record was made never gives a negative time.
  EXPECT_EQ(counters.PlaySeconds(counters.StartSeconds() - 5.0), 0);
}

TEST_F(ScoreCountersTest, AQueuedReportNeedsThePlayersCountersAndName) {
  MemoryManager_Startup();
  // This table is shared by the whole program, so the test clears it before and after. The steps
  // between remove one obstacle at a time: no record, no name, no sink, and only then is the
  // report accepted.
  ScoreCounterTable& table = GetScoreCounterTable();
  table.Clear();
  EXPECT_FALSE(QueueScoreReportOfPlayer(4));
  table.Create(4);
  EXPECT_FALSE(QueueScoreReportOfPlayer(4));  // the queue takes no report without a name
  table.Find(4)->SetName("Charlie");
  SetScoreReportSink(nullptr);
  EXPECT_FALSE(QueueScoreReportOfPlayer(4));  // no queue installed
  SetScoreReportSink(&OnlineServer::QueueScoreReport);
  EXPECT_TRUE(QueueScoreReportOfPlayer(4));
  table.Clear();
}

}  // namespace
