#pragma once

// What the level teardown calls of the sound code. Main thread only.

// The sound events' tables emptied, then the session's end (its line and its audio system),
// and the sound-bank steps back to the start.
void SoundEvents_LevelEnd();
