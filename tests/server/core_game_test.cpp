/*
 * Pins the values and edge cases of the game's settings record, of the core object that reads and
 * writes it, and of the per-kind statistics record. The fixture tests write through Core() and
 * read Settings(), or the other way round, so the accessor and the stored form are checked
 * together. The statistics tests follow one amount through AddPlayerStat to the slot's value, the
 * installed counters and the local player's record. Core and settings are shared state, so a loop
 * whose rows need a fresh start resets them itself.
 */
#include "server/data/core_game.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "game_doubles.h"
#include "server/data/level_list.h"
#include "server/data/player_stats.h"

namespace {

using testdoubles::GameStateTest;

// Every byte of a record, as the stored form of its fields.
template <typename T>
bool AllBytesZero(const T& value) {
  // Reading through unsigned char is allowed for an object of whatever type. Padding counts as
  // well, so a type with padding bytes could fail here although its fields are zero.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&value);
  for (std::size_t i = 0; i < sizeof value; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(SettingsRecord, ClearedRecordIsZeroExceptTheDifficulty) {
  // What the application object does at start-up.
  SCoreGameSettings settings = SCoreGameSettings::Initial();
  settings.flags = 0xFF;
  // Assigning a value-initialised record must wipe both the 0xFF flags and the defaults from
  // Initial(), such as volumes of 0.8, so the zeros below come from the clearing and not from the
  // starting state.
  settings = SCoreGameSettings{};
  settings.difficulty = 1;

  EXPECT_EQ(settings.difficulty, 1);
  EXPECT_EQ(settings.flags, 0);
  EXPECT_TRUE(AllBytesZero(settings.difficultyStats));
  // A cleared map cycle is not a reset one: here entries, fileKind and kind are zero, while
  // Initial() gives entry values of UINT32_MAX, fileKind -1 and kind 2.
  EXPECT_TRUE(AllBytesZero(settings.mapCycle.entries));
  EXPECT_EQ(settings.mapCycle.fileKind, 0);
  EXPECT_EQ(settings.mapCycle.kind, 0);
  EXPECT_EQ(settings.controls.configuration, 0u);
  EXPECT_EQ(settings.volumes[0], 0.0f);
  EXPECT_EQ(settings.roundSecondsOverride, 0);
  EXPECT_TRUE(AllBytesZero(settings.playerScores));
  EXPECT_TRUE(AllBytesZero(settings.slots));
  EXPECT_TRUE(AllBytesZero(settings.playerRecords));
  EXPECT_TRUE(AllBytesZero(settings.levelCounters.primaryObjectiveStates));
  EXPECT_EQ(settings.missionResultCampaign, 0);
  // Detail -1 asks for the total of the kind instead of one of its details.
  EXPECT_EQ(settings.localStats.Get(0, -1), 0);
}

TEST(SettingsRecord, InitialRecordHasTheProfileDefaultsAndAResetMapCycle) {
  const SCoreGameSettings settings = SCoreGameSettings::Initial();
  EXPECT_EQ(settings.difficulty, 1);
  for (float volume : settings.volumes) EXPECT_FLOAT_EQ(volume, 0.8f);
  EXPECT_EQ(settings.controls.configuration, 2u);
  EXPECT_FLOAT_EQ(settings.controls.sensitivity[0], 1.0f);
  EXPECT_FLOAT_EQ(settings.controls.sensitivity[1], 1.0f);
  EXPECT_EQ(settings.controls.invertYAxis, 0);
  EXPECT_EQ(settings.controls.controlBytes[0], 0);
  EXPECT_EQ(settings.controls.controlBytes[1], 1);
  for (uint8_t option : settings.controls.options) EXPECT_EQ(option, 1);
  EXPECT_EQ(settings.profileFlagWord, 1u);
  // Campaign and mission numbers start at 0 in the mission records, so -1 cannot be mistaken for
  // one of them.
  EXPECT_EQ(settings.missionResultCampaign, -1);
  EXPECT_EQ(settings.missionResultMission, -1);
  EXPECT_EQ(settings.numberingMissionRecords, 0);
  EXPECT_EQ(settings.mapCycle.fileKind, -1);
  EXPECT_EQ(settings.mapCycle.kind, 2);
  EXPECT_EQ(settings.mapCycle.entryCount, 0);
  for (const MapCycleEntry& entry : settings.mapCycle.entries) {
    EXPECT_EQ(entry.nameHash, 0u);
    EXPECT_EQ(entry.value, UINT32_MAX);
  }
}

TEST(SettingsRecord, IdleLevelHashIsTheNameHashOfItsName) {
  // The name holds only digits and an underscore, so the variant that upper-cases first must give
  // the same hash.
  EXPECT_EQ(Crc32String("1_99"), kIdleLevelHash);
  EXPECT_EQ(Crc32StringUpper("1_99"), kIdleLevelHash);
}

class CoreGameTest : public GameStateTest {};

TEST_F(CoreGameTest, ConstructionValues) {
  // A core of its own, so the members read below hold what the constructor gave them and not what
  // an earlier call left in Core().
  const CCoreGame core(&gCoreGameSettings);
  EXPECT_EQ(core.flagA, 1);
  EXPECT_EQ(core.flagB, 0);
  EXPECT_EQ(core.GetGameMode(), 0);
  EXPECT_EQ(core.roundFlags[0], 0);
  EXPECT_EQ(core.roundFlags[1], 1);
  EXPECT_EQ(core.roundFlags[2], 0);
  EXPECT_EQ(core.roundFlags[3], 1);
  EXPECT_EQ(core.GetScoreLimit(), CCoreGame::kNoScoreLimit);
  // Comparing addresses shows that the core works on the caller's record and not on a copy.
  EXPECT_EQ(&core.Settings(), &gCoreGameSettings);
}

// One row per flag: a setter, its getter and the bit they share. The lambdas capture nothing,
// which is what lets them convert to these plain function pointers.
struct FlagCase {
  const char* name;
  void (*set)(CCoreGame&, bool);
  bool (*get)(const CCoreGame&);
  uint8_t bit;
};

TEST_F(CoreGameTest, EachFlagSetterChangesOnlyItsBit) {
  const FlagCase cases[] = {
      {"team game", [](CCoreGame& c, bool on) { c.SetTeamGame(on); },
       [](const CCoreGame& c) { return c.IsTeamGame(); }, kFlagTeamGame},
      {"multiplayer", [](CCoreGame& c, bool on) { c.SetMultiplayer(on); },
       [](const CCoreGame& c) { return c.IsMultiplayer(); }, kFlagMultiplayer},
      {"map cycle", [](CCoreGame& c, bool on) { c.SetMapCycle(on); },
       [](const CCoreGame& c) { return c.UsesMapCycle(); }, kFlagMapCycle},
      {"vertical split", [](CCoreGame& c, bool on) { c.SetVerticalSplit(on); },
       [](const CCoreGame& c) { return c.IsVerticalSplit(); }, kFlagVerticalSplit},
  };
  for (const FlagCase& c : cases) {
    // Starting from 0x00 catches a setter that sets foreign bits, and starting from 0xFF one that
    // clears them.
    for (uint8_t others : {uint8_t{0x00}, uint8_t{0xFF}}) {
      Settings().flags = others;
      c.set(Core(), true);
      EXPECT_EQ(Settings().flags, static_cast<uint8_t>(others | c.bit)) << c.name;
      EXPECT_TRUE(c.get(Core())) << c.name;
      c.set(Core(), false);
      // The operands are promoted to int, where ~bit has its upper bits set; the cast brings the
      // expected value back to eight bits.
      EXPECT_EQ(Settings().flags, static_cast<uint8_t>(others & ~c.bit)) << c.name;
      EXPECT_FALSE(c.get(Core())) << c.name;
    }
  }
}

TEST_F(CoreGameTest, FriendlyFireTypeUsesTheTwoLowestBitsOnly) {
  Settings().flags = 0xFC;
  // 6 is binary 110, of which the two lowest bits give 2, so 0xFC becomes 0xFE and the third bit
  // of the argument must not leak into the flags.
  Core().SetFriendlyFireType(6);
  EXPECT_EQ(Core().GetFriendlyFireType(), 2);
  EXPECT_EQ(Settings().flags, 0xFE);
  // The old type has to be cleared first: merely OR-ing 1 into 0xFE would give 0xFF, type 3,
  // instead of 0xFD.
  Core().SetFriendlyFireType(1);
  EXPECT_EQ(Settings().flags, 0xFD);
  Settings().flags = 0x03;
  Core().SetFriendlyFireType(0);
  EXPECT_EQ(Settings().flags, 0x00);
}

TEST_F(CoreGameTest, ThreeValuedOptionReadsBackWhatWasSet) {
  // The stored number is not the option itself: 0, 1 and 2 are kept as 2, 0 and 1, and the getter
  // turns them back. Another argument, such as 7 or -1, is stored as 0 and so reads back as 1.
  const struct {
    int32_t set;
    int32_t stored;
    int32_t read;
  } cases[] = {{0, 2, 0}, {1, 0, 1}, {2, 1, 2}, {7, 0, 1}, {-1, 0, 1}};
  for (const auto& c : cases) {
    Core().SetThreeValuedOption(c.set);
    EXPECT_EQ(Settings().threeValuedOption, c.stored) << c.set;
    EXPECT_EQ(Core().GetThreeValuedOption(), c.read) << c.set;
  }
  // A stored number that the setter cannot produce reads as 1, the same result as for stored 0.
  Settings().threeValuedOption = 9;
  EXPECT_EQ(Core().GetThreeValuedOption(), 1);
}

TEST_F(CoreGameTest, PlayerRecordsAreSelectedByTheSlotAndNamesCutAtTwelve) {
  // Slot 3 points to record 7, so code that used the slot number as the record index would write
  // to the wrong record.
  Settings().slots[3].playerRecordIndex = 7;
  Core().SetPlayerName(3, "ABCDEFGHIJKLMNOP");
  EXPECT_STREQ(Core().GetPlayerName(3), "ABCDEFGHIJKL");
  EXPECT_STREQ(Settings().playerRecords[7].name, "ABCDEFGHIJKL");
  // A shorter name after a longer one must end at its own terminator, with no tail of the old
  // letters showing.
  Core().SetPlayerName(3, "Short");
  EXPECT_STREQ(Settings().playerRecords[7].name, "Short");

  PlayerRecord data;
  data.dataWords[0] = 11;
  data.dataWords[1] = 12;
  data.dataBytes[2] = 13;
  // The flag and the name get values that differ from the stored ones, so copying the whole record
  // instead of its data block would show.
  data.flag = 99;
  std::strcpy(data.name, "other");
  Core().SetPlayerData(3, data);
  EXPECT_EQ(Settings().playerRecords[7].dataWords[1], 12);
  EXPECT_EQ(Settings().playerRecords[7].dataBytes[2], 13);
  EXPECT_EQ(Settings().playerRecords[7].flag, 0) << "only the data block is copied";
  EXPECT_STREQ(Settings().playerRecords[7].name, "Short");

  // Selectors and slots outside the tables give no record and change nothing.
  Settings().slots[4].playerRecordIndex = 200;
  EXPECT_EQ(Core().GetPlayerRecord(4), nullptr);
  Core().SetPlayerName(4, "x");
  EXPECT_STREQ(Core().GetPlayerName(4), "");
  EXPECT_EQ(Core().GetPlayerRecord(-1), nullptr);
  // kMaxPlayers is the first number past the last slot, so together with -1 both ends of the range
  // are probed.
  EXPECT_EQ(Core().GetPlayerRecord(kMaxPlayers), nullptr);
  EXPECT_EQ(Core().GetPlayerFlag(kMaxPlayers), 0);
}

TEST_F(CoreGameTest, ServerGameNameIsCutToItsField) {
  const std::string longName(40, 'n');
  Core().SetServerGameName(longName.c_str());
  // Building the string from the field reads up to its terminator, so this also requires one
  // directly after the kGameNameLength characters.
  EXPECT_EQ(std::string(Settings().gameName), std::string(kGameNameLength, 'n'));
  Core().SetServerGameName("Fort");
  EXPECT_STREQ(Settings().gameName, "Fort");
}

TEST_F(CoreGameTest, MissionRecordLookups) {
  for (int i = 0; i < kMissionRecordsPerDifficulty; ++i) {
    // Five missions per campaign: record 8 gets campaign 1, mission 3 and value 108, which is what
    // the first lookup must find.
    Settings().missionRecords[2][i].campaign = i / 5;
    Settings().missionRecords[2][i].mission = i % 5;
    Settings().missionRecords[2][i].values[0] = 100 + i;
  }
  EXPECT_EQ(Core().FindMissionRecord(2, 1, 3)->values[0], 108);
  EXPECT_EQ(Core().FindMissionRecordIndex(2, 1, 3), 8);
  // No match: the difficulty's first record, index -1.
  EXPECT_EQ(Core().FindMissionRecord(2, 5, 5), &Settings().missionRecords[2][0]);
  // The pointer lookup returns record 0 both for a miss and for a match there; only the index
  // tells the two apart.
  EXPECT_EQ(Core().FindMissionRecordIndex(2, 5, 5), -1);
  // A difficulty outside the table has no first record to fall back on, so the result is null and
  // a caller must check for it.
  EXPECT_EQ(Core().FindMissionRecord(3, 0, 0), nullptr);
  EXPECT_EQ(Core().FindMissionRecordIndex(-1, 0, 0), -1);

  Settings().profileTables[1][4].campaign = 2;
  Settings().profileTables[1][4].mission = 1;
  EXPECT_EQ(Core().FindProfileRecord(1, 2, 1), &Settings().profileTables[1][4]);
  EXPECT_EQ(Core().FindProfileRecord(1, 9, 9), &Settings().profileTables[1][0]);
  EXPECT_EQ(Core().FindProfileRecord(2, 0, 0), nullptr);
}

TEST_F(CoreGameTest, TeamScoresAndTotalsByTeamIndex) {
  Core().SetTeamScore(0, 5);
  Core().SetTeamScore(1, 7);
  // Only teams 0 and 1 have a score; the write for team 2 is dropped and reading it gives 0.
  Core().SetTeamScore(2, 9);
  Core().SetTeamTotal(1, 40);
  EXPECT_EQ(Core().GetTeamScore(0), 5);
  EXPECT_EQ(Core().GetTeamScore(1), 7);
  EXPECT_EQ(Core().GetTeamScore(2), 0);
  EXPECT_EQ(Core().GetTeamTotal(1), 40);
  // The last slot and the last value in it are used, so a reset that stops short in either
  // direction is noticed.
  Settings().playerScores[31] = {1, 2, 3, 4};
  Settings().accumulatedScores[31] = {1, 2, 3, 4};
  Core().ResetScores();
  EXPECT_EQ(Core().GetTeamScore(0), 0);
  EXPECT_EQ(Core().GetTeamScore(1), 0);
  EXPECT_EQ(Settings().playerScores[31].extra, 0);
  EXPECT_EQ(Settings().accumulatedScores[31].extra, 4) << "accumulated records stay";
  EXPECT_EQ(Core().GetTeamTotal(1), 40);
}

TEST_F(CoreGameTest, DebugOptionBits) {
  Core().SetDebugOptionMaskBit(5);
  Core().SetDebugOptionValueBit(31, true);
  Core().SetDebugOptionValueBit(2, true);
  Core().SetDebugOptionValueBit(2, false);
  // Bit 32 has to be refused before the shift: shifting a 32-bit word by 32 is undefined and on
  // some processors would set bit 0.
  Core().SetDebugOptionMaskBit(32);
  EXPECT_EQ(Settings().debugOptionMask, 1u << 5);
  // Bit 2 was set and cleared again, so only bit 31 is left. The literal is unsigned because bit
  // 31 is the sign bit of an int.
  EXPECT_EQ(Settings().debugOptionValues, 1u << 31);
  EXPECT_TRUE(Core().TestDebugOptionMaskBit(5));
  EXPECT_FALSE(Core().TestDebugOptionMaskBit(4));
  EXPECT_TRUE(Core().TestDebugOptionValueBit(31));
  EXPECT_FALSE(Core().TestDebugOptionValueBit(-1));
}

TEST_F(CoreGameTest, PlayerStatsGoToTheLocalRecordOnly) {
  Core().AddPlayerStat(0, 3, 0, 5);
  Core().AddPlayerStat(0, 3, 2, 1);
  // Player 0 is the local one; the 100 of player 1 must not show in the totals, where kind 3 stays
  // at 5 + 1 = 6.
  Core().AddPlayerStat(1, 3, 0, 100);
  const PlayerStatRecord& stats = Core().GetPlayerStats();
  EXPECT_EQ(stats.Get(3, -1), 6);
  EXPECT_EQ(stats.Get(3, 0), 5);
  EXPECT_EQ(stats.Get(3, 2), 1);
  // Kind 3 with detail 0 also counts as kind 6 with detail 1.
  EXPECT_EQ(stats.Get(6, -1), 5);
  EXPECT_EQ(stats.Get(6, 1), 5);
}

// Records what reaches the players' own counters.
class RecordingCounters : public PlayerStatCounters {
 public:
  struct Call {
    int32_t player;
    int kind;
    int detail;
    int32_t amount;
    bool operator==(const Call& o) const {
      return player == o.player && kind == o.kind && detail == o.detail && amount == o.amount;
    }
  };
  bool SkipsKind3(int32_t playerIndex) const override { return playerIndex == skipping; }
  void Add(int32_t playerIndex, int kind, int detail, int32_t amount) override {
    calls.push_back({playerIndex, kind, detail, amount});
  }
  // No slot has the number -1, so by default no player's kind 3 is skipped.
  int32_t skipping = -1;
  std::vector<Call> calls;
};

TEST_F(CoreGameTest, PlayerStatsReachTheSlotValuesAndThePlayersCounters) {
  struct StatCase {
    int32_t player;
    int kind;
    int detail;
    int32_t amount;
    uint32_t slotValue;  // the player's per-player value afterwards
    bool forwarded;      // reaches the player's counters
  };
  // Player 4's counters leave out kind-3 statistics.
  const StatCase cases[] = {
      {0, 1, 2, 3, 3, true},                // kind 1 counts in the slot, local player too
      {7, 1, 0, 5, 5, true},                // any slot, without a statistics record
      {7, 1, 6, -2, 0xFFFFFFFEu, true},     // a negative amount wraps the unsigned word
      {7, 0, 3, 9, 0, true},                // other kinds leave the slot value alone
      {4, 3, 0, 2, 0, false},               // skipped: kind 3 of a player that skips it
      {4, 1, 1, 6, 6, true},                // ... but not its other kinds
      {5, 3, 0, 2, 0, true},                // kind 3 of a player that counts it
      {31, 1, 0, 8, 8, true},               // the last slot
  };
  for (const StatCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "player " << c.player << " kind " << c.kind);
    // Each row expects every other slot to be zero, which the values left by the row before would
    // break.
    testdoubles::ResetGameState();
    RecordingCounters counters;
    counters.skipping = 4;
    // Installed after the reset, so that the reset cannot take it out again.
    Core().SetPlayerStatCounters(&counters);
    Core().AddPlayerStat(c.player, c.kind, c.detail, c.amount);
    EXPECT_EQ(Core().perPlayerValues[c.player], c.slotValue);
    for (int other = 0; other < kMaxPlayers; ++other) {
      if (other == c.player) continue;
      EXPECT_EQ(Core().perPlayerValues[other], 0u) << other;
    }
    const RecordingCounters::Call last{c.player, c.kind, c.detail, c.amount};
    // Only the latest call is compared, so an additional call made before it, for example for kind
    // 6 when kind 3 comes with detail 0, does not fail the row.
    EXPECT_EQ(!counters.calls.empty() && counters.calls.back() == last, c.forwarded);
    // Only the local player has a statistics record.
    const int32_t localTotal = Core().GetPlayerStats().Get(c.kind, -1);
    EXPECT_EQ(localTotal, c.player == 0 ? c.amount : 0);
  }
  // The core was given the address of a counters object that ends with its loop pass, so the state
  // is reset once more before the next test.
  testdoubles::ResetGameState();
}

TEST_F(CoreGameTest, PlayerStatsOutsideTheSlotsChangeNothing) {
  RecordingCounters counters;
  Core().SetPlayerStatCounters(&counters);
  // Kind 1 is the one that writes the slot's value, so a missing range check would show there. 32
  // is the first number past the last slot.
  for (int32_t player : {-1, 32, 1000}) Core().AddPlayerStat(player, 1, 0, 5);
  for (uint32_t value : Core().perPlayerValues) EXPECT_EQ(value, 0u);
  EXPECT_TRUE(counters.calls.empty());
  EXPECT_EQ(Core().GetPlayerStats().Get(1, -1), 0);
}

TEST_F(CoreGameTest, BeginLevelClearsTheLevelStateAndTheMissionStatsOutsideTheIdleLevel) {
  for (bool idle : {false, true}) {
    // Both passes differ only in this hash, so it alone decides whether the mission statistics
    // survive.
    Settings().currentLevelHash = idle ? kIdleLevelHash : 0x1234u;
    Settings().outcome = 4;
    Core().GetPlayerStats().Add(2, 3, 9);
    Core().perPlayerValues[17] = 5;
    Core().levelStateBytes[6] = 1;
    Core().levelMarkers[2] = 8;
    Core().BeginLevel();
    EXPECT_EQ(Settings().outcome, 0);
    EXPECT_EQ(Core().perPlayerValues[17], 0u);
    EXPECT_EQ(Core().levelStateBytes[6], 0);
    // Markers go back to -1, unlike the other level state, which becomes 0.
    EXPECT_EQ(Core().levelMarkers[2], -1);
    EXPECT_EQ(Core().GetPlayerStats().Get(2, 3), idle ? 9 : 0) << "idle " << idle;
    // The idle pass comes last and leaves the 9 in place, so the record is emptied by hand.
    Core().GetPlayerStats().Reset();
  }
}

TEST(PlayerStatRecord, DetailArraysDoNotOverlap) {
  PlayerStatRecord record;
  // The last detail of every kind that has details, then one past it.
  for (int kind = 0; kind < PlayerStatRecord::kKinds; ++kind) {
    const int count = PlayerStatRecord::DetailCount(kind);
    // Every kind gets its own number in its last cell: kind 1 with 7 details puts 2 into detail 6.
    // Were two arrays to overlap, a foreign number would turn up in the checks below.
    if (count > 0) record.Add(kind, count - 1, kind + 1);
    // A detail equal to the count has no cell; the amount still goes into the total of the kind.
    record.Add(kind, count, 1000);
  }
  for (int kind = 0; kind < PlayerStatRecord::kKinds; ++kind) {
    const int count = PlayerStatRecord::DetailCount(kind);
    // Kind 0 gives 1 + 1000 = 1001, and kind 4, which has no details, just 1000.
    EXPECT_EQ(record.Get(kind, -1), (count > 0 ? kind + 1 : 0) + 1000) << kind;
    for (int detail = 0; detail < count; ++detail) {
      EXPECT_EQ(record.Get(kind, detail), detail == count - 1 ? kind + 1 : 0)
          << kind << "/" << detail;
    }
    EXPECT_EQ(record.Get(kind, count), 0);
  }
  EXPECT_EQ(record.Get(18, -1), 0);
  // -1 and 18 lie directly outside the kinds 0 to 17, and adding to them must be ignored.
  record.Add(-1, 0, 5);
  record.Add(18, 0, 5);

  // Copies are independent: nothing points into the record.
  PlayerStatRecord copy = record;
  copy.Add(0, 0, 1);
  EXPECT_EQ(record.Get(0, 0), 0);
  EXPECT_EQ(copy.Get(0, 0), 1);
  record.Reset();
  // This cell held 7 before the reset, and the total of kind 17 held 1000.
  EXPECT_EQ(record.Get(6, 5), 0);
  EXPECT_EQ(record.Get(17, -1), 0);
}

TEST(PlayerStatRecord, DetailCountsPerKind) {
  // Kind 6 needs at least two details, because kind 3 with detail 0 is also counted there under
  // detail 1.
  const int expected[PlayerStatRecord::kKinds] = {16, 7, 16, 16, 0, 0, 6, 0, 0,
                                                  0,  0, 0,  0,  0, 0, 0, 0, 0};
  for (int kind = 0; kind < PlayerStatRecord::kKinds; ++kind) {
    EXPECT_EQ(PlayerStatRecord::DetailCount(kind), expected[kind]) << kind;
  }
}

}  // namespace
