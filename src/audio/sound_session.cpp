#include "audio/sound_session.h"

#include <cstdlib>

#include "audio/audio_system.h"
#include "audio/playing_sound_table.h"
#include "engine/ini_file.h"
#include "platform/print.h"

namespace {

bool gSoundOff = false;

#if defined(AGFX_TEST_HOOKS)
// Test builds only: with AGFX_TEST_SOUND_ALIASES set, the session's end also says how often
// each alias was looked up, so that the tests of the real program tell one sound from another.
void ReportTestAliasLookups() {
  if (std::getenv("AGFX_TEST_SOUND_ALIASES") == nullptr) return;
  const RQAudioAliasCount* counts = nullptr;
  uint32_t dropped = 0;
  const uint32_t used = RQAudio_AliasCounts(&counts, &dropped);
  for (uint32_t i = 0; i < used; ++i) {
    PRINT_print(kPrintChannelGeneral, "RQAudio - session: alias 0x%08x looked up %u times\n",
                counts[i].alias, counts[i].lookups);
  }
  if (dropped != 0) PRINT_print(kPrintChannelGeneral, "RQAudio - session: %u lookups of other aliases\n", dropped);
}
#endif

}  // namespace

void SoundSession_Reset() {
  RQAudio_ResetCounts();
  RQAudioSystem* system = RQAudio_CreateSystem();
  if (system == nullptr || gSoundOff) return;
  system->modeWord = RQAudioSystem::kEnabledModeWord;
  StreamTableRegistry_Record(&PlayingSoundTable_Get());
  SoundFadeState_Get().active = false;
  // The manager would read it; on this path it is always 0.
  system->soundDisabled = 0;
}

void SoundSession_End() {
  if (RQAudio_System() == nullptr) return;
  const RQAudioCounts counts = RQAudio_Counts();
  if (counts.lookedUp != 0 || counts.started != 0) {
    PRINT_print(kPrintChannelGeneral, "RQAudio - session: %u sound events looked up, %u started\n",
                counts.lookedUp, counts.started);
#if defined(AGFX_TEST_HOOKS)
    ReportTestAliasLookups();
#endif
  }
  RQAudio_DeleteSystem();
}

void SoundSession_SetSoundOff(bool off) { gSoundOff = off; }
bool SoundSession_IsSoundOff() { return gSoundOff; }

void SoundSession_ReadSettings(IniFile& debugIni) {
  if (debugIni.SelectSection("audio")) gSoundOff = !debugIni.GetBool("enableSound", false);
}
