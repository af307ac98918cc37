// Event timers: the order in which timers that run out together fire, starting at or below
// zero, restarting in place and from a handler, the frame's cap, and timers or targets that go
// away while the list or a delivery holds them.

#include "object/entity/event_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "object/entity_probes.h"
#include "object/level/script_system.h"

namespace event_timer_test {
namespace {

using entity_probes::EntityTest;
using entity_probes::Journal;
using entity_probes::Lines;
using entity_probes::ProbeReceiver;

using EventTimerTest = EntityTest;

// Checks the global list of running timers, using the journal lines of the targets to see what
// fired and in what order. StartTimer puts an idle timer at the end of the list; AdvanceTimers
// first takes the ticks off the running timers and then fires, in list order, those that reached
// zero or less. ScriptSystem_Step advances the same list for one frame after limiting the ticks.
// Because the list is shared, EntityTest empties it around a test. The last test repeats the rules
// in a plain vector and compares the two.
TEST_F(EventTimerTest, TimersThatRunOutTogetherFireInListOrderAfterAllAreAdvanced) {
  ProbeReceiver target("T");
  CEventTimer a, b, c;
  a.StartTimer(3.0f, 1, &target);  // runs out later within the frame than b, but stands first
  b.StartTimer(1.0f, 2, &target);
  c.StartTimer(9.0f, 3, &target);
  std::vector<float> cLeftWhenFired;
  target.onEvent = [&](const CMessage&) { cLeftWhenFired.push_back(c.TimeLeft()); };
  // Leaves -1, -3 and 5 ticks. The place in the list, not how far a timer is below zero, decides
  // who fires first.
  AdvanceTimers(4.0f);
  EXPECT_EQ(TakeJournal(), (Lines{"T:1", "T:2"}));
  EXPECT_EQ(cLeftWhenFired, (std::vector<float>{5.0f, 5.0f})) << "all advanced before any fires";
  EXPECT_FALSE(a.IsActive());
  EXPECT_FALSE(b.IsActive());
  EXPECT_TRUE(c.IsActive());
  EXPECT_EQ(ActiveTimerCount(), 1);
}

TEST_F(EventTimerTest, RestartingARunningTimerKeepsItsPlace) {
  ProbeReceiver target("T");
  CEventTimer a, b;
  a.StartTimer(5.0f, 1, &target);
  b.StartTimer(5.0f, 2, &target);
  // If the restart moved the timer to the end of the list, T:2 would come before T:11 below.
  a.StartTimer(2.0f, 11, nullptr);  // null keeps the target
  EXPECT_EQ(a.Target(), &target);
  AdvanceTimers(1.0f);
  EXPECT_TRUE(Journal().empty());
  // Takes a from 1 to -3 and b from 4 to exactly 0, which already counts as run out.
  AdvanceTimers(4.0f);
  EXPECT_EQ(TakeJournal(), (Lines{"T:11", "T:2"}));
}

TEST_F(EventTimerTest, ATimeNotAboveZeroStopsTheTimerAndFiresItAtOnce) {
  // NaN belongs with these values because it does not compare greater than zero.
  for (float ticks : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(ticks);
    ProbeReceiver target("T");
    CEventTimer timer;
    timer.StartTimer(10.0f, 1, &target);
    // -1 would mean that no message came; 0 means the timer was already inactive when its message
    // arrived.
    int activeWhenFired = -1;
    target.onEvent = [&](const CMessage&) { activeWhenFired = timer.IsActive(); };
    timer.StartTimer(ticks, 4, nullptr);
    EXPECT_EQ(TakeJournal(), (Lines{"T:4"}));
    EXPECT_EQ(activeWhenFired, 0);
    EXPECT_EQ(ActiveTimerCount(), 0);
  }
}

TEST_F(EventTimerTest, StoppingATimerThatRanOutInTheSameCallDoesNotHoldItsMessage) {
  ProbeReceiver first("F"), second("S");
  CEventTimer a, b;
  a.StartTimer(1.0f, 1, &first);
  b.StartTimer(1.0f, 2, &second);
  // That b has run out is settled before F hears its message, so this stop comes too late to hold
  // back S:2.
  first.onEvent = [&](const CMessage&) { b.Stop(); };
  AdvanceTimers(1.0f);
  EXPECT_EQ(TakeJournal(), (Lines{"F:1", "S:2"}));
}

TEST_F(EventTimerTest, AHandlerThatRestartsItsTimerCountsFromTheNextFrame) {
  ProbeReceiver target("T");
  CEventTimer timer;
  // Were the restarted timer to lose a tick in the frame that fired it, the second message would
  // come in frame 7 instead of 8.
  target.onEvent = [&](const CMessage&) { timer.StartTimer(5.0f, 2, nullptr); };
  timer.StartTimer(2.5f, 1, &target);
  std::vector<int> firedAtFrame;
  for (int frame = 1; frame <= 12; ++frame) {
    const int before = target.calls;
    ScriptSystem_Step(1.0f);
    if (target.calls != before) firedAtFrame.push_back(frame);
  }
  // 2.5 ticks run out in frame 3 (0.5 below zero is dropped); 5 more frames each time.
  EXPECT_EQ(firedAtFrame, (std::vector<int>{3, 8}));
  // The timer restarted in frame 8 has lost 4 of its 5 ticks by frame 12. Had the 0.5 below zero
  // been carried over each time, the firing frames would be the same but only 0.5 would be left
  // here.
  EXPECT_FLOAT_EQ(timer.TimeLeft(), 1.0f);
}

// A step takes at most 6 ticks, so 10 and infinity both leave 4 of the 10. Negative and NaN counts
// take nothing off, yet the frame is still counted.
TEST_F(EventTimerTest, TheScriptStepCapsTheTicksAndTakesNoCountAsZero) {
  const struct {
    float ticks;
    float left;  // of a 10-tick timer
  } cases[] = {
      {1.5f, 8.5f}, {6.0f, 4.0f}, {10.0f, 4.0f}, {-2.0f, 10.0f},
      {std::numeric_limits<float>::quiet_NaN(), 10.0f},
      {std::numeric_limits<float>::infinity(), 4.0f},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.ticks);
    ProbeReceiver target("T");
    CEventTimer timer;
    timer.StartTimer(10.0f, 1, &target);
    const uint32_t frames = ScriptSystem_FrameCount();
    ScriptSystem_Step(k.ticks);
    EXPECT_FLOAT_EQ(timer.TimeLeft(), k.left);
    EXPECT_TRUE(timer.IsActive());
    EXPECT_EQ(ScriptSystem_FrameCount(), frames + 1);
  }
}

TEST_F(EventTimerTest, ATargetDestroyedByAnEarlierMessageOfTheSameCallIsSkipped) {
  ProbeReceiver first("F");
  auto second = std::make_unique<ProbeReceiver>("S");
  CEventTimer a, b, c;
  a.StartTimer(1.0f, 1, &first);
  b.StartTimer(1.0f, 2, second.get());
  c.StartTimer(1.0f, 3, second.get());
  // The messages of b and c are both waiting for S when F destroys it, and neither may be
  // delivered.
  first.onEvent = [&](const CMessage&) { second.reset(); };
  AdvanceTimers(2.0f);
  EXPECT_EQ(TakeJournal(), (Lines{"F:1"}));
}

TEST_F(EventTimerTest, ATimerThatGoesAwayLeavesTheList) {
  ProbeReceiver target("T");
  CEventTimer before, after;
  before.StartTimer(1.0f, 1, &target);
  auto middle = std::make_unique<CEventTimer>();
  middle->StartTimer(1.0f, 2, &target);
  after.StartTimer(1.0f, 3, &target);
  // The timer goes while it stands between two others, so the list must close over the gap for the
  // third one to be reached.
  middle.reset();
  EXPECT_EQ(ActiveTimerCount(), 2);
  AdvanceTimers(1.0f);
  EXPECT_EQ(TakeJournal(), (Lines{"T:1", "T:3"}));
}

TEST_F(EventTimerTest, CopiesTakeTimeIdAndTargetButAreNotRunning) {
  ProbeReceiver target("T");
  CEventTimer running;
  running.StartTimer(4.0f, 7, &target);
  CEventTimer copy(running);
  EXPECT_FALSE(copy.IsActive());
  EXPECT_EQ(copy.TimeLeft(), 4.0f);
  EXPECT_EQ(copy.MessageId(), 7u);
  EXPECT_EQ(copy.Target(), &target);

  // Assigning onto a running timer stops it first: left linked, the list would run through a
  // timer that no longer knows it is in it.
  CEventTimer other;
  other.StartTimer(2.0f, 8, &target);
  other = copy;
  EXPECT_FALSE(other.IsActive());
  EXPECT_EQ(ActiveTimerCount(), 1);
  AdvanceTimers(4.0f);
  EXPECT_EQ(TakeJournal(), (Lines{"T:7"}));
}

TEST_F(EventTimerTest, FireAndStopAll) {
  ProbeReceiver target("T");
  CEventTimer idle;
  idle.Fire();  // no target: nothing
  CEventTimer a, b;
  a.StartTimer(1.0f, 1, &target);
  b.StartTimer(1.0f, 2, &target);
  a.Fire();  // whether running or not
  EXPECT_TRUE(a.IsActive());
  StopAllTimers();
  EXPECT_FALSE(a.IsActive());
  EXPECT_FALSE(b.IsActive());
  EXPECT_EQ(ActiveTimerCount(), 0);
  AdvanceTimers(5.0f);
  // The one line comes from the call to Fire. StopAllTimers sends nothing, and the 5 ticks then
  // find an empty list.
  EXPECT_EQ(TakeJournal(), (Lines{"T:1"}));
  b.StartTimer(1.0f, 2, nullptr);
  b.Cancel();
  EXPECT_EQ(ActiveTimerCount(), 0);
}

// A second, plain model of the list: a vector in start order. Random starts, restarts, stops
// and frames with a fixed seed must fire the same messages and leave the same times.
TEST_F(EventTimerTest, RandomUseMatchesAPlainModelOfTheList) {
  constexpr int kCount = 12;
  struct Model {
    bool active = false;
    float left = 0.0f;
    uint32_t id = 0;
  };
  std::vector<Model> model(kCount);
  std::vector<int> order;  // running timers, in the order they were started from inactive
  std::vector<uint32_t> modelFired;
  std::vector<uint32_t> fired;
  ProbeReceiver target("T");
  target.onEvent = [&](const CMessage& m) { fired.push_back(m.GetTypeId()); };
  // Sized once and never grown, because the list links running timers in place and a reallocation
  // would move them.
  std::vector<CEventTimer> timers(kCount);

  // The standard fixes the output of std::mt19937 for a given seed, so a failing step fails again
  // at the same number.
  std::mt19937 random(1234);
  // The values are multiples of 0.5, so the subtractions are exact and the times left can be
  // compared for equality.
  const float times[] = {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f, 3.5f, 6.0f};
  for (int step = 0; step < 4000; ++step) {
    const int i = static_cast<int>(random() % kCount);
    // Using the step as the id lets a fired message tell which start it belongs to.
    const uint32_t id = static_cast<uint32_t>(step);
    switch (random() % 4) {
      case 0:
      case 1: {
        const float t = times[random() % (sizeof times / sizeof times[0])];
        timers[static_cast<std::size_t>(i)].StartTimer(t, id, &target);
        Model& m = model[static_cast<std::size_t>(i)];
        m.id = id;
        m.left = t;
        if (t > 0.0f) {
          // Only a start from inactive appends; a restart keeps its old place, as in the real
          // list.
          if (!m.active) order.push_back(i);
          m.active = true;
        } else {
          if (m.active) order.erase(std::find(order.begin(), order.end(), i));
          m.active = false;
          modelFired.push_back(id);
        }
        break;
      }
      case 2:
        timers[static_cast<std::size_t>(i)].Stop();
        if (model[static_cast<std::size_t>(i)].active) {
          order.erase(std::find(order.begin(), order.end(), i));
        }
        model[static_cast<std::size_t>(i)].active = false;
        break;
      default: {
        // Picks 0.5, 1, 2 or 3.5, so time moves forward in each such step.
        const float dt = times[2 + random() % 4];
        AdvanceTimers(dt);
        std::vector<int> kept;
        for (int j : order) {
          Model& m = model[static_cast<std::size_t>(j)];
          // The model can advance and fire in one pass because the target's action only records
          // ids and changes no timer in between.
          m.left -= dt;
          if (m.left > 0.0f) {
            kept.push_back(j);
          } else {
            m.active = false;
            modelFired.push_back(m.id);
          }
        }
        order = kept;
        break;
      }
    }
    ASSERT_EQ(fired, modelFired) << "step " << step;
    ASSERT_EQ(ActiveTimerCount(), static_cast<int32_t>(order.size()));
    for (int j = 0; j < kCount; ++j) {
      const Model& m = model[static_cast<std::size_t>(j)];
      ASSERT_EQ(timers[static_cast<std::size_t>(j)].IsActive(), m.active) << j;
      if (m.active) {
        ASSERT_EQ(timers[static_cast<std::size_t>(j)].TimeLeft(), m.left) << j;
      }
    }
  }
  // Makes sure enough messages were fired for the comparisons to mean something.
  EXPECT_GT(modelFired.size(), 500u);
}

}  // namespace
}  // namespace event_timer_test
