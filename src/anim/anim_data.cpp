#include "anim/anim_data.h"

// TODO(pending): character animation data; nothing is cached yet.
void AnimData::ResetLookupCache() {}
