/*
 * Runs a weight between zero and a full value over time. A start call sets the mode and clears the
 * clock, Update advances it, and GetValue derives the weight from the clock on demand.
 */
#include "object/render/fader.h"

namespace {

float FaderClampUnit(float v) {
  // The negated test also sends NaN to 0.
  if (!(v > 0.0f)) return 0.0f;
  return v < 1.0f ? v : 1.0f;
}

}  // namespace

void Fader::StartFadeIn(float fadeDuration, float fadeDelay) {
  elapsed = 0.0f;
  duration = fadeDuration;
  delay = fadeDelay;
  mode = kFaderFadingIn;
}

void Fader::StartFadeOut(float fadeDuration, float fadeDelay) {
  elapsed = 0.0f;
  duration = fadeDuration;
  delay = fadeDelay;
  mode = kFaderFadingOut;
}

uint32_t Fader::Update(float dt) {
  const uint32_t previous = mode;
  if (mode == kFaderIdle) return previous;
  elapsed += dt;
  // A finished fade-out keeps its mode, because idle would make GetValue jump back to the full
  // value.
  if (mode == kFaderFadingIn && elapsed > duration) mode = kFaderIdle;
  return previous;
}

float Fader::GetValue() const {
  if (mode == kFaderIdle) return value;
  // With duration 2 and delay 0.25 the change starts at 0.5; at 1.25 t is 0.75 / 1.5 = 0.5.
  const float start = delay * duration;
  float t = 0.0f;
  if (elapsed > start) {
    // Without a changing part the weight is reached at once; clamping keeps a delay above 1
    // (a negative span) from giving negative weights.
    t = duration <= 0.0f || delay >= 1.0f
            ? 1.0f
            : FaderClampUnit((elapsed - start) / ((1.0f - delay) * duration));
  }
  return mode == kFaderFadingOut ? value * (1.0f - t) : value * t;
}

void Fader::SetValue(float newValue) { value = FaderClampUnit(newValue); }

bool Fader::IsPastDelay() const { return mode != kFaderIdle && elapsed > delay * duration; }

bool Fader::IsPastMidpoint() const {
  return elapsed > ((1.0f - delay) * 0.5f + delay) * duration;
}

bool Fader::IsFinished() const { return elapsed > duration; }
