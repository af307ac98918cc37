// Compartments made from component files and collision databases that the data-set generator
// writes: the walk and what it builds, the damaged forms it refuses, the per-frame update, the
// hits that go through, and the unload.

#include "object/compartments/compartment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "loading/datagen_files.h"
#include "object/collision/contact_list.h"
#include "object/compartments/partition_tree.h"
#include "object/scene/projectile.h"
#include "physics_kit/physics_kit.h"
#include "physics_kit/surface_table.h"

namespace {

// A generated file at a 128-byte boundary, as the streamer places it.
struct CompartmentFile {
  // Memory from aligned_alloc has to go back through free; the default deleter would call delete
  // on it, which is undefined.
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> bytes;
  // The exact data length, not the rounded allocation, is what the tests hand to the loaders. That
  // is how a file cut to 99 bytes is seen as 99 bytes although its buffer holds 128.
  size_t size = 0;
  explicit CompartmentFile(const std::vector<uint8_t>& data) : size(data.size()) {
    // aligned_alloc wants a size that is a multiple of the alignment. Adding a whole 128 before
    // dividing gives 128 for 0 or 100 bytes and 256 for 128 bytes, so the request is never zero.
    // Bytes past the data are left unset.
    bytes.reset(static_cast<uint8_t*>(std::aligned_alloc(128, (data.size() + 128) / 128 * 128)));
    // An empty vector may give a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!data.empty()) std::memcpy(bytes.get(), data.data(), data.size());
  }
};

CompartmentFile CompartmentGenerate(const std::string& description) {
  return CompartmentFile(datagen::GenerateBlock("compartment", description));
}

// Blob x is named by two swap tables and an instance model: laid out once.
const char* kCompartmentFull = R"({
  "blobs": {"shape": {"shape": {"name": "ab01", "mode": "P", "frames": 8, "speed": 0.5, "frame": 3}},
            "shape2": {"shape": {"name": "cd02", "mode": "L", "frames": 4, "frame": 1, "size": 40}},
            "x": {"size": 40, "seed": 2}},
  "data": 200,
  "animated_shapes": ["shape", "shape2"], "swap_shapes": ["x"], "swap_shapes2": ["x", "shape"],
  "keyed_blobs": ["x"], "blob_table_a": [], "blob_table_b": ["x"],
  "tracks": [{"count": 2, "play_mode": 1}, {"count": 0, "play_mode": 3}],
  "instance_models": [{"entries": 1, "blobs": ["x"]}, {"entries": 0}],
  "record_a": 1, "record_b": 0,
  "tree": {"branch": [{"leaf": [1, 0]}, {"branch": [{"node": 1}, null]}]}})";

// A global because the frame callback takes no arguments. It keeps its value from test to test, so
// a test that looks at stamps sets it before each update.
uint32_t gCompartmentFrame = 0;
uint32_t CompartmentTestFrame() { return gCompartmentFrame; }

class CompartmentLoad : public ::testing::Test {
 protected:
  // Node classes are registered before a tree is walked: a root whose class hash is not known
  // makes the load fail, as the damaged cases show.
  void SetUp() override {
    PartitionNodes_Register();
    Compartment_SetFrameCounter(&CompartmentTestFrame);
  }
  void TearDown() override { Compartment_SetFrameCounter(nullptr); }
};

TEST_F(CompartmentLoad, AFullFileBuildsItsArraysAndTreeAndSharesBlobs) {
  // The file is declared before the compartment so that it is destroyed after it; the compartment
  // keeps a pointer to these bytes until it unloads.
  CompartmentFile file = CompartmentGenerate(kCompartmentFull);
  CCompartment compartment;
  EXPECT_EQ(compartment.m_cellX, -1);
  EXPECT_EQ(compartment.m_lodDistances[1], 10001.0f);
  ASSERT_TRUE(compartment.AttachAndInitialise(file.bytes.get(), file.size, nullptr)) << compartment.error();
  EXPECT_TRUE(compartment.m_live);
  EXPECT_EQ(compartment.m_pRenderNode.Get(), nullptr) << "no world node without the level's hooks";
  ASSERT_EQ(compartment.animatedShapes().size(), 2u);
  const MaterialAnimRecord& shape = compartment.animatedShapes()[0];
  EXPECT_STREQ(shape.Name(), "ab01");
  EXPECT_EQ(shape.m_mode, 'P');
  EXPECT_EQ(shape.m_frameCount, 8);
  EXPECT_EQ(shape.m_speed, 0.5f);
  EXPECT_EQ(shape.m_frame, 3.0f);
  EXPECT_TRUE(shape.IsLinked());
  // Id 0 finds nothing even though a linked record exists at this point.
  EXPECT_EQ(FindAnimRecordById(0), nullptr);
  // The second model has no entries and still counts.
  EXPECT_EQ(compartment.instanceModelCount(), 2);
  // The two swap lists hold three entries between them, with x in both; the count is 2, not 3.
  EXPECT_EQ(compartment.swapShapeCount(), 2);
  ASSERT_EQ(compartment.tracks().size(), 2u);
  EXPECT_EQ(compartment.tracks()[0].def.frameCount, 2);
  EXPECT_EQ(compartment.tracks()[1].def.playMode, 3u);
  // There is one play state for each track, including the track whose count is 0.
  EXPECT_EQ(compartment.playStates().size(), 2u);
  // dynamic_cast gives null both for a missing node and for one of another class, so each check
  // covers both. The root's first child is the leaf made from [1, 0], hence two groups; its second
  // is the inner branch.
  auto* root = dynamic_cast<BranchNode*>(compartment.partitionRoot());
  ASSERT_NE(root, nullptr);
  ASSERT_NE(dynamic_cast<LeafNode*>(root->first()), nullptr);
  EXPECT_EQ(dynamic_cast<LeafNode*>(root->first())->groups().size(), 2u);
  ASSERT_NE(dynamic_cast<BranchNode*>(root->second()), nullptr);

  compartment.Unload();
  EXPECT_FALSE(compartment.m_live);
  EXPECT_TRUE(compartment.animatedShapes().empty());
  EXPECT_EQ(compartment.partitionRoot(), nullptr);
  EXPECT_EQ(compartment.components().bytes, nullptr);
}

TEST_F(CompartmentLoad, AnEmptyHeaderAndTheSharedCompartmentBuildLess) {
  // 100 bytes is the smallest size accepted; the damaged cases refuse 99. With all words zero, the
  // lists, counts and tree come out empty instead of failing the load.
  CompartmentFile empty(std::vector<uint8_t>(100, 0));
  CCompartment blank;
  ASSERT_TRUE(blank.AttachAndInitialise(empty.bytes.get(), empty.size, nullptr)) << blank.error();
  EXPECT_TRUE(blank.animatedShapes().empty());
  EXPECT_EQ(blank.instanceModelCount(), 0);
  EXPECT_EQ(blank.swapShapeCount(), 0);
  EXPECT_TRUE(blank.playStates().empty());
  EXPECT_EQ(blank.partitionRoot(), nullptr);

  // The shared compartment never builds play states, even with a track list.
  CompartmentFile file = CompartmentGenerate(kCompartmentFull);
  CCompartment shared;
  shared.SetShared(true);
  ASSERT_TRUE(shared.AttachAndInitialise(file.bytes.get(), file.size, nullptr)) << shared.error();
  EXPECT_TRUE(shared.tracks().empty());
  EXPECT_TRUE(shared.playStates().empty());
  EXPECT_EQ(shared.animatedShapes().size(), 2u);
  // Walking the same file twice reads it the same: nothing was written into it.
  CCompartment again;
  // The earlier compartment is still attached to these bytes, so two can use one file at once.
  // This one is not shared and therefore gets its two play states.
  ASSERT_TRUE(again.AttachAndInitialise(file.bytes.get(), file.size, nullptr)) << again.error();
  EXPECT_EQ(again.playStates().size(), 2u);
}

TEST_F(CompartmentLoad, DamagedFilesAreRefusedWithAReasonAndLeaveNothingLive) {
  struct CompartmentDamageCase {
    const char* what;
    std::string description;
    // A piece of text that must occur somewhere in the error, not the whole message.
    const char* reason;
  };
  std::string deep = "{\"node\": 1}";
  // The string starts as one node and each pass wraps it in one more branch, so 257 passes give
  // 258 levels, past the limit of 256.
  for (int i = 0; i < 257; ++i) deep = "{\"branch\": [" + deep + ", null]}";
  // Several cases build a good file and then overwrite a 32-bit word, given as offset and value.
  // 4294967295 reads back as -1 when signed. 2147483647 is positive, but multiplied by an entry
  // size it no longer fits 32 bits, so the size check must not wrap. The 27-byte blob is one byte
  // under the minimum.
  const CompartmentDamageCase cases[] = {
      {"a file under 100 bytes", R"({"truncate": 99})", "shorter than its header"},
      {"a table outside the file", R"({"header": {"20": 40000}})", "no valid count"},
      {"a negative table count", R"({"animated_shapes": [], "words": [[100, 4294967295]]})", "no valid count"},
      {"a table passing the end", R"({"animated_shapes": [], "words": [[100, 1000]]})", "passes"},
      {"a blob passing the end", R"({"blobs": {"b": {"size": 8}}, "swap_shapes": ["b"], "words": [[108, 99999]]})",
       "passes"},
      {"an animated shape under 28 bytes",
       R"({"blobs": {"b": {"size": 27}}, "animated_shapes": ["b"]})", "shorter than 28"},
      {"a track count whose entries pass 32 bits",
       R"({"tracks": [{"count": 0}], "words": [[148, 2147483647]]})", "passes"},
      {"an instance model past the end", R"({"instance_models": [{"entries": 100000}], "truncate": 400})",
       "passes"},
      {"a record past the end", R"({"record_a": 1, "words": [[104, 100000]]})", "passes"},
      {"a tree root of an unknown class", R"({"tree": {"node": 1}, "words": [[100, 12345]]})",
       "unknown class hash"},
      {"a tree nested 258 deep", "{\"tree\": " + deep + "}", "deeper than 256"},
  };
  for (const CompartmentDamageCase& c : cases) {
    CompartmentFile file = CompartmentGenerate(c.description);
    CCompartment compartment;
    EXPECT_FALSE(compartment.AttachAndInitialise(file.bytes.get(), file.size, nullptr)) << c.what;
    EXPECT_NE(compartment.error().find(c.reason), std::string::npos) << c.what << ": " << compartment.error();
    EXPECT_FALSE(compartment.m_live) << c.what;
    // The tree cases fail late in the load, so a refusal also has to undo whatever was built
    // before it.
    EXPECT_TRUE(compartment.animatedShapes().empty()) << c.what;
    EXPECT_EQ(compartment.partitionRoot(), nullptr) << c.what;
  }
}

TEST_F(CompartmentLoad, UpdatesStepShapesStampPlayStatesAndFadeInOverFifteenTicks) {
  CompartmentFile file = CompartmentGenerate(kCompartmentFull);
  CCompartment compartment;
  ASSERT_TRUE(compartment.AttachAndInitialise(file.bytes.get(), file.size, nullptr));
  // This shape starts at frame 1 and its description gives no speed; one update with a step of 1.0
  // takes it to 2.
  const float frameBefore = compartment.animatedShapes()[1].m_frame;
  for (int tick = 1; tick <= 20; ++tick) {
    // Set before the update, which copies the counter into the play states.
    gCompartmentFrame = 100 + tick;
    compartment.Update(1.0f);
    // Checked on the first tick only: the shape has four frames, so twenty steps would run past
    // its end.
    if (tick == 1) {
      EXPECT_EQ(compartment.animatedShapes()[1].m_frame, frameBefore + 1.0f);
    }
    if (tick == 14) {
      EXPECT_LT(compartment.m_fade, 1.0f);
    }
    // The fade reaches exactly 1 on tick 15 and must stay there through tick 20, so it is capped
    // and does not keep growing.
    if (tick >= 15) {
      EXPECT_EQ(compartment.m_fade, 1.0f) << tick;
    }
  }
  // Each update overwrites the stamp, which leaves the last tick's counter: 100 + 20.
  for (const FrameAnimState& state : compartment.playStates()) EXPECT_EQ(state.stamp, 120u);
}

// A projectile that counts the times a target let it through; a bullet when `bullet`.
class CompartmentProbeShot final : public CProjectile {
 public:
  explicit CompartmentProbeShot(bool bullet) : bullet_(bullet) {}
  void PassThrough(ContactList&) override { ++passes; }
  // The returned pointer does not lead to a real CProjectileBullet, so OnHitBy may compare it with
  // null but must not use its members.
  CProjectileBullet* AsProjectileBullet() override {
    // Only the answer's nullness is read.
    return bullet_ ? reinterpret_cast<CProjectileBullet*>(this) : nullptr;
  }
  int passes = 0;

 private:
  bool bullet_;
};

TEST(CompartmentHits, ShotsGoThroughByTheSurfaceNameOrItsFlags) {
  const SurfaceTableRecord surfaces[3] = {
      {0, 0x00, 0, 0, 0, kPassThroughSurfaceName},
      {0, 0x80, 0, 0, 0, 0},
      {0, 0x01, 0, 0, 0, kPassThroughSurfaceName + 1},
  };
  SurfaceTable_Set(surfaces, 3);
  struct CompartmentHitCase {
    bool bullet;
    uint32_t surface;
    int passes;
  };
  // A shot that is not a bullet passes only surface 0, by name. A bullet ignores the name and
  // passes surfaces 1 and 2 by their flags, 0x80 and 0x01. Index 9 is beyond the three records and
  // lets nothing through.
  const CompartmentHitCase cases[] = {
      {false, 0, 1}, {false, 1, 0}, {false, 2, 0}, {true, 0, 0}, {true, 1, 1}, {true, 2, 1}, {true, 9, 0},
  };
  CCompartment compartment;
  for (const CompartmentHitCase& c : cases) {
    CompartmentProbeShot shot(c.bullet);
    // The surface index sits in the upper 16 bits of the second word: surface 2 is stored as
    // 0x00020000.
    const PhysicsKit::SurfaceRecord triangle{{0x00010000u, c.surface << 16}};
    ContactList hit;
    ContactFeature feature;
    // The feature holds only a pointer, so the triangle has to outlive the OnHitBy call.
    feature.surface = &triangle;
    ASSERT_TRUE(hit.AddContact({}, {}, 0.0f, feature));
    compartment.OnHitBy(&shot, hit);
    EXPECT_EQ(shot.passes, c.passes) << c.bullet << " " << c.surface;
  }
  // Neither a missing source nor a hit without a surface does anything.
  ContactList bare;
  compartment.OnHitBy(nullptr, bare);
  // The records are a local array, so the table is emptied before they go out of scope.
  SurfaceTable_Set(nullptr, 0);
}

TEST(CompartmentCollision, TheBodyIsBuiltOwnedAndRemovedOnUnloadOrLeftToAReleasedWorld) {
  const std::vector<uint8_t> data = datagen::GenerateBlock("cdb", R"({"grids": [
      {"origin": [-2, -3, 1], "cells": [4, 6], "cell": 1}], "surfaces": [{}]})");
  CompartmentFile database(data);
  PhysicsKit::CreatePhysicsWorld();
  {
    CCompartment compartment;
    ASSERT_TRUE(compartment.BuildCollision(database.bytes.get(), database.size)) << compartment.error();
    ASSERT_NE(compartment.m_pRigidBody, nullptr);
    EXPECT_EQ(compartment.m_pRigidBody->Owner(), static_cast<CGameObject*>(&compartment));
    // Four by six cells of size 1 from (-2, -3, 1) span x -2 to 2 and y -3 to 3, flat at z 1. The
    // bounds are stored as low and high per axis, widened by 0.01 each way; the tolerance is far
    // smaller, so a lost margin would show.
    const float bounds[6] = {-2.01f, 2.01f, -3.01f, 3.01f, 0.99f, 1.01f};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(compartment.m_bounds[i], bounds[i], 1e-4f) << i;
    EXPECT_EQ(PhysicsKit::BodyCount(), 1u);
    // The destructor unloads again after this, so a second unload has to cope with a null body.
    compartment.Unload();
    EXPECT_EQ(compartment.m_pRigidBody, nullptr);
    EXPECT_EQ(PhysicsKit::BodyCount(), 0u);
  }
  {
    CCompartment compartment;
    ASSERT_TRUE(compartment.BuildCollision(database.bytes.get(), database.size));
    // The compartment still holds a body pointer from the world released here.
    PhysicsKit::ReleasePhysicsWorld();
    PhysicsKit::CreatePhysicsWorld();
    // The destructor's unload must not touch the new world.
  }
  EXPECT_EQ(PhysicsKit::BodyCount(), 0u);
  {
    CompartmentFile cut(std::vector<uint8_t>(data.begin(), data.begin() + 30));
    CCompartment compartment;
    EXPECT_FALSE(compartment.BuildCollision(cut.bytes.get(), cut.size));
    EXPECT_NE(compartment.error().find("collision database is refused"), std::string::npos);
    EXPECT_EQ(compartment.m_pRigidBody, nullptr);
  }
  PhysicsKit::ReleasePhysicsWorld();
}

TEST(CompartmentCollision, TheSharedDatabaseSetsTheSurfaceTableUntilItsCompartmentUnloads) {
  struct CompartmentSharedCase {
    const char* what;
    const char* description;
    uint32_t surfaces;
  };
  const CompartmentSharedCase cases[] = {
      {"three surfaces", R"({"grids": [{"origin": [0, 0, 0], "cells": [1, 1], "cell": 1}],
         "surfaces": [{"value": 5}, {"value": 6, "name": "Snow"}, {"value": 7}]})", 3},
      {"no surfaces", R"({"grids": [{"origin": [0, 0, 0], "cells": [1, 1], "cell": 1}]})", 0},
      {"no mesh but surfaces", R"({"surfaces": [{"value": 8}]})", 1},
  };
  // Set before every build so that a leftover table shows: with no surfaces in the database the
  // count would stay 1 instead of becoming 0.
  const SurfaceTableRecord stale[1] = {{0, 0, 0, 0, 99, 0}};
  PhysicsKit::CreatePhysicsWorld();
  for (const CompartmentSharedCase& c : cases) {
    CompartmentFile database(datagen::GenerateBlock("cdb", c.description));
    SurfaceTable_Set(stale, 1);
    CCompartment shared;
    shared.SetShared(true);
    ASSERT_TRUE(shared.BuildSharedCollision(database.bytes.get(), database.size)) << c.what;
    EXPECT_EQ(SurfaceTable_Count(), c.surfaces) << c.what;
    if (c.surfaces == 3) {
      // Index 1 is the second surface, with value 6 and the name Snow.
      EXPECT_EQ(SurfaceTable_GetWord2(1), 6u) << c.what;
      EXPECT_EQ(SurfaceTable_GetNameHash(1), RQ::NameKey("Snow").value) << c.what;
    }
    // The database is still allocated here, so the table must be emptied by the unload itself.
    shared.Unload();
    EXPECT_EQ(SurfaceTable_Count(), 0u) << c.what << ": the table would point into freed data";
  }
  // A damaged shared database leaves no table either.
  CompartmentFile cut(std::vector<uint8_t>(20, 0));
  SurfaceTable_Set(stale, 1);
  CCompartment shared;
  EXPECT_FALSE(shared.BuildSharedCollision(cut.bytes.get(), cut.size));
  EXPECT_EQ(SurfaceTable_Count(), 0u);
  PhysicsKit::ReleasePhysicsWorld();
}

}  // namespace
