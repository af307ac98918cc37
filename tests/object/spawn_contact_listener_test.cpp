// The spawned object's contact listener: which side's triangle it reads, what leaves it armed,
// and one handled point per processing, on events made here and on a Bullet world.

#include <gtest/gtest.h>

#include "object/spawning/spawn_contact_listener.h"
#include "physics_kit/contact_listeners.h"
#include "physics_kit/physics_kit.h"

namespace {

using PhysicsKit::Collidable;
using PhysicsKit::ContactPointEvent;
using PhysicsKit::kNoShapeKey;

// The order of the arguments is the order of the two sides in the event, and that order matters:
// the listener looks at the first side's key before it turns to the second.
ContactPointEvent SpawnEvent(const Collidable* a, uint32_t keyA, const Collidable* b,
                             uint32_t keyB) {
  ContactPointEvent event;
  event.collidables[0] = a;
  event.collidables[1] = b;
  event.shapeKeys[0] = keyA;
  event.shapeKeys[1] = keyB;
  return event;
}

}  // namespace

TEST(SpawnContactListener, ReadsTheTouchedTriangleOncePerProcessing) {
  int slot = 0;
  const PhysicsKit::SurfaceRecord surfaces[2] = {{{1, 2}}, {{3, 4}}};
  Collidable mesh;
  // The property stores the address of the array as an integer, with the number of records beside
  // it. The array must therefore outlive the body's use, and the count is what bounds a triangle
  // key.
  mesh.SetProperty(PhysicsKit::kPropertySurfaceMap, reinterpret_cast<uintptr_t>(surfaces), 2);
  Collidable part;  // a sub-record of the mesh's body
  part.root = &mesh;
  Collidable plain;
  Collidable spawned;

  struct SpawnCase {
    const char* what;
    ContactPointEvent event;
    const Collidable* body;
    const PhysicsKit::SurfaceRecord* surface;
  };
  // Key 1 picks the second record and key 0 the first. Key 2 is the first one past a map of two:
  // the body is still noted and the point still counts as handled, but the surface is null.
  const SpawnCase cases[] = {
      {"the first side's triangle", SpawnEvent(&mesh, 1, &spawned, kNoShapeKey), &mesh,
       &surfaces[1]},
      {"no key on the first side: the second", SpawnEvent(&spawned, kNoShapeKey, &mesh, 0), &mesh,
       &surfaces[0]},
      {"a sub-record walks to its root", SpawnEvent(&part, 1, &spawned, kNoShapeKey), &mesh,
       &surfaces[1]},
      {"a body without a surface map", SpawnEvent(&plain, 0, &spawned, kNoShapeKey), &plain,
       nullptr},
      {"a triangle past the map", SpawnEvent(&mesh, 2, &spawned, kNoShapeKey), &mesh, nullptr},
  };
  for (const SpawnCase& c : cases) {
    CSpawnContactListener listener(&spawned, &slot);
    listener.OnContactPoint(c.event);
    EXPECT_TRUE(listener.Done()) << c.what;
    EXPECT_EQ(listener.LastBody(), c.body) << c.what;
    EXPECT_EQ(listener.LastSurface(), c.surface) << c.what;
    // Until the next processing every further point is ignored.
    listener.OnContactPoint(SpawnEvent(&plain, 0, &spawned, kNoShapeKey));
    EXPECT_EQ(listener.LastBody(), c.body) << c.what;
    // The end of a processing arms the listener again. The next point then replaces the body kept
    // from the one before, which shows that it was really handled.
    listener.OnContactProcess({});
    EXPECT_FALSE(listener.Done()) << c.what;
    listener.OnContactPoint(SpawnEvent(&plain, 0, &spawned, kNoShapeKey));
    EXPECT_EQ(listener.LastBody(), &plain) << c.what;
  }

  CSpawnContactListener noSlot(&spawned, nullptr);
  // This is the event of the first row, which a listener with a slot handles, so the null slot
  // alone is what makes it ignored.
  noSlot.OnContactPoint(SpawnEvent(&mesh, 1, &spawned, kNoShapeKey));
  EXPECT_FALSE(noSlot.Done());
  EXPECT_EQ(noSlot.LastBody(), nullptr);
}

TEST(SpawnContactListener, OnABulletWorld) {
  PhysicsKit::CreatePhysicsWorld();
  const PhysicsKit::SurfaceRecord surfaces[2] = {{{5, 6}}, {{7, 8}}};
  Collidable* floor = PhysicsKit::AddTriangleMesh(
      {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}}, {0, 1, 2, 0, 2, 3});
  // The quad is split along x = y: triangle 0 uses corners 0, 1, 2 and triangle 1 uses 0, 2, 3.
  // The crate at x -2, y 1 comes down on the second one, hence the second surface record below.
  floor->SetProperty(PhysicsKit::kPropertySurfaceMap, reinterpret_cast<uintptr_t>(surfaces), 2);
  // On triangle 1 (x < y).
  Collidable* crate = PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {-2.0f, 1.0f, 0.6f}, {}, 1.0f);
  // A phantom around the crate: its touches leave the listener armed.
  Collidable* phantom = PhysicsKit::AddBoxPhantom({-3, 0, 0.2f}, {-1, 2, 1.5f}, 0);
  ASSERT_NE(phantom, nullptr);
  int slot = 0;
  {
    // The listener joins the crate's list when it is made and leaves it when the scope ends, which
    // has to happen before the world and its bodies are released.
    CSpawnContactListener listener(crate, &slot);
    EXPECT_EQ(PhysicsKit::ContactListenerCount(crate), 1u);
    // The loop stops at the first body noted and gives up after 120 steps, two simulated seconds,
    // so a missing contact fails the checks instead of hanging.
    for (int i = 0; i < 120 && listener.LastBody() == nullptr; ++i) {
      PhysicsKit::StepPhysicsWorld(1.0f / 60.0f);
    }
    EXPECT_EQ(listener.LastBody(), floor);
    EXPECT_EQ(listener.LastSurface(), &surfaces[1]);
    EXPECT_FALSE(listener.Done()) << "the step's processing re-armed it";
  }
  EXPECT_EQ(PhysicsKit::ContactListenerCount(crate), 0u) << "it leaves the body when it ends";
  PhysicsKit::ReleasePhysicsWorld();
}
