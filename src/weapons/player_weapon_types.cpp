/*
 * Turns the weapon and arms entries of a level stream into records and answers lookups on them.
 * For each entry a registered handler gets a begin call that opens a record, field calls that fill
 * it by key, and an end call that completes it; for weapons the end call also derives what depends
 * on several fields. The static functions reach the records through two handler pointers and give
 * null, zero, -1 or false while none is registered. The network index table is a separate sorted
 * copy of weapon ids, so it has to be rebuilt after the records change.
 */
#include "weapons/player_weapon_types.h"

#include <algorithm>
#include <cstring>

#include "engine/localized_text.h"
#include "loading/resourcemanager/file_types.h"
#include "loading/resourcemanager/record_table.h"
#include "platform/print.h"

namespace {

// Both the reference and the field it points to may be null; callers test the one result for
// either case.
const RQ::FieldRecord* PlayerWeaponTypesFieldOf(const RQ::FieldRecord* const* fieldRef) {
  return fieldRef != nullptr ? *fieldRef : nullptr;
}

// Keeps the low 16 bits and reads them as signed: 40000 becomes -25536 and 65536 becomes 0.
int16_t PlayerWeaponTypesLow16(const RQ::FieldRecord* field) {
  return static_cast<int16_t>(static_cast<uint16_t>(RQ::Field::GetUInt(field, 0) & 0xffffu));
}

// Tests the whole 32-bit value, so 256 gives 1, where a plain cast to a byte would give 0.
uint8_t PlayerWeaponTypesFlag(const RQ::FieldRecord* field) {
  return RQ::Field::GetUInt(field, 0) != 0 ? 1 : 0;
}

// Below the floor, or not a number, gives the floor.
float PlayerWeaponTypesClamp(float value, float floor, float ceiling) {
  // The comparison is negated because any comparison with a NaN is false, so a NaN takes this
  // return too.
  if (!(value >= floor)) return floor;
  return value > ceiling ? ceiling : value;
}

// A text field copied into a 32-byte name: at most 31 bytes, never past the field's data.
void PlayerWeaponTypesCopyName(const RQ::FieldRecord* field, char* name) {
  // Clearing the whole buffer supplies the terminator: the loop writes no further than index 30,
  // so byte 31 stays 0. A field without data leaves an empty name.
  std::memset(name, 0, kPlayerWeaponNameBytes);
  const uint8_t* data = RQ::Field::GetData(field);
  const uint32_t size = RQ::Field::GetSize(field);
  if (data == nullptr) return;
  for (uint32_t i = 0; i < size && i + 1 < static_cast<uint32_t>(kPlayerWeaponNameBytes); ++i) {
    if (data[i] == 0) break;
    name[i] = static_cast<char>(data[i]);
  }
}

// One resource looked up by name; a failed lookup is kept as null data with size 0.
struct PlayerWeaponResourceSlot {
  const void* data = nullptr;
  uint32_t size = 0;
};

// Resources past the last slot are dropped silently. Setting count to 0 is enough to empty the
// list, since slots at or above count are not read.
struct PlayerWeaponResourceList {
  PlayerWeaponResourceSlot slots[kPlayerWeaponResourceSlots];
  int32_t count = 0;
  void Add(const void* data, uint32_t size) {
    if (count < kPlayerWeaponResourceSlots) slots[count++] = PlayerWeaponResourceSlot{data, size};
  }
};

// The two resource lists belong to the handler, not to a record, so entries must come one after
// another: beginning a second entry empties what the first has collected.
class PlayerWeaponTypeHandler final : public RQ::CResourceTypeHandler {
 public:
  bool OnTypeSummary(const uint32_t*, const RQ::TypeSummaryCount* count) override {
    return table_.AddRoom(count);
  }
  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override {
    // Without this a weapon that names no model would be bound to the model of the weapon loaded
    // before it.
    textures_.count = 0;
    models_.count = 0;
    PlayerWeaponRecord* record = table_.Begin(entryKey);
    if (record == nullptr) return false;
    record->typeKey = typeKey != nullptr ? *typeKey : 0u;
    // Every firing-block value starts at 0 but these three.
    record->definition = WeaponDefinition{};
    record->definition.projectileIsBullet = 0;
    return true;
  }
  void OnField(const uint32_t*, uint32_t entryKey,
               const RQ::FieldRecord* const* fieldRef) override;
  void OnEntryEnd(const uint32_t*, uint32_t entryKey) override {
    // With no record open for this key there is nothing to finish, and the entry is passed over.
    PlayerWeaponRecord* open = table_.Open(entryKey);
    if (open == nullptr) return;
    PlayerWeaponRecord& r = *open;
    if (r.modelInstance == nullptr) {
      // Bound to the entry's first model; an entry without one gets an unbound instance.
      r.model = models_.count > 0 ? PlayerWeaponShape{models_.slots[0].data, models_.slots[0].size}
                                  : PlayerWeaponShape{};
      // This points into the record itself, so a copied record would still refer to the model
      // stored in the one it was copied from.
      r.modelInstance = &r.model;
    }
    WeaponDefinition& d = r.definition;
    // FindDefinition hands out the firing block alone, so the block carries its own copies of the
    // record's id and model.
    d.typeId = r.id;
    d.modelInstance = r.modelInstance;
    d.stateWord = 0;
    // A weapon whose shots add no heat gets a limit of 1 whatever the stream gave: 0 per shot with
    // a limit of 5 ends as 1, while 0.2 per shot keeps the 5. Doing this at the entry's end makes
    // the order of the two heat fields irrelevant.
    if (d.heatPerShot == 0.0f) d.heatLimit = 1.0f;
    table_.Complete(entryKey);
  }

  const RecordTable<PlayerWeaponRecord>& Table() const { return table_; }
  void Free() { table_.Release(); }

 private:
  RecordTable<PlayerWeaponRecord> table_{"PlayerWeaponType"};
  PlayerWeaponResourceList textures_;  // collected, never used
  PlayerWeaponResourceList models_;
};

// The two key arrays are searched first, then the switch takes the single keys; an unknown key is
// ignored. A repeated single-value field overwrites the earlier value, while the list fields
// append until full, so their first values win.
void PlayerWeaponTypeHandler::OnField(const uint32_t*, uint32_t entryKey,
                                      const RQ::FieldRecord* const* fieldRef) {
  const RQ::FieldRecord* field = PlayerWeaponTypesFieldOf(fieldRef);
  PlayerWeaponRecord* open = table_.Open(entryKey);
  if (open == nullptr || field == nullptr) return;
  PlayerWeaponRecord& r = *open;
  WeaponDefinition& d = r.definition;
  namespace P = PlayerWeaponKey;
  namespace W = WeaponKey;
  const uint32_t key = RQ::Field::GetKey(field);
  const auto u = [field]() { return RQ::Field::GetUInt(field, 0); };
  const auto f = [field]() { return RQ::Field::GetFloat(field, 0); };
  // The key's place in the array picks the slot: the third key fills ejectRanges[2]. The order of
  // the keys must therefore match what readers of ejectRanges expect.
  for (int32_t i = 0; i < 12; ++i) {
    if (key == P::kEjectRanges[i]) {
      r.ejectRanges[i] = f();
      return;
    }
  }
  for (int32_t i = 0; i < 5; ++i) {
    if (key == P::kSway[i]) {
      r.swayValues[i] = f();
      return;
    }
  }
  switch (key) {
    // Only the size from the lookup is kept here, and a failed lookup stores 0. The second
    // resource below does the opposite: it keeps the pointer and drops the size.
    case P::kLinkedResource: {
      uint32_t size = 0;
      const void* data = FindResourceByName(field, &size);
      r.linkedResourceValue = data != nullptr ? size : 0;
      r.cachedReference = nullptr;
      return;
    }
    case P::kValueA: r.valueA = u(); return;
    case P::kValueB: r.valueB = u(); return;
    case P::kFov: r.valueC = f(); return;
    case P::kAmmoCount: r.valueD = u(); return;
    case P::kValueE: r.valueE = u(); return;
    case P::kDisplayNameId: r.displayNameId = RQ::Field::GetInt(field, 0); return;
    case P::kValueF: r.valueF = u(); return;
    case P::kAimType: r.aimMode = u(); return;
    case P::kShellMesh: r.ejectObjectType = u(); return;
    case P::kClipMesh: r.lastShotEjectObjectType = u(); return;
    case P::kMuzzleLight: r.muzzleLight = u(); return;
    case P::kMuzzleFlashMesh: r.muzzleFlashMesh = u(); return;
    case P::kMuzzleParticle:
      // The bound protects the fixed array: a third particle field in the same entry is ignored.
      if (r.muzzleParticleCount < kPlayerWeaponMuzzleParticles) {
        r.muzzleParticles[r.muzzleParticleCount++] = u();
      }
      return;
    case P::kMuzzleFlashScale: r.muzzleFlashScale = f(); return;
    case P::kValueI: r.valueI = u(); return;
    case P::kValueJ: r.valueJ = u(); return;
    case P::kPickupSound: r.valueK = u(); return;
    case P::kValueL: r.valueL = u(); return;
    case P::kValueM: r.valueM = u(); return;
    case P::kScopeFovMin: r.aimValueA = f(); return;
    case P::kScopeFovMax: r.aimValueB = f(); return;
    case P::kSecondResource: {
      uint32_t size = 0;
      r.secondResource = FindResourceByName(field, &size);
      return;
    }
    case P::kFlagValue: r.flagValue = u(); return;
    case P::kZoom: r.zoomValue = f(); return;
    case P::kValueN: r.valueN = RQ::Field::GetInt(field, 0); return;
    case P::kValueO: r.valueO = RQ::Field::GetInt(field, 0); return;
    case P::kIntList: {
      // One field can carry several values, and repeated fields continue where the last one
      // stopped. Two fields of three values each fill the four places with all of the first and
      // one value of the second.
      const uint32_t values = RQ::Field::GetCount(field);
      for (uint32_t i = 0; i < values && r.intListCount < kPlayerWeaponIntListValues; ++i) {
        r.intList[r.intListCount++] = RQ::Field::GetInt(field, i);
      }
      return;
    }
    case P::kMeshActorId: r.meshActorId = u(); return;
    case P::kName: PlayerWeaponTypesCopyName(field, r.name); return;
    case P::kValueP: r.valueP = u(); return;
    case P::kSkeleton: {
      uint32_t size = 0;
      // Pointer and size are stored as a pair, so a failed lookup clears both and no size is left
      // beside a null bank.
      const void* data = FindResourceByName(field, &size);
      r.animationBank = data;
      r.animationBankValue = data != nullptr ? size : 0;
      return;
    }
    // An entry without this field keeps the record's default of 1, whereas a field holding 0 is
    // raised to 0.1.
    case P::kMoveSpeedModifier: r.handlingScaleA = PlayerWeaponTypesClamp(f(), 0.1f, 1.0f); return;
    case P::kHandlingScaleB: r.handlingScaleB = PlayerWeaponTypesClamp(f(), 0.25f, 1.0f); return;
    case P::kValueQ: r.valueQ = f(); return;
    case P::kSecondPair:
      if (r.secondPairCount < kPlayerWeaponSecondPairValues) {
        r.secondPairList[r.secondPairCount++] = u();
      }
      return;
    case P::kValueR: r.valueR = u(); return;
    case P::kTexture:
    case P::kStaticMesh: {
      // A failed lookup still takes a place in the list. Since the entry's end reads only the
      // first model, a first mesh that is not found leaves the weapon without shape data even when
      // a later one is found.
      uint32_t size = 0;
      const void* data = FindResourceByName(field, &size);
      (key == P::kTexture ? textures_ : models_).Add(data, data != nullptr ? size : 0);
      return;
    }
    case P::kProjectileBullet:
    case P::kProjectileThrown:
      // The later of the two in an entry wins.
      d.projectileTypeId = u();
      d.projectileIsBullet = key == P::kProjectileBullet ? 1 : 0;
      return;
    case W::kClipSize: d.clipSize = PlayerWeaponTypesLow16(field); return;
    case W::kRefireDelay: d.refireDelay = PlayerWeaponTypesLow16(field); return;
    case W::kHeatPerShot: d.heatPerShot = f(); return;
    case W::kHeatLimit: d.heatLimit = f(); return;
    case W::kMuzzleSpeed: d.muzzleSpeed = f(); return;
    case W::kWeaponClassId: d.weaponClassId = u(); return;
    case W::kValueU: d.valueU = f(); return;
    case W::kMinSpread: d.minSpread = f(); return;
    case W::kAiSpreadFactor: d.aiSpreadFactor = f(); return;
    case W::kFireMoveSpeed: d.fireMoveSpeed = f(); return;
    case W::kFireMoveAcceleration: d.fireMoveAcceleration = f(); return;
    case W::kValueV: d.valueV = PlayerWeaponTypesLow16(field); return;
    case W::kPelletsPerShot: d.pelletsPerShot = PlayerWeaponTypesLow16(field); return;
    case W::kMaxRounds: d.maxRounds = PlayerWeaponTypesLow16(field); return;
    case W::kFlagA: d.flagA = PlayerWeaponTypesFlag(field); return;
    case W::kFlagB: d.flagB = PlayerWeaponTypesFlag(field); return;
    case W::kFlagC: d.flagC = PlayerWeaponTypesFlag(field); return;
    case W::kReloadOnlyWhenEmpty: d.reloadOnlyWhenEmpty = PlayerWeaponTypesFlag(field); return;
    case W::kAutomatic: d.automatic = PlayerWeaponTypesFlag(field); return;
    case W::kValueY: d.valueY = f(); return;
    default: return;
  }
}

// Follows the same begin, field and end calls as the weapon handler, but derives nothing, so the
// end call only completes the record.
class PlayerArmsTypeHandler final : public RQ::CResourceTypeHandler {
 public:
  bool OnTypeSummary(const uint32_t*, const RQ::TypeSummaryCount* count) override {
    return table_.AddRoom(count);
  }
  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override {
    PlayerArmsRecord* record = table_.Begin(entryKey);
    if (record == nullptr) return false;
    record->typeKey = typeKey != nullptr ? *typeKey : 0u;
    return true;
  }
  void OnField(const uint32_t*, uint32_t entryKey,
               const RQ::FieldRecord* const* fieldRef) override {
    const RQ::FieldRecord* field = PlayerWeaponTypesFieldOf(fieldRef);
    PlayerArmsRecord* open = table_.Open(entryKey);
    if (open == nullptr || field == nullptr) return;
    switch (RQ::Field::GetKey(field)) {
      case PlayerArmsKey::kName: PlayerWeaponTypesCopyName(field, open->name); return;
      case PlayerArmsKey::kAnimationSet: open->animationSet = RQ::Field::GetUInt(field, 0); return;
      case PlayerArmsKey::kAnimationBank: {
        uint32_t size = 0;
        const void* data = FindResourceByName(field, &size);
        open->animationBank = data;
        open->animationBankValue = data != nullptr ? size : 0;
        return;
      }
      default: return;
    }
  }
  void OnEntryEnd(const uint32_t*, uint32_t entryKey) override { table_.Complete(entryKey); }

  const RecordTable<PlayerArmsRecord>& Table() const { return table_; }
  // Lets AllocRecords make room by a direct count, beside the room the type summary makes.
  bool AddRecords(int32_t count) { return table_.AddRecords(count); }
  void Free() { table_.Release(); }

 private:
  RecordTable<PlayerArmsRecord> table_{"PlayerArmsType"};
};

// These pointers own the handlers from Register to Unregister; null means the type is not
// registered, which the functions below test before they use a table.
PlayerWeaponTypeHandler* gPlayerWeaponHandler = nullptr;
PlayerArmsTypeHandler* gPlayerArmsHandler = nullptr;

// The first gWeaponIndexCount entries are ids in ascending order, which the binary search in
// GetNetIndex depends on; the rest are 0.
uint32_t gWeaponIndexTable[kPlayerWeaponIndexSlots] = {};
int32_t gWeaponIndexCount = 0;
// The record count the last warning was about: a table rebuilt for every new weapon warns once.
int32_t gWeaponIndexWarnedCount = -1;

}  // namespace

void PlayerWeaponType::Register() {
  // Once only: a second handler would outlive the slot the registry already holds.
  if (gPlayerWeaponHandler != nullptr) return;
  gPlayerWeaponHandler = new PlayerWeaponTypeHandler();
  const RQ::NameKey key("PlayerWeaponType");
  RQ::ResourceTypes_Register(gPlayerWeaponHandler, &key);
}

void PlayerWeaponType::Unregister() {
  if (gPlayerWeaponHandler == nullptr) return;
  const RQ::NameKey key("PlayerWeaponType");
  // The registry entry goes before the handler is deleted, so the registry is never left holding a
  // pointer to freed memory.
  RQ::ResourceTypes_Unregister(&key);
  delete gPlayerWeaponHandler;
  gPlayerWeaponHandler = nullptr;
  gWeaponIndexCount = 0;
}

// The handler stays registered, ready for the next level's stream. Emptying the index table with
// the records keeps it from naming weapons that are gone, and forgetting the warned count lets the
// next level warn again. Pointers got from FindRecord, FindDefinition or FindModel must be dropped
// by now.
void PlayerWeaponType::FreeRecords() {
  if (gPlayerWeaponHandler != nullptr) gPlayerWeaponHandler->Free();
  gWeaponIndexCount = 0;
  gWeaponIndexWarnedCount = -1;
}

const PlayerWeaponRecord* PlayerWeaponType::FindRecord(uint32_t id) {
  if (gPlayerWeaponHandler == nullptr) return nullptr;
  const auto& table = gPlayerWeaponHandler->Table();
  // An unknown id ends as a null record, which the callers here test for.
  return table.At(table.IndexOf(id));
}

// The id is compared by its bits, so -1 looks for 0xffffffff. Either output pointer may be null,
// and neither output is written when the lookup fails. The model given out is the record's
// PlayerWeaponShape, not the raw shape data inside it.
bool PlayerWeaponType::FindModel(int32_t id, const void** model, uint32_t* classHash) {
  const PlayerWeaponRecord* record = FindRecord(static_cast<uint32_t>(id));
  if (record == nullptr) return false;
  if (model != nullptr) *model = record->modelInstance;
  if (classHash != nullptr) *classHash = record->definition.weaponClassId;
  return true;
}

int32_t PlayerWeaponType::IndexOf(uint32_t id) {
  return gPlayerWeaponHandler != nullptr ? gPlayerWeaponHandler->Table().IndexOf(id) : -1;
}

uint32_t PlayerWeaponType::GetRecordId(int32_t index) {
  if (gPlayerWeaponHandler == nullptr) return 0;
  const PlayerWeaponRecord* record = gPlayerWeaponHandler->Table().At(index);
  return record != nullptr ? record->id : 0;
}

int32_t PlayerWeaponType::GetCount() {
  return gPlayerWeaponHandler != nullptr ? gPlayerWeaponHandler->Table().Count() : 0;
}

const WeaponDefinition* PlayerWeaponType::FindDefinition(uint32_t id) {
  const PlayerWeaponRecord* record = FindRecord(id);
  return record != nullptr ? &record->definition : nullptr;
}

// Takes ids in load order up to the table's size, then sorts them, so an index is the id's rank:
// ids loaded as 40, 7, 19 give 7, 19, 40, and 19 has index 1. Up to 32 records, load order makes
// no difference to the indices; beyond that it decides which ids get one.
void PlayerWeaponType::BuildIndexTable() {
  std::fill(std::begin(gWeaponIndexTable), std::end(gWeaponIndexTable), 0u);
  const int32_t count = GetCount();
  gWeaponIndexCount = std::min(count, kPlayerWeaponIndexSlots);
  for (int32_t i = 0; i < gWeaponIndexCount; ++i) gWeaponIndexTable[i] = GetRecordId(i);
  std::sort(gWeaponIndexTable, gWeaponIndexTable + gWeaponIndexCount);
  if (count > kPlayerWeaponIndexSlots && count != gWeaponIndexWarnedCount) {
    gWeaponIndexWarnedCount = count;
    PRINT_print(kPrintChannelGeneral,
                "WARNING: %d player weapon types, only %d have a network index\n", count,
                kPlayerWeaponIndexSlots);
  }
}

// The search finds the first id not below the one asked for, so equality still has to be checked:
// in a table of 7, 19, 40, asking for 20 lands on 40 and gives -1. A weapon loaded after the last
// build also gives -1 until the table is rebuilt.
int32_t PlayerWeaponType::GetNetIndex(uint32_t id) {
  if (GetCount() == 0) return -1;
  const uint32_t* begin = gWeaponIndexTable;
  const uint32_t* end = begin + gWeaponIndexCount;
  const uint32_t* it = std::lower_bound(begin, end, id);
  return it != end && *it == id ? static_cast<int32_t>(it - begin) : -1;
}

uint32_t PlayerWeaponType::GetIdByNetIndex(int32_t index) {
  // The table can be older than the records, so the index is checked against both counts.
  if (index < 0 || index >= gWeaponIndexCount || index >= GetCount()) return 0;
  return gWeaponIndexTable[index];
}

// Null stands for a missing record; otherwise the text lookup's own result is passed on unchanged.
const char16_t* PlayerWeaponType::GetDisplayName(uint32_t id) {
  const PlayerWeaponRecord* record = FindRecord(id);
  return record != nullptr ? GetLocalizedString(static_cast<uint32_t>(record->displayNameId))
                           : nullptr;
}

RQ::CResourceTypeHandler* PlayerWeaponType::Handler() { return gPlayerWeaponHandler; }

void PlayerArmsType::Register() {
  // As with weapons, a repeated call keeps the first handler and the records it holds.
  if (gPlayerArmsHandler != nullptr) return;
  gPlayerArmsHandler = new PlayerArmsTypeHandler();
  const RQ::NameKey key("PlayerArmsType");
  RQ::ResourceTypes_Register(gPlayerArmsHandler, &key);
}

void PlayerArmsType::Unregister() {
  if (gPlayerArmsHandler == nullptr) return;
  const RQ::NameKey key("PlayerArmsType");
  RQ::ResourceTypes_Unregister(&key);
  delete gPlayerArmsHandler;
  gPlayerArmsHandler = nullptr;
}

bool PlayerArmsType::AllocRecords(int32_t count) {
  // The null test comes first, so without a handler the call reports false and does not touch a
  // table.
  return gPlayerArmsHandler != nullptr && gPlayerArmsHandler->AddRecords(count);
}

void PlayerArmsType::FreeRecords() {
  if (gPlayerArmsHandler != nullptr) gPlayerArmsHandler->Free();
}

const PlayerArmsRecord* PlayerArmsType::FindRecord(uint32_t id) {
  if (gPlayerArmsHandler == nullptr) return nullptr;
  const auto& table = gPlayerArmsHandler->Table();
  return table.At(table.IndexOf(id));
}

int32_t PlayerArmsType::GetCount() {
  return gPlayerArmsHandler != nullptr ? gPlayerArmsHandler->Table().Count() : 0;
}

RQ::CResourceTypeHandler* PlayerArmsType::Handler() { return gPlayerArmsHandler; }
