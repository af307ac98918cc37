// The scripted pad of test builds: its script's lines and refusals, the filter chain that
// turns it into the player input's channels frame by frame, its installation from a file
// (one ERROR line and no pad for a bad one), and a real player walking and firing through it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/print.h"
#include "player/controller.h"
#include "player/player.h"
#include "player/player_base.h"
#include "player/player_services.h"
#include "player/test_pad_script.h"

namespace {

// A line's values last until the next line's frame and don't carry over: the bare 60 releases what
// 30 set. Comment and blank lines aren't counted, which leaves three.
TEST(PadScriptTest, LinesHoldFromTheirFrameOn) {
  PadScript script;
  std::string error;
  ASSERT_TRUE(script.Parse("# walk, then shoot\n"
                           "0 forward=1\n"
                           "\n"
                           "30 forward=0.5 yaw=-0.25 fire   # and turn\n"
                           "60\n",
                           &error))
      << error;
  EXPECT_EQ(script.LineCount(), 3u);
  EXPECT_FLOAT_EQ(script.At(0)->sticks[0], 1.0f);
  EXPECT_FLOAT_EQ(script.At(29)->sticks[0], 1.0f);
  EXPECT_FLOAT_EQ(script.At(30)->sticks[3], -0.25f);
  EXPECT_EQ(script.At(30)->buttons, 1u);  // fire is the first button
  EXPECT_EQ(script.At(1000)->buttons, 0u);
  PadScript late;
  ASSERT_TRUE(late.Parse("5 jump\n", &error));
  // Before the first line's frame there is no state at all, so callers get null and not a released
  // pad.
  EXPECT_EQ(late.At(4), nullptr);
}

// Frames must be plain decimal, not negative, and rising from line to line, so a second 0 is
// refused. Stick values must be numbers within range, and unknown words are errors. A text without
// any frame line is refused too.
TEST(PadScriptTest, MalformedScriptsAreRefusedWithTheirLine) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"", "line 0"},
      {"# only a comment\n", "line 1"},
      {"forward=1\n", "line 1"},
      {"0\n0 fire\n", "line 2"},
      {"0\n10 shoot\n", "line 2"},
      {"0 forward=2\n", "line 1"},
      {"0 forward=nan\n", "line 1"},
      {"0 forward=\n", "line 1"},
      {"0 sideways=0.5\n", "line 1"},
      {"-1 fire\n", "line 1"},
      {"0x10 fire\n", "line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PadScript script;
    std::string error;
    EXPECT_FALSE(script.Parse(c.text, &error));
    // rfind with position 0 matches only at the start, so the message has to open with the line
    // number.
    EXPECT_EQ(error.rfind(c.line, 0), 0u) << error;
    EXPECT_EQ(script.LineCount(), 0u);
  }
}

// Each stick direction has its own channel, holding the size of the deflection times 128:
// strafe=-0.5 gives 64 on 0x45 and 0 on its opposite, 0x46. Buttons read 1 while held.
TEST(PadScriptTest, TheChainGivesTheInputChannels) {
  auto script = std::make_shared<PadScript>();
  ASSERT_TRUE(script->Parse("0 forward=1 strafe=-0.5 pitch=0.25 yaw=-1 fire aim lean_right\n"
                            "2\n",
                            nullptr));
  std::unique_ptr<PadState> pad = MakeScriptedPad(script);
  // The first update plays frame 0, so the third one below reaches the script's line for frame 2.
  pad->Update(1.0 / 60.0);
  EXPECT_EQ(pad->Get(0x47), 128);
  EXPECT_EQ(pad->Get(0x48), 0);
  EXPECT_EQ(pad->Get(0x45), 64);  // strafe left
  EXPECT_EQ(pad->Get(0x46), 0);
  EXPECT_EQ(pad->Get(0x49), 32);
  EXPECT_EQ(pad->Get(0x4C), 128);
  EXPECT_EQ(pad->Get(0x50), 1);
  EXPECT_EQ(pad->Get(0x54), 1);
  EXPECT_EQ(pad->Get(0x60), 1);
  EXPECT_EQ(pad->Get(0x4E), 0);
  pad->Update(1.0 / 60.0);
  EXPECT_EQ(pad->Get(0x50), 1);
  pad->Update(1.0 / 60.0);  // frame 2: everything released
  for (uint32_t c = 0x40; c < 0x61; ++c) EXPECT_EQ(pad->Get(c), 0) << c;
}

// The controller and the print settings are shared by the whole process, so both are set up before
// each test and put back after it. Console and general channel are switched on because the error
// line is looked for in the captured standard output.
class PadScriptInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    Controller::Get().ResetForTest();
    consoleWasOn_ = PRINT_getdevice(kPrintDeviceConsole);
    PRINT_setdevice(kPrintDeviceConsole, true);
    PRINT_setchannel(kPrintChannelGeneral, true);
    // The process id keeps test processes running at the same time from overwriting each other's
    // script.
    path_ = std::filesystem::temp_directory_path() /
            ("agfx_pad_script_" + std::to_string(::getpid()) + ".txt");
  }
  void TearDown() override {
    PRINT_setchannel(kPrintChannelGeneral, false);
    PRINT_setdevice(kPrintDeviceConsole, consoleWasOn_);
    std::filesystem::remove(path_);
    Controller::Get().ResetForTest();
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before Install
  // reads it.
  void Write(const std::string& text) { std::ofstream(path_) << text; }
  std::string Install() {
    testing::internal::CaptureStdout();
    TestPadScript_Install(path_.c_str());
    return testing::internal::GetCapturedStdout();
  }

  std::filesystem::path path_;
  bool consoleWasOn_ = false;
};

TEST_F(PadScriptInstall, ABadScriptGivesOneErrorAndNoPad) {
  for (const char* text : {"0 fire\n1 warp\n", ""}) {
    Write(text);
    const std::string out = Install();
    // ERROR at position 0 and no second one after it means exactly one error, with nothing printed
    // ahead of it.
    EXPECT_EQ(out.find("ERROR"), 0u) << out;
    EXPECT_EQ(out.find("ERROR", 1), std::string::npos) << out;
    EXPECT_EQ(Controller::Get().CurrentPadState(), nullptr);
    // Changing the configuration rebuilds the pad, and after a refused script that must not bring
    // one into being.
    Controller::SetConfiguration(0, 2);
    EXPECT_EQ(Controller::Get().CurrentPadState(), nullptr);
  }
  std::filesystem::remove(path_);
  EXPECT_NE(Install().find("cannot be read"), std::string::npos);
}

TEST_F(PadScriptInstall, AGoodScriptDrivesARealPlayerThroughTheController) {
  Write("0 forward=1 yaw=0.5 fire\n3 crouch\n4\n");
  EXPECT_EQ(Install(), "");
  ASSERT_NE(Controller::Get().CurrentPadState(), nullptr);
  // A configuration change rebuilds it from its first frame.
  Controller::SetConfiguration(0, 0);
  ASSERT_NE(Controller::Get().CurrentPadState(), nullptr);

  // Counts the calls the input makes on the player, in place of real firing and stance changes.
  class FiringPlayer : public CPlayer {
   public:
    void Fire() override { ++fired; }
    bool ChangeStance(int32_t stance, bool) override {
      stances.push_back(stance);
      return true;
    }
    int32_t fired = 0;
    std::vector<int32_t> stances;
  };
  PlayerServices services;
  SetPlayerServices(&services);
  {
    // The inner scope destroys the player while the services it may use are still set; they are
    // cleared only afterwards.
    FiringPlayer player;
    player.SetInput(new CPlayerInput(0));
    for (int frame = 0; frame < 6; ++frame) {
      // The pad has to advance first, since the input then reads the channels of that frame. In
      // the other order the checks on frame 0 would see no movement.
      Controller::Get().UpdatePad(1.0 / 60.0);
      player.GetInput()->Update(&player, 1.0f);
      if (frame == 0) {
        EXPECT_FLOAT_EQ(player.m_moveInput.x, 1.0f);
        EXPECT_FLOAT_EQ(player.m_lookInput[1], 0.5f);
        EXPECT_TRUE(player.TestFlags(PlayerFlag::kLookInput));
      }
    }
    // Fire is held on frames 0, 1 and 2 and calls Fire on each, giving 3. Crouch is held on frame
    // 3 alone and gives one stance change. Frames 4 and 5 play the bare last line, so movement and
    // the look flag must be back to nothing.
    EXPECT_EQ(player.fired, 3);
    EXPECT_EQ(player.stances, (std::vector<int32_t>{1}));
    EXPECT_EQ(player.m_moveInput.x, 0.0f);
    EXPECT_FALSE(player.TestFlags(PlayerFlag::kLookInput));
  }
  SetPlayerServices(nullptr);
}

}  // namespace
