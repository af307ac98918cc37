#pragma once

// The level's sound-bank stage: a fixed table of six loading steps, one per update of the
// level load. In the server no step leaves anything behind and each reports success, so the
// stage always takes six updates. The steps have no names. Main thread only.

// Back to the first step.
void SoundBank_ResetSteps();
// Runs the next step and answers true; false once all six have run.
bool SoundBank_Step();
// Step index, bank index and state word back to 0 (level unload).
void SoundBank_ResetAll();
