// The settings files, each present, absent and malformed: the debug INI with its sections
// "controls", "audio" and "Multiplayer", "data/game.cfg" and "data/version.xml".

#include "server/app/settings_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/sound_session.h"
#include "engine/ini_file.h"
#include "game_data_fixture.h"
#include "server/data/appearance_tables.h"
#include "server/data/core_game.h"
#include "server/data/game_xml_targets.h"

namespace {

using gamedata::GameDataTest;

// Runs LoadGameSettings against files written into the fixture's data directory. The sound switch
// is global to the process, so it is put back to "on" before and after a test, inside the base
// fixture's own set-up and tear-down.
class SettingsFilesTest : public GameDataTest {
 protected:
  void SetUp() override {
    GameDataTest::SetUp();
    SoundSession_SetSoundOff(false);
  }
  void TearDown() override {
    SoundSession_SetSoundOff(false);
    GameDataTest::TearDown();
  }

  void WriteDebugIni(const std::string& text) { data_.Write(gDebugIniFileName, text); }
  // LoadGameSettings tells its first call from later ones by this field: with 1 it neither resets
  // the defaults nor reads the "Multiplayer" section.
  static void LaterCall() { GetApplication()->sessionRun = 1; }
};

TEST_F(SettingsFilesTest, WithoutAnyFileTheFirstCallLeavesTheDefaults) {
  // Values that differ from the defaults, so that the checks below see which of them the first
  // call resets and which it leaves, such as the map cycle bit and the product variant.
  Settings().flags = kFlagMultiplayer | kFlagMapCycle;
  Settings().slots[5].side = 2;
  Settings().levelCounters.primaryObjectiveStates[3] = 1;
  Core().flagA = 0;
  Core().flagB = 1;
  Core().productVariant = 6;
  GetGameLoopFlags().idle = 1;

  LoadGameSettings();

  EXPECT_FALSE(Core().IsMultiplayer());
  EXPECT_FALSE(Core().IsTeamGame());
  EXPECT_TRUE(Core().UsesMapCycle()) << "only the multiplayer bit is reset";
  EXPECT_EQ(Settings().numConsoles, 0);
  EXPECT_EQ(Settings().timeLimitMinutes, 0);
  EXPECT_EQ(Settings().mapCycle.kind, 2);
  // The indexes of a slot all start as the slot's own number, so player, controller and slot match
  // one to one until something reassigns them.
  for (int i = 0; i < kMaxPlayers; ++i) {
    const PlayerSlot& slot = Settings().slots[i];
    EXPECT_EQ(slot.playerRecordIndex, i);
    EXPECT_EQ(slot.controllerPort, i);
    EXPECT_EQ(slot.slotIndexes[0], i);
    EXPECT_EQ(slot.slotIndexes[1], i);
    EXPECT_EQ(slot.side, 0);
    EXPECT_EQ(slot.appearanceHash, 0x50B61AB4u);
  }
  EXPECT_EQ(Settings().levelCounters.sceneBytes[0], 15);
  EXPECT_EQ(Settings().levelCounters.primaryObjectiveStates[3], 0);
  EXPECT_FLOAT_EQ(Settings().volumes[0], 0.8f) << "the profile defaults";
  EXPECT_EQ(Core().flagA, 1);
  EXPECT_EQ(Core().flagB, 0);
  EXPECT_EQ(Core().GetScoreLimit(), -1);
  EXPECT_EQ(Core().levelMarkers[2], -1);
  EXPECT_EQ(Core().productVariant, 6) << "no game.cfg, no variant";
  EXPECT_FALSE(SoundSession_IsSoundOff());
  EXPECT_EQ(GetGameLoopFlags().idle, 0);
}

TEST_F(SettingsFilesTest, TheCurrentLevelGivesTheCurrentLevelHash) {
  GetLevelList().Create(0);
  GetLevelList().MakeCurrent(0);
  Settings().currentLevelHash = 0x1234u;
  // The level hash is renewed on a later call as well, not just with the defaults of the first:
  // the stale 0x1234 must go.
  LaterCall();
  LoadGameSettings();
  EXPECT_EQ(Settings().currentLevelHash, kIdleLevelHash);
}

// Sets nearly every key at once, with values that run into the limits: names too long for their
// fields, a time limit above 99, and a friendly fire type with more bits than are kept (6 is
// binary 110, which leaves 10).
TEST_F(SettingsFilesTest, TheMultiplayerSectionFillsTheMultiplayerSettings) {
  WriteDebugIni(
      "[Multiplayer]\n"
      "bMultiplayer = true\nbRQNetworking = true\nbRQLANNetworking = TRUE\nbIsServer = true\n"
      "bTeamDM = true\nDMFragLimit = 25\nNumConsoles = 3\nNumPlayers = 4\nFlowType = 1\n"
      "bUseMapCycle = true\nMapCycleFileType = 3\nPlayerName = ABCDEFGHIJKLMNOP\n"
      "GameName = " + std::string(40, 'g') + "\nFriendlyFireType = 6\n"
      "Player1ID = 2\nPlayer2ID = 1\nPlayer3ID = 2\nPlayer4ID = 1\n"
      "Player1Class = 7\nPlayer4Class = 9\nbVerticalSplit = true\nTimeLimit = 150\n");
  LoadGameSettings();

  EXPECT_TRUE(Core().IsMultiplayer());
  EXPECT_TRUE(Core().IsTeamGame());
  EXPECT_TRUE(Core().UsesMapCycle());
  EXPECT_TRUE(Core().IsVerticalSplit());
  EXPECT_EQ(Core().GetFriendlyFireType(), 2) << "the two lowest bits of 6";
  EXPECT_EQ(Settings().networked, 1);
  // Written as "TRUE" in the file: the case of a boolean does not matter.
  EXPECT_EQ(Settings().lanNetworking, 1);
  EXPECT_EQ(Settings().isServer, 1);
  EXPECT_EQ(Settings().numConsoles, 3);
  // NumPlayers = 4 is overridden because networking is on; without it the number from the file
  // stands.
  EXPECT_EQ(Settings().numPlayers, 1) << "a networked console has one player";
  EXPECT_EQ(Settings().dmFragLimit, 25);
  EXPECT_EQ(Settings().timeLimitMinutes, 99);
  EXPECT_EQ(Settings().mapCycle.kind, 1);
  EXPECT_EQ(Settings().mapCycle.fileKind, 3);
  // The mode is 2 for a team game; the same section with bTeamDM = false gives 1.
  EXPECT_EQ(Core().GetGameMode(), 2);
  // Sixteen letters are cut to twelve, and below, a game name of forty to thirty-two. Text is
  // shortened where a number that does not fit is refused.
  EXPECT_STREQ(Settings().playerRecords[0].name, "ABCDEFGHIJKL");
  EXPECT_EQ(std::string(Settings().gameName), std::string(32, 'g'));
  const uint8_t sides[] = {2, 1, 2, 1};
  // Players 2 and 3 have no class key, so they get the default, their slot index: 1 and 2.
  const int32_t classes[] = {7, 1, 2, 9};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Settings().slots[i].side, sides[i]) << i;
    EXPECT_EQ(Settings().slots[i].classId, classes[i]) << i;
    EXPECT_EQ(Settings().slots[i].appearanceHash,
              i % 2 == 0 ? kAppearanceSlotsOneAndThree : kAppearanceSlotsTwoAndFour);
    EXPECT_TRUE(IsAppearanceAllowed(Settings().slots[i].appearanceHash, 1));
  }
}

TEST_F(SettingsFilesTest, LocalPlayersAndTheFlowTypeWithoutATeamGame) {
  WriteDebugIni(
      "[Multiplayer]\nbMultiplayer = true\nbTeamDM = false\nNumPlayers = 3\nFlowType = 5\n");
  LoadGameSettings();
  EXPECT_TRUE(Core().IsMultiplayer());
  EXPECT_FALSE(Core().IsTeamGame());
  EXPECT_EQ(Settings().networked, 0);
  EXPECT_EQ(Settings().numConsoles, 0);
  EXPECT_EQ(Settings().numPlayers, 3);
  // FlowType 5 ends up as kind 2, the same as the default without a file, while FlowType 1 gives
  // kind 1.
  EXPECT_EQ(Settings().mapCycle.kind, 2);
  EXPECT_EQ(Settings().mapCycle.fileKind, 0);
  EXPECT_EQ(Core().GetGameMode(), 1);
  for (int i = 0; i < 4; ++i) {
    // Without a PlayerName key, a multiplayer game names its first four players by number, counted
    // from one.
    EXPECT_EQ(std::string(Settings().playerRecords[i].name), "Player " + std::to_string(i + 1));
    EXPECT_EQ(Settings().slots[i].side, 0) << "sides only with a team game";
    EXPECT_EQ(Settings().slots[i].appearanceHash, 0x50B61AB4u);
    EXPECT_EQ(Settings().slots[i].classId, i);
  }
}

// bMultiplayer guards the rest of the section. The team game, time limit, map cycle and friendly
// fire keys are present here but must have no effect, and the other players get no default names.
TEST_F(SettingsFilesTest, WithoutBMultiplayerOnlyTheNamesAndThePlayerCountApply) {
  WriteDebugIni(
      "[Multiplayer]\nPlayerName = Host\nGameName = Game\nNumPlayers = 2\nbTeamDM = true\n"
      "TimeLimit = 20\nbUseMapCycle = true\nFriendlyFireType = 1\n");
  LoadGameSettings();
  EXPECT_STREQ(Settings().playerRecords[0].name, "Host");
  EXPECT_STREQ(Settings().gameName, "Game");
  EXPECT_EQ(Settings().numPlayers, 2);
  EXPECT_FALSE(Core().IsMultiplayer());
  EXPECT_FALSE(Core().IsTeamGame());
  EXPECT_FALSE(Core().UsesMapCycle());
  EXPECT_EQ(Core().GetFriendlyFireType(), 0);
  EXPECT_EQ(Settings().timeLimitMinutes, 0);
  EXPECT_STREQ(Settings().playerRecords[1].name, "");
}

// Too large is not the same as refused. 100 and even 2147483647, the largest 32-bit number, are
// cut to 99, while 99999999999 no longer fits 32 bits and is refused like a negative number. Text
// that is no number reads as 0 and is accepted.
TEST_F(SettingsFilesTest, ATimeLimitIsCutTo99AndANegativeOrOversizedOneIsRefused) {
  const struct {
    const char* text;
    uint8_t minutes;
    bool refused;
  } cases[] = {
      {"0", 0, false},    {"45", 45, false},  {"99", 99, false},        {"100", 99, false},
      {"2147483647", 99, false},              {"-1", 7, true},          {"-300", 7, true},
      {"99999999999", 7, true},               {"abc", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No row yields 7 by itself, so a 7 afterwards means that the old value was left alone.
    Settings().timeLimitMinutes = 7;
    // Makes every row a first call; otherwise the section would not be read.
    GetApplication()->sessionRun = 0;
    WriteDebugIni(std::string("[Multiplayer]\nbMultiplayer = true\nTimeLimit = ") + c.text + "\n");
    // The refusal is visible only in the log. The capture must be ended before the checks and
    // before the next row, as googletest allows one capture of stdout at a time.
    testing::internal::CaptureStdout();
    LoadGameSettings();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Settings().timeLimitMinutes, c.minutes);
    const std::string refusal = std::string("LoadGameSettings - TimeLimit '") + c.text + "' refused";
    EXPECT_EQ(output.find(refusal) != std::string::npos, c.refused) << output;
  }
}

// A refused number counts as a missing key: the field gets the default it would have had, not a
// cut or wrapped value. 300 in a byte, for instance, would wrap to 44.
TEST_F(SettingsFilesTest, NumbersThatDoNotFitTheirFieldsAreRefusedAndLeaveTheDefaults) {
  WriteDebugIni(
      "[Multiplayer]\nbMultiplayer = true\nbRQNetworking = true\nbTeamDM = true\n"
      "DMFragLimit = 40000\nNumConsoles = 300\nNumPlayers = 33\nMapCycleFileType = 200\n"
      "Player1ID = 300\nPlayer2ID = -1\nPlayer3Class = -4\n");
  testing::internal::CaptureStdout();
  LoadGameSettings();
  const std::string output = testing::internal::GetCapturedStdout();
  for (const char* refused : {"DMFragLimit '40000'", "NumConsoles '300'", "NumPlayers '33'",
                              "MapCycleFileType '200'", "Player1ID '300'", "Player2ID '-1'",
                              "Player3Class '-4'"}) {
    EXPECT_NE(output.find(std::string("LoadGameSettings - ") + refused + " refused"),
              std::string::npos)
        << refused << " in " << output;
  }
  EXPECT_EQ(Settings().dmFragLimit, 0);
  // The default with networking on is 2 consoles; a local game has 0.
  EXPECT_EQ(Settings().numConsoles, 2);
  EXPECT_EQ(Settings().mapCycle.fileKind, 0);
  EXPECT_EQ(Settings().slots[0].side, 0);
  // In a team game the default sides differ by slot: 0 for the first, 1 for the second.
  EXPECT_EQ(Settings().slots[1].side, 1);
  EXPECT_EQ(Settings().slots[2].classId, 2);
}

TEST_F(SettingsFilesTest, ControlsAndAudioAreReadOnEveryCallTheMultiplayerSectionOnlyOnTheFirst) {
  WriteDebugIni(
      "[controls]\ninvertYAxis = true\n[audio]\nenableSound = false\n"
      "[Multiplayer]\nbMultiplayer = true\nNumPlayers = 2\n");
  LoadGameSettings();
  EXPECT_EQ(Core().GetControlBlock().invertYAxis, 1);
  EXPECT_TRUE(SoundSession_IsSoundOff());
  EXPECT_TRUE(Core().IsMultiplayer());

  // From here on the calls count as later ones. The values set next differ from what the file or a
  // reset would give, so a section read again or a second reset would show.
  LaterCall();
  Core().SetMultiplayer(false);
  Settings().numPlayers = 1;
  Settings().volumes[0] = 0.1f;
  WriteDebugIni("[audio]\nenableSound = true\n[controls]\n[Multiplayer]\nbMultiplayer = true\n");
  LoadGameSettings();
  EXPECT_FALSE(SoundSession_IsSoundOff());
  EXPECT_EQ(Core().GetControlBlock().invertYAxis, 0) << "a present section reads its default";
  EXPECT_FALSE(Core().IsMultiplayer()) << "the section is not read again";
  EXPECT_EQ(Settings().numPlayers, 1);
  EXPECT_FLOAT_EQ(Settings().volumes[0], 0.1f) << "no reset after the first call";

  // Without the sections their fields stay.
  WriteDebugIni("[other]\n");
  // Both are set opposite to their defaults, because a section that is absent must leave them,
  // unlike one that is present but empty.
  SoundSession_SetSoundOff(true);
  Core().GetControlBlock().invertYAxis = 1;
  LoadGameSettings();
  EXPECT_TRUE(SoundSession_IsSoundOff());
  EXPECT_EQ(Core().GetControlBlock().invertYAxis, 1);
}

TEST_F(SettingsFilesTest, MalformedFilesReadAsFilesWithoutSettings) {
  // A byte order mark of another encoding, a zero byte inside the section name and an unclosed
  // section at the end.
  const char debugIni[] = "\xff\xfe[Multipl\0ayer]\nbMultiplayer = true\n[";
  // The length is passed because a string built from the bare pointer would end at the embedded
  // zero; the subtraction drops the terminator.
  WriteDebugIni(std::string(debugIni, sizeof debugIni - 1));
  // The key stands before any section and the section's bracket is not closed, so no sku is found
  // and the variant stays 4.
  data_.Write("data/game.cfg", "sku = fre\n[game\n");
  data_.Write("data/version.xml", "<broken attr=");
  gGameVersionValues = {5, 6};
  Core().productVariant = 4;
  LoadGameSettings();
  EXPECT_FALSE(Core().IsMultiplayer());
  EXPECT_EQ(Core().productVariant, 4);
  EXPECT_EQ(gGameVersionValues.first, 5);
  EXPECT_EQ(gGameVersionValues.second, 6);
}

TEST_F(SettingsFilesTest, VersionXmlIsParsedOnEveryCall) {
  // 65541 is 65536 + 5: the stored value keeps just the low part, 5. The call is marked as a later
  // one to show that the version does not depend on the first.
  data_.Generate(R"({"data/version.xml": {"xml": {"root": {"name": "@version", "children": [
      {"name": "@version.first", "attributes": {"@value": 3}},
      {"name": "@version.second", "attributes": {"@value": 65541}}]}}}})");
  gGameVersionValues = {};
  LaterCall();
  LoadGameSettings();
  EXPECT_EQ(gGameVersionValues.first, 3);
  EXPECT_EQ(gGameVersionValues.second, 5);
}

// The sku is compared without regard to case and as a whole word: "Ger" matches, "frenchy" does
// not. An unknown or empty sku gives 0, the same as "us".
TEST_F(SettingsFilesTest, GameCfgGivesTheProductVariant) {
  const struct {
    const char* sku;
    int32_t variant;
  } cases[] = {{"us", 0},  {"MULTI", 1}, {"fre", 2}, {"Ger", 3}, {"spa", 4},      {"kr", 5},
               {"tw", 6},  {"jp", 7},    {"ITA", 8}, {"xx", 0},  {"frenchy", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sku);
    // No sku maps to 99, so a result of 0 must have been written by the call.
    Core().productVariant = 99;
    data_.Write("data/game.cfg", std::string("[game]\nsku = ") + c.sku + "\n");
    LoadGameSettings();
    EXPECT_EQ(Core().productVariant, c.variant);
  }
  Core().productVariant = 99;
  data_.Write("data/game.cfg", "[game]\nother = 1\n");
  LoadGameSettings();
  EXPECT_EQ(Core().productVariant, 99) << "no key, no variant";
}

}  // namespace
