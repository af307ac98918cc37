/*
 * Collects a level's occluder entries into a fixed array inside one handler object. An entry
 * passes through OnEntryBegin, OnField and OnEntryEnd in that order; open_ carries the accept
 * decision between them, and count_ is both the number of finished records and the slot being
 * filled. The registration functions own the handler through gOccluderHandler, which is null
 * outside their span.
 */
#include "object/compartments/occluders.h"

#include <new>

#include "engine/name_hash.h"
#include "object/compartments/partition_tree.h"
#include "platform/print.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace {

constexpr const char* kOccluderTypeName = "SphericalCardOccluderType";

CSphericalCardOccluderType* gOccluderHandler = nullptr;

void OccluderReadVector(const RQ::FieldRecord* field, float* out) {
  for (uint32_t i = 0; i < 3; ++i) out[i] = RQ::Field::GetFloat(field, i);
}

}  // namespace

bool CSphericalCardOccluderType::OnEntryBegin(const uint32_t*, uint32_t) {
  // The handler holds 25 records: further ones are skipped whole, and counted.
  open_ = count_ < kMaxSphericalCardOccluders;
  if (!open_) {
    // The post-increment limits the alert to the first refusal after a type summary: 27 entries
    // give one alert and dropped_ == 2.
    if (dropped_++ == 0) {
      PRINT_alert("SphericalCardOccluderType: more than %d occluders in the level; the rest are dropped\n",
                  kMaxSphericalCardOccluders);
    }
  }
  return open_;
}

void CSphericalCardOccluderType::OnField(const uint32_t*, uint32_t, const RQ::FieldRecord* const* fieldRef) {
  if (!open_) return;
  const RQ::FieldRecord* field = *fieldRef;
  // The entry is written straight into slot count_, which Count() does not cover until OnEntryEnd
  // advances it. The open_ test above keeps the index at 24 or lower.
  SphericalCardOccluder& record = records_[count_];
  using RQ::Field::GetFloat;
  switch (RQ::Field::GetKey(field)) {
    case OccluderField::kPosition: OccluderReadVector(field, record.position); break;
    case OccluderField::kRadius: record.radius = GetFloat(field, 0); break;
    case OccluderField::kScalarA: record.scalarA = GetFloat(field, 0); break;
    case OccluderField::kScalarB: record.scalarB = GetFloat(field, 0); break;
    case OccluderField::kVectorA: OccluderReadVector(field, record.vectorA); break;
    case OccluderField::kScalarC: record.scalarC = GetFloat(field, 0); break;
    case OccluderField::kScalarD: record.scalarD = GetFloat(field, 0); break;
    case OccluderField::kVectorB: OccluderReadVector(field, record.vectorB); break;
    case OccluderField::kFlagA: record.flagA = RQ::Field::GetUInt(field, 0) != 0; break;
    case OccluderField::kFlagB: record.flagB = RQ::Field::GetUInt(field, 0) != 0; break;
    case OccluderField::kFlagC: record.flagC = RQ::Field::GetUInt(field, 0) != 0; break;
    default: break;
  }
}

// Accepting the entry that fills records_[24] raises count_ to 25, so the next OnEntryBegin fails
// its 25 < 25 test. Clearing open_ makes stray fields between entries do nothing.
void CSphericalCardOccluderType::OnEntryEnd(const uint32_t*, uint32_t) {
  if (open_) ++count_;
  open_ = false;
}

// Zeroing dropped_ also lets the alert print again for the new data.
bool CSphericalCardOccluderType::OnTypeSummary(const uint32_t*, const RQ::TypeSummaryCount*) {
  count_ = 0;
  dropped_ = 0;
  return true;
}

void SphericalCardOccluderType_Register() {
  PartitionNodes_Register();
  // A repeated call keeps the existing handler; only the node registration above runs again.
  if (gOccluderHandler != nullptr) return;
  void* block = PoolAlloc(kPoolGame, "", static_cast<int32_t>(sizeof(CSphericalCardOccluderType)), 0,
                          alignof(CSphericalCardOccluderType));
  if (block == nullptr) {
    PRINT_alert("SphericalCardOccluderType: no room for the handler: occluders are not read\n");
    return;
  }
  // The pool hands out raw memory, so the object is constructed in place. Unregister mirrors this
  // with an explicit destructor call and PoolFree, not delete.
  gOccluderHandler = new (block) CSphericalCardOccluderType();
  const RQ::NameKey key(kOccluderTypeName);
  if (!RQ::ResourceTypes_Register(gOccluderHandler, &key)) {
    PRINT_alert("SphericalCardOccluderType: not registered (no type registry)\n");
  }
}

void SphericalCardOccluderType_Unregister() {
  if (gOccluderHandler == nullptr) return;
  const RQ::NameKey key(kOccluderTypeName);
  // The registry must let go of the handler before its memory is freed, or it would keep a
  // dangling pointer.
  RQ::ResourceTypes_Unregister(&key);
  gOccluderHandler->~CSphericalCardOccluderType();
  PoolFree(kPoolGame, gOccluderHandler);
  gOccluderHandler = nullptr;
}

void ResetOccluders() {
  if (gOccluderHandler != nullptr) gOccluderHandler->Reset();
}

CSphericalCardOccluderType* SphericalCardOccluderType_Handler() { return gOccluderHandler; }
