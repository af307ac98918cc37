// "level.ini" chooses the level the server starts on.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/name_hash.h"
#include "game_data_fixture.h"
#include "server/app/settings_files.h"
#include "server/data/core_game.h"
#include "server/data/level_list.h"

namespace {

using gamedata::GameDataTest;
using gamedata::Level;

// Writes different "level.ini" files and checks which level ReadLevelIni makes current and whether
// the game turns multiplayer. The fixture loads a game with the levels 1_99 and 2_182 and starts
// on the first. The level list and the settings are global, so the test puts both back before a
// case.
class LevelIniTest : public GameDataTest {
 protected:
  void SetUp() override {
    GameDataTest::SetUp();
    LoadGameXml({Level("1_99", "Shell"), Level("2_182", "Multiplayer")});
    GetLevelList().MakeCurrent(Crc32StringUpper("1_99"));
  }
  static uint32_t CurrentHash() {
    const LevelRecord* current = GetLevelList().CurrentRecord();
    return current != nullptr ? current->nameHash : 0;
  }
};

TEST_F(LevelIniTest, TheNamedLevelBecomesCurrentAndAMultiplayerLevelTurnsTheSettingsMultiplayer) {
  // Nine characters too many: the record keeps 63 of the 72, and the expected hash is that of the
  // cut name.
  const std::string longName(72, 'L');
  const struct {
    const char* what;
    std::string file;  // empty: no "level.ini"
    std::string current;
    bool multiplayer;
  } cases[] = {
      {"a multiplayer level", "[Params]\nlevel = 2_182\n", "2_182", true},
      {"a level added by name", "[Params]\nlevel = shell_b\n", "shell_b", false},
      {"a name longer than a record holds", "[Params]\nlevel = " + longName + "\n",
       longName.substr(0, 63), false},
      {"an empty name", "[Params]\nlevel =\n", "1_99", false},
      {"another section", "[Other]\nlevel = 2_182\n", "1_99", false},
      {"no file", "", "1_99", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GetLevelList().MakeCurrent(Crc32StringUpper("1_99"));
    Core().SetMultiplayer(false);
    if (!c.file.empty()) data_.Write("level.ini", c.file);
    ReadLevelIni();
    EXPECT_EQ(CurrentHash(), Crc32StringUpper(c.current.c_str())) << c.current;
    EXPECT_EQ(Core().IsMultiplayer(), c.multiplayer);
    // The file has to go, or the last case, which writes none, would read the one before it.
    std::remove(data_.PathOf("level.ini").c_str());
  }
}

}  // namespace
