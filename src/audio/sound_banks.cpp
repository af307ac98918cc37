#include "audio/sound_banks.h"

#include <cstdint>

namespace {

constexpr int32_t kSteps = 6;

int32_t gStepIndex = 0;
int32_t gBankIndex = 0;
int32_t gStateWord = 0;

// Every step succeeds at once: the server loads no bank. The second builds the level's sound
// folder path only to drop it, which leaves nothing to do here.
int32_t StepDone() { return 1; }

int32_t (*const kStepTable[kSteps])() = {StepDone, StepDone, StepDone,
                                         StepDone, StepDone, StepDone};

}  // namespace

void SoundBank_ResetSteps() { gStepIndex = 0; }

bool SoundBank_Step() {
  if (gStepIndex >= kSteps) return false;
  // A step answering 0 would run again on the next update.
  gStepIndex += kStepTable[gStepIndex]();
  return true;
}

void SoundBank_ResetAll() {
  gStateWord = 0;
  gStepIndex = 0;
  gBankIndex = 0;
}
