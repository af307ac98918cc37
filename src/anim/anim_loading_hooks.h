#pragma once

// The animation module's part in loading: the stream's "FileTypeAnimationGraph" handler hands
// each finished bank to it, and inserting animation data into the resource table drops its
// cached name look-up table. Installed by the module's start-up, removed by its shutdown.
void AnimLoadingHooks_Install();
void AnimLoadingHooks_Remove();
// True once after a streamed bank was refused as damaged (the level load then fails).
bool AnimLoadingHooks_TakeBankRefusal();
