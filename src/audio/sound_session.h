#pragma once

// TODO(pending): the game's sound state; declared for the session start.
// Creates or resets the sound state of a new session.
void SoundSession_Reset();
