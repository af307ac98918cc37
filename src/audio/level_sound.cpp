/*
 * Clears the sound events before ending their session, then resets the banks.
 */
#include "audio/level_sound.h"

#include "audio/sound_banks.h"
#include "audio/sound_events.h"
#include "audio/sound_session.h"

void SoundEvents_LevelEnd() {
  SoundEvents_ResetAll();
  SoundSession_End();
  SoundBank_ResetAll();
}
