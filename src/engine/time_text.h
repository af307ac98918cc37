#pragma once

// Game time in ticks (0.016683351 s each) as text: "s.t" below a minute, "m:ss" from a minute
// on. The text lives in a per-thread buffer that the next call overwrites.
const char* FormatTime(float ticks);
