#include "audio/sound_session.h"

#include "audio/audio_system.h"
#include "engine/ini_file.h"
#include "platform/print.h"

namespace {

bool gSoundOff = false;

}  // namespace

void SoundSession_Reset() {
  RQAudio_ResetCounts();
  RQAudioSystem* system = RQAudio_CreateSystem();
  if (system == nullptr || gSoundOff) return;
  system->modeWord = RQAudioSystem::kEnabledModeWord;
  // TODO(pending): the stream slot table's record in the stream-table registry.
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
  }
  RQAudio_DeleteSystem();
}

void SoundSession_SetSoundOff(bool off) { gSoundOff = off; }
bool SoundSession_IsSoundOff() { return gSoundOff; }

void SoundSession_ReadSettings(IniFile& debugIni) {
  if (debugIni.SelectSection("audio")) gSoundOff = !debugIni.GetBool("enableSound", false);
}
