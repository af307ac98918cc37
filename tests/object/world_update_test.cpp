// The world update against a recording scene: the order of its passes and physics steps, the
// deferral windows, the time-sliced pass on a manual clock, and projectile moves through the
// Bullet world.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/time_source.h"
#include "object/base/deferred_release.h"
#include "object/collision/contact_list.h"
#include "object/object_probes.h"
#include "object/scene/projectile.h"
#include "object/scene/scene_root.h"
#include "object/scene/world_update.h"
#include "physics_kit/physics_kit.h"
#include "support/oracle_vector_file.h"

namespace world_update_test {
namespace {

using probes::Journal;
using Strings = std::vector<std::string>;

// Points at the fixture's clock between SetUp and TearDown and is null otherwise, so a Recorder
// checks it before advancing time.
ManualTimeSource* gClock = nullptr;

// Installed as the physics step observer, so each physics step lands in the same journal as the
// object calls and their relative order can be compared. Nine significant digits are enough to
// tell any two floats apart, which makes the text an exact check of the step length.
void LogStep(float seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "step %.9g", static_cast<double>(seconds));
  Journal().push_back(text);
}

// A scene object that writes each call into the journal and can run a test's action in its
// update. Its budgeted update answers `costly` and moves the manual clock by `cost`.
class Recorder : public CGameObject {
 public:
  explicit Recorder(std::string name) : name(std::move(name)) {}
  void Update(float) override {
    Journal().push_back("U " + name);
    if (onUpdate) onUpdate();
  }
  // The clock moves before the answer is returned, so the caller sees the cost as time spent
  // inside this call. The answer and the cost are independent: a test can make an object slow yet
  // have it report false.
  bool UpdateBudgeted(float) override {
    Journal().push_back("B " + name);
    if (gClock != nullptr) gClock->Advance(cost);
    return costly;
  }
  void UpdateOverBudget(float) override { Journal().push_back("O " + name); }
  void PostPhysicsUpdate(float) override { Journal().push_back("P " + name); }
  void OnReleased() override { Journal().push_back("released " + name); }

  std::string name;
  bool costly = false;
  int64_t cost = 0;
  // Runs after the "U" line is written, while the update pass is still walking the scene, so scene
  // changes made here go through the deferral path. Empty means no action.
  std::function<void()> onUpdate;
};

class RecordingProjectile : public CProjectile {
 public:
  explicit RecordingProjectile(std::string name) : name(std::move(name)) {}
  void Update(float) override { Journal().push_back("U " + name); }
  bool UpdateBudgeted(float) override {
    Journal().push_back("B " + name);
    return false;
  }
  void PostPhysicsUpdate(float) override { Journal().push_back("P " + name); }
  // Journals the move and still forwards to the base, so GetPosition returns the real position
  // afterwards. Calls made by a test's own setup are journaled too, which is one reason tests
  // clear the journal before the frame they check.
  void SetPosition(const RQ::Vector3& p) override {
    Journal().push_back("S " + name);
    CProjectile::SetPosition(p);
  }
  void OnContact(ContactList& contact) override {
    Journal().push_back("C " + name);
    // Stores a copy, because the tests inspect the contact after MoveProjectile has returned. Each
    // kept copy holds its own contact from the global pool until the vector is cleared.
    contacts.push_back(contact);
  }
  // A held projectile is left out of the move pass but still gets its update, budgeted and
  // post-physics calls.
  bool IsHeld() const override { return held; }
  float GetDamage() const override { return 25.0f; }
  float GetAvatarDamage(const CAvatarBody*) const override { return 40.0f; }

  std::string name;
  bool held = false;
  std::vector<ContactList> contacts;
};

// An object that answers the avatar-body kind; never used as one.
class FakeAvatarBody : public CGameObject {
 public:
  // The result serves as an identity: the fake services record the pointer and the test compares
  // it with a second call on the same object.
  CAvatarBody* AsAvatarBody() override { return reinterpret_cast<CAvatarBody*>(this); }
};

class FakeServices : public WorldUpdateServices {
 public:
  bool IsMultiplayer() override { return multiplayer; }
  bool IsRoundEndPending() override { return roundEndPending; }
  void UpdateAI(float) override { Journal().push_back("ai"); }
  void ResetFrameVisibility() override { Journal().push_back("visibility"); }
  void ClearSquadFrameFlags() override { Journal().push_back("squads"); }
  // The list of bodies grows with each question, while the segment and damages are overwritten and
  // describe the latest one. A test that reads them must first know that a question was asked in
  // its own case.
  bool ConfirmAvatarHit(CAvatarBody* body, CProjectile&, const RQ::Vector3& from,
                        const RQ::Vector3& to, float damage, float bodyDamage) override {
    asked.push_back(body);
    segment = {from, to};
    damages = {damage, bodyDamage};
    return confirm;
  }

  bool multiplayer = false;
  bool roundEndPending = false;
  bool confirm = true;
  std::vector<CAvatarBody*> asked;
  std::vector<RQ::Vector3> segment;
  std::vector<float> damages;
};

// Gives each test an empty scene, an empty soldier list and a new physics world, with the global
// service and clock pointers aimed at this fixture's members. A frame is run by calling
// UpdateWorld and then reading the journal.
class WorldUpdateTest : public probes::ReleaseListTest {
 protected:
  void SetUp() override {
    ReleaseListTest::SetUp();
    SceneRoot::ResetScene();
    SpawnedSoldierList::Clear();
    PhysicsKit::CreatePhysicsWorld();
    PhysicsKit::SetStepObserver(LogStep);
    SetWorldUpdateServices(&services);
    SetTimeSource(&clock);
    gClock = &clock;
  }
  // GoogleTest calls this before the fixture's members are destroyed, so the globals stop pointing
  // at the clock and services, and the list lets go of soldierToken, while all three still exist.
  // The step observer is removed before the physics world is released.
  void TearDown() override {
    gClock = nullptr;
    SetTimeSource(nullptr);
    SetWorldUpdateServices(nullptr);
    PhysicsKit::SetStepObserver(nullptr);
    PhysicsKit::ReleasePhysicsWorld();
    SpawnedSoldierList::Clear();
    SceneRoot::ResetScene();
    ReleaseListTest::TearDown();
  }

  // The journal's lines that start with the prefix.
  static Strings Lines(const std::string& prefix) {
    // Keeps journal order, so the result can be compared as a sequence. The match is on the prefix
    // alone, so callers include the space, as in "B ", or a whole name to narrow it.
    Strings out;
    for (const std::string& line : Journal()) {
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    }
    return out;
  }

  ManualTimeSource clock;
  FakeServices services;
  Recorder soldierToken{"token"};  // stands on the spawned-soldier list
};

// A newly attached object goes in front of its siblings, so attaching d, p1, a gives the walk a,
// p1, d, and p2 comes before held under d. The post-physics pass takes the other objects first;
// then the free projectiles move, and after that the projectiles get their own post-physics calls.
// The camera gets an update after the tree and no budgeted or post-physics call.
TEST_F(WorldUpdateTest, OneFrameRunsThePassesInOrderWithTheStepsBetween) {
  // root: a (b (c)), p1, d (p2); the camera is outside the tree.
  Recorder a("a"), b("b"), c("c"), d("d"), camera("camera");
  RecordingProjectile p1("p1"), p2("p2"), held("held");
  held.held = true;
  p1.SetCollisionLayer(CProjectile::kNoCollisionLayer);
  p2.SetCollisionLayer(CProjectile::kNoCollisionLayer);
  QueueAttach(&d, nullptr);
  QueueAttach(&p1, nullptr);
  QueueAttach(&a, nullptr);
  QueueAttach(&b, &a);
  QueueAttach(&c, &b);
  QueueAttach(&held, &d);
  QueueAttach(&p2, &d);
  QueueAddCamera(&camera);
  QueueSetCurrentCamera(&camera);
  ASSERT_EQ(SceneRoot::CurrentCamera(), &camera);
  ASSERT_FALSE(camera.IsInScene());
  // The budgeted pass needs a spawned soldier as much as the AI call does; with an empty list the
  // "ai" and "B" lines would be absent.
  SpawnedSoldierList::Add(&soldierToken);

  Journal().clear();
  UpdateWorld(2.0f);
  const Strings expected = {
      "U a", "U b", "U c", "U p1", "U d", "U p2", "U held", "U camera",
      "ai", "visibility", "squads",
      "B a", "B b", "B c", "B p1", "B d", "B p2", "B held",
      "step 0.0333667025",
      "P a", "P b", "P c", "P d",
      "S p1", "S p2",
      "P p1", "P p2", "P held"};
  EXPECT_EQ(Journal(), expected);
  // The deferral window must be closed when the frame ends, otherwise later attach and detach
  // calls would stay queued.
  EXPECT_FALSE(SceneRoot::IsDeferring());
  EXPECT_EQ(PhysicsStepLength(), 0.033366702f);
}

// The delta is in ticks of 1/59.94 second. A delta of 2.4 is 0.04004 s and splits into two steps
// of 0.02002 s; 6.0 is 0.1001 s in three steps. A delta of 10 gives the same three steps as 6, so
// the time simulated per frame has a ceiling.
TEST_F(WorldUpdateTest, TheDeltaSetsTheSubStepsAndNothingRunsWithoutOne) {
  Recorder a("a");
  QueueAttach(&a, nullptr);
  struct Case {
    float dt;
    int steps;
    float seconds;
  };
  // NaN compares false with everything, so a guard written as "dt <= 0" would let it through; this
  // case pins that it is rejected like zero and negative deltas.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Lengths by NumPy in float32; the full sweep is checked by the oracle below.
  const Case cases[] = {
      {2.0f, 1, 0.0333667025f},  {2.3976f, 2, 0.0200000014f}, {2.4f, 2, 0.020020023f},
      {4.8f, 3, 0.0266933627f},  {6.0f, 3, 0.0333667025f},    {10.0f, 3, 0.0333667025f},
      {0.0f, 0, 0.0f},           {nan, 0, 0.0f},             {-1.0f, 0, 0.0f},
  };
  for (const Case& c : cases) {
    Journal().clear();
    UpdateWorld(c.dt);
    const Strings steps = Lines("step ");
    ASSERT_EQ(steps.size(), static_cast<size_t>(c.steps)) << c.dt;
    if (c.steps == 0) {
      // The whole journal must be empty, not just its step lines: without a positive delta the
      // object passes are skipped as well. The step length is not checked here because it could
      // only be left over from an earlier frame.
      EXPECT_TRUE(Journal().empty()) << c.dt;
      continue;
    }
    EXPECT_EQ(PhysicsStepLength(), c.seconds) << c.dt;
    // Only physics is subdivided. The object update runs once per frame even when there are three
    // steps.
    EXPECT_EQ(Lines("U ").size(), 1u);
  }
}

// Writes dt, the sub-step count and length for the NumPy float32 oracle.
TEST(OracleVectors, WorldUpdateSubSteps) {
  VectorFile out("world_update_substeps.txt");
  OPEN_OR_SKIP(out);
  std::vector<float> deltas = {2.0f, 2.3976f, 2.4f, 4.8f, 6.0f};
  // Adds 0.01 to 5.99 in 599 values. Each is computed from the integer rather than by repeated
  // addition, so rounding errors do not build up along the sweep.
  for (int i = 1; i < 600; ++i) deltas.push_back(static_cast<float>(i) * 0.01f);
  for (float dt : deltas) {
    const PhysicsSubSteps steps = PhysicsSubStepsFor(dt);
    out.Floats({dt}).Int(steps.count).Floats({steps.seconds}).End();
  }
}

TEST_F(WorldUpdateTest, ABodyFallsByOneStepAtTwoTicksAndByThreeAtSix) {
  struct Case {
    float dt;
    int steps;
  };
  for (const Case& c : {Case{2.0f, 1}, Case{6.0f, 3}}) {
    PhysicsKit::Collidable* box =
        PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {0, 0, 100}, PhysicsKit::Quat{}, 1.0f);
    UpdateWorld(c.dt);
    const float h = 0.033366702f;
    float v = 0.0f, z = 100.0f;
    // Velocity is advanced before position, so the steps add 1, 2 and 3 times g*h*h to the height:
    // one step moves the box by g*h*h and three move it by 6*g*h*h. A wrong step count or a single
    // long step gives another height.
    for (int i = 0; i < c.steps; ++i) {
      v += PhysicsKit::kGravityZ * h;
      z += v * h;
    }
    EXPECT_NEAR(box->Position().z, z, 1e-4f) << c.dt;
    // Each case drops its own box from rest at 100, so the first one is removed before the second
    // is added.
    PhysicsKit::RemoveBody(box);
  }
}

// Destroy is called during the update pass, yet the object still gets its budgeted call in the
// same frame. It is gone before the post-physics pass, which places its removal between the two.
TEST_F(WorldUpdateTest, ADestroyedObjectStaysForTheSliceAndLeavesAtTheFlushAfterPhysics) {
  Recorder a("a"), doomed("doomed"), b("b");
  QueueAttach(&b, nullptr);
  QueueAttach(&doomed, nullptr);
  QueueAttach(&a, nullptr);
  doomed.onUpdate = [&doomed] { doomed.Destroy(1); };
  SpawnedSoldierList::Add(&soldierToken);
  Journal().clear();
  UpdateWorld(2.0f);
  EXPECT_EQ(Lines("B "), (Strings{"B a", "B doomed", "B b"}));
  EXPECT_EQ(Lines("P "), (Strings{"P a", "P b"}));
  EXPECT_FALSE(doomed.IsInScene());
  // Empties the deferred release list while doomed, a local of this test, is still alive.
  DeferredRelease::FlushAll();
}

// The attach is accepted during the walk but takes effect later, when the pass has finished and
// before projectiles move. The shot therefore moves once in this frame: velocity 1 per tick times
// 2 ticks gives x = 2.
TEST_F(WorldUpdateTest, AProjectileFiredInTheUpdatePassMovesThatFrame) {
  Recorder gun("gun");
  RecordingProjectile shot("shot");
  shot.SetCollisionLayer(CProjectile::kNoCollisionLayer);
  shot.SetVelocity(RQ::Vector3(1.0f, 0.0f, 0.0f));
  QueueAttach(&gun, nullptr);
  gun.onUpdate = [&shot] {
    EXPECT_TRUE(QueueAttach(&shot, nullptr));
    EXPECT_FALSE(shot.IsInScene()) << "deferred while the pass walks";
  };
  UpdateWorld(2.0f);
  EXPECT_EQ(Lines("S shot").size(), 1u);
  RQ::Vector3 at;
  shot.GetPosition(at);
  EXPECT_FLOAT_EQ(at.x, 2.0f);
}

TEST_F(WorldUpdateTest, SixHundredAttachesInOnePassAreAllKept) {
  Recorder spawner("spawner");
  std::vector<std::unique_ptr<Recorder>> spawned;
  for (int i = 0; i < 600; ++i) spawned.push_back(std::make_unique<Recorder>("x"));
  QueueAttach(&spawner, nullptr);
  spawner.onUpdate = [&spawned] {
    for (auto& object : spawned) QueueAttach(object.get(), nullptr);
    spawned.front()->onUpdate = nullptr;
  };
  UpdateWorld(2.0f);
  spawner.onUpdate = nullptr;
  for (auto& object : spawned) ASSERT_TRUE(object->IsInScene());
  // The objects attached during the update pass are in the scene in time for the post-physics pass
  // of the same frame, and each of the 600 gets exactly one call there, so none was dropped from
  // the queue.
  EXPECT_EQ(Lines("P x").size(), 600u);
  // Resets the scene while the spawned objects still exist; their vector frees them when the test
  // returns.
  SceneRoot::ResetScene();
}

// One frame's budgeted and over-budget calls, by name.
struct SliceFrame {
  Strings budgeted, over;
};

// Five siblings under the scene root that are walked as o1 to o5. They are attached in reverse,
// since each attach goes to the front, and Object undoes that reversal: number 1 is index 4. The
// fixture owns the objects, so they outlive the scene reset in TearDown.
class TimeSliceTest : public WorldUpdateTest {
 protected:
  void SetUp() override {
    WorldUpdateTest::SetUp();
    for (const char* name : {"o5", "o4", "o3", "o2", "o1"}) {
      objects.push_back(std::make_unique<Recorder>(name));
      QueueAttach(objects.back().get(), nullptr);
    }
    SpawnedSoldierList::Add(&soldierToken);
  }
  Recorder& Object(int number) { return *objects[static_cast<size_t>(5 - number)]; }
  SliceFrame Frame() {
    Journal().clear();
    UpdateWorld(2.0f);
    return SliceFrame{Lines("B "), Lines("O ")};
  }
  std::vector<std::unique_ptr<Recorder>> objects;
};

// After two calls 4 ms are used, still under 5, so a third runs and brings the total to 6; the
// other two objects get the over-budget call. The cursor persists between frames, so the expected
// frames depend on each other and must run in this order.
TEST_F(TimeSliceTest, CostlyObjectsShareTheBudgetRoundRobinAndTheRestGetTheCheapCall) {
  for (auto& object : objects) {
    object->costly = true;
    object->cost = 2 * kNanosecondsPerMillisecond;  // the third one passes 5 ms
  }
  const SliceFrame expected[] = {
      {{"B o1", "B o2", "B o3"}, {"O o4", "O o5"}},
      {{"B o4", "B o5", "B o1"}, {"O o2", "O o3"}},  // the scene root is between o5 and o1
      {{"B o2", "B o3", "B o4"}, {"O o5", "O o1"}},
  };
  for (const SliceFrame& frame : expected) {
    const SliceFrame got = Frame();
    EXPECT_EQ(got.budgeted, frame.budgeted);
    EXPECT_EQ(got.over, frame.over);
  }
}

// Each call takes a full second, far over the 5 ms budget, but a false answer means its time is
// not charged. Both frames visit o1 to o5 in that order, so the walk also ends where it began.
TEST_F(TimeSliceTest, CheapAnswersAreNeverTimedSoEveryObjectIsVisited) {
  for (auto& object : objects) object->cost = kNanosecondsPerSecond;  // slow, but says false
  for (int frame = 0; frame < 2; ++frame) {
    const SliceFrame got = Frame();
    EXPECT_EQ(got.budgeted, (Strings{"B o1", "B o2", "B o3", "B o4", "B o5"}));
    EXPECT_TRUE(got.over.empty());
  }
}

// Covers three ways the object under the cursor can leave: detached, moved below a parent that is
// itself outside the scene, or being the world object when that is replaced. The cursor has to end
// up on something still in the scene, or the next walk could not find its way round.
TEST_F(TimeSliceTest, ACursorThatLeavesTheSceneNeverStallsThePass) {
  Recorder outside("outside"), world("world");
  enum Way { kDetach, kParentOutside, kWorldObjectSwap };
  for (Way way : {kDetach, kParentOutside, kWorldObjectSwap}) {
    SceneRoot::SetTimeSlicedCursor(&Object(3));
    Recorder* gone = &Object(3);
    switch (way) {
      case kDetach:
        QueueDetach(gone);
        break;
      case kParentOutside:
        gone->QueueSetParent(&outside, 0, true);
        break;
      case kWorldObjectSwap:
        QueueSetWorldObject(&world);
        // The cursor can be put on the world object only once it has been installed, so this
        // overrides the o3 position set at the top of the loop.
        SceneRoot::SetTimeSlicedCursor(&world);
        gone = &world;
        QueueSetWorldObject(nullptr);
        break;
    }
    // Confirms that the chosen way really took the object out; otherwise the rest of the case
    // would prove nothing.
    ASSERT_FALSE(gone->IsInScene()) << way;
    Strings all;
    for (int n = 1; n <= 5; ++n) {
      if (Object(n).IsInScene()) all.push_back("B o" + std::to_string(n));
    }
    const SliceFrame got = Frame();
    // Every object in the scene once; the walk starts at the next one or the root.
    Strings sorted = got.budgeted;
    // Order is not compared, because the walk may start partway round and a reattached o3 moves to
    // the front of its siblings. Sorting still exposes a missed object, a double visit or a call
    // to the removed world object.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, all) << way;
    EXPECT_TRUE(got.over.empty()) << way;
    EXPECT_TRUE(SceneRoot::TimeSlicedCursor()->IsInScene()) << way;
    // Back into the scene for the next way.
    if (way != kWorldObjectSwap) QueueAttach(gone, nullptr);
  }
}

TEST_F(WorldUpdateTest, ADeletedSoldierLeavesTheSpawnedListSoTheAIStops) {
  auto soldier = std::make_unique<Recorder>("soldier");
  SpawnedSoldierList::Add(soldier.get());
  // If a second entry were kept, the list could still hold a dangling pointer after the soldier is
  // deleted.
  SpawnedSoldierList::Add(soldier.get());  // once only
  EXPECT_FALSE(SpawnedSoldierList::IsEmpty());
  // Nothing calls Remove here: deleting the object must take it off the list by itself.
  soldier.reset();
  EXPECT_TRUE(SpawnedSoldierList::IsEmpty());
  SpawnedSoldierList::Add(&soldierToken);
  Scene_LevelEnd();
  EXPECT_TRUE(SpawnedSoldierList::IsEmpty());
}

// The rule is soldiers && !(multiplayer && pending); a pending round end has no effect outside
// multiplayer. It is checked twice, on the predicate alone and through a full frame, where the
// budgeted pass must switch on and off together with the AI call.
TEST_F(WorldUpdateTest, TheAIBlockRunsWithSpawnedSoldiersUnlessAMultiplayerRoundIsEnding) {
  struct Case {
    bool soldiers, multiplayer, pending, runs;
  };
  const Case cases[] = {
      {false, false, false, false}, {false, true, false, false}, {true, false, false, true},
      {true, true, false, true},    {true, false, true, true},   {true, true, true, false},
  };
  Recorder a("a");
  QueueAttach(&a, nullptr);
  for (const Case& c : cases) {
    EXPECT_EQ(WorldUpdateRunsAI(c.soldiers, c.multiplayer, c.pending), c.runs);
    SpawnedSoldierList::Clear();
    if (c.soldiers) SpawnedSoldierList::Add(&soldierToken);
    services.multiplayer = c.multiplayer;
    services.roundEndPending = c.pending;
    Journal().clear();
    UpdateWorld(2.0f);
    EXPECT_EQ(Lines("ai").size(), c.runs ? 1u : 0u);
    EXPECT_EQ(Lines("B a").size(), c.runs ? 1u : 0u);
  }
}

// Projectile moves through the Bullet world.
class MoveProjectileTest : public WorldUpdateTest {
 protected:
  static void Own(PhysicsKit::Collidable* body, CGameObject& owner) {
    // The parameter type turns a derived object into its CGameObject base before the address
    // becomes an integer, so the value stored is that of the base subobject.
    body->SetProperty(PhysicsKit::kPropertyOwner, reinterpret_cast<uintptr_t>(&owner));
  }
  static RQ::Vector3 At(const CGameObject& object) {
    RQ::Vector3 p;
    object.GetPosition(p);
    return p;
  }
  // A shot from the origin along +x at 10 m per tick.
  RecordingProjectile& Shot() {
    // Resets position, velocity and contacts so one shot can be reused across cases. The collision
    // layer is left alone. With a delta of 2 the segment is 20 m long.
    shot.SetPosition(RQ::Vector3(0, 0, 0));
    shot.SetVelocity(RQ::Vector3(10, 0, 0));
    shot.contacts.clear();
    return shot;
  }
  // Sizes are half extents, so the near face is at x - 0.5: a wall at 5 is hit at 4.5. Zero mass
  // keeps it fixed. A null owner leaves the owner property unset.
  PhysicsKit::Collidable* Wall(float x, CGameObject* owner) {
    PhysicsKit::Collidable* body =
        PhysicsKit::AddBox({0.5f, 2, 2}, {x, 0, 0}, PhysicsKit::Quat{}, 0.0f);
    if (owner != nullptr) Own(body, *owner);
    return body;
  }
  RecordingProjectile shot{"shot"};
};

TEST_F(MoveProjectileTest, LayerNoneFliesThroughEverything) {
  Recorder target("target");
  Wall(5, &target);
  RecordingProjectile& p = Shot();
  p.SetCollisionLayer(CProjectile::kNoCollisionLayer);
  MoveProjectile(p, 2.0f);
  EXPECT_FLOAT_EQ(At(p).x, 20.0f);
  EXPECT_TRUE(p.contacts.empty());
}

// The box is centred at z = -1 with half height 1, so its top is z = 0, exactly where the segment
// ends. A hit at fraction 1 must still count; the shot stops at fraction 0.99, which is z = 1 -
// 0.99 = 0.01.
TEST_F(MoveProjectileTest, AHitAtTheSegmentsEndStopsOnePercentShort) {
  Recorder ground("ground");
  Own(PhysicsKit::AddBox({5, 5, 1}, {0, 0, -1}, PhysicsKit::Quat{}, 0.0f), ground);
  shot.SetPosition(RQ::Vector3(1, 2, 1));
  shot.SetVelocity(RQ::Vector3(0, 0, -0.5f));  // reaches z = 0 exactly at dt 2
  MoveProjectile(shot, 2.0f);
  ASSERT_EQ(shot.contacts.size(), 1u);
  EXPECT_NEAR(shot.contacts[0].hitTime, 1.0f, 1e-4f);
  EXPECT_NEAR(At(shot).z, 0.01f, 1e-4f);
  EXPECT_FLOAT_EQ(At(shot).x, 1.0f);
}

TEST_F(MoveProjectileTest, TheContactCarriesTheHitAndTheTrianglesSurfaceRecord) {
  Recorder ground("ground");
  // A mesh floor whose triangles may carry surface records.
  const std::vector<PhysicsKit::Vec3> vertices = {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}};
  PhysicsKit::Collidable* floor = PhysicsKit::AddTriangleMesh(vertices, {0, 1, 2, 0, 2, 3});
  Own(floor, ground);
  floor->shapeUserWord = 0xBEEF;
  const PhysicsKit::SurfaceRecord surfaces[2] = {{{1, 2}}, {{3, 4}}};
  struct Case {
    int32_t mapCount;
    const PhysicsKit::SurfaceRecord* surface;
  };
  // The hit is on triangle 1 (x < y); a map that does not reach it gives no record.
  for (const Case& c : {Case{2, &surfaces[1]}, Case{1, nullptr}, Case{0, nullptr}}) {
    // The cases run from a full map to a short one to none, reusing the same floor. The hit
    // triangle has index 1, so a count of 1 covers index 0 alone and must yield a null record
    // instead of a read past the map.
    if (c.mapCount > 0) {
      floor->SetProperty(PhysicsKit::kPropertySurfaceMap, reinterpret_cast<uintptr_t>(surfaces),
                         c.mapCount);
    } else {
      floor->RemoveProperty(PhysicsKit::kPropertySurfaceMap);
    }
    shot.contacts.clear();
    shot.SetPosition(RQ::Vector3(-1, 2, 1));
    shot.SetVelocity(RQ::Vector3(0, 0, -1.0f));  // through the floor at half the segment
    MoveProjectile(shot, 2.0f);
    ASSERT_EQ(shot.contacts.size(), 1u);
    const ContactList& contact = shot.contacts[0];
    EXPECT_NEAR(At(shot).z, 1.0f - 2.0f * 0.49f, 1e-4f);
    EXPECT_EQ(contact.firstObject, static_cast<const void*>(&ground));
    EXPECT_EQ(contact.secondObject, static_cast<const void*>(static_cast<CGameObject*>(&shot)));
    EXPECT_EQ(contact.callerValue, 2.0f);
    // Hit time is a fraction of the segment, not ticks: the floor is met halfway, at 0.5, although
    // one tick has passed by then.
    EXPECT_NEAR(contact.hitTime, 0.5f, 1e-4f);
    EXPECT_EQ(contact.flags, ContactList::kSkipDepth);
    EXPECT_EQ(contact.userWord, 0xBEEFu);
    EXPECT_EQ(contact.result, 2);
    ASSERT_EQ(contact.Count(), 1);
    const Contact* point = contact.First();
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->next, nullptr);
    EXPECT_NEAR(point->normal.z, 1.0f, 1e-4f);
    // The reported point is where the shot was stopped, at fraction 0.49 or z = 0.02, not the
    // point on the floor itself.
    EXPECT_NEAR(point->point.z, At(shot).z, 1e-6f);
    EXPECT_EQ(point->depth, 0.0f);
    EXPECT_EQ(point->feature.shapeKey, 1u);
    EXPECT_EQ(point->feature.surface, c.surface) << c.mapCount;
  }
  // The hit's own record went back to the pool; only the kept copies hold contacts.
  EXPECT_EQ(ContactPool::Global().InUse(), 1);
  shot.contacts.clear();
  EXPECT_EQ(ContactPool::Global().InUse(), 0);
}

// The nearer wall has no owner and the farther one does. The shot must stop at the nearer one and
// not go on to report the object behind it.
TEST_F(MoveProjectileTest, AnOwnerlessHitStopsTheShotWithoutAContact) {
  Recorder target("target");
  Wall(5, nullptr);
  Wall(10, &target);
  RecordingProjectile& p = Shot();
  MoveProjectile(p, 2.0f);
  EXPECT_NEAR(At(p).x, 4.5f - 0.2f, 1e-3f);  // (4.5 / 20 - 0.01) of the 20 m segment
  EXPECT_TRUE(p.contacts.empty());
}

// A declined avatar is skipped and the search goes on to the wall behind: its face at 9.5 is
// fraction 0.475, less 0.01 is 0.465, so the shot stops at 9.3. In single player the avatar is hit
// without a question.
TEST_F(MoveProjectileTest, AnAvatarIsAskedOnlyInMultiplayerAndADeclineLetsTheShotPass) {
  FakeAvatarBody avatar;
  Recorder wall("wall");
  Wall(5, &avatar);
  Wall(10, &wall);
  struct Case {
    bool multiplayer, confirm;
    size_t asked;
    CGameObject* hit;
    float stoppedAt;
  };
  const Case cases[] = {
      {true, false, 1, &wall, 9.5f - 0.2f},
      {true, true, 1, &avatar, 4.5f - 0.2f},
      {false, false, 0, &avatar, 4.5f - 0.2f},
  };
  for (const Case& c : cases) {
    services.multiplayer = c.multiplayer;
    services.confirm = c.confirm;
    services.asked.clear();
    RecordingProjectile& p = Shot();
    MoveProjectile(p, 2.0f);
    EXPECT_EQ(services.asked.size(), c.asked);
    // In the single-player case nothing was asked, so the segment and damages would still be those
    // of the previous case.
    if (c.asked > 0) {
      EXPECT_EQ(services.asked[0], avatar.AsAvatarBody());
      EXPECT_FLOAT_EQ(services.segment[1].x, 20.0f) << "the whole segment";
      EXPECT_EQ(services.damages, (std::vector<float>{25.0f, 40.0f}));
    }
    ASSERT_EQ(p.contacts.size(), 1u);
    EXPECT_EQ(p.contacts[0].firstObject, static_cast<const void*>(c.hit));
    EXPECT_NEAR(At(p).x, c.stoppedAt, 1e-3f);
  }
}

// The one percent pull-back applies to hits alone. With nothing in the way the shot travels the
// full 10 * 1.5 = 15 m.
TEST_F(MoveProjectileTest, WithNoHitTheShotEndsItsSegment) {
  RecordingProjectile& p = Shot();
  MoveProjectile(p, 1.5f);
  EXPECT_FLOAT_EQ(At(p).x, 15.0f);
  EXPECT_TRUE(p.contacts.empty());
}

}  // namespace
}  // namespace world_update_test
