/*
 * Turns type entries of the resource stream into weapon and projectile records. A handler per type
 * receives a summary, then a begin, the fields and an end for each entry: begin opens a record in
 * a RecordTable, each field is matched by its key and written into that open record, and the end
 * closes it. The two projectile handlers share a template and write into ProjectileManager's
 * tables, while the enemy weapon and modifier handlers own theirs. The free functions register and
 * unregister the handlers and look records up; without a handler the enemy weapon and modifier
 * lookups give null and their counts zero.
 */
#include "weapons/weapon_types.h"

#include <cstring>

#include "loading/resourcemanager/file_types.h"
#include "loading/resourcemanager/record_table.h"
#include "object/data/mod_type_table.h"
#include "weapons/projectiles.h"
#include "weapons/weapon_services.h"

namespace {

// The stream hands over a pointer to a field pointer, and either may be null; callers test the one
// result.
const RQ::FieldRecord* WeaponTypesFieldOf(const RQ::FieldRecord* const* fieldRef) {
  return fieldRef != nullptr ? *fieldRef : nullptr;
}

// Keeps the low 16 bits and reads them as signed, so 70000 becomes 4464 and 65535 becomes -1.
int16_t WeaponTypesLow16(const RQ::FieldRecord* field) {
  return static_cast<int16_t>(static_cast<uint16_t>(RQ::Field::GetUInt(field, 0) & 0xffffu));
}

uint8_t WeaponTypesFlag(const RQ::FieldRecord* field) {
  return RQ::Field::GetUInt(field, 0) != 0 ? 1 : 0;
}

// Converts seconds to ticks: 3 seconds give 3 x 59.94 = 179.82, the default lifetime and fuse.
float WeaponTypesTicks(const RQ::FieldRecord* field) {
  return RQ::Field::GetFloat(field, 0) * kWeaponTicksPerSecond;
}

// The projectile types' records live in the manager's tables.
RecordTable<ProjectileBulletType>& ProjectileTypesOf(const ProjectileBulletType*) {
  // The pointer parameter only selects the overload by record type and is never read, which lets
  // the handler template pass null.
  return ProjectileManager::Instance().BulletTypes();
}
RecordTable<ThrownBulletType>& ProjectileTypesOf(const ThrownBulletType*) {
  return ProjectileManager::Instance().ThrownTypes();
}

void FillProjectileType(ProjectileBulletType& r, const RQ::FieldRecord* field) {
  namespace K = ProjectileKey;
  // Only the lifetime is converted to ticks; the timer is stored as read. Unknown keys leave the
  // record's defaults alone.
  switch (RQ::Field::GetKey(field)) {
    case K::kDamage: r.damage = RQ::Field::GetFloat(field, 0); break;
    case K::kValueA: r.valueA = RQ::Field::GetFloat(field, 0); break;
    case K::kTimer: r.timer = RQ::Field::GetFloat(field, 0); break;
    case K::kLifetime: r.lifetime = WeaponTypesTicks(field); break;
    case K::kValueB: r.valueB = RQ::Field::GetFloat(field, 0); break;
    default: break;
  }
}

void FillProjectileType(ThrownBulletType& r, const RQ::FieldRecord* field) {
  namespace K = ProjectileKey;
  // Plain values return from the switch; a key it does not know goes on to the flag search below.
  const uint32_t key = RQ::Field::GetKey(field);
  switch (key) {
    case RQ::FieldKey::kMesh: r.modelId = RQ::Field::GetUInt(field, 0); return;
    case K::kValueC: r.valueC = RQ::Field::GetInt(field, 0); return;
    case K::kMinThrowSpeed: r.minThrowSpeed = RQ::Field::GetFloat(field, 0); return;
    case K::kMaxThrowSpeed: r.maxThrowSpeed = RQ::Field::GetFloat(field, 0); return;
    case K::kFriction: r.friction = RQ::Field::GetFloat(field, 0); return;
    case K::kRestitution: r.restitution = RQ::Field::GetFloat(field, 0); return;
    case K::kDamage: r.damage = RQ::Field::GetFloat(field, 0); return;
    case K::kRadius: r.radius = RQ::Field::GetFloat(field, 0); return;
    case K::kLifetime: r.fuse = WeaponTypesTicks(field); return;
    case K::kCarriedWord: r.carriedWord = RQ::Field::GetInt(field, 0); return;
    default: break;
  }
  // A key's position in kThrownFlagKeys is its bit number. With the default flags 0x1d, a zero for
  // key 2 clears 0x04 and leaves 0x19, while a non-zero value for key 1 sets 0x02 and gives 0x1f.
  // Flags whose keys are absent keep their default.
  for (int32_t bit = 0; bit < 7; ++bit) {
    if (key != K::kThrownFlagKeys[bit]) continue;
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    r.flags = WeaponTypesFlag(field) != 0 ? static_cast<uint8_t>(r.flags | mask)
                                          : static_cast<uint8_t>(r.flags & ~mask);
    return;
  }
}

// Both projectile handlers fill the manager's tables: the entry begin takes the next record.
template <typename Record>
class ProjectileTypeHandler final : public RQ::CResourceTypeHandler {
 public:
  bool OnTypeSummary(const uint32_t*, const RQ::TypeSummaryCount* count) override {
    return Table().AddRoom(count);
  }
  bool OnEntryBegin(const uint32_t*, uint32_t entryKey) override {
    // Returning false refuses the entry when the table has no record to give.
    return Table().BeginCounted(entryKey) != nullptr;
  }
  void OnField(const uint32_t*, uint32_t entryKey,
               const RQ::FieldRecord* const* fieldRef) override {
    const RQ::FieldRecord* field = WeaponTypesFieldOf(fieldRef);
    // The table forgets its open record when it is released since the entry began.
    Record* filling = Table().Open(entryKey);
    if (filling != nullptr && field != nullptr) FillProjectileType(*filling, field);
  }
  void OnEntryEnd(const uint32_t*, uint32_t) override { Table().Close(); }
  // Closes the open record at unregistration: the handler object lives on, and a late field must
  // not find a record to write into.
  void Forget() { Table().Close(); }

 private:
  static RecordTable<Record>& Table() { return ProjectileTypesOf(static_cast<Record*>(nullptr)); }
};
using ProjectileBulletTypeHandler = ProjectileTypeHandler<ProjectileBulletType>;
using ThrownBulletTypeHandler = ProjectileTypeHandler<ThrownBulletType>;

// The two weapon handlers own their tables; fields of an entry other than the open one (or of
// none) are ignored.
class EnemyWeaponTypeHandler final : public RQ::CResourceTypeHandler {
 public:
  bool OnTypeSummary(const uint32_t*, const RQ::TypeSummaryCount* count) override {
    return records_.AddRoom(count);
  }
  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override {
    EnemyWeaponType* record = records_.Begin(entryKey);
    if (record == nullptr) return false;
    // The type's key is kept beside the entry's own id; a null key is stored as 0.
    record->typeWord = typeKey != nullptr ? *typeKey : 0u;
    return true;
  }
  void OnField(const uint32_t*, uint32_t entryKey,
               const RQ::FieldRecord* const* fieldRef) override;
  // Completes the firing block from the record. This waits for the end of the entry because the
  // id, mesh and heat fields may come in any order. The block points at the record's own shape
  // instance, which relies on records not moving.
  void OnEntryEnd(const uint32_t*, uint32_t entryKey) override {
    EnemyWeaponType* open = records_.Open(entryKey);
    if (open == nullptr) return;
    WeaponDefinition& d = open->definition;
    d.typeId = open->id;
    d.modelInstance = open->mesh;
    d.stateWord = 0;
    // A weapon that gains no heat gets a limit of 1 whatever the data said: heat per shot 0 with a
    // limit of 5 ends as 0 and 1. Testing this in OnField would depend on which of the two keys
    // came first.
    if (d.heatPerShot == 0.0f) d.heatLimit = 1.0f;
    records_.Complete(entryKey);
  }

  const EnemyWeaponType* Find(uint32_t id) const { return records_.Find(id); }
  void Release() { records_.Release(); }
  int32_t Count() const { return records_.Count(); }

 private:
  RecordTable<EnemyWeaponType> records_{"EnemyWeaponType"};
};

void EnemyWeaponTypeHandler::OnField(const uint32_t*, uint32_t entryKey,
                                     const RQ::FieldRecord* const* fieldRef) {
  const RQ::FieldRecord* field = WeaponTypesFieldOf(fieldRef);
  EnemyWeaponType* open = records_.Open(entryKey);
  if (open == nullptr || field == nullptr) return;
  EnemyWeaponType& r = *open;
  WeaponDefinition& d = r.definition;
  // Read while the entry loads, so the services must already report the right game kind; a later
  // change does not choose the projectile again for records already filled.
  const bool multiplayer = CurrentWeaponServices().IsMultiplayer();
  namespace E = EnemyWeaponKey;
  namespace W = WeaponKey;
  switch (RQ::Field::GetKey(field)) {
    case RQ::FieldKey::kMesh: {
      uint32_t size = 0;
      const void* shape = FindResourceByName(field, &size);
      // Cleared before binding, so a second mesh field that fails to bind does not leave the
      // pointer from the first one in use.
      r.mesh = nullptr;
      r.meshInstance.Bind(shape, size);
      if (r.meshInstance.IsBound()) r.mesh = &r.meshInstance;
      break;
    }
    case E::kTransitionState: {
      uint32_t size = 0;
      const void* data = FindResourceByName(field, &size);
      // Only the pointer is kept, not a copy, so the record depends on the resource data staying
      // loaded. The size is forced to 0 when nothing was found.
      r.transitionState = data;
      r.transitionStateSize = data != nullptr ? size : 0;
      break;
    }
    case E::kMuzzleFlashScale: r.muzzleFlashScale = RQ::Field::GetFloat(field, 0); break;
    case E::kMuzzleParticle:
      // The field may repeat, each one filling the next slot; from the third on they are ignored.
      if (r.muzzleParticleCount < kEnemyWeaponMuzzleParticles) {
        r.muzzleParticles[r.muzzleParticleCount++] = RQ::Field::GetUInt(field, 0);
      }
      break;
    case E::kMuzzleFlashMesh: r.muzzleFlashMesh = RQ::Field::GetUInt(field, 0); break;
    case E::kDroppedPlayerWeapon: r.droppedPlayerWeapon = RQ::Field::GetUInt(field, 0); break;
    case E::kDroppedMPPlayerWeapon: r.droppedMPPlayerWeapon = RQ::Field::GetUInt(field, 0); break;
    case E::kBulletSingle:
    case E::kThrownSingle:
    case E::kBulletMulti:
    case E::kThrownMulti: {
      const uint32_t key = RQ::Field::GetKey(field);
      const bool multiKey = key == E::kBulletMulti || key == E::kThrownMulti;
      // Data may carry keys for both game kinds, and those of the other kind are skipped.
      // Off-line, kBulletMulti changes nothing, while kThrownSingle stores its id and sets
      // projectileIsBullet to 0. If several keys match the game kind, the last one read wins.
      if (multiKey != multiplayer) break;
      d.projectileTypeId = RQ::Field::GetUInt(field, 0);
      d.projectileIsBullet = (key == E::kBulletSingle || key == E::kBulletMulti) ? 1 : 0;
      break;
    }
    case W::kClipSize: d.clipSize = WeaponTypesLow16(field); break;
    case W::kRefireDelay: d.refireDelay = WeaponTypesLow16(field); break;
    case W::kHeatPerShot: d.heatPerShot = RQ::Field::GetFloat(field, 0); break;
    case W::kHeatLimit: d.heatLimit = RQ::Field::GetFloat(field, 0); break;
    case W::kMuzzleSpeed: d.muzzleSpeed = RQ::Field::GetFloat(field, 0); break;
    case W::kWeaponClassId: d.weaponClassId = RQ::Field::GetUInt(field, 0); break;
    case W::kValueU: d.valueU = RQ::Field::GetFloat(field, 0); break;
    case W::kMinSpread: d.minSpread = RQ::Field::GetFloat(field, 0); break;
    case W::kAiSpreadFactor: d.aiSpreadFactor = RQ::Field::GetFloat(field, 0); break;
    case W::kValueV: d.valueV = WeaponTypesLow16(field); break;
    case W::kPelletsPerShot: d.pelletsPerShot = WeaponTypesLow16(field); break;
    case W::kMaxRounds: d.maxRounds = WeaponTypesLow16(field); break;
    case W::kFlagA: d.flagA = WeaponTypesFlag(field); break;
    case W::kFlagB: d.flagB = WeaponTypesFlag(field); break;
    case W::kAutomatic: d.automatic = WeaponTypesFlag(field); break;
    case W::kValueY: d.valueY = RQ::Field::GetFloat(field, 0); break;
    default: break;
  }
}

// The tunables are the modifier table's records: the last with the id.
bool WeaponTypesFindModTunable(uint32_t id, WeaponTunable* out) {
  const ModRecord* record = ModTable_Find(id);
  if (record == nullptr) return false;
  *out = WeaponTunable{record->type, record->mode, record->valueWord};
  return true;
}

// While this is null, modifier entries still load their priority and lists but get no operations.
WeaponTunableFinder gTunableFinder = nullptr;

class WeaponModifierTypeHandler final : public RQ::CResourceTypeHandler {
 public:
  bool OnTypeSummary(const uint32_t*, const RQ::TypeSummaryCount* count) override {
    return records_.AddRoom(count);
  }
  bool OnEntryBegin(const uint32_t*, uint32_t entryKey) override {
    return records_.Begin(entryKey) != nullptr;
  }
  void OnField(const uint32_t*, uint32_t entryKey,
               const RQ::FieldRecord* const* fieldRef) override {
    const RQ::FieldRecord* field = WeaponTypesFieldOf(fieldRef);
    WeaponModifier* open = records_.Open(entryKey);
    if (open == nullptr || field == nullptr) return;
    WeaponModifier& r = *open;
    const uint32_t key = RQ::Field::GetKey(field);
    // Four keys belong to the modifier itself. Any other key is taken as the firing-block field to
    // change, and its value as the id of the tunable that says how.
    switch (key) {
      case ModifierKey::kValueE: r.valueE = RQ::Field::GetUInt(field, 0); return;
      case ModifierKey::kPriority: r.priority = RQ::Field::GetUInt(field, 0); return;
      case ModifierKey::kListA: AppendList(field, r.listA, &r.listACount); return;
      case ModifierKey::kListB: AppendList(field, r.listB, &r.listBCount); return;
      default: break;
    }
    WeaponTunable tunable;
    if (gTunableFinder == nullptr || !gTunableFinder(RQ::Field::GetUInt(field, 0), &tunable)) {
      return;  // no tunable of that id: the operation is not stored
    }
    // The field's key becomes the target and the tunable supplies the rest: with operation 2 and
    // value word 0x3f000000, the operation multiplies that field by 0.5.
    r.AddOperation(
        WeaponModifierOperation{key, tunable.kind, tunable.operation, tunable.valueWord});
  }
  void OnEntryEnd(const uint32_t*, uint32_t entryKey) override { records_.Complete(entryKey); }

  const WeaponModifier* Find(uint32_t id) const { return records_.Find(id); }
  void Release() { records_.Release(); }
  int32_t Count() const { return records_.Count(); }

 private:
  // The count carries over between fields, so repeated keys extend the list instead of replacing
  // it. With 4 values held, a field of 5 adds its first 2 and the rest are dropped at the limit of
  // 6.
  static void AppendList(const RQ::FieldRecord* field, uint32_t* list, int32_t* count) {
    const uint32_t values = RQ::Field::GetCount(field);
    for (uint32_t i = 0; i < values && *count < kModifierListValues; ++i) {
      list[(*count)++] = RQ::Field::GetUInt(field, i);
    }
  }

  RecordTable<WeaponModifier> records_{"WeaponModifierType", kPoolSystem};
};

// Made once, kept for the program's life (the registry holds pointers to them).
ProjectileBulletTypeHandler* gBulletHandler = nullptr;
// Needed beside the pointer because the bullet handler stays allocated after it is unregistered.
bool gBulletRegistered = false;
void* gBulletContext = nullptr;
ThrownBulletTypeHandler gThrownHandler;
bool gThrownRegistered = false;
// Unlike the projectile handlers, this one and the modifier handler are deleted by
// WeaponTypes_Unregister, so both are null until registered and again afterwards.
EnemyWeaponTypeHandler* gEnemyHandler = nullptr;
WeaponModifierTypeHandler* gModifierHandler = nullptr;

}  // namespace

// Reinterprets the stored bits as a float instead of converting the number: 0x40000000 reads as
// 2.0, not 1073741824. The memcpy avoids the undefined behaviour of a pointer cast.
float WeaponModifierOperation::Value() const {
  float value = 0.0f;
  std::memcpy(&value, &valueWord, sizeof value);
  return value;
}

// Operations stay in the order their fields arrived, and the first operationCount slots are the
// filled ones.
bool WeaponModifier::AddOperation(const WeaponModifierOperation& operation) {
  if (operationCount >= kModifierOperations) return false;
  operations[operationCount++] = operation;
  return true;
}

void WeaponModifiers_SetTunableFinder(WeaponTunableFinder finder) { gTunableFinder = finder; }

const EnemyWeaponType* EnemyWeaponType::Find(uint32_t id) {
  return gEnemyHandler != nullptr ? gEnemyHandler->Find(id) : nullptr;
}

const WeaponModifier* WeaponModifierType::Find(uint32_t id) {
  return gModifierHandler != nullptr ? gModifierHandler->Find(id) : nullptr;
}

void WeaponTypes_Register() {
  // Installed before the handlers are registered, so no modifier field arrives without a finder.
  // This replaces any finder set earlier; a custom one must be set after this call.
  WeaponModifiers_SetTunableFinder(WeaponTypesFindModTunable);
  // An existing handler is reused, so registering again keeps the records already loaded.
  if (gEnemyHandler == nullptr) gEnemyHandler = new EnemyWeaponTypeHandler();
  if (gModifierHandler == nullptr) gModifierHandler = new WeaponModifierTypeHandler();
  const RQ::NameKey enemyKey("EnemyWeaponType");
  const RQ::NameKey modifierKey("WeaponModifierType");
  RQ::ResourceTypes_Register(gEnemyHandler, &enemyKey);
  RQ::ResourceTypes_Register(gModifierHandler, &modifierKey);
}

void WeaponTypes_Unregister() {
  // Only the finder installed by WeaponTypes_Register is removed; one that a caller put in its
  // place stays.
  if (gTunableFinder == WeaponTypesFindModTunable) gTunableFinder = nullptr;
  const RQ::NameKey enemyKey("EnemyWeaponType");
  const RQ::NameKey modifierKey("WeaponModifierType");
  // The registry holds raw pointers to the handlers, so both names must leave it before the
  // deletes below. The tables go with their handlers, so pointers obtained from Find must not be
  // used after this.
  RQ::ResourceTypes_Unregister(&enemyKey);
  RQ::ResourceTypes_Unregister(&modifierKey);
  delete gEnemyHandler;
  gEnemyHandler = nullptr;
  delete gModifierHandler;
  gModifierHandler = nullptr;
}

// The handlers stay registered and can fill their tables again for the next level. Record pointers
// held from before the call must be dropped.
void WeaponTypes_Release() {
  if (gEnemyHandler != nullptr) gEnemyHandler->Release();
  if (gModifierHandler != nullptr) gModifierHandler->Release();
}

int32_t EnemyWeaponType_Count() { return gEnemyHandler != nullptr ? gEnemyHandler->Count() : 0; }
int32_t WeaponModifierType_Count() {
  return gModifierHandler != nullptr ? gModifierHandler->Count() : 0;
}

void ProjectileBulletType_Register(void* context) {
  if (gBulletHandler == nullptr) gBulletHandler = new ProjectileBulletTypeHandler();
  const RQ::NameKey key("ProjectileBulletType");
  RQ::ResourceTypes_Register(gBulletHandler, &key);
  // Each registration replaces the context, which unregistering sets back to null.
  gBulletContext = context;
  gBulletRegistered = true;
}

void ProjectileBulletType_Unregister() {
  const RQ::NameKey key("ProjectileBulletType");
  RQ::ResourceTypes_Unregister(&key);
  gBulletContext = nullptr;
  gBulletRegistered = false;
  // The null test covers unregistering before any registration. The bullet records belong to the
  // projectile manager, so only the open entry is ended here.
  if (gBulletHandler != nullptr) gBulletHandler->Forget();
}

void* ProjectileBulletType_Context() { return gBulletContext; }

void ThrownBulletType_Register() {
  gThrownRegistered = true;
  const RQ::NameKey key("ThrownBulletType");
  RQ::ResourceTypes_Register(&gThrownHandler, &key);
}

void ThrownBulletType_Unregister() {
  gThrownRegistered = false;
  const RQ::NameKey key("ThrownBulletType");
  RQ::ResourceTypes_Unregister(&key);
  // The handler is a static object, so nothing is freed and it can be registered again later.
  gThrownHandler.Forget();
}

// Tests the flag because the pointer stays set after unregistering and would still name an
// inactive handler.
RQ::CResourceTypeHandler* ProjectileBulletType_Handler() {
  return gBulletRegistered ? gBulletHandler : nullptr;
}
RQ::CResourceTypeHandler* ThrownBulletType_Handler() {
  return gThrownRegistered ? &gThrownHandler : nullptr;
}
// No flag is needed for these two, whose pointers are null whenever they are not registered.
RQ::CResourceTypeHandler* EnemyWeaponType_Handler() { return gEnemyHandler; }
RQ::CResourceTypeHandler* WeaponModifierType_Handler() { return gModifierHandler; }
