// The game's own shapes: each test's edge cases, the dispatch both ways, transforms, bounds and
// the frustum's set-up. Rays and overlaps over many random cases are checked against NumPy in
// tests/oracles (the vectors written at the end).

#include "object/collision/collision_shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "physics_kit/physics_kit.h"
#include "support/oracle_vector_file.h"
#include "system/memory_manager.h"

namespace {

using RQ::Vector3;

// Compares each component on its own within 1e-5; the text names the case that failed.
void ShapesExpectVector(const Vector3& v, float x, float y, float z, const std::string& what) {
  EXPECT_NEAR(v.x, x, 1e-5f) << what;
  EXPECT_NEAR(v.y, y, 1e-5f) << what;
  EXPECT_NEAR(v.z, z, 1e-5f) << what;
}

// A box along the world axes, since a fresh box has unit axes and these setters leave them alone.
CollisionOBB ShapesBox(const Vector3& centre, const Vector3& half) {
  CollisionOBB box;
  box.SetCentre(centre);
  box.SetHalfExtents(half);
  return box;
}

// Turns first and moves after, so the position is not turned and the origin lands exactly on at.
RQ::Matrix4 ShapesTurnZ(float angle, const Vector3& at) {
  RQ::Matrix4 m;
  m.SetRotationZ(angle);
  m.Translate(at);
  return m;
}

}  // namespace

// The answers are 0 for not tested, 1 for separate and 2 for overlapping. Each case runs twice,
// with and without contacts wanted: the answer must be the same, and the list may change only in
// the first run.
TEST(CollisionShapes, EachTestAnswersItsEdgeCases) {
  const CollisionSphere unit(Vector3(0, 0, 0), 1.0f);
  const CollisionOBB cube = ShapesBox(Vector3(0, 0, 0), Vector3(0.5f, 0.5f, 0.5f));
  CollisionFrustum view;
  // The view runs along +y, with the near plane at y = 1 and the far plane at y = 10. Width and
  // height are those at distance 1, so at distance y the sides stand at x and z = +-y.
  view.SetDimensions(2.0f, 2.0f, 1.0f, 10.0f);
  struct ShapesCase {
    const char* what;
    std::function<int32_t(ContactList&, bool)> test;
    int32_t result;
    // False for the frustum's cases, which give an answer but write neither result nor contact to
    // the list.
    bool reports = true;
  };
  const ShapesCase cases[] = {
      {"sphere touching a plane is separate",
       [&](ContactList& l, bool want) {
         // The signed distance is normal . point minus the plane's distance: 0 - (-1) = 1. Less
         // the radius of 1 that leaves 0, and a gap of exactly 0 counts as separate.
         return unit.TestPlane({Vector3(0, 0, 1), -1.0f}, l, want);
       },
       1},
      {"sphere through a plane",
       [&](ContactList& l, bool want) {
         // Here 0 - (-0.5) = 0.5, less the radius of 1 gives -0.5, an overlap.
         return unit.TestPlane({Vector3(0, 0, 1), -0.5f}, l, want);
       },
       2},
      {"spheres touching are separate",
       [&](ContactList& l, bool want) {
         // The centres are 3 apart and the radii add up to 1 + 2 = 3, so there is no overlap.
         return unit.TestSphere(CollisionSphere(Vector3(3, 0, 0), 2.0f), l, want);
       },
       1},
      {"a point just outside a box is within the point's 0.005",
       [&](ContactList& l, bool want) { return cube.TestPoint(Vector3(0.504f, 0, 0), l, want); },
       2},
      {"a point 0.006 outside a box",
       [&](ContactList& l, bool want) { return cube.TestPoint(Vector3(0.506f, 0, 0), l, want); },
       1},
      {"a box wholly inside a frustum",
       [&](ContactList& l, bool want) {
         return view.TestBox(ShapesBox(Vector3(0, 5, 0), {0.1f, 0.1f, 0.1f}), l, true);
       },
       2, false},
      {"a sphere exactly r beyond the far plane is not rejected",
       [&](ContactList& l, bool want) {
         // The centre is 1 beyond the far plane at y = 10, as much as its radius. The frustum
         // keeps a shape that just touches, where the sphere's own plane test calls it separate.
         return view.TestSphere(CollisionSphere(Vector3(0, 11, 0), 1.0f), l, want);
       },
       2, false},
      {"a sphere straddling the near plane but wholly beyond a side",
       [&](ContactList& l, bool want) {
         // At y = 1 the near plane cuts the sphere, but the side there stands at x = 1. That plane
         // leans at 45 degrees, so the centre is (5 - 1) / sqrt(2) = 2.83 outside it, more than
         // the radius of 0.5.
         return view.TestSphere(CollisionSphere(Vector3(5, 1, 0), 0.5f), l, want);
       },
       1, false},
      {"a box beyond the far plane",
       [&](ContactList& l, bool want) {
         // The box spans y = 11 to 13, wholly behind the far plane at 10.
         return view.TestBox(ShapesBox(Vector3(0, 12, 0), {1, 1, 1}), l, want);
       },
       1, false},
      {"a box against itself overlaps",
       [&](ContactList& l, bool want) { return cube.TestBox(cube, l, want); }, 2},
      {"boxes touching face to face are separate",
       [&](ContactList& l, bool want) {
         // The half extents add up to 0.5 + 0.5 = 1, the distance of the centres; as with spheres,
         // a touch is not an overlap.
         return cube.TestBox(ShapesBox(Vector3(1.0f, 0, 0), {0.5f, 0.5f, 0.5f}), l, want);
       },
       1},
      {"frustum against frustum is never tested",
       [&](ContactList& l, bool want) { return view.TestFrustum(view, l, want); }, 0},
  };
  for (const ShapesCase& c : cases) {
    ContactList list;
    EXPECT_EQ(c.test(list, true), c.result) << c.what;
    // The frustum's own tests never touch the list.
    EXPECT_EQ(list.result, c.reports ? c.result : 0) << c.what;
    EXPECT_EQ(list.Count(), c.reports && c.result == 2 ? 1 : 0) << c.what;
    ContactList quiet;
    EXPECT_EQ(c.test(quiet, false), c.result) << c.what;
    EXPECT_EQ(quiet.result, 0) << c.what << ": contacts not wanted, the list untouched";
    EXPECT_EQ(quiet.Count(), 0) << c.what;
  }
}

// Checks what a contact holds. Depth is negative when the shapes overlap, and its size is how far
// they reach into each other.
TEST(CollisionShapes, ContactsOfTheSphereAndBoxTests) {
  const CollisionSphere sphere(Vector3(1, 2, 3), 1.0f);
  {
    ContactList list;
    // The centre is 3 - 2.5 = 0.5 in front of the plane, so the depth is 0.5 - 1 = -0.5. The
    // normal points from the sphere to the plane, the reverse of the plane's own.
    ASSERT_EQ(sphere.TestPlane({Vector3(0, 0, 1), 2.5f}, list, true), 2);
    ASSERT_EQ(list.Count(), 1);
    ShapesExpectVector(list.First()->normal, 0, 0, -1, "against the plane's normal");
    ShapesExpectVector(list.First()->point, 1, 2, 3.5f, "the centre moved by -s");
    EXPECT_FLOAT_EQ(list.First()->depth, -0.5f);
    EXPECT_EQ(list.First()->feature.surface, nullptr);
    EXPECT_EQ(list.First()->feature.shapeKey, 0u);
  }
  {
    ContactList list;
    // The centres are 1.5 apart and the radii add up to 2, so the depth is -0.5. The point is one
    // radius from this centre towards the other: y = 2 + 1 = 3.
    ASSERT_EQ(sphere.TestSphere(CollisionSphere(Vector3(1, 3.5f, 3), 1.0f), list, true), 2);
    ShapesExpectVector(list.First()->normal, 0, 1, 0, "towards the other centre");
    ShapesExpectVector(list.First()->point, 1, 3, 3, "on this sphere");
    EXPECT_FLOAT_EQ(list.First()->depth, -0.5f);
  }
  {
    // Outside two faces of a rotated box: the normal leans between them.
    CollisionOBB box;
    // The corner case is set up along the turned box's own axes, so a test that measured along
    // world axes would give a different normal and point.
    box.Transform(ShapesBox(Vector3(0, 0, 0), {1, 1, 1}), ShapesTurnZ(0.5f, Vector3(0, 0, 0)));
    const Vector3 x = box.Axis(0), y = box.Axis(1);
    // The centre lies 0.3 beyond one face and 0.4 beyond the next. The nearest point of the box is
    // the edge between them, 0.5 away, so the depth is 0.5 - 1 = -0.5 and the normal 0.6 x + 0.8
    // y.
    const Vector3 q = x * 1.3f + y * 1.4f;
    ContactList list;
    ASSERT_EQ(box.TestSphere(CollisionSphere(q, 1.0f), list, true), 2);
    const float dist = std::sqrt(0.3f * 0.3f + 0.4f * 0.4f) - 1.0f;
    EXPECT_NEAR(list.First()->depth, dist, 1e-5f);
    const Vector3 n = (x * 0.3f + y * 0.4f) * (1.0f / 0.5f);
    ShapesExpectVector(list.First()->normal, n.x, n.y, n.z, "between the faces");
    ShapesExpectVector(list.First()->point, x.x + y.x, x.y + y.y, 0, "the box's corner edge");
    // Centre inside: the normal is zero, the point the centre itself.
    ContactList inside;
    // The centre is 0.2 along x, so the nearest face is 0.8 away; with the radius of 0.1 the depth
    // is -0.9. A caller cannot push along the normal here, as it is zero.
    ASSERT_EQ(box.TestSphere(CollisionSphere(x * 0.2f, 0.1f), inside, true), 2);
    ShapesExpectVector(inside.First()->normal, 0, 0, 0, "no normal inside");
    EXPECT_NEAR(inside.First()->depth, -0.8f - 0.1f, 1e-5f);
  }
  {
    const CollisionOBB box = ShapesBox(Vector3(0, 0, 1), {1, 2, 3});
    ContactList list;
    // The box reaches down to z = 1 - 3 = -2 and the plane stands at z = -1, so the depth is -1.
    // Four corners are equally deep; the first one is kept and its z is moved onto the plane.
    ASSERT_EQ(box.TestPlane({Vector3(0, 0, 1), -1.0f}, list, true), 2);
    EXPECT_FLOAT_EQ(list.First()->depth, -1.0f);
    ShapesExpectVector(list.First()->point, -1, -2, -1, "the first deepest corner, on the plane");
  }
}

// Pins down where spheres and boxes differ for the same ray: the sign of the depth, a start inside
// the shape, and a ray without length.
TEST(CollisionShapes, RaysIntoSpheresAndBoxes) {
  const CollisionSphere sphere(Vector3(0, 0, 0), 1.0f);
  const CollisionOBB box = ShapesBox(Vector3(0, 0, 0), {1, 1, 1});
  struct ShapesRayCase {
    // The direction carries the ray's full length, and hitTime is the fraction of it travelled at
    // the hit; 1 is also what the list holds when nothing was hit.
    const char* what;
    const CollisionShape* shape;
    Vector3 start, direction;
    bool skipDepth;
    int32_t result;
    int32_t contacts;
    float hitTime;
    Vector3 normal, point;
    float depth;
  };
  // From x = -3 with length 4 the sphere is met at x = -1, after 2 of 4, so hitTime is 0.5. The
  // depth is -2 there, but +2 for the box in the matching case. A ray from inside the sphere with
  // depth wanted answers 2 and adds no contact, so a result of 2 alone does not promise one. The
  // ray beside the box never moves in y, so starting at 1.5 it stays outside the slab of +-1.
  const ShapesRayCase cases[] = {
      {"sphere from outside",
       &sphere,
       {-3, 0, 0},
       {4, 0, 0},
       false,
       2,
       1,
       0.5f,
       {-1, 0, 0},
       {-1, 0, 0},
       -2.0f},
      {"sphere, skip depth",
       &sphere,
       {-3, 0, 0},
       {4, 0, 0},
       true,
       2,
       1,
       0.5f,
       {-1, 0, 0},
       {-1, 0, 0},
       0.0f},
      {"sphere short of it", &sphere, {-3, 0, 0}, {1, 0, 0}, false, 1, 0, 1.0f, {}, {}, 0},
      {"sphere passed by", &sphere, {-3, 2, 0}, {6, 0, 0}, false, 1, 0, 1.0f, {}, {}, 0},
      {"sphere from inside, depth wanted: no contact",
       &sphere,
       {0, 0, 0},
       {3, 0, 0},
       false,
       2,
       0,
       1.0f,
       {},
       {},
       0},
      {"sphere from inside, skip depth: at the start",
       &sphere,
       {0.5f, 0, 0},
       {3, 0, 0},
       true,
       2,
       1,
       0.0f,
       {1, 0, 0},
       {0.5f, 0, 0},
       0.0f},
      {"sphere, no length: a point test at the end",
       &sphere,
       {0.5f, 0, 0},
       {0, 0, 0},
       false,
       2,
       1,
       1.0f,
       {1, 0, 0},
       {0.5f, 0, 0},
       -0.5f},
      {"sphere, no length outside", &sphere, {2, 0, 0}, {0, 0, 0}, false, 1, 0, 1.0f, {}, {}, 0},
      {"box from outside",
       &box,
       {0, -3, 0},
       {0, 4, 0},
       false,
       2,
       1,
       0.5f,
       {0, -1, 0},
       {0, -1, 0},
       2.0f},
      {"box from outside, skip depth",
       &box,
       {0, 3, 0},
       {0, -4, 0},
       true,
       2,
       1,
       0.5f,
       {0, 1, 0},
       {0, 1, 0},
       0.0f},
      {"box from inside: the leaving face",
       &box,
       {0, 0, 0},
       {0, 0, 4},
       false,
       2,
       1,
       0.0f,
       {0, 0, 1},
       {0, 0, 0},
       4.0f},
      {"box from inside with no direction: zero normal",
       &box,
       {0.5f, 0, 0},
       {0, 0, 0},
       false,
       2,
       1,
       0.0f,
       {0, 0, 0},
       {0.5f, 0, 0},
       0.0f},
      {"box parallel outside a slab", &box, {-3, 1.5f, 0}, {6, 0, 0}, false, 1, 0, 1.0f, {}, {}, 0},
      {"box short of it", &box, {-3, 0, 0}, {1, 0, 0}, false, 1, 0, 1.0f, {}, {}, 0},
      {"box behind the start", &box, {3, 0, 0}, {1, 0, 0}, false, 1, 0, 1.0f, {}, {}, 0},
  };
  for (const ShapesRayCase& c : cases) {
    ContactList list;
    // The choice is a flag of the list, not an argument of the test, so it has to be set before
    // the call.
    if (c.skipDepth) list.flags |= ContactList::kSkipDepth;
    const CollisionRay ray(c.start, c.direction);
    EXPECT_EQ(c.shape->TestRay(ray, list, true), c.result) << c.what;
    EXPECT_EQ(list.result, c.result) << c.what;
    // An ASSERT, because the lines below read First(), which gives no contact for an empty list.
    ASSERT_EQ(list.Count(), c.contacts) << c.what;
    EXPECT_FLOAT_EQ(list.hitTime, c.hitTime) << c.what;
    if (c.contacts > 0) {
      ShapesExpectVector(list.First()->normal, c.normal.x, c.normal.y, c.normal.z, c.what);
      ShapesExpectVector(list.First()->point, c.point.x, c.point.y, c.point.z, c.what);
      EXPECT_NEAR(list.First()->depth, c.depth, 1e-5f) << c.what;
    }
    // Without contacts wanted the answer is the same but hitTime keeps its starting 1, so a caller
    // who needs the time of the hit has to ask for contacts.
    ContactList quiet;
    EXPECT_EQ(c.shape->TestRay(ray, quiet, false), c.result) << c.what;
    EXPECT_EQ(quiet.result, 0) << c.what;
    EXPECT_EQ(quiet.hitTime, 1.0f) << c.what;
    EXPECT_EQ(quiet.Count(), 0) << c.what;
  }
}

// A sphere passes a box or frustum on to that shape's own test, and a box does so with a frustum.
// When that happens the list's two objects are exchanged, so firstObject still belongs to the
// shape whose test did the work.
TEST(CollisionShapes, PairsDispatchBothWays) {
  const CollisionSphere sphere(Vector3(0.8f, 0, 0), 0.5f);
  const CollisionOBB box = ShapesBox(Vector3(0, 0, 0), {0.5f, 0.5f, 0.5f});
  CollisionFrustum view;
  view.SetDimensions(2.0f, 2.0f, 1.0f, 10.0f);
  const CollisionSphere inView(Vector3(0, 5, 0), 1.0f);
  const CollisionOBB boxInView = ShapesBox(Vector3(0, 5, 0), {1, 1, 1});
  // Only their addresses are used, to tell the list's two objects apart.
  int a = 0, b = 0;
  struct ShapesPairCase {
    const char* what;
    const CollisionShape* self;
    const CollisionShape* other;
    std::function<int32_t(const CollisionShape&, const CollisionShape&, ContactList&)> ask;
    int32_t result;
    bool swapped;
    int32_t contacts;
  };
  // These ask one shape about the other. The cast is unchecked, so a row has to pair each with an
  // other of that very type.
  const auto asSphere = [](const CollisionShape& self, const CollisionShape& other,
                           ContactList& l) {
    return self.TestSphere(static_cast<const CollisionSphere&>(other), l, true);
  };
  const auto asBox = [](const CollisionShape& self, const CollisionShape& other, ContactList& l) {
    return self.TestBox(static_cast<const CollisionOBB&>(other), l, true);
  };
  const auto asFrustum = [](const CollisionShape& self, const CollisionShape& other,
                            ContactList& l) {
    return self.TestFrustum(static_cast<const CollisionFrustum&>(other), l, true);
  };
  // The sphere's centre is 0.8 - 0.5 = 0.3 from the box's face, less than its radius of 0.5, so
  // the pair overlaps. Rows with the frustum expect no contacts, but the exchange of objects still
  // takes place.
  const ShapesPairCase cases[] = {
      {"sphere asks the box", &sphere, &box, asBox, 2, true, 1},
      {"the box itself", &box, &sphere, asSphere, 2, false, 1},
      {"sphere asks the frustum", &inView, &view, asFrustum, 2, true, 0},
      {"the frustum itself", &view, &inView, asSphere, 2, false, 0},
      {"box asks the frustum", &boxInView, &view, asFrustum, 2, true, 0},
      {"the frustum with the box", &view, &boxInView, asBox, 2, false, 0},
  };
  for (const ShapesPairCase& c : cases) {
    ContactList list;
    list.firstObject = &a;
    list.secondObject = &b;
    EXPECT_EQ(c.ask(*c.self, *c.other, list), c.result) << c.what;
    EXPECT_EQ(list.firstObject, c.swapped ? &b : &a) << c.what;
    EXPECT_EQ(list.Count(), c.contacts) << c.what;
  }
  // The box answers the same either way round, with the same contact.
  ContactList viaSphere, viaBox;
  // The normal does not turn round when the sphere asks; only the list's objects are exchanged.
  // Read the normal together with firstObject, not with the shape that was asked.
  sphere.TestBox(box, viaSphere, true);
  box.TestSphere(sphere, viaBox, true);
  ShapesExpectVector(viaSphere.First()->normal, viaBox.First()->normal.x, viaBox.First()->normal.y,
                     viaBox.First()->normal.z, "same normal");
  EXPECT_FLOAT_EQ(viaSphere.First()->depth, viaBox.First()->depth);

  // The frustum's plane, ray and point tests are its bounding sphere's.
  const CollisionSphere bound(view.BoundCentre(), view.BoundRadius());
  const CollisionPlane plane{Vector3(0, 1, 0), 4.0f};
  const CollisionRay ray(Vector3(-20, 5, 0), Vector3(40, 0, 0));
  for (const Vector3& point : {Vector3(0, 5.5f, 0), Vector3(0, 30, 0)}) {
    ContactList mine, its;
    EXPECT_EQ(view.TestPoint(point, mine, true), bound.TestPoint(point, its, true));
    EXPECT_EQ(mine.Count(), its.Count());
  }
  ContactList mine, its;
  EXPECT_EQ(view.TestPlane(plane, mine, true), bound.TestPlane(plane, its, true));
  EXPECT_EQ(view.TestRay(ray, mine, true), bound.TestRay(ray, its, true));
  EXPECT_EQ(mine.hitTime, its.hitTime);
  // The plane and the ray each add one contact to the same list. Unlike the sphere and box tests,
  // these do report.
  EXPECT_EQ(mine.Count(), 2);
  EXPECT_EQ(its.Count(), 2);
}

TEST(CollisionShapes, WithThePoolSpentATestStillAnswers) {
  std::vector<ContactList> holders(1);
  // Contacts come from a pool shared by the lists, so one list can use it up; AddContact then
  // fails and ends the loop.
  while (holders[0].AddContact({}, {}, 0.0f)) {
  }
  const CollisionSphere sphere(Vector3(0, 0, 0), 1.0f);
  ContactList list;
  // The overlap is still found and noted in the list, but its contact is lost. A caller must check
  // Count() before reading First().
  EXPECT_EQ(sphere.TestSphere(sphere, list, true), 2);
  EXPECT_EQ(list.result, 2);
  EXPECT_EQ(list.Count(), 0);
}

// SetDimensions replaces values it cannot use rather than refusing them, so planes and bounding
// sphere are built from good numbers.
TEST(CollisionShapes, FrustumSetUp) {
  struct ShapesFrustumCase {
    float width, height, nearDistance, farDistance;
    float wantWidth, wantHeight, wantNear, wantFar;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Zero, negative and NaN widths, heights and near distances become 0.1. A far distance that is
  // NaN or not beyond the near one becomes near + 1: near 1 with far 0.5 gives 2, and near 2 with
  // NaN gives 3.
  const ShapesFrustumCase cases[] = {
      {2, 1, 1, 10, 2, 1, 1, 10},           {0, 1, 1, 0.5f, 0.1f, 1, 1, 2},
      {nan, nan, 1, 10, 0.1f, 0.1f, 1, 10}, {1, 0, -1, 10, 1, 0.1f, 0.1f, 10},
      {1, 1, nan, nan, 1, 1, 0.1f, 1.1f},   {1, 1, 2, nan, 1, 1, 2, 3},
  };
  for (const ShapesFrustumCase& c : cases) {
    CollisionFrustum f;
    f.SetDimensions(c.width, c.height, c.nearDistance, c.farDistance);
    EXPECT_FLOAT_EQ(f.Width(), c.wantWidth);
    EXPECT_FLOAT_EQ(f.Height(), c.wantHeight);
    EXPECT_FLOAT_EQ(f.Near(), c.wantNear);
    EXPECT_FLOAT_EQ(f.Far(), c.wantFar);
    const float mid = (c.wantNear + c.wantFar) / 2.0f;
    ShapesExpectVector(f.BoundCentre(), 0, mid, 0, "halfway");
    // Half the width and height at the far plane. The bounding centre is halfway along the axis,
    // so its radius reaches a far corner: for width 2, height 1, near 1 and far 10 that is sqrt(10
    // * 10 + 4.5 * 4.5 + 5 * 5) = 12.05.
    const float dx = c.wantWidth * c.wantFar / 2, dz = c.wantHeight * c.wantFar / 2;
    EXPECT_NEAR(f.BoundRadius(),
                std::sqrt(dx * dx + (c.wantFar - mid) * (c.wantFar - mid) + dz * dz), 1e-4f);
    // The far corner lies on the near/far planes' side planes: on two sides, on the far plane.
    const Vector3 corner(-dx, c.wantFar, dz);
    EXPECT_NEAR(f.Plane(1).SignedDistance(corner), 0.0f, 1e-4f);
    int onSides = 0;
    // Plane 0 is the near plane, 1 the far one and 2 to 5 are the sides. A far corner lies on
    // exactly two sides, so a wrongly built side plane changes the count.
    for (int k = 2; k < 6; ++k) onSides += std::fabs(f.Plane(k).SignedDistance(corner)) < 1e-4f;
    EXPECT_EQ(onSides, 2);
    EXPECT_FLOAT_EQ(f.Plane(0).SignedDistance(Vector3(0, c.wantNear, 0)), 0.0f);
  }

  // Carried by a turn and a move: TransformInPlace moves the points too, Transform only the
  // planes.
  CollisionFrustum source;
  source.SetDimensions(2, 2, 1, 9);
  // The quarter turn takes the +y view axis to -x, so from the apex at x = 10 the view looks back
  // along x and its bounding centre lands at about (5, 0, 0).
  const RQ::Matrix4 m = ShapesTurnZ(static_cast<float>(M_PI / 2), Vector3(10, 0, 0));
  CollisionFrustum placed = source;
  placed.TransformInPlace(m);
  ShapesExpectVector(placed.Apex(), 10, 0, 0, "apex");
  ShapesExpectVector(placed.AxisPoint(), 10 + m.m[4], m.m[5], 0, "one unit along the view axis");
  const Vector3 look = placed.AxisPoint() - placed.Apex();
  ShapesExpectVector(placed.BoundCentre(), 10 + look.x * 5, look.y * 5, 0, "bounding centre");
  ContactList list;
  EXPECT_EQ(placed.TestSphere(CollisionSphere(placed.Apex() + look * 5.0f, 0.1f), list, false), 2);
  // This point was the centre of the view before the move. Now it is 10 along the view axis,
  // beyond the far plane at 9 by more than its radius.
  EXPECT_EQ(placed.TestSphere(CollisionSphere(Vector3(0, 5, 0), 0.1f), list, false), 1);
  CollisionFrustum planesOnly;
  planesOnly.Transform(source, m);
  for (int k = 0; k < CollisionFrustum::kPlaneCount; ++k) {
    ShapesExpectVector(planesOnly.Plane(k).normal, placed.Plane(k).normal.x,
                       placed.Plane(k).normal.y, placed.Plane(k).normal.z, "the same planes");
    EXPECT_NEAR(planesOnly.Plane(k).distance, placed.Plane(k).distance, 1e-4f);
  }
  // A frustum filled by Transform keeps the bounding sphere it had, here that of a fresh one,
  // beside the new planes. The sphere and box tests agree with TransformInPlace, but the point,
  // plane and ray tests would still use the old place.
  ShapesExpectVector(planesOnly.BoundCentre(), 0, 50.05f, 0, "its own points stay");
  RQ::Vector3 min, max;
  // The bounds come from the bounding sphere, so they are a cube that does not depend on the turn
  // and is larger than the view itself.
  placed.GetAabb(min, max);
  ShapesExpectVector(max - min, 2 * placed.BoundRadius(), 2 * placed.BoundRadius(),
                     2 * placed.BoundRadius(), "the bounding sphere's box");
}

TEST(CollisionShapes, TransformsBoundsAndSetters) {
  // A sphere takes the scale of the first axis.
  CollisionSphere sphere(Vector3(1, 0, 0), 2.0f);
  RQ::Matrix4 scaled = ShapesTurnZ(static_cast<float>(M_PI / 2), Vector3(0, 0, 5));
  // The first twelve values are the three axis rows; the position in the last row stays unscaled.
  for (int i = 0; i < 12; ++i) scaled.m[i] *= 3.0f;
  CollisionSphere moved;
  // The radius becomes 2 * 3 = 6, and the centre (1, 0, 0) goes to the scaled first row plus (0,
  // 0, 5).
  moved.Transform(sphere, scaled);
  EXPECT_FLOAT_EQ(moved.GetRadius(), 6.0f);
  ShapesExpectVector(moved.Centre(), 3 * scaled.m[0] / 3, 3 * scaled.m[1] / 3, 5, "centre");
  // A box's axes stay unit; its half extents do not scale.
  CollisionOBB box = ShapesBox(Vector3(1, 0, 0), {1, 2, 3});
  CollisionOBB movedBox;
  // The centre follows the scale, to (0, 3, 5), while the size does not: a scaled matrix moves a
  // box further out without making it larger.
  movedBox.Transform(box, scaled);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(movedBox.Axis(i).Length(), 1.0f, 1e-6f);
  ShapesExpectVector(movedBox.HalfExtents(), 1, 2, 3, "kept");
  ShapesExpectVector(movedBox.Axis(0), 0, 1, 0, "turned");
  RQ::Vector3 min, max;
  // After the quarter turn the half extent of 2 lies along x and that of 1 along y. In z the box
  // runs from 5 - 3 = 2 to 5 + 3 = 8.
  movedBox.GetAabb(min, max);
  ShapesExpectVector(min, movedBox.Centre().x - 2, movedBox.Centre().y - 1, 2, "box min");
  ShapesExpectVector(max, movedBox.Centre().x + 2, movedBox.Centre().y + 1, 8, "box max");
  moved.GetAabb(min, max);
  ShapesExpectVector(max - moved.Centre(), 6, 6, 6, "sphere max");
  // Another class is not a source.
  movedBox.Transform(sphere, scaled);
  ShapesExpectVector(movedBox.HalfExtents(), 1, 2, 3, "unchanged");

  // A fresh box; the box has no radius.
  CollisionOBB fresh;
  ShapesExpectVector(fresh.HalfExtents(), 0.5f, 0.5f, 0.5f, "unit");
  ShapesExpectVector(fresh.Axis(0), 1, 0, 0, "x");
  ShapesExpectVector(fresh.Axis(2), 0, 0, 1, "z");
  ShapesExpectVector(fresh.Centre(), 0, 0, 0, "origin");
  // Setting a radius on a box does nothing, and -1 is the answer of shapes that have none, so a
  // caller has to check the sign before using it.
  fresh.SetRadius(4.0f);
  EXPECT_EQ(fresh.GetRadius(), -1.0f);
  EXPECT_EQ(CollisionFrustum().GetRadius(), -1.0f);
  sphere.SetRadius(4.0f);
  EXPECT_EQ(sphere.GetRadius(), 4.0f);

  // Corners: half extents along the stored axes, then the axes are made unit (zero stays).
  CollisionOBB corners;
  // Lengths are kept at this point, and SetFromCorners measures with them: half the diagonal is
  // (1, 2, 3), giving 1 * 2 = 2, 2 * 1 = 2 and 3 * 0 = 0. Set unit axes first if the half extents
  // should be true lengths.
  corners.SetAxes(Vector3(2, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 0));
  ShapesExpectVector(corners.Axis(0), 2, 0, 0, "not normalised by SetAxes");
  corners.SetFromCorners(Vector3(0, 0, 0), Vector3(2, 4, 6));
  ShapesExpectVector(corners.Centre(), 1, 2, 3, "midpoint");
  ShapesExpectVector(corners.HalfExtents(), 2, 2, 0, "along the axes as stored");
  ShapesExpectVector(corners.Axis(0), 1, 0, 0, "normalised");
  ShapesExpectVector(corners.Axis(2), 0, 0, 0, "zero stays zero");
  const CollisionOBB copy(corners);
  ShapesExpectVector(copy.HalfExtents(), 2, 2, 0, "copied");

  RQ::Vector3 far(1, 2, 3);
  far.SetFar();
  ShapesExpectVector(far * 1e-7f, 1, 1, 1, "1e7 each");
}

TEST(CollisionShapes, CreatedShapesComeFromTheGamePool) {
  // The memory manager has to be up before a shape is created, as creation takes its memory from
  // there.
  MemoryManager_Startup();
  CollisionSphere sphereProto;
  CollisionOBB boxProto;
  CollisionFrustum frustumProto;
  for (const CollisionShape* proto :
       std::initializer_list<const CollisionShape*>{&sphereProto, &boxProto, &frustumProto}) {
    // Create gives a new shape of the prototype's own class even through a base pointer. GetAabb
    // is then called to show that it was constructed and not merely allocated.
    CollisionShape* made = proto->Create();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(typeid(*made), typeid(*proto));
    RQ::Vector3 min, max;
    made->GetAabb(min, max);
    delete made;
  }
  CollisionShape* sphere = CollisionSphere::CreateSphere();
  ASSERT_NE(sphere, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(sphere) % 16, 0u);
  CollisionOBB* box = CollisionOBB::CreateBox();
  ASSERT_NE(box, nullptr);
  ShapesExpectVector(box->HalfExtents(), 0.5f, 0.5f, 0.5f, "constructed");
  // Takes any of the shapes through the base type and accepts null, so callers need no check of
  // their own.
  DeleteCollisionShape(sphere);
  DeleteCollisionShape(box);
  DeleteCollisionShape(nullptr);
}

// A missing body and a missing property both read as value 0, so a property stored as 0 cannot be
// told from none. The count is the one stored with the property, here 4.
TEST(CollisionShapes, FindChannelReadsTheBodysProperty) {
  PhysicsKit::Collidable body;
  EXPECT_EQ(ShapeInfo::FindChannel(&body, 1).value, 0u);
  EXPECT_EQ(ShapeInfo::FindChannel(nullptr, 1).value, 0u);
  body.SetProperty(3, 0x1000, 4);
  body.SetProperty(1, 0x2000);
  const ShapeInfoChannel map = ShapeInfo::FindChannel(&body, 3);
  EXPECT_EQ(map.value, 0x1000u);
  EXPECT_EQ(map.count, 4);
  EXPECT_EQ(ShapeInfo::FindChannel(&body, 1).value, 0x2000u);
  EXPECT_EQ(ShapeInfo::FindChannel(&body, 2).value, 0u);
}

// Random rays and overlaps for the NumPy oracle: inputs and every answer, one case a line.
TEST(OracleVectors, CollisionShapes) {
  VectorFile file("collision_shapes.txt");
  OPEN_OR_SKIP(file);
  std::mt19937 random(51);
  std::uniform_real_distribution<float> coord(-3.0f, 3.0f);
  std::uniform_real_distribution<float> size(0.2f, 2.0f);
  std::uniform_real_distribution<float> angle(-3.1f, 3.1f);
  // A factor below 1 ends the ray before its target and one above 1 carries it past, so the cases
  // hold both misses by length and full hits.
  std::uniform_real_distribution<float> reach(0.3f, 1.6f);
  const auto vec = [&] { return Vector3(coord(random), coord(random), coord(random)); };
  // Aimed near the shape, some falling short, some starting inside.
  const auto aimedRay = [&](const Vector3& centre) {
    const Vector3 start = centre + vec() * 1.5f;
    const Vector3 target = centre + vec() * 0.4f;
    return CollisionRay(start, (target - start) * reach(random));
  };
  const auto randomBox = [&] {
    RQ::Matrix4 turn;
    RQ::Matrix4::FromAxisAngle(
        turn,
        [&] {
          Vector3 axis = vec();
          axis.Normalize();
          // A zero axis cannot be normalised to unit length, so z stands in for it and the matrix
          // stays a proper turn.
          return axis.LengthSq() > 0 ? axis : Vector3(0, 0, 1);
        }(),
        angle(random));
    turn.Translate(vec());
    CollisionOBB box;
    // Made at the origin, then turned and moved, so its axes are unit and square to one another,
    // as the box tests expect.
    box.Transform(ShapesBox(Vector3(), Vector3(size(random), size(random), size(random))), turn);
    return box;
  };
  const auto writeBox = [&](const CollisionOBB& box) {
    file.Floats({box.Centre().x, box.Centre().y, box.Centre().z, box.HalfExtent(0),
                 box.HalfExtent(1), box.HalfExtent(2)});
    for (int i = 0; i < 3; ++i) file.Floats({box.Axis(i).x, box.Axis(i).y, box.Axis(i).z});
  };
  // Result, count and hitTime are written for every case; the seven contact values follow only
  // when there is one. A reader has to go by the count, not by the result.
  const auto writeList = [&](int32_t result, const ContactList& list) {
    file.Int(result).Int(list.Count()).Floats({list.hitTime});
    if (const Contact* c = list.First()) {
      file.Floats(
          {c->normal.x, c->normal.y, c->normal.z, c->point.x, c->point.y, c->point.z, c->depth});
    }
    file.End();
  };
  for (int i = 0; i < 400; ++i) {
    const CollisionSphere sphere(vec(), size(random));
    const CollisionRay ray = aimedRay(sphere.Centre());
    ContactList list;
    // Odd cases skip the depth. The same 0 or 1 is written after the kind, so the reader knows
    // which rule applies.
    if (i % 2) list.flags |= ContactList::kSkipDepth;
    const int32_t r = sphere.TestRay(ray, list, true);
    file.Word("sphere_ray").Int(i % 2);
    file.Floats({sphere.Centre().x, sphere.Centre().y, sphere.Centre().z, sphere.GetRadius(),
                 ray.start.x, ray.start.y, ray.start.z, ray.direction.x, ray.direction.y,
                 ray.direction.z});
    writeList(r, list);
  }
  for (int i = 0; i < 400; ++i) {
    const CollisionOBB box = randomBox();
    const CollisionRay ray = aimedRay(box.Centre());
    ContactList list;
    if (i % 2) list.flags |= ContactList::kSkipDepth;
    const int32_t r = box.TestRay(ray, list, true);
    file.Word("box_ray").Int(i % 2);
    writeBox(box);
    file.Floats(
        {ray.start.x, ray.start.y, ray.start.z, ray.direction.x, ray.direction.y, ray.direction.z});
    writeList(r, list);
  }
  for (int i = 0; i < 400; ++i) {
    const CollisionOBB box = randomBox();
    // An offset of up to 2.4 on each axis gives spheres that miss, that overlap and that have
    // their centre inside the box.
    const CollisionSphere sphere(box.Centre() + vec() * 0.8f, size(random));
    ContactList list;
    const int32_t r = box.TestSphere(sphere, list, true);
    // This test has no depth choice; the 0 keeps the place of the flag that the ray lines carry.
    file.Word("box_sphere").Int(0);
    writeBox(box);
    file.Floats({sphere.Centre().x, sphere.Centre().y, sphere.Centre().z, sphere.GetRadius()});
    writeList(r, list);
  }
  for (int i = 0; i < 300; ++i) {
    CollisionFrustum view;
    // Near is between 0.1 and 1 and far between 2.4 and 6, so far is always beyond near and
    // SetDimensions has nothing to replace.
    view.SetDimensions(size(random), size(random), size(random) * 0.5f, 2.0f + 2.0f * size(random));
    view.TransformInPlace(ShapesTurnZ(angle(random), vec()));
    const CollisionSphere sphere(view.BoundCentre() + vec() * 1.5f, size(random));
    const CollisionOBB box = randomBox();
    ContactList list;
    // The two answers come first, then the planes as the view holds them after the move, so the
    // reader can work from the planes without building the frustum.
    file.Word("frustum")
        .Int(view.TestSphere(sphere, list, true))
        .Int(view.TestBox(box, list, true));
    for (int k = 0; k < CollisionFrustum::kPlaneCount; ++k) {
      file.Floats({view.Plane(k).normal.x, view.Plane(k).normal.y, view.Plane(k).normal.z,
                   view.Plane(k).distance});
    }
    file.Floats({sphere.Centre().x, sphere.Centre().y, sphere.Centre().z, sphere.GetRadius()});
    writeBox(box);
    file.End();
  }
}

namespace {

// Inputs start with the skip-depth flag, used by the ray kinds. For all kinds but the frustum the
// answer is result, count and hitTime, followed by normal, point and depth when there is a
// contact; the frustum has just two results.
struct ShapesTableRow {
  std::string kind;
  std::vector<float> inputs;
  std::vector<float> answer;
};

// The NumPy generator's table (tests/oracles/collision_shape_cases.py): "kind inputs | answer".
std::vector<ShapesTableRow> ShapesReadTable() {
  std::vector<ShapesTableRow> rows;
  std::ifstream in(std::string(AGFX_SOURCE_DIR) + "/tests/oracles/data/collision_shape_cases.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    ShapesTableRow row;
    words >> row.kind;
    std::vector<float>* into = &row.inputs;
    std::string word;
    while (words >> word) {
      if (word == "|") {
        into = &row.answer;
        continue;
      }
      into->push_back(std::stof(word));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Reads 15 floats: centre, half extents, then the three axes, which are stored as given and so
// must already be unit in the table.
CollisionOBB ShapesTableBox(const float* f) {
  CollisionOBB box;
  box.SetCentre(Vector3(f[0], f[1], f[2]));
  box.SetHalfExtents(Vector3(f[3], f[4], f[5]));
  box.SetAxes(Vector3(f[6], f[7], f[8]), Vector3(f[9], f[10], f[11]),
              Vector3(f[12], f[13], f[14]));
  return box;
}

// Compares one answer with its row. A failed ASSERT leaves only this function, so the caller goes
// on with the next row and can report several bad ones in one run.
void ShapesExpectAnswer(int32_t result, const ContactList& list, const ShapesTableRow& row,
                        size_t index) {
  const std::vector<float>& a = row.answer;
  ASSERT_GE(a.size(), 3u);
  EXPECT_EQ(result, static_cast<int32_t>(a[0])) << row.kind << " " << index;
  EXPECT_EQ(list.result, static_cast<int32_t>(a[0])) << row.kind << " " << index;
  ASSERT_EQ(list.Count(), static_cast<int32_t>(a[1])) << row.kind << " " << index;
  EXPECT_NEAR(list.hitTime, a[2], 1e-4f) << row.kind << " " << index;
  if (list.Count() == 0) return;
  // Three values plus normal, point and depth, 3 + 3 + 3 + 1 = 10 in all; checked before a[3] to
  // a[9] are read.
  ASSERT_EQ(a.size(), 10u);
  const Contact& c = *list.First();
  const std::string what = row.kind + " " + std::to_string(index);
  EXPECT_NEAR(c.normal.x, a[3], 2e-4f) << what;
  EXPECT_NEAR(c.normal.y, a[4], 2e-4f) << what;
  EXPECT_NEAR(c.normal.z, a[5], 2e-4f) << what;
  EXPECT_NEAR(c.point.x, a[6], 2e-4f) << what;
  EXPECT_NEAR(c.point.y, a[7], 2e-4f) << what;
  EXPECT_NEAR(c.point.z, a[8], 2e-4f) << what;
  EXPECT_NEAR(c.depth, a[9], 2e-4f) << what;
}

}  // namespace

// Replays the stored table against the shapes, so these answers are checked without the oracle
// directory. The size asserted in each branch guards the fixed offsets read after it.
TEST(CollisionShapes, CaseTable) {
  const std::vector<ShapesTableRow> rows = ShapesReadTable();
  ASSERT_EQ(rows.size(), 750u) << "the generator's table is read whole";
  std::map<std::string, int> kinds;
  for (size_t i = 0; i < rows.size(); ++i) {
    const ShapesTableRow& row = rows[i];
    const float* f = row.inputs.data();
    ++kinds[row.kind];
    ContactList list;
    if (f[0] != 0.0f) list.flags |= ContactList::kSkipDepth;
    if (row.kind == "sphere_ray") {
      ASSERT_EQ(row.inputs.size(), 11u);
      const CollisionSphere sphere(Vector3(f[1], f[2], f[3]), f[4]);
      const CollisionRay ray(Vector3(f[5], f[6], f[7]), Vector3(f[8], f[9], f[10]));
      ShapesExpectAnswer(sphere.TestRay(ray, list, true), list, row, i);
    } else if (row.kind == "box_ray") {
      // The flag, 15 values of the box and 6 of the ray: 1 + 15 + 6 = 22, so the box starts at f +
      // 1 and the ray at f[16].
      ASSERT_EQ(row.inputs.size(), 22u);
      const CollisionOBB box = ShapesTableBox(f + 1);
      const CollisionRay ray(Vector3(f[16], f[17], f[18]), Vector3(f[19], f[20], f[21]));
      ShapesExpectAnswer(box.TestRay(ray, list, true), list, row, i);
    } else if (row.kind == "box_sphere") {
      ASSERT_EQ(row.inputs.size(), 20u);
      const CollisionOBB box = ShapesTableBox(f + 1);
      const CollisionSphere sphere(Vector3(f[16], f[17], f[18]), f[19]);
      ShapesExpectAnswer(box.TestSphere(sphere, list, true), list, row, i);
      // The same pair from the sphere's side.
      ContactList swapped;
      ShapesExpectAnswer(sphere.TestBox(box, swapped, true), swapped, row, i);
    } else if (row.kind == "box_box") {
      ASSERT_EQ(row.inputs.size(), 31u);
      const CollisionOBB a = ShapesTableBox(f + 1);
      const CollisionOBB b = ShapesTableBox(f + 16);
      ShapesExpectAnswer(a.TestBox(b, list, true), list, row, i);
      ContactList quiet;
      EXPECT_EQ(a.TestBox(b, quiet, false), static_cast<int32_t>(row.answer[0])) << i;
      EXPECT_EQ(quiet.result, 0) << i;
    } else if (row.kind == "frustum") {
      // The flag, four dimensions, an angle, a position, a sphere of 4 and a box of 15: 1 + 4 + 1
      // + 3 + 4 + 15 = 28.
      ASSERT_EQ(row.inputs.size(), 28u);
      ASSERT_EQ(row.answer.size(), 2u);
      CollisionFrustum view;
      view.SetDimensions(f[1], f[2], f[3], f[4]);
      RQ::Matrix4 pose;
      pose.Identity();
      const float c = std::cos(f[5]), s = std::sin(f[5]);
      // A turn about z written out by rows, so the pose rests on the table's angle alone and not
      // on the matrix class's own rotation.
      pose.m[0] = c;
      pose.m[1] = s;
      pose.m[4] = -s;
      pose.m[5] = c;
      pose.Translate(Vector3(f[6], f[7], f[8]));
      view.TransformInPlace(pose);
      const CollisionSphere sphere(Vector3(f[9], f[10], f[11]), f[12]);
      const CollisionOBB box = ShapesTableBox(f + 13);
      EXPECT_EQ(view.TestSphere(sphere, list, true), static_cast<int32_t>(row.answer[0])) << i;
      EXPECT_EQ(view.TestBox(box, list, true), static_cast<int32_t>(row.answer[1])) << i;
      // Asked from the other side the answers must be the same. One list serves all four calls,
      // and its result must still be 0 at the end, even after the two that were passed on.
      EXPECT_EQ(sphere.TestFrustum(view, list, true), static_cast<int32_t>(row.answer[0])) << i;
      EXPECT_EQ(box.TestFrustum(view, list, true), static_cast<int32_t>(row.answer[1])) << i;
      EXPECT_EQ(list.result, 0) << i;
    } else {
      ADD_FAILURE() << "unknown kind " << row.kind;
    }
  }
  // One for each branch above, so a kind that dropped out of the table would be noticed even if
  // the row count still fitted.
  EXPECT_EQ(kinds.size(), 5u);
}

// Of the axes on which two boxes overlap, the one with the smallest overlap gives normal and
// depth. On a tie the first axis wins, as with two equal cubes on the same spot.
TEST(CollisionShapes, BoxAgainstBoxKeepsTheLeastPenetration) {
  const CollisionOBB a = ShapesBox(Vector3(0, 0, 0), {0.5f, 0.5f, 0.5f});
  struct Row {
    const char* what;
    Vector3 centre;
    int32_t result;
    Vector3 normal, point;
    float depth;
  };
  // With centres 0.9 apart the overlap is 0.5 + 0.5 - 0.9 = 0.1, and the point is the centre of
  // B's near face, 0.9 - 0.5 = 0.4. On the same spot the overlap is the full 1, the normal is
  // taken as +x, and B's face opposite to it lies at -0.5.
  const Row rows[] = {
      {"1.2 apart: separate on the first axis", {1.2f, 0, 0}, 1, {}, {}, 0.0f},
      {"0.9 apart: A's first face, B's face centre", {0.9f, 0, 0}, 2, {1, 0, 0}, {0.4f, 0, 0},
       -0.1f},
      {"0.9 apart the other way", {-0.9f, 0, 0}, 2, {-1, 0, 0}, {-0.4f, 0, 0}, -0.1f},
      {"level centres: the first face, counted +1", {0, 0, 0}, 2, {1, 0, 0}, {-0.5f, 0, 0},
       -1.0f},
  };
  for (const Row& row : rows) {
    ContactList list;
    const CollisionOBB b = ShapesBox(row.centre, {0.5f, 0.5f, 0.5f});
    EXPECT_EQ(a.TestBox(b, list, true), row.result) << row.what;
    EXPECT_EQ(list.result, row.result) << row.what;
    ASSERT_EQ(list.Count(), row.result == 2 ? 1 : 0) << row.what;
    if (row.result != 2) continue;
    ShapesExpectVector(list.First()->normal, row.normal.x, row.normal.y, row.normal.z, row.what);
    ShapesExpectVector(list.First()->point, row.point.x, row.point.y, row.point.z, row.what);
    EXPECT_FLOAT_EQ(list.First()->depth, row.depth) << row.what;
  }

  // Edge on edge: B turned 45 degrees about z and x, its lowest edge dipping into A's top
  // edge region; the contact lies on the surface of both within the depth, facing from A to B.
  CollisionOBB turned = ShapesBox(Vector3(0.9f, 0, 0.9f), {0.5f, 0.5f, 0.5f});
  const float c = std::sqrt(0.5f);
  // With c * c = 0.5 the second axis is (-0.5, 0.5, 0.71), whose squares add up to 0.25 + 0.25 +
  // 0.5 = 1, so the three are unit and square to one another.
  turned.SetAxes(Vector3(c, c, 0), Vector3(-c * c, c * c, c), Vector3(c * c, -c * c, c));
  ContactList edge;
  ASSERT_EQ(a.TestBox(turned, edge, true), 2);
  ASSERT_EQ(edge.Count(), 1);
  const Contact& contact = *edge.First();
  // Only what must hold for any sound contact is asked: a unit normal facing B, and an overlap
  // that is real but smaller than A's half extent.
  EXPECT_NEAR(contact.normal.Length(), 1.0f, 1e-5f);
  EXPECT_GT(RQ::Dot(contact.normal, turned.Centre() - a.Centre()), 0.0f);
  EXPECT_LT(contact.depth, 0.0f);
  EXPECT_GT(contact.depth, -0.5f);

  // A box that is not finite meets nothing.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN fails every ordered comparison, so a search for a gap larger than 0 would never find one
  // and would call the boxes overlapping. Each bad value is tried as B's centre and then as A's
  // half extents.
  for (const Vector3& bad : {Vector3(nan, 0, 0), Vector3(0, std::numeric_limits<float>::infinity(), 0)}) {
    ContactList list;
    EXPECT_EQ(a.TestBox(ShapesBox(bad, {0.5f, 0.5f, 0.5f}), list, true), 1);
    EXPECT_EQ(list.Count(), 0);
    CollisionOBB swapped = ShapesBox(Vector3(0, 0, 0), {0.5f, 0.5f, 0.5f});
    swapped.SetHalfExtents(bad);
    ContactList other;
    EXPECT_EQ(swapped.TestBox(a, other, true), 1);
  }
}
