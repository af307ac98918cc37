// Shape instances on records that the data-set generator writes (tools/datagen/shapes.py): the
// one set-up per loaded record and its teardown at the last release, the counting on from -1,
// the shape's frame animations stepped once per game frame, the play states of the texture
// tracks, the texture matrices (hand-derived cases here, NumPy in tests/oracles), the part
// matrices made orthonormal again, and damaged records refused with one WARNING.

#include "object/props/shape_instance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/math/scalar.h"
#include "engine/random.h"
#include "loading/datagen_files.h"
#include "object/compartments/compartment.h"
#include "support/oracle_vector_file.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace shape_instance_test {
namespace {

// Two tracks (a blended one of three keys, a stepped one of two), two parts (the second's axes
// skewed and scaled), a first block of 32 bytes, a pivot and three bounding vectors.
const char* const kTwoTrackShape = R"({"name": "crate",
  "pivot": [1.0, 2.0, 0.5],
  "bounds": [[2.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 0.5]],
  "words": {"44": 7, "48": 9},
  "parts": [{"name": "Lid", "matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0.5,0,1,1]},
            {"name": "Handle", "matrix": [2,0,0,0, 1,1,0,0, 0,0,3,0, 4,5,6,1]}],
  "tracks": [{"keys": [[0,0,1,1,0,0,0], [0.5,0.25,1,1,0,0,0], [1,1,2,2,0,0,1]], "speed": 2.0},
             {"keys": [[0.1,0.2,1,1,0,0,0], [0.3,0.4,1,1,0,0,0]], "stepped": 1}],
  "first_block": 32})";

// The tests write this number by hand to say which game frame it is: two updates with it unchanged
// fall in one frame, and raising it starts the next. SetUp puts it back to 1, so no test inherits
// the frame another one stopped at.
uint32_t gFrame = 0;
uint32_t TestFrame() { return gFrame; }

// The shape map is emptied on both sides of each test because its entries stay after the last
// release and are looked up by record address. A record built later at an address used before
// could otherwise meet the old entry and carry on from its count. The frame counter is taken out
// again at the end, so the shape code keeps no pointer to the test's function.
class ShapeInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    ShapeMap_Clear();
    gFrame = 1;
    Compartment_SetFrameCounter(&TestFrame);
  }
  void TearDown() override {
    ShapeMap_Clear();
    Compartment_SetFrameCounter(nullptr);
  }

  static std::vector<uint8_t> Shape(const std::string& description) {
    // The address of the returned bytes is what the map is searched with, so a test must keep the
    // vector alive and unresized while instances are bound to it. Declaring the record before its
    // instances gives that order, since locals are destroyed in reverse.
    return datagen::GenerateBlock("shape", description);
  }
  static uint32_t SizeOf(const std::vector<uint8_t>& record) { return static_cast<uint32_t>(record.size()); }
};

TEST_F(ShapeInstanceTest, ConstructionGivesFlagsOneZeroOneAndTwoUnsetValues) {
  CShapeInstance unbound;
  EXPECT_EQ(unbound.FirstFlag(), 1);
  EXPECT_EQ(unbound.SecondFlag(), 0);
  EXPECT_EQ(unbound.ThirdFlag(), 1);
  EXPECT_EQ(unbound.FirstValue(), -1);
  EXPECT_EQ(unbound.SecondValue(), -1);
  EXPECT_FALSE(unbound.IsBound());
  EXPECT_TRUE(unbound.IsShapeInstance());
  EXPECT_EQ(unbound.SetSecondFlag(5), 5);
  EXPECT_EQ(unbound.SecondFlag(), 5);
  // An unbound instance updates nothing and answers zeros.
  unbound.Update(1.0f);
  unbound.EvaluateTextureMatrices();
  // The vector starts at 9 so that a zero afterwards proves GetPivot wrote to it, rather than
  // leaving it as it was.
  RQ::Vector3 pivot(9, 9, 9);
  unbound.GetPivot(pivot);
  EXPECT_EQ(pivot.x, 0.0f);
  EXPECT_EQ(unbound.PlayStateCount(), 0u);
  EXPECT_EQ(unbound.GetAttachPoint(0), nullptr);
}

TEST_F(ShapeInstanceTest, TwoInstancesShareOneSetUpAndTheLastReleaseTearsItDown) {
  const std::vector<uint8_t> record = Shape(kTwoTrackShape);
  // The first instance is on the heap so that it can be destroyed in the middle of the test, while
  // the second one still holds the record.
  auto* a = new CShapeInstance(record.data(), SizeOf(record));
  ShapeRecordState* state = a->State();
  ASSERT_NE(state, nullptr);
  ASSERT_TRUE(state->IsValid());
  EXPECT_TRUE(state->IsSetUp());
  EXPECT_EQ(state->UseCount(), 1);
  ASSERT_EQ(state->Tracks().size(), 2u);
  for (const ShapeTextureTrack& track : state->Tracks()) {
    EXPECT_TRUE(track.hasTargets);
    EXPECT_EQ(track.targets.capacity(), ShapeTextureTrack::kFirstTargetRoom);
    EXPECT_EQ(track.targets.pool(), static_cast<int32_t>(kPoolGame));
  }
  EXPECT_EQ(a->PlayStateCount(), 2u);
  EXPECT_EQ(a->PlayStates().pool(), static_cast<int32_t>(kPoolRender));
  EXPECT_EQ(a->PlayStates().capacity(), 2u) << "room for exactly one state a track";

  // A second instance finds the set-up done: the same lists, one more use.
  ShapeTextureTrack& first = state->Tracks()[0];
  // The storage address is kept to compare after the second bind. If the set-up ran again and
  // allocated the list anew, the capacity could look the same, but targets already handed in would
  // be lost.
  float* const* targetsBefore = first.targets.Begin();
  CShapeInstance b(record.data(), SizeOf(record));
  EXPECT_EQ(b.State(), state);
  EXPECT_EQ(state->UseCount(), 2);
  EXPECT_NE(b.PlayStates().Begin(), a->PlayStates().Begin()) << "each instance its own play states";
  EXPECT_EQ(first.targets.Begin(), targetsBefore);
  // The description gives word 44 the value 7, and this reads it back while the record is in use.
  // It has to be non-zero here, or the zero expected after the last release would prove nothing.
  EXPECT_EQ(state->ReleasedWord(0), 7u);

  delete a;
  EXPECT_EQ(state->UseCount(), 1);
  EXPECT_TRUE(first.hasTargets);
  // The last release: the target lists go, the two words are cleared, the count reads -1.
  b.Bind(nullptr, 0);
  EXPECT_FALSE(b.IsBound());
  // The count goes from 1 to -1 at the last release and does not rest at 0. Reading it through the
  // raw pointer is still valid because the map keeps the entry after no instance holds it.
  EXPECT_EQ(state->UseCount(), -1);
  for (const ShapeTextureTrack& track : state->Tracks()) {
    EXPECT_FALSE(track.hasTargets);
    EXPECT_EQ(track.targets.Begin(), nullptr) << "its storage is given back";
  }
  EXPECT_EQ(state->ReleasedWord(0), 0u);
  EXPECT_EQ(state->ReleasedWord(1), 0u);
  EXPECT_EQ(ShapeMap_FindState(record.data()), state) << "the entry stays until the map is emptied";

  // Bound again, the record counts on from -1 and is not set up a second time.
  CShapeInstance c(record.data(), SizeOf(record));
  EXPECT_EQ(c.State(), state);
  // The bind adds one to the -1 left by the teardown, which gives 0 and not 1. Since the set-up is
  // not repeated, the tracks stay without target lists although an instance is bound, and code
  // that adds targets has to cope with that.
  EXPECT_EQ(state->UseCount(), 0);
  for (const ShapeTextureTrack& track : state->Tracks()) EXPECT_FALSE(track.hasTargets);
  EXPECT_EQ(c.PlayStateCount(), 2u) << "the play states are the instance's own";
  c.Bind(nullptr, 0);
  EXPECT_EQ(state->UseCount(), -1) << "from 0 down to -1 is no teardown";
}

TEST_F(ShapeInstanceTest, MovingAnInstanceMovesItsBindingAndItsPlayStates) {
  const std::vector<uint8_t> record = Shape(kTwoTrackShape);
  CShapeInstance a(record.data(), SizeOf(record));
  // The address of the play states is kept to show that a move hands over the storage itself
  // instead of copying the states.
  const FrameAnimState* states = a.PlayStates().Begin();
  CShapeInstance b(std::move(a));
  EXPECT_FALSE(a.IsBound());
  EXPECT_EQ(a.PlayStateCount(), 0u);
  EXPECT_EQ(b.PlayStates().Begin(), states);
  // The one use passes from the old instance to the new one. A move that counted a second use
  // without giving up the first would read 2 here, and the record would then miss its teardown.
  EXPECT_EQ(b.State()->UseCount(), 1);
  CShapeInstance c;
  // Move assignment into an unbound instance has to keep the same balance as move construction:
  // still one use, now held by the third object.
  c = std::move(b);
  EXPECT_EQ(c.State()->UseCount(), 1);
}

TEST_F(ShapeInstanceTest, AMapClearedUnderBoundInstancesLetsTheLastOneFreeTheSideRecord) {
  const std::vector<uint8_t> record = Shape(kTwoTrackShape);
  {
    // The inner scope ends the first instance before the fresh one is bound to the same bytes. Its
    // destructor is then the last thing that refers to the side record which the map has already
    // forgotten.
    CShapeInstance a(record.data(), SizeOf(record));
    ShapeMap_Clear();
    EXPECT_EQ(ShapeMap_Size(), 0u);
    EXPECT_EQ(ShapeMap_Find(record.data()), nullptr);
    // Clearing the map removes the lookup, not the binding: the search by address finds nothing
    // while the instance still reaches its state. Freeing the state together with the map would
    // leave this pointer dangling.
    EXPECT_NE(a.State(), nullptr);
    a.Update(1.0f);  // its emptied list steps nothing
  }  // the side record goes with it (ASan: no leak, no use after free)
  CShapeInstance fresh(record.data(), SizeOf(record));
  // A count of 1 tells a new side record from an old one. Had the earlier entry been found again,
  // the count would have gone on from -1 to 0 and the target lists would be missing.
  EXPECT_EQ(fresh.State()->UseCount(), 1) << "a new level's record is set up again";
  EXPECT_TRUE(fresh.State()->Tracks()[0].hasTargets);
}

TEST_F(ShapeInstanceTest, FrameAnimationsStepOncePerGameFrameHoweverManyInstancesUpdate) {
  const std::vector<uint8_t> record = Shape(kTwoTrackShape);
  CShapeInstance a(record.data(), SizeOf(record));
  CShapeInstance b(record.data(), SizeOf(record));
  ShapeFrameAnimList* list = ShapeMap_Find(record.data());
  ASSERT_NE(list, nullptr) << "a first block above 0 gets an entry";
  EXPECT_EQ(a.FrameAnimations(), list);
  EXPECT_EQ(b.FrameAnimations(), list);
  EXPECT_TRUE(list->empty()) << "nothing here adds records";
  // The test puts in one animation itself, through the list in the map. Both instances point at
  // that same list, so a step made through either of them shows in this one record.
  list->emplace_back();
  MaterialAnimRecord& animation = list->back().record;
  animation.m_mode = kMaterialAnimLoop;
  // A hundred frames leave the two steps of this test far from the end of the loop, so the
  // expected positions are plain sums without a wrap.
  animation.m_frameCount = 100;
  animation.m_speed = 30.0f;
  // One step is speed times the update's ticks times the seconds in a tick: 30 frames a second
  // over 2 ticks. The second instance's update in the same frame must not add another.
  const float step = 30.0f * 2.0f * RQ::kSecondsPerTick;

  gFrame = 5;
  a.Update(2.0f);
  b.Update(2.0f);
  EXPECT_FLOAT_EQ(animation.m_frame, step) << "one step for two updates in a frame";
  // The stamp is what holds back the second update: an animation whose last stepped frame equals
  // the current one is left alone.
  EXPECT_EQ(list->back().lastSteppedFrame, 5u);
  gFrame = 6;
  // The order of the two instances is turned round in this frame. The step belongs to whichever
  // updates first, not to a particular instance, so the total is two steps after four updates.
  b.Update(2.0f);
  a.Update(2.0f);
  EXPECT_FLOAT_EQ(animation.m_frame, 2.0f * step);
}

TEST_F(ShapeInstanceTest, RecordsWithoutTracksOrAFirstBlockHaveNoPlayStatesOrList) {
  // The list and the play states depend on different parts of the record: a first block above 0
  // gives the list, and each track gives one play state. The first two rows have one without the
  // other, so a mix-up of the two conditions fails there.
  struct {
    const char* name;
    const char* description;
    bool list;
    uint32_t playStates;
  } cases[] = {
      {"no track list, a first block", R"({"name": "a", "first_block": 16})", true, 0},
      {"tracks, no first block", R"({"name": "b", "tracks": [{"keys": [[0,0,1,1,0,0,0]]}]})", false, 1},
      {"an empty track list", R"({"name": "c", "tracks": []})", false, 0},
      {"a bare header", R"({"name": "d"})", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> record = Shape(c.description);
    CShapeInstance shape(record.data(), SizeOf(record));
    ASSERT_TRUE(shape.State()->IsValid());
    EXPECT_EQ(shape.FrameAnimations() != nullptr, c.list);
    EXPECT_EQ(ShapeMap_Find(record.data()) != nullptr, c.list);
    EXPECT_EQ(shape.PlayStateCount(), c.playStates);
    // These two calls have no expectation of their own. They run the update and the evaluation
    // with a null list, with no play states, and with tracks but no targets, which must all pass
    // without touching missing storage.
    shape.Update(1.0f);
    shape.EvaluateTextureMatrices();
  }
}

TEST_F(ShapeInstanceTest, PlayStatesAdvanceOncePerFrameAndAKeylessTrackHoldsStill) {
  // The shared random generator is put in a known state, so anything drawn while play states are
  // made does not depend on which tests ran before.
  RandomSetState(kRandomInitialState);
  const std::vector<uint8_t> record = Shape(R"({"name": "t", "tracks": [
      {"keys": [[0,0,1,1,0,0,0], [1,0,1,1,0,0,0], [2,0,1,1,0,0,0], [3,0,1,1,0,0,0]],
       "speed": 1.0, "fixed_speed": 1, "fixed_start": 1, "play_mode": 1},
      {"keys": []}]})");
  CShapeInstance shape(record.data(), SizeOf(record));
  ASSERT_EQ(shape.PlayStateCount(), 2u);
  EXPECT_EQ(shape.PlayState(0).position, 0.0f) << "a fixed start";
  // A track without keys still takes up a play state, so that state numbers and track numbers stay
  // in step. Its hold flag keeps the update from moving it, which the zero position and frame
  // below confirm.
  EXPECT_EQ(shape.PlayState(1).hold, 1) << "a track without keys gets an inert state";
  gFrame = 10;
  shape.Update(1.0f);
  shape.Update(1.0f);  // the same frame: no second advance
  // A tick at one frame a 30th of a second.
  const float perTick = RQ::kSecondsPerTick * 30.0f;
  EXPECT_NEAR(shape.PlayState(0).position, perTick, 1e-6f);
  EXPECT_EQ(shape.PlayState(0).frameA, 0);
  EXPECT_EQ(shape.PlayState(0).frameB, 1);
  EXPECT_EQ(shape.PlayState(1).position, 0.0f);
  EXPECT_EQ(shape.PlayState(1).frameA, 0);
  gFrame = 11;
  shape.Update(2.0f);
  // The position adds up across frames: 1 tick in frame 10 and 2 ticks in frame 11 make 3. The
  // whole part of the position is key A, the key after it is key B, and the remainder is the blend
  // factor, hence the minus 1 in the last check.
  EXPECT_NEAR(shape.PlayState(0).position, 3.0f * perTick, 1e-6f);
  EXPECT_EQ(shape.PlayState(0).frameA, 1);
  EXPECT_EQ(shape.PlayState(0).frameB, 2);
  EXPECT_NEAR(shape.PlayState(0).fraction, 3.0f * perTick - 1.0f, 1e-6f);
}

// The matrix of a state at keys (a, b) with blend factor t, through a one-target list.
RQ::Matrix4 Evaluate(ShapeTextureTrack& track, int32_t a, int32_t b, float t) {
  FrameAnimState state;
  state.frameA = a;
  state.frameB = b;
  state.fraction = t;
  float target[16];
  // The target is filled with -7, a value that no expected matrix contains, so an element the
  // evaluation fails to write shows up instead of passing as a 0 or 1.
  std::fill(target, target + 16, -7.0f);
  // The order matters: any earlier list is freed, the new one is allocated, and the flag is raised
  // before AddTarget, which refuses a target while the flag is down.
  track.targets.Free();
  track.targets.Allocate(static_cast<int32_t>(kPoolGame), 1, 0, 0);
  track.hasTargets = true;
  track.AddTarget(target);
  EvaluateTextureMatrix(track, state);
  RQ::Matrix4 m;
  m.Set(target);
  // The list holds the address of a local array, so it is given back before the function returns.
  // A later evaluation of this track would otherwise write into a dead stack frame.
  track.targets.Free();
  return m;
}

TEST_F(ShapeInstanceTest, TextureMatricesFollowTheKeysAndTheInterpolationWord) {
  const float kHalfPi = 1.5707963f;
  // Matrices are row-major with the movement in elements 12 and 13. Scaling by s about the centre
  // moves by 0.5 - 0.5s, so a v scale of 4 gives -1.5. In the blend row a quarter of the way makes
  // the u offset 0.25 and the u scale 1 + 0.25 x 2 = 1.5, so element 12 is 0.25 x 1.5 + 0.5 - 0.75
  // = 0.125.
  struct {
    const char* name;
    TextureKey a, b;
    uint32_t stepped;
    int32_t keyB;  // 0: the same key as A
    float t;
    float expected[16];
  } cases[] = {
      {"the identity key", {0, 0, 1, 1, 0, 0, 0}, {5, 5, 3, 3, 1, 1, 1}, 0, 0, 0.7f,
       {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"offsets only", {0.25f, 0.5f, 1, 1, 0, 0, 0}, {}, 0, 0, 0.0f,
       {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.25f, 0.5f, 0, 1}},
      // u' = (u - 0.5) 2 + 0.5: scale 2, moved by -0.5; z is left alone.
      {"scales about the centre", {0, 0, 2, 4, 0, 0, 0}, {}, 0, 0, 0.0f,
       {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, -0.5f, -1.5f, 0, 1}},
      // A quarter turn about z about the centre: (u, v) -> (1 - v, u) for row vectors.
      {"a quarter turn about z", {0, 0, 1, 1, 0, 0, kHalfPi}, {}, 0, 0, 0.0f,
       {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1}},
      // (0.25, 0.5) offsets, u scale 1.5: the offset goes first, then the scale about the
      // centre: 0.25 x 1.5 - 0.25.
      {"a blend a quarter of the way", {0, 0, 1, 1, 0, 0, 0}, {1, 2, 3, 1, 0, 0, 0}, 0, 1, 0.25f,
       {1.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.125f, 0.5f, 0, 1}},
      {"a non-zero interpolation word takes key A alone", {0, 0, 1, 1, 0, 0, 0}, {1, 2, 3, 1, 0, 0, 0}, 1, 1,
       0.25f, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"equal keys take key A alone", {0.5f, 0, 1, 1, 0, 0, 0}, {}, 0, 0, 0.9f,
       {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShapeTextureTrack track;
    track.def.stepped = c.stepped;
    // Both keys go into the track in every row, and the key B index decides whether the second is
    // used. The identity row has a very different second key and a factor of 0.7, so any leak of
    // it into the result would show.
    track.keys = {c.a, c.b};
    const RQ::Matrix4 m = Evaluate(track, 0, c.keyB, c.t);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], c.expected[i], 1e-6f) << i;
  }
}

TEST_F(ShapeInstanceTest, EveryTargetGetsTheMatrixAndBadStatesOrListsWriteNothing) {
  ShapeTextureTrack track;
  track.keys = {{0.25f, 0, 1, 1, 0, 0, 0}, {0.75f, 0, 1, 1, 0, 0, 0}};
  FrameAnimState state;
  state.frameA = 0;
  state.frameB = 1;
  state.fraction = 0.5f;
  float targets[10][16] = {};
  // A track starts without a target list, and AddTarget reports that by returning false instead of
  // creating one. The caller has to have the list allocated and the flag raised first, as the next
  // two statements do.
  EXPECT_FALSE(track.AddTarget(targets[0])) << "no list before the set-up";
  ASSERT_TRUE(track.targets.Allocate(static_cast<int32_t>(kPoolGame), ShapeTextureTrack::kFirstTargetRoom, 0, 0));
  track.hasTargets = true;
  for (auto& target : targets) ASSERT_TRUE(track.AddTarget(target)) << "the list grows past its 8";
  EvaluateTextureMatrix(track, state);
  // Halfway between the offsets 0.25 and 0.75 is 0.5, and a scale of 1 adds no movement. The
  // arrays start at zero, so this value proves that each of the ten was written, including the two
  // past the first room.
  for (const auto& target : targets) EXPECT_FLOAT_EQ(target[12], 0.5f);

  // With two keys the valid indices are 0 and 1. Each row breaks one index and keeps the other
  // valid, so both are shown to be checked separately, at the upper end as well as below zero.
  struct {
    const char* name;
    int32_t a, b;
  } refused[] = {{"key A past the keys", 2, 1}, {"key B past the keys", 0, 2}, {"a negative key", -1, 0}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    // The marker is set again for every row, and one target in the middle of the list stands for
    // the others: if it keeps -1, the evaluation stopped before writing.
    targets[3][12] = -1.0f;
    state.frameA = r.a;
    state.frameB = r.b;
    EvaluateTextureMatrix(track, state);
    EXPECT_EQ(targets[3][12], -1.0f);
  }
  // With the keys gone even index 0 is out of range. The target list is still full and its flag
  // still up, so the missing keys are the sole reason left for writing nothing.
  track.keys.clear();
  state.frameA = state.frameB = 0;
  EvaluateTextureMatrix(track, state);
  EXPECT_EQ(targets[3][12], -1.0f) << "a track without keys";
}

TEST_F(ShapeInstanceTest, PartMatricesAreMadeOrthonormalAgainAndFoundByName) {
  const std::vector<uint8_t> record = Shape(R"({"name": "p", "parts": [
      {"name": "Lid", "matrix": [2,0,0,0, 1,1,0,0, 0,0,3,0, 4,5,6,1]},
      {"name": "Flat", "matrix": [0,0,0,0, 0,2,0,0, 0,0,0,0, 1,1,1,1]},
      {"name": "Lid"}]})");
  CShapeInstance shape(record.data(), SizeOf(record));
  ASSERT_EQ(shape.AttachPointCount(), 3u);
  // Two parts are called Lid, at 0 and 2, and the lookup answers the first of them. A duplicate
  // name therefore makes the later part reachable by index alone.
  EXPECT_EQ(shape.FindAttachPoint(RQ::NameKey("Lid").value), 0u);
  EXPECT_EQ(shape.FindAttachPoint(RQ::NameKey("Flat").value), 1u);
  // The rows are treated in order. (2, 0, 0) is scaled to (1, 0, 0); (1, 1, 0) loses its share
  // along that row, leaving (0, 1, 0); (0, 0, 3) becomes (0, 0, 1). The fourth row is the position
  // and keeps 4, 5, 6.
  const float lid[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1};
  // A zero row stays zero; the others lose its direction, not theirs.
  const float flat[16] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(shape.GetAttachPoint(0)->matrix[i], lid[i], 1e-6f) << i;
    EXPECT_NEAR(shape.GetAttachPoint(1)->matrix[i], flat[i], 1e-6f) << i;
  }
  // The record itself is never written.
  float stored[16];
  // The floats are copied out of the byte vector, because reading them through a cast pointer
  // would break the aliasing rules. The first one is still 2 although the instance answers 1 for
  // the same element, so the corrected matrix lives in a copy.
  std::memcpy(stored, record.data() + ShapeRecordLayout::kParts, sizeof stored);
  EXPECT_EQ(stored[0], 2.0f);
}

TEST_F(ShapeInstanceTest, PivotAndBoundsAreTheRecordsVectors) {
  const std::vector<uint8_t> record = Shape(kTwoTrackShape);
  CShapeInstance shape(record.data(), SizeOf(record));
  RQ::Vector3 pivot, first, second, third;
  shape.GetPivot(pivot);
  // Each of the three vectors has its one non-zero component on a different axis, so two of them
  // returned in the wrong order would fail the checks below.
  shape.GetBounds(first, second, third);
  EXPECT_EQ(pivot.y, 2.0f);
  EXPECT_EQ(pivot.z, 0.5f);
  EXPECT_EQ(first.x, 2.0f);
  EXPECT_EQ(second.y, 1.0f);
  EXPECT_EQ(third.z, 0.5f);
}

TEST_F(ShapeInstanceTest, DamagedRecordsBindWithoutTracksAndPartsAndOneWarningEach) {
  // Each row damages one thing and names a part of the reason the warning must give, so a record
  // refused for another cause fails too. In the last row 2143289344 is 0x7FC00000, the bits of a
  // float NaN.
  struct {
    const char* name;
    const char* description;
    const char* reason;
  } cases[] = {
      {"shorter than the header", R"({"name": "a", "size": 100})", "shorter than its header"},
      {"more parts than bytes", R"({"name": "b", "parts": [{"name": "P"}], "part_count": 3})", "part records"},
      {"a negative part count", R"({"name": "c", "part_count": -1})", "part records"},
      {"a track list past the end", R"({"name": "d", "words": {"68": 100000}})", "texture tracks"},
      {"a track count past the end",
       R"({"name": "e", "tracks": [{"keys": [[0,0,1,1,0,0,0]]}], "track_count": 100000000})", "texture tracks"},
      {"a track offset past the end", R"({"name": "f", "tracks": [{"keys": [], "offset": 4000}]})",
       "texture tracks"},
      {"a zero track offset", R"({"name": "g", "tracks": [{"keys": [], "offset": 0}]})", "texture tracks"},
      {"keys past the end", R"({"name": "h", "tracks": [{"keys": [[0,0,1,1,0,0,0]], "key_count": 40}]})",
       "texture tracks"},
      {"a negative key count", R"({"name": "i", "tracks": [{"keys": [], "key_count": -2}]})", "texture tracks"},
      {"a block past the end", R"({"name": "j", "blocks": [[64, 4096], [0, 0], [0, 0]]})", "a block"},
      {"a pivot that is no number", R"({"name": "k", "words": {"84": 2143289344}})", "not numbers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> record = Shape(c.description);
    // The capture starts before the first bind, since that is where the warning is printed. The
    // second bind, the update and the evaluation run inside it as well, so a repeated line from
    // any of them would be caught.
    testing::internal::CaptureStdout();
    CShapeInstance shape(record.data(), SizeOf(record));
    CShapeInstance again(record.data(), SizeOf(record));
    shape.Update(1.0f);
    shape.EvaluateTextureMatrices();
    const std::string out = testing::internal::GetCapturedStdout();
    // A damaged record still counts as bound: the state exists, is marked invalid and counts its
    // two uses like any other. Callers have to ask IsValid, because IsBound does not tell them
    // that the contents can be used.
    ASSERT_TRUE(shape.IsBound());
    EXPECT_FALSE(shape.State()->IsValid());
    EXPECT_FALSE(shape.AttachPointsValid());
    EXPECT_EQ(shape.AttachPointCount(), 0u);
    EXPECT_EQ(shape.PlayStateCount(), 0u);
    EXPECT_EQ(shape.FrameAnimations(), nullptr);
    RQ::Vector3 pivot(1, 1, 1);
    shape.GetPivot(pivot);
    EXPECT_EQ(pivot.x, 0.0f);
    EXPECT_EQ(shape.State()->UseCount(), 2);
    const std::string warning = "WARNING: a shape record of " + std::to_string(record.size()) + " bytes is damaged (";
    ASSERT_NE(out.find(warning), std::string::npos) << out;
    // The second search begins one character after the first hit, so it can find nothing but a
    // further warning.
    EXPECT_EQ(out.find(warning, out.find(warning) + 1), std::string::npos) << "one line a record:\n" << out;
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
  }
}

TEST_F(ShapeInstanceTest, AnotherRecordAtAFreedRecordsPlaceIsSetUpAfresh) {
  const std::vector<uint8_t> big = Shape(kTwoTrackShape);
  const std::vector<uint8_t> small = Shape(R"({"name": "s"})");
  // The copy gives a buffer whose contents can be replaced while its address stays the same, which
  // imitates one record being freed and another loaded in its place. The smaller record fits
  // because it is written over the front of the larger one.
  std::vector<uint8_t> place(big);
  CShapeInstance first(place.data(), SizeOf(place));
  ShapeRecordState* old = first.State();
  // Same address, another size: the old side record leaves the map, the new one is set up.
  std::memcpy(place.data(), small.data(), small.size());
  CShapeInstance second(place.data(), SizeOf(small));
  // The pointers can be compared because the first instance still holds the old side record. Were
  // that freed already, the new one might be given the same address.
  EXPECT_NE(second.State(), old);
  EXPECT_EQ(second.State()->UseCount(), 1);
  EXPECT_EQ(second.PlayStateCount(), 0u);
  EXPECT_EQ(ShapeMap_FindState(place.data()), second.State());
  EXPECT_EQ(first.State(), old) << "the first instance keeps what it bound";
}

TEST_F(ShapeInstanceTest, ARecordOfTheSameSizeAtAFreedRecordsPlaceIsSetUpAfresh) {
  // A record freed once no instance holds it, and another of the same size loaded at its
  // address: here the same bytes with a part count past the end.
  std::vector<uint8_t> place = Shape(kTwoTrackShape);
  const std::vector<uint8_t> sound(place);
  ShapeRecordState* old = nullptr;
  {
    CShapeInstance first(place.data(), SizeOf(place));
    old = first.State();
    ASSERT_TRUE(old->IsValid());
  }
  // The old state may be read after its instance is gone because the map still has the entry.
  // After the next bind it is not read again, since that bind replaces the entry.
  ASSERT_EQ(old->UseCount(), -1);
  const int32_t parts = 40;
  std::memcpy(place.data() + 52, &parts, sizeof parts);
  testing::internal::CaptureStdout();
  CShapeInstance second(place.data(), SizeOf(place));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ShapeMap_FindState(place.data()), second.State());
  // Same address and same size are not enough to continue an old entry. Unchanged bytes count on
  // from -1 to 0, as the shared set-up test shows, while changed bytes get a new side record and a
  // count of 1.
  EXPECT_EQ(second.State()->UseCount(), 1) << "a new record counts from 0";
  EXPECT_FALSE(second.State()->IsValid());
  EXPECT_EQ(second.PlayStateCount(), 0u);
  EXPECT_NE(out.find("WARNING: a shape record of " + std::to_string(place.size()) + " bytes is damaged"),
            std::string::npos)
      << out;
  // The first bytes again, once the damaged one is let go: set up afresh as well.
  second.Bind(nullptr, 0);
  // Assigning a vector of equal size writes into the storage already there, so the address stays
  // the same and the map meets a third record at one place.
  place = sound;
  CShapeInstance third(place.data(), SizeOf(place));
  EXPECT_TRUE(third.State()->IsValid());
  EXPECT_EQ(third.State()->UseCount(), 1);
  EXPECT_EQ(third.PlayStateCount(), 2u);
}

// Texture matrices of random keys and blend factors, for the NumPy check.
TEST(OracleVectorsShapes, TextureMatrices) {
  VectorFile out("texture_matrices.txt");
  if (!out.Open()) GTEST_SKIP() << "AGFX_ORACLE_DIR not set";
  // The seed is a local with a fixed start and is passed to each draw, so every run writes the
  // same vectors and the shared random state is left out of it.
  uint32_t seed = 0x5eed1234u;
  const auto draw = [&seed](float lo, float hi) { return lo + (hi - lo) * RandomFloatScaled(1.0f, &seed); };
  for (int i = 0; i < 400; ++i) {
    // Braced initialisers are evaluated from left to right, so the order of the draws is fixed.
    // The scales start at 0.1, which keeps them away from zero and from negative values.
    TextureKey a{draw(-1, 1), draw(-1, 1), draw(0.1f, 3), draw(0.1f, 3), draw(-3, 3), draw(-3, 3), draw(-3, 3)};
    TextureKey b{draw(-1, 1), draw(-1, 1), draw(0.1f, 3), draw(0.1f, 3), draw(-3, 3), draw(-3, 3), draw(-3, 3)};
    const float t = draw(0, 1);
    // Every fourth line, 100 of the 400, is computed without a blend. Key B and the factor are
    // written on those lines too, so all lines have one layout.
    const bool blend = (i % 4) != 0;
    RQ::Matrix4 m;
    ComputeTextureMatrix(a, b, t, blend, m);
    // A line holds 32 numbers: the blend flag, two keys of 7, the factor and 16 matrix elements.
    // Writing a key from the address of its first member relies on its seven floats lying next to
    // each other.
    out.Int(blend ? 1 : 0).Floats(&a.uOffset, 7).Floats(&b.uOffset, 7).Floats({t}).Floats(m.m, 16).End();
  }
}

}  // namespace
}  // namespace shape_instance_test
