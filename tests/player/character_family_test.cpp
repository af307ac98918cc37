// The character family on a small skeleton of its own: attachments at joints, the heading's
// wrap, the side variation counters, the bounds over the joints and the phantom's threshold.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_skeleton_records.h"
#include "engine/name_hash.h"
#include "object/base/object_pool.h"
#include "object/collision/collision_shapes.h"
#include "physics/hit_zone_shapes.h"
#include "player/character/avatar_body.h"
#include "player/character/character.h"

namespace {

namespace kc = Kesta::Character;

constexpr float kCharacterFamilyTwoPi = 6.28318530717959f;

// Joints at known places (translations relative to the parent; the root is at the origin).
// Eight named joints for the attachments plus a ninth, and the held-object joints far out so
// that a bounds box that took them in would show it.
std::vector<SkeletonJointDesc> CharacterFamilyJoints() {
  const float q[4] = {0, 0, 0, 1};
  auto joint = [&](const char* name, int32_t parent, float x, float y, float z) {
    SkeletonJointDesc desc{name, parent, {q[0], q[1], q[2], q[3]}, {x, y, z}};
    return desc;
  };
  return {joint("character_root", -1, 0, 0, 0),  // 0
          joint("hips", 0, 0, 0, 1),             // 1 at (0, 0, 1)
          joint("head", 1, 0.0f, 0.25f, 0.75f),  // 2 at (0, 0.25, 1.75)
          joint("lt_foot", 1, -0.5f, 0, -1),     // 3 at (-0.5, 0, 0)
          joint("rt_foot", 1, 0.5f, -0.125f, -1),// 4 at (0.5, -0.125, 0)
          joint("JO_gun", 1, 40, 0, 0),          // 5 far out: skipped
          joint("JO_prop", 1, 0, 40, 0),         // 6 skipped
          joint("JO_object_L", 1, -40, 0, 0),    // 7 skipped
          joint("JO_object_R", 1, 0, -40, 0),    // 8 skipped
          joint("JO_csw", 1, 0, 0, 0.5f),        // 9 at (0, 0, 1.5)
          joint("spare", 1, 0, 0, 0.25f),        // 10
          // A printable name of the hash 0x43FD9B2D (tools/datagen's preimage helper): the
          // joint whose attachment goes with the body.
          joint("JO_KOKKMGGCGMAAAAAA", 1, 0, 0, 0)};  // 11
}

// An object that can hang at a joint: it has a box of its own and one marker.
class CharacterFamilyProp : public CGameObject {
 public:
  explicit CharacterFamilyProp(float firstHalfExtent = 0.1f, bool withShape = true)
      : withShape_(withShape) {
    box_.SetHalfExtents(RQ::Vector3(firstHalfExtent, 0.1f, 0.1f));
    marker_.Identity();
    marker_.m[12] = 0.5f;  // the marker stands half a metre along x
  }
  CollisionShape* GetCollisionShape() override { return withShape_ ? &box_ : nullptr; }
  bool GetAttachPoint(uint32_t nameHash, RQ::Matrix4& out) const override {
    if (nameHash != Crc32String("grip")) return false;
    out = marker_;
    return true;
  }
  int32_t lights = 0;
  void AddLight(int32_t) override { ++lights; }

 private:
  bool withShape_;
  CollisionOBB box_;
  RQ::Matrix4 marker_;
};

// Counts its drops, to show that the fade drops once.
class CharacterFamilyDroppingBody : public CAvatarBody {
 public:
  void DropWeapon() override { ++weaponDrops; }
  void DropHeldObjects() override { ++heldDrops; }
  int32_t weaponDrops = 0;
  int32_t heldDrops = 0;
};

// Tells a flag when it is deleted.
class CharacterFamilyOwnedProp : public CharacterFamilyProp {
 public:
  explicit CharacterFamilyOwnedProp(bool* deleted) : deleted_(deleted) {}
  ~CharacterFamilyOwnedProp() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

struct CharacterFamilyFixture : ::testing::Test {
  void SetUp() override {
    CCharacter::ResetSideCounters();
    bytes = SkeletonBlock(CharacterFamilyJoints());
    std::string error;
    skeleton = kc::Skeleton::Relocate(ImageView(bytes.data(), bytes.size()), &error);
    ASSERT_NE(skeleton, nullptr) << error;
    ASSERT_TRUE(pool.Create("CharacterFamilyTest", sizeof(CharacterFamilyDroppingBody), 8, 0.0f));
    pool.BuildFreeList();
  }
  void TearDown() override { pool.Destroy(); }

  template <typename Body = CAvatarBody>
  Body* NewBody() {
    Body* body = nullptr;
    pool.CreateObject(&body);
    if (body == nullptr) return nullptr;
    body->GetSkeleton()->SetSkeleton(skeleton.get());
    body->SetupSkeleton();
    return body;
  }

  std::vector<uint8_t> bytes;
  std::unique_ptr<kc::Skeleton> skeleton;
  ObjectPool pool;
};

enum CharacterFamilyObject { kFamilyNull, kFamilyNoShape, kFamilyFlat, kFamilyProp };

struct CharacterFamilyAttachCase {
  const char* what;
  CharacterFamilyObject object;
  const char* joint;
  bool marker;
  bool accepted;
  int32_t countAfter;
};

// One body, one sequence of attachments: each row sees what the rows before it left.
const CharacterFamilyAttachCase kCharacterFamilyAttachCases[] = {
    {"null object", kFamilyNull, "hips", false, false, 0},
    {"object without a bounds shape", kFamilyNoShape, "hips", false, false, 0},
    {"bounds shape of first extent 0", kFamilyFlat, "hips", false, false, 0},
    {"missing joint", kFamilyProp, "no_such_joint", false, false, 0},
    {"first", kFamilyProp, "hips", false, true, 1},
    {"same joint again", kFamilyProp, "hips", false, false, 1},
    {"with a marker", kFamilyProp, "head", true, true, 2},
    {"third", kFamilyProp, "lt_foot", false, true, 3},
    {"fourth", kFamilyProp, "rt_foot", false, true, 4},
    {"fifth", kFamilyProp, "JO_gun", false, true, 5},
    {"sixth", kFamilyProp, "JO_prop", false, true, 6},
    {"seventh", kFamilyProp, "JO_object_L", false, true, 7},
    {"eighth", kFamilyProp, "JO_object_R", false, true, 8},
    {"ninth", kFamilyProp, "JO_csw", false, false, 8},
};

TEST_F(CharacterFamilyFixture, AttachmentTableRefusesWhatItMustAndKeepsTheFirstEight) {
  CAvatarBody* body = NewBody();
  ASSERT_NE(body, nullptr);
  CharacterFamilyProp noShape(0.1f, false);
  CharacterFamilyProp flat(0.0f);
  std::vector<std::unique_ptr<CharacterFamilyProp>> props;
  std::vector<CGameObject*> accepted;
  for (const CharacterFamilyAttachCase& row : kCharacterFamilyAttachCases) {
    CGameObject* object = nullptr;
    switch (row.object) {
      case kFamilyNull: break;
      case kFamilyNoShape: object = &noShape; break;
      case kFamilyFlat: object = &flat; break;
      case kFamilyProp:
        props.push_back(std::make_unique<CharacterFamilyProp>());
        object = props.back().get();
        break;
    }
    const uint32_t marker = row.marker ? Crc32String("grip") : 0;
    EXPECT_EQ(body->AttachAtJoint(object, row.joint, marker), row.accepted) << row.what;
    EXPECT_EQ(body->AttachmentCount(), row.countAfter) << row.what;
    if (row.accepted) {
      accepted.push_back(object);
      EXPECT_EQ(body->GetAttachedObject(row.joint), object) << row.what;
    }
  }
  // The refused ninth changed none of the eight.
  ASSERT_EQ(accepted.size(), 8u);
  for (int32_t i = 0; i < kCharacterAttachmentCount; ++i) {
    EXPECT_EQ(body->Attachment(i).object.get(), accepted[static_cast<size_t>(i)]) << i;
  }
  EXPECT_EQ(body->GetAttachedObject("JO_csw"), nullptr);

  // The marker: its inverse is kept, and the object's local matrix is that times the joint's
  // (the joint "head" stands at (0, 0.25, 1.75) with identity axes; the marker at x = 0.5).
  const CharacterAttachment* head = body->FindAttachment(Crc32String("head"));
  ASSERT_NE(head, nullptr);
  EXPECT_NE(head->flags & CharacterAttachment::kMarkerValidBit, 0);
  EXPECT_NEAR(head->markerOffset.m[12], -0.5f, 1e-6);
  const RQ::Matrix4& local = head->object.get()->LocalMatrix();
  EXPECT_NEAR(local.m[12], -0.5f, 1e-5);
  EXPECT_NEAR(local.m[13], 0.25f, 1e-5);
  EXPECT_NEAR(local.m[14], 1.75f, 1e-5);
  const CharacterAttachment* hips = body->FindAttachment(Crc32String("hips"));
  ASSERT_NE(hips, nullptr);
  EXPECT_EQ(hips->flags & CharacterAttachment::kMarkerValidBit, 0);

  // Detaching frees the record for another object; an empty joint answers null.
  EXPECT_EQ(body->DetachAtJoint("JO_csw"), nullptr);
  EXPECT_EQ(body->DetachAtJoint("lt_foot"), accepted[2]);
  EXPECT_EQ(body->AttachmentCount(), 7);
  EXPECT_EQ(body->DetachAtJoint("lt_foot"), nullptr);
  EXPECT_TRUE(body->AttachAtJoint(props.back().get(), "JO_csw", 0));
  EXPECT_EQ(body->AttachmentCount(), 8);
}

TEST_F(CharacterFamilyFixture, AttachedObjectsFollowTheirJointsAndHiddenOnesGetNoLight) {
  CAvatarBody* body = NewBody();
  ASSERT_NE(body, nullptr);
  CharacterFamilyProp right;
  CharacterFamilyProp left;
  ASSERT_TRUE(body->AttachAtJoint(&right, "JO_object_R", 0));
  ASSERT_TRUE(body->AttachAtJoint(&left, "JO_object_L", Crc32String("grip")));
  // Both hang under the body in the scene tree.
  EXPECT_EQ(right.Parent(), body);
  EXPECT_EQ(left.Parent(), body);
  body->SetLeftHandHidden(true);
  right.SetLocalMatrix(RQ::Matrix4());
  body->PostPhysicsUpdate(1.0f);
  // "JO_object_R" stands at (0, -40, 1).
  EXPECT_NEAR(right.LocalMatrix().m[13], -40.0f, 1e-4);
  EXPECT_NEAR(right.LocalMatrix().m[14], 1.0f, 1e-5);
  EXPECT_NEAR(right.LocalMatrix().m[0], 1.0f, 1e-6);
  EXPECT_FALSE(body->OwnRenderNodeVisible());
  body->AddLight(3);
  EXPECT_EQ(right.lights, 1);
  EXPECT_EQ(left.lights, 0);
  body->SetLeftHandHidden(false);
  body->AddLight(4);
  EXPECT_EQ(left.lights, 1);

  // A marker the object does not have: attached at the joint itself, no marker offset.
  CharacterFamilyProp plain;
  ASSERT_TRUE(body->AttachAtJoint(&plain, "head", Crc32String("no_such_marker")));
  const CharacterAttachment* head = body->FindAttachment(Crc32String("head"));
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->flags & CharacterAttachment::kMarkerValidBit, 0);
  body->PostPhysicsUpdate(1.0f);
  EXPECT_NEAR(plain.LocalMatrix().m[13], 0.25f, 1e-5);
  EXPECT_NEAR(plain.LocalMatrix().m[14], 1.75f, 1e-5);
  // With its marker the left-hand object stands the marker's inverse away from its joint.
  EXPECT_NEAR(left.LocalMatrix().m[12], -40.5f, 1e-4);
}

TEST_F(CharacterFamilyFixture, AttachPointOfAMissingJointLeavesTheOutputAlone) {
  CAvatarBody* body = NewBody();
  ASSERT_NE(body, nullptr);
  RQ::Matrix4 out;
  out.m[5] = 7.0f;
  EXPECT_FALSE(body->GetAttachPoint(Crc32String("no_such_joint"), out));
  EXPECT_EQ(out.m[5], 7.0f);
  EXPECT_EQ(out.m[0], 0.0f);
  ASSERT_TRUE(body->GetAttachPoint(Crc32String("head"), out));
  EXPECT_NEAR(out.m[13], 0.25f, 1e-5);
  EXPECT_NEAR(out.m[14], 1.75f, 1e-5);
}

struct CharacterFamilyHeadingCase {
  float start;
  float turn;
  float expected;
};

const CharacterFamilyHeadingCase kCharacterFamilyHeadingCases[] = {
    {0.0f, 3.5f, 3.5f - kCharacterFamilyTwoPi},
    {0.0f, -3.5f, -3.5f + kCharacterFamilyTwoPi},
    {3.0f, 0.5f, 3.5f - kCharacterFamilyTwoPi},
    {-3.0f, -0.5f, -3.5f + kCharacterFamilyTwoPi},
    {1.0f, 1.0f, 2.0f},
    {0.0f, 3.0f * kCharacterFamilyTwoPi + 0.25f, 0.25f},
};

TEST_F(CharacterFamilyFixture, HeadingWrapsIntoPlusMinusPiAndTurnsTheWorldMatrix) {
  CAvatarBody* body = NewBody();
  ASSERT_NE(body, nullptr);
  body->SetPosition(RQ::Vector3(1.0f, 2.0f, 3.0f));
  for (const CharacterFamilyHeadingCase& row : kCharacterFamilyHeadingCases) {
    body->SetHeading(row.start);
    body->RotateLocalZ(row.turn);
    const float h = body->GetHeading();
    EXPECT_NEAR(h, row.expected, 1e-5) << row.start << " + " << row.turn;
    const RQ::Matrix4& world = body->WorldMatrix();
    EXPECT_NEAR(world.m[0], std::cos(row.expected), 1e-5);
    EXPECT_NEAR(world.m[1], std::sin(row.expected), 1e-5);
    EXPECT_NEAR(world.m[4], -std::sin(row.expected), 1e-5);
    EXPECT_NEAR(world.m[5], std::cos(row.expected), 1e-5);
    EXPECT_FLOAT_EQ(world.m[10], 1.0f);
    EXPECT_FLOAT_EQ(world.m[12], 1.0f);
    EXPECT_FLOAT_EQ(world.m[13], 2.0f);
    EXPECT_FLOAT_EQ(world.m[14], 3.0f);
  }
  // The turns of the game object that do not follow the heading change nothing.
  const RQ::Matrix4 before = body->WorldMatrix();
  body->RotateLocalX(1.0f);
  body->RotateAboutAxis(RQ::Vector3(0.0f, 0.0f, 1.0f), 1.0f);
  EXPECT_EQ(std::memcmp(before.m, body->WorldMatrix().m, sizeof(before.m)), 0);
  body->ResetOrientation();
  EXPECT_EQ(body->GetHeading(), 0.0f);
  EXPECT_EQ(body->WorldMatrix().m[12], 0.0f);
}

TEST(CharacterFamilyHeading, NonFiniteHeadingsBecomeZero) {
  for (float bad : {NAN, INFINITY, -INFINITY}) EXPECT_EQ(CCharacter::WrapHeading(bad), 0.0f);
}

TEST_F(CharacterFamilyFixture, SideCountersGiveEachSideItsOwnVariationCycle) {
  struct Step {
    uint32_t side;
    uint32_t variation;
  };
  // Side 2 runs 0-3, side 1 and the other sides 0-1, each on its own counter.
  const Step steps[] = {{2, 0}, {1, 0}, {2, 1}, {3, 0}, {2, 2}, {1, 1}, {2, 3},
                        {0, 1}, {2, 0}, {1, 0}, {7, 0}, {2, 1}};
  std::vector<CAvatarBody*> bodies;
  for (const Step& step : steps) {
    if (bodies.size() == 8) {
      for (CAvatarBody* body : bodies) pool.Release(body);
      bodies.clear();
    }
    CAvatarBody* body = NewBody();
    ASSERT_NE(body, nullptr);
    bodies.push_back(body);
    body->SetSide(step.side);
    EXPECT_EQ(body->Side(), step.side);
    EXPECT_EQ(body->Variation(), step.variation) << "side " << step.side;
  }
}

TEST_F(CharacterFamilyFixture, BoundsLeaveTheHeldObjectJointsOutAndScaleTheCorners) {
  CAvatarBody* body = NewBody();
  ASSERT_NE(body, nullptr);
  body->SetScale(2.0f);
  EXPECT_EQ(body->GetSkeleton()->scale, 2.0f);
  body->UpdateBounds();
  // By hand from the joint table: x -0.5 .. 0.5, y -0.125 .. 0.25, z 0 .. 1.75.
  EXPECT_NEAR(body->BoundsMin().x, -0.5f, 1e-5);
  EXPECT_NEAR(body->BoundsMin().y, -0.125f, 1e-5);
  EXPECT_NEAR(body->BoundsMin().z, 0.0f, 1e-5);
  EXPECT_NEAR(body->BoundsMax().x, 0.5f, 1e-5);
  EXPECT_NEAR(body->BoundsMax().y, 0.25f, 1e-5);
  EXPECT_NEAR(body->BoundsMax().z, 1.75f, 1e-5);
  // The skinned body's box takes the scaled corners: centre and half extents.
  auto* box = dynamic_cast<CollisionOBB*>(body->GetCollisionShape());
  ASSERT_NE(box, nullptr);
  EXPECT_NEAR(box->Centre().x, 0.0f, 1e-5);
  EXPECT_NEAR(box->Centre().y, 0.125f, 1e-5);
  EXPECT_NEAR(box->Centre().z, 1.75f, 1e-5);
  EXPECT_NEAR(box->HalfExtent(0), 1.0f, 1e-5);
  EXPECT_NEAR(box->HalfExtent(1), 0.375f, 1e-5);
  EXPECT_NEAR(box->HalfExtent(2), 1.75f, 1e-5);
}

TEST_F(CharacterFamilyFixture, SetUpLeavesTheDefaultShapesStanceAndLayer) {
  CAvatarBody* body = NewBody();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->GetStance(), kCharacterDefaultStance);
  EXPECT_EQ(body->GetCollisionLayer(), kCharacterNoLayer);
  auto* box = dynamic_cast<CollisionOBB*>(body->GetCollisionShape());
  ASSERT_NE(box, nullptr);
  EXPECT_FLOAT_EQ(box->HalfExtent(0), 0.375f);
  EXPECT_FLOAT_EQ(box->HalfExtent(1), 0.3f);
  EXPECT_FLOAT_EQ(box->HalfExtent(2), 0.8f);
  EXPECT_FLOAT_EQ(box->Centre().z, 0.8f);
  EXPECT_NE(body->GetSecondaryCollisionShape(), nullptr);
  EXPECT_EQ(body->EventSink().owner, body);
  EXPECT_EQ(body->GetAnimGraph()->m_skeleton, body->GetSkeleton());
  EXPECT_EQ(body->EventRecord().id, -1);
  EXPECT_EQ(body->GetFadeValue(), 1.0f);
  EXPECT_EQ(body->GetDetailScale(), 1.0f);
  EXPECT_EQ(body->GetAuxValue(), 1.0f);
  EXPECT_EQ(body->GetJointMatrixAlt(2), body->GetPoseJointMatrix(2));
  EXPECT_EQ(body->AsCharacter(), body);
  EXPECT_EQ(body->AsAvatarBody(), body);
  EXPECT_EQ(body->AsSoldier(), nullptr);
  // Set up again: the shapes are replaced, not leaked (the sanitizers see a leak).
  body->SetupSkeleton();
  EXPECT_NE(body->GetCollisionShape(), nullptr);
}

struct CharacterFamilyMoveCase {
  float dx;
  bool moves;
};

// Moves measured from where the phantom last went; 0.01 m is the threshold.
const CharacterFamilyMoveCase kCharacterFamilyMoveCases[] = {
    {0.005f, false}, {0.0099f, false}, {0.0101f, true}, {0.0f, false}, {0.5f, true},
};

TEST_F(CharacterFamilyFixture, PhantomFollowsOnlyMovesBeyondOneCentimetre) {
  CAvatarBody* body = NewBody();
  ASSERT_NE(body, nullptr);
  // An empty shape set: a phantom without a kit body (no physics world in this test), whose
  // last position still shows where the character put it.
  const CharacterShapeSet emptySet;
  body->CreatePhysicsPhantom(&emptySet);
  ASSERT_NE(body->Phantom(), nullptr);
  body->Update(0.0f);
  EXPECT_FLOAT_EQ(body->Phantom()->LastPosition().x, 0.0f);
  float x = 0.0f;
  float last = 0.0f;
  for (const CharacterFamilyMoveCase& row : kCharacterFamilyMoveCases) {
    x = last + row.dx;
    body->SetPosition(RQ::Vector3(x, 0.0f, 0.0f));
    body->Update(1.0f);
    if (row.moves) last = x;
    EXPECT_FLOAT_EQ(body->Phantom()->LastPosition().x, last) << row.dx;
    EXPECT_FLOAT_EQ(body->Phantom()->worldMatrix[12], x) << row.dx;
  }
  // Without a shape set there is no phantom.
  CAvatarBody* other = NewBody();
  ASSERT_NE(other, nullptr);
  other->CreatePhysicsPhantom(nullptr);
  EXPECT_EQ(other->Phantom(), nullptr);
}

TEST_F(CharacterFamilyFixture, PendingTicksJoinTheNextUpdateOnly) {
  CAvatarBody* body = NewBody();
  ASSERT_NE(body, nullptr);
  body->AddPendingTicks(3.0f);
  EXPECT_EQ(body->PendingTicks(), 3.0f);
  body->Update(1.0f);
  EXPECT_EQ(body->PendingTicks(), 0.0f);
}

TEST_F(CharacterFamilyFixture, FadeOutDropsOncePastItsDelay) {
  auto* body = NewBody<CharacterFamilyDroppingBody>();
  ASSERT_NE(body, nullptr);
  body->PostPhysicsUpdate(0.0f);
  EXPECT_EQ(body->weaponDrops, 0) << "no fade, no drop";
  body->FadeOut(1.0f);
  body->PostPhysicsUpdate(0.0f);
  EXPECT_FALSE(body->DropDone());
  EXPECT_EQ(body->weaponDrops, 0);
  // Past half the second (ticks of 1/59.94 s).
  body->Update(40.0f);
  for (int i = 0; i < 3; ++i) body->PostPhysicsUpdate(0.0f);
  EXPECT_TRUE(body->DropDone());
  EXPECT_EQ(body->weaponDrops, 1);
  EXPECT_EQ(body->heldDrops, 1);
  EXPECT_LT(body->GetFadeValue(), 1.0f);
  // A new set-up starts a new life: it may drop again.
  body->SetupSkeleton();
  EXPECT_FALSE(body->DropDone());
}

TEST_F(CharacterFamilyFixture, TheBodyTakesItsOwnedPropAndOwnedAttachmentWithIt) {
  CAvatarBody* body = NewBody();
  ASSERT_NE(body, nullptr);
  bool propDeleted = false;
  bool ownedDeleted = false;
  bool keptDeleted = false;
  body->SetOwnedProp(5, new CharacterFamilyOwnedProp(&propDeleted));
  auto* owned = new CharacterFamilyOwnedProp(&ownedDeleted);
  ASSERT_TRUE(body->AttachAtJoint(owned, "JO_KOKKMGGCGMAAAAAA", 0));
  ASSERT_NE(body->FindAttachment(kCharacterOwnedAttachmentJoint), nullptr);
  auto kept = std::make_unique<CharacterFamilyOwnedProp>(&keptDeleted);
  ASSERT_TRUE(body->AttachAtJoint(kept.get(), "hips", 0));
  pool.Release(body);
  EXPECT_TRUE(propDeleted);
  EXPECT_TRUE(ownedDeleted);
  // Other attachments belong to whoever made them.
  EXPECT_FALSE(keptDeleted);
  EXPECT_EQ(pool.Used(), 0);
}

TEST_F(CharacterFamilyFixture, AnAttachedObjectDestroyedElsewhereIsNoLongerFollowed) {
  CAvatarBody* body = NewBody();
  ASSERT_NE(body, nullptr);
  auto prop = std::make_unique<CharacterFamilyProp>();
  ASSERT_TRUE(body->AttachAtJoint(prop.get(), "head", 0));
  prop.reset();
  EXPECT_EQ(body->GetAttachedObject("head"), nullptr);
  body->PostPhysicsUpdate(0.0f);
  body->AddLight(1);
  EXPECT_EQ(body->DetachAtJoint("head"), nullptr);
  EXPECT_EQ(body->AttachmentCount(), 0);
}

}  // namespace
