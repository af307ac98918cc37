#include "object/props/static_object_types.h"

#include <algorithm>
#include <new>

#include "loading/resourcemanager/record_table.h"
#include "object/props/static_object.h"
#include "object/scene/world_update.h"
#include "platform/print.h"
#include "system/memory_manager.h"

namespace {

CStaticObjectTypeHandler* gStaticTypeHandler = nullptr;
bool (*gStaticTypeIsMultiplayer)() = nullptr;

// The session's own answer unless a test installs another.
bool StaticTypeMultiplayer() {
  return gStaticTypeIsMultiplayer != nullptr ? gStaticTypeIsMultiplayer()
                                             : CurrentWorldUpdateServices().IsMultiplayer();
}

const RQ::NameKey& StaticTypeNameKey() {
  static const RQ::NameKey key("StaticObjectType");
  return key;
}

}  // namespace

uint32_t StaticObjectCategory(uint32_t categoryHash) {
  static const struct {
    uint32_t hash;
    uint32_t category;
  } kCategories[] = {
      {0x071d3027u, 1}, {0x780a2792u, 2}, {0x4fbdd114u, 3}, {0x6e9fa2d0u, 4},  // "Weapon"
      {0x211fe820u, 5}, {0xf4a6b7d5u, 6}, {0x203dd629u, 7}, {0xb711e87fu, 8},
      {0x651f5f95u, 9}, {0xa55dda2du, 10},  // "Grenade"
      {0xecb9b42au, 11},                    // "Revive"
  };
  for (const auto& entry : kCategories) {
    if (entry.hash == categoryHash) return entry.category;
  }
  return 0;
}

bool CStaticObjectTypeHandler::OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) {
  m_open = false;
  if (Count() >= m_reserved) {
    // Room comes only from the type summaries; an entry past it would write past the array.
    if (!m_refusedLogged) {
      PRINT_print(kPrintChannelGeneral,
                  "StaticObjectType - record %08x refused: only %d announced\n", entryKey,
                  m_reserved);
      m_refusedLogged = true;
    }
    return false;
  }
  StaticObjectTypeRecord& record = m_records[m_count++];
  record = StaticObjectTypeRecord{};
  record.modelId = static_cast<int32_t>(entryKey);
  record.headerWord = typeKey != nullptr ? *typeKey : 0u;
  m_meshCount = 0;
  m_open = true;
  return true;
}

void CStaticObjectTypeHandler::OnField(const uint32_t*, uint32_t,
                                       const RQ::FieldRecord* const* fieldRef) {
  if (!m_open || fieldRef == nullptr || *fieldRef == nullptr) return;
  const RQ::FieldRecord* field = *fieldRef;
  StaticObjectTypeRecord& r = m_records[m_count - 1];
  const uint32_t u = RQ::Field::GetUInt(field, 0);
  const int32_t i = RQ::Field::GetInt(field, 0);
  const float f = RQ::Field::GetFloat(field, 0);
  namespace K = StaticTypeField;
  switch (RQ::Field::GetKey(field)) {
    case K::kWord2: r.word2 = u; break;
    case K::kMesh:
      // Room for eight; further meshes are dropped.
      if (m_meshCount < kStaticTypeMeshSlots) {
        r.meshes[m_meshCount] = u;
        if (m_meshCount == 0 && r.meshBindingMode == 0) r.meshBindingMode = 1;
        ++m_meshCount;
      }
      break;
    case K::kFlags: r.flags = u; break;
    case K::kFirstOption: r.firstOption = u; break;
    case K::kSecondOption: r.secondOption = u; break;
    case K::kCategory: r.categoryHash = u; break;
    case K::kQueryWord: r.queryWord = u; break;
    case K::kCollision5: r.collision5 = u; break;
    case K::kCollision6: r.collision6 = u; break;
    case K::kCollision0: r.collision0 = u; break;
    case K::kCollision0Multiplayer:
      if (StaticTypeMultiplayer()) r.collision0 = u;
      break;
    case K::kCollision2: r.collision2 = u; break;
    case K::kCollision3: r.collision3 = u; break;
    case K::kCollision4: r.collision4 = u != 0 ? 1u : 0u; break;
    case K::kThrownKind: r.thrownKindHash = u; break;
    case K::kParamB: r.paramB = f; break;
    case K::kParamA: r.paramA = f; break;
    case K::kWord25: r.word25 = f; break;
    case K::kRecycled: r.recycled = u; break;
    case K::kLifetime: r.lifetimeTicks = i; break;
    case K::kHitResponse: r.hitResponse = f; break;
    case K::kWord29: r.word29 = u; break;
    case K::kWord30: r.word30 = f; break;
    case K::kResource:
      r.resourceValues[0] = i;
      r.resourceValues[1] = RQ::Field::GetInt(field, 1);
      // The resource it names: the first value's key.
      r.resource = u;
      break;
    case K::kMeshBindingMode: r.meshBindingMode = u; break;
    case K::kMotion: r.motion = u; break;
    case K::kParamC: r.paramC = f; break;
    default: break;
  }
}

void CStaticObjectTypeHandler::OnEntryEnd(const uint32_t*, uint32_t) { m_open = false; }

CStaticObjectTypeHandler::~CStaticObjectTypeHandler() { Clear(); }

bool CStaticObjectTypeHandler::OnTypeSummary(const uint32_t*, const RQ::TypeSummaryCount* count) {
  if (count == nullptr || count->entries <= 0) return true;
  // A second summary in one level adds its room to the first's instead of starting over.
  constexpr int32_t kMostRecords = 1 << 16;
  const int32_t room = std::min(count->entries, kMostRecords - m_reserved);
  if (room <= 0) return true;
  const int32_t reserved = m_reserved + room;
  if (!RecordTable_PoolHolds(kPoolGame, reserved, sizeof(StaticObjectTypeRecord))) return false;
  void* block = RecordTable_TakeBlock(kPoolGame, "StaticObjectType", reserved,
                                      sizeof(StaticObjectTypeRecord));
  if (block == nullptr) return false;
  auto* records = static_cast<StaticObjectTypeRecord*>(block);
  for (int32_t i = 0; i < reserved; ++i) {
    ::new (&records[i])
        StaticObjectTypeRecord(i < m_count ? m_records[i] : StaticObjectTypeRecord{});
  }
  RecordTable_ReturnBlock(kPoolGame, m_records);
  m_records = records;
  m_reserved = reserved;
  return true;
}

void CStaticObjectTypeHandler::FixUp() {
  std::stable_sort(m_records, m_records + m_count,
                   [](const StaticObjectTypeRecord& a, const StaticObjectTypeRecord& b) {
                     return a.modelId < b.modelId;
                   });
  for (int32_t i = 0; i < m_count; ++i) {
    StaticObjectTypeRecord& r = m_records[i];
    if (r.meshBindingMode < 2 && r.meshes[0] != 0) r.modelInstance.Bind(r.meshes[0]);
    if (r.firstOption != 0) r.modelInstance.SetFirstOption(0);
    if (r.secondOption != 0) r.modelInstance.SetSecondOption(0);
    r.category = StaticObjectCategory(r.categoryHash);
  }
}

void CStaticObjectTypeHandler::Clear() {
  RecordTable_ReturnBlock(kPoolGame, m_records);
  m_records = nullptr;
  m_count = 0;
  m_reserved = 0;
  m_meshCount = 0;
  m_open = false;
  m_refusedLogged = false;
}

const StaticObjectTypeRecord* CStaticObjectTypeHandler::Find(int32_t modelId) const {
  const StaticObjectTypeRecord* begin = m_records;
  const StaticObjectTypeRecord* end = begin + m_count;
  const StaticObjectTypeRecord* it = std::lower_bound(
      begin, end, modelId,
      [](const StaticObjectTypeRecord& r, int32_t id) { return r.modelId < id; });
  return it != end && it->modelId == modelId ? it : nullptr;
}

StaticObjectTypeRecord* CStaticObjectTypeHandler::FindMutable(int32_t modelId) {
  return const_cast<StaticObjectTypeRecord*>(Find(modelId));
}

void StaticObjectTypes_SetMultiplayerQuery(bool (*isMultiplayer)()) {
  gStaticTypeIsMultiplayer = isMultiplayer;
}

void StaticObjectType_Register() {
  if (gStaticTypeHandler != nullptr) return;
  gStaticTypeHandler = new CStaticObjectTypeHandler();
  RQ::ResourceTypes_Register(gStaticTypeHandler, &StaticTypeNameKey());
}

void StaticObjectType_Unregister() {
  if (gStaticTypeHandler == nullptr) return;
  RQ::ResourceTypes_Unregister(&StaticTypeNameKey());
  delete gStaticTypeHandler;
  gStaticTypeHandler = nullptr;
}

CStaticObjectTypeHandler* StaticObjectTypes_Handler() { return gStaticTypeHandler; }

void StaticObjectTypes_FixUp() {
  if (gStaticTypeHandler != nullptr) gStaticTypeHandler->FixUp();
}

void StaticObjectTypes_Clear() {
  if (gStaticTypeHandler != nullptr) gStaticTypeHandler->Clear();
}

void StaticObjectTypes_PrintSummary(const char* levelName) {
  int32_t records = 0;
  int32_t thrown = 0;
  if (gStaticTypeHandler != nullptr) {
    records = gStaticTypeHandler->Count();
    for (int32_t i = 0; i < records; ++i) thrown += gStaticTypeHandler->At(i).IsThrown() ? 1 : 0;
  }
  PRINT_print(kPrintChannelGeneral, "StaticObjectType - level '%s': %d records, %d thrown\n",
              levelName != nullptr ? levelName : "", records, thrown);
}

const StaticObjectTypeRecord* StaticObjectTypes_Find(int32_t modelId) {
  return gStaticTypeHandler != nullptr ? gStaticTypeHandler->Find(modelId) : nullptr;
}

uint32_t StaticObjectTypes_QueryWord(int32_t modelId) {
  const StaticObjectTypeRecord* record = StaticObjectTypes_Find(modelId);
  return record != nullptr ? record->queryWord : 0u;
}
