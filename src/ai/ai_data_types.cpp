/*
 * Loads AI archetypes and mounted-gun definitions from typed resource entries, and builds the
 * action a mounted gun offers the player. Registering a type creates its handler in the AI pool;
 * the handler then takes a type's summary and, for each entry, a begin, the fields one by one and
 * an end. The archetype handler holds its own records and is reached through an installed lookup
 * function, while the gun handler writes into the shared definition table. Freeing the records is
 * a separate step that leaves the handlers registered.
 */
#include "ai/ai_data_types.h"

#include "ai/tactics.h"
#include "engine/locale.h"
#include "engine/name_hash.h"
#include "object/data/world_entry.h"
#include "object/entity/csa_list.h"
#include "object/entity/script_object.h"
#include "object/scene/scene_root.h"
#include "player/player.h"
#include "system/pool_object.h"

namespace {

// Archetype field hashes.
constexpr uint32_t kValueA = 0xBC5EB9F4u;
constexpr uint32_t kHealth0 = 0x226A40FDu;
constexpr uint32_t kHealth1 = 0xD73DB933u;
constexpr uint32_t kHealth2 = 0x257D30CDu;
constexpr uint32_t kCritical = 0xA5C6D292u;
constexpr uint32_t kOption = 0x1C78FDFCu;
constexpr uint32_t kNemesis = 0xBC3435E0u;
constexpr uint32_t kFlagD = 0x94BB8E51u;
constexpr uint32_t kTargetRange = 0x6F3410F9u;
constexpr uint32_t kBurstMin = 0x3401CBB4u;
constexpr uint32_t kBurstMax = 0x080CF4EDu;
constexpr uint32_t kTimingMin = 0xBFA002CDu;
constexpr uint32_t kTimingMax = 0x83AD3D94u;
constexpr uint32_t kGrenadeRange = 0xCBC5A008u;
constexpr uint32_t kValueB = 0xCD4F3ED3u;
constexpr uint32_t kDifficulty0 = 0x6AEB798Eu;
constexpr uint32_t kDifficulty1 = 0x8C2A538Fu;
constexpr uint32_t kDifficulty2 = 0x6DFC09BEu;
constexpr uint32_t kValueC = 0xFDE92222u;
constexpr uint32_t kAimTime = 0x6BFA4FD4u;
constexpr uint32_t kForgetTime = 0xB69E07BBu;
constexpr uint32_t kTacticsList = 0x6AF953F6u;

// Mounted-gun field hashes.
constexpr uint32_t kRigDefinition = 0x2067F524u;
constexpr uint32_t kPlayerWeapon = 0x573A90B6u;
constexpr uint32_t kSoldierWeapon = 0x25571DB3u;
constexpr uint32_t kModelA = 0x10B269DBu;
constexpr uint32_t kModelB = 0x2F0675ABu;

CArchetypeTypeHandler* gArchetypeHandler = nullptr;
CMMGDefinitionHandler* gMMGHandler = nullptr;

// Built on first use, so the key does not depend on the order of static initialization.
const RQ::NameKey& ArchetypeTypeKey() {
  static const RQ::NameKey key("ArchetypeType");
  return key;
}
const RQ::NameKey& MMGDefinitionTypeKey() {
  static const RQ::NameKey key("MMGDefinitionType");
  return key;
}

// Null while no handler exists, that is before registering and after unregistering.
const AIArchetype* LookupArchetype(uint32_t key, uint32_t variant) {
  return gArchetypeHandler != nullptr ? gArchetypeHandler->FindById(key, variant) : nullptr;
}

// Covers both a null reference and a reference to a null field, so callers need just one test.
const RQ::FieldRecord* FieldOf(const RQ::FieldRecord* const* ref) {
  return ref != nullptr ? *ref : nullptr;
}

}  // namespace

// Tactics lists keep their type and records in their own module; these three calls only pass
// through to it.
void TacticsListType_Register() { TacticsList_RegisterType(); }
void TacticsListType_Unregister() { TacticsList_UnregisterType(); }
void TacticsLists_Free() { TacticsList_Clear(); }

// ---- archetypes ----

bool CArchetypeTypeHandler::OnTypeSummary(const uint32_t*, const RQ::TypeSummaryCount* count) {
  // Makes room for the announced entries before the first of them begins.
  return m_records.AddRoom(count);
}

bool CArchetypeTypeHandler::OnEntryBegin(const uint32_t*, uint32_t entryKey) {
  // Fields the entry lacks stay 0, the default record's health included.
  if (AIArchetype* record = m_records.Begin(entryKey)) {
    for (int32_t& h : record->health) h = 0;
    record->reserved = 0;
  }
  // True even when no record could be begun: the entry's fields then find no open record and are
  // dropped, and loading goes on.
  return true;
}

void CArchetypeTypeHandler::OnField(const uint32_t*, uint32_t entryKey,
                                    const RQ::FieldRecord* const* fieldRef) {
  const RQ::FieldRecord* field = FieldOf(fieldRef);
  AIArchetype* r = m_records.Open(entryKey);
  if (r == nullptr || field == nullptr) return;
  // The value is read in all three forms before the field is known; the case for its key picks the
  // one that fits.
  const uint32_t u = RQ::Field::GetUInt(field, 0);
  const int32_t i = RQ::Field::GetInt(field, 0);
  const float f = RQ::Field::GetFloat(field, 0);
  // Any value other than 0 is stored as 1.
  const uint8_t flag = u != 0 ? 1 : 0;
  switch (RQ::Field::GetKey(field)) {
    case kValueA: r->valueA = i; break;
    case kHealth0: r->health[0] = static_cast<int32_t>(u); break;
    case kHealth1: r->health[1] = static_cast<int32_t>(u); break;
    case kHealth2: r->health[2] = static_cast<int32_t>(u); break;
    case kCritical: r->mayBecomeCritical = flag; break;
    case kOption: r->option = flag; break;
    case kNemesis: r->nemesis = flag; break;
    case kFlagD: r->flagD = flag; break;
    case kTargetRange: r->targetRange = f; break;
    case kBurstMin: r->burstMin = static_cast<int32_t>(u); break;
    case kBurstMax: r->burstMax = static_cast<int32_t>(u); break;
    case kTimingMin: r->grenadeIntervalMin = f; break;
    case kTimingMax: r->grenadeIntervalMax = f; break;
    case kGrenadeRange: r->grenadeRange = f; break;
    case kValueB: r->valueB = f; break;
    case kDifficulty0: r->difficulty[0] = f; break;
    case kDifficulty1: r->difficulty[1] = f; break;
    case kDifficulty2: r->difficulty[2] = f; break;
    case kValueC: r->valueC = f; break;
    case kAimTime: r->aimTime = f; break;
    case kForgetTime: r->forgetTime = f; break;
    // The cast keeps the bits: a value read as -1 is stored as 0xFFFFFFFF.
    case kTacticsList: r->tacticsListId = static_cast<uint32_t>(i); break;
    // Fields with an unknown key are passed over, so extra data in an entry does not stop it from
    // loading.
    default: break;
  }
}

void CArchetypeTypeHandler::OnEntryEnd(const uint32_t*, uint32_t entryKey) {
  m_records.Complete(entryKey);
}

// An unknown key gets record 0, the default, so a caller cannot tell a miss by testing for null.
// The second argument is ignored: every variant of a key gives the same record.
const AIArchetype* CArchetypeTypeHandler::FindById(uint32_t key, uint32_t) const {
  const int32_t index = m_records.IndexOf(key);
  return m_records.At(index >= 0 ? index : 0);
}

// May be called again: an existing handler is kept and not registered twice.
bool ArchetypeType_Register() {
  if (gArchetypeHandler == nullptr) {
    gArchetypeHandler = CreateInPool<CArchetypeTypeHandler>(kPoolAi, "");
    if (gArchetypeHandler != nullptr) RQ::ResourceTypes_Register(gArchetypeHandler, &ArchetypeTypeKey());
  }
  // Installed even when the pool had no room for the handler; the lookup then answers null.
  Archetype_InstallLookup(LookupArchetype);
  return gArchetypeHandler != nullptr;
}

// The type and the lookup are taken away before the handler is destroyed, so neither can lead into
// freed memory. Clearing the pointer lets a later register create a new handler.
void ArchetypeType_Unregister() {
  RQ::ResourceTypes_Unregister(&ArchetypeTypeKey());
  Archetype_InstallLookup(nullptr);
  DestroyInPool(kPoolAi, gArchetypeHandler);
  gArchetypeHandler = nullptr;
}

// The next level warns again of a soldier without an archetype.
void ArchetypeType_FreeRecords() {
  // Only the records go; the handler stays registered and can take the next level's entries.
  if (gArchetypeHandler != nullptr) gArchetypeHandler->Free();
  Archetype_RearmWarning();
}

CArchetypeTypeHandler* ArchetypeType_GetHandler() { return gArchetypeHandler; }

// ---- mounted guns ----

bool CMMGDefinitionHandler::OnTypeSummary(const uint32_t*, const RQ::TypeSummaryCount* count) {
  // The records belong to the table and not to this handler, so they outlast an unregister until
  // MMGDefinitionType_FreeRecords clears them.
  return MMGDefinitionTable::Get().Records().AddRoom(count);
}

bool CMMGDefinitionHandler::OnEntryBegin(const uint32_t*, uint32_t entryKey) {
  // The result is not needed: if no record was begun, Open finds none for this key and the fields
  // are dropped.
  MMGDefinitionTable::Get().Records().Begin(entryKey);
  return true;
}

void CMMGDefinitionHandler::OnField(const uint32_t*, uint32_t entryKey,
                                    const RQ::FieldRecord* const* fieldRef) {
  const RQ::FieldRecord* field = FieldOf(fieldRef);
  MMGDefinition* r = MMGDefinitionTable::Get().Records().Open(entryKey);
  if (r == nullptr || field == nullptr) return;
  // All five fields are plain 32-bit words, so one reading serves every case.
  const uint32_t u = RQ::Field::GetUInt(field, 0);
  switch (RQ::Field::GetKey(field)) {
    case kRigDefinition: r->rigDefinition = u; break;
    case kPlayerWeapon: r->playerWeapon = u; break;
    case kSoldierWeapon: r->soldierWeapon = u; break;
    case kModelA: r->modelA = u; break;
    case kModelB: r->modelB = u; break;
    default: break;
  }
}

void CMMGDefinitionHandler::OnEntryEnd(const uint32_t*, uint32_t entryKey) {
  MMGDefinitionTable::Get().Records().Complete(entryKey);
}

const MMGDefinition* CMMGDefinitionHandler::FindByKey(uint32_t key) const {
  return MMGDefinitionTable::Get().Find(key);
}

// Works as for archetypes but installs no lookup, since the table can be asked directly.
bool MMGDefinitionType_Register() {
  if (gMMGHandler == nullptr) {
    gMMGHandler = CreateInPool<CMMGDefinitionHandler>(kPoolAi, "");
    if (gMMGHandler != nullptr) RQ::ResourceTypes_Register(gMMGHandler, &MMGDefinitionTypeKey());
  }
  return gMMGHandler != nullptr;
}

void MMGDefinitionType_Unregister() {
  // Must come before the destroy, or the resource types would still hold a pointer to the freed
  // handler.
  RQ::ResourceTypes_Unregister(&MMGDefinitionTypeKey());
  DestroyInPool(kPoolAi, gMMGHandler);
  gMMGHandler = nullptr;
}

void MMGDefinitionType_FreeRecords() { MMGDefinitionTable::Get().Clear(); }

CMMGDefinitionHandler* MMGDefinitionType_GetHandler() { return gMMGHandler; }

// ---- the mounted gun's offer ----

bool MountedGun_FillAction(const ScriptObject* gun, CSAEntry* out) {
  // Name, place and rotation all come from the gun's world entry. Without one the answer is false
  // and out is untouched, because the action is built in a local and copied at the very end.
  const WorldEntry* entry = gun != nullptr ? gun->m_pInstance : nullptr;
  if (entry == nullptr || out == nullptr) return false;
  CSAEntry action;
  const char* name = entry->GetName();
  // The id depends on the name alone: a gun keeps the same id at each offer, and entries with
  // equal names share one.
  action.id = Crc32String(name != nullptr ? name : "");
  action.priority = 6;
  action.kind = 7;
  // The record's float word holds this action hash's bits.
  action.actionHash = 0x3E4467B9u;
  action.flagA = 1;
  if (const char16_t* text = Locale_GetWideText("MMGCSAText")) {
    int32_t i = 0;
    // Stops one short of the array's length to leave room for the closing zero; longer text is
    // cut. Without a localized text the entry keeps the text it was constructed with.
    for (; i < kCSAEntryTextLength - 1 && text[i] != 0; ++i) action.text[i] = text[i];
    action.text[i] = 0;
  }
  entry->GetPosition(&action.position);
  RQ::Matrix4 rotation;
  entry->GetRotation(&rotation);
  // Elements 4 to 6 are the matrix's second row, the forward axis. Negated, it points out behind
  // the gun: an unrotated gun gives (0, -1, 0).
  action.direction = RQ::Vector3(-rotation.m[4], -rotation.m[5], -rotation.m[6]);
  // 120 degrees in radians.
  action.coneAngle = 2.0943952f;
  // The entry stores a pointer that is not const; nothing in this function changes the gun.
  action.scriptObject = const_cast<ScriptObject*>(gun);
  action.frontOnly = 0;
  *out = action;
  return true;
}

// Offers the action to the local player reached through player 0. False can mean no such player, a
// gun without a world entry, or that AddCSA refused the action.
bool MountedGun_OfferAction(ScriptObject* gun) {
  CPlayer* player = GetPlayerByIndex(0);
  CPlayer* local = player != nullptr ? player->GetLocalPlayer() : nullptr;
  CSAEntry action;
  // The player is tested first, so without one no action is built.
  if (local == nullptr || !MountedGun_FillAction(gun, &action)) return false;
  return local->AddCSA(action);
}
