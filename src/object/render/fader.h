#pragma once

// The fade of a world object: a 0-to-1 weight over a duration, of which a leading fraction (the
// delay) passes before the weight starts to change. Embedded in its users.

#include <cstdint>

enum FaderMode : uint32_t {
  kFaderIdle = 0,
  kFaderFadingIn = 1,
  kFaderFadingOut = 2,
};

struct Fader {
  uint32_t mode = kFaderIdle;
  float value = 1.0f;  // the full weight
  float elapsed = 0.0f;
  float duration = 0.0f;
  float delay = 0.0f;  // a fraction of the duration

  void StartFadeIn(float fadeDuration, float fadeDelay);
  void StartFadeOut(float fadeDuration, float fadeDelay);
  // Answers the mode before the update. A fade-in past its duration becomes idle; a fade-out
  // stays at weight 0 until restarted.
  uint32_t Update(float dt);
  // Idle: the value. Else value x t (in) or value x (1 - t) (out), t in [0, 1]: 0 up to the
  // delay, then linear; 1 past the delay when the changing part has no length.
  float GetValue() const;
  // Clamped to [0, 1].
  void SetValue(float newValue);
  bool IsPastDelay() const;
  // Past the middle of the changing part, whatever the mode.
  bool IsPastMidpoint() const;
  bool IsFinished() const;
};
