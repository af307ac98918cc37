#pragma once

// The collision definitions a level's resource stream carries, as five data types: compounds
// ("CustomCollisionType") and the boxes, spheres, capsules and convex hulls that name their
// compound by its entry id. One handler reads them all and keeps them until the level is torn
// down (CollisionTypes_Clear); the body builder of the physics kit finds the compounds through
// the finder installed here. Main thread only.
//
// Records never move once stored, since compounds point at their primitives: each type summary
// adds a block of that many records beside the earlier ones, and an entry past the announced
// capacity is refused (its fields never reach a neighbour). Counts above kMaxCollisionCount are
// refused with one line, as is a block that the PHYSICS pool cannot give.

#include <cstdint>
#include <vector>

#include "engine/resource_types.h"
#include "physics_kit/collision_definition.h"

// The data-type keys (the name hashes of the type names).
constexpr uint32_t kCustomCollisionTypeKey = 0xdd81502bu;
constexpr uint32_t kBoxCollisionTypeKey = 0x5f48a6ceu;
constexpr uint32_t kSphereCollisionTypeKey = 0x4b98dbdbu;
constexpr uint32_t kCapsuleCollisionTypeKey = 0xa88b1bc9u;
constexpr uint32_t kConvexHullCollisionTypeKey = 0x85db81d2u;

// The field keys.
namespace CollisionField {
constexpr uint32_t kBoxCount = 0x8a72039fu;      // compound: capacity of its box list
constexpr uint32_t kSphereCount = 0xad843a07u;   // compound: sphere list
constexpr uint32_t kCapsuleCount = 0xb66e2cf6u;  // compound: capsule list
constexpr uint32_t kHullCount = 0x8cf32744u;     // compound: hull list
constexpr uint32_t kDefinitionId = 0x11f75418u;  // primitive: its compound's entry id
constexpr uint32_t kTag = 0x0389b783u;
constexpr uint32_t kValueB = 0x79c2e90eu;
constexpr uint32_t kMaterial = 0x6d08866du;  // a material name hash; 0 leaves the field alone
constexpr uint32_t kValueC = 0x419d66a4u;
constexpr uint32_t kPosition = 0x462ce4f5u;  // x, y, z
constexpr uint32_t kRotation = 0x297c98f1u;  // x, y, z, w; stored with w negated
constexpr uint32_t kWidth = 0x8c1a452fu;     // box
constexpr uint32_t kHeight = 0xf54de50fu;    // box
constexpr uint32_t kLength = 0x017d9eb2u;    // box, capsule
constexpr uint32_t kRadius = 0x3b7c6e5au;    // sphere, capsule
constexpr uint32_t kVertexCount = 0x2a8562fau;  // hull: capacity of its vertex list
constexpr uint32_t kPlaneCount = 0x8862c4e4u;   // hull: capacity of its plane list
constexpr uint32_t kVertex = 0xe9f17935u;       // hull: appends {x, y, z, 0}
constexpr uint32_t kPlane = 0xc1b32d80u;        // hull: appends {nx, ny, nz, -d}
}  // namespace CollisionField

// The largest count a summary or a count field may announce.
constexpr uint32_t kMaxCollisionCount = 65536;

// The records of one type, in blocks that never move.
template <typename T>
class CollisionRecordStore {
 public:
  CollisionRecordStore() = default;
  CollisionRecordStore(const CollisionRecordStore&) = delete;
  CollisionRecordStore& operator=(const CollisionRecordStore&) = delete;
  ~CollisionRecordStore() { Clear(); }

  // Adds a block of `count` records; false (and no block) when the pool refuses it.
  bool Reserve(int32_t count);
  // A new default record in the first block with room; null when every block is full.
  T* Append();
  int32_t Count() const;
  int32_t Capacity() const;
  // Storage order: block by block.
  T* At(int32_t index) const;
  // Frees the blocks (the records hold no resources of their own here).
  void Clear();

 private:
  std::vector<PhysicsKit::CollisionList<T>> blocks_;
};

class CCollisionTypeHandler final : public RQ::CResourceTypeHandler {
 public:
  // Registers under the five type keys.
  CCollisionTypeHandler();
  // Frees every record and unregisters.
  ~CCollisionTypeHandler() override;
  CCollisionTypeHandler(const CCollisionTypeHandler&) = delete;
  CCollisionTypeHandler& operator=(const CCollisionTypeHandler&) = delete;

  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override;
  void OnField(const uint32_t* typeKey, uint32_t entryKey,
               const RQ::FieldRecord* const* field) override;
  void OnEntryEnd(const uint32_t* typeKey, uint32_t entryKey) override;
  bool OnTypeSummary(const uint32_t* typeKey, const RQ::TypeSummaryCount* count) override;

  // Frees every list; the next level starts empty.
  void Clear();
  // The first compound with that id in storage order, or null.
  const PhysicsKit::CustomCollisionDefinition* FindDefinition(uint32_t definitionId) const;

  const CollisionRecordStore<PhysicsKit::CustomCollisionDefinition>& Definitions() const {
    return definitions_;
  }
  const CollisionRecordStore<PhysicsKit::CollisionPrimitive>& Primitives(
      PhysicsKit::CollisionPrimitiveKind kind) const {
    return primitives_[static_cast<uint32_t>(kind)];
  }

 private:
  void ApplyToDefinition(PhysicsKit::CustomCollisionDefinition& definition,
                         const RQ::FieldRecord* field);
  void ApplyToPrimitive(PhysicsKit::CollisionPrimitive& primitive, const RQ::FieldRecord* field);
  void FreeRecordLists();
  PhysicsKit::CustomCollisionDefinition* FindStoredDefinition(uint32_t definitionId) const;

  CollisionRecordStore<PhysicsKit::CustomCollisionDefinition> definitions_;
  CollisionRecordStore<PhysicsKit::CollisionPrimitive> primitives_[4];
  // The entry that fields apply to: null outside an accepted entry.
  uint32_t openTypeKey_ = 0;
  PhysicsKit::CustomCollisionDefinition* openDefinition_ = nullptr;
  PhysicsKit::CollisionPrimitive* openPrimitive_ = nullptr;
  bool registered_[5] = {};
};

void CollisionTypes_Create();
void CollisionTypes_Destroy();
// Drops every record read so far; the types stay registered.
void CollisionTypes_Clear();
// The compound with that id, or null (also without a handler).
const PhysicsKit::CustomCollisionDefinition* CollisionTypes_FindDefinition(uint32_t definitionId);
// The handler between create and destroy, else null.
CCollisionTypeHandler* CollisionTypes_Handler();
