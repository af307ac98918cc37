#include "physics/hit_zone_shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "physics/collision_filter.h"
#include "physics_kit/physics_kit.h"
#include "support/oracle_vector_file.h"

namespace {

using PhysicsKit::Vec3;

struct HitZoneShapesBox {
  const char* joint;
  Vec3 size;
  Vec3 centre;
  Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

// The layout of a hit-box table, written here without the code under test.
std::vector<uint8_t> HitZoneShapesImage(const std::vector<HitZoneShapesBox>& boxes) {
  std::vector<uint8_t> image(4 + 76 * boxes.size(), 0);
  image[2] = static_cast<uint8_t>(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    const HitZoneShapesBox& b = boxes[i];
    const float floats[15] = {b.size.x,    b.size.y,    b.size.z,    b.axes[0].x, b.axes[0].y,
                              b.axes[0].z, b.axes[1].x, b.axes[1].y, b.axes[1].z, b.axes[2].x,
                              b.axes[2].y, b.axes[2].z, b.centre.x,  b.centre.y,  b.centre.z};
    uint8_t* at = image.data() + 4 + 76 * i;
    std::memcpy(at, floats, sizeof floats);
    const uint32_t name = static_cast<uint32_t>(image.size());
    std::memcpy(at + 68, &name, 4);
    image.insert(image.end(), b.joint, b.joint + std::strlen(b.joint) + 1);
  }
  return image;
}

// A skeleton of named joints with matrices of the test's choosing.
class HitZoneShapesJoints final : public HitZoneJoints {
 public:
  void Add(const char* name, const float (&m)[16]) {
    index_[Crc32String(name)] = static_cast<int32_t>(matrices_.size());
    matrices_.emplace_back(m, m + 16);
  }
  // A joint with no rotation at a position.
  void AddAt(const char* name, const Vec3& at) {
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, at.x, at.y, at.z, 1};
    Add(name, m);
  }
  int32_t FindJoint(uint32_t hash) const override {
    const auto found = index_.find(hash);
    return found == index_.end() ? -1 : found->second;
  }
  const float* JointMatrix(int32_t joint) const override {
    return joint >= 0 && joint < static_cast<int32_t>(matrices_.size()) ? matrices_[joint].data()
                                                                         : nullptr;
  }

 private:
  std::map<uint32_t, int32_t> index_;
  std::vector<std::vector<float>> matrices_;
};

// Head above neck above pelvis; the elbow and the knee are boxes the skeleton lacks.
const std::vector<HitZoneShapesBox> kHitZoneShapesBody = {
    {"JO_head", {0.24f, 0.26f, 0.28f}, {0, 0.1f, 0}},
    {"JO_neck", {0.12f, 0.12f, 0.14f}, {0, 0, 0}},
    {"JO_pelvis", {0.36f, 0.22f, 0.2f}, {0, 0, 0}},
    {"JO_elbow_L", {0.4f, 0.1f, 0.12f}, {0.2f, 0, 0}},
    {"JO_knee_R", {0.1f, 0.6f, 0.1f}, {0, 0, 0}},
};

class HitZoneShapesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HitZoneSets_Init();
    image_ = HitZoneShapesImage(kHitZoneShapesBody);
    joints_.AddAt("JO_pelvis", {0, 0, 1.0f});
    joints_.AddAt("JO_neck", {0, 0, 1.4f});
    joints_.AddAt("JO_head", {0, 0, 1.5f});
  }
  void TearDown() override {
    HitZoneSets_ReleaseAll();
    SetHitZoneScaleSource(nullptr);
    PhysicsKit::ReleasePhysicsWorld();
  }
  static HitZoneSetKey Key(const std::vector<uint8_t>& image) {
    return HitZoneSetKey{{ImageView(image.data(), image.size()), 0}, 18, 0};
  }
  HitZoneSet* Find(const std::vector<uint8_t>& image) {
    return HitZoneSets_Find(Key(image), &joints_);
  }

  std::vector<uint8_t> image_;
  HitZoneShapesJoints joints_;
};

TEST_F(HitZoneShapesTest, SetsAreSharedByTableAndTheCacheHoldsTwenty) {
  std::vector<std::vector<uint8_t>> tables(21, image_);
  HitZoneSet* first = Find(tables[0]);
  ASSERT_NE(first, nullptr);
  // Another character with the same table (its own filter word, its own skeleton) shares it.
  HitZoneShapesJoints other;
  HitZoneSetKey second = Key(tables[0]);
  second.filterWord = 7;
  EXPECT_EQ(HitZoneSets_Find(second, &other), first);
  EXPECT_EQ(HitZoneSets_Count(), 1);
  // Equal bytes elsewhere are another table: the next slot.
  HitZoneSet* third = Find(tables[1]);
  ASSERT_NE(third, nullptr);
  EXPECT_NE(third, first);
  EXPECT_EQ(HitZoneSets_Count(), 2);
  for (int i = 2; i < 20; ++i) ASSERT_NE(Find(tables[i]), nullptr) << i;
  EXPECT_EQ(HitZoneSets_Count(), 20);
  // The 21st table finds no slot; the cached ones are still found.
  EXPECT_EQ(Find(tables[20]), nullptr);
  EXPECT_EQ(Find(tables[0]), first);
  HitZoneSets_ReleaseAll();
  EXPECT_EQ(HitZoneSets_Count(), 0);
  EXPECT_NE(Find(tables[20]), nullptr);
}

// How many lines of the output begin with the text.
int HitZoneShapesLinesStarting(const std::string& output, const std::string& start) {
  int count = 0;
  for (size_t at = 0; at < output.size();) {
    if (output.compare(at, start.size(), start) == 0) ++count;
    const size_t end = output.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return count;
}

TEST_F(HitZoneShapesTest, ADamagedTableBuildsNoSetAndIsReportedOnce) {
  std::vector<uint8_t> counted = image_;
  counted[2] = 40;  // more records than the data holds
  std::vector<uint8_t> cut = image_;
  cut.resize(cut.size() - 1);  // the last name loses its terminator
  testing::internal::CaptureStdout();
  for (int character = 0; character < 3; ++character) {
    EXPECT_EQ(Find(counted), nullptr);
    EXPECT_EQ(Find(cut), nullptr);
  }
  EXPECT_EQ(HitZoneSets_Find(HitZoneSetKey{}, &joints_), nullptr);
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(HitZoneShapesLinesStarting(output, "WARNING: "), 2) << output;
  EXPECT_NE(output.find("40 records"), std::string::npos) << output;
  EXPECT_NE(output.find("joint name of hit box 4"), std::string::npos) << output;
  EXPECT_EQ(HitZoneSets_Count(), 0);
  // A good table still builds, and after teardown a damaged one is reported again.
  EXPECT_NE(Find(image_), nullptr);
  HitZoneSets_ReleaseAll();
  testing::internal::CaptureStdout();
  EXPECT_EQ(Find(counted), nullptr);
  output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(HitZoneShapesLinesStarting(output, "WARNING: "), 1) << output;
}

TEST_F(HitZoneShapesTest, ZonesRecordJointHashAxesAndUnscaledHalfExtents) {
  std::vector<HitZoneShapesBox> boxes = {{"JO_head", {0.2f, 0.4f, 0.6f}, {1, 2, 3}}};
  boxes[0].axes[0] = {2, 0, 0};
  boxes[0].axes[1] = {0, 0, 0};
  boxes[0].axes[2] = {0, 3, 4};
  const std::vector<uint8_t> image = HitZoneShapesImage(boxes);
  SetHitZoneScaleSource([] { return HitZoneScaleFactors{2.0f, 1.0f, 1.0f, 1.0f}; });
  HitZoneSet* set = Find(image);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->ZoneCount(), 1);
  const HitZone& zone = set->Zone(0);
  EXPECT_EQ(zone.nameHash, 0xbfed3c6au);
  EXPECT_EQ(zone.joint, 2);
  EXPECT_FLOAT_EQ(zone.axes[0].x, 1.0f);
  EXPECT_FLOAT_EQ(zone.axes[1].x, 0.0f);  // a zero axis stays zero
  EXPECT_FLOAT_EQ(zone.axes[2].y, 0.6f);
  EXPECT_FLOAT_EQ(zone.axes[2].z, 0.8f);
  EXPECT_FLOAT_EQ(zone.centre.z, 3.0f);
  EXPECT_FLOAT_EQ(zone.halfExtents.y, 0.2f);
  // The box is scaled (head factor 2), the record is not.
  EXPECT_FLOAT_EQ(set->Box(0).halfExtents.y, 0.4f);
}

TEST(HitZoneScale, FactorsByGameAndDifficulty) {
  const float tuning[12] = {1.1f, 1.2f, 1.3f, 1.4f, 2.1f, 2.2f, 0.5f, 2.4f,
                            3.1f, 3.2f, 3.3f, 3.4f};
  const HitZoneScaleFactors one = PickHitZoneScaleFactors(tuning, false, 1);
  EXPECT_EQ(one.head, 2.1f);
  EXPECT_EQ(one.torso, 2.2f);
  EXPECT_EQ(one.arms, 0.5f);
  EXPECT_EQ(one.legs, 2.4f);
  EXPECT_EQ(PickHitZoneScaleFactors(tuning, false, 2).legs, 3.4f);
  EXPECT_EQ(PickHitZoneScaleFactors(tuning, false, 0).head, 1.1f);
  for (int32_t difficulty : {0, 1, 2, -1, 3}) {
    const bool multiplayer = difficulty >= 0 && difficulty <= 2;
    const HitZoneScaleFactors f = PickHitZoneScaleFactors(tuning, multiplayer, difficulty);
    EXPECT_EQ(f.head, 1.0f);
    EXPECT_EQ(f.torso, 1.0f);
    EXPECT_EQ(f.arms, 1.0f);
    EXPECT_EQ(f.legs, 1.0f);
  }
}

TEST(HitZoneScale, GroupsScaleAllAxesOrTheTwoShorter) {
  struct HitZoneScaleCase {
    const char* joint;
    Vec3 half;
    Vec3 expected;
  };
  const HitZoneScaleFactors f{3.0f, 5.0f, 0.5f, 2.0f};
  const uint32_t leftElbow = 0xd2c78f4du;
  const HitZoneScaleCase cases[] = {
      // The forearm of the example: x longest, y and z scaled.
      {nullptr, {0.2f, 0.05f, 0.06f}, {0.2f, 0.025f, 0.03f}},
      {"JO_knee_L", {0.05f, 0.3f, 0.05f}, {0.1f, 0.3f, 0.1f}},   // y longest: x and z
      {"JO_ankle_R", {0.2f, 0.1f, 0.3f}, {0.4f, 0.2f, 0.3f}},    // z longest: x and y
      {"JO_hip_R", {0.1f, 0.2f, 0.3f}, {0.2f, 0.4f, 0.3f}},      // rising: x and y
      {"JO_hip_L", {0.1f, 0.1f, 0.1f}, {0.2f, 0.2f, 0.1f}},      // all equal: x and y
      {"JO_knee_R", {0.1f, 0.3f, 0.3f}, {0.2f, 0.6f, 0.3f}},     // y ties z: x and y
      {"JO_head", {0.1f, 0.2f, 0.3f}, {0.3f, 0.6f, 0.9f}},
      {"JO_neck", {0.1f, 0.1f, 0.1f}, {0.3f, 0.3f, 0.3f}},
      {"JO_pelvis", {0.1f, 0.2f, 0.3f}, {0.5f, 1.0f, 1.5f}},
      {"JO_toe_L", {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}},      // no group
  };
  for (const HitZoneScaleCase& c : cases) {
    const uint32_t hash = c.joint != nullptr ? Crc32String(c.joint) : leftElbow;
    const Vec3 h = ScaleHitZoneHalfExtents(hash, c.half, f);
    const char* what = c.joint != nullptr ? c.joint : "elbow";
    EXPECT_FLOAT_EQ(h.x, c.expected.x) << what;
    EXPECT_FLOAT_EQ(h.y, c.expected.y) << what;
    EXPECT_FLOAT_EQ(h.z, c.expected.z) << what;
  }
  // Every arm joint scales by the arm factor, every torso and head joint by its own.
  for (uint32_t arm : {0x66090953u, 0x9c063430u, 0xd2c78f4du, 0x28c8b22eu, 0x7403062eu,
                       0x8e0c3b4du}) {
    EXPECT_FLOAT_EQ(ScaleHitZoneHalfExtents(arm, {1.0f, 0.2f, 0.2f}, f).y, 0.1f) << arm;
  }
  EXPECT_FLOAT_EQ(ScaleHitZoneHalfExtents(0x9c800fd7u, {1, 1, 1}, f).x, 5.0f);
  EXPECT_FLOAT_EQ(ScaleHitZoneHalfExtents(0xde46b4d6u, {1, 1, 1}, f).z, 5.0f);
}

TEST_F(HitZoneShapesTest, TheInstalledFactorsApplyToNewSetsOnly) {
  const std::vector<HitZoneShapesBox> arm = {{"JO_elbow_L", {0.4f, 0.1f, 0.12f}, {}}};
  const std::vector<uint8_t> image = HitZoneShapesImage(arm);
  HitZoneSet* plain = Find(image);
  ASSERT_NE(plain, nullptr);
  EXPECT_FLOAT_EQ(plain->Box(0).halfExtents.y, 0.05f);
  SetHitZoneScaleSource([] { return HitZoneScaleFactors{1.0f, 1.0f, 0.5f, 1.0f}; });
  // Cached: built before the factors changed, it keeps its size.
  EXPECT_FLOAT_EQ(Find(image)->Box(0).halfExtents.y, 0.05f);
  HitZoneSets_ReleaseAll();
  HitZoneSet* scaled = Find(image);
  ASSERT_NE(scaled, nullptr);
  EXPECT_FLOAT_EQ(scaled->Box(0).halfExtents.x, 0.2f);
  EXPECT_FLOAT_EQ(scaled->Box(0).halfExtents.y, 0.025f);
  EXPECT_FLOAT_EQ(scaled->Box(0).halfExtents.z, 0.03f);
  EXPECT_FLOAT_EQ(scaled->Zone(0).halfExtents.y, 0.05f);
}

TEST_F(HitZoneShapesTest, PosingTurnsTheJointIntoThePhysicsConventionAndSkipsMissingJoints) {
  HitZoneSet* set = Find(image_);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->Zone(3).joint, -1);
  set->UpdateFromSkeleton(joints_);
  // The head: joint at z 1.5 unturned, centre (0, 0.1, 0) in joint space. Rows (-x, z, y):
  // the joint's y is the physics z.
  const HitZoneBox& head = set->Box(0);
  EXPECT_FLOAT_EQ(head.centre.x, 0.0f);
  EXPECT_FLOAT_EQ(head.centre.y, 0.0f);
  EXPECT_FLOAT_EQ(head.centre.z, 1.6f);
  EXPECT_FLOAT_EQ(head.axes[0].x, -1.0f);
  EXPECT_FLOAT_EQ(head.axes[1].z, 1.0f);
  EXPECT_FLOAT_EQ(head.axes[2].y, 1.0f);
  // The elbow and the knee keep the frame they were built with: at the origin, unturned.
  for (int32_t missing : {3, 4}) {
    const HitZoneBox& box = set->Box(missing);
    EXPECT_FLOAT_EQ(box.centre.x, 0.0f) << missing;
    EXPECT_FLOAT_EQ(box.centre.z, 0.0f) << missing;
    EXPECT_FLOAT_EQ(box.axes[0].x, 1.0f) << missing;
    EXPECT_FLOAT_EQ(box.axes[1].y, 1.0f) << missing;
  }
  // A skeleton without matrices leaves every zone where it was.
  HitZoneShapesJoints empty;
  set->UpdateFromSkeleton(empty);
  EXPECT_FLOAT_EQ(set->Box(0).centre.z, 1.6f);
}

// "pose M0..M15 AX0..AZ2 C0..C2 PX0..PZ2 P0..P2": a joint matrix, a zone's frame (axes and
// centre), and the box's frame after posing; tests/oracles recomputes it with numpy.
TEST(OracleVectors, HitZonePose) {
  VectorFile out("hit_zone_pose.txt");
  OPEN_OR_SKIP(out);
  HitZoneSets_Init();
  struct HitZonePoseCase {
    float m[16];
    HitZoneShapesBox box;
  };
  const float c = std::cos(0.7f), s = std::sin(0.7f);
  const HitZonePoseCase cases[] = {
      {{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1},
       {"JO_head", {0.2f, 0.2f, 0.2f}, {0.1f, 0.2f, 0.3f}}},
      {{1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, -4, 0.5f, 2, 1},
       {"JO_neck", {0.2f, 0.2f, 0.2f}, {-0.3f, 0.0f, 0.25f}, {{1, 1, 0}, {-1, 1, 0}, {0, 0, 2}}}},
      {{c * 2, 0, -s * 2, 0, 0, 2, 0, 0, s * 2, 0, c * 2, 0, 0.5f, -1, 1.5f, 1},
       {"JO_pelvis", {0.2f, 0.2f, 0.2f}, {0.05f, -0.4f, 0.1f}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}}},
  };
  for (const HitZonePoseCase& pose : cases) {
    HitZoneShapesJoints joints;
    joints.Add(pose.box.joint, pose.m);
    const std::vector<uint8_t> image = HitZoneShapesImage({pose.box});
    HitZoneSet* set =
        HitZoneSets_Find({{ImageView(image.data(), image.size()), 0}, 0, 0}, &joints);
    ASSERT_NE(set, nullptr);
    set->UpdateFromSkeleton(joints);
    const HitZone& zone = set->Zone(0);
    const HitZoneBox& box = set->Box(0);
    out.Word("pose").Floats(pose.m, 16);
    for (const Vec3& a : zone.axes) out.Floats({a.x, a.y, a.z});
    out.Floats({zone.centre.x, zone.centre.y, zone.centre.z});
    for (const Vec3& a : box.axes) out.Floats({a.x, a.y, a.z});
    out.Floats({box.centre.x, box.centre.y, box.centre.z});
    out.End();
  }
  HitZoneSets_ReleaseAll();
}

// The character at (10, 5, 0) turned a quarter to the left: its x is the world's y.
const float kHitZoneShapesWorld[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 5, 0, 1};

TEST_F(HitZoneShapesTest, ABulletRayThroughThePhantomStrikesTheHead) {
  PhysicsKit::CreatePhysicsWorld();
  InstallGameCollisionFilter();
  int owner = 0;
  HitZonePhantom phantom;
  phantom.Create({&owner, PhysicsKit::GetPhysicsWorld(), Key(image_), &joints_});
  ASSERT_NE(phantom.Phantom(), nullptr);
  ASSERT_NE(phantom.Set(), nullptr);
  EXPECT_EQ(phantom.Phantom()->Owner(), &owner);
  EXPECT_EQ(phantom.Phantom()->filterWord, 18u);
  EXPECT_TRUE(PhysicsKit::IsPhantom(phantom.Phantom()));
  phantom.SetPosition({10, 5, 0});
  phantom.Pose(kHitZoneShapesWorld, joints_);

  // A bullet's ray (word 4) takes hits on the phantom's layer 18, and crosses its cylinder.
  EXPECT_TRUE(CGameCollisionFilter::RayHits(4, 18));
  Vec3 min, max;
  ASSERT_TRUE(PhysicsKit::GetAabb(phantom.Phantom(), &min, &max));
  EXPECT_NEAR(min.x, 10 - 0.75f, 0.02f);
  EXPECT_NEAR(max.z, 1.75f, 0.02f);
  EXPECT_LT(min.z, 0.0f + 0.01f);

  // Along the world's y at 1.65 m: through the head box only (half 0.12 + 0.05 along the
  // character's x), entered 9.83 m along the 20 m ray, facing the shooter.
  const HitZoneRay ray{{10, -5, 1.65f}, {10, 15, 1.65f}};
  // The world's ray finds the phantom's cylinder first (radius 0.7 + 0.05 short of the axis),
  // and the hit is re-cast against the zones.
  PhysicsKit::AllHitsRayCollector world;
  PhysicsKit::CastRay(ray.from, ray.to, 4, world, true);
  ASSERT_EQ(world.Count(), 1u);
  EXPECT_EQ(world[0].collidable, phantom.Phantom());
  EXPECT_NEAR(world[0].fraction, (10.0f - 0.75f) / 20.0f, 0.01f);
  HitZoneRayHit hit;
  ASSERT_TRUE(phantom.CastRay(ray, &hit));
  EXPECT_EQ(hit.zoneHash, 0xbfed3c6au);
  EXPECT_EQ(hit.zone, 0);
  EXPECT_NEAR(hit.fraction, 9.83f / 20.0f, 1e-5f);
  EXPECT_NEAR(hit.normal.x, 0.0f, 1e-6f);
  EXPECT_NEAR(hit.normal.y, -1.0f, 1e-6f);
  // Beside the body, and short of it, nothing.
  EXPECT_FALSE(phantom.CastRay({{12, -5, 1.65f}, {12, 15, 1.65f}}, &hit));
  EXPECT_FALSE(phantom.CastRay({{10, -5, 1.65f}, {10, 4.5f, 1.65f}}, &hit));

  // From above: head, neck, pelvis (their joints' y, the second axis, stands upright), then
  // the two boxes left at the character's origin.
  PhysicsKit::AllHitsRayCollector all;
  ASSERT_TRUE(phantom.CastRayCollector({{10, 5, 3}, {10, 5, 0}}, all));
  ASSERT_EQ(all.Count(), 5u);
  const uint32_t order[] = {0, 1, 2, 3, 4};
  const float top[] = {1.6f + 0.13f + 0.05f, 1.4f + 0.06f + 0.05f, 1.0f + 0.11f + 0.05f,
                       0.06f + 0.05f, 0.05f + 0.05f};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(all[i].shapeKey, order[i]) << i;
    EXPECT_NEAR(all[i].fraction, (3.0f - top[i]) / 3.0f, 1e-5f) << i;
    EXPECT_EQ(all[i].collidable, phantom.Phantom());
    EXPECT_NEAR(all[i].normal.z, 1.0f, 1e-6f) << i;
  }
  phantom.Release();
  EXPECT_EQ(phantom.Phantom(), nullptr);
  EXPECT_EQ(PhysicsKit::BodyCount(), 0u);
}

TEST_F(HitZoneShapesTest, ThePhantomMovesOnlyPastOneCentimetre) {
  PhysicsKit::CreatePhysicsWorld();
  HitZonePhantom phantom;
  phantom.Create({nullptr, PhysicsKit::GetPhysicsWorld(), Key(image_), &joints_});
  ASSERT_NE(phantom.Phantom(), nullptr);
  EXPECT_EQ(phantom.LastPosition().x, std::numeric_limits<float>::max());
  struct HitZonePhantomMove {
    Vec3 to;
    float placedX;
  };
  const HitZonePhantomMove moves[] = {
      {{1, 0, 0}, 1.0f},       // the first place always moves it
      {{1.005f, 0, 0}, 1.0f},  // 0.005: left where it was
      {{1.009f, 0, 0}, 1.0f},
      {{1.02f, 0, 0}, 1.02f},  // past 0.01 from the last place kept
      {{1.02f, 0.011f, 0}, 1.02f},
  };
  for (const HitZonePhantomMove& move : moves) {
    phantom.SetPosition(move.to);
    EXPECT_FLOAT_EQ(phantom.Phantom()->Position().x, move.placedX) << move.to.x;
  }
  EXPECT_FLOAT_EQ(phantom.Phantom()->Position().y, 0.011f);
  phantom.SetCollisionFilterWord(255);
  EXPECT_EQ(phantom.Phantom()->filterWord, 255u);
  // A world released under the phantom takes it along; the release that follows is safe.
  PhysicsKit::ReleasePhysicsWorld();
  phantom.Release();
  EXPECT_EQ(phantom.Phantom(), nullptr);
}

TEST_F(HitZoneShapesTest, WithoutAWorldOrASetThereIsNoPhantomOrNoHit) {
  HitZonePhantom phantom;
  phantom.Create({nullptr, nullptr, Key(image_), &joints_});
  EXPECT_EQ(phantom.Phantom(), nullptr);
  ASSERT_NE(phantom.Set(), nullptr);
  phantom.SetPosition({1, 2, 3});
  phantom.Pose(kHitZoneShapesWorld, joints_);
  HitZoneRayHit hit;
  EXPECT_TRUE(phantom.CastRay({{10, -5, 1.65f}, {10, 15, 1.65f}}, &hit));

  std::vector<uint8_t> damaged = image_;
  damaged[2] = 200;
  HitZonePhantom without;
  without.Create({nullptr, nullptr, Key(damaged), &joints_});
  EXPECT_EQ(without.Set(), nullptr);
  EXPECT_FALSE(without.CastRay({{10, -5, 1.65f}, {10, 15, 1.65f}}, &hit));
  // A flat world matrix has no inverse: no hit rather than a wild one.
  float flat[16] = {0};
  flat[15] = 1;
  phantom.Pose(flat, joints_);
  EXPECT_FALSE(phantom.CastRay({{10, -5, 1.65f}, {10, 15, 1.65f}}, &hit));

  // After teardown the phantom no longer reaches its released set; posing is harmless.
  phantom.Pose(kHitZoneShapesWorld, joints_);
  ASSERT_TRUE(phantom.CastRay({{10, -5, 1.65f}, {10, 15, 1.65f}}, &hit));
  HitZoneSets_ReleaseAll();
  EXPECT_EQ(phantom.Set(), nullptr);
  phantom.Pose(kHitZoneShapesWorld, joints_);
  EXPECT_FALSE(phantom.CastRay({{10, -5, 1.65f}, {10, 15, 1.65f}}, &hit));
  PhysicsKit::AllHitsRayCollector all;
  EXPECT_FALSE(phantom.CastRayCollector({{10, -5, 1.65f}, {10, 15, 1.65f}}, all));
  // Made again, it takes the new level's set.
  phantom.Create({nullptr, nullptr, Key(image_), &joints_});
  EXPECT_NE(phantom.Set(), nullptr);
}

TEST_F(HitZoneShapesTest, RaysEnterBoxesThroughTheirFaces) {
  HitZoneSet* set = Find(image_);
  ASSERT_NE(set, nullptr);
  set->UpdateFromSkeleton(joints_);
  struct HitZoneRayCase {
    const char* what;
    HitZoneRay ray;
    int32_t zone;  // -1: no hit
    float fraction;
  };
  const HitZoneRayCase cases[] = {
      {"head from the front", {{0, -2, 1.6f}, {0, 2, 1.6f}}, 0, (2 - 0.19f) / 4},
      {"head from behind", {{0, 2, 1.6f}, {0, -2, 1.6f}}, 0, (2 - 0.19f) / 4},
      {"starts inside the head", {{0, 0, 1.6f}, {0, 2, 1.6f}}, -1, 0},
      {"ends before the head", {{0, -2, 1.6f}, {0, -0.2f, 1.6f}}, -1, 0},
      {"ends on the head's face", {{0, -2, 1.6f}, {0, -0.19f, 1.6f}}, 0, 1.0f},
      {"parallel above the head", {{-2, 0, 1.8f}, {2, 0, 1.8f}}, -1, 0},
      {"a point", {{0, -2, 1.6f}, {0, -2, 1.6f}}, -1, 0},
      {"pelvis sideways", {{2, 0, 1.0f}, {-2, 0, 1.0f}}, 2, (2 - 0.23f) / 4},
  };
  for (const HitZoneRayCase& c : cases) {
    HitZoneRayHit hit;
    const bool found = set->CastRay(c.ray, &hit);
    EXPECT_EQ(found, c.zone >= 0) << c.what;
    if (!found || c.zone < 0) continue;
    EXPECT_EQ(hit.zone, c.zone) << c.what;
    EXPECT_EQ(hit.zoneHash, set->Zone(c.zone).nameHash) << c.what;
    EXPECT_NEAR(hit.fraction, c.fraction, 1e-5f) << c.what;
  }
}

}  // namespace
