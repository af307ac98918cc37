/*
 * Turns the resource stream's static object entries into one record per model id and answers
 * lookups on them. A single handler, held in a file-wide pointer, receives the stream's callbacks:
 * an entry's begin opens a record, each field fills one member, and its end completes it. FixUp
 * then has to run before spawns use the records, because shape binding, option flags and
 * categories are set only there. The free functions forward to the handler and cope with there
 * being none.
 */
#include "object/props/static_object_types.h"

#include "loading/resourcemanager/file_types.h"
#include "object/props/static_object.h"
#include "object/scene/world_update.h"
#include "platform/print.h"

namespace {

CStaticObjectTypeHandler* gStaticTypeHandler = nullptr;
bool (*gStaticTypeIsMultiplayer)() = nullptr;

// The session's own answer unless a test installs another.
bool StaticTypeMultiplayer() {
  // Asked again for each multiplayer field rather than cached, so an installed query affects only
  // the fields read after it.
  return gStaticTypeIsMultiplayer != nullptr ? gStaticTypeIsMultiplayer()
                                             : CurrentWorldUpdateServices().IsMultiplayer();
}

// Built on first use and then kept, so registering and unregistering pass the same key.
const RQ::NameKey& StaticTypeNameKey() {
  static const RQ::NameKey key("StaticObjectType");
  return key;
}

}  // namespace

// Linear search, run once per record at fix-up. 0x6e9fa2d0 gives 4; a record that named no
// category keeps hash 0, which is not in the table, and gets 0.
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
  // Counted at its begin, so that an entry cut off before its end still gives its model a
  // record.
  StaticObjectTypeRecord* record = m_records.BeginCounted(entryKey);
  if (record == nullptr) return false;
  record->headerWord = typeKey != nullptr ? *typeKey : 0u;
  // One counter serves whichever entry is being read, so it has to restart here or the next
  // record's meshes would begin at a later slot.
  m_meshCount = 0;
  return true;
}

// Reads the first value as unsigned, signed and float up front, and each case stores the form its
// member needs. Fields for an entry with no open record are dropped, as are unknown keys. When a
// single-value field repeats, the last one read wins.
void CStaticObjectTypeHandler::OnField(const uint32_t*, uint32_t entryKey,
                                       const RQ::FieldRecord* const* fieldRef) {
  StaticObjectTypeRecord* open = m_records.Open(entryKey);
  if (open == nullptr || fieldRef == nullptr || *fieldRef == nullptr) return;
  const RQ::FieldRecord* field = *fieldRef;
  StaticObjectTypeRecord& r = *open;
  const uint32_t u = RQ::Field::GetUInt(field, 0);
  const int32_t i = RQ::Field::GetInt(field, 0);
  const float f = RQ::Field::GetFloat(field, 0);
  namespace K = StaticTypeField;
  switch (RQ::Field::GetKey(field)) {
    case K::kWord2: r.word2 = u; break;
    case RQ::FieldKey::kMesh:
      // Room for eight; further meshes are dropped.
      if (m_meshCount < kStaticTypeMeshSlots) {
        r.meshes[m_meshCount] = u;
        // A first mesh raises mode 0 to 1 but keeps a mode read earlier: with 2 already stored it
        // stays 2, and FixUp then binds no shape. A mode field read after the mesh overwrites the
        // 1.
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
      // Shares its member with the plain key, so in multiplayer whichever of the two comes later
      // in the entry decides the value.
      if (StaticTypeMultiplayer()) r.collision0 = u;
      break;
    case K::kCollision2: r.collision2 = u; break;
    case K::kCollision3: r.collision3 = u; break;
    // Any nonzero value is stored as 1, so 5 becomes 1.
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

void CStaticObjectTypeHandler::OnEntryEnd(const uint32_t*, uint32_t entryKey) {
  m_records.Complete(entryKey);
}

CStaticObjectTypeHandler::~CStaticObjectTypeHandler() { Clear(); }

bool CStaticObjectTypeHandler::OnTypeSummary(const uint32_t*, const RQ::TypeSummaryCount* count) {
  // A second summary in one level adds its room to the first's instead of starting over.
  return m_records.AddRoom(count);
}

void CStaticObjectTypeHandler::FixUp() {
  m_records.SortByKey();
  for (int32_t i = 0; i < m_records.Count(); ++i) {
    StaticObjectTypeRecord& r = *m_records.At(i);
    // Only slot 0 is ever bound. A mesh whose resource is not found leaves the instance unbound,
    // yet the record still gets its options and category.
    if (r.meshBindingMode < 2 && r.meshes[0] != 0) {
      uint32_t size = 0;
      if (const void* shape = FindResourceByKey(r.meshes[0], &size)) r.modelInstance.Bind(shape, size);
    }
    // The option starts at 1 in a new record, so this runs only for entries that store 0
    // explicitly.
    if (r.firstOption != 0) r.modelInstance.SetFirstFlag(0);
    if (r.secondOption != 0) r.modelInstance.SetSecondFlag(0);
    r.category = StaticObjectCategory(r.categoryHash);
  }
}

// Record pointers handed out by Find must not be used after this.
void CStaticObjectTypeHandler::Clear() {
  m_records.Release();
  m_meshCount = 0;
}

const StaticObjectTypeRecord* CStaticObjectTypeHandler::Find(int32_t modelId) const {
  // The table is searched by unsigned key, so a negative id is looked up as its wrapped value: -1
  // as 0xffffffff.
  return m_records.Find(static_cast<uint32_t>(modelId));
}

StaticObjectTypeRecord* CStaticObjectTypeHandler::FindMutable(int32_t modelId) {
  return m_records.Find(static_cast<uint32_t>(modelId));
}

void StaticObjectTypes_SetMultiplayerQuery(bool (*isMultiplayer)()) {
  gStaticTypeIsMultiplayer = isMultiplayer;
}

void StaticObjectType_Register() {
  // A second call keeps the existing handler and the records it holds.
  if (gStaticTypeHandler != nullptr) return;
  gStaticTypeHandler = new CStaticObjectTypeHandler();
  RQ::ResourceTypes_Register(gStaticTypeHandler, &StaticTypeNameKey());
}

void StaticObjectType_Unregister() {
  if (gStaticTypeHandler == nullptr) return;
  // Taken out of the registry before the delete, so the registry is not left pointing at a freed
  // handler.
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
    // Thrown is bit 0x4 of the flags: 6 counts, 3 does not.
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
  // A result of 0 can mean either no record or a record whose word is 0.
  return record != nullptr ? record->queryWord : 0u;
}
