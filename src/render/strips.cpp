/*
 * Keeps the point trails of effect strips, all drawn from one shared pool. StripTypeHandler reads
 * type records into the registry, CreateStrip makes a strip from the type with a given id, and the
 * strip takes points by index through TakeFree and returns them through PushFree. Free points are
 * chained through nextFree, while a strip lists its own from oldest to newest. InitPointPool has
 * to run before a strip can hold points, and replacing or freeing the pool first empties the
 * registered strips.
 */
#include "render/strips.h"

#include <algorithm>
#include <new>

#include "engine/name_hash.h"
#include "loading/resourcemanager/file_types.h"
#include "platform/print.h"
#include "system/memory_manager.h"

namespace {

inline constexpr char kStripPointsTag[] = "StripPoints";
inline constexpr char kStripHandlerTag[] = "StripTypeHandler";

StripRegistry* gStripRegistry = nullptr;
StripTypeHandler* gStripTypeHandler = nullptr;

RQ::NameKey StripTypeNameKey() { return RQ::NameKey("StripType"); }

}  // namespace

// ---- the registry ----

StripRegistry* StripRegistry::Get() {
  if (gStripRegistry == nullptr) gStripRegistry = new StripRegistry();
  return gStripRegistry;
}

// Unlike Get, this never creates the registry, so a caller has to expect null before the first Get
// and after Delete.
StripRegistry* StripRegistry::Current() { return gStripRegistry; }

void StripRegistry::Delete() {
  delete gStripRegistry;
  gStripRegistry = nullptr;
}

StripRegistry::~StripRegistry() {
  FreePool();
  // A strip outliving the registry must not reach back into it.
  for (CEffectStrip* strip : std::vector<CEffectStrip*>(m_strips)) delete strip;
}

void StripRegistry::FreePool() {
  // The strips drop their indices instead of pushing them back: the block those indices refer to
  // is about to go.
  for (CEffectStrip* strip : m_strips) strip->ForgetPoints();
  if (m_points != nullptr) {
    for (uint32_t i = 0; i < m_poolSize; ++i) m_points[i].~StripPoint();
    PoolFree(kPoolRender, m_points);
  }
  m_points = nullptr;
  m_poolSize = 0;
  m_freeHead = kStripNoPoint;
}

void StripRegistry::InitPointPool(uint32_t poolSize) {
  FreePool();
  // Indices are 16 bits wide, so the pool size is capped whatever the caller asks for.
  const uint32_t count = std::min(poolSize, kStripPointPoolMax);
  if (count == 0) return;
  void* block = PoolAlloc(kPoolRender, kStripPointsTag, static_cast<int32_t>(count * sizeof(StripPoint)),
                          0, 16, 0);
  if (block == nullptr) {
    PRINT_print(kPrintChannelGeneral, "StripRegistry - no room for %u strip points\n", count);
    // The pool stays empty here: the chain has no head, so strips get no points until a later
    // InitPointPool succeeds.
    return;
  }
  m_points = static_cast<StripPoint*>(block);
  for (uint32_t i = 0; i < count; ++i) {
    new (&m_points[i]) StripPoint();
    m_points[i].ownIndex = static_cast<uint16_t>(i);
    // Chains the points in order. With a count of 3 the chain is 0, 1, 2, end, and the first
    // TakeFree returns 0 and leaves 1 as the head.
    m_points[i].nextFree = i + 1 < count ? static_cast<uint16_t>(i + 1) : kStripNoPoint;
  }
  m_poolSize = count;
  m_freeHead = 0;
}

void StripRegistry::LevelTeardown() {
  FreePool();
  // Swapping with an empty vector also gives up the storage, which clear() would keep. The strips
  // themselves stay registered, now without points.
  std::vector<StripType>().swap(m_types);
}

CEffectStrip* StripRegistry::CreateStrip(int32_t typeId) {
  const StripType* type = FindType(typeId);
  if (type == nullptr) return nullptr;
  auto* strip = new CEffectStrip(*this, *type);
  if (strip == nullptr) return nullptr;
  m_strips.push_back(strip);
  QueueAttach(strip, nullptr);
  return strip;
}

void StripRegistry::DestroyStrip(CEffectStrip* strip) { delete strip; }

void StripRegistry::Forget(CEffectStrip* strip) {
  // Called from the strip's destructor, which is why DestroyStrip only needs to delete.
  m_strips.erase(std::remove(m_strips.begin(), m_strips.end(), strip), m_strips.end());
}

StripType& StripRegistry::AppendType() {
  m_types.emplace_back();
  return m_types.back();
}

// When two types share an id, the one read first is found.
const StripType* StripRegistry::FindType(int32_t typeId) const {
  for (const StripType& type : m_types) {
    if (type.id == typeId) return &type;
  }
  return nullptr;
}

uint32_t StripRegistry::FreeCount() const {
  uint32_t count = 0;
  // The count check ends the walk even if the chain loops: with a pool of 4 it stops at 5, a
  // result larger than the pool.
  for (uint16_t at = m_freeHead; at != kStripNoPoint && count <= m_poolSize; at = m_points[at].nextFree) {
    ++count;
  }
  return count;
}

StripPoint* StripRegistry::Point(uint16_t index) {
  // Without a pool the size is 0, so every index gives null.
  return index < m_poolSize ? &m_points[index] : nullptr;
}

uint16_t StripRegistry::TakeFree() {
  const uint16_t index = m_freeHead;
  if (index == kStripNoPoint) return kStripNoPoint;
  m_freeHead = m_points[index].nextFree;
  m_points[index].nextFree = kStripNoPoint;
  return index;
}

// Last in, first out: the point returned last is the next one taken. An index outside the pool is
// ignored.
void StripRegistry::PushFree(uint16_t index) {
  StripPoint* point = Point(index);
  if (point == nullptr) return;
  point->nextFree = m_freeHead;
  point->ownIndex = index;
  m_freeHead = index;
}

// ---- the handler ----

StripTypeHandler::StripTypeHandler() {
  const RQ::NameKey key = StripTypeNameKey();
  RQ::ResourceTypes_Register(this, &key);
}

StripTypeHandler::~StripTypeHandler() {
  const RQ::NameKey key = StripTypeNameKey();
  RQ::ResourceTypes_Unregister(&key);
}

bool StripTypeHandler::OnEntryBegin(const uint32_t*, uint32_t) {
  StripRegistry* registry = StripRegistry::Get();
  if (registry == nullptr) return false;
  registry->AppendType();
  // An index is kept, not a pointer, because a growing vector moves its elements.
  m_current = static_cast<int32_t>(registry->Types().size()) - 1;
  return true;
}

void StripTypeHandler::OnField(const uint32_t*, uint32_t, const RQ::FieldRecord* const* fieldRef) {
  StripRegistry* registry = StripRegistry::Current();
  if (m_current < 0 || registry == nullptr || fieldRef == nullptr || *fieldRef == nullptr) return;
  if (static_cast<size_t>(m_current) >= registry->Types().size()) return;
  StripType& type = const_cast<StripType&>(registry->Types()[static_cast<size_t>(m_current)]);
  const RQ::FieldRecord* field = *fieldRef;
  switch (RQ::Field::GetKey(field)) {
    case StripTypeKey::kId:
      type.id = RQ::Field::GetInt(field, 0);
      break;
    case StripTypeKey::kResource: {
      uint32_t size = 0;
      type.resource = FindResourceByName(field, &size);
      break;
    }
    case StripTypeKey::kFirstParameter:
      type.firstParameter = RQ::Field::GetFloat(field, 0);
      break;
    case StripTypeKey::kSecondParameter:
      type.secondParameter = RQ::Field::GetFloat(field, 0);
      break;
    case StripTypeKey::kMaxPoints:
      type.maxPoints = RQ::Field::GetUInt(field, 0);
      break;
    case StripTypeKey::kLifetime:
      // Converted once here, because Update subtracts dt straight from the life that starts at
      // this value; dt must be in the same ticks.
      type.lifetime = RQ::Field::GetFloat(field, 0) * kStripTicksPerSecond;
      break;
    default:
      break;
  }
}

// With -1 a field arriving outside a record is ignored by OnField.
void StripTypeHandler::OnEntryEnd(const uint32_t*, uint32_t) { m_current = -1; }

// ---- the strip ----

CEffectStrip::CEffectStrip(StripRegistry& registry, const StripType& type)
    : m_registry(registry), m_type(type), m_lifetime(type.lifetime) {}

CEffectStrip::~CEffectStrip() {
  ReleasePoints();
  m_registry.Forget(this);
}

void CEffectStrip::ForgetPoints() {
  m_points.clear();
  m_count = 0;
}

void CEffectStrip::Update(float dt) {
  // A lifetime of zero or less means the points do not age; the negated test puts NaN in the same
  // case.
  if (!(m_lifetime > 0.0f)) return;
  for (auto it = m_points.begin(); it != m_points.end();) {
    StripPoint* point = m_registry.Point(*it);
    if (point != nullptr) point->life -= dt;
    // A point with 1.5 ticks left survives a dt of 1 with 0.5 and goes on the next such call.
    // Erasing keeps the others in age order.
    if (point == nullptr || point->life <= 0.0f) {
      m_registry.PushFree(*it);
      it = m_points.erase(it);
      --m_count;
    } else {
      ++it;
    }
  }
}

void CEffectStrip::ReleasePoints() {
  for (uint16_t index : m_points) m_registry.PushFree(index);
  m_points.clear();
  m_count = 0;
}

uint16_t CEffectStrip::AllocatePoint() {
  // A strip that may hold nothing takes nothing.
  if (m_type.maxPoints == 0) return kStripNoPoint;
  // A full strip reuses its oldest point as its newest. With a maximum of 3 and points 5, 6, 7, it
  // returns 5 and the list becomes 6, 7, 5; m_count does not change.
  if (m_count > 0 && static_cast<uint32_t>(m_count) >= m_type.maxPoints) {
    const uint16_t oldest = m_points.front();
    m_points.pop_front();
    m_points.push_back(oldest);
    return oldest;
  }
  const uint16_t taken = m_registry.TakeFree();
  if (taken != kStripNoPoint) {
    m_points.push_back(taken);
    ++m_count;
    return taken;
  }
  // With the pool used up, the strip recycles its own oldest point, never another strip's. One
  // that holds nothing yet gets none.
  if (m_count == 0) return kStripNoPoint;
  const uint16_t oldest = m_points.front();
  m_points.pop_front();
  m_points.push_back(oldest);
  return oldest;
}

StripPoint* CEffectStrip::Newest() {
  return m_points.empty() ? nullptr : m_registry.Point(m_points.back());
}

StripPoint* CEffectStrip::AddPoint(const RQ::Vector3& position, const RQ::Vector3& vector, uint32_t,
                                   uint32_t) {
  StripPoint* point = m_registry.Point(AllocatePoint());
  if (point == nullptr) return nullptr;
  point->life = m_lifetime;
  // A recycled point may have been a break, so the mark is cleared along with the rest.
  point->isBreak = 0;
  point->position = position;
  point->vector = vector;
  return point;
}

StripPoint* CEffectStrip::UpdateLastPoint(const RQ::Vector3& position, const RQ::Vector3& vector,
                                          uint32_t unused1, uint32_t unused2) {
  StripPoint* newest = Newest();
  if (newest == nullptr) return AddPoint(position, vector, unused1, unused2);
  // A break is returned untouched, so moving the end does not resume the trail; that takes an
  // AddPoint.
  if (newest->isBreak == 0) {
    newest->position = position;
    newest->vector = vector;
  }
  return newest;
}

void CEffectStrip::AddBreak() {
  StripPoint* newest = Newest();
  // An empty strip needs no break, and a second one in a row would only use up another point.
  if (newest == nullptr || newest->isBreak != 0) return;
  StripPoint* point = m_registry.Point(AllocatePoint());
  if (point == nullptr) return;
  // A break takes a real point: it counts towards the type's maximum and ages like the others.
  point->isBreak = 1;
  point->life = m_lifetime;
}

// ---- the module ----

void Strips_Init() {
  StripRegistry::Get();
  if (gStripTypeHandler == nullptr) {
    gStripTypeHandler = CreateInPool<StripTypeHandler>(kPoolRender, kStripHandlerTag);
  }
}

void Strips_Shutdown() {
  // The registry goes first, while the handler is still registered; OnField copes with that by
  // finding Current() null.
  StripRegistry::Delete();
  DestroyInPool(kPoolRender, gStripTypeHandler);
}

StripTypeHandler* Strips_Handler() { return gStripTypeHandler; }
