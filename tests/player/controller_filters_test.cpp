// The controller's pad state and its button filters, driven frame by frame at 60 frames per
// second (the pad's own clock, never the machine's), also after a million seconds of pad
// time; and the controller's slots, ports, configuration and reads without a pad.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "player/controller.h"

namespace {

constexpr double kPadFrame = 1.0 / 60.0;
constexpr uint32_t kPadIn = 0;
constexpr uint32_t kPadShift = 1;
constexpr uint32_t kPadOutA = 4;
constexpr uint32_t kPadOutB = 5;
constexpr uint32_t kPadChannels = 8;

// One frame's raw input and what the two outputs read after the update.
struct PadFrame {
  uint16_t in = 0;
  uint16_t shift = 0;
};
struct PadOut {
  uint16_t a = 0;
  uint16_t b = 0;
  double time = 0.0;
};

class PadRun {
 public:
  explicit PadRun(double startTime = 0.0) {
    pad.Attach(4, kPadChannels);
    pad.SetTime(startTime);
  }
  PadOut Step(uint16_t in, uint16_t shift = 0) {
    pad.Set(kPadIn, in);
    pad.Set(kPadShift, shift);
    pad.Update(kPadFrame);
    return PadOut{pad.Get(kPadOutA), pad.Get(kPadOutB), pad.Time()};
  }
  std::vector<PadOut> Run(const std::vector<PadFrame>& frames) {
    std::vector<PadOut> out;
    for (const PadFrame& f : frames) out.push_back(Step(f.in, f.shift));
    return out;
  }
  std::vector<PadOut> Hold(uint16_t value, int frames) {
    return Run(std::vector<PadFrame>(static_cast<size_t>(frames), PadFrame{value, 0}));
  }
  PadState pad;
};

std::vector<PadFrame> PadHeld(uint16_t value, int frames) {
  return std::vector<PadFrame>(static_cast<size_t>(frames), PadFrame{value, 0});
}
std::vector<PadFrame> PadThen(std::vector<PadFrame> a, const std::vector<PadFrame>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PadStateTest, AttachClearsUpdateClearsOnlyOutputsAndAdvancesTime) {
  PadState pad;
  pad.Attach(2, 4);
  EXPECT_EQ(pad.Count(), 4u);
  for (uint32_t c = 0; c < 4; ++c) pad.Set(c, static_cast<uint16_t>(10 + c));
  pad.Update(0.5);
  EXPECT_EQ(pad.Get(0), 10);
  EXPECT_EQ(pad.Get(1), 11);
  EXPECT_EQ(pad.Get(2), 0);
  EXPECT_EQ(pad.Get(3), 0);
  EXPECT_DOUBLE_EQ(pad.Time(), 0.5);
  // Out of range: reads 0, takes no write, and a filter naming such a channel is refused.
  pad.Set(4, 9);
  EXPECT_EQ(pad.Get(4), 0);
  EXPECT_EQ(pad.Add<CopyFilter>(0, 4), nullptr);
  EXPECT_EQ(pad.Add<SplitFilter>(9, 0, 2, 3), nullptr);
  EXPECT_EQ(pad.FilterCount(), 0u);
  EXPECT_NE(pad.Add<CopyFilter>(0, 3), nullptr);
  EXPECT_EQ(pad.FilterCount(), 1u);
}

TEST(PadStateTest, FiltersRunInListOrderSoAChainFeedsForward) {
  PadRun run;
  // in -> press edge -> ch 6 -> copy -> out A: the copy sees the edge of the same frame.
  ASSERT_NE(run.pad.Add<PressEdgeFilter>(kPadIn, 6), nullptr);
  ASSERT_NE(run.pad.Add<CopyFilter>(6, kPadOutA), nullptr);
  const std::vector<PadOut> out = run.Hold(7, 3);
  EXPECT_EQ(out[0].a, 7);
  EXPECT_EQ(out[1].a, 0);
  EXPECT_EQ(out[2].a, 0);
}

// The simple kinds: a frame sequence of (in, shift) and the outputs (A, B) of each frame.
struct SimpleFilterCase {
  const char* name;
  std::function<ButtonFilter*(PadState&)> make;
  std::vector<PadFrame> in;
  std::vector<std::pair<uint16_t, uint16_t>> expected;
};

TEST(ButtonFilterTest, SimpleKindsFrameByFrame) {
  bool allow = false;
  const std::vector<SimpleFilterCase> cases = {
      {"copy", [](PadState& p) { return p.Add<CopyFilter>(kPadIn, kPadOutA); },
       {{0, 0}, {5, 0}, {0, 0}},
       {{0, 0}, {5, 0}, {0, 0}}},
      {"toggle flips on every frame the input is set",
       [](PadState& p) { return p.Add<ToggleFilter>(kPadIn, kPadOutA, kPadOutB, 3); },
       {{0, 0}, {1, 0}, {0, 0}, {1, 0}, {1, 0}},
       {{3, 0}, {0, 3}, {0, 3}, {3, 0}, {0, 3}}},
      {"conditional toggle only while its predicate holds",
       [&allow](PadState& p) {
         return p.Add<ConditionalToggleFilter>(kPadIn, kPadOutA, kPadOutB, 3,
                                               [&allow] { return allow; });
       },
       {{1, 0}, {1, 0}},
       {{0, 0}, {0, 0}}},
      {"press edge",
       [](PadState& p) { return p.Add<PressEdgeFilter>(kPadIn, kPadOutA); },
       {{4, 0}, {4, 0}, {0, 0}, {6, 0}},
       {{4, 0}, {0, 0}, {0, 0}, {6, 0}}},
      {"release edge gives the last held value",
       [](PadState& p) { return p.Add<ReleaseEdgeFilter>(kPadIn, kPadOutA); },
       {{4, 0}, {9, 0}, {0, 0}, {0, 0}},
       {{0, 0}, {0, 0}, {9, 0}, {0, 0}}},
      {"shift",
       [](PadState& p) { return p.Add<ShiftFilter>(kPadIn, kPadShift, kPadOutA, kPadOutB); },
       {{8, 0}, {8, 1}, {0, 1}},
       {{8, 0}, {0, 8}, {0, 0}}},
      {"threshold on the signed value",
       [](PadState& p) { return p.Add<ThresholdFilter>(kPadIn, kPadOutA, 100); },
       {{100, 0}, {101, 0}, {0xFFFF, 0}},
       {{0, 0}, {1, 0}, {0, 0}}},
      {"set level",
       [](PadState& p) { return p.Add<SetLevelFilter>(kPadIn, kPadOutA, 255); },
       {{0, 0}, {1, 0}},
       {{0, 0}, {255, 0}}},
      {"split around the limit",
       [](PadState& p) { return p.Add<SplitFilter>(kPadIn, 10, kPadOutA, kPadOutB); },
       {{30, 0}, {10, 0}, {0xFFFE, 0}},  // 0xFFFE is -2
       {{20, 0}, {0, 0}, {0, 12}}},
  };
  for (const SimpleFilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    PadRun run;
    ASSERT_NE(c.make(run.pad), nullptr);
    const std::vector<PadOut> out = run.Run(c.in);
    ASSERT_EQ(out.size(), c.expected.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].a, c.expected[i].first) << "frame " << i + 1;
      EXPECT_EQ(out[i].b, c.expected[i].second) << "frame " << i + 1;
    }
  }
}

TEST(ButtonFilterTest, ResetPutsTheStatefulKindsBackAtRest) {
  PadRun run;
  ToggleFilter* toggle = run.pad.Add<ToggleFilter>(kPadIn, kPadOutA, kPadOutB, 1);
  ASSERT_NE(toggle, nullptr);
  run.Step(1);
  EXPECT_TRUE(toggle->On());
  run.pad.ResetAll();
  EXPECT_FALSE(toggle->On());
  // A press edge that is held re-fires after a reset.
  PadRun edge;
  ASSERT_NE(edge.pad.Add<PressEdgeFilter>(kPadIn, kPadOutA), nullptr);
  EXPECT_EQ(edge.Step(2).a, 2);
  EXPECT_EQ(edge.Step(2).a, 0);
  edge.pad.ResetAll();
  EXPECT_EQ(edge.Step(2).a, 2);
}

// The frames (1-based) at which the auto-repeat of a button held from the start must fire:
// frames 1 and 2, the first frame past firstDelay after frame 3, then the first frame past
// repeatDelay after each output.
std::vector<int> AutoRepeatExpected(const std::vector<PadOut>& out, double first, double repeat) {
  std::vector<int> frames = {1, 2};
  double next = out[2].time + first;
  for (size_t i = 3; i < out.size(); ++i) {
    if (out[i].time > next) {
      frames.push_back(static_cast<int>(i) + 1);
      next = out[i].time + repeat;
    }
  }
  return frames;
}

std::vector<int> FramesWithOutput(const std::vector<PadOut>& out, bool channelB = false) {
  std::vector<int> frames;
  for (size_t i = 0; i < out.size(); ++i) {
    if ((channelB ? out[i].b : out[i].a) != 0) frames.push_back(static_cast<int>(i) + 1);
  }
  return frames;
}

class PadTimeTest : public ::testing::TestWithParam<double> {};

TEST_P(PadTimeTest, AutoRepeatHalfASecondThenATenth) {
  PadRun run(GetParam());
  ASSERT_NE(run.pad.Add<AutoRepeatFilter>(kPadIn, kPadOutA, 0.5, 0.1), nullptr);
  const std::vector<PadOut> out = run.Hold(1, 120);
  const std::vector<int> fired = FramesWithOutput(out);
  EXPECT_EQ(fired, AutoRepeatExpected(out, 0.5, 0.1));
  // Two frames, one after 0.5 s, then a repeat on the first frame past each 0.1 s (six or
  // seven frames) until 2 s.
  ASSERT_GE(fired.size(), 14u);
  EXPECT_LE(fired.size(), 18u);
  EXPECT_GE(fired[2], 33);
  EXPECT_LE(fired[2], 35);
  // Released, it starts again with two frames.
  run.Step(0);
  const std::vector<PadOut> again = run.Hold(1, 3);
  EXPECT_EQ(FramesWithOutput(again), (std::vector<int>{1, 2}));
}

TEST_P(PadTimeTest, HoldTapsOnAnEarlyReleaseAndHoldsAfterTheHoldTime) {
  {
    PadRun run(GetParam());
    ASSERT_NE(run.pad.Add<HoldFilter>(kPadIn, kPadOutA, kPadOutB, 0.3), nullptr);
    const std::vector<PadOut> out = run.Run(PadThen(PadHeld(1, 6), PadHeld(0, 30)));
    EXPECT_EQ(FramesWithOutput(out), (std::vector<int>{7}));  // the tap, once, on release
    EXPECT_EQ(out[6].a, 1);
    EXPECT_TRUE(FramesWithOutput(out, true).empty());
  }
  {
    PadRun run(GetParam());
    ASSERT_NE(run.pad.Add<HoldFilter>(kPadIn, kPadOutA, kPadOutB, 0.3), nullptr);
    const std::vector<PadOut> out = run.Run(PadThen(PadHeld(5, 60), PadHeld(0, 10)));
    EXPECT_TRUE(FramesWithOutput(out).empty());  // no tap
    const std::vector<int> held = FramesWithOutput(out, true);
    ASSERT_FALSE(held.empty());
    // Every frame from 0.3 s after the press to the release.
    EXPECT_GE(held.front(), 18);
    EXPECT_LE(held.front(), 20);
    EXPECT_EQ(held.back(), 60);
    EXPECT_EQ(held.size(), static_cast<size_t>(60 - held.front() + 1));
    EXPECT_EQ(out[59].b, 5);
  }
}

TEST_P(PadTimeTest, DoubleTapSingleTapAndLongPress) {
  const auto make = [](PadRun& run) {
    return run.pad.Add<DoubleTapFilter>(kPadIn, kPadOutA, kPadOutB, 0.25, 0, 100);
  };
  {
    PadRun run(GetParam());
    ASSERT_NE(make(run), nullptr);
    const std::vector<PadOut> out = run.Run(
        PadThen(PadThen(PadThen(PadHeld(0, 1), PadHeld(200, 3)), PadThen(PadHeld(0, 3), PadHeld(200, 3))),
                PadHeld(0, 20)));
    EXPECT_EQ(FramesWithOutput(out), (std::vector<int>{12}));
    EXPECT_EQ(out[11].a, 100);
    EXPECT_TRUE(FramesWithOutput(out, true).empty());
  }
  {
    PadRun run(GetParam());
    ASSERT_NE(make(run), nullptr);
    const std::vector<PadOut> out =
        run.Run(PadThen(PadThen(PadHeld(0, 1), PadHeld(200, 3)), PadHeld(0, 30)));
    EXPECT_TRUE(FramesWithOutput(out).empty());
    const std::vector<int> other = FramesWithOutput(out, true);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(out[static_cast<size_t>(other[0] - 1)].b, 100);
    // The window runs from the release (frame 5).
    EXPECT_GE(out[static_cast<size_t>(other[0] - 1)].time, out[4].time + 0.25 - 1e-9);
  }
  {
    PadRun run(GetParam());
    ASSERT_NE(make(run), nullptr);
    const std::vector<PadOut> out = run.Run(PadThen(PadHeld(0, 1), PadHeld(300, 40)));
    const std::vector<int> other = FramesWithOutput(out, true);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(out[static_cast<size_t>(other[0] - 1)].b, 300);
  }
}

TEST_P(PadTimeTest, PressAndHoldTwiceNeedsTheRestTheShortPressAndTheGap) {
  const auto make = [](PadRun& run) {
    return run.pad.Add<PressHoldTwiceFilter>(kPadIn, kPadOutA, 0.2, 0.2, 0.2, 0, 100);
  };
  {
    PadRun run(GetParam());
    ASSERT_NE(make(run), nullptr);
    const std::vector<PadOut> out = run.Run(PadThen(
        PadThen(PadThen(PadHeld(0, 30), PadHeld(200, 5)), PadHeld(0, 5)), PadHeld(200, 20)));
    // The second press's first frame arms it; every frame after gives output.
    std::vector<int> expected;
    for (int f = 42; f <= 60; ++f) expected.push_back(f);
    EXPECT_EQ(FramesWithOutput(out), expected);
    EXPECT_EQ(out[59].a, 200);
    EXPECT_EQ(run.Step(0).a, 0);
  }
  const std::vector<std::vector<PadFrame>> refused = {
      // No rest before the first press.
      PadThen(PadThen(PadHeld(200, 5), PadHeld(0, 5)), PadHeld(200, 20)),
      // A first press held past B.
      PadThen(PadThen(PadThen(PadHeld(0, 30), PadHeld(200, 20)), PadHeld(0, 5)),
              PadHeld(200, 20)),
      // A gap longer than C.
      PadThen(PadThen(PadThen(PadHeld(0, 30), PadHeld(200, 5)), PadHeld(0, 20)),
              PadHeld(200, 20)),
  };
  for (size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(i);
    PadRun run(GetParam());
    ASSERT_NE(make(run), nullptr);
    EXPECT_TRUE(FramesWithOutput(run.Run(refused[i])).empty());
  }
}

TEST_P(PadTimeTest, FirstAndRepeat) {
  PadRun run(GetParam());
  ASSERT_NE(run.pad.Add<FirstRepeatFilter>(kPadIn, kPadOutA, kPadOutB), nullptr);
  const std::vector<PadOut> out =
      run.Run(PadThen(PadThen(PadHeld(3, 4), PadHeld(0, 2)), PadHeld(3, 2)));
  EXPECT_EQ(FramesWithOutput(out), (std::vector<int>{1, 7}));
  EXPECT_EQ(FramesWithOutput(out, true), (std::vector<int>{2, 3, 4, 8}));
}

TEST_P(PadTimeTest, DelayedHoldPressOnceThenHeldOnce) {
  {
    PadRun run(GetParam());
    ASSERT_NE(run.pad.Add<DelayedHoldFilter>(kPadIn, kPadOutA, kPadOutB, 0.3), nullptr);
    const std::vector<PadOut> out = run.Run(PadThen(PadHeld(4, 60), PadHeld(0, 2)));
    EXPECT_EQ(FramesWithOutput(out), (std::vector<int>{1}));
    const std::vector<int> held = FramesWithOutput(out, true);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_GE(held[0], 18);
    EXPECT_LE(held[0], 20);
    EXPECT_GE(out[static_cast<size_t>(held[0] - 1)].time, out[0].time + 0.3 - 1e-9);
  }
  {
    PadRun run(GetParam());
    ASSERT_NE(run.pad.Add<DelayedHoldFilter>(kPadIn, kPadOutA, kPadOutB, 0.3), nullptr);
    const std::vector<PadOut> out =
        run.Run(PadThen(PadThen(PadHeld(4, 6), PadHeld(0, 2)), PadHeld(4, 6)));
    EXPECT_EQ(FramesWithOutput(out), (std::vector<int>{1, 9}));
    EXPECT_TRUE(FramesWithOutput(out, true).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Start, PadTimeTest, ::testing::Values(0.0, 1.0e6));

TEST(ButtonFilterTest, APressAtPadTimeZeroIsAStartedPress) {
  // The first update lands exactly on 0.0: the press has started there, and its release is a
  // tap (a start of 0.0 is not "no press").
  PadRun run(-kPadFrame);
  ASSERT_NE(run.pad.Add<HoldFilter>(kPadIn, kPadOutA, kPadOutB, 0.3), nullptr);
  EXPECT_EQ(run.Step(1).time, 0.0);
  run.Step(1);
  EXPECT_EQ(run.Step(0).a, 1);
  PadRun delayed(-kPadFrame);
  ASSERT_NE(delayed.pad.Add<DelayedHoldFilter>(kPadIn, kPadOutA, kPadOutB, 0.04), nullptr);
  delayed.Step(1);  // at 0.0
  delayed.Step(1);
  delayed.Step(1);
  // Held past 0.0 + 0.04: the start of 0.0 was kept, not taken again a frame later.
  EXPECT_EQ(delayed.Step(1).b, 1);
}

// ---- the controller ----

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { Controller::Get().ResetForTest(); }
  void TearDown() override { Controller::Get().ResetForTest(); }
};

TEST_F(ControllerTest, ConstructionStateAndSlots) {
  Controller& c = Controller::Get();
  EXPECT_EQ(c.Configuration(), 4u);
  EXPECT_EQ(c.FlagByte(), 1);
  EXPECT_EQ(c.ActiveSlotCount(), 0);
  EXPECT_TRUE(c.AnyInput());
  c.SetSlotPort(1, 2);
  EXPECT_EQ(c.ActiveSlotCount(), 0);  // slot 0 still has none
  c.SetSlotPort(0, 0);
  EXPECT_EQ(c.ActiveSlotCount(), 1);  // at most one
  c.SetSlotPort(0, Controller::kNoPort);
  EXPECT_EQ(c.ActiveSlotCount(), 0);
  // Out of range: nothing written.
  c.SetSlotPort(32, 0);
  c.SetSlotPort(0, 4);
  EXPECT_EQ(c.GetSlotPort(0), Controller::kNoPort);
  EXPECT_EQ(c.GetSlotPort(32), Controller::kNoPort);
}

TEST_F(ControllerTest, PortReadiness) {
  Controller& c = Controller::Get();
  EXPECT_EQ(Controller::GetPortStatus(4), -1);
  EXPECT_EQ(Controller::GetPortStatus(-1), -1);
  EXPECT_FALSE(Controller::IsSlotPortReady(0));
  c.SetSlotPort(0, 0);
  EXPECT_FALSE(Controller::IsSlotPortReady(0));
  Controller::SetPortStatus(0, Controller::kPortReady);
  EXPECT_TRUE(Controller::IsSlotPortReady(0));
  Controller::SetPortStatus(1, Controller::kPortReady);
  c.SetSlotPort(1, 1);
  EXPECT_FALSE(Controller::IsSlotPortReady(1));  // only port 0
  EXPECT_FALSE(Controller::IsSlotPortReady(40));
}

TEST_F(ControllerTest, ReadsAreZeroWithoutAPadAndBoundedWithOne) {
  Controller& c = Controller::Get();
  for (uint32_t channel : {0u, 0x50u, 0xFFFFu}) EXPECT_EQ(c.GetButtonValue(0, channel), 0);
  auto pad = std::make_unique<PadState>();
  pad->Attach(0x61, 0x61);
  pad->Set(0x4B, 0xFF80);  // -128
  c.AttachPadState(std::move(pad));
  EXPECT_EQ(c.GetButtonValue(0, 0x4B), -128);
  EXPECT_EQ(c.GetButtonValue(0, 0x61), 0);
  EXPECT_EQ(c.GetButtonValue(32, 0x4B), 0);
  EXPECT_EQ(c.GetButtonValue(-1, 0x4B), 0);
}

TEST_F(ControllerTest, AConfigurationChangeDestroysThePadAndItsFilters) {
  Controller& c = Controller::Get();
  auto pad = std::make_unique<PadState>();
  pad->Attach(2, 4);
  ASSERT_NE(pad->Add<PressEdgeFilter>(0, 2), nullptr);
  pad->Set(0, 1);
  pad->Update(kPadFrame);
  c.AttachPadState(std::move(pad));
  EXPECT_EQ(c.GetButtonValue(0, 2), 1);
  Controller::ResetFilters();
  c.CurrentPadState()->Update(kPadFrame);
  EXPECT_EQ(c.GetButtonValue(0, 2), 1);  // re-armed by the reset
  Controller::SetConfiguration(0, 2);
  EXPECT_EQ(c.Configuration(), 2u);
  EXPECT_EQ(c.CurrentPadState(), nullptr);
  EXPECT_EQ(c.GetButtonValue(0, 2), 0);
  Controller::ResetFilters();  // nothing to reset
}

}  // namespace
