#pragma once

// A scripted pad for test builds: a text of frame-stamped pad states (sticks and buttons) that
// becomes a pad state with a filter chain, attached to the controller at every configuration
// change, so that the level's player walks, looks and shoots through the real controller
// path (filters, input handler, look curves). A test build reads it from the file named by
// AGFX_TEST_PAD_SCRIPT; a release never does.
//
// Script lines ('#' starts a comment, blank lines are skipped):
//     FRAME [forward=F] [strafe=F] [pitch=F] [yaw=F] [BUTTON ...]
// from pad update FRAME (0 is the first) until the next line's frame; frames rise strictly.
// F lies in -1..1. BUTTON is one of: fire reload next_weapon thrown_weapon jump crouch
// reload_thrown aim zoom_in zoom_out sprint medkit use hold_action fast_turn use_weapon
// lean_left lean_right.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PadState;

struct PadScriptLine {
  int64_t frame = 0;
  float sticks[4] = {};  // forward, strafe, pitch, yaw
  uint32_t buttons = 0;  // bit i: button i of the table
};

class PadScript {
 public:
  // False with the reason (and its line) in error; the script then holds nothing.
  bool Parse(const std::string& text, std::string* error);
  // The line in force at a pad update; null before the first.
  const PadScriptLine* At(int64_t frame) const;
  size_t LineCount() const { return m_lines.size(); }

 private:
  std::vector<PadScriptLine> m_lines;
};

// A pad state whose first filter plays the script into raw channels and whose chain turns them
// into the player input's channels.
std::unique_ptr<PadState> MakeScriptedPad(std::shared_ptr<const PadScript> script);

// Reads the file and installs the pad builder on the controller; one ERROR line (and no pad)
// when it cannot be read or parsed.
bool TestPadScript_Install(const char* path);
// Test builds: installs the script named by AGFX_TEST_PAD_SCRIPT, when set.
void TestPadScript_InstallFromEnvironment();
