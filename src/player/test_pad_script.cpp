/*
 * Feeds a text script to the game as if it came from a pad. The file is parsed into lines with
 * rising frame numbers, and the controller gets a builder that makes pads from them. In such a pad
 * the source filter writes the line in force into raw channels, which the split and copy filters
 * behind it carry to the player's input channels. The parsed script is shared and constant, but
 * the frame counter belongs to the pad, so a rebuilt pad plays from frame 0.
 */
#include "player/test_pad_script.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/print.h"
#include "player/controller.h"

namespace {

struct PadScriptButton {
  const char* name;
  uint32_t channel;
};
// The position in this table is also the bit in PadScriptLine::buttons and the offset of the raw
// channel, so the 32-bit mask limits it to 32 entries.
constexpr PadScriptButton kPadScriptButtons[] = {
    {"fire", 0x50},        {"reload", 0x4E},      {"next_weapon", 0x4D}, {"thrown_weapon", 0x4F},
    {"jump", 0x51},        {"crouch", 0x52},      {"reload_thrown", 0x53}, {"aim", 0x54},
    {"zoom_in", 0x55},     {"zoom_out", 0x56},    {"sprint", 0x57},      {"medkit", 0x58},
    {"use", 0x59},         {"hold_action", 0x5A}, {"fast_turn", 0x5D},   {"use_weapon", 0x5E},
    {"lean_left", 0x5F},   {"lean_right", 0x60},
};
constexpr uint32_t kPadScriptButtonCount =
    sizeof kPadScriptButtons / sizeof kPadScriptButtons[0];
const char* const kPadScriptSticks[4] = {"forward", "strafe", "pitch", "yaw"};
// Raw channels: the four sticks as signed values (x 128), then one per button.
constexpr uint32_t kPadScriptRawButtons = 4;
// The raw channels, 0 to 21 with 18 buttons, must stay below this value so that they do not run
// into the outputs.
constexpr uint32_t kPadScriptFirstOutput = 0x40;
constexpr uint32_t kPadScriptChannels = 0x61;
// The player input's stick pairs: (positive, negative) channel of each stick.
constexpr uint32_t kPadScriptStickChannels[4][2] = {
    {0x47, 0x48}, {0x46, 0x45}, {0x49, 0x4A}, {0x4B, 0x4C}};

// Plays the script into the raw channels, one line per pad update.
class PadScriptSource final : public ButtonFilter {
 public:
  explicit PadScriptSource(std::shared_ptr<const PadScript> script)
      : ButtonFilter({0, kPadScriptRawButtons + kPadScriptButtonCount - 1}),
        m_script(std::move(script)) {}
  void Apply(PadState& pad) override {
    // Counts calls, not time. Before the first line's frame the lookup gives null, and the pad is
    // written as at rest.
    const PadScriptLine* line = m_script->At(m_frame++);
    for (uint32_t i = 0; i < 4; ++i) {
      const float value = line != nullptr ? line->sticks[i] : 0.0f;
      // 0.5 becomes 64 and -1 becomes -128, stored as the 16-bit pattern 0xFF80.
      pad.Set(i, static_cast<uint16_t>(static_cast<int16_t>(std::lround(value * 128.0f))));
    }
    for (uint32_t i = 0; i < kPadScriptButtonCount; ++i) {
      const bool down = line != nullptr && (line->buttons & (1u << i)) != 0;
      pad.Set(kPadScriptRawButtons + i, down ? 1 : 0);
    }
  }

 private:
  std::shared_ptr<const PadScript> m_script;
  int64_t m_frame = 0;
};

bool PadScriptNumber(const std::string& text, float* out) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Rejects an empty text, trailing characters as in 0.5x, and NaN, which would slip through the
  // range test below.
  if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(value)) return false;
  if (value < -1.0 || value > 1.0) return false;
  *out = static_cast<float>(value);
  return true;
}

}  // namespace

bool PadScript::Parse(const std::string& text, std::string* error) {
  m_lines.clear();
  std::istringstream in(text);
  std::string raw;
  int32_t number = 0;
  // Lines gather here and move to m_lines at the end, so a failure half way leaves the script
  // empty.
  std::vector<PadScriptLine> lines;
  auto fail = [&](const std::string& what) {
    if (error != nullptr) *error = "line " + std::to_string(number) + ": " + what;
    return false;
  };
  while (std::getline(in, raw)) {
    ++number;
    const size_t hash = raw.find('#');
    if (hash != std::string::npos) raw.resize(hash);
    std::istringstream words(raw);
    std::string word;
    if (!(words >> word)) continue;
    PadScriptLine line;
    char* end = nullptr;
    const long long frame = std::strtoll(word.c_str(), &end, 10);
    if (end == nullptr || *end != '\0' || frame < 0) return fail("a frame number first");
    // The lookup in At stops at the first later frame, so it depends on this order.
    if (!lines.empty() && frame <= lines.back().frame) return fail("frames must rise");
    line.frame = frame;
    while (words >> word) {
      const size_t equals = word.find('=');
      if (equals != std::string::npos) {
        const std::string name = word.substr(0, equals);
        int32_t stick = -1;
        for (int32_t i = 0; i < 4; ++i) {
          if (name == kPadScriptSticks[i]) stick = i;
        }
        if (stick < 0) return fail("unknown stick '" + name + "'");
        if (!PadScriptNumber(word.substr(equals + 1), &line.sticks[stick])) {
          return fail("stick '" + name + "' needs a number from -1 to 1");
        }
        continue;
      }
      uint32_t button = kPadScriptButtonCount;
      for (uint32_t i = 0; i < kPadScriptButtonCount; ++i) {
        if (word == kPadScriptButtons[i].name) button = i;
      }
      if (button == kPadScriptButtonCount) return fail("unknown button '" + word + "'");
      // Naming a button twice changes nothing, whereas a stick given twice keeps its last value.
      line.buttons |= 1u << button;
    }
    lines.push_back(line);
  }
  if (lines.empty()) return fail("no pad states");
  m_lines = std::move(lines);
  return true;
}

// With lines at frames 10 and 40, frame 9 gives null, 10 to 39 the first line and 40 onwards the
// second, which then stays in force. The pointer is valid until the next Parse.
const PadScriptLine* PadScript::At(int64_t frame) const {
  const PadScriptLine* found = nullptr;
  for (const PadScriptLine& line : m_lines) {
    if (line.frame > frame) break;
    found = &line;
  }
  return found;
}

std::unique_ptr<PadState> MakeScriptedPad(std::shared_ptr<const PadScript> script) {
  auto pad = std::make_unique<PadState>();
  pad->Attach(kPadScriptFirstOutput, kPadScriptChannels);
  pad->AddFilter(std::make_unique<PadScriptSource>(std::move(script)));
  for (uint32_t i = 0; i < 4; ++i) {
    pad->Add<SplitFilter>(i, 0, kPadScriptStickChannels[i][0], kPadScriptStickChannels[i][1]);
  }
  for (uint32_t i = 0; i < kPadScriptButtonCount; ++i) {
    pad->Add<CopyFilter>(kPadScriptRawButtons + i, kPadScriptButtons[i].channel);
  }
  return pad;
}

bool TestPadScript_Install(const char* path) {
  std::ifstream file(path != nullptr ? path : "");
  std::string error = "cannot be read";
  auto script = std::make_shared<PadScript>();
  bool ok = false;
  if (file) {
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    ok = script->Parse(text, &error);
  }
  if (!ok) {
    PRINT_print(kPrintChannelGeneral, "ERROR: AGFX_TEST_PAD_SCRIPT - '%s' %s: no pad\n",
                path != nullptr ? path : "", error.c_str());
    // A failed install also removes a builder set by an earlier one.
    Controller::Get().SetPadBuilder(nullptr);
    return false;
  }
  std::shared_ptr<const PadScript> shared = script;
  // The builder's copy of the pointer keeps the script alive after this function returns.
  Controller::Get().SetPadBuilder([shared](uint32_t) { return MakeScriptedPad(shared); });
  return true;
}

void TestPadScript_InstallFromEnvironment() {
#if defined(AGFX_TEST_HOOKS)
  const char* path = std::getenv("AGFX_TEST_PAD_SCRIPT");
  // An unset or empty variable leaves the controller's builder as it is.
  if (path != nullptr && path[0] != '\0') TestPadScript_Install(path);
#endif
}
