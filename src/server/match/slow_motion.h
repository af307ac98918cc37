#pragma once

class ScriptObject;

// Program-wide slow motion: game time runs at a reduced scale, ramping in and out, on behalf
// of one owner object. Lengths are in ticks.
struct SlowMotionState {
  float rampIn = 0.0f;
  float hold = 0.0f;
  float rampOut = 0.0f;
  float scale = 1.0f;
  float remaining = 0.0f;
  float factor = 1.0f;  // 1.0 when off
  ScriptObject* owner = nullptr;
};

const SlowMotionState& GetSlowMotion();

// Ramp-in and ramp-out are limited to 0..600 ticks, hold to 0..90000, the scale to
// 0.001..1. A previous owner is told that it has been released.
void SetSlowMotion(float rampIn, float hold, float rampOut, float scale, ScriptObject* owner);
// Ends slow motion at once; the owner is told and forgotten.
void CancelSlowMotion();
// Forgets the owner, when it is that one, without telling it (it is going away).
void ForgetSlowMotionOwner(ScriptObject* owner);
// Scales the frame delta (ticks) by the current factor and counts the unscaled delta off.
void UpdateSlowMotion(float& deltaTicks);
