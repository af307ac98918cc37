// The rig handler over the generated level (tools/datagen/rigs.py): fields and orders of the
// six types, refused records, the preparation's binding and direction bits (also written for
// the NumPy oracle of tests/oracles), neighbours, the static rigs in the grid, live
// collections and their moves, the search cache, chain walks and the level's end.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "anim/runtime_rigs/rig_user.h"
#include "anim_bank_records.h"
#include "object/base/deferred_release.h"
#include "object/scene/scene_root.h"
#include "rig_test_world.h"
#include "support/oracle_vector_file.h"

namespace {

class RigHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeferredRelease::FlushAll();
    SceneRoot::ResetScene();
    world.Start();
  }
  void TearDown() override {
    world.Stop();
    DeferredRelease::FlushAll();
    SceneRoot::ResetScene();
  }
  RuntimeRigDefinition* Definition(const char* name) { return world.handler->FindDefinition(RigName32(name)); }
  RigWorld world;
};

TEST_F(RigHandlerTest, FieldsLandInTheirRecords) {
  world.ReadLevel();
  CRuntimeRigHandler& h = *world.handler;
  ASSERT_EQ(h.DefinitionCount(), 2u);
  ASSERT_EQ(h.CollectionCount(), 2u);
  ASSERT_EQ(h.RigCount(), 5u);
  const RuntimeRigDefinition* cover = Definition("RigDefCover");
  ASSERT_NE(cover, nullptr);
  EXPECT_EQ(cover->type, RigName::kCover);
  EXPECT_FLOAT_EQ(cover->radius, 3.0f);
  EXPECT_EQ(cover->animGraph, RigName32("Rigs"));
  // PlayerCollision, the cover kind from one list, the gun kind from the other; 0x12345678 is none.
  EXPECT_EQ(cover->flags, RigFlag::kPlayerCollision | RigFlag::kCoverPoint | 0x4000000u);
  EXPECT_EQ(cover->entryCount, 3u);
  EXPECT_EQ(cover->entriesAdded, 3u);
  EXPECT_EQ(cover->exitsAdded, 2u);
  // Points keep stream order within their run; the flag field is read on entries only.
  EXPECT_EQ(cover->entries[0].state, RigName32("RIG_ENTER_FRONT"));
  EXPECT_EQ(cover->entries[1].state, RigName32("RIG_ENTER_LEFT"));
  EXPECT_EQ(cover->entries[2].state, RigName32("RIG_NOT_IN_BANK"));
  EXPECT_EQ(cover->entries[0].flags, RigFlag::kRegisterAfterMove);
  EXPECT_EQ(cover->entries[0].definition, cover);
  // (0, 0, 0, 1) in the stream is kept as (0, 0, 0, -1); a point without Rotation keeps (0, 0, 0, 1).
  EXPECT_EQ(cover->entries[1].rotation[3], -1.0f);
  EXPECT_EQ(cover->entries[2].rotation[3], 1.0f);
  EXPECT_EQ(cover->entries[2].pose, 77u);
  const RuntimeRigDefinition* ambient = Definition("RigDefAmbient");
  ASSERT_NE(ambient, nullptr);
  EXPECT_EQ(ambient->radius, 0.0f);
  EXPECT_EQ(ambient->entries, cover->entries + 3);  // runs follow each other
  EXPECT_EQ(h.GetDefinitionAnimGraph(RigName32("RigDefAmbient")), RigName32("Rigs"));
  EXPECT_EQ(h.GetDefinitionAnimGraph(0x1234), 0u);

  // A collection lists its rigs in the reverse of the stream's order.
  CRuntimeRigCollection* statics = h.FindCollection(RigName::kStaticRigs);
  ASSERT_NE(statics, nullptr);
  std::vector<uint32_t> order;
  for (CRuntimeRig* r = statics->GetFirstRig(); r != nullptr; r = statics->GetNextRig(r)) order.push_back(r->id);
  EXPECT_EQ(order, (std::vector<uint32_t>{RigName32("RigWallC"), RigName32("RigWallB"), RigName32("RigWallA")}));
  const CRuntimeRig* wallA = RigRecordNamed(&h, "RigWallA");
  const CRuntimeRig* front = RigRecordNamed(&h, "RigTruckFront");
  ASSERT_NE(wallA, nullptr);
  ASSERT_NE(front, nullptr);
  // Visibility bits, the instance or template bit, and the definition's flags.
  EXPECT_EQ(wallA->flags, 0x40000u | 0x8000u | 0x10000u | 0x800u | RigFlag::kInstance | cover->flags);
  EXPECT_EQ(front->flags, RigFlag::kTemplate | cover->flags);
  EXPECT_EQ(wallA->rightId, RigName32("RigWallB"));
  // The side "Up" of the second Neighbor field of RigWallB is ignored.
  const CRuntimeRig* wallB = RigRecordNamed(&h, "RigWallB");
  EXPECT_EQ(wallB->leftId, RigName32("RigWallA"));
  EXPECT_EQ(wallB->rightId, RigName32("RigWallC"));
  EXPECT_EQ(h.FindCollection(RigName32("RigTruck"))->flags, RigFlag::kRegisterAfterMove);
}

struct RigRefusalCase {
  const char* name;
  uint32_t refusedType;
  // Announces and feeds its records into an empty handler.
  void (*feed)(CRuntimeRigHandler& h);
  uint32_t definitions, rigs;
  uint32_t refusals = 1;
};

void RigFeedDefinition(CRuntimeRigHandler& h, uint32_t id, uint32_t entries, uint32_t exits) {
  RigFeedRecord(h, RigTypeKey::kDefinition, id,
                {RigTestField(RigField::kEntryCount, 5, {entries}), RigTestField(RigField::kExitCount, 5, {exits})});
}

void RigFeedEntry(CRuntimeRigHandler& h, uint32_t id, uint32_t definition) {
  RigFeedRecord(h, RigTypeKey::kEntry, id, {RigTestField(RigField::kDefinition, 4, {definition})});
}

const RigRefusalCase kRigRefusalCases[] = {
    {"more records than announced", RigTypeKey::kDefinition,
     [](CRuntimeRigHandler& h) {
       RigAnnounce(h, RigTypeKey::kDefinition, 1);
       RigFeedDefinition(h, 1, 0, 0);
       RigFeedDefinition(h, 2, 0, 0);
     },
     1, 0},
    {"negative count", RigTypeKey::kDefinition,
     [](CRuntimeRigHandler& h) {
       RigAnnounce(h, RigTypeKey::kDefinition, -5);
       RigFeedDefinition(h, 1, 0, 0);  // then past the announced none
     },
     0, 0, 2},
    {"more than 65536 announced", RigTypeKey::kEntry,
     [](CRuntimeRigHandler& h) {
       RigAnnounce(h, RigTypeKey::kDefinition, 1);
       RigAnnounce(h, RigTypeKey::kEntry, 3);
       RigAnnounce(h, RigTypeKey::kEntry, 65534);  // 65537 in all: refused, the 3 stand
       RigFeedDefinition(h, 1, 3, 0);
     },
     1, 0},
    {"summary after the arrays", RigTypeKey::kInstance,
     [](CRuntimeRigHandler& h) {
       RigAnnounce(h, RigTypeKey::kDefinition, 1);
       RigFeedDefinition(h, 1, 0, 0);
       RigAnnounce(h, RigTypeKey::kInstance, 3);
     },
     1, 0},
    {"more than 16 entry points", RigTypeKey::kDefinition,
     [](CRuntimeRigHandler& h) {
       RigAnnounce(h, RigTypeKey::kDefinition, 1);
       RigAnnounce(h, RigTypeKey::kEntry, 17);
       RigFeedDefinition(h, 1, 17, 0);
     },
     0, 0},
    {"runs pass the announced points", RigTypeKey::kDefinition,
     [](CRuntimeRigHandler& h) {
       RigAnnounce(h, RigTypeKey::kDefinition, 2);
       RigAnnounce(h, RigTypeKey::kExit, 3);
       RigFeedDefinition(h, 1, 0, 2);
       RigFeedDefinition(h, 2, 0, 2);
     },
     1, 0},
    {"point of an unknown definition", RigTypeKey::kEntry,
     [](CRuntimeRigHandler& h) {
       RigAnnounce(h, RigTypeKey::kDefinition, 1);
       RigAnnounce(h, RigTypeKey::kEntry, 2);
       RigFeedDefinition(h, 1, 2, 0);
       RigFeedEntry(h, 10, 99);
     },
     1, 0},
    {"point past a full run", RigTypeKey::kEntry,
     [](CRuntimeRigHandler& h) {
       RigAnnounce(h, RigTypeKey::kDefinition, 2);
       RigAnnounce(h, RigTypeKey::kEntry, 3);
       RigFeedDefinition(h, 1, 1, 0);
       RigFeedDefinition(h, 2, 2, 0);
       RigFeedEntry(h, 10, 1);
       RigFeedEntry(h, 11, 1);  // would land in definition 2's run
     },
     2, 0},
    {"rig of an unknown collection", RigTypeKey::kTemplate,
     [](CRuntimeRigHandler& h) {
       RigAnnounce(h, RigTypeKey::kDefinition, 1);
       RigAnnounce(h, RigTypeKey::kTemplate, 1);
       RigFeedDefinition(h, 1, 0, 0);
       RigFeedRecord(h, RigTypeKey::kTemplate, 5,
                     {RigTestField(RigField::kCollection, 4, {7}), RigTestField(RigField::kDefinition, 4, {1})});
     },
     1, 0},
    {"rig of an unknown definition", RigTypeKey::kInstance,
     [](CRuntimeRigHandler& h) {
       RigAnnounce(h, RigTypeKey::kCollection, 1);
       RigAnnounce(h, RigTypeKey::kInstance, 1);
       RigFeedRecord(h, RigTypeKey::kCollection, 7, {});
       RigFeedRecord(h, RigTypeKey::kInstance, 5,
                     {RigTestField(RigField::kCollection, 4, {7}), RigTestField(RigField::kDefinition, 4, {1})});
     },
     0, 0},
};

TEST_F(RigHandlerTest, RefusedRecordsAreDroppedAndCounted) {
  for (const RigRefusalCase& c : kRigRefusalCases) {
    SCOPED_TRACE(c.name);
    CRuntimeRigHandler& h = *world.handler;
    c.feed(h);
    EXPECT_EQ(h.Refused(c.refusedType), c.refusals);
    EXPECT_EQ(h.DefinitionCount(), c.definitions);
    EXPECT_EQ(h.RigCount(), c.rigs);
    // What was committed still prepares.
    h.PrepareRigs();
    EXPECT_TRUE(h.IsPrepared());
    h.Clear();
    EXPECT_EQ(h.Refused(c.refusedType), 0u);
  }
  // The run stays inside its own definition.
  CRuntimeRigHandler& h = *world.handler;
  kRigRefusalCases[7].feed(h);
  EXPECT_EQ(h.FindDefinition(2)->entriesAdded, 0u);
  EXPECT_EQ(h.FindDefinition(1)->entriesAdded, 1u);
}

TEST_F(RigHandlerTest, ZeroRotationIsTheStoredIdentity) {
  CRuntimeRigHandler& h = *world.handler;
  RigAnnounce(h, RigTypeKey::kDefinition, 1);
  RigAnnounce(h, RigTypeKey::kEntry, 1);
  RigFeedDefinition(h, 1, 1, 0);
  RigFeedRecord(h, RigTypeKey::kEntry, 2,
                {RigTestField(RigField::kDefinition, 4, {1}), RigTestField::Floats(RigField::kRotation, {0, 0, 0, 0})});
  const float* q = h.FindDefinition(1)->entries[0].rotation;
  EXPECT_EQ(q[0], 0.0f);
  EXPECT_EQ(q[3], -1.0f);
}

TEST(RigClassification, PointsAndStepCounts) {
  struct {
    float x, y;
    uint32_t bit;
  } points[] = {{0.3f, 0.3f, RigFlag::kCentre}, {0.0f, -2.0f, RigFlag::kBehind}, {-1.0f, 0.5f, RigFlag::kLeft},
                {1.0f, 1.0f, RigFlag::kRight},  {0.0f, 2.0f, RigFlag::kFront},   {0.49f, 0.0f, RigFlag::kCentre},
                {0.5f, 0.0f, RigFlag::kRight}};
  for (const auto& p : points) {
    EXPECT_EQ(CRuntimeRigHandler::ClassifyPoint(p.x, p.y), p.bit) << p.x << "," << p.y;
  }
  struct {
    float duration;
    uint32_t steps;
  } steps[] = {{0.5f, 30},
               {0.0083f, 0},
               {0.0f, 0},
               {1.0f / 60.0f, 1},
               {-1.0f, 0},
               {std::numeric_limits<float>::quiet_NaN(), 0},
               {std::numeric_limits<float>::infinity(), 0},
               {60.0f, kRigExitMaxFrames},
               {3600.0f, kRigExitMaxFrames},
               {1e9f, kRigExitMaxFrames}};  // a clip that loops for ever
  for (const auto& s : steps) EXPECT_EQ(CRuntimeRigHandler::FrameCount(s.duration), s.steps) << s.duration;
}

TEST_F(RigHandlerTest, PreparationBindsClassifiesLinksAndRegisters) {
  world.ReadLevel();
  CRuntimeRigHandler& h = *world.handler;
  h.PrepareRigs();
  EXPECT_TRUE(h.IsPrepared());
  EXPECT_FALSE(h.HasSkeletonInstance());
  const RigPrepareCounts& counts = h.LastPrepare();
  EXPECT_EQ(counts.definitions, 2u);
  EXPECT_EQ(counts.points, 6u);
  EXPECT_EQ(counts.bound, 5u);
  EXPECT_EQ(counts.collections, 2u);
  EXPECT_EQ(counts.staticRigsInGrid, 3u);
  // The generator's expectations (rigs.prepared_points): direction bits and markers.
  const RuntimeRigDefinition* cover = Definition("RigDefCover");
  const RuntimeRigDefinition* ambient = Definition("RigDefAmbient");
  struct {
    const RuntimeRigPoint* point;
    uint32_t flags, pose;
  } expected[] = {{&cover->entries[0], 0x840, 21},   {&cover->entries[1], 0x20000, 721},
                  {&cover->entries[2], 0x0, 77},     {&cover->exits[0], 0x40000, 722},
                  {&cover->exits[1], 0x80000, 51},   {&ambient->entries[0], 0x1000, 0},
                  {&ambient->exits[0], 0x0, 99}};
  for (const auto& e : expected) {
    EXPECT_EQ(e.point->flags, e.flags) << std::hex << e.point->state;
    EXPECT_EQ(e.point->pose, e.pose) << std::hex << e.point->state;
  }
  // A state the bank lacks keeps the stream's position; an ambient exit is left as read.
  EXPECT_FLOAT_EQ(cover->entries[2].position[1], -3.0f);
  EXPECT_FLOAT_EQ(ambient->exits[0].position[0], 5.0f);
  // The short exit is the pose at time 0: the joint 2 ahead, so the soldier stands 2 behind.
  EXPECT_NEAR(cover->exits[1].position[1], -2.0f, 1e-5);

  CRuntimeRig* wallA = RigRecordNamed(&h, "RigWallA");
  CRuntimeRig* wallB = RigRecordNamed(&h, "RigWallB");
  CRuntimeRig* wallC = RigRecordNamed(&h, "RigWallC");
  EXPECT_EQ(wallA->left, nullptr);
  EXPECT_EQ(wallA->right, wallB);
  EXPECT_EQ(wallB->left, wallA);
  EXPECT_EQ(wallB->right, wallC);
  // (0, 0, 0, 2) normalised.
  EXPECT_FLOAT_EQ(wallA->rotation[3], -1.0f);
  EXPECT_EQ(h.StaticRigs(), h.FindCollection(RigName::kStaticRigs));
  for (CRuntimeRig* r : {wallA, wallB, wallC}) {
    EXPECT_TRUE(r->IsInGrid());
    EXPECT_NE(r->GetFlags() & RigFlag::kInGrid, 0u);
  }
  // Templates of other collections stay out of the grid.
  EXPECT_FALSE(RigRecordNamed(&h, "RigTruckFront")->IsInGrid());
}

// An exit clip that loops for ever plays a minute of steps, and one preparation plays at most
// its budget of steps: the exits past it are taken at their first frame, with one line.
TEST_F(RigHandlerTest, EndlessExitsAreBoundedEachAndTogether) {
  // A second bank of the graph's name whose RIG_EXIT_RIGHT loops its clip for ever.
  const uint32_t exitClip = RigName32("RIG_EXIT_RIGHT");
  const auto endless = BankImage({{"RIG_EXIT_RIGHT", [exitClip](AnimImageWriter& w) {
                                    const uint32_t at = BankPlay(exitClip)(w);
                                    w.Patch32(at + 4, 0);  // fewest and most loops 0: endless
                                    w.Patch32(at + 8, 0);
                                    return at;
                                  }}},
                                 {}, {});
  Kesta::Character::StateRef bank =
      Kesta::Character::RegisterAnimationBank(endless.data(), static_cast<uint32_t>(endless.size()), "Rigs.bnk");
  ASSERT_TRUE(bank);
  world.ReadLevel();
  CRuntimeRigHandler& h = *world.handler;
  h.PrepareRigs();
  EXPECT_EQ(h.LastPrepare().bound, 5u);
  EXPECT_EQ(h.LastPrepare().frames, kRigExitMaxFrames);  // the short exit plays none
  EXPECT_EQ(h.LastPrepare().exitsCut, 0u);
  h.Clear();

  // Sixteen endless exits on each of enough definitions to pass the budget.
  const uint32_t definitions = kRigPrepareFrameBudget / (kRigMaxPoints * kRigExitMaxFrames) + 1;
  const uint32_t exits = definitions * kRigMaxPoints;
  const uint32_t whole = kRigPrepareFrameBudget / kRigExitMaxFrames;  // exits played to their minute
  ASSERT_LT(whole, exits);
  h.UseSkeleton(world.skeleton.get());
  RigAnnounce(h, RigTypeKey::kDefinition, static_cast<int32_t>(definitions));
  RigAnnounce(h, RigTypeKey::kExit, static_cast<int32_t>(exits));
  for (uint32_t d = 1; d <= definitions; ++d) {
    RigFeedRecord(h, RigTypeKey::kDefinition, d,
                  {RigTestField(RigField::kType, 4, {RigName::kCover}),
                   RigTestField(RigField::kAnimGraph, 4, {RigName32("Rigs")}),
                   RigTestField(RigField::kExitCount, 5, {kRigMaxPoints})});
  }
  for (uint32_t e = 0; e < exits; ++e) {
    RigFeedRecord(h, RigTypeKey::kExit, 1000 + e,
                  {RigTestField(RigField::kDefinition, 4, {1 + e / kRigMaxPoints}),
                   RigTestField(RigField::kAnimState, 4, {exitClip})});
  }
  testing::internal::CaptureStdout();
  h.PrepareRigs();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(h.LastPrepare().points, exits);
  EXPECT_EQ(h.LastPrepare().bound, exits);
  EXPECT_EQ(h.LastPrepare().frames, kRigPrepareFrameBudget);
  EXPECT_EQ(h.LastPrepare().exitsCut, exits - whole);
  EXPECT_EQ(printed, "PrepareRigs: the exit animations pass 262144 steps; later exits are taken at their first frame\n");
}

TEST_F(RigHandlerTest, WithoutSkeletonNothingIsBound) {
  world.ReadLevel(false);
  CRuntimeRigHandler& h = *world.handler;
  h.PrepareRigs();
  EXPECT_EQ(h.LastPrepare().bound, 0u);
  const RuntimeRigDefinition* cover = Definition("RigDefCover");
  EXPECT_EQ(cover->entries[0].flags, RigFlag::kRegisterAfterMove);
  EXPECT_FLOAT_EQ(cover->entries[0].position[0], 9.0f);
  EXPECT_EQ(cover->entries[0].pose, 0u);
  EXPECT_EQ(h.LastPrepare().staticRigsInGrid, 3u);
}

TEST_F(RigHandlerTest, CollectionInstancesMoveAndRegisterOnce) {
  world.ReadLevel();
  CRuntimeRigHandler& h = *world.handler;
  h.PrepareRigs();
  EXPECT_EQ(h.CreateCollectionInstance(0x1234), nullptr);
  CRuntimeRigCollection* truck = h.CreateCollectionInstance(RigName32("RigTruck"));
  ASSERT_NE(truck, nullptr);
  ASSERT_NE(truck->GetAnchor(), nullptr);
  EXPECT_EQ(truck->GetAnchor()->Rigs(), truck);
  EXPECT_EQ(h.LiveCollections(), truck);
  // The record's list is back, front (reverse stream); the live list reverses it again.
  CRuntimeRig* first = truck->GetFirstRig();
  ASSERT_NE(first, nullptr);
  CRuntimeRig* second = truck->GetNextRig(first);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->id, RigName32("RigTruckFront"));
  EXPECT_EQ(second->id, RigName32("RigTruckBack"));
  EXPECT_EQ(first->GetFlags() & (RigFlag::kTemplate | RigFlag::kRunTime), RigFlag::kRunTime);
  EXPECT_EQ(first->record, RigRecordNamed(&h, "RigTruckFront"));
  EXPECT_EQ(first->record->record, first);
  // Neighbours are the live rigs of the records' neighbours.
  EXPECT_EQ(first->right, second);
  EXPECT_EQ(second->left, first);

  struct {
    float x, y, heading;
    bool relinked;
  } moves[] = {{5.0f, 5.0f, 0.0f, true}, {-15.0f, 5.0f, 1.5707964f, false}};
  for (const auto& move : moves) {
    const int linksBefore = world.grid.links;
    RQ::Matrix4 m;
    m.Identity();
    m.m[0] = std::cos(move.heading);
    m.m[1] = std::sin(move.heading);
    m.m[4] = -std::sin(move.heading);
    m.m[5] = std::cos(move.heading);
    m.m[12] = move.x;
    m.m[13] = move.y;
    truck->SetTransform(m);
    // The record's position (0, 2, 0) through the matrix.
    EXPECT_NEAR(first->position[0], move.x - 2.0f * std::sin(move.heading), 1e-5);
    EXPECT_NEAR(first->position[1], move.y + 2.0f * std::cos(move.heading), 1e-5);
    EXPECT_EQ(world.grid.links - linksBefore, move.relinked ? 2 : 0);
    EXPECT_EQ(truck->GetFlags() & RigFlag::kRegisterAfterMove, 0u);
    EXPECT_EQ(first->GetFlags() & RigFlag::kRegisterAfterMove, 0u);
  }
  // After the second move the rigs stay in the cells of the first.
  float p1[3] = {5.0f, 7.0f, 0.0f};
  EXPECT_EQ(world.grid.CellHolding(first), RigTestGrid::CellOf(p1));

  // The anchor's update moves the collection with it.
  RQ::Matrix4 anchorAt;
  anchorAt.Identity();
  anchorAt.m[12] = 1.0f;
  truck->GetAnchor()->SetWorldMatrix(anchorAt);
  truck->GetAnchor()->Update(0.0f);
  EXPECT_NEAR(first->position[0], 1.0f, 1e-6);
  EXPECT_NEAR(first->position[1], 2.0f, 1e-6);

  // A collection or rig not on the live lists is ignored.
  CRuntimeRigCollection stranger;
  h.DestroyCollectionInstance(&stranger);
  h.DestroyRig(RigRecordNamed(&h, "RigWallA"));
  EXPECT_TRUE(RigRecordNamed(&h, "RigWallA")->IsInGrid());
  h.DestroyCollectionInstance(truck);
  EXPECT_EQ(h.LiveCollections(), nullptr);
  EXPECT_EQ(RigRecordNamed(&h, "RigTruckFront")->record, nullptr);
  DeferredRelease::FlushAll();
}

TEST_F(RigHandlerTest, CoverRigsSnapToTheProbedGround) {
  world.ReadLevel();
  CRuntimeRigHandler& h = *world.handler;
  h.PrepareRigs();
  CRuntimeRigCollection* truck = h.CreateCollectionInstance(RigName32("RigTruck"));
  ASSERT_NE(truck, nullptr);
  static float probedFrom[3];
  RigGrid_InstallGroundProbe([](const float* from, float reach, uint32_t filter, float* hit) {
    for (int i = 0; i < 3; ++i) probedFrom[i] = from[i];
    if (reach != 2.0f || filter != 19) return false;
    hit[0] = 0.0f;
    hit[1] = 0.0f;
    hit[2] = -1.0f;
    return true;
  });
  truck->SnapCoverRigsToGround();
  RigGrid_InstallGroundProbe(nullptr);
  CRuntimeRig* front = truck->GetFirstRig();
  CRuntimeRig* back = truck->GetNextRig(front);
  // The cover rig: probed from 0.25 above, then placed at the record's frame + the hit.
  EXPECT_FLOAT_EQ(probedFrom[2], 0.25f);
  EXPECT_FLOAT_EQ(front->position[2], -1.0f);
  EXPECT_FLOAT_EQ(front->position[1], 2.0f);
  // The ambient rig is no cover: it stays.
  EXPECT_FLOAT_EQ(back->position[2], 0.5f);
}

TEST_F(RigHandlerTest, SearchCacheHitsMissesAndInvalidates) {
  world.ReadLevel();
  CRuntimeRigHandler& h = *world.handler;
  h.PrepareRigs();
  auto query = [](float x, float radius) {
    RigQuery q;
    q.centre[0] = x;
    q.centre[1] = 20.0f;
    q.radius = radius;
    q.outerRadius = 1.5f * radius;
    q.cacheable = 1;
    return q;
  };
  RigQuery a = query(12.0f, 2.5f);
  RigQuery* answer = h.FindRigs(&a);
  EXPECT_EQ(answer, &a);
  EXPECT_EQ(a.count, 3u);
  EXPECT_EQ(a.kind, RigName::kAllRigs);
  EXPECT_TRUE(h.CacheSlotInUse(0));
  const int visits = world.grid.visits;
  // Hit: answered by the slot, even after a rig moved.
  RigRecordNamed(&h, "RigWallA")->position[0] = -100.0f;
  RigQuery again = query(12.0f, 2.5f);
  RigQuery* hit = h.FindRigs(&again);
  EXPECT_EQ(hit, &h.CacheSlot(0));
  EXPECT_EQ(again.results, h.CacheSlot(0).results);
  EXPECT_EQ(again.count, 3u);
  EXPECT_EQ(world.grid.visits, visits);
  // Miss: another radius fills the second slot; a third search fills none.
  RigQuery b = query(12.0f, 1.0f);
  h.FindRigs(&b);
  EXPECT_EQ(b.count, 1u);
  EXPECT_TRUE(h.CacheSlotInUse(1));
  RigQuery c = query(10.0f, 1.0f);
  h.FindRigs(&c);
  RigQuery c2 = query(10.0f, 1.0f);
  EXPECT_EQ(h.FindRigs(&c2), &c2);
  // Any rig's destruction frees both slots.
  CRuntimeRig* loose = h.CreateRig(RigName32("RigDefCover"));
  h.DestroyRig(loose);
  EXPECT_FALSE(h.CacheSlotInUse(0));
  EXPECT_FALSE(h.CacheSlotInUse(1));
  // A centre in no cell: null.
  RigQuery outside = query(500.0f, 1.0f);
  EXPECT_EQ(h.FindRigs(&outside), nullptr);
  RigQuery outsideAgain = query(500.0f, 1.0f);
  EXPECT_EQ(h.FindRigs(&outsideAgain), nullptr);
  EXPECT_FALSE(h.CacheSlotInUse(0));
}

TEST_F(RigHandlerTest, CandidatePointsInWorldSpace) {
  world.ReadLevel();
  CRuntimeRigHandler& h = *world.handler;
  h.PrepareRigs();
  CRuntimeRig* wallB = RigRecordNamed(&h, "RigWallB");
  RigPointCandidateList entries, exits;
  wallB->GetEntryPoints(&entries);
  wallB->GetExitPoints(&exits);
  EXPECT_EQ(entries.count, 3u);
  EXPECT_EQ(exits.count, 2u);
  const RuntimeRigPoint& p0 = Definition("RigDefCover")->entries[0];
  float turned[3];
  RigRotate(wallB->rotation, p0.position, turned);
  EXPECT_FLOAT_EQ(entries.points[0].position[0], wallB->position[0] + turned[0]);
  EXPECT_EQ(entries.points[0].flags, p0.flags);
  CRuntimeRig blank;
  blank.GetEntryPoints(&entries);
  EXPECT_EQ(entries.count, 0u);
  EXPECT_EQ(blank.GetRadius(), 0.0f);

}

TEST_F(RigHandlerTest, ChainWalksEndOnRingsAndWrappedSearchesEnd) {
  CRuntimeRig a, b, c;
  // A ring round a pillar: a - b - c - a both ways.
  a.right = &b;
  b.right = &c;
  c.right = &a;
  a.left = &c;
  c.left = &b;
  b.left = &a;
  a.MarkChain(2);
  for (CRuntimeRig* r : {&a, &b, &c}) EXPECT_EQ(r->flags & RigFlag::kChainMarks, RigFlag::kChainMark2);
  b.flags |= RigFlag::kChainMark1;
  // Already marked: the neighbours stay as they are.
  b.MarkChain(1);
  EXPECT_EQ(a.flags & RigFlag::kChainMark1, 0u);
  a.MarkChain(7);
  a.ClearChainMarks();
  for (CRuntimeRig* r : {&a, &b, &c}) EXPECT_EQ(r->flags & RigFlag::kChainMarks, 0u);
  a.left = a.right = b.left = b.right = c.left = c.right = nullptr;

  RuntimeRigDefinition cover, other;
  cover.type = RigName::kCover;
  other.type = 5;
  a.definition = &other;
  b.definition = &cover;
  c.definition = &other;
  RigQuery q;
  q.results[0] = &a;
  q.results[1] = &b;
  q.results[2] = &c;
  q.count = 3;
  struct {
    uint32_t cursor, type;
    bool wrap;
    uint32_t stop;
    bool firstPass;
    const CRuntimeRig* found;
    uint32_t cursorAfter;
  } cases[] = {
      {0, RigName::kCover, false, 0, false, &b, 2}, {2, RigName::kCover, false, 0, false, nullptr, 3},
      {2, RigName::kCover, true, 2, true, &b, 2},   {2, RigName::kCover, true, 2, false, nullptr, 2},
      {0, 77, true, 99, false, nullptr, 0},  // a stop index never reached: one round, then null
  };
  for (const auto& t : cases) {
    uint32_t cursor = t.cursor;
    EXPECT_EQ(FindNextOfType(&q, &cursor, t.type, t.wrap, t.stop, t.firstPass), t.found);
    EXPECT_EQ(cursor, t.cursorAfter);
  }
  RigQuery empty;
  uint32_t cursor = 0;
  EXPECT_EQ(FindNextOfType(&empty, &cursor, RigName::kCover, true, 5, false), nullptr);
  RigQuery attached;
  AttachResults(&attached, &q);
  EXPECT_EQ(attached.results, q.results);
  EXPECT_EQ(attached.count, 3u);
}

TEST_F(RigHandlerTest, LevelEndInTheAiOrderTellsOccupants) {
  world.ReadLevel();
  CRuntimeRigHandler& h = *world.handler;
  h.PrepareRigs();
  CRuntimeRigCollection* truck = h.CreateCollectionInstance(RigName32("RigTruck"));
  ASSERT_NE(truck, nullptr);
  CPlayerRigUser onStatic, onLive;
  CRuntimeRig* wallA = RigRecordNamed(&h, "RigWallA");
  onStatic.EnterRig(wallA, 0);
  onStatic.SetRig(wallA);
  onLive.EnterRig(truck->GetFirstRig(), 0);
  onLive.SetRig(truck->GetFirstRig());
  // Reset: live objects go; the user of the live rig is told.
  h.DestroyInstances();
  EXPECT_EQ(onLive.GetRig(), nullptr);
  EXPECT_EQ(onStatic.GetRig(), wallA);
  // Unload: the records go too; counts return to zero.
  h.Clear();
  EXPECT_EQ(onStatic.GetRig(), nullptr);
  EXPECT_EQ(h.DefinitionCount(), 0u);
  EXPECT_EQ(h.RigCount(), 0u);
  EXPECT_FALSE(h.IsPrepared());
  // The next level reads into fresh arrays.
  world.ReadLevel();
  h.PrepareRigs();
  EXPECT_EQ(h.LastPrepare().staticRigsInGrid, 3u);
  DeferredRelease::FlushAll();
}

// The prepared points and the static rigs' candidates for the NumPy model of rigs.py.
TEST(OracleVectors, RigPreparedPoints) {
  VectorFile out("rig_prepare.txt");
  if (!out.Open()) GTEST_SKIP() << "AGFX_ORACLE_DIR is not set";
  DeferredRelease::FlushAll();
  RigWorld world;
  world.Start();
  if (!HasFatalFailure()) {
    world.ReadLevel();
    CRuntimeRigHandler& h = *world.handler;
    h.PrepareRigs();
    for (uint32_t d = 0; d < h.DefinitionCount(); ++d) {
      const RuntimeRigDefinition* def = h.DefinitionAt(d);
      for (int pass = 0; pass < 2; ++pass) {
        const RuntimeRigPoint* run = pass == 0 ? def->entries : def->exits;
        const uint32_t n = pass == 0 ? def->entriesAdded : def->exitsAdded;
        for (uint32_t i = 0; i < n; ++i) {
          out.Word("point").Hex(run[i].state).Int(pass).Hex(run[i].flags).Int(run[i].pose);
          out.Floats(run[i].position, 3).Floats(run[i].rotation, 4).End();
        }
      }
    }
    RigPointCandidateList entries;
    for (CRuntimeRig* rig = h.StaticRigs()->GetFirstRig(); rig != nullptr; rig = rig->nextInCollection) {
      out.Word("rig").Hex(rig->id).Floats(rig->position, 3).Floats(rig->rotation, 4).End();
      rig->GetEntryPoints(&entries);
      for (uint32_t i = 0; i < entries.count; ++i) {
        out.Word("candidate").Hex(rig->id).Int(i).Floats(entries.points[i].position, 3);
        out.Floats(entries.points[i].rotation, 4).End();
      }
    }
  }
  world.Stop();
}

}  // namespace
