// The debug INI's sound setting through the real INI reader and file system: without the
// section "audio" the setting stays, with it "enableSound" decides (missing or false: off).

#include <gtest/gtest.h>

#include "audio/sound_session.h"
#include "engine/ini_file.h"
#include "support/data_root.h"
#include "system/memory_manager.h"

namespace sound_settings_test {
namespace {

TEST(SoundSettings, TheAudioSectionDecidesSoundAndWithoutItTheSettingStays) {
  MemoryManager_Startup();
  struct Case {
    const char* name;
    const char* text;
    bool offBefore;
    bool offAfter;
  };
  const Case cases[] = {
      {"no section keeps sound on", "[controls]\ninvertYAxis = true\n", false, false},
      {"no section keeps sound off", "[controls]\n", true, true},
      {"the key missing turns sound off", "[audio]\nvolume = 3\n", false, true},
      {"false turns sound off", "[audio]\nenableSound = false\n", false, true},
      {"anything but true turns sound off", "[audio]\nenableSound = yes\n", false, true},
      {"true turns sound on", "[audio]\nenableSound = TRUE\n", true, false},
      {"the section's name in any case", "[AUDIO]\nenableSound = true\n", true, false},
  };
  TemporaryDataRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root.Write("debug_REMOVE_FROM_FINAL.ini", c.text);
    IniFile ini("debug_REMOVE_FROM_FINAL.ini");
    SoundSession_SetSoundOff(c.offBefore);
    SoundSession_ReadSettings(ini);
    EXPECT_EQ(SoundSession_IsSoundOff(), c.offAfter);
  }
  SoundSession_SetSoundOff(false);
}

}  // namespace
}  // namespace sound_settings_test
