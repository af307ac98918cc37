#include "audio/sound_session.h"

// TODO(pending): the sound state.
void SoundSession_Reset() {}
