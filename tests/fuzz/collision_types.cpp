// Fuzz target for the collision definition types: the input is a script of handler calls
// (type summaries, entry begins and ends, fields of any key with any values, clears), in any
// order, as no well-formed stream would make them, and of bodies built from the compounds so
// far, stepped, hit by a ray and released. After every call each compound's lists must hold
// only records of their own kind that the handler still stores, within their capacity.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/math/matrix4.h"
#include "engine/resource_types.h"
#include "physics/collision_types.h"
#include "physics/world_physics.h"
#include "physics_kit/collision_definition.h"
#include "physics_kit/physics_kit.h"
#include "physics_kit/rigid_body.h"
#include "system/memory_manager.h"

namespace {

using PhysicsKit::CollisionList;
using PhysicsKit::CollisionPrimitive;
using PhysicsKit::CollisionPrimitiveKind;
using PhysicsKit::CustomCollisionDefinition;

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "collision types check failed: %s\n", what);
    abort();
  }
}

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(Byte()) << (8 * i);
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

constexpr uint32_t kFuzzTypes[] = {kCustomCollisionTypeKey, kBoxCollisionTypeKey,
                                   kSphereCollisionTypeKey, kCapsuleCollisionTypeKey,
                                   kConvexHullCollisionTypeKey, 0x12345678u};
constexpr uint32_t kFuzzFieldKeys[] = {
    CollisionField::kBoxCount,    CollisionField::kSphereCount, CollisionField::kCapsuleCount,
    CollisionField::kHullCount,   CollisionField::kDefinitionId, CollisionField::kTag,
    CollisionField::kValueB,      CollisionField::kMaterial,    CollisionField::kValueC,
    CollisionField::kPosition,    CollisionField::kRotation,    CollisionField::kWidth,
    CollisionField::kHeight,      CollisionField::kLength,      CollisionField::kRadius,
    CollisionField::kVertexCount, CollisionField::kPlaneCount,  CollisionField::kVertex,
    CollisionField::kPlane,       0x0BADF00Du};
// Small ids, so that primitives find the compounds the script made.
uint32_t FuzzId(FuzzInput& in) { return in.Byte() % 8; }

bool FuzzStored(const CCollisionTypeHandler& handler, CollisionPrimitiveKind kind,
                const CollisionPrimitive* primitive) {
  const auto& store = handler.Primitives(kind);
  for (int32_t i = 0; i < store.Count(); ++i) {
    if (store.At(i) == primitive) return true;
  }
  return false;
}

template <typename T>
void FuzzCheckList(const CollisionList<T>& list) {
  Check(list.count >= 0 && list.count <= list.capacity, "a list's count within its capacity");
  Check(list.capacity == 0 || list.data != nullptr, "a list with capacity has its array");
}

void FuzzCheckHandler(const CCollisionTypeHandler& handler) {
  const auto& definitions = handler.Definitions();
  Check(definitions.Count() <= definitions.Capacity(), "definitions within their capacity");
  for (int32_t i = 0; i < definitions.Count(); ++i) {
    const CustomCollisionDefinition* definition = definitions.At(i);
    Check(CollisionTypes_FindDefinition(definition->definitionId) != nullptr, "found by its id");
    const std::pair<const CollisionList<CollisionPrimitive*>*, CollisionPrimitiveKind> lists[] = {
        {&definition->boxes, CollisionPrimitiveKind::kBox},
        {&definition->spheres, CollisionPrimitiveKind::kSphere},
        {&definition->capsules, CollisionPrimitiveKind::kCapsule},
        {&definition->hulls, CollisionPrimitiveKind::kHull}};
    for (const auto& list : lists) {
      FuzzCheckList(*list.first);
      for (const CollisionPrimitive* primitive : *list.first) {
        Check(primitive->kind == list.second, "a compound's list holds its own kind");
        Check(primitive->definitionId == definition->definitionId, "a primitive of its compound");
        Check(FuzzStored(handler, list.second, primitive), "a compound points at stored records");
      }
    }
  }
  const auto& hulls = handler.Primitives(CollisionPrimitiveKind::kHull);
  for (int32_t i = 0; i < hulls.Count(); ++i) {
    FuzzCheckList(hulls.At(i)->vertices);
    FuzzCheckList(hulls.At(i)->planes);
    for (const auto& vertex : hulls.At(i)->vertices) Check(vertex.v[3] == 0.0f, "vertex w is 0");
  }
}

// A body of the compound `id` (a box when there is none), stepped once, crossed by a ray
// through its origin, released.
void FuzzBuildBody(uint32_t id, float halfExtent) {
  if (!PhysicsKit::HasPhysicsWorld()) ::CreatePhysicsWorld(LevelWorldInfo());
  BoundingBox box;
  box.halfAxes[0] = RQ::Vector3(halfExtent, 0.0f, 0.0f);
  box.halfAxes[1] = RQ::Vector3(0.0f, halfExtent, 0.0f);
  box.halfAxes[2] = RQ::Vector3(0.0f, 0.0f, halfExtent);
  RigidBodyParams params;
  params.mass = 1.0f;
  RQ::Matrix4 at;
  at.Identity();
  RigidBodyHandle handle;
  handle.Create(box, params, kRigidBodyDefinition, at, id, nullptr);
  PhysicsKit::StepPhysicsWorld(1.0f / 60.0f);
  PhysicsKit::AllHitsRayCollector hits;
  PhysicsKit::CastRay({-20.0f, 0.1f, 0.2f}, {20.0f, 0.1f, 0.2f}, 0, hits);
  for (int32_t i = 0; i < handle.GetShapeCount() + 1; ++i) handle.GetShapeUserData(i);
  handle.Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    MemoryManager_Startup();
    RQ::ResourceTypes_Init();
    return true;
  }();
  (void)started;
  CollisionTypes_Create();
  CCollisionTypeHandler* handler = CollisionTypes_Handler();
  Check(handler != nullptr, "the handler exists");

  FuzzInput in(data, size);
  for (int call = 0; call < 4096 && !in.Empty(); ++call) {
    const uint8_t op = in.Byte();
    const uint32_t typeKey = kFuzzTypes[(op >> 3) % 6];
    switch (op % 6) {
      case 0: {
        // Mostly small counts; now and then one the handler must refuse (above its limit, or
        // negative). Counts up to the limit itself are the unit tests': here they would only
        // spend memory.
        const uint8_t small = in.Byte();
        const int32_t entries = small < 0xF0 ? small % 16
                                             : static_cast<int32_t>((in.Word() | 0x00100000u));
        const RQ::TypeSummaryCount count{entries, -1};
        handler->OnTypeSummary(&typeKey, &count);
        break;
      }
      case 1: handler->OnEntryBegin(&typeKey, FuzzId(in)); break;
      case 2:
      case 3: {
        const uint32_t key = kFuzzFieldKeys[in.Byte() % 20];
        const uint32_t valueCount = in.Byte() % 6;
        std::vector<uint32_t> words = {key, 8u, valueCount * 4};
        for (uint32_t i = 0; i < valueCount; ++i) {
          // Small values (counts, ids); now and then a float, or a count above the limit.
          const uint8_t small = in.Byte();
          words.push_back(small < 0xC0 ? small % 8
                          : small < 0xE0 ? in.Word() | 0x00100000u
                                         : in.Word() | 0x3F000000u);
        }
        std::vector<uint8_t> bytes(words.size() * 4);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        const RQ::FieldRecord* field = reinterpret_cast<const RQ::FieldRecord*>(bytes.data());
        handler->OnField(&typeKey, FuzzId(in), &field);
        break;
      }
      case 4: handler->OnEntryEnd(&typeKey, FuzzId(in)); break;
      default: {
        const uint8_t what = in.Byte();
        if (what % 4 == 0) CollisionTypes_Clear();
        if (what % 4 == 1) FuzzBuildBody(FuzzId(in), 0.5f + (in.Byte() % 4));
        break;
      }
    }
    FuzzCheckHandler(*handler);
  }
  CollisionTypes_Destroy();
  return 0;
}
