#pragma once

// TODO(pending): character animation data — the cached name look-up table of the animation
// library.
class AnimData {
 public:
  // Drops the cached pointer to the name look-up table, so that the next look-up derives it
  // again from the loaded animation data.
  static void ResetLookupCache();
};
