/*
 * Exercises a static list of objects waiting to be released, using probes that count their
 * releases and write to a journal. Destroy puts an object on the list with a delay, Tick counts
 * the delays down and releases what is due, and FlushAll releases everything regardless of delay.
 * New nodes go to the front, and the walk has to survive release callbacks that schedule or delete
 * other objects. Since the list is shared, every tick affects all waiting objects, not just the
 * one a test is watching.
 */
#include "object/base/deferred_release.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "object/object_probes.h"
#include "object/scene/scene_root.h"

namespace deferred_release_test {
namespace {

using probes::Journal;
using probes::ProbeRoot;
using probes::ProbeSubject;
using probes::RecordingLink;

using DeferredReleaseTest = probes::ReleaseListTest;

// Ticks until the object is released; the tick that released it (0: not within the limit).
int TicksUntilReleased(const ProbeRoot& object, int limit = 20) {
  for (int tick = 1; tick <= limit; ++tick) {
    DeferredRelease::Tick();
    if (object.releases > 0) return tick;
  }
  return 0;
}

TEST_F(DeferredReleaseTest, AnObjectIsReleasedAtTheTickItsDelayNames) {
  const struct {
    std::vector<int32_t> delays;  // Destroy calls in one frame
    // Delays of 1 or less, including negative ones, all mean the first tick.
    int releasedAt;
  } cases[] = {
      {{0}, 1}, {{1}, 1}, {{2}, 2}, {{5}, 5}, {{-3}, 1},
      {{5, 1}, 5},  // a second Destroy keeps the first count
      {{1, 5}, 1},
  };
  for (const auto& c : cases) {
    ProbeRoot object("o");
    ProbeSubject subject;
    RecordingLink observer;
    // The observer follows the subject alone, so its codes count the Destroy calls made on
    // subject, not those on object.
    observer.SetSubject(&subject);
    for (int32_t delay : c.delays) {
      object.Destroy(delay);
      subject.Destroy(delay);
    }
    const std::string label = "first delay " + std::to_string(c.delays[0]);
    EXPECT_EQ(DeferredRelease::Count(), 2) << label << ": each object stands once";
    EXPECT_EQ(observer.codes, std::vector<int32_t>(c.delays.size(), kNotifyDestroyed))
        << label << ": observers hear every Destroy";
    EXPECT_EQ(TicksUntilReleased(object), c.releasedAt) << label;
    EXPECT_EQ(object.releases, 1) << label;
    EXPECT_EQ(subject.releases, 1) << label << ": released at the same tick";
    EXPECT_FALSE(DeferredRelease::IsScheduled(&object));
    EXPECT_EQ(DeferredRelease::Count(), 0) << label;
    for (int i = 0; i < 3; ++i) DeferredRelease::Tick();
    EXPECT_EQ(object.releases, 1) << label << ": released once";
  }
}

TEST_F(DeferredReleaseTest, ObjectsScheduledWhileReleasingWaitForALaterTick) {
  // Delays 0 and 1 both take one further tick, as if scheduled outside a release.
  for (int32_t delay : {0, 1, 3}) {
    ProbeRoot first("first");
    ProbeRoot second("second");
    ProbeRoot waiting("waiting");
    // Goes from 2 to 1 in the tick that releases first, so it is due at the next one. Had the walk
    // lost its place, it would come a tick late.
    waiting.Destroy(2);
    first.Destroy(1);  // first in the list: the walk finds its place again after it
    first.onReleased = [&] { second.Destroy(delay); };
    DeferredRelease::Tick();
    EXPECT_EQ(first.releases, 1);
    EXPECT_EQ(second.releases, 0) << "delay " << delay << ": not in the same tick";
    const int expected = delay <= 1 ? 1 : delay;
    EXPECT_EQ(TicksUntilReleased(second), expected) << "delay " << delay;
    EXPECT_EQ(waiting.releases, 1) << "the node after the released one was kept counting";
    DeferredRelease::FlushAll();
  }
}

TEST_F(DeferredReleaseTest, AnOnReleasedMayDeleteObjectsStillWaiting) {
  // One before and one after the released node in the list.
  auto before = std::make_unique<ProbeRoot>("before");
  auto after = std::make_unique<ProbeRoot>("after");
  ProbeRoot killer("killer");
  // Newest stands first, so this order of calls makes the list before, killer, after.
  after->Destroy(3);
  killer.Destroy(1);
  before->Destroy(3);
  killer.onReleased = [&] {
    before.reset();
    after.reset();
  };
  DeferredRelease::Tick();
  EXPECT_EQ(killer.releases, 1);
  EXPECT_EQ(Journal(), (std::vector<std::string>{"released killer", "~before", "~after"}));
  // Four ticks outlast the delay of 3, so a node still holding a deleted object would have been
  // called by now.
  for (int i = 0; i < 4; ++i) DeferredRelease::Tick();
  EXPECT_EQ(DeferredRelease::Count(), 0) << "the emptied nodes are freed without a call";
}

TEST_F(DeferredReleaseTest, AnObjectDeletedWhileWaitingIsFreedWithoutACall) {
  for (bool flush : {false, true}) {
    auto object = std::make_unique<ProbeRoot>("gone");
    ProbeRoot other("kept");
    object->Destroy(4);
    other.Destroy(4);
    object.reset();  // as a pool reset does, before the teardown flushes
    EXPECT_EQ(DeferredRelease::Count(), 2) << "the node stays, empty";
    if (flush) {
      DeferredRelease::FlushAll();
    } else {
      DeferredRelease::Tick();
    }
    // A tick removes the empty node whatever its delay, while other has 3 ticks left and stays: 2
    // - 1 = 1.
    EXPECT_EQ(DeferredRelease::Count(), flush ? 0 : 1) << "the empty node goes at once";
    EXPECT_EQ(other.releases, flush ? 1 : 0);
    DeferredRelease::FlushAll();
  }
}

TEST_F(DeferredReleaseTest, FlushAllReleasesEverythingAlsoWhatItsReleasesSchedule) {
  ProbeRoot a("a");
  ProbeRoot b("b");
  ProbeRoot late("late");
  a.Destroy(100);
  b.Destroy(3);
  // The new node lands at the front during the flush and is released before a, so the flush must
  // return to the head after each release instead of walking on.
  b.onReleased = [&] { late.Destroy(50); };
  DeferredRelease::FlushAll();
  EXPECT_EQ(a.releases, 1);
  EXPECT_EQ(b.releases, 1);
  EXPECT_EQ(late.releases, 1);
  EXPECT_EQ(DeferredRelease::Count(), 0);
  // Newest first.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"released b", "released late", "released a"}));
  ProbeRoot again("again");
  again.Destroy(0);
  EXPECT_TRUE(DeferredRelease::IsScheduled(&again)) << "released objects can be scheduled anew";
}

TEST_F(DeferredReleaseTest, WithoutAListFlushAndTickDoNothingAndScheduleMakesOne) {
  ProbeRoot waiting("waiting");
  waiting.Destroy(9);
  // The delay of 9 has not run, yet the object must not be lost along with the list.
  DeferredRelease::Shutdown();
  EXPECT_EQ(waiting.releases, 1) << "shutdown flushes first";
  EXPECT_FALSE(DeferredRelease::HasList());
  DeferredRelease::FlushAll();
  DeferredRelease::Tick();
  EXPECT_EQ(DeferredRelease::Count(), 0);

  ProbeRoot object("object");
  object.Destroy(1);
  EXPECT_TRUE(DeferredRelease::HasList()) << "made on use";
  DeferredRelease::Init();
  EXPECT_EQ(DeferredRelease::Count(), 1) << "Init keeps an existing list";
  DeferredRelease::Tick();
  EXPECT_EQ(object.releases, 1);
}

TEST_F(DeferredReleaseTest, TheFramesWorldServiceReleasesDueObjects) {
  ProbeRoot object("object");
  object.Destroy(2);
  // Each call ticks the list once, so a delay of 2 falls due at the second.
  WorldFrameService();
  EXPECT_EQ(object.releases, 0);
  WorldFrameService();
  EXPECT_EQ(object.releases, 1);
}

}  // namespace
}  // namespace deferred_release_test
