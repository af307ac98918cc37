// The proxy listeners on plane arrays given as tables (no world): the ground material under the
// feet, which bodies keep their push, and the player's walls of steep slopes after the slide
// delay, its upward planes against other characters and the standing-on-character flag.

#include <gtest/gtest.h>

#include <vector>

#include "object/scene/game_object.h"
#include "physics/character_proxy.h"
#include "physics_kit/surface_table.h"

namespace {

using PhysicsKit::Collidable;
using PhysicsKit::ContactMotion;
using PhysicsKit::ContactPlane;
using PhysicsKit::Vec3;

// Gravity points down z, so the listeners' up is +z and the z of each plane normal below is the
// cosine of its slope angle.
const Vec3 kListenerGravity{0.0f, 0.0f, -9.8f};

// A soldier as its owner answers it; nothing about it is read.
class ListenerSoldier final : public CGameObject {
 public:
  // The object is no CSoldier, so the returned pointer must not be dereferenced; it only serves as
  // a non-null answer.
  CSoldier* AsSoldier() override { return reinterpret_cast<CSoldier*>(this); }
};

// Surface table index 1: material 5; index 2: material 0; index 3: material 9 with flag bit 3.
struct ListenerSurfaces {
  // The global table and the property keep addresses inside this object, so it has to outlive
  // every listener call that looks up a material. Two instances alive at once would share the one
  // table, and the first to be destroyed would clear it for both.
  ListenerSurfaces() {
    records[1].materialId = 5;
    records[3].materialId = 9;
    records[3].flags = 1u << 3;
    SurfaceTable_Set(records, 4);
    // The surface index sits in the upper 16 bits: triangle 0 stores 0x00010000, which leads to
    // record 1 and material 5.
    for (uint32_t t = 0; t < 3; ++t) map[t].words[1] = (t + 1) << 16;  // triangle t -> index t+1
    mapped.SetProperty(PhysicsKit::kPropertySurfaceMap, reinterpret_cast<uintptr_t>(map), 3);
  }
  // Clears the global pointer before the records go, so the next test does not start with a
  // dangling table.
  ~ListenerSurfaces() { SurfaceTable_Set(nullptr, 0); }
  SurfaceTableRecord records[4] = {};
  PhysicsKit::SurfaceRecord map[3] = {};
  Collidable mapped;  // a fixed body with a surface map
  Collidable plain;   // a fixed body without one
};

ContactPlane ListenerPlane(Vec3 n, const Collidable* body, uint32_t key = PhysicsKit::kNoShapeKey,
                           ContactMotion motion = ContactMotion::kFixed, float distance = 0.0f) {
  ContactPlane plane;
  plane.normal = n;
  plane.distance = distance;
  // A moving plane makes the later check for a zero wall velocity meaningful; with a zero here, a
  // copied velocity would pass too.
  plane.velocity = Vec3{0.5f, 0.0f, 0.0f};
  plane.motion = motion;
  plane.collidable = body;
  plane.shapeKey = key;
  return plane;
}

TEST(CharacterProxyListenerTest, TheMostUpwardPlaneGivesTheGroundMaterial) {
  ListenerSurfaces surfaces;
  struct GroundCase {
    const char* name;
    std::vector<ContactPlane> planes;
    int32_t expected;
  };
  // A result of -1 means no ground, 0 means ground without a surface map, and 7 stands for a
  // mapped triangle whose record holds 0. In the last case the flatter plane comes second (z 1
  // against 0.8), so taking the first upward plane would give 0 instead of 5.
  const GroundCase cases[] = {
      {"no planes", {}, -1},
      {"only a wall and a ceiling",
       {ListenerPlane({1, 0, 0}, &surfaces.mapped, 0),
        ListenerPlane({0, 0, -1}, &surfaces.mapped, 0)},
       -1},
      {"no surface map", {ListenerPlane({0, 0, 1}, &surfaces.plain)}, 0},
      {"mapped triangle", {ListenerPlane({0, 0, 1}, &surfaces.mapped, 0)}, 5},
      {"material 0 is concrete", {ListenerPlane({0, 0, 1}, &surfaces.mapped, 1)}, 7},
      {"the flatter of two wins",
       {ListenerPlane({0.6f, 0, 0.8f}, &surfaces.plain),
        ListenerPlane({0, 0, 1}, &surfaces.mapped, 0)},
       5},
  };
  for (const GroundCase& c : cases) {
    SCOPED_TRACE(c.name);
    CharacterProxyListener listener(kListenerGravity);
    // The listener may change the array it gets, so it works on a copy and the size is compared
    // with the untouched case.
    std::vector<ContactPlane> planes = c.planes;
    listener.ProcessContactPlanes(nullptr, 0.016f, planes);
    EXPECT_EQ(listener.groundMaterial, c.expected);
    EXPECT_EQ(planes.size(), c.planes.size());
  }
  // Without a current table a mapped triangle is concrete too.
  SurfaceTable_Set(nullptr, 0);
  CharacterProxyListener listener(kListenerGravity);
  std::vector<ContactPlane> planes{ListenerPlane({0, 0, 1}, &surfaces.mapped, 0)};
  listener.ProcessContactPlanes(nullptr, 0.016f, planes);
  EXPECT_EQ(listener.groundMaterial, 7);
}

TEST(CharacterProxyListenerTest, UpFollowsTheWorldsGravity) {
  // Up is the reversed gravity made unit: (0, 4, 0) has length 4 and gives (0, -1, 0). A length
  // other than 1 shows that the scaling happens.
  CharacterProxyListener listener(Vec3{0.0f, 4.0f, 0.0f});
  EXPECT_FLOAT_EQ(listener.up.y, -1.0f);
  EXPECT_FLOAT_EQ(listener.up.z, 0.0f);
}

bool ListenerFirstPlayerDead() { return true; }

TEST(CharacterProxyListenerTest, OnlyPushableBodiesKeepThePushUnlessTheFirstPlayerIsDead) {
  Collidable pushable;
  pushable.SetProperty(PhysicsKit::kPropertyPushable, 1);
  Collidable plain;
  struct PushCase {
    const char* name;
    bool player;
    bool firstPlayerDead;
    const Collidable* body;
    bool kept;
  };
  // A dead first player lifts the restriction for the player's listener only; the plain
  // character's listener still drops the push.
  const PushCase cases[] = {
      {"character, pushable", false, false, &pushable, true},
      {"character, plain", false, false, &plain, false},
      {"character, plain, dead player", false, true, &plain, false},
      {"player, pushable", true, false, &pushable, true},
      {"player, plain", true, false, &plain, false},
      {"player, plain, dead first player", true, true, &plain, true},
  };
  for (const PushCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetFirstPlayerDeadHook(c.firstPlayerDead ? ListenerFirstPlayerDead : nullptr);
    CharacterProxyListener character(kListenerGravity);
    PlayerProxyListener player(kListenerGravity, nullptr);
    PhysicsKit::ObjectInteraction push{c.body, {1, 2, 3}, {0, 0, 1}, {4, 5, 6}};
    // The cast gives both arms of the conditional the same base type, so the reference binds to
    // the chosen listener itself.
    PhysicsKit::SlidingShapeProxyListener& listener =
        c.player ? static_cast<PhysicsKit::SlidingShapeProxyListener&>(player) : character;
    listener.ObjectInteractionCallback(nullptr, push);
    EXPECT_EQ(push.impulse.x, c.kept ? 4.0f : 0.0f);
    EXPECT_EQ(push.impulse.y, c.kept ? 5.0f : 0.0f);
    EXPECT_EQ(push.impulse.z, c.kept ? 6.0f : 0.0f);
  }
  // The hook is global and would otherwise leave its last setting, a dead first player, to later
  // tests.
  SetFirstPlayerDeadHook(nullptr);
}

// sin and cos of 60 degrees: a slope the player cannot walk.
constexpr float kListenerSin60 = 0.8660254f;
// Below the 0.6427876 that the plane table further down still accepts as walkable.
constexpr float kListenerCos60 = 0.5f;

TEST(PlayerProxyListenerTest, SteepSlopesBecomeWallsOnlyOnceTheSlideDelayIsSpent) {
  ListenerSurfaces surfaces;
  const ContactPlane steep =
      ListenerPlane({-kListenerSin60, 0, kListenerCos60}, &surfaces.plain, PhysicsKit::kNoShapeKey,
                    ContactMotion::kFixed, 0.02f);
  // One listener serves all the steps because the remaining delay is kept in it; a new one per
  // step would start again at 0.1.
  PlayerProxyListener listener(kListenerGravity, nullptr);
  struct DelayCase {
    float seconds;
    float delayAfter;
    size_t added;
  };
  // 0.1 s of grace consumed in two steps; the step that spends it adds the wall.
  const DelayCase steps[] = {{0.04f, 0.06f, 0}, {0.04f, 0.02f, 0}, {0.04f, 0.0f, 1},
                             {0.04f, 0.0f, 1}};
  for (const DelayCase& step : steps) {
    // Built anew each step, since walls are appended to the array and would otherwise pile up.
    std::vector<ContactPlane> planes{steep};
    listener.ProcessContactPlanes(nullptr, step.seconds, planes);
    EXPECT_NEAR(listener.slideDelay, step.delayAfter, 1e-6f);
    // Asserted rather than expected, because planes[1] is read next and would be out of bounds
    // without the wall.
    ASSERT_EQ(planes.size(), 1 + step.added);
    if (step.added == 0) continue;
    const ContactPlane& wall = planes[1];
    // The slope's normal without its vertical part, unit again, the distance scaled with it.
    EXPECT_NEAR(wall.normal.x, -1.0f, 1e-6f);
    EXPECT_EQ(wall.normal.z, 0.0f);
    // Dropping z leaves a normal of length 0.866, and dividing by that length must apply to the
    // distance as well: 0.02 / 0.866 is about 0.0231, the gap measured horizontally.
    EXPECT_NEAR(wall.distance, 0.02f / kListenerSin60, 1e-6f);
    EXPECT_EQ(wall.velocity.x, 0.0f);
    EXPECT_EQ(wall.collidable, &surfaces.plain);
    EXPECT_EQ(planes[0].normal.z, kListenerCos60);  // the slope itself is kept
  }
  // A step without a steep slope restores the grace.
  std::vector<ContactPlane> flat{ListenerPlane({0, 0, 1}, &surfaces.plain)};
  // The whole 0.1 comes back at once, although the step lasts just 0.04 s.
  listener.ProcessContactPlanes(nullptr, 0.04f, flat);
  EXPECT_FLOAT_EQ(listener.slideDelay, 0.1f);
  EXPECT_EQ(flat.size(), 1u);
}

TEST(PlayerProxyListenerTest, PlaneTables) {
  ListenerSurfaces surfaces;
  ListenerSoldier soldier;
  CGameObject crate;
  Collidable soldierPhantom;
  soldierPhantom.SetProperty(PhysicsKit::kPropertyOwner, reinterpret_cast<uintptr_t>(&soldier));
  Collidable cratePhantom;
  // Differs from the soldier's phantom only in its owner, so the two standing cases isolate the
  // owner's AsSoldier answer.
  cratePhantom.SetProperty(PhysicsKit::kPropertyOwner, reinterpret_cast<uintptr_t>(&crate));
  const Vec3 steepN{-kListenerSin60, 0, kListenerCos60};
  struct TableCase {
    const char* name;
    std::vector<ContactPlane> planes;
    // Input planes plus added walls: four steep planes give 4 + 3 = 7, as the added walls stop at
    // three.
    size_t expectedCount;
    int32_t material;
    uint8_t standing;
  };
  // The limit normal has z 0.6427876, the cosine of 50 degrees, and still counts as ground. Key 2
  // leads to record 3, whose flag bit 3 suppresses the wall; the slope stays too steep to be
  // ground, so the material is -1 and not 9.
  const TableCase cases[] = {
      {"exactly horizontal normal is a wall",
       {ListenerPlane({1, 0, 0}, &surfaces.plain)},
       1,
       -1,
       0},
      {"ceiling", {ListenerPlane({0, 0, -1}, &surfaces.plain)}, 1, -1, 0},
      {"walkable, no map", {ListenerPlane({0, 0, 1}, &surfaces.plain)}, 1, 0, 0},
      {"walkable at the limit",
       {ListenerPlane({0.766044f, 0, 0.6427876f}, &surfaces.mapped, 0)},
       1,
       5,
       0},
      {"mapped material 0", {ListenerPlane({0, 0, 1}, &surfaces.mapped, 1)}, 1, 7, 0},
      {"four steep planes add three walls",
       {ListenerPlane(steepN, &surfaces.plain), ListenerPlane(steepN, &surfaces.plain),
        ListenerPlane(steepN, &surfaces.plain), ListenerPlane(steepN, &surfaces.plain)},
       7,
       -1,
       0},
      {"steep slope flagged to slide is no wall",
       {ListenerPlane(steepN, &surfaces.mapped, 2)},
       1,
       -1,
       0},
      {"standing on a soldier",
       {ListenerPlane({0, 0, 1}, &soldierPhantom, PhysicsKit::kNoShapeKey,
                      ContactMotion::kPhantom)},
       1,
       0,
       1},
      {"standing on a crate",
       {ListenerPlane({0, 0, 1}, &cratePhantom, PhysicsKit::kNoShapeKey, ContactMotion::kPhantom)},
       1,
       0,
       0},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerProxyListener listener(kListenerGravity, nullptr);
    // With the initial 0.1 s a step of 0.016 s would leave 0.084 s and add no walls, so the steep
    // cases would not test the wall rules.
    listener.slideDelay = 0.0f;
    // Neither expected value, so a call that fails to write the flag shows up even where 0 is
    // expected.
    listener.standingOnCharacter = 7;
    std::vector<ContactPlane> planes = c.planes;
    listener.ProcessContactPlanes(nullptr, 0.016f, planes);
    EXPECT_EQ(planes.size(), c.expectedCount);
    EXPECT_EQ(listener.groundMaterial, c.material);
    EXPECT_EQ(listener.standingOnCharacter, c.standing);
  }
}

TEST(PlayerProxyListenerTest, ACharacterPressingAgainstTheGroundBecomesAnUpwardPlane) {
  ListenerSurfaces surfaces;
  struct UpwardCase {
    const char* name;
    Vec3 phantomNormal;
    bool withFloor;
    bool upward;
  };
  // The phantom's normal is weighed against the floor's: the side case gives 0 and stays as it is,
  // while the last gives -0.141 and is already turned. Without a floor there is nothing to press
  // against.
  const UpwardCase cases[] = {
      {"from above, on a floor", {0, 0, -1}, true, true},
      {"from the side", {1, 0, 0}, true, false},
      {"from above, no fixed plane", {0, 0, -1}, false, false},
      {"slightly against", {0.99f, 0, -0.141f}, true, true},
  };
  for (const UpwardCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ContactPlane> planes;
    if (c.withFloor) planes.push_back(ListenerPlane({0, 0, 1}, &surfaces.plain));
    // This body has no owner set, so the change depends on the phantom motion and not on who owns
    // the body.
    planes.push_back(ListenerPlane(c.phantomNormal, &surfaces.plain, PhysicsKit::kNoShapeKey,
                                   ContactMotion::kPhantom, 0.3f));
    PlayerProxyListener listener(kListenerGravity, nullptr);
    listener.ProcessContactPlanes(nullptr, 0.016f, planes);
    // The phantom's plane was pushed last and no case has a steep fixed slope that could append a
    // wall, so the back is still that plane.
    const ContactPlane& other = planes.back();
    if (c.upward) {
      EXPECT_EQ(other.normal.z, 1.0f);
      EXPECT_EQ(other.normal.x, 0.0f);
      EXPECT_EQ(other.distance, 0.0f);
    } else {
      // An unturned plane must keep its distance of 0.3 too; a turned one gets 0 along with its
      // new normal.
      EXPECT_EQ(other.normal.z, c.phantomNormal.z);
      EXPECT_EQ(other.distance, 0.3f);
    }
  }
}

}  // namespace
