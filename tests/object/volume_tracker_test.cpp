/*
 * Drives volume trackers through small generated worlds and checks the enter and leave messages,
 * cells and masks that result. The fixture generates binary blocks from JSON once per suite; for
 * each test it loads the database, makes one world entry per instance, installs the hooks through
 * which trackers find entries and deliver messages, and then binds the tree. Tests place an owner,
 * run an update and read what the send hook stored in sent_. The hooks reach the running test
 * through a static pointer, so it must be set before an update. The closing test feeds
 * deliberately damaged trees to the check without the fixture.
 */
#include "object/entity/volume_tracker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "loading/datagen_files.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/object_message.h"
#include "object/level/script_system.h"
#include "system/memory_manager.h"

namespace volume_tracker_test {
namespace {

// Takes pairs of block name and JSON description and returns the blocks keyed by that name.
// Looking up a name that was not generated with operator[] yields an empty block.
std::map<std::string, std::vector<uint8_t>> Generate(
    const char* kind, const std::vector<std::pair<std::string, std::string>>& descriptions) {
  return datagen::GenerateBlocks(kind, descriptions);
}

// An owner placed by the test, with a script object of its own.
class Owner : public CGameObject {
 public:
  // Writes to the caller's vector and returns that same vector. Tests move an owner by assigning
  // position between updates.
  RQ::Vector3& GetPosition(RQ::Vector3& out) const override {
    out = position;
    return out;
  }
  ScriptObject* GetScriptObjectRef() override { return &script; }
  void OnReleased() override {}

  RQ::Vector3 position;
  ScriptObject script;
};

// One delivered message. The volume is kept as a world index, while the tracker is kept as a bare
// address that may no longer point to a live object once a handler has destroyed the tracker, so
// it is for comparing only.
struct Sent {
  uint32_t volume;
  int32_t id;
  CVolumeTracker* tracker;
  ScriptObject* value;
};

// Spheres on the x axis: V (-10, r 2), W (-4, r 2), S (0, r 3) across the split at x = 0,
// R (10, r 2), and G far away, which cell A lists as lying around the whole cell.
const char* const kVolumes = R"({"classes": [{"name": "BasicTrigger", "properties": [
    {"name": "Shape", "type": 3, "offset": 0}, {"name": "Radius", "type": 4, "offset": 4}]}],
  "instances": [
    {"name": "V", "class": "BasicTrigger", "transform": [1,0,0, 0,1,0, 0,0,1, -10,0,0],
     "values": {"Shape": 0, "Radius": 2.0}, "size": 88},
    {"name": "W", "class": "BasicTrigger", "transform": [1,0,0, 0,1,0, 0,0,1, -4,0,0],
     "values": {"Shape": 0, "Radius": 2.0}, "size": 88},
    {"name": "S", "class": "BasicTrigger", "transform": [1,0,0, 0,1,0, 0,0,1, 0,0,0],
     "values": {"Shape": 0, "Radius": 3.0}, "size": 88},
    {"name": "R", "class": "BasicTrigger", "transform": [1,0,0, 0,1,0, 0,0,1, 10,0,0],
     "values": {"Shape": 0, "Radius": 2.0}, "size": 88},
    {"name": "G", "class": "BasicTrigger", "transform": [1,0,0, 0,1,0, 0,0,1, 0,500,0],
     "values": {"Shape": 0, "Radius": 1.0}, "size": 88}]})";

// Cell A (x <= 0) lists V, W, S and G (whole cell); cell B lists S and R.
const char* const kTwoCells = R"({"tree": {"split": 0.0, "axis": 0,
  "left": {"box": [-100, 0, -100, 100, -100, 100], "entries": [0, 1, 2, 49156]},
  "right": {"box": [0, 100, -100, 100, -100, 100], "entries": [2, 3]}}})";

// Four cells under nested splits on x, y and z.
const char* const kNested = R"({"tree": {"split": 0.0, "axis": 0,
  "left": {"split": 2.0, "axis": 1, "left": {"box": [0,0,0,0,0,0], "entries": []},
                                    "right": {"box": [0,0,0,0,0,0], "entries": []}},
  "right": {"split": -1.0, "axis": 2, "left": {"box": [0,0,0,0,0,0], "entries": []},
                                      "right": {"box": [0,0,0,0,0,0], "entries": []}}}})";

// Fixture with the five volumes as world entries 0 to 4 (V, W, S, R, G) and the two-cell tree
// bound. A test that needs another tree binds it over this one.
class VolumeTrackerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto blocks = Generate("scriptdata", {{"two", kTwoCells}, {"nested", kNested}});
    twoCells_ = new std::vector<uint8_t>(blocks["two"]);
    nested_ = new std::vector<uint8_t>(blocks["nested"]);
    database_ = new std::vector<uint8_t>(Generate("flexprop", {{"db", kVolumes}})["db"]);
  }
  static void TearDownTestSuite() {
    delete twoCells_;
    delete nested_;
    delete database_;
  }

  // The order matters: the entries need the loaded database, and binding the tree needs the number
  // of entries as its limit for world indexes.
  void SetUp() override {
    ASSERT_TRUE(FlexProp_LoadDatabase(database_->data(), database_->size(), nullptr, 0));
    for (int32_t i = 0; i < FlexProp_GetInstanceCount(); ++i) {
      // Entries follow database order, so an entry's position here is the world index that the
      // cells list.
      entries_.push_back(WorldEntry{0, nullptr, FlexProp_GetInstance(i)});
    }
    // The hooks below capture nothing, so they find the running test through this pointer.
    current_ = this;
    VolumeTrackerWorld world;
    world.entry = [](uint32_t index) -> WorldEntry* {
      return index < current_->entries_.size() ? &current_->entries_[index] : nullptr;
    };
    world.send = [](WorldEntry* volume, int32_t id, CVolumeTracker* tracker, ScriptObject* value) {
      // The index comes from pointer distance, which holds because the volume is an element of
      // entries_ and that vector does not grow after SetUp.
      const uint32_t index = static_cast<uint32_t>(volume - current_->entries_.data());
      // Recorded before onSend runs, so the message is kept even when the handler destroys the
      // tracker that sent it.
      current_->sent_.push_back({index, id, tracker, value});
      if (current_->onSend) current_->onSend(index, tracker);
    };
    VolumeTracker_InstallWorld(world);
    ASSERT_TRUE(BindTree(*twoCells_));
  }
  // Trackers and tree go before the database whose instances the entries point to, and the hooks
  // are replaced before current_ becomes null, since both lambdas dereference it.
  void TearDown() override {
    VolumeTracker_ClearAll();
    VolumeTree_Clear();
    VolumeTracker_InstallWorld(VolumeTrackerWorld());
    FlexProp_UnloadDatabase();
    current_ = nullptr;
  }

  // The last argument bounds the indexes a cell may list: with five entries, 0 to 4 are accepted.
  bool BindTree(const std::vector<uint8_t>& block) {
    return VolumeTree_Set(block.data(), block.size(), false,
                          static_cast<uint32_t>(entries_.size()));
  }
  // Reads the root's offset from the header, then the left child at root + 4 or the right one at
  // root + 8. Cells are identified by their offset in the block, which is what CurrentCell
  // reports. The bytes are copied with memcpy because a byte vector's contents need not be read as
  // aligned integers.
  uint32_t RootCell(bool right) const {
    uint32_t root;
    std::memcpy(&root, twoCells_->data() + kScriptDataRootOffset, 4);
    uint32_t cell;
    std::memcpy(&cell, twoCells_->data() + root + (right ? 8 : 4), 4);
    return cell;
  }
  // The messages since the last call, as "+index" (enter) and "-index" (leave) for kind 0.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    for (const Sent& s : sent_) {
      out.push_back((s.id == kVolumeEnterKind0 ? "+" : s.id == kVolumeLeaveKind0 ? "-" : "?") +
                    std::to_string(s.volume));
    }
    // Emptied here so that the next call sees just the messages of the steps in between.
    sent_.clear();
    return out;
  }

  // Generated once and shared by the tests of the suite; SetUpTestSuite allocates them and
  // TearDownTestSuite frees them.
  static std::vector<uint8_t>* twoCells_;
  static std::vector<uint8_t>* nested_;
  static std::vector<uint8_t>* database_;
  static VolumeTrackerTest* current_;
  std::vector<WorldEntry> entries_;
  std::vector<Sent> sent_;
  // Runs inside the send hook, thus in the middle of a tracker's step. Left empty, messages are
  // just recorded.
  std::function<void(uint32_t volume, CVolumeTracker* tracker)> onSend;
};

std::vector<uint8_t>* VolumeTrackerTest::twoCells_ = nullptr;
std::vector<uint8_t>* VolumeTrackerTest::nested_ = nullptr;
std::vector<uint8_t>* VolumeTrackerTest::database_ = nullptr;
VolumeTrackerTest* VolumeTrackerTest::current_ = nullptr;

// One owner walks through both cells; each step's messages in the order they were sent.
TEST_F(VolumeTrackerTest, EntersComeBeforeLeavesAndCellChangesMergeByWorldIndex) {
  Owner owner;
  CVolumeTracker tracker;
  tracker.SetOwner(&owner, 0);
  tracker.Register();
  // W spans x = -6 to -2 and S spans -3 to 3, so at -1 the owner is in S and out of W. Inside one
  // cell the enters go first; on a change of cell the two lists are merged by world index, which
  // is why the way back from 10 to -10 gives 0, 3, 4 with a leave in the middle.
  const struct {
    float x;
    std::vector<std::string> messages;
    bool rightCell;
  } steps[] = {
      {-10, {"+0", "+4"}, false},        // V, and G around the whole cell
      {-4, {"+1", "-0"}, false},         // W entered before V is left
      {-1, {"+2", "-1"}, false},         // S
      {1, {"-4"}, true},                 // into cell B: S stays, G is left
      {10, {"+3", "-2"}, true},          // R
      {-10, {"+0", "-3", "+4"}, false},  // back: one walk in ascending index
      {-10.2f, {}, false},               // moved too little: no look-up
  };
  for (const auto& step : steps) {
    owner.position = RQ::Vector3(step.x, 0, 0);
    // Goes through the whole script system's frame step, which updates the trackers too, where
    // most other tests call VolumeTracker_UpdateAll directly.
    ScriptSystem_Step(1.0f);
    EXPECT_EQ(Take(), step.messages) << "at x = " << step.x;
    EXPECT_EQ(tracker.CurrentCell(), RootCell(step.rightCell)) << "at x = " << step.x;
  }
  for (const Sent& s : sent_) EXPECT_EQ(s.value, &owner.script);
}

// The frame step runs every frame of a hosted game: once the trackers are registered and
// looked up, further frames allocate nothing, whether the owners move or stand.
TEST_F(VolumeTrackerTest, TheFrameStepAllocatesNothingOnceWarm) {
  // Declared before the trackers, so at the end of the test the trackers are destroyed first,
  // while their owners still exist.
  std::vector<std::unique_ptr<Owner>> owners;
  std::vector<std::unique_ptr<CVolumeTracker>> trackers;
  for (int i = 0; i < 40; ++i) {
    owners.push_back(std::make_unique<Owner>());
    owners.back()->position = RQ::Vector3(-10, 0, 0);
    trackers.push_back(std::make_unique<CVolumeTracker>());
    trackers.back()->SetOwner(owners.back().get(), 2);
    trackers.back()->Register();
  }
  // The warm-up: each tracker looks up for the first time and enters V and G, which makes 80
  // messages before the count starts.
  VolumeTracker_UpdateAll();
  // Recording a message in the send hook must not allocate either, or the test's own vector would
  // be counted.
  sent_.reserve(sent_.size() + 1000);
  const uint64_t before = GlobalNewCallsOnThisThread();
  for (int frame = 0; frame < 20; ++frame) {
    // Inside V all along, half of the owners moving far enough to look up again.
    for (size_t i = 0; i < owners.size(); i += 2) {
      // The owners with even index move by 0.5 each frame, from -10 to -9.5 and back. Both places
      // lie in V, which spans -12 to -8, so no new enter or leave arises from the look-ups.
      owners[i]->position = RQ::Vector3(frame % 2 == 0 ? -9.5f : -10.0f, 0, 0);
    }
    VolumeTracker_UpdateAll();
  }
  EXPECT_EQ(GlobalNewCallsOnThisThread() - before, 0u);
  // Tracker 0 belongs to a moving owner. Without this check the zero above could also come from
  // frames that did no look-up.
  EXPECT_GT(trackers[0]->LookupCount(), 10u) << "the moving owners looked up";
  EXPECT_EQ(VolumeTracker_ActiveCount(), 40u);
}

TEST_F(VolumeTrackerTest, MessageIdsByKind) {
  // An id of 0 stands for a kind that sends nothing; kinds outside 0 to 2 are expected to do so.
  const struct {
    int32_t kind;
    int32_t enter;
    int32_t leave;
  } cases[] = {{0, 0x45, 0x46}, {1, 0x47, 0x48}, {2, 0x51, 0x52}, {3, 0, 0}, {-1, 0, 0}};
  for (const auto& c : cases) {
    Owner owner;
    owner.position = RQ::Vector3(-10, 0, 0);
    CVolumeTracker tracker;
    tracker.SetOwner(&owner, c.kind);
    tracker.Register();
    VolumeTracker_UpdateAll();
    owner.position = RQ::Vector3(-4, 0, 0);
    VolumeTracker_UpdateAll();
    // Every kind tracks: V left, W entered, G around the cell.
    EXPECT_EQ(tracker.CurrentMask(), 0b1010u) << c.kind;
    // A mask bit is the place in the cell's entry list, not the world index. Cell A lists V, W, S,
    // G, so 0b1001 is V and G, and after the move 0b1010 is W and G, although G has world index 4.
    EXPECT_EQ(tracker.PreviousMask(), 0b1001u) << c.kind;
    std::vector<std::pair<uint32_t, int32_t>> got;
    for (const Sent& s : sent_) {
      got.emplace_back(s.volume, s.id);
      EXPECT_EQ(s.tracker, &tracker);
    }
    std::vector<std::pair<uint32_t, int32_t>> expected;
    // The first update enters 0 and 4; the second enters 1 and then leaves 0. G is in both masks
    // and so gets no second message.
    if (c.enter != 0) expected = {{0, c.enter}, {4, c.enter}, {1, c.enter}, {0, c.leave}};
    EXPECT_EQ(got, expected) << c.kind;
    sent_.clear();
  }
}

TEST_F(VolumeTrackerTest, DescentGoesLeftOnTheSplitValue) {
  ASSERT_TRUE(BindTree(*nested_));
  uint32_t root;
  std::memcpy(&root, nested_->data() + kScriptDataRootOffset, 4);
  // Nodes come in pre-order, then the four cells.
  const uint32_t firstCell = root + 3 * kVolumeNodeSize;
  // Cells 0 and 1 hang under the left node, 2 and 3 under the right one. For (0, 2.001, 0), x
  // equals the split and goes left, then y is above 2 and goes right, giving cell 1. For (0.001,
  // 0, -1), x goes right and z equals its split, giving cell 2.
  const struct {
    RQ::Vector3 point;
    int cell;
  } cases[] = {
      {{0, 2, 0}, 0},      {{0, 2.001f, 0}, 1}, {{-5, -9, 9}, 0},   {{-0.001f, 9, 0}, 1},
      {{0.001f, 0, -1}, 2}, {{1, 0, -0.99f}, 3}, {{9, 99, -99}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VolumeTree_FindCell(c.point), firstCell + kVolumeCellSize * c.cell)
        << c.point.x << " " << c.point.y << " " << c.point.z;
  }
}

// A step of 0.29 is too short for a look-up, but two of them, 0.58 from the place of the last
// look-up, are enough. The distance therefore adds up from that place and not from the previous
// frame.
TEST_F(VolumeTrackerTest, SmallStepsLookUpEverySecondFrameAtMost) {
  Owner owner;
  CVolumeTracker tracker;
  tracker.SetOwner(&owner, 0);
  tracker.Register();
  uint32_t lookups = tracker.LookupCount();
  bool previousFrameLookedUp = false;
  for (int frame = 0; frame < 10; ++frame) {
    owner.position = RQ::Vector3(-20 + 0.29f * static_cast<float>(frame), 0, 0);
    VolumeTracker_UpdateAll();
    const bool lookedUp = tracker.LookupCount() != lookups;
    lookups = tracker.LookupCount();
    if (frame > 0) {
      EXPECT_FALSE(lookedUp && previousFrameLookedUp) << frame;
    }
    previousFrameLookedUp = lookedUp;
  }
  // The first update always looks up; then frames 2, 4, 6 and 8.
  EXPECT_EQ(tracker.LookupCount(), 5u);
}

TEST_F(VolumeTrackerTest, WholeCellEntryIsInsideEverywhereInTheCell) {
  Owner owner;
  CVolumeTracker tracker;
  // Kind 3 sends no messages, so this test watches just the cell and the mask.
  tracker.SetOwner(&owner, 3);
  tracker.Register();
  for (const RQ::Vector3& p : {RQ::Vector3(-100, -100, -100), RQ::Vector3(0, 100, 100),
                               RQ::Vector3(-50, 0, 0), RQ::Vector3(-7, 0, 99)}) {
    owner.position = p;
    VolumeTracker_UpdateAll();
    EXPECT_EQ(tracker.CurrentCell(), RootCell(false));
    // Bit 3 is G, the fourth in the cell's list. G's own sphere has radius 1 around y = 500 and
    // contains none of these points, so the bit can come just from the whole-cell listing. The
    // second point has x = 0, which still belongs to the left cell.
    EXPECT_NE(tracker.CurrentMask() & 0b1000u, 0u) << p.x << " " << p.y << " " << p.z;
  }
}

// The set changes: who is stepped at the next frame, and what a message handler may do.
TEST_F(VolumeTrackerTest, UnregisterTakesEffectAtTheNextStep) {
  Owner owner;
  owner.position = RQ::Vector3(-10, 0, 0);
  CVolumeTracker tracker;
  tracker.SetOwner(&owner, 0);
  tracker.Register();
  tracker.Unregister();
  // Unregister merely queues the removal. The next update carries it out before stepping, as the
  // look-up count of 0 below shows.
  EXPECT_EQ(VolumeTracker_ActiveCount(), 1u);
  VolumeTracker_UpdateAll();
  EXPECT_EQ(VolumeTracker_ActiveCount(), 0u);
  EXPECT_EQ(tracker.LookupCount(), 0u);

  // Unregistered and registered again in one frame: it stays.
  tracker.Register();
  tracker.Unregister();
  tracker.Register();
  VolumeTracker_UpdateAll();
  EXPECT_EQ(VolumeTracker_ActiveCount(), 1u);
  // The repeated calls leave a single registration, which is stepped once.
  EXPECT_EQ(tracker.LookupCount(), 1u);
  EXPECT_EQ(Take(), (std::vector<std::string>{"+0", "+4"}));

  // Registered again where it stands: it looks up at once and enters afresh.
  tracker.Register();
  VolumeTracker_UpdateAll();
  // Registering again forgets the earlier inside state, so both enters are sent a second time with
  // no leave between them. The look-up count carries on from before.
  EXPECT_EQ(tracker.LookupCount(), 2u);
  EXPECT_EQ(Take(), (std::vector<std::string>{"+0", "+4"}));
}

TEST_F(VolumeTrackerTest, AGoneOwnerOrTrackerLeavesTheSets) {
  // Allocated by hand so that the owner can be deleted while its tracker is still registered.
  auto* owner = new Owner;
  owner->position = RQ::Vector3(-10, 0, 0);
  CVolumeTracker orphan;
  orphan.SetOwner(owner, 0);
  orphan.Register();
  delete owner;
  VolumeTracker_UpdateAll();
  // The first update after the deletion finds the owner gone and queues the tracker for removal;
  // the second one takes it out of both sets.
  EXPECT_EQ(VolumeTracker_PendingCount(), 1u);
  VolumeTracker_UpdateAll();
  EXPECT_EQ(VolumeTracker_ActiveCount(), 0u);
  EXPECT_EQ(VolumeTracker_PendingCount(), 0u);

  {
    CVolumeTracker brief;
    // Registered without an owner and then queued for removal, so it is in both sets when its
    // scope ends. The destructor must take it out of both at once, with no update in between.
    brief.Register();
    brief.Unregister();
  }
  EXPECT_EQ(VolumeTracker_ActiveCount(), 0u);
  EXPECT_EQ(VolumeTracker_PendingCount(), 0u);
}

TEST_F(VolumeTrackerTest, AHandlerMayDestroyTrackersDuringTheStep) {
  Owner owner;
  owner.position = RQ::Vector3(-10, 0, 0);
  auto first = std::make_unique<CVolumeTracker>();
  auto second = std::make_unique<CVolumeTracker>();
  CVolumeTracker* trackers[] = {first.get(), second.get()};
  for (CVolumeTracker* t : trackers) {
    t->SetOwner(&owner, 0);
    t->Register();
  }
  // The first tracker stepped (set order is by address) destroys itself and the other on its
  // first message: no further message comes from either.
  CVolumeTracker* stepsFirst = std::min(first.get(), second.get());
  // Without the handler there would be four messages, V and G for each tracker. The step has to
  // notice after a delivery that the tracker it is working on is gone, and must not go on to the
  // other one.
  onSend = [&](uint32_t, CVolumeTracker* tracker) {
    if (tracker == stepsFirst) {
      first.reset();
      second.reset();
    }
  };
  VolumeTracker_UpdateAll();
  ASSERT_EQ(sent_.size(), 1u);
  // Compares addresses only; the tracker itself no longer exists here.
  EXPECT_EQ(sent_[0].tracker, stepsFirst);
  EXPECT_EQ(VolumeTracker_ActiveCount(), 0u);
  EXPECT_EQ(VolumeTracker_PendingCount(), 0u);
}

TEST_F(VolumeTrackerTest, NoTreeOrNoDeliveryMeansNoMessages) {
  Owner owner;
  owner.position = RQ::Vector3(-10, 0, 0);
  CVolumeTracker tracker;
  tracker.SetOwner(&owner, 0);
  tracker.Register();
  VolumeTree_Clear();
  VolumeTracker_UpdateAll();
  // Offset 0 stands for no cell.
  EXPECT_EQ(tracker.CurrentCell(), 0u);

  // A new binding of the tree: the cell of another binding is never read.
  ASSERT_TRUE(BindTree(*twoCells_));
  // A copy of the installed hooks with just the delivery taken out, so entries can still be found.
  VolumeTrackerWorld world = VolumeTracker_World();
  world.send = nullptr;
  VolumeTracker_InstallWorld(world);
  owner.position = RQ::Vector3(-4, 0, 0);
  VolumeTracker_UpdateAll();
  // Tracking goes on without a delivery hook: W and G are in the mask although nothing was sent.
  EXPECT_EQ(tracker.CurrentMask(), 0b1010u);
  EXPECT_TRUE(sent_.empty());
}

// ---- the check of the tree ----

const char* const kCell = R"({"box": [0, 1, 0, 1, 0, 1], "entries": [0, 1, 49154]})";

// Node 0 has cell 0 on its left and node 1 on its right, which holds cells 1 and 2. The extra text
// follows the tree inside the outer object, so it must be empty or start with a comma. Patches
// name their target by these numbers, such as node:1 or cell:2.
std::string Tree(const std::string& extra) {
  return std::string(R"({"tree": {"split": 0.5, "axis": 2, "left": )") + kCell +
         R"(, "right": {"split": 0.5, "axis": 1, "left": )" + kCell + ", \"right\": " + kCell +
         "}}" + extra + "}";
}

TEST(VolumeTreeCheck, DamagedTreesAreRefusedAndSoundOnesBound) {
  // Builds "[0, 1, ..., 64]", one entry more than a cell may list. The 64-entry case cuts this
  // text at its last comma and closes the bracket again.
  std::string sixtyFive = "[";
  for (int i = 0; i < 65; ++i) sixtyFive += (i ? ", " : "") + std::to_string(i);
  sixtyFive += "]";
  // The check runs with a world of 100 entries, so listing index 100 is already past it. The
  // repeated index 49152 is entry 0 in its whole-cell form, after a plain 0. The cell offset
  // 4294967290 is 6 short of 2^32, so adding a cell's size in 32 bits would wrap to a small
  // number.
  const struct {
    const char* name;
    std::string description;
    bool sound;
  } cases[] = {
      {"sound", Tree(""), true},
      {"no tree", R"({"tree": null})", true},
      {"axis 3", Tree(R"(, "patch": [{"at": "node:1", "plus": 14, "u8": 3}])"), false},
      {"child 0", Tree(R"(, "patch": [{"at": "node:0", "plus": 8, "u32": 0}])"), false},
      {"cycle", Tree(R"(, "patch": [{"at": "node:1", "plus": 8, "offset_of": "node:0"}])"),
       false},
      {"shared cell", Tree(R"(, "patch": [{"at": "node:1", "plus": 8, "offset_of": "cell:0"}])"),
       false},
      {"node outside", Tree(R"(, "patch": [{"at": "node:0", "plus": 8, "u32": 100000}])"), false},
      {"cell outside", Tree(R"(, "patch": [{"at": "node:0", "plus": 4, "u32": 4294967290}])"),
       false},
      {"cell as node", Tree(R"(, "patch": [{"at": "node:0", "plus": 12, "u8": 0}])"), false},
      {"65 entries", R"({"tree": {"split": 0, "axis": 0, "left": {"entries": )" + sixtyFive +
                         R"(}, "right": {"entries": [1]}}})",
       false},
      {"64 entries", R"({"tree": {"split": 0, "axis": 0, "left": {"entries": )" +
                         sixtyFive.substr(0, sixtyFive.rfind(',')) +
                         R"(]}, "right": {"entries": [1]}}})",
       true},
      {"descending", Tree(R"(, "patch": [{"at": "entries:2", "u16": 5}])"), false},
      {"repeated index", Tree(R"(, "patch": [{"at": "entries:1", "plus": 2, "u16": 49152}])"),
       false},
      {"past the world", Tree(R"(, "patch": [{"at": "entries:0", "plus": 4, "u16": 100}])"),
       false},
      {"entry list outside",
       Tree(R"(, "patch": [{"at": "cell:2", "plus": 40, "u32": 4294967295}])"),
       false},
      {"entry count past the list", Tree(R"(, "patch": [{"at": "cell:2", "u32": 40}])"), false},
      {"cut", Tree(R"(, "truncate": 150)"), false},
      {"header cut", R"({"tree": null, "truncate": 30})", false},
      {"root past the block",
       R"({"tree": null, "patch": [{"at": "header", "plus": 36, "u32": 9999}]})",
       false},
  };
  std::vector<std::pair<std::string, std::string>> descriptions;
  for (const auto& c : cases) descriptions.emplace_back(c.name, c.description);
  // One call generates the blocks of all cases, so the case names must differ.
  auto blocks = Generate("scriptdata", descriptions);
  for (const auto& c : cases) {
    const std::vector<uint8_t>& block = blocks[c.name];
    ASSERT_FALSE(block.empty()) << c.name;
    std::string error;
    EXPECT_EQ(VolumeTree_Validate(block.data(), block.size(), 100, &error), c.sound)
        << c.name << ": " << error;
    // The error text is filled exactly when the tree is refused.
    EXPECT_EQ(error.empty(), c.sound) << c.name;
    EXPECT_EQ(VolumeTree_Set(block.data(), block.size(), false, 100), c.sound) << c.name;
    // A block without a tree passes the check but leaves nothing bound.
    EXPECT_EQ(VolumeTree_IsSet(), c.sound && std::string(c.name) != "no tree") << c.name;
    // Cleared so that the next case's IsSet answers for its own block.
    VolumeTree_Clear();
  }
  // A null block of size 0 passes, and the error pointer may be null.
  EXPECT_TRUE(VolumeTree_Validate(nullptr, 0, 0, nullptr));
}

}  // namespace
}  // namespace volume_tracker_test
