/*
 * Puts the scene root's tree, its lists of lights and soldiers, the player and camera tables, the
 * world object and the time-sliced cursor through the queue functions. Such a call acts at once,
 * or, between BeginDeferral and FlushSceneOps, is recorded and run in written order at the flush.
 * All this state is global, so the fixture resets the scene round each test. Most tests build a
 * small tree and pin down one rule. The last one runs random sequences on the scene and on
 * SceneModel, a plain second statement of the tree rules, and compares the two.
 */
#include "object/scene/scene_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "object/base/deferred_release.h"
#include "object/base/object_pool.h"
#include "object/object_probes.h"
#include "system/memory_manager.h"

namespace {

using probes::Same;
using probes::Translation;

// The one attach point that SceneProbe knows; every other hash is refused.
constexpr uint32_t kKnownPoint = 0x1234ABCDu;

// A game object of a chosen kind that counts its deletions.
class SceneProbe : public CGameObject {
 public:
  enum Kind { kPlain, kLight, kSoldier };
  // The counter is optional: probes on the stack mostly go without, and those the scene deletes
  // get one to prove that it happened exactly once.
  explicit SceneProbe(Kind kind = kPlain, int* deletions = nullptr)
      : kind_(kind), deletions_(deletions) {}
  ~SceneProbe() override {
    if (deletions_ != nullptr) ++*deletions_;
  }
  // Never dereferenced: the scene only asks whether the object is of the kind.
  CAnimLight* AsAnimLight() override {
    return kind_ == kLight ? reinterpret_cast<CAnimLight*>(this) : nullptr;
  }
  // A soldier probe answers as a character too, so both casts are non-null for that kind.
  CCharacter* AsCharacter() override {
    return kind_ == kSoldier ? reinterpret_cast<CCharacter*>(this) : nullptr;
  }
  CSoldier* AsSoldier() override {
    return kind_ == kSoldier ? reinterpret_cast<CSoldier*>(this) : nullptr;
  }
  // On an unknown point the output matrix stays untouched and the result is false; the attach code
  // then has to supply a placement of its own.
  bool GetAttachPoint(uint32_t hash, RQ::Matrix4& out) const override {
    if (hash != kKnownPoint) return false;
    out = Translation(1.0f, 2.0f, 3.0f);
    return true;
  }
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
  int* deletions_;
};

// A pooled player, deleted by the scene at session end like any other.
class PooledPlayer : public CGameObject, public CPooledObject {
 public:
  // Unlike SceneProbe, this class needs a real counter, because its destructor increments it
  // without a check.
  explicit PooledPlayer(int* deletions) : deletions_(deletions) {}
  ~PooledPlayer() override { ++*deletions_; }

 private:
  int* deletions_;
};

// The order is that of the sibling links. Attaching puts an object in front, so the newest child
// comes first.
std::vector<const CGameObject*> Children(const CGameObject* parent) {
  std::vector<const CGameObject*> out;
  for (const CGameObject* o = parent->FirstChild(); o != nullptr; o = o->NextSibling()) {
    out.push_back(o);
  }
  return out;
}

// Follows the link used by the light and soldier lists, which is separate from the parent and
// sibling links. Objects appear here in the order they were listed.
std::vector<const CGameObject*> Listed(CGameObject* first) {
  std::vector<const CGameObject*> out;
  for (CGameObject* o = first; o != nullptr; o = o->SceneLink().next) out.push_back(o);
  return out;
}

CGameObject* Root() { return &SceneRoot::Get(); }

// Counts occurrences of the text, not lines; the two agree as long as an alert holds the text
// once. The search resumes one character further on, so overlapping matches would count as well.
int CountLines(const std::string& text, const std::string& needle) {
  int count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// The base fixture is set up first and torn down last, so the scene is always reset while the base
// is in place.
class SceneRootTest : public probes::ReleaseListTest {
 protected:
  void SetUp() override {
    ReleaseListTest::SetUp();
    SceneRoot::ResetScene();
  }
  // Probes declared in a test body are already destroyed at this point, so the scene relies on
  // objects leaving it in their destructor.
  void TearDown() override {
    SceneRoot::ResetScene();
    ReleaseListTest::TearDown();
  }
};

TEST_F(SceneRootTest, QueuedOperationsRunAtTheFlushInTheOrderWritten) {
  SceneProbe a, b;
  SceneRoot::BeginDeferral();
  EXPECT_TRUE(QueueAttach(&a, nullptr));
  EXPECT_TRUE(QueueAttach(&b, nullptr));
  EXPECT_FALSE(a.IsInScene()) << "nothing changes before the flush";
  // Answers as if the queue had already run: the waiting attach makes it true, and the detach
  // written after it turns it false again, while the tree itself stays unchanged.
  EXPECT_TRUE(SceneRoot::IsInSceneAfterPendingOps(&a));
  EXPECT_TRUE(QueueDetach(&a));
  EXPECT_FALSE(SceneRoot::IsInSceneAfterPendingOps(&a));
  EXPECT_TRUE(SceneRoot::IsInSceneAfterPendingOps(&b));
  // Attach a, attach b, detach a: opposite operations are not cancelled against each other in the
  // queue.
  EXPECT_EQ(SceneRoot::QueuedOperations(), 3);
  SceneRoot::FlushSceneOps();
  EXPECT_FALSE(SceneRoot::IsDeferring());
  EXPECT_EQ(SceneRoot::QueuedOperations(), 0);
  EXPECT_FALSE(a.IsInScene()) << "attach then detach leaves it out";
  EXPECT_EQ(Children(Root()), std::vector<const CGameObject*>{&b});
  // Outside deferral an operation runs at once; the root itself is never attached or detached.
  EXPECT_TRUE(QueueAttach(&a, &b));
  EXPECT_EQ(a.Parent(), &b);
  // The refusal shows in the result, and nothing is left in the queue.
  EXPECT_FALSE(QueueAttach(Root(), &b));
  EXPECT_FALSE(QueueDetach(Root()));
  EXPECT_EQ(Root()->Parent(), nullptr);
  EXPECT_EQ(SceneRoot::QueuedOperations(), 0);
}

// The cursor marks where a walk over the scene goes on, so it must not be left on an object that a
// detach takes out. It moves to the node after the detached subtree, and to the root when there is
// none.
TEST_F(SceneRootTest, DetachingTheCursorsSubtreeMovesTheCursorPastIt) {
  // root: p (x (y), z), q
  enum Name { kP, kX, kY, kZ, kQ, kRoot };
  const struct {
    Name detached;
    Name cursor;
    Name movedTo;
  } cases[] = {
      {kX, kY, kZ},     {kX, kX, kZ},     // the object's next sibling
      {kZ, kZ, kQ},     {kP, kY, kQ},     // the next sibling of the nearest ancestor with one
      {kQ, kQ, kRoot},                    // none: the scene root
      {kX, kQ, kQ},                       // outside the subtree: unchanged
  };
  // The tree is built from back to front, because each attach goes to the front of its parent: q
  // before p, then z before x.
  for (const auto& c : cases) {
    SceneProbe p, x, y, z, q;
    QueueAttach(&q, nullptr);
    QueueAttach(&p, nullptr);
    QueueAttach(&z, &p);
    QueueAttach(&x, &p);
    QueueAttach(&y, &x);
    // The order must match the enum Name, whose values index this array.
    CGameObject* named[] = {&p, &x, &y, &z, &q, Root()};
    SceneRoot::SetTimeSlicedCursor(named[c.cursor]);
    ASSERT_EQ(SceneRoot::TimeSlicedCursor(), named[c.cursor]);
    QueueDetach(named[c.detached]);
    // With p detached and the cursor on y, for example, the next place after p's subtree is its
    // sibling q, although z would have followed y inside it.
    EXPECT_EQ(SceneRoot::TimeSlicedCursor(), named[c.movedTo])
        << "detached " << c.detached << ", cursor " << c.cursor;
    // Resetting before the probes go out of scope lets the next case start from an empty tree and
    // puts the cursor back on the root.
    SceneRoot::ResetScene();
    EXPECT_EQ(SceneRoot::TimeSlicedCursor(), Root());
  }
}

// A detach removes one object, not its subtree: the children go to the grandparent, and only the
// object itself leaves the light list.
TEST_F(SceneRootTest, ADetachedParentsChildrenMoveUpReversedAndTheListsFollow) {
  SceneProbe grandparent, parent(SceneProbe::kLight), a(SceneProbe::kLight), b,
      c(SceneProbe::kSoldier), other;
  QueueAttach(&other, nullptr);
  QueueAttach(&grandparent, nullptr);
  QueueAttach(&parent, &grandparent);
  // Attached as c, b, a, so that they stand as a, b, c.
  for (SceneProbe* child : {&c, &b, &a}) QueueAttach(child, &parent);  // a, b, c
  EXPECT_EQ(Listed(SceneRoot::FirstAnimLight()),
            (std::vector<const CGameObject*>{&parent, &a}));
  EXPECT_EQ(Listed(SceneRoot::FirstSoldier()), std::vector<const CGameObject*>{&c});
  QueueDetach(&parent);
  // The children move one at a time, each to the front: a, then b before it, then c before both.
  // That reverses a, b, c.
  EXPECT_EQ(Children(&grandparent), (std::vector<const CGameObject*>{&c, &b, &a}));
  EXPECT_EQ(parent.Parent(), nullptr);
  EXPECT_EQ(parent.FirstChild(), nullptr);
  EXPECT_EQ(Listed(SceneRoot::FirstAnimLight()), std::vector<const CGameObject*>{&a});
  EXPECT_EQ(SceneRoot::AnimLightCount(), 1);
  EXPECT_EQ(SceneRoot::SoldierCount(), 1) << "the soldier is still in the tree";
  // Attached again elsewhere: never listed twice, and out of its old place first.
  QueueAttach(&a, &other);
  // The second attach finds a already under this parent. It must neither duplicate the child nor
  // add a second entry to the light list.
  QueueAttach(&a, &other);
  EXPECT_EQ(Children(&grandparent), (std::vector<const CGameObject*>{&c, &b}));
  EXPECT_EQ(Children(&other), std::vector<const CGameObject*>{&a});
  EXPECT_EQ(SceneRoot::AnimLightCount(), 1);
}

// Three ways of placing a child under a parent are compared: by an attach point, by a given
// matrix, and by keeping its place in the world.
TEST_F(SceneRootTest, SetParentFormsPlaceTheObjectByMatrixAttachPointOrWorldPlace) {
  SceneProbe parent, child;
  QueueAttach(&parent, nullptr);
  parent.SetLocalMatrix(Translation(10.0f, 0.0f, 0.0f));
  child.QueueAttachToPoint(&parent, 0, 0xDEADu);  // a point the parent does not know
  RQ::Matrix4 identity;
  identity.Identity();
  EXPECT_EQ(child.Parent(), &parent);
  // The unknown point does not stop the attach; the child just sits at the parent's origin.
  EXPECT_TRUE(Same(child.LocalMatrix(), identity));
  EXPECT_EQ(child.Link().Subject(), &parent) << "the new parent is observed";
  child.QueueAttachToPoint(&parent, 1, kKnownPoint);
  EXPECT_TRUE(Same(child.LocalMatrix(), Translation(1.0f, 2.0f, 3.0f)));
  EXPECT_EQ(child.AttachMode(), 1);
  child.QueueSetParentWithMatrix(&parent, 0, Translation(0.0f, 5.0f, 0.0f));
  // The parent stands at x = 10 and the child 5 along y within it, which makes (10, 5, 0) in the
  // world.
  EXPECT_TRUE(Same(child.WorldMatrix(), Translation(10.0f, 5.0f, 0.0f)));
  // To the root keeping its place in the world; a null parent is the root, observing nothing.
  child.QueueMoveToRoot();
  EXPECT_EQ(child.Parent(), Root());
  EXPECT_TRUE(Same(child.WorldMatrix(), Translation(10.0f, 5.0f, 0.0f)));
  // With the flag false the child keeps its world place and the matrix passed in is not applied:
  // (10, 5, 0) seen from a parent at (10, 0, 0) is (0, 5, 0), not the identity.
  QueueReparent(&child, &parent, 0, false, identity);
  EXPECT_TRUE(Same(child.LocalMatrix(), Translation(0.0f, 5.0f, 0.0f)));
  child.QueueSetParent(nullptr, 0, true);
  EXPECT_EQ(child.Parent(), Root());
  EXPECT_EQ(child.Link().Subject(), nullptr);
}

// A parent below the object itself would close a loop and every walk over the tree would run
// forever. Each of the four entry points has to refuse it.
TEST_F(SceneRootTest, NoParentInsideTheObjectsOwnSubtreeIsAccepted) {
  SceneProbe top, middle, bottom;
  QueueAttach(&top, nullptr);
  QueueAttach(&middle, &top);
  QueueAttach(&bottom, &middle);
  // The counter runs on across scene resets, so the test compares against its value at the start.
  const uint64_t before = SceneRoot::CycleRefusals();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(QueueAttach(&top, &bottom));
  // An object counts as part of its own subtree, so being its own parent is refused too.
  EXPECT_FALSE(QueueAttach(&middle, &middle));
  EXPECT_FALSE(top.QueueSetParent(&bottom, 0, true));
  EXPECT_FALSE(QueueReparent(&middle, &bottom, 0, true, top.LocalMatrix()));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(SceneRoot::CycleRefusals(), before + 4);
  // Four refusals but a single printed line: the count takes each one, the alert does not repeat.
  EXPECT_EQ(CountLines(printed, "own subtree"), 1) << printed;
  EXPECT_EQ(top.Parent(), Root());
  EXPECT_EQ(middle.Parent(), &top);
  EXPECT_EQ(bottom.Parent(), &middle);
  // The bottom object is the last in walking order, so the step after it must be the end.
  EXPECT_EQ(SceneIterator::Advance(&bottom), nullptr) << "the walk still ends";
}

// There is at most one world object, and it is the root's first child. Setting another detaches
// the old one, whose children move up to the root.
TEST_F(SceneRootTest, TheWorldObjectIsSwappedOnceAndTakesTheCursorWithIt) {
  SceneProbe first, second, inside, other;
  QueueAttach(&other, nullptr);
  EXPECT_TRUE(QueueSetWorldObject(&first));
  EXPECT_EQ(SceneRoot::WorldObject(), &first);
  EXPECT_EQ(Root()->FirstChild(), &first);
  EXPECT_FALSE(QueueSetWorldObject(&first)) << "already the world object: nothing";
  EXPECT_EQ(Children(Root()), (std::vector<const CGameObject*>{&first, &other}));
  QueueAttach(&inside, &first);
  SceneRoot::SetTimeSlicedCursor(&inside);
  EXPECT_TRUE(QueueSetWorldObject(&second));
  EXPECT_FALSE(first.IsInScene());
  EXPECT_EQ(inside.Parent(), Root()) << "its children moved up, as by a detach";
  // The cursor stood inside the old world's subtree. Where exactly it lands is left open; it only
  // has to be in the scene and not on the removed object.
  EXPECT_TRUE(SceneRoot::TimeSlicedCursor()->IsInScene());
  EXPECT_NE(SceneRoot::TimeSlicedCursor(), &first);
  SceneRoot::SetTimeSlicedCursor(&second);
  // Null takes the world object out without a successor.
  EXPECT_TRUE(QueueSetWorldObject(nullptr));
  EXPECT_EQ(SceneRoot::WorldObject(), nullptr);
  EXPECT_FALSE(second.IsInScene());
  EXPECT_TRUE(SceneRoot::TimeSlicedCursor()->IsInScene());
}

// The player table has no holes: removing an entry moves the later ones down, so an index is good
// only until the next removal.
TEST_F(SceneRootTest, PlayersLeaveTheTableClosingTheGapAndLookUpsOutsideItAnswerNull) {
  SceneProbe a, b, c, stranger;
  for (SceneProbe* p : {&a, &b, &c}) EXPECT_TRUE(QueueAddPlayer(p));
  EXPECT_TRUE(QueueAddPlayer(&b)) << "listed already: still where it was asked";
  EXPECT_EQ(SceneRoot::PlayerCount(), 3);
  a.SetPosition(RQ::Vector3(5.0f, 0.0f, 0.0f));
  b.SetPosition(RQ::Vector3(-5.0f, 0.0f, 0.0f));
  c.SetPosition(RQ::Vector3(0.0f, 9.0f, 0.0f));
  // Both a and b are 5 away; a stands first in the table and wins, while c is 9 away.
  EXPECT_EQ(SceneRoot::GetNearestPlayer(RQ::Vector3(0.0f, 0.0f, 0.0f)), &a) << "first wins ties";
  EXPECT_EQ(SceneRoot::GetNearestPlayer(RQ::Vector3(0.0f, 8.0f, 0.0f)), &c);
  EXPECT_TRUE(QueueRemovePlayer(&a));
  EXPECT_FALSE(a.IsInScene());
  EXPECT_EQ(SceneRoot::PlayerCount(), 2);
  EXPECT_EQ(SceneRoot::GetPlayerObject(0), &b);
  EXPECT_EQ(SceneRoot::GetPlayerObject(1), &c);
  // The indexes cover both limits: 2, 3 and 31 lie past the count but inside the table, 32 is just
  // beyond its capacity, and -1 and 1 << 30 are far out.
  for (int32_t index : {2, 3, 31, 32, -1, 1 << 30}) {
    EXPECT_EQ(SceneRoot::GetPlayerObject(index), nullptr) << index;
    EXPECT_EQ(SceneRoot::GetCameraByIndex(index), nullptr) << index;
    EXPECT_EQ(GetPlayerByIndex(index), nullptr) << index;
  }
  // A player that was never listed is refused, and the table stays as it is.
  EXPECT_FALSE(QueueRemovePlayer(&stranger));
  EXPECT_EQ(SceneRoot::PlayerCount(), 2);
  SceneRoot::ResetScene();
  EXPECT_EQ(SceneRoot::GetNearestPlayer(RQ::Vector3(0.0f, 0.0f, 0.0f)), nullptr);
}

// Each table holds 32 entries. Further entries are refused and counted every time, but the alert
// is printed once per table and level.
TEST_F(SceneRootTest, FullTablesRefuseWithOneAlertLinePerLevel) {
  std::vector<std::unique_ptr<SceneProbe>> objects;
  // Players use objects 0 to 33 and cameras 35 to 68, so no object is in both tables.
  for (int i = 0; i < 70; ++i) objects.push_back(std::make_unique<SceneProbe>());
  const uint64_t playersBefore = SceneRoot::PlayerGuard().Refusals();
  const uint64_t camerasBefore = SceneRoot::CameraGuard().Refusals();
  for (int level = 0; level < 2; ++level) {
    testing::internal::CaptureStdout();
    for (int i = 0; i < 34; ++i) {
      EXPECT_EQ(QueueAddPlayer(objects[i].get()), i < 32) << i;
      EXPECT_EQ(QueueAddCamera(objects[35 + i].get()), i < 32) << i;
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountLines(printed, "player table is full (capacity 32)"), 1) << printed;
    EXPECT_EQ(CountLines(printed, "camera table is full (capacity 32)"), 1) << printed;
    EXPECT_EQ(SceneRoot::PlayerCount(), 32);
    EXPECT_EQ(SceneRoot::CameraCount(), 32);
    EXPECT_FALSE(objects[32]->IsInScene()) << "a refused player is not linked";
    EXPECT_EQ(SceneRoot::GetPlayerObject(31), objects[31].get());
    // The last camera accepted is object 35 + 31 = 66.
    EXPECT_EQ(SceneRoot::GetCameraByIndex(31), objects[66].get());
    SceneRoot::ResetScene();  // the next level alerts again
  }
  // Two refusals per table in each of two levels. The reset brings the alert back but does not
  // clear the count.
  EXPECT_EQ(SceneRoot::PlayerGuard().Refusals(), playersBefore + 4);
  EXPECT_EQ(SceneRoot::CameraGuard().Refusals(), camerasBefore + 4);
}

// The queue has to grow within one deferral window. 2000 operations must all be accepted, keep
// their order and print no alert.
TEST_F(SceneRootTest, OneDeferralWindowKeepsEveryOperationPastTheFirstBlock) {
  constexpr int kObjects = 2000;
  std::vector<std::unique_ptr<SceneProbe>> objects;
  for (int i = 0; i < kObjects; ++i) objects.push_back(std::make_unique<SceneProbe>());
  testing::internal::CaptureStdout();
  SceneRoot::BeginDeferral();
  for (auto& object : objects) ASSERT_TRUE(QueueAttach(object.get(), nullptr));
  EXPECT_EQ(SceneRoot::QueuedOperations(), kObjects);
  EXPECT_GE(SceneRoot::QueueCapacity(), kObjects);
  SceneRoot::FlushSceneOps();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // First written, first run: the last one attached is the first child.
  std::vector<const CGameObject*> expected;
  for (int i = kObjects - 1; i >= 0; --i) expected.push_back(objects[i].get());
  EXPECT_EQ(Children(Root()), expected);
}

// Growth ends at a fixed limit. At that point any kind of operation is refused, and what was
// queued before still runs.
TEST_F(SceneRootTest, TheQueueRefusesOnlyPastItsLimitWithOneAlertLine) {
  if (GetMemoryManager().GetBacking() != MemoryManager::Backing::kRuntime) {
    GTEST_SKIP() << "the RENDER pool's budget ends the queue's growth before its limit";
  }
  SceneProbe object;
  const uint64_t before = SceneRoot::QueueGuard().Refusals();
  testing::internal::CaptureStdout();
  SceneRoot::BeginDeferral();
  // The same camera is added every time: this fills the queue with 65536 records while the camera
  // table needs only one entry.
  for (int32_t i = 0; i < SceneRoot::kQueueLimit; ++i) ASSERT_TRUE(QueueAddCamera(&object));
  EXPECT_FALSE(QueueAddCamera(&object));
  EXPECT_FALSE(QueueDetach(&object));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(SceneRoot::QueueGuard().Refusals(), before + 2);
  EXPECT_EQ(CountLines(printed, "operation queue is full (capacity 65536)"), 1) << printed;
  SceneRoot::FlushSceneOps();
  EXPECT_EQ(SceneRoot::CameraCount(), 1) << "one camera, listed once";
}

// A destructor has to clear the object from every list, table and pointer of the scene and also
// from records still waiting in the queue. Otherwise the flush would follow pointers to freed
// memory.
TEST_F(SceneRootTest, ADeletedObjectIsForgottenEverywhereTheSceneHeldIt) {
  SceneProbe keeper, survivor;
  QueueAttach(&keeper, nullptr);
  auto* light = new SceneProbe(SceneProbe::kLight);
  auto* player = new SceneProbe;
  auto* camera = new SceneProbe;
  auto* world = new SceneProbe;
  auto* parentOfQueued = new SceneProbe;
  QueueAttach(light, &keeper);
  QueueAddPlayer(player);
  QueueAddCamera(camera);
  QueueSetCurrentCamera(camera);
  QueueSetWorldObject(world);
  QueueAttach(parentOfQueued, nullptr);
  SceneRoot::SetTimeSlicedCursor(light);
  // The three records name objects that die before the flush: one as the object to detach, one as
  // the new parent, one as the object to attach again.
  SceneRoot::BeginDeferral();
  QueueDetach(player);  // refused to run: the object dies first
  QueueAttach(&survivor, parentOfQueued);
  QueueReattach(world);
  delete light;
  delete player;
  delete camera;
  delete world;
  delete parentOfQueued;
  // These checks come before the flush: a deletion takes effect at once, even during deferral.
  EXPECT_EQ(SceneRoot::AnimLightCount(), 0);
  EXPECT_EQ(SceneRoot::PlayerCount(), 0);
  EXPECT_EQ(SceneRoot::CameraCount(), 0);
  EXPECT_EQ(SceneRoot::CurrentCamera(), nullptr);
  EXPECT_EQ(SceneRoot::WorldObject(), nullptr);
  EXPECT_EQ(SceneRoot::TimeSlicedCursor(), Root()) << "the light had no sibling after it";
  SceneRoot::FlushSceneOps();  // every record of the dead ones was voided
  // Its attach named a dead parent, so the whole record lapses; the survivor is not hung under the
  // root instead.
  EXPECT_FALSE(survivor.IsInScene());
  EXPECT_EQ(Children(Root()), std::vector<const CGameObject*>{&keeper});
  EXPECT_EQ(keeper.FirstChild(), nullptr);
}

// Clearing a level deletes the players and cameras it holds. It must delete an object in both
// tables just once and leave a pooled one to its pool, which owns the memory.
TEST_F(SceneRootTest, ClearSceneDeletesTheEntriesOfThisLevelOnceButNeverAPooledPlayer) {
  ObjectPool pool;
  ASSERT_TRUE(pool.Create("ScenePlayers", sizeof(PooledPlayer), 2, 0.0f));
  // The probes keep pointers to these elements, so the vector gets its full size here and never
  // grows.
  std::vector<int> deletions(8, 0);
  // Level one: three players (one pooled, one also a camera) and a camera.
  PooledPlayer* pooled = nullptr;
  pool.CreateObject(&pooled, &deletions[0]);
  auto* both = new SceneProbe(SceneProbe::kPlain, &deletions[1]);
  auto* plain = new SceneProbe(SceneProbe::kSoldier, &deletions[2]);
  auto* camera = new SceneProbe(SceneProbe::kPlain, &deletions[3]);
  for (CGameObject* p : {static_cast<CGameObject*>(pooled), static_cast<CGameObject*>(both),
                         static_cast<CGameObject*>(plain)}) {
    QueueAddPlayer(p);
  }
  QueueAddCamera(camera);
  QueueAddCamera(both);
  // A child of a player but in no table itself. It lies on the stack, so the scene may unlink it
  // but must not delete it.
  SceneProbe bystander;
  QueueAttach(&bystander, plain);
  SceneRoot::ClearScene();
  // The pooled player (an avatar) is its pool's: it left the scene, and only its pool gives
  // it back.
  EXPECT_EQ(deletions, (std::vector<int>{0, 1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(pool.Used(), 1);
  EXPECT_FALSE(pooled->IsInScene());
  // The destructor runs here, when the pool takes its element back, and raises the counter to 1.
  pool.Release(pooled);
  EXPECT_EQ(deletions[0], 1);
  EXPECT_EQ(pool.Used(), 0);
  EXPECT_EQ(SceneRoot::PlayerCount(), 0);
  EXPECT_EQ(Root()->FirstChild(), nullptr);
  EXPECT_FALSE(bystander.IsInScene());
  EXPECT_EQ(SceneRoot::SoldierCount(), 0);
  // Level two: one player; the earlier level's entries are not touched again.
  auto* single = new SceneProbe(SceneProbe::kPlain, &deletions[4]);
  QueueAddPlayer(single);
  SceneRoot::ClearScene();
  // Only the fifth counter changed; a second deletion of an object of level one would show as a 2.
  EXPECT_EQ(deletions, (std::vector<int>{1, 1, 1, 1, 1, 0, 0, 0}));
}

// The call reaches further than its name: from the given object it takes all later siblings with
// their subtrees too, and spares the siblings before it. Run at once or deferred, the result has
// to be the same.
TEST_F(SceneRootTest, DetachSubtreeTakesTheSubtreeAndItsFollowingSiblingsOnly) {
  for (bool deferred : {false, true}) {
    SceneProbe before, object, child, grandchild, after, afterChild;
    QueueAttach(&after, nullptr);
    QueueAttach(&object, nullptr);
    QueueAttach(&before, nullptr);  // root: before, object, after
    QueueAttach(&child, &object);
    QueueAttach(&grandchild, &child);
    QueueAttach(&afterChild, &after);
    if (deferred) SceneRoot::BeginDeferral();
    DetachSubtree(&object);
    if (deferred) {
      // One detach per object: object, child, grandchild, after and afterChild.
      EXPECT_EQ(SceneRoot::QueuedOperations(), 5);
      EXPECT_TRUE(object.IsInScene());
      SceneRoot::FlushSceneOps();
    }
    for (SceneProbe* gone : {&object, &child, &grandchild, &after, &afterChild}) {
      EXPECT_FALSE(gone->IsInScene()) << deferred;
      // Every object is detached singly, so the subtree comes apart and no parent keeps a child.
      EXPECT_EQ(gone->FirstChild(), nullptr) << deferred;
    }
    EXPECT_EQ(Children(Root()), std::vector<const CGameObject*>{&before}) << deferred;
    SceneRoot::ResetScene();
  }
}

// Parents come before their children and siblings follow in order. Retreat must undo Advance step
// by step, which the reversed comparison shows.
TEST_F(SceneRootTest, TheIteratorsWalkPreOrderBothWaysAndFindStopsAtTheFirstMatch) {
  // root: a (b (c), d), e
  SceneProbe a, b, c, d, e;
  QueueAttach(&e, nullptr);
  QueueAttach(&a, nullptr);
  QueueAttach(&d, &a);
  QueueAttach(&b, &a);
  QueueAttach(&c, &b);
  const std::vector<const CGameObject*> order = {Root(), &a, &b, &c, &d, &e};
  std::vector<const CGameObject*> forward;
  for (CGameObject* o = Root(); o != nullptr; o = SceneIterator::Advance(o)) forward.push_back(o);
  EXPECT_EQ(forward, order);
  std::vector<const CGameObject*> backward;
  for (CGameObject* o = &e; o != nullptr; o = SceneIterator::Retreat(o)) backward.push_back(o);
  EXPECT_EQ(backward, std::vector<const CGameObject*>(order.rbegin(), order.rend()));

  // Records each object it is asked about, so the test can see where the search stopped and not
  // only what it returned.
  struct Finder : ScenePredicate {
    const CGameObject* wanted;
    std::vector<const CGameObject*> asked;
    bool Test(CGameObject* object) override {
      asked.push_back(object);
      return object == wanted;
    }
  } finder;
  finder.wanted = &c;
  EXPECT_TRUE(SceneRoot::FindInScene(finder));
  // After c matched, neither d nor e was asked.
  EXPECT_EQ(finder.asked, (std::vector<const CGameObject*>{Root(), &a, &b, &c}));
  SceneProbe outside;
  finder.wanted = &outside;
  EXPECT_FALSE(SceneRoot::FindInScene(finder));
  EXPECT_TRUE(SceneRoot::IsTopLevel(&a));
  EXPECT_FALSE(SceneRoot::IsTopLevel(&b));
  // An object outside the scene counts as top level as well, so the answer alone does not prove
  // that it hangs under the root.
  EXPECT_TRUE(SceneRoot::IsTopLevel(&outside));
}

TEST_F(SceneRootTest, TheActiveRenderListIsEmptiedWithItsFlagsAtTheLevelsEnd) {
  ActiveRenderNodeLink first, second;
  auto third = std::make_unique<ActiveRenderNodeLink>();
  // The first link is offered twice on purpose; the second time must change nothing.
  for (ActiveRenderNodeLink* link : {&first, &second, third.get(), &first}) {
    link->active = true;
    SceneRoot::LinkActiveRenderNode(link);
  }
  EXPECT_EQ(SceneRoot::ActiveRenderNodeCount(), 3) << "listed once";
  // Destroying the link has to unhook it from its neighbours, or the list would lead into freed
  // memory.
  third.reset();  // a dead node leaves the list
  EXPECT_EQ(SceneRoot::ActiveRenderNodeCount(), 2);
  EXPECT_EQ(SceneRoot::FirstActiveRenderNode(), &first);
  EXPECT_EQ(first.Next(), &second);
  EXPECT_EQ(second.Next(), nullptr);
  SceneRoot::ResetScene();
  EXPECT_EQ(SceneRoot::ActiveRenderNodeCount(), 0);
  EXPECT_EQ(SceneRoot::FirstActiveRenderNode(), nullptr);
  // Emptying the list also clears each link's own state, so a node that lives on into the next
  // level can be listed again.
  EXPECT_FALSE(first.active || second.active);
  EXPECT_FALSE(first.IsListed() || second.IsListed());
}

// ---------------------------------------------------------------------------------------------
// Random sequences against a model of the tree.

// The scene's rules written out plainly: parents, ordered children and the two lists.
class SceneModel {
 public:
  // Only the kinds are noted; every object starts without parent or children, as a new probe does.
  explicit SceneModel(const std::vector<SceneProbe*>& objects) {
    for (SceneProbe* o : objects) kinds_[o] = o->kind();
  }

  // Attaching moves the object to the front even if it already has this parent, which is where it
  // differs from SetParent. It also enters the object in the list of its kind, whether or not the
  // target is itself in the scene.
  void Attach(const CGameObject* o, const CGameObject* parent) {
    const CGameObject* target = parent != nullptr ? parent : Root();
    // The target lying in the object's own subtree is the cycle case; nothing changes.
    if (InSubtree(target, o)) return;
    Unlink(o);
    Link(o, target);
    if (kinds_[o] == SceneProbe::kLight) Append(lights_, o);
    if (kinds_[o] == SceneProbe::kSoldier) Append(soldiers_, o);
  }

  // An object that does not lead up to the root is left alone, even if it has a parent outside the
  // scene.
  void Detach(const CGameObject* o) {
    if (!InScene(o)) return;
    const CGameObject* parent = parent_[o];
    Unlink(o);
    // A copy, because Unlink erases from this very vector while the loop runs.
    std::vector<const CGameObject*> children = children_[o];
    for (const CGameObject* child : children) {
      Unlink(child);
      // Each child goes to the front, so a, b, c end as c, b, a before the parent's other
      // children.
      Link(child, parent);
    }
    Remove(lights_, o);
    Remove(soldiers_, o);
  }

  // Unlike Attach, this leaves the object where it is when the parent stays the same, and it
  // touches neither list.
  void SetParent(const CGameObject* o, const CGameObject* parent) {
    const CGameObject* target = parent != nullptr ? parent : Root();
    if (InSubtree(target, o)) return;
    if (parent_[o] == target) return;
    Unlink(o);
    Link(o, target);
  }

  // Reading through operator[] creates an empty entry for an object not seen before, so it counts
  // as childless or parentless; that is why these readers are not const.
  const std::vector<const CGameObject*>& ChildrenOf(const CGameObject* o) { return children_[o]; }
  const CGameObject* ParentOf(const CGameObject* o) { return parent_[o]; }
  const std::vector<const CGameObject*>& Lights() const { return lights_; }
  const std::vector<const CGameObject*>& Soldiers() const { return soldiers_; }

  // Climbs the parents: having one is not enough, the chain has to end at the root.
  bool InScene(const CGameObject* o) {
    for (const CGameObject* p = o; p != nullptr; p = parent_[p]) {
      if (p == Root()) return true;
    }
    return false;
  }

 private:
  // The climb starts at the object itself, so it lies in its own subtree. It ends because no cycle
  // is ever linked.
  bool InSubtree(const CGameObject* o, const CGameObject* top) {
    for (const CGameObject* p = o; p != nullptr; p = parent_[p]) {
      if (p == top) return true;
    }
    return false;
  }
  void Unlink(const CGameObject* o) {
    const CGameObject* parent = parent_[o];
    if (parent == nullptr) return;
    auto& siblings = children_[parent];
    // The object must be among its parent's children; erasing what find does not find would be
    // undefined. Link and Unlink keep both maps in step for this.
    siblings.erase(std::find(siblings.begin(), siblings.end(), o));
    parent_[o] = nullptr;
  }
  // Expects an object without a parent, so callers unlink it first.
  void Link(const CGameObject* o, const CGameObject* parent) {
    parent_[o] = parent;
    auto& siblings = children_[parent];
    siblings.insert(siblings.begin(), o);
  }
  // An object already listed keeps its old place instead of moving to the end.
  static void Append(std::vector<const CGameObject*>& list, const CGameObject* o) {
    if (std::find(list.begin(), list.end(), o) == list.end()) list.push_back(o);
  }
  static void Remove(std::vector<const CGameObject*>& list, const CGameObject* o) {
    list.erase(std::remove(list.begin(), list.end(), o), list.end());
  }

  std::map<const CGameObject*, SceneProbe::Kind> kinds_;
  // A null entry means no parent; the root has none either.
  std::map<const CGameObject*, const CGameObject*> parent_;
  std::map<const CGameObject*, std::vector<const CGameObject*>> children_;
  std::vector<const CGameObject*> lights_;
  std::vector<const CGameObject*> soldiers_;
};

// Links agree with each other: every child names its parent, sibling links run both ways.
::testing::AssertionResult LinksAgree(const CGameObject* parent) {
  const CGameObject* previous = nullptr;
  int guard = 0;
  for (const CGameObject* child = parent->FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    // The scene has 13 nodes here, so 1000 steps can only mean a loop; the test then fails instead
    // of hanging.
    if (++guard > 1000) return ::testing::AssertionFailure() << "sibling cycle";
    if (child->Parent() != parent) return ::testing::AssertionFailure() << "child's parent";
    if (child->PreviousSibling() != previous) {
      return ::testing::AssertionFailure() << "previous sibling";
    }
    previous = child;
  }
  return ::testing::AssertionSuccess();
}

// Text that is no number gives seed 0, not the fallback.
uint32_t SeedFromEnvironment(uint32_t fallback) {
  const char* text = std::getenv("AGFX_SCENE_SEED");
  return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

// The same random operations go to the scene and to the model, and the two are compared after
// every immediate change and every flush. This covers mixtures of attaching, reparenting and
// deferral that the single cases above do not reach.
TEST_F(SceneRootTest, RandomOperationSequencesMatchTheModel) {
  const uint32_t first = SeedFromEnvironment(20261215u);
  // A seed from the environment runs alone, to repeat one failure; otherwise 25 consecutive seeds
  // run.
  const int seeds = std::getenv("AGFX_SCENE_SEED") != nullptr ? 1 : 25;
  std::printf("scene sequences: seeds %u to %u (AGFX_SCENE_SEED repeats one)\n", first,
              first + static_cast<uint32_t>(seeds - 1));
  for (int run = 0; run < seeds; ++run) {
    const uint32_t seed = first + static_cast<uint32_t>(run);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (set AGFX_SCENE_SEED to repeat)");
    std::mt19937 random(seed);
    std::vector<std::unique_ptr<SceneProbe>> owned;
    std::vector<SceneProbe*> objects;
    for (int i = 0; i < 12; ++i) {
      // Twelve objects give four plain ones, four lights and four soldiers.
      const auto kind = static_cast<SceneProbe::Kind>(i % 3);
      owned.push_back(std::make_unique<SceneProbe>(kind));
      objects.push_back(owned.back().get());
    }
    SceneModel model(objects);
    // While the scene defers, the model must wait too; its steps collect here and run in the same
    // order after the flush.
    std::vector<std::function<void()>> pending;  // the model's side of the queue
    auto pick = [&]() -> CGameObject* {
      return objects[std::uniform_int_distribution<std::size_t>(0, objects.size() - 1)(random)];
    };
    // A failing ASSERT leaves only this lambda, not the test, so the callers ask HasFatalFailure
    // afterwards and return.
    auto check = [&]() {
      ASSERT_TRUE(LinksAgree(Root()));
      for (SceneProbe* o : objects) {
        ASSERT_EQ(o->Parent(), model.ParentOf(o));
        ASSERT_EQ(Children(o), model.ChildrenOf(o));
        ASSERT_TRUE(LinksAgree(o));
      }
      ASSERT_EQ(Children(Root()), model.ChildrenOf(Root()));
      ASSERT_EQ(Listed(SceneRoot::FirstAnimLight()), model.Lights());
      ASSERT_EQ(Listed(SceneRoot::FirstSoldier()), model.Soldiers());
      // The model has no cursor. The scene only has to keep its own on something that is still in
      // the tree.
      ASSERT_TRUE(SceneRoot::TimeSlicedCursor()->IsInScene());
      int walked = 0;
      for (CGameObject* o = Root(); o != nullptr; o = SceneIterator::Advance(o)) {
        ASSERT_LT(++walked, 100) << "the walk ends";
      }
    };
    for (int step = 0; step < 300; ++step) {
      // The draws are weighted: three in ten attach, two detach, two set a parent, one moves the
      // cursor, one opens a deferral and one flushes. An 8 drawn while deferring flushes too.
      const int choice = std::uniform_int_distribution<int>(0, 9)(random);
      CGameObject* o = pick();
      // One draw in four passes null, which stands for the root.
      CGameObject* other = random() % 4 == 0 ? nullptr : pick();
      std::function<void()> modelled;
      if (choice < 3) {
        QueueAttach(o, other);
        modelled = [&model, o, other] { model.Attach(o, other); };
      } else if (choice < 5) {
        QueueDetach(o);
        modelled = [&model, o] { model.Detach(o); };
      } else if (choice < 7) {
        o->QueueSetParent(other, 0, random() % 2 == 0);
        // The flag drawn for the scene affects only placement, so the model, which holds only the
        // links, does not take it.
        modelled = [&model, o, other] { model.SetParent(o, other); };
      } else if (choice == 7) {
        // The cursor may only be set to an object in the scene, or the check above would fail
        // through the test's own doing.
        if (o->IsInScene()) SceneRoot::SetTimeSlicedCursor(o);
      } else if (choice == 8 && !SceneRoot::IsDeferring()) {
        SceneRoot::BeginDeferral();
      } else if (SceneRoot::IsDeferring()) {
        SceneRoot::FlushSceneOps();
        // The scene has already run its queue; the model now catches up, and only then can the two
        // be compared.
        for (auto& op : pending) op();
        pending.clear();
        check();
        if (HasFatalFailure()) return;
      }
      // Empty for the cursor, deferral and flush steps, which change nothing in the model.
      if (modelled) {
        if (SceneRoot::IsDeferring()) {
          pending.push_back(modelled);
        } else {
          modelled();
          check();
          if (HasFatalFailure()) return;
        }
      }
    }
    // A sequence may end inside a deferral. The flush closes it, and the model's waiting steps are
    // dropped unchecked, since both it and the scene start anew with the next seed.
    SceneRoot::FlushSceneOps();
    // Empties the scene while the probes are still alive; they are destroyed at the end of this
    // round.
    SceneRoot::ResetScene();
  }
}

}  // namespace
