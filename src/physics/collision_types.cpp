/*
 * Builds the level's collision compounds from callbacks of the resource stream. A type summary
 * reserves a block of records, the begin of an entry takes one and opens it, fields fill the open
 * record, and the end of the entry closes it. A primitive is linked to its compound at its own
 * end, by id, so the compound's entry has to end first, and its count fields decide how many
 * primitives it can link. Lists inside the records come from the same pool as the blocks and have
 * to be freed before them.
 */
#include "physics/collision_types.h"

#include <new>

#include "physics/surface_materials.h"
#include "platform/print.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

using PhysicsKit::CollisionList;
using PhysicsKit::CollisionPrimitive;
using PhysicsKit::CollisionPrimitiveKind;
using PhysicsKit::CollisionVector4;
using PhysicsKit::CustomCollisionDefinition;

namespace {

constexpr uint32_t kCollisionListAlignment = 16;

// Gives the block back only when the list owns it, then resets the list. No record destructors
// run, so lists held inside the records must have been freed already.
template <typename T>
void CollisionListFree(CollisionList<T>& list) {
  if (list.ownsMemory != 0) PoolFree(kPoolPhysics, list.data);
  list = CollisionList<T>{};
}

// Frees the old array, then takes room for `count` records; false (an empty list) when the
// count is above the limit or the pool cannot give the block.
template <typename T>
bool CollisionListReserve(CollisionList<T>& list, uint32_t count) {
  // Happens before the count is looked at, so even a refused or zero count drops the records
  // stored earlier.
  CollisionListFree(list);
  if (count == 0) return true;
  if (count > kMaxCollisionCount) {
    PRINT_alert("CollisionTypes: a count of %u is above the limit of %u: refused\n", count,
                kMaxCollisionCount);
    return false;
  }
  // With the count held to 65536 the size fits an int32_t for any record below 32768 bytes; 65536
  // records of 16 bytes take 1048576.
  const int32_t bytes = static_cast<int32_t>(count * sizeof(T));
  void* block = PoolAlloc(kPoolPhysics, "", bytes, 0, kCollisionListAlignment);
  if (block == nullptr) {
    PRINT_alert("CollisionTypes: no room for %u records of %zu bytes: refused\n", count,
                sizeof(T));
    return false;
  }
  list.data = static_cast<T*>(block);
  list.capacity = static_cast<int32_t>(count);
  list.ownsMemory = 1;
  return true;
}

// Stores the record while the list has room; a record beyond the capacity is dropped.
template <typename T>
T* CollisionListAppend(CollisionList<T>& list, const T& record) {
  if (list.data == nullptr || list.count >= list.capacity) return nullptr;
  // The pool block is raw memory, so the record is constructed in place. The array never grows,
  // which keeps the returned address valid until the list is freed.
  return new (&list.data[list.count++]) T(record);
}

// The result doubles as the index into primitives_. The compound key gives -1 like an unknown one,
// so callers test for it beforehand.
int32_t CollisionKindOfType(uint32_t typeKey) {
  switch (typeKey) {
    case kBoxCollisionTypeKey: return static_cast<int32_t>(CollisionPrimitiveKind::kBox);
    case kSphereCollisionTypeKey: return static_cast<int32_t>(CollisionPrimitiveKind::kSphere);
    case kCapsuleCollisionTypeKey: return static_cast<int32_t>(CollisionPrimitiveKind::kCapsule);
    case kConvexHullCollisionTypeKey: return static_cast<int32_t>(CollisionPrimitiveKind::kHull);
    default: return -1;
  }
}

const char* const kCollisionTypeNames[5] = {"CustomCollisionType", "BoxCollisionType",
                                            "SphereCollisionType", "CapsuleCollisionType",
                                            "ConvexHullCollisionType"};

CollisionList<CollisionPrimitive*>& CollisionKindList(CustomCollisionDefinition& definition,
                                                      CollisionPrimitiveKind kind) {
  switch (kind) {
    case CollisionPrimitiveKind::kBox: return definition.boxes;
    case CollisionPrimitiveKind::kSphere: return definition.spheres;
    case CollisionPrimitiveKind::kCapsule: return definition.capsules;
    case CollisionPrimitiveKind::kHull: break;
  }
  return definition.hulls;
}

CCollisionTypeHandler* gCollisionTypeHandler = nullptr;

}  // namespace

// --- record store -----------------------------------------------------------------------------

template <typename T>
bool CollisionRecordStore<T>::Reserve(int32_t count) {
  if (count <= 0) return count == 0;
  CollisionList<T> block;
  if (!CollisionListReserve(block, static_cast<uint32_t>(count))) return false;
  // Only the descriptor is copied; when blocks_ grows, the records stay at their pool address and
  // pointers to them hold.
  blocks_.push_back(block);
  return true;
}

template <typename T>
T* CollisionRecordStore<T>::Append() {
  for (CollisionList<T>& block : blocks_) {
    if (T* record = CollisionListAppend(block, T{})) return record;
  }
  return nullptr;
}

template <typename T>
int32_t CollisionRecordStore<T>::Count() const {
  int32_t count = 0;
  for (const CollisionList<T>& block : blocks_) count += block.count;
  return count;
}

template <typename T>
int32_t CollisionRecordStore<T>::Capacity() const {
  int32_t capacity = 0;
  for (const CollisionList<T>& block : blocks_) capacity += block.capacity;
  return capacity;
}

template <typename T>
T* CollisionRecordStore<T>::At(int32_t index) const {
  if (index < 0) return nullptr;
  for (const CollisionList<T>& block : blocks_) {
    // Each block takes its filled records off the index: with 3 and 2 records, index 4 becomes 1
    // in the second block. Spare capacity is skipped, and an index past the last record ends in
    // null.
    if (index < block.count) return &block.data[index];
    index -= block.count;
  }
  return nullptr;
}

template <typename T>
void CollisionRecordStore<T>::Clear() {
  for (CollisionList<T>& block : blocks_) CollisionListFree(block);
  blocks_.clear();
}

// The member functions are defined in this source file, so other sources can link only against the
// instantiations named here.
template class CollisionRecordStore<CustomCollisionDefinition>;
template class CollisionRecordStore<CollisionPrimitive>;

// --- handler ----------------------------------------------------------------------------------

CCollisionTypeHandler::CCollisionTypeHandler() {
  for (int i = 0; i < 5; ++i) {
    const RQ::NameKey key(kCollisionTypeNames[i]);
    registered_[i] = RQ::ResourceTypes_Register(this, &key);
    if (!registered_[i]) {
      PRINT_alert("CollisionTypes: %s is not registered (no type registry)\n",
                  kCollisionTypeNames[i]);
    }
  }
}

CCollisionTypeHandler::~CCollisionTypeHandler() {
  // The stores' own destructors free just the blocks; the lists inside the records would be lost
  // without this call.
  Clear();
  for (int i = 0; i < 5; ++i) {
    const RQ::NameKey key(kCollisionTypeNames[i]);
    if (registered_[i]) RQ::ResourceTypes_Unregister(&key);
  }
}

bool CCollisionTypeHandler::OnTypeSummary(const uint32_t* typeKey,
                                          const RQ::TypeSummaryCount* count) {
  const int32_t entries = count->entries;
  // The sign is tested before the cast, which would turn -1 into 4294967295. A refused count still
  // returns true: the stream goes on, and this type's entries get only the room left in earlier
  // blocks.
  if (entries < 0 || static_cast<uint32_t>(entries) > kMaxCollisionCount) {
    PRINT_alert("CollisionTypes: a summary of %d entries for type 0x%08x is refused\n", entries,
                *typeKey);
    return true;
  }
  // A block the pool cannot give refuses the stream.
  if (*typeKey == kCustomCollisionTypeKey) return definitions_.Reserve(entries);
  const int32_t kind = CollisionKindOfType(*typeKey);
  // A type that is none of the five is accepted without a block; the test also keeps -1 from being
  // used as an index.
  return kind < 0 || primitives_[kind].Reserve(entries);
}

bool CCollisionTypeHandler::OnEntryBegin(const uint32_t* typeKey, uint32_t) {
  // Closed first, so that a refused entry leaves nothing open and OnField drops its fields.
  openTypeKey_ = 0;
  openDefinition_ = nullptr;
  openPrimitive_ = nullptr;
  if (*typeKey == kCustomCollisionTypeKey) {
    openDefinition_ = definitions_.Append();
    if (openDefinition_ == nullptr) return false;
    openDefinition_->ownsLists = 1;
  } else {
    const int32_t kind = CollisionKindOfType(*typeKey);
    if (kind < 0) return false;
    openPrimitive_ = primitives_[kind].Append();
    if (openPrimitive_ == nullptr) return false;
    openPrimitive_->kind = static_cast<CollisionPrimitiveKind>(kind);
    // Only hulls get lists of their own, for vertices and planes; FreeRecordLists goes by this
    // flag.
    openPrimitive_->ownsLists = openPrimitive_->kind == CollisionPrimitiveKind::kHull ? 1 : 0;
  }
  // Set last: a nonzero key means that the entry was accepted and one of the two pointers is set.
  openTypeKey_ = *typeKey;
  return true;
}

void CCollisionTypeHandler::OnField(const uint32_t* typeKey, uint32_t,
                                    const RQ::FieldRecord* const* field) {
  // Only inside an accepted entry of that type: a field never reaches another record.
  if (openTypeKey_ == 0 || *typeKey != openTypeKey_) return;
  if (openDefinition_ != nullptr) ApplyToDefinition(*openDefinition_, *field);
  if (openPrimitive_ != nullptr) ApplyToPrimitive(*openPrimitive_, *field);
}

void CCollisionTypeHandler::ApplyToDefinition(CustomCollisionDefinition& definition,
                                              const RQ::FieldRecord* field) {
  CollisionList<CollisionPrimitive*>* list = nullptr;
  switch (RQ::Field::GetKey(field)) {
    case CollisionField::kBoxCount: list = &definition.boxes; break;
    case CollisionField::kSphereCount: list = &definition.spheres; break;
    case CollisionField::kCapsuleCount: list = &definition.capsules; break;
    case CollisionField::kHullCount: list = &definition.hulls; break;
    default: return;
  }
  const uint32_t count = RQ::Field::GetUInt(field, 0);
  // A zero count leaves the list alone. If the reserve fails, the list stays empty and primitives
  // of that kind are not linked.
  if (count > 0) CollisionListReserve(*list, count);
}

// Fields common to all kinds are stored for any primitive, while dimensions and hull data count
// only for the kinds that use them: a radius sent for a box is ignored.
void CCollisionTypeHandler::ApplyToPrimitive(CollisionPrimitive& primitive,
                                             const RQ::FieldRecord* field) {
  using RQ::Field::GetFloat;
  using RQ::Field::GetInt;
  using RQ::Field::GetUInt;
  const CollisionPrimitiveKind kind = primitive.kind;
  const bool box = kind == CollisionPrimitiveKind::kBox;
  const bool sphere = kind == CollisionPrimitiveKind::kSphere;
  const bool capsule = kind == CollisionPrimitiveKind::kCapsule;
  const bool hull = kind == CollisionPrimitiveKind::kHull;
  switch (RQ::Field::GetKey(field)) {
    case CollisionField::kDefinitionId: primitive.definitionId = GetUInt(field, 0); break;
    case CollisionField::kTag: primitive.tag = GetInt(field, 0); break;
    case CollisionField::kValueB: primitive.valueB = GetInt(field, 0); break;
    case CollisionField::kMaterial: {
      const uint32_t nameHash = GetUInt(field, 0);
      if (nameHash != 0) primitive.surfaceMaterial = SurfaceMaterial_FromName(nameHash);
      break;
    }
    case CollisionField::kValueC: primitive.valueC = GetInt(field, 0); break;
    case CollisionField::kPosition:
      for (uint32_t i = 0; i < 3; ++i) primitive.position[i] = GetFloat(field, i);
      primitive.position[3] = 0.0f;
      break;
    case CollisionField::kRotation:
      for (uint32_t i = 0; i < 3; ++i) primitive.rotation[i] = GetFloat(field, i);
      // The game's quaternions reach the kit with w negated.
      primitive.rotation[3] = -GetFloat(field, 3);
      break;
    case CollisionField::kWidth:
      if (box) primitive.width = GetFloat(field, 0);
      break;
    case CollisionField::kHeight:
      if (box) primitive.height = GetFloat(field, 0);
      break;
    case CollisionField::kLength:
      if (box || capsule) primitive.length = GetFloat(field, 0);
      break;
    case CollisionField::kRadius:
      if (sphere || capsule) primitive.radius = GetFloat(field, 0);
      break;
    case CollisionField::kVertexCount:
      // Has to arrive before the vertices: without room they are dropped, and a repeated count
      // throws away those already stored. The plane count works the same way.
      if (hull) CollisionListReserve(primitive.vertices, GetUInt(field, 0));
      break;
    case CollisionField::kPlaneCount:
      if (hull) CollisionListReserve(primitive.planes, GetUInt(field, 0));
      break;
    case CollisionField::kVertex:
      if (hull) {
        CollisionListAppend(primitive.vertices,
                            CollisionVector4{{GetFloat(field, 0), GetFloat(field, 1),
                                              GetFloat(field, 2), 0.0f}});
      }
      break;
    case CollisionField::kPlane:
      if (hull) {
        CollisionListAppend(primitive.planes,
                            CollisionVector4{{GetFloat(field, 0), GetFloat(field, 1),
                                              GetFloat(field, 2), -GetFloat(field, 3)}});
      }
      break;
    default: break;
  }
}

void CCollisionTypeHandler::OnEntryEnd(const uint32_t* typeKey, uint32_t entryKey) {
  if (openTypeKey_ == 0 || *typeKey != openTypeKey_) return;
  // Until this point the compound keeps its default id, so primitives that end earlier do not find
  // it and are not linked afterwards.
  if (openDefinition_ != nullptr) openDefinition_->definitionId = entryKey;
  if (openPrimitive_ != nullptr) {
    CustomCollisionDefinition* owner = FindStoredDefinition(openPrimitive_->definitionId);
    // A primitive without its compound stays in its type list only; one past the compound's
    // count is not linked.
    if (owner != nullptr) {
      CollisionListAppend(CollisionKindList(*owner, openPrimitive_->kind), openPrimitive_);
    }
  }
  openTypeKey_ = 0;
  openDefinition_ = nullptr;
  openPrimitive_ = nullptr;
}

CustomCollisionDefinition* CCollisionTypeHandler::FindStoredDefinition(
    uint32_t definitionId) const {
  // A linear search that runs once per primitive entry. With duplicate ids the first compound
  // takes every link.
  const int32_t count = definitions_.Count();
  for (int32_t i = 0; i < count; ++i) {
    CustomCollisionDefinition* definition = definitions_.At(i);
    if (definition->definitionId == definitionId) return definition;
  }
  return nullptr;
}

const CustomCollisionDefinition* CCollisionTypeHandler::FindDefinition(
    uint32_t definitionId) const {
  return FindStoredDefinition(definitionId);
}

// Frees what the records point at while the blocks holding them still exist. The compounds' lists
// hold only addresses, so the primitives themselves are not touched.
void CCollisionTypeHandler::FreeRecordLists() {
  for (int32_t i = 0, n = definitions_.Count(); i < n; ++i) {
    CustomCollisionDefinition* definition = definitions_.At(i);
    if (definition->ownsLists == 0) continue;
    CollisionListFree(definition->boxes);
    CollisionListFree(definition->spheres);
    CollisionListFree(definition->capsules);
    CollisionListFree(definition->hulls);
  }
  // OnEntryBegin sets ownsLists for no other primitive kind, so only the hull store is walked.
  auto& hulls = primitives_[static_cast<uint32_t>(CollisionPrimitiveKind::kHull)];
  for (int32_t i = 0, n = hulls.Count(); i < n; ++i) {
    CollisionPrimitive* hull = hulls.At(i);
    if (hull->ownsLists == 0) continue;
    CollisionListFree(hull->vertices);
    CollisionListFree(hull->planes);
  }
}

// The order matters: inner lists, then blocks, since the list descriptors live in the blocks.
// Closing the open entry keeps later fields from writing into freed memory, and every pointer
// handed out by FindDefinition ends here.
void CCollisionTypeHandler::Clear() {
  FreeRecordLists();
  definitions_.Clear();
  for (auto& store : primitives_) store.Clear();
  openTypeKey_ = 0;
  openDefinition_ = nullptr;
  openPrimitive_ = nullptr;
}

// --- module -----------------------------------------------------------------------------------

void CollisionTypes_Create() {
  if (gCollisionTypeHandler != nullptr) return;
  void* block = PoolAlloc(kPoolSystem, "", static_cast<int32_t>(sizeof(CCollisionTypeHandler)),
                          0, alignof(CCollisionTypeHandler));
  // Without room for the handler the finder is not installed either, and
  // CollisionTypes_FindDefinition answers null.
  if (block == nullptr) {
    PRINT_alert("CollisionTypes: no room for the handler: collision definitions are not read\n");
    return;
  }
  gCollisionTypeHandler = new (block) CCollisionTypeHandler();
  PhysicsKit::SetCollisionDefinitionFinder(&CollisionTypes_FindDefinition);
}

void CollisionTypes_Destroy() {
  if (gCollisionTypeHandler == nullptr) return;
  // The finder goes first, so that the kit has no way into a handler being torn down. The
  // destructor is called by hand because the object was built with placement new, and its memory
  // returns to the pool it came from.
  PhysicsKit::SetCollisionDefinitionFinder(nullptr);
  gCollisionTypeHandler->~CCollisionTypeHandler();
  PoolFree(kPoolSystem, gCollisionTypeHandler);
  gCollisionTypeHandler = nullptr;
}

void CollisionTypes_Clear() {
  if (gCollisionTypeHandler != nullptr) gCollisionTypeHandler->Clear();
}

// The result points into the handler's blocks and is valid only until the next
// CollisionTypes_Clear or CollisionTypes_Destroy.
const CustomCollisionDefinition* CollisionTypes_FindDefinition(uint32_t definitionId) {
  if (gCollisionTypeHandler == nullptr) return nullptr;
  return gCollisionTypeHandler->FindDefinition(definitionId);
}

CCollisionTypeHandler* CollisionTypes_Handler() { return gCollisionTypeHandler; }
