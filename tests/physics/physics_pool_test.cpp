// The PHYSICS pool against a busy level's physics: the most the kit holds at once while 300
// bodies, a pile of them in contact, phantoms, compounds and a compartment's mesh with its
// edge angles live in the world must fit the pool with room to spare.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "physics/world_physics.h"
#include "physics_kit/physics_kit.h"
#include "system/pool_table.h"

namespace {

size_t gPoolStressLive = 0;
size_t gPoolStressPeak = 0;
constexpr size_t kPoolStressHeader = 64;  // keeps any alignment the kit asks for

void* PoolStressAlloc(size_t size, size_t alignment) {
  const size_t align = alignment < 16 ? 16 : alignment;
  const size_t header = align > kPoolStressHeader ? align : kPoolStressHeader;
  void* raw = nullptr;
  if (posix_memalign(&raw, align, header + size) != 0) return nullptr;
  std::memcpy(static_cast<char*>(raw) + header - 2 * sizeof(size_t), &size, sizeof size);
  std::memcpy(static_cast<char*>(raw) + header - sizeof(size_t), &header, sizeof header);
  gPoolStressLive += size;
  if (gPoolStressLive > gPoolStressPeak) gPoolStressPeak = gPoolStressLive;
  return static_cast<char*>(raw) + header;
}

void PoolStressFree(void* block) {
  if (block == nullptr) return;
  size_t size = 0;
  size_t header = 0;
  std::memcpy(&size, static_cast<char*>(block) - 2 * sizeof(size_t), sizeof size);
  std::memcpy(&header, static_cast<char*>(block) - sizeof(size_t), sizeof header);
  gPoolStressLive -= size;
  std::free(static_cast<char*>(block) - header);
}

TEST(PhysicsPoolStress, ABusyLevelsPhysicsFitsThePoolWithRoomToSpare) {
  ASSERT_FALSE(PhysicsKit::HasPhysicsWorld());
  PhysicsKit::SetMemoryHooks(PoolStressAlloc, PoolStressFree);
  gPoolStressLive = 0;
  gPoolStressPeak = 0;
  ::CreatePhysicsWorld(LevelWorldInfo());
  PhysicsKit::AddPlane({0, 0, 1}, 0.0f, 1);
  // A compartment's uneven floor of 5,000 triangles.
  std::vector<PhysicsKit::Vec3> vertices;
  std::vector<int32_t> indices;
  constexpr int kSquares = 50;
  for (int j = 0; j <= kSquares; ++j) {
    for (int i = 0; i <= kSquares; ++i) {
      vertices.push_back({float(i) - 200, float(j), float((i * 7 + j * 3) % 5) * 0.1f});
    }
  }
  for (int j = 0; j < kSquares; ++j) {
    for (int i = 0; i < kSquares; ++i) {
      const int a = j * (kSquares + 1) + i;
      indices.insert(indices.end(), {a, a + 1, a + kSquares + 2, a, a + kSquares + 2,
                                     a + kSquares + 1});
    }
  }
  ASSERT_NE(PhysicsKit::AddTriangleMesh(vertices, indices, 1), nullptr);
  // Fixed scenery: 200 boxes on a grid.
  for (int i = 0; i < 200; ++i) {
    PhysicsKit::AddBox({1, 1, 1}, {float(i % 20) * 5 + 100, float(i / 20) * 5, 1}, {}, 0.0f, 1);
  }
  // A pile of 60 dynamic boxes and 40 compounds of four, falling into contact.
  for (int i = 0; i < 60; ++i) {
    PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {float(i % 4) * 1.01f, float((i / 4) % 4) * 1.01f,
                                            1 + float(i / 16) * 1.1f},
                       {}, 1.0f, 5);
  }
  for (int i = 0; i < 40; ++i) {
    std::vector<PhysicsKit::Shape*> parts;
    for (int k = 0; k < 4; ++k) {
      PhysicsKit::Shape* box = PhysicsKit::MakeBox({0.2f, 0.2f, 0.2f}, 0.05f);
      parts.push_back(PhysicsKit::MakeTransformShape(box, {}, {float(k) * 0.4f, 0, 0}));
      PhysicsKit::RemoveReference(box);
    }
    PhysicsKit::Shape* list = PhysicsKit::MakeListShape(parts);
    for (PhysicsKit::Shape* part : parts) PhysicsKit::RemoveReference(part);
    PhysicsKit::BodyInfo info;
    info.shape = list;
    info.mass = 2.0f;
    info.position = {float(i % 8) * 2 - 20, float(i / 8) * 2, 0.5f};
    info.filterWord = 5;
    PhysicsKit::AddBody(info);
    PhysicsKit::RemoveReference(list);
  }
  // 30 phantoms among them.
  for (int i = 0; i < 30; ++i) {
    PhysicsKit::Shape* sphere = PhysicsKit::MakeSphere(1.0f);
    PhysicsKit::AddShapePhantom(sphere, {float(i % 10) * 2 - 20, float(i / 10) * 2, 1}, {}, 16);
    PhysicsKit::RemoveReference(sphere);
  }
  for (int i = 0; i < 180; ++i) PhysicsKit::StepPhysicsWorld(1.0f / 60.0f);
  const size_t peak = gPoolStressPeak;
  ReleasePhysicsWorld();
  EXPECT_EQ(gPoolStressLive, 0u) << "every block went back";
  InstallPhysicsAllocHooks();

  const uint32_t pool = GetPoolDefinition(kPoolPhysics).Bytes();
  std::printf("physics peak %zu bytes of the %u-byte pool\n", peak, pool);
  EXPECT_LT(peak, pool / 4 * 3);
}

}  // namespace
