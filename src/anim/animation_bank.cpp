#include "anim/animation_bank.h"

// TODO(pending): character animation: relocatable animation banks.
AnimationBank* RegisterAnimationBank(void*, uint32_t, const char*) { return nullptr; }
void AnimationBank_Release(AnimationBank*) {}
