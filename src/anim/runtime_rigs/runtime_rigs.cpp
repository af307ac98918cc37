/*
 * Reads a level's rig records into flat arrays, completes them once reading is over, and makes
 * live rigs and collections from them. Type summaries size the arrays, the first record allocates
 * them, and a record is gathered in a staging object and committed at its end. Definitions must
 * precede their points, and definitions and collections must precede the rigs naming them.
 * PrepareRigs then samples animations to place the points and resolves neighbour ids. Live objects
 * hang on the handler's lists, and a dying rig tells its listener, occupant and owning user.
 */
#include "anim/runtime_rigs/runtime_rigs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "anim/anim_context.h"
#include "anim/anim_graph_instance.h"
#include "anim/anim_math.h"
#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/skeleton.h"
#include "engine/math/quaternion.h"
#include "loading/resourcemanager/file_types.h"
#include "object/scene/scene_root.h"
#include "platform/print.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace kc = Kesta::Character;

namespace {

// Null before registration and again before the handler's own destructor runs. The rig destructor
// tests it, because the handler contains a staging rig that dies with it.
CRuntimeRigHandler* gRigHandler = nullptr;

constexpr const char* kRigTypeNames[] = {"RuntimeRigDefinitionType", "RuntimeRigEntryDefinitionType",
                                         "RuntimeRigExitDefinitionType", "RuntimeRigTemplateType",
                                         "RuntimeRigCollectionType", "RuntimeRigInstanceType"};
// Indexed by slot number, unlike the registration list above: here the collection stands before
// the template.
constexpr const char* kRigSlotNames[] = {"RuntimeRigDefinitionType", "RuntimeRigEntryDefinitionType",
                                         "RuntimeRigExitDefinitionType", "RuntimeRigCollectionType",
                                         "RuntimeRigTemplateType", "RuntimeRigInstanceType"};

// Pairs a value read from a record field with the flag bit it sets. The bits of the two tables do
// not overlap, so results can be combined with OR into one flag word.
struct RigBitEntry {
  uint32_t value;
  uint32_t bit;
};
constexpr RigBitEntry kRigKindBits[] = {{0xe4e8e26f, 0x100000}, {0xf36a3367, 0x200000}, {0xb7c04189, 0x400000},
                                        {0xcf2f2659, 0x800000}, {0x38b3b911, 0x1000000}, {0xa93c73d5, 0x2000000},
                                        {0x2a6c22fa, 0x4000000}, {0x3dc166bb, 0x8000000}};
constexpr RigBitEntry kRigVisibilityBits[] = {
    {0xc6d69b23, 0x100},  {0x86a3b578, 0x200},  {0x5786d669, 0x400},   {0x0acefc4c, 0x800},
    {0x8f573569, 0x1000}, {0x0835f7be, 0x2000}, {0x55785c70, 0x4000},  {0xa981a122, 0x8000},
    {0xc3e0a4b3, 0x10000}, {0xda554856, 0x20000}, {0x750b5a10, 0x40000}, {0xcdfc6e09, 0x80000}};

template <size_t N>
uint32_t RigLookupBit(const RigBitEntry (&table)[N], uint32_t value) {
  for (const RigBitEntry& entry : table) {
    if (entry.value == value) return entry.bit;
  }
  // An unknown value gives no bit, so combining it into the flags changes nothing.
  return 0;
}

// Stored as (x, y, z, -w); a zero quaternion becomes the stored identity.
void RigReadRotation(const RQ::FieldRecord* field, float* out4) {
  float q[4];
  for (uint32_t i = 0; i < 4; ++i) q[i] = RQ::Field::GetFloat(field, i);
  if (q[0] == 0.0f && q[1] == 0.0f && q[2] == 0.0f && q[3] == 0.0f) q[3] = 1.0f;
  out4[0] = q[0];
  out4[1] = q[1];
  out4[2] = q[2];
  // Negating w alone gives the opposite turn, up to the sign of the whole quaternion. RigRotate
  // applies stored rotations through the inverse rotation, so the two belong together.
  out4[3] = -q[3];
}

void RigReadPosition(const RQ::FieldRecord* field, float* out3) {
  for (uint32_t i = 0; i < 3; ++i) out3[i] = RQ::Field::GetFloat(field, i);
}

void RigMatrixQuaternion(const RQ::Matrix4& m, float* out4) {
  RQ::Quaternion q;
  q.FromMatrix(m);
  out4[0] = q.x;
  out4[1] = q.y;
  out4[2] = q.z;
  out4[3] = q.w;
}

// Points are row vectors: rows 0 to 2 of the matrix are the axes and elements 12 to 14 the
// translation. Without a turn, (1,0,0) under a translation of (5,0,2) becomes (6,0,2).
void RigTransformPoint(const float* p3, const RQ::Matrix4& m, float* out3) {
  for (int c = 0; c < 3; ++c) out3[c] = p3[0] * m.m[c] + p3[1] * m.m[4 + c] + p3[2] * m.m[8 + c] + m.m[12 + c];
}

template <typename T>
T* RigAllocateArray(uint32_t count) {
  if (count == 0) return nullptr;
  // Counted in 64 bits because the pool takes a signed 32-bit size; a product that wrapped would
  // allocate too small a block. Null means an empty, too large or failed allocation, and
  // AllocateArrays turns it into a capacity of zero.
  const uint64_t bytes = uint64_t{count} * sizeof(T);
  if (bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return nullptr;
  void* block = PoolAlloc(kPoolAi, "", static_cast<int32_t>(bytes), 0, 16);
  if (block == nullptr) return nullptr;
  T* array = static_cast<T*>(block);
  // The pool gives raw memory, so the elements are constructed in place; RigFreeArray destroys
  // them the same way.
  for (uint32_t i = 0; i < count; ++i) ::new (&array[i]) T();
  return array;
}

// The count must be the one the array was allocated with, since that many elements were
// constructed. The caller's pointer becomes null, so a second call does nothing.
template <typename T>
void RigFreeArray(T*& array, uint32_t count) {
  if (array == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) array[i].~T();
  PoolFree(kPoolAi, array);
  array = nullptr;
}

// The owner of the temporary graph instance of the preparation: it answers nothing.
class RigNullOwner final : public AnimGraphOwner {
 public:
  kc::SkeletonInstance* GetSkeletonInstance() override { return nullptr; }
  void GetPosition(float* out3) override { out3[0] = out3[1] = out3[2] = 0.0f; }
  float GetHeading() override { return 0.0f; }
  void SetPosition(const float*) override {}
  void SetHeading(float) override {}
  void GetWorldMatrix(float* out16) override {
    for (int i = 0; i < 16; ++i) out16[i] = 0.0f;
  }
  float GetScriptVariable(uint32_t) override { return 0.0f; }
  int32_t RunStateChoiceScript(const char*, uint32_t, const char*) override { return 0; }
  float EvaluateParameter(const AnimExpressionRecord&, const char*) override { return 0.0f; }
};

}  // namespace

uint32_t RigDefinitionKindBit(uint32_t value) { return RigLookupBit(kRigKindBits, value); }
uint32_t RigVisibilityBit(uint32_t value) { return RigLookupBit(kRigVisibilityBits, value); }

void RigRotate(const float* q, const float* p, float* out) { kc::QuatRotateInverse(out, q, p); }

// The factors swap places on the way into the product: r goes first. Callers pass the placing
// matrix's rotation as q and the record's as r.
void RigCombineRotation(const float* q, const float* r, float* out) { kc::QuatProduct(out, r, q); }

// --- CRuntimeRig ------------------------------------------------------------------------------

CRuntimeRig::~CRuntimeRig() {
  // Remembered searches hold plain pointers to rigs, so none may outlive a rig.
  if (gRigHandler != nullptr) gRigHandler->InvalidateSearchCache();
  if (listener != nullptr) {
    CRigListener* told = listener;
    // Cleared before the call, so a message sent while the listener reacts finds no listener on
    // this dying rig.
    listener = nullptr;
    told->OnRigDestroyed(this);
  }
  if (occupant != nullptr) {
    CRigUser* user = occupant;
    user->RemoveRigFromChain(this);
    // Cleared here as well, because the user leaves the occupant alone when this rig is not on the
    // chain it holds.
    occupant = nullptr;
  }
  if (ownUser != nullptr) {
    CRigUser* user = ownUser;
    ownUser = nullptr;
    user->ForgetDestroyedOwnRig(this);
  }
  UnlinkFromGrid();
  // A record leads to its latest live copy. The link is cut only if it still names this rig, since
  // a newer instance of the same collection may have replaced it. On a record the field points the
  // other way, so records skip this.
  if (record != nullptr && !isRecord && record->record == this) record->record = nullptr;
}

// Being noexcept, a failed allocation makes the new expression yield null without running the
// constructor; that is what the null tests after new rely on.
void* CRuntimeRig::operator new(std::size_t size) noexcept {
  return PoolAlloc(kPoolAi, "", static_cast<int32_t>(size), 0, 16);
}
void CRuntimeRig::operator delete(void* block) noexcept { PoolFree(kPoolAi, block); }

void CRuntimeRig::GetPosition(float* out3) const { std::memcpy(out3, position, sizeof position); }

void CRuntimeRig::GetRotation(float* out4) const { std::memcpy(out4, rotation, sizeof rotation); }

void CRuntimeRig::SetPosition(const float* p) {
  // For a rig with a record, p counts from the record's place: it is turned by the record's
  // rotation and added to its position. An unturned record at (10,0,0) with p (1,2,0) gives
  // (11,2,0).
  if (record != nullptr) {
    float turned[3];
    RigRotate(record->rotation, p, turned);
    for (int i = 0; i < 3; ++i) position[i] = record->position[i] + turned[i];
  } else {
    std::memcpy(position, p, sizeof position);
  }
}

// With a record, m places the collection and the record's offset is added within it; without one,
// m is the rig's own place. The grid link is not touched, so a registered rig must be relinked
// after a move.
void CRuntimeRig::SetTransform(const RQ::Matrix4& m) {
  float q[4];
  RigMatrixQuaternion(m, q);
  if (record != nullptr) {
    RigTransformPoint(record->position, m, position);
    RigCombineRotation(q, record->rotation, rotation);
  } else {
    for (int i = 0; i < 3; ++i) position[i] = m.m[12 + i];
    std::memcpy(rotation, q, sizeof rotation);
  }
}

float CRuntimeRig::GetHeading() const {
  RQ::Matrix4 m;
  RQ::Quaternion(rotation[0], rotation[1], rotation[2], rotation[3]).ToMatrix(m);
  return m.GetHeading();
}

// Moves a definition's points from the rig's frame to where the rig stands. An unturned rig at
// (4,0,0) puts a point at (0,1,0) to (4,1,0). Elements beyond the written count keep their old
// content.
void CRuntimeRig::CollectPoints(const RuntimeRigPoint* points, uint32_t count, uint32_t added,
                                RigPointCandidateList* out) const {
  if (out == nullptr) return;
  // Only the committed points exist; a definition never holds more than the list.
  const uint32_t n = points == nullptr ? 0 : std::min(std::min(count, added), kRigMaxPoints);
  for (uint32_t i = 0; i < n; ++i) {
    const RuntimeRigPoint& point = points[i];
    RigPointCandidate& candidate = out->points[i];
    float turned[3];
    RigRotate(rotation, point.position, turned);
    for (int c = 0; c < 3; ++c) candidate.position[c] = position[c] + turned[c];
    kc::QuatProduct(candidate.rotation, rotation, point.rotation);
    candidate.flags = point.flags;
    candidate.state = point.state;
    candidate.pose = point.pose;
  }
  out->count = n;
}

void CRuntimeRig::GetEntryPoints(RigPointCandidateList* out) const {
  if (out == nullptr) return;
  if (definition == nullptr) {
    out->count = 0;
    return;
  }
  CollectPoints(definition->entries, definition->entryCount, definition->entriesAdded, out);
}

void CRuntimeRig::GetExitPoints(RigPointCandidateList* out) const {
  if (out == nullptr) return;
  if (definition == nullptr) {
    out->count = 0;
    return;
  }
  CollectPoints(definition->exits, definition->exitCount, definition->exitsAdded, out);
}

uint32_t CRuntimeRig::SetFlags(uint32_t mask) {
  const uint32_t old = flags;
  flags |= mask;
  // Tests the mask and not a change, so setting the flag again relinks a moved rig into the cell
  // of its new position.
  if ((mask & RigFlag::kInGrid) != 0) RigGrid_Relink(this);
  return old;
}

uint32_t CRuntimeRig::ClearFlags(uint32_t mask) {
  const uint32_t old = flags;
  flags &= ~mask;
  if ((mask & RigFlag::kInGrid) != 0) UnlinkFromGrid();
  return old;
}

// Swaps the pointer and sends nothing; telling the listener is left to the caller, which gets the
// previous occupant back.
CRigUser* CRuntimeRig::SetOccupant(CRigUser* user) {
  CRigUser* old = occupant;
  occupant = user;
  return old;
}

CRigListener* CRuntimeRig::SetListener(CRigListener* value) {
  CRigListener* old = listener;
  listener = value;
  return old;
}

// Spreads left and right for as long as the neighbours carry a mark and stops at the first without
// one. Marks beyond such a gap stay. In a closed ring the walk ends on returning to this rig.
void CRuntimeRig::ClearChainMarks() {
  flags &= ~RigFlag::kChainMarks;
  for (CRuntimeRig* r = left; r != nullptr && r != this && (r->flags & RigFlag::kChainMarks) != 0; r = r->left) {
    r->flags &= ~RigFlag::kChainMarks;
  }
  for (CRuntimeRig* r = right; r != nullptr && r != this && (r->flags & RigFlag::kChainMarks) != 0; r = r->right) {
    r->flags &= ~RigFlag::kChainMarks;
  }
}

void CRuntimeRig::MarkChain(uint32_t kind) {
  // Kinds 1 to 3 choose one of three mark bits; any other kind marks nothing.
  const uint32_t mark = kind == 1 ? RigFlag::kChainMark1 : kind == 2 ? RigFlag::kChainMark2
                                                            : kind == 3 ? RigFlag::kChainMark3 : 0;
  if (mark == 0 || (flags & mark) != 0) return;
  // Set on this rig before the walks, so that in a closed ring they stop here instead of going
  // round again.
  flags |= mark;
  for (CRuntimeRig* r = left; r != nullptr && (r->flags & mark) == 0; r = r->left) r->flags |= mark;
  for (CRuntimeRig* r = right; r != nullptr && (r->flags & mark) == 0; r = r->right) r->flags |= mark;
}

void CRuntimeRig::SetDefinition(RuntimeRigDefinition* value) {
  definition = value;
  // Adds the new definition's flags; bits brought in by an earlier definition stay set.
  if (value != nullptr) SetFlags(value->flags);
}

// Drops this rig's side of its links; neighbours that point at it are not changed.
void CRuntimeRig::ClearLinks() {
  left = right = nullptr;
  collection = nullptr;
  definition = nullptr;
}

// The rig goes on no list of the handler, so DestroyRig would not find it and the caller has to
// delete it.
CRuntimeRig* CreateBlankRig() {
  CRuntimeRig* rig = new CRuntimeRig();
  if (rig != nullptr) rig->flags |= RigFlag::kRunTime;
  return rig;
}

// --- CRuntimeRigCollection --------------------------------------------------------------------

void* CRuntimeRigCollection::operator new(std::size_t size) noexcept {
  return PoolAlloc(kPoolAi, "", static_cast<int32_t>(size), 0, 16);
}
void CRuntimeRigCollection::operator delete(void* block) noexcept { PoolFree(kPoolAi, block); }

void CRuntimeRigCollection::SetTransform(const RQ::Matrix4& m) {
  for (int i = 0; i < 3; ++i) position[i] = m.m[12 + i];
  float q[4];
  RigMatrixQuaternion(m, q);
  std::memcpy(rotation, q, sizeof rotation);
  // Registration with the grid is put off until the collection first gets a place. ClearFlags
  // below takes the bit from the collection and its rigs, so later moves no longer touch the grid.
  const bool reRegister = (flags & RigFlag::kRegisterAfterMove) != 0;
  for (CRuntimeRig* rig = firstRig; rig != nullptr; rig = rig->nextInCollection) {
    if (reRegister) rig->UnlinkFromGrid();
    // Only rigs made from records are placed relative to the collection.
    if (rig->record != nullptr) {
      RigTransformPoint(rig->record->position, m, rig->position);
      RigCombineRotation(q, rig->record->rotation, rig->rotation);
    }
    if (reRegister) RigGrid_Relink(rig);
  }
  if (reRegister) ClearFlags(RigFlag::kRegisterAfterMove);
}

uint32_t CRuntimeRigCollection::SetFlags(uint32_t mask) {
  const uint32_t old = flags;
  flags |= mask;
  // Passed on to the rigs present now, so the grid flag links them one by one. A rig pushed later
  // does not receive earlier flags.
  for (CRuntimeRig* rig = firstRig; rig != nullptr; rig = rig->nextInCollection) rig->SetFlags(mask);
  return old;
}

uint32_t CRuntimeRigCollection::ClearFlags(uint32_t mask) {
  const uint32_t old = flags;
  flags &= ~mask;
  for (CRuntimeRig* rig = firstRig; rig != nullptr; rig = rig->nextInCollection) rig->ClearFlags(mask);
  return old;
}

void CRuntimeRigCollection::SetListener(CRigListener* value) {
  for (CRuntimeRig* rig = firstRig; rig != nullptr; rig = rig->nextInCollection) rig->SetListener(value);
}

void CRuntimeRigCollection::GetPosition(float* out3) const { std::memcpy(out3, position, sizeof position); }

void CRuntimeRigCollection::SnapCoverRigsToGround() {
  constexpr float kRise = 0.25f, kReach = 2.0f;
  constexpr uint32_t kGroundFilter = 19;
  for (CRuntimeRig* rig = firstRig; rig != nullptr; rig = rig->nextInCollection) {
    if (rig->GetDefinitionType() != RigName::kCover) continue;
    // The ray starts a little above the rig, so one sunk slightly into the ground still finds it.
    // A rig at height 1 is probed from 1.25 down to -0.75; on a miss it stays where it is.
    const float from[3] = {rig->position[0], rig->position[1], rig->position[2] + kRise};
    float hit[3];
    if (RigGrid_ProbeGround(from, kReach, kGroundFilter, hit)) rig->SetPosition(hit);
  }
}

// Rigs go in at the head, so records read as A, B, C are walked as C, B, A. An instance built by
// walking that list and pushing again comes out as A, B, C. One link field means a rig can be in
// one collection at a time.
void CRuntimeRigCollection::PushRig(CRuntimeRig* rig) {
  if (rig == nullptr) return;
  rig->nextInCollection = firstRig;
  firstRig = rig;
}

CRuntimeRig* CRuntimeRigCollection::PopRig() {
  CRuntimeRig* rig = firstRig;
  if (rig != nullptr) {
    firstRig = rig->nextInCollection;
    rig->nextInCollection = nullptr;
  }
  return rig;
}

CRuntimeRig* CRuntimeRigCollection::FindRigById(uint32_t rigId) const {
  for (CRuntimeRig* rig = firstRig; rig != nullptr; rig = rig->nextInCollection) {
    if (rig->id == rigId) return rig;
  }
  return nullptr;
}

CRuntimeRigCollection* CreateCollectionObject() { return new CRuntimeRigCollection(); }

void DeleteCollection(CRuntimeRigCollection* collection) { delete collection; }

void CRigCollectionAnchor::Update(float dt) {
  // The base update comes first, so the rigs follow the matrix it leaves behind.
  CRigAnchorObject::Update(dt);
  if (Rigs() != nullptr) Rigs()->SetTransform(WorldMatrix());
}

// --- RigQuery ---------------------------------------------------------------------------------

RigQuery::RigQuery() : results(resultArray), costs(costArray) {}

// The result pointers must lead to this object's own arrays; copying them as they are would tie
// the copy to the other query's lifetime.
RigQuery::RigQuery(const RigQuery& other) : results(resultArray), costs(costArray) { *this = other; }

RigQuery& RigQuery::operator=(const RigQuery& other) {
  if (this == &other) return *this;
  std::memcpy(centre, other.centre, sizeof centre);
  radius = other.radius;
  outerRadius = other.outerRadius;
  kind = other.kind;
  // The source may be attached to other arrays, so both its capacity and its count are cut to what
  // the own arrays hold before the elements are copied.
  capacity = std::min(other.capacity, kRigQueryCapacity);
  cacheable = other.cacheable;
  count = std::min(other.count, capacity);
  for (uint32_t i = 0; i < count; ++i) {
    resultArray[i] = other.results[i];
    costArray[i] = other.costs[i];
  }
  results = resultArray;
  costs = costArray;
  return *this;
}

// Shares the source's arrays and copies no elements, so the query's results last only as long as
// the source and its content. The assignment operator makes an independent copy.
void AttachResults(RigQuery* query, const RigQuery* source) {
  if (query == nullptr || source == nullptr) return;
  query->capacity = source->capacity;
  query->count = source->count;
  query->results = source->results;
  query->costs = source->costs;
}

// The cursor is left just past a hit, so repeated calls list the matches one after another.
// Without wrapping it ends at the count, and further calls keep answering null.
CRuntimeRig* FindNextOfType(const RigQuery* query, uint32_t* cursor, uint32_t type, bool wrap, uint32_t stopIndex,
                            bool firstPass) {
  if (query == nullptr || cursor == nullptr || query->count == 0) return nullptr;
  const uint32_t count = query->count;
  if (!wrap) {
    for (uint32_t i = *cursor; i < count; ++i) {
      CRuntimeRig* rig = query->results[i];
      if (rig != nullptr && rig->GetDefinitionType() == type) {
        *cursor = i + 1;
        return rig;
      }
    }
    *cursor = std::max(*cursor, count);
    return nullptr;
  }
  // Cyclic, at most one round: a stop index that is never reached must not loop.
  bool first = true;
  for (uint32_t visited = 0; visited < count; ++visited) {
    if (*cursor >= count) *cursor = 0;
    // With firstPass the stop index may be examined once as the starting place. Four results,
    // cursor and stop both 2: the first call may look at 2, 3, 0 and 1, and a later call without
    // firstPass ends on reaching 2.
    if (*cursor == stopIndex && !(first && firstPass)) return nullptr;
    first = false;
    CRuntimeRig* rig = query->results[*cursor];
    *cursor = *cursor + 1 >= count ? 0 : *cursor + 1;
    if (rig != nullptr && rig->GetDefinitionType() == type) return rig;
  }
  return nullptr;
}

// --- CRuntimeRigHandler: reading --------------------------------------------------------------

CRuntimeRigHandler::CRuntimeRigHandler() = default;

// Frees only the skeleton instance; arrays and live objects are given back by Clear, which must
// run before.
CRuntimeRigHandler::~CRuntimeRigHandler() { DestroySkeletonInstance(); }

int CRuntimeRigHandler::SlotOf(uint32_t typeKey) {
  switch (typeKey) {
    case RigTypeKey::kDefinition: return kSlotDefinition;
    case RigTypeKey::kEntry: return kSlotEntry;
    case RigTypeKey::kExit: return kSlotExit;
    case RigTypeKey::kCollection: return kSlotCollection;
    case RigTypeKey::kTemplate: return kSlotTemplate;
    case RigTypeKey::kInstance: return kSlotInstance;
    default: return -1;
  }
}

uint32_t CRuntimeRigHandler::Refused(uint32_t typeKey) const {
  const int slot = SlotOf(typeKey);
  return slot < 0 ? 0 : refused_[slot];
}

void CRuntimeRigHandler::Refuse(int slot, const char* why, uint32_t entryId) {
  // The counter rises with each refusal but only the first of a type is printed, so a damaged
  // level does not flood the log. Refused answers the full number.
  if (refused_[slot]++ == 0) {
    PRINT_alert("WARNING: %s %08x refused: %s (further refusals of this type are not reported)\n",
                kRigSlotNames[slot], entryId, why);
  }
}

// Adds up the announced record counts that later size the arrays. It answers true in every case; a
// refused summary shows in the refusal counter and leaves the earlier total as it was.
bool CRuntimeRigHandler::OnTypeSummary(const uint32_t* typeKey, const RQ::TypeSummaryCount* count) {
  if (typeKey == nullptr || count == nullptr) return true;
  const int slot = SlotOf(*typeKey);
  if (slot < 0) return true;
  if (count->entries < 0) {
    Refuse(slot, "a negative record count", 0);
    return true;
  }
  // The arrays have their final size once the first record has begun, so a later announcement
  // cannot be met.
  if (arraysAllocated_ != 0) {
    Refuse(slot, "announced after the records were read", 0);
    return true;
  }
  // As the other level types: no level holds more; a damaged count must not size the arrays.
  constexpr uint64_t kMostRigRecords = 1u << 16;
  // Summed in 64 bits, so the limit test cannot be fooled by a wrap. With 40000 already announced,
  // 30000 more make 70000 and are refused; 40000 stays.
  const uint64_t grown = uint64_t{announced_[slot]} + static_cast<uint32_t>(count->entries);
  if (grown > kMostRigRecords) {
    Refuse(slot, "more than 65536 records announced", 0);
    return true;
  }
  announced_[slot] = static_cast<uint32_t>(grown);
  // Template and instance rigs share one array, so its size is the sum of both counts.
  if (slot == kSlotTemplate || slot == kSlotInstance) announcedRigs_ = announced_[kSlotTemplate] + announced_[kSlotInstance];
  return true;
}

void CRuntimeRigHandler::AllocateArrays() {
  // Set before anything is allocated, so a failure is not tried again. An array that could not be
  // made gets capacity 0, and the commits then refuse its records.
  arraysAllocated_ = 1;
  definitions_ = RigAllocateArray<RuntimeRigDefinition>(announced_[kSlotDefinition]);
  allocated_[kSlotDefinition] = definitions_ != nullptr ? announced_[kSlotDefinition] : 0;
  entries_ = RigAllocateArray<RuntimeRigPoint>(announced_[kSlotEntry]);
  allocated_[kSlotEntry] = entries_ != nullptr ? announced_[kSlotEntry] : 0;
  exits_ = RigAllocateArray<RuntimeRigPoint>(announced_[kSlotExit]);
  allocated_[kSlotExit] = exits_ != nullptr ? announced_[kSlotExit] : 0;
  collections_ = RigAllocateArray<CRuntimeRigCollection>(announced_[kSlotCollection]);
  allocated_[kSlotCollection] = collections_ != nullptr ? announced_[kSlotCollection] : 0;
  rigs_ = RigAllocateArray<CRuntimeRig>(announcedRigs_);
  allocated_[kSlotRig] = rigs_ != nullptr ? announcedRigs_ : 0;
  // Marks these as records, whose record field leads to a live copy, whereas on a live rig it
  // leads back to the record.
  for (uint32_t i = 0; i < allocated_[kSlotRig]; ++i) rigs_[i].isRecord = true;
}

// Returns the staging objects to their defaults, so a field missing from this record does not
// inherit the previous record's value. The rig and the collection are destroyed and constructed
// again in place. The entry key becomes the id.
void CRuntimeRigHandler::ResetStaging(uint32_t entryId) {
  stagingDefinition_ = RuntimeRigDefinition{};
  stagingEntry_ = RuntimeRigPoint{};
  stagingExit_ = RuntimeRigPoint{};
  stagingRig_.~CRuntimeRig();
  ::new (&stagingRig_) CRuntimeRig();
  stagingCollection_.~CRuntimeRigCollection();
  ::new (&stagingCollection_) CRuntimeRigCollection();
  stagingDefinition_.id = entryId;
  stagingRig_.id = entryId;
  stagingCollection_.id = entryId;
}

bool CRuntimeRigHandler::OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) {
  // Stays false for types this handler does not know, and OnField and OnEntryEnd then ignore the
  // record.
  entryOpen_ = typeKey != nullptr && SlotOf(*typeKey) >= 0;
  if (!entryOpen_) return true;
  // Done at the first rig record, when the announced totals are taken as final.
  if (arraysAllocated_ == 0) AllocateArrays();
  ResetStaging(entryKey);
  return true;
}

void CRuntimeRigHandler::ReadSkeleton(const RQ::FieldRecord* field) {
  // One skeleton serves all definitions: the first one found is used and later ones are passed
  // over.
  if (skeletonInstance_ != nullptr || skeletonBank_ != nullptr) return;
  uint32_t size = 0;
  void* block = FindResourceByName(field, &size);
  if (block == nullptr) return;
  UseSkeleton(kc::RegisterSkeletonData(block, size));
}

void CRuntimeRigHandler::UseSkeleton(const kc::Skeleton* skeleton) {
  // The bank pointer stays set after PrepareRigs has destroyed the instance, so no second skeleton
  // is taken until Clear resets it.
  if (skeleton == nullptr || skeletonInstance_ != nullptr || skeletonBank_ != nullptr) return;
  void* block = PoolAlloc(kPoolAnim, "", static_cast<int32_t>(sizeof(kc::SkeletonInstance)), 0, 16);
  if (block == nullptr) return;
  skeletonBank_ = skeleton;
  skeletonInstance_ = new (block) kc::SkeletonInstance();
  skeletonInstance_->SetSkeleton(skeleton);
  skeletonInstance_->scale = kRigSkeletonScale;
}

void CRuntimeRigHandler::DestroySkeletonInstance() {
  if (skeletonInstance_ == nullptr) return;
  // The instance was constructed in a pool block, so its destructor is called by hand and the
  // block goes back to the same pool.
  skeletonInstance_->~SkeletonInstance();
  PoolFree(kPoolAnim, skeletonInstance_);
  skeletonInstance_ = nullptr;
}

void CRuntimeRigHandler::ReadDefinitionField(const RQ::FieldRecord* field) {
  RuntimeRigDefinition& d = stagingDefinition_;
  switch (RQ::Field::GetKey(field)) {
    case RigField::kType: d.type = static_cast<uint32_t>(RQ::Field::GetInt(field, 0)); break;
    case RigField::kRadius: d.radius = RQ::Field::GetFloat(field, 0); break;
    case RigField::kAnimGraph: d.animGraph = static_cast<uint32_t>(RQ::Field::GetInt(field, 0)); break;
    case RigField::kEntryCount: d.entryCount = RQ::Field::GetUInt(field, 0); break;
    case RigField::kExitCount: d.exitCount = RQ::Field::GetUInt(field, 0); break;
    case RigField::kPlayerCollision:
      if (RQ::Field::GetUInt(field, 0) != 0) d.flags |= RigFlag::kPlayerCollision;
      break;
    case RigField::kKindListA:
    case RigField::kKindListB:
      for (uint32_t i = 0, n = RQ::Field::GetCount(field); i < n; ++i) {
        // The elements of both lists gather in one flag word; a value the table does not know adds
        // nothing.
        d.flags |= RigDefinitionKindBit(RQ::Field::GetUInt(field, i));
      }
      break;
    case RigField::kSkeleton: ReadSkeleton(field); break;
    default: break;
  }
}

void CRuntimeRigHandler::ReadPointField(RuntimeRigPoint* point, const RQ::FieldRecord* field, bool isEntry) {
  switch (RQ::Field::GetKey(field)) {
    case RigField::kRotation: RigReadRotation(field, point->rotation); break;
    case RigField::kPosition: RigReadPosition(field, point->position); break;
    case RigField::kDefinition: point->definitionId = static_cast<uint32_t>(RQ::Field::GetInt(field, 0)); break;
    case RigField::kAnimPose: point->pose = static_cast<uint32_t>(RQ::Field::GetInt(field, 0)); break;
    case RigField::kAnimState: point->state = static_cast<uint32_t>(RQ::Field::GetInt(field, 0)); break;
    case RigField::kRegisterAfterMove:
      // Read for entries alone; the same field on an exit is ignored.
      if (isEntry && RQ::Field::GetUInt(field, 0) != 0) point->flags |= RigFlag::kRegisterAfterMove;
      break;
    default: break;
  }
}

void CRuntimeRigHandler::ReadRigField(const RQ::FieldRecord* field) {
  CRuntimeRig& r = stagingRig_;
  switch (RQ::Field::GetKey(field)) {
    case RigField::kRotation: RigReadRotation(field, r.rotation); break;
    case RigField::kPosition: RigReadPosition(field, r.position); break;
    case RigField::kCollection: r.collectionId = static_cast<uint32_t>(RQ::Field::GetInt(field, 0)); break;
    case RigField::kDefinition: r.definitionId = static_cast<uint32_t>(RQ::Field::GetInt(field, 0)); break;
    case RigField::kNeighbor: {
      // Kept as ids, because the neighbour may not have been read yet; PrepareRigs turns them into
      // pointers. A side that is neither left nor right is ignored.
      const uint32_t neighbour = static_cast<uint32_t>(RQ::Field::GetInt(field, 0));
      const uint32_t side = static_cast<uint32_t>(RQ::Field::GetInt(field, 1));
      if (side == RigName::kLeft) r.leftId = neighbour;
      if (side == RigName::kRight) r.rightId = neighbour;
      break;
    }
    case RigField::kVisibility:
      for (uint32_t i = 0, n = RQ::Field::GetCount(field); i < n; ++i) {
        r.flags |= RigVisibilityBit(RQ::Field::GetUInt(field, i));
      }
      break;
    default: break;
  }
}

void CRuntimeRigHandler::OnField(const uint32_t* typeKey, uint32_t, const RQ::FieldRecord* const* fieldRef) {
  if (!entryOpen_ || typeKey == nullptr || fieldRef == nullptr || *fieldRef == nullptr) return;
  const RQ::FieldRecord* field = *fieldRef;
  switch (*typeKey) {
    case RigTypeKey::kDefinition: ReadDefinitionField(field); break;
    case RigTypeKey::kEntry: ReadPointField(&stagingEntry_, field, true); break;
    case RigTypeKey::kExit: ReadPointField(&stagingExit_, field, false); break;
    case RigTypeKey::kCollection:
      switch (RQ::Field::GetKey(field)) {
        case RigField::kRigCount: stagingCollection_.rigCount = RQ::Field::GetUInt(field, 0); break;
        case RigField::kRadius: stagingCollection_.radius = RQ::Field::GetFloat(field, 0); break;
        case RigField::kRegisterAfterMove:
          if (RQ::Field::GetUInt(field, 0) != 0) stagingCollection_.flags |= RigFlag::kRegisterAfterMove;
          break;
        default: break;
      }
      break;
    case RigTypeKey::kTemplate:
    case RigTypeKey::kInstance: ReadRigField(field); break;
    default: break;
  }
}

void CRuntimeRigHandler::OnEntryEnd(const uint32_t* typeKey, uint32_t) {
  if (!entryOpen_ || typeKey == nullptr) return;
  // Closed before the commit, so a record is committed once even if its end is reported again.
  entryOpen_ = false;
  switch (*typeKey) {
    case RigTypeKey::kDefinition: AddDefinition(); break;
    case RigTypeKey::kEntry: AddEntry(); break;
    case RigTypeKey::kExit: AddExit(); break;
    case RigTypeKey::kCollection: AddCollection(); break;
    case RigTypeKey::kTemplate:
      // Both rig types are read by the same code; this bit tells them apart and lets AddRig charge
      // a refusal to the right type.
      stagingRig_.flags |= RigFlag::kTemplate;
      AddRig();
      break;
    case RigTypeKey::kInstance:
      stagingRig_.flags |= RigFlag::kInstance;
      AddRig();
      break;
    default: break;
  }
}

// --- commits ----------------------------------------------------------------------------------

bool CRuntimeRigHandler::AddDefinition() {
  const RuntimeRigDefinition& d = stagingDefinition_;
  if (committed_[kSlotDefinition] >= allocated_[kSlotDefinition]) {
    Refuse(kSlotDefinition, "more records than announced", d.id);
    return true;
  }
  // A candidate list has room for this many points, and CollectPoints copies a definition's points
  // into one.
  if (d.entryCount > kRigMaxPoints || d.exitCount > kRigMaxPoints) {
    Refuse(kSlotDefinition, "more than 16 entry or exit points", d.id);
    return true;
  }
  // The definition claims room for its points now, before they are read. With 10 entries allocated
  // and 8 claimed, a definition wanting 3 is refused whole.
  if (uint64_t{committed_[kSlotEntry]} + d.entryCount > allocated_[kSlotEntry] ||
      uint64_t{committed_[kSlotExit]} + d.exitCount > allocated_[kSlotExit]) {
    Refuse(kSlotDefinition, "its points pass the announced points", d.id);
    return true;
  }
  // Each definition owns a run of consecutive points: one with 2 entries and the next with 3 get
  // runs starting at 0 and 2, and the following run starts at 5. The committed point counts
  // therefore mean claimed places, not filled ones.
  RuntimeRigDefinition& slot = definitions_[committed_[kSlotDefinition]++];
  slot = d;
  slot.entries = nullptr;
  slot.exits = nullptr;
  // Counts the places filled so far; until a point arrives its place holds a default one, which
  // CollectPoints and PrepareRigs skip by using this number.
  slot.entriesAdded = slot.exitsAdded = 0;
  if (slot.entryCount != 0) {
    slot.entries = &entries_[committed_[kSlotEntry]];
    committed_[kSlotEntry] += slot.entryCount;
  }
  if (slot.exitCount > 0) {
    slot.exits = &exits_[committed_[kSlotExit]];
    committed_[kSlotExit] += slot.exitCount;
  }
  return true;
}

bool CRuntimeRigHandler::AddPoint(bool isExit) {
  const RuntimeRigPoint& staged = isExit ? stagingExit_ : stagingEntry_;
  const int slot = isExit ? kSlotExit : kSlotEntry;
  // Finds the definition by id among those already committed, so a point read before its
  // definition is refused.
  RuntimeRigDefinition* d = FindDefinition(staged.definitionId);
  if (d == nullptr) {
    Refuse(slot, "its definition is unknown", staged.definitionId);
    return true;
  }
  uint32_t& added = isExit ? d->exitsAdded : d->entriesAdded;
  const uint32_t count = isExit ? d->exitCount : d->entryCount;
  RuntimeRigPoint* run = isExit ? d->exits : d->entries;
  if (run == nullptr || added >= count) {
    Refuse(slot, "its definition's points are all there", staged.definitionId);
    return true;
  }
  // Fills the run in reading order. The run belongs to this definition alone, so points of several
  // definitions may arrive mixed.
  RuntimeRigPoint& point = run[added++];
  point = staged;
  point.definition = d;
  return true;
}

bool CRuntimeRigHandler::AddEntry() { return AddPoint(false); }
bool CRuntimeRigHandler::AddExit() { return AddPoint(true); }

// Takes over the fields a collection record can carry; its rigs are pushed one by one by AddRig.
bool CRuntimeRigHandler::AddCollection() {
  if (committed_[kSlotCollection] >= allocated_[kSlotCollection]) {
    Refuse(kSlotCollection, "more records than announced", stagingCollection_.id);
    return true;
  }
  CRuntimeRigCollection& slot = collections_[committed_[kSlotCollection]++];
  slot.id = stagingCollection_.id;
  slot.flags = stagingCollection_.flags;
  slot.radius = stagingCollection_.radius;
  slot.rigCount = stagingCollection_.rigCount;
  return true;
}

bool CRuntimeRigHandler::AddRig() {
  const CRuntimeRig& staged = stagingRig_;
  const int slot = (staged.flags & RigFlag::kTemplate) != 0 ? kSlotTemplate : kSlotInstance;
  if (committed_[kSlotRig] >= allocated_[kSlotRig]) {
    Refuse(slot, "more records than announced", staged.id);
    return true;
  }
  // Both must have been committed before the rig, which keeps direct pointers to them. The
  // pointers stay good because the arrays do not grow.
  CRuntimeRigCollection* collection = FindCollection(staged.collectionId);
  RuntimeRigDefinition* definition = FindDefinition(staged.definitionId);
  if (collection == nullptr || definition == nullptr) {
    Refuse(slot, collection == nullptr ? "its collection is unknown" : "its definition is unknown", staged.id);
    return true;
  }
  CRuntimeRig& rig = rigs_[committed_[kSlotRig]++];
  rig.id = staged.id;
  // Written directly instead of through SetFlags, so no rig enters the grid while the level is
  // being read.
  rig.flags = staged.flags | definition->flags;
  std::memcpy(rig.rotation, staged.rotation, sizeof rig.rotation);
  std::memcpy(rig.position, staged.position, sizeof rig.position);
  rig.collectionId = staged.collectionId;
  rig.collection = collection;
  rig.definitionId = staged.definitionId;
  rig.definition = definition;
  rig.leftId = staged.leftId;
  rig.rightId = staged.rightId;
  collection->PushRig(&rig);
  return true;
}

// Searches the committed definitions in order; with a duplicate id the first one read wins.
RuntimeRigDefinition* CRuntimeRigHandler::FindDefinition(uint32_t definitionId) const {
  for (uint32_t i = 0; i < committed_[kSlotDefinition]; ++i) {
    if (definitions_[i].id == definitionId) return &definitions_[i];
  }
  return nullptr;
}

CRuntimeRigCollection* CRuntimeRigHandler::FindCollection(uint32_t collectionId) const {
  for (uint32_t i = 0; i < committed_[kSlotCollection]; ++i) {
    if (collections_[i].id == collectionId) return &collections_[i];
  }
  return nullptr;
}

uint32_t CRuntimeRigHandler::GetDefinitionAnimGraph(uint32_t definitionId) const {
  const RuntimeRigDefinition* d = FindDefinition(definitionId);
  return d != nullptr ? d->animGraph : 0;
}

// --- preparation ------------------------------------------------------------------------------

uint32_t CRuntimeRigHandler::ClassifyPoint(float x, float y) {
  // The limit is a squared distance, so points closer than half a unit count as centre. Beyond
  // that the larger coordinate decides: (1,-2) is behind, and on a tie x wins, so (-1,1) is left.
  if (x * x + y * y < 0.25f) return RigFlag::kCentre;
  if (std::fabs(y) > std::fabs(x)) return y > 0.0f ? RigFlag::kFront : RigFlag::kBehind;
  return x < 0.0f ? RigFlag::kLeft : RigFlag::kRight;
}

uint32_t CRuntimeRigHandler::FrameCount(float duration) {
  // Tested first because converting a negative or non-finite value to an unsigned integer is not
  // defined; the cap below does the same for huge ones.
  if (!std::isfinite(duration) || duration < 0.0f) return 0;
  // Rounds to the nearest sixtieth of a second: 1.0 gives 60, and 0.51 gives 30.6, which becomes
  // 31.
  const double frames = std::trunc(static_cast<double>(duration) * 60.0 + 0.5);
  return frames > kRigExitMaxFrames ? kRigExitMaxFrames : static_cast<uint32_t>(frames);
}

// Places a point by playing its animation on the shared skeleton and reading where the reference
// joint ends up. Entries use the first frame and exits the last one reached. Returning false
// leaves the point as it was read.
bool CRuntimeRigHandler::BindPointAnimation(uint32_t graph, uint32_t state, bool isExit, RuntimeRigPoint* point) {
  AnimSystem* system = AnimSystem_Get();
  if (point == nullptr || system == nullptr || skeletonInstance_ == nullptr) return false;
  const int32_t joint = skeletonInstance_->FindJointByHash(RigName::kReferenceJoint);
  if (joint < 0) return false;
  RigNullOwner owner;
  AnimGraphInstance instance(&owner);
  instance.m_skeleton = skeletonInstance_;
  // Makes the temporary graph instance the current context for the lookup and the playing below;
  // the scope ends it on every way out.
  AnimContextScope scope(&instance);
  if (!scope.Pushed()) return false;
  PlaybackTask::TaskRef task = system->FindAnimation(graph, state);
  if (!task) return false;
  alignas(16) kc::JointPose pose[kc::kPoseJoints];
  // The pose array starts without values; the bind pose fills it before the animation is advanced
  // over it.
  kc::SampleBindPose(*skeletonInstance_->GetSkeleton(), pose, nullptr);
  const uint32_t wanted = isExit ? FrameCount(task->GetDuration()) : 0;
  // The budget is shared by the exits of one PrepareRigs run, so damaged or very long animations
  // cannot hold up the level start. Once it is spent, n is 0 and an exit is taken at its first
  // frame.
  const uint32_t n = std::min(wanted, framesLeft_);
  if (n < wanted && exitsCut_++ == 0) {
    PRINT_alert("PrepareRigs: the exit animations pass %u steps; later exits are taken at their first frame\n",
                kRigPrepareFrameBudget);
  }
  if (n == 0) {
    task->Advance(0.0f, pose);
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      task->Advance(kRigFrameStep, pose);
      --framesLeft_;
      ++framesPlayed_;
      if (!task->IsPlaying()) break;
    }
  }
  skeletonInstance_->ComputePose(pose, nullptr);
  const float* global = skeletonInstance_->MatrixOf(static_cast<uint32_t>(joint));
  if (global == nullptr) return false;
  RQ::Matrix4 matrix;
  matrix.Set(global);
  RQ::Matrix4 inverse;
  inverse.Identity();
  // The inverse tells where the animation's origin lies as seen from the reference joint. With an
  // unturned joint at (0,2,0) the point comes out at (0,-2,0), which ClassifyPoint calls behind.
  RQ::Matrix4::Inverse(inverse, matrix);
  for (int i = 0; i < 3; ++i) point->position[i] = inverse.m[12 + i];
  // The characters' scale stays in the matrix: the rotation is read from its unit rows.
  RQ::Matrix4 rotationOnly = inverse;
  rotationOnly.Reorthogonalize();
  RigMatrixQuaternion(rotationOnly, point->rotation);
  // An entry keeps the marker its animation starts with and an exit the one it ends with;
  // FindNearestRigPoint sorts points by this pose.
  point->pose = isExit ? task->m_lastMarker : task->m_firstMarker;
  return true;
}

// Runs after the records are read: it places the points from their animations, normalises
// rotations, resolves neighbours and puts the static rigs in the grid. Instances copy neighbours
// and rotations from the records, so it has to run before any are made.
void CRuntimeRigHandler::PrepareRigs() {
  RigPrepareCounts counts;
  framesLeft_ = kRigPrepareFrameBudget;
  framesPlayed_ = 0;
  exitsCut_ = 0;
  AnimSystem* system = AnimSystem_Get();
  counts.definitions = committed_[kSlotDefinition];
  for (uint32_t i = 0; i < committed_[kSlotDefinition]; ++i) {
    RuntimeRigDefinition& d = definitions_[i];
    for (int pass = 0; pass < 2; ++pass) {
      const bool isExit = pass == 1;
      // Exits of this type are not sampled and keep the place and flags they were read with.
      if (isExit && d.type == RigName::kAmbientIcs) continue;
      RuntimeRigPoint* run = isExit ? d.exits : d.entries;
      const uint32_t added = isExit ? d.exitsAdded : d.entriesAdded;
      for (uint32_t p = 0; run != nullptr && p < added; ++p) {
        RuntimeRigPoint& point = run[p];
        ++counts.points;
        // A point without an animation keeps its read position and gets no side flag, so
        // IsPointUsable does not hold it to a side.
        if (system == nullptr || !system->HasAnimation(d.animGraph, point.state)) continue;
        if (!BindPointAnimation(d.animGraph, point.state, isExit, &point)) continue;
        ++counts.bound;
        point.flags |= ClassifyPoint(point.position[0], point.position[1]);
      }
    }
  }
  // The sampling above is its last use in this function, so its memory is returned before the
  // level goes on.
  DestroySkeletonInstance();
  for (uint32_t c = 0; c < committed_[kSlotCollection]; ++c) {
    CRuntimeRigCollection& collection = collections_[c];
    for (CRuntimeRig* rig = collection.firstRig; rig != nullptr; rig = rig->nextInCollection) {
      float* q = rig->rotation;
      const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
      // A zero or non-finite length is left alone, since dividing by it would spoil the rotation.
      // (0,0,3,-4) has length 5 and becomes (0,0,0.6,-0.8).
      if (length > 0.0f && std::isfinite(length)) {
        for (int k = 0; k < 4; ++k) q[k] *= 1.0f / length;
      }
      // Neighbours are looked up inside the same collection; an id from another one, or an unknown
      // one, gives null.
      rig->left = rig->leftId != 0 ? collection.FindRigById(rig->leftId) : nullptr;
      rig->right = rig->rightId != 0 ? collection.FindRigById(rig->rightId) : nullptr;
    }
  }
  counts.collections = committed_[kSlotCollection];
  staticRigs_ = FindCollection(RigName::kStaticRigs);
  if (staticRigs_ != nullptr) {
    // The records of this collection serve as rigs themselves, without an instance. They are
    // linked after the neighbours are resolved, and a rig whose position lies in no cell stays out
    // and is not counted.
    staticRigs_->SetFlags(RigFlag::kInGrid);
    for (CRuntimeRig* rig = staticRigs_->firstRig; rig != nullptr; rig = rig->nextInCollection) {
      if (rig->IsInGrid()) ++counts.staticRigsInGrid;
    }
  }
  stateFlags_ |= 1;
  counts.frames = framesPlayed_;
  counts.exitsCut = exitsCut_;
  lastPrepare_ = counts;
}

// --- live objects -----------------------------------------------------------------------------

CRuntimeRigCollection* CRuntimeRigHandler::CreateCollectionInstance(uint32_t collectionId) {
  CRuntimeRigCollection* source = FindCollection(collectionId);
  if (source == nullptr) return nullptr;
  CRuntimeRigCollection* collection = new CRuntimeRigCollection();
  if (collection == nullptr) return nullptr;
  collection->id = source->id;
  collection->flags = source->flags;
  collection->radius = source->radius;
  std::memcpy(collection->rotation, source->rotation, sizeof collection->rotation);
  std::memcpy(collection->position, source->position, sizeof collection->position);
  collection->rigCount = source->rigCount;
  auto* anchor = new (std::nothrow) CRigCollectionAnchor();
  // Without an anchor the collection still works but does not follow a scene object.
  if (anchor != nullptr) {
    anchor->SetRigs(collection);
    collection->anchor = anchor;
    RQ::Matrix4 identity;
    identity.Identity();
    anchor->SetWorldMatrix(identity);
    QueueAttach(anchor, nullptr);
  }
  collection->nextLive = liveCollections_;
  liveCollections_ = collection;
  for (CRuntimeRig* recordRig = source->firstRig; recordRig != nullptr; recordRig = recordRig->nextInCollection) {
    CRuntimeRig* rig = new CRuntimeRig();
    if (rig == nullptr) continue;
    rig->flags |= RigFlag::kRunTime;
    rig->definition = recordRig->definition;
    if (rig->definition != nullptr) rig->flags |= rig->definition->flags;
    std::memcpy(rig->rotation, recordRig->rotation, sizeof rig->rotation);
    std::memcpy(rig->position, recordRig->position, sizeof rig->position);
    // The record gives the rig's place within the collection, which SetTransform reads at each
    // move; the rig's own position is overwritten by it.
    rig->record = recordRig;
    rig->id = recordRig->id;
    rig->flags |= recordRig->flags;
    rig->flags &= ~RigFlag::kTemplate;
    rig->flags |= RigFlag::kRunTime;
    rig->collection = collection;
    collection->PushRig(rig);
    // Notes the live copy on the record for the second pass. A further instance of this collection
    // overwrites the note, so it is used at once.
    recordRig->record = rig;
  }
  // A second pass, because a neighbour may come later in the list: a record's neighbour leads to
  // the neighbour's record, and from there to the live copy made above.
  for (CRuntimeRig* rig = collection->firstRig; rig != nullptr; rig = rig->nextInCollection) {
    const CRuntimeRig* recordRig = rig->record;
    rig->left = recordRig->left != nullptr ? recordRig->left->record : nullptr;
    rig->right = recordRig->right != nullptr ? recordRig->right->record : nullptr;
  }
  return collection;
}

void CRuntimeRigHandler::ReleaseRig(CRuntimeRig* rig) {
  rig->UnlinkFromGrid();
  delete rig;
}

void CRuntimeRigHandler::DestroyCollectionInstance(CRuntimeRigCollection* collection) {
  if (collection == nullptr) return;
  // Points at the link that leads to the collection, so the head and a middle element are taken
  // out by the same store. The given pointer is compared before it is followed, so a collection
  // that is not on the list is left alone.
  CRuntimeRigCollection** link = &liveCollections_;
  while (*link != nullptr && *link != collection) link = &(*link)->nextLive;
  if (*link == nullptr) return;  // not one of ours
  *link = collection->nextLive;
  while (CRuntimeRig* rig = collection->PopRig()) ReleaseRig(rig);
  if (collection->anchor != nullptr) {
    // The anchor may stand in the scene: it is released by the scene's own deferral.
    collection->anchor->SetRigs(nullptr);
    collection->anchor->Destroy(1);
    collection->anchor = nullptr;
  }
  delete collection;
}

// An unknown definition still gives a rig, one without points or definition flags. It has no
// record, so SetTransform places it directly, and it enters no cell until its grid flag is set.
CRuntimeRig* CRuntimeRigHandler::CreateRig(uint32_t definitionId) {
  CRuntimeRig* rig = new CRuntimeRig();
  if (rig == nullptr) return nullptr;
  rig->flags |= RigFlag::kRunTime;
  rig->definition = FindDefinition(definitionId);
  if (rig->definition != nullptr) rig->flags |= rig->definition->flags;
  rig->nextLive = liveRigs_;
  liveRigs_ = rig;
  return rig;
}

// Covers rigs made by CreateRig. Records and members of a collection are not on this list, so
// passing one of them does nothing.
void CRuntimeRigHandler::DestroyRig(CRuntimeRig* rig) {
  if (rig == nullptr) return;
  CRuntimeRig** link = &liveRigs_;
  while (*link != nullptr && *link != rig) link = &(*link)->nextLive;
  if (*link == nullptr) return;  // not one of ours
  *link = rig->nextLive;
  ReleaseRig(rig);
}

uint32_t CRuntimeRigHandler::LiveRigCount() const {
  uint32_t n = 0;
  for (const CRuntimeRig* rig = liveRigs_; rig != nullptr; rig = rig->nextLive) ++n;
  return n;
}

// Answers a cacheable query from one of the remembered searches if the centre and both radii are
// exactly equal; otherwise it asks the grid. On a hit the query shares the slot's arrays instead
// of getting a copy.
RigQuery* CRuntimeRigHandler::FindRigs(RigQuery* query) {
  if (query == nullptr) return nullptr;
  if (query->cacheable != 0) {
    query->kind = RigName::kAllRigs;
    for (CacheSlotRecord& slot : cache_) {
      const RigQuery& q = slot.query;
      if (slot.inUse && q.centre[0] == query->centre[0] && q.centre[1] == query->centre[1] &&
          q.centre[2] == query->centre[2] && q.radius == query->radius && q.outerRadius == query->outerRadius) {
        AttachResults(query, &slot.query);
        return &slot.query;
      }
    }
  }
  query->count = 0;
  // The grid compares squared distances, so a radius of 3 is passed as 9.
  RigQuery* answer = RigGrid_Visit(query, query->radius * query->radius);
  // A centre in no cell is no search to remember.
  if (query->cacheable != 0 && answer != nullptr) {
    for (CacheSlotRecord& slot : cache_) {
      // Only a free slot is filled. With both in use a new search is answered but not remembered
      // until the cache is invalidated.
      if (!slot.inUse) {
        // The assignment copies the elements, so the slot does not depend on the caller's query
        // staying alive.
        slot.query = *query;
        slot.inUse = true;
        break;
      }
    }
  }
  return answer;
}

void CRuntimeRigHandler::InvalidateSearchCache() {
  cache_[0].inUse = false;
  cache_[1].inUse = false;
}

// Each call takes the current head off its list, so both loops come to an end.
void CRuntimeRigHandler::DestroyInstances() {
  while (liveCollections_ != nullptr) DestroyCollectionInstance(liveCollections_);
  while (liveRigs_ != nullptr) DestroyRig(liveRigs_);
}

void CRuntimeRigHandler::Clear() {
  // Live rigs go first, because their destructors reach through the record pointer into the rig
  // array freed below.
  DestroyInstances();
  InvalidateSearchCache();
  // Each record's destructor tells its occupant and leaves the grid before the arrays go.
  RigFreeArray(rigs_, allocated_[kSlotRig]);
  RigFreeArray(collections_, allocated_[kSlotCollection]);
  RigFreeArray(exits_, allocated_[kSlotExit]);
  RigFreeArray(entries_, allocated_[kSlotEntry]);
  RigFreeArray(definitions_, allocated_[kSlotDefinition]);
  DestroySkeletonInstance();
  skeletonBank_ = nullptr;
  staticRigs_ = nullptr;
  // Zeroed after the arrays are freed, since the allocated counts told how many elements to
  // destroy. With the allocation mark cleared too, summaries of another level are accepted again.
  for (int i = 0; i < kSlotCount; ++i) {
    announced_[i] = committed_[i] = refused_[i] = allocated_[i] = 0;
  }
  announcedRigs_ = 0;
  arraysAllocated_ = 0;
  stateFlags_ = 0;
  entryOpen_ = false;
  lastPrepare_ = RigPrepareCounts{};
}

// --- registration -----------------------------------------------------------------------------

bool RuntimeRig_RegisterTypes() {
  if (gRigHandler == nullptr) {
    void* block = PoolAlloc(kPoolAi, "", static_cast<int32_t>(sizeof(CRuntimeRigHandler)), 0, 16);
    if (block == nullptr) {
      PRINT_alert("RuntimeRig_RegisterTypes: no room for the rig handler: rigs are not read\n");
      return false;
    }
    gRigHandler = new (block) CRuntimeRigHandler();
  }
  for (const char* name : kRigTypeNames) {
    const RQ::NameKey key(name);
    RQ::ResourceTypes_Register(gRigHandler, &key);
  }
  return gRigHandler != nullptr;
}

bool RuntimeRig_UnregisterTypes() {
  // The types are taken out first, so no record can reach the handler while it is emptied.
  for (const char* name : kRigTypeNames) {
    const RQ::NameKey key(name);
    RQ::ResourceTypes_Unregister(&key);
  }
  if (gRigHandler != nullptr) {
    CRuntimeRigHandler* handler = gRigHandler;
    // Runs while the global is still set, because the destructors of the rigs freed here go
    // through it to the search cache.
    handler->Clear();
    // The staging rig's destructor must not reach a handler being destroyed.
    gRigHandler = nullptr;
    handler->~CRuntimeRigHandler();
    // The counterpart of the construction in a pool block: destructor by hand, then the block back
    // to the same pool.
    PoolFree(kPoolAi, handler);
  }
  return true;
}

CRuntimeRigHandler* RuntimeRig_Handler() { return gRigHandler; }

// Prepares the rigs and prints what came of it. More points than bound ones means that some kept
// the place they were read with.
void RuntimeRig_PrepareAll(const char* levelName) {
  if (gRigHandler == nullptr) return;
  gRigHandler->PrepareRigs();
  const RigPrepareCounts& c = gRigHandler->LastPrepare();
  PRINT_print(kPrintChannelGeneral,
              "PrepareRigs - level '%s': %u definitions, %u points (%u bound), %u collections, %u static rigs in "
              "the regions\n",
              levelName != nullptr ? levelName : "", c.definitions, c.points, c.bound, c.collections,
              c.staticRigsInGrid);
}
