/*
 * Turns stored character records into live game objects drawn from fixed pools. While a level
 * loads, the type handler fills one record per entry: a summary makes room, then each entry is
 * begun, given its fields and ended. SetUpPools then sorts the records and sizes the three pools,
 * after which Create looks up a record by id, takes a pool element and applies the record to it.
 * Destroy hands an element back, and ReleasePools drops pools, registries and records together.
 * The records keep pointers to registered skeletons and cached shape sets, so these must live as
 * long as the records do.
 */
#include "player/character_factory.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "anim/anim_registry.h"
#include "loading/resourcemanager/file_types.h"
#include "object/props/static_object.h"
#include "platform/print.h"
#include "player/character/avatar_body.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/character/soldier.h"
#include "weapons/player_weapon_types.h"

namespace {

constexpr const char* kFactorySoldierPoolName = "Soldiers";
constexpr const char* kFactoryAvatarBodyPoolName = "AvatarBodies";
constexpr const char* kFactoryPlayerWeaponPoolName = "PlayerWeapons";

// Plain characters and avatar bodies come from the same pool, so an element must fit the larger of
// the two classes. A further class created from this pool has to join the max.
constexpr uint32_t kFactoryAvatarBodyElementBytes =
    static_cast<uint32_t>(std::max(sizeof(CAvatarBody), sizeof(CCharacter)));
// Weapons and arms share a pool in the same way, so growth of either class can raise the element
// size for both.
constexpr uint32_t kFactoryPlayerWeaponElementBytes =
    static_cast<uint32_t>(std::max(sizeof(CPlayerWeapon), sizeof(CPlayerArms)));
constexpr uint32_t kFactorySoldierElementBytes = static_cast<uint32_t>(sizeof(CSoldier));

std::unique_ptr<CCharacterFactory> gCharacterFactory;

constexpr const char* kAnimObjectTypeNames[2] = {"AnimObjectType", "LightAnimObjectType"};

// The stored fields, by name hash.
namespace AnimObjectKey {
constexpr uint32_t kDropModel = 0x286794b6u;
constexpr uint32_t kHeadIndex = 0x227cae6bu;      // "HeadIndex"
constexpr uint32_t kGearIndex = 0x284a803cu;      // "GearIndex"
constexpr uint32_t kCollisionData = 0xfbf4f7c7u;  // "CollisionData"
constexpr uint32_t kRenderWord = 0xfdb5ea5du;
constexpr uint32_t kScale = 0xbb3d059bu;
constexpr uint32_t kFlag = 0xf86f5582u;
constexpr uint32_t kDisableShadow = 0x7119e9b6u;  // "DisableShadow"
// The position in this array decides where a value is stored: the first three go to the body
// words, the last two to the soldier words. Reordering it would silently redirect fields.
constexpr uint32_t kSignedWords[5] = {0x424e7adau, 0xdb472b60u, 0xac401bf6u, 0x81d52fe8u,
                                      0x684b875cu};
constexpr uint32_t kVoiceType = 0x22be35b1u;      // "VoiceType"
constexpr uint32_t kSkeleton = 0x24aecb7cu;       // "Skeleton"
constexpr uint32_t kPropModel = 0xe076e2c6u;
constexpr uint32_t kTexture = 0x4ddb34eeu;        // "Texture"
constexpr uint32_t kBodyTexture = 0xa768ffbcu;    // "BodyTexture"
constexpr uint32_t kGearTexture = 0xd6e09a2eu;    // "GearTexture"
constexpr uint32_t kReadNotKept = 0x4b0dd4edu;
}  // namespace AnimObjectKey

uint8_t AnimObjectFlagByte(const RQ::FieldRecord* field) {
  // Compares against zero instead of narrowing, so a stored 0x100 gives 1 where a cast to a byte
  // would give 0.
  return RQ::Field::GetUInt(field, 0) != 0 ? 1 : 0;
}

// The record's set-up, in the order every kind applies it.
void FactoryApplyRecord(CCharacter& character, const AnimObjectRecord& record) {
  // A record without a skeleton leaves the character's own in place. The skeleton has to be set
  // first because SetupSkeleton runs right after it, and OnSetupDone comes last so that it sees
  // the finished character.
  if (record.skeleton != nullptr) character.GetSkeleton()->SetSkeleton(record.skeleton);
  character.SetupSkeleton();
  character.CreatePhysicsPhantom(record.shapeSet);
  character.SetRenderWord(record.renderWord);
  character.SetScale(record.scale);
  character.OnSetupDone();
}

// The owned prop: spawned, reset and kept hidden; null when the model gives none.
CStaticObject* FactorySpawnHiddenProp(uint32_t modelId) {
  CStaticObject* prop = SpawnStaticObjectEx(static_cast<int32_t>(modelId), 0, -1, 0, 0, -1);
  if (prop == nullptr) return nullptr;
  prop->Reset();
  prop->SetVisible(false);
  return prop;
}

// A player weapon's or arms' set-up after its type: the record's skeleton when its block is
// one, unit scale, the script holder.
void FactorySetUpFirstPerson(CCharacter& character, const void* skeletonBlock,
                             uint32_t skeletonSize, ScriptObject* arg) {
  // SetupSkeleton runs before the record's skeleton is set here, the reverse of
  // FactoryApplyRecord, so the two set-ups are not interchangeable. A block that fails to register
  // leaves the skeleton as it was.
  character.SetupSkeleton();
  if (skeletonBlock != nullptr) {
    if (const Kesta::Character::Skeleton* skeleton =
            Kesta::Character::RegisterSkeletonData(skeletonBlock, skeletonSize)) {
      character.GetSkeleton()->SetSkeleton(skeleton);
    }
  }
  character.SetScale(1.0f);
  character.SetScriptHolder(arg);
}

}  // namespace

CAnimObjectTypeHandler::CAnimObjectTypeHandler()
    : m_keys{RQ::NameKey(kAnimObjectTypeNames[0]), RQ::NameKey(kAnimObjectTypeNames[1])} {
  // Without the resource type table nothing is registered, and records can then come in only
  // through Add.
  if (!RQ::ResourceTypes_IsInitialised()) return;
  const bool first = RQ::ResourceTypes_Register(this, &m_keys[0]);
  const bool second = RQ::ResourceTypes_Register(this, &m_keys[1]);
  m_registered = first && second;
  if (!m_registered) {
    // Half a registration would leave one type filling records the other cannot see.
    if (first) RQ::ResourceTypes_Unregister(&m_keys[0]);
    if (second) RQ::ResourceTypes_Unregister(&m_keys[1]);
  }
}

CAnimObjectTypeHandler::~CAnimObjectTypeHandler() {
  if (!m_registered || !RQ::ResourceTypes_IsInitialised()) return;
  for (const RQ::NameKey& key : m_keys) {
    const uint32_t* word = nullptr;
    // Only our own slot: another handler may have taken the key since.
    if (RQ::ResourceTypes_Find(key.value, &word) == this) RQ::ResourceTypes_Unregister(&key);
  }
}

int32_t CAnimObjectTypeHandler::TypeIndex(const uint32_t* typeKey) const {
  // A null or unknown key counts as type 0, so the result is a valid index into the two-element
  // name and warning arrays.
  return typeKey != nullptr && *typeKey == m_keys[1].value ? 1 : 0;
}

void CAnimObjectTypeHandler::WarnOnce(const uint32_t* typeKey, const std::string& what) {
  const int32_t type = TypeIndex(typeKey);
  // One flag per type covers both kinds of warning, so a refused summary also silences a later
  // refused record of that type until Clear.
  if (m_warned[type]) return;
  m_warned[type] = true;
  PRINT_print(kPrintChannelGeneral, "WARNING: %s - %s\n", kAnimObjectTypeNames[type],
              what.c_str());
}

bool CAnimObjectTypeHandler::OnTypeSummary(const uint32_t* typeKey,
                                           const RQ::TypeSummaryCount* count) {
  if (count == nullptr) return true;
  // This type's own cap, below the table's: a summary past it adds nothing and is only said.
  if (count->entries < 0 || count->entries > kMostRecords - m_records.Capacity()) {
    WarnOnce(typeKey, "a summary of " + std::to_string(count->entries) + " records refused");
    return true;
  }
  return m_records.AddRecords(count->entries);
}

bool CAnimObjectTypeHandler::OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) {
  // The count belongs to the entry being read, so it starts again here even if the entry before
  // was never ended.
  m_textureFields = 0;
  if (m_records.Full()) {
    // Said once per type and level, in this type's own line, not the table's.
    m_records.Close();
    char key[16];
    snprintf(key, sizeof key, "%08x", entryKey);
    WarnOnce(typeKey, std::string("record ") + key + " refused: only " +
                          std::to_string(m_records.Capacity()) + " announced");
    return false;
  }
  return m_records.BeginCounted(entryKey) != nullptr;
}

const CharacterShapeSet* CAnimObjectTypeHandler::ShapeSetOf(const RQ::FieldRecord* field) {
  uint32_t size = 0;
  const void* block = FindResourceByName(field, &size);
  if (block == nullptr) return nullptr;
  // Shape sets are cached by block address, so records that name the same block share one set and
  // the block is registered once. The records keep the returned pointer, so the container must not
  // move its elements as it grows.
  for (const auto& known : m_shapeSets) {
    if (known.first == block) return &known.second;
  }
  // The registry checks the block once; a damaged one gives no shape set.
  if (Kesta::Character::RegisterAnimObjectData(block, size) == nullptr) return nullptr;
  m_shapeSets.emplace_back(block, CharacterShapeSet{ImageView(block, size), 0});
  return &m_shapeSets.back().second;
}

void CAnimObjectTypeHandler::OnField(const uint32_t*, uint32_t entryKey,
                                     const RQ::FieldRecord* const* fieldRef) {
  const RQ::FieldRecord* field = fieldRef != nullptr ? *fieldRef : nullptr;
  // Fields count only for the entry that is open, so those of a refused entry are dropped here.
  AnimObjectRecord* open = m_records.Open(entryKey);
  if (field == nullptr || open == nullptr) return;
  AnimObjectRecord& r = *open;
  namespace K = AnimObjectKey;
  const uint32_t key = RQ::Field::GetKey(field);
  switch (key) {
    case K::kDropModel: r.dropModelId = RQ::Field::GetUInt(field, 0); return;
    case K::kHeadIndex: r.unusedWords[0] = RQ::Field::GetUInt(field, 0); return;
    case K::kGearIndex: r.unusedWords[1] = RQ::Field::GetUInt(field, 0); return;
    case K::kCollisionData: r.shapeSet = ShapeSetOf(field); return;
    case K::kRenderWord: r.renderWord = RQ::Field::GetUInt(field, 0); return;
    case K::kScale: r.scale = RQ::Field::GetFloat(field, 0); return;
    case K::kFlag: r.flags[kAnimObjectRecordFlag] = AnimObjectFlagByte(field); return;
    case K::kDisableShadow: r.flags[kAnimObjectRecordNoShadow] = AnimObjectFlagByte(field); return;
    // Read as signed and kept as the same bits, so a stored -1 becomes 0xFFFFFFFF.
    case K::kVoiceType: r.voiceSet = static_cast<uint32_t>(RQ::Field::GetInt(field, 0)); return;
    case K::kSkeleton: {
      uint32_t size = 0;
      const void* block = FindResourceByName(field, &size);
      // A missing block stores null, which FactoryApplyRecord takes as leaving the character's
      // skeleton alone.
      r.skeleton = block != nullptr ? Kesta::Character::RegisterSkeletonData(block, size) : nullptr;
      return;
    }
    case K::kPropModel: r.propModelId = RQ::Field::GetUInt(field, 0); return;
    case K::kTexture:
    case K::kBodyTexture:
    case K::kGearTexture: {
      // Only counted: the textures themselves are the renderer's.
      uint32_t size = 0;
      (void)FindResourceByName(field, &size);
      ++m_textureFields;
      return;
    }
    case K::kReadNotKept: (void)RQ::Field::GetInt(field, 0); return;
    default: break;
  }
  // Places a signed word by its index in kSignedWords: 0 to 2 go to bodyWords, 3 and 4 to
  // soldierWords 0 and 1. For example key 0x684b875c matches at i = 4 and lands in
  // soldierWords[1]. A key that matches nothing is ignored.
  for (int32_t i = 0; i < 5; ++i) {
    if (key != K::kSignedWords[i]) continue;
    const uint32_t value = static_cast<uint32_t>(RQ::Field::GetInt(field, 0));
    if (i < 3) {
      r.bodyWords[i] = value;
    } else {
      r.soldierWords[i - 3] = value;
    }
    return;
  }
}

void CAnimObjectTypeHandler::OnEntryEnd(const uint32_t*, uint32_t entryKey) {
  AnimObjectRecord* open = m_records.Open(entryKey);
  // The flag is written while the record is still open, since Complete ends the entry. One texture
  // field is enough to set it.
  if (open != nullptr && m_textureFields > 0) open->flags[kAnimObjectRecordTextured] = 1;
  m_records.Complete(entryKey);
  m_textureFields = 0;
}

void CAnimObjectTypeHandler::Add(const AnimObjectRecord& record) {
  // Room of its own, doubled each time, so that a few blocks hold what is made this way.
  if (m_records.Full() && !m_records.AddRecords(std::max(1, m_records.Capacity()))) return;
  if (AnimObjectRecord* slot = m_records.BeginCounted(record.id)) *slot = record;
  m_records.Close();
}

void CAnimObjectTypeHandler::Clear() {
  // Records point into the shape sets, so both go in the same call. Resetting the warning flags
  // lets the next level report its own refusals.
  m_records.Release();
  m_textureFields = 0;
  m_warned[0] = m_warned[1] = false;
  m_shapeSets.clear();
}

void AnimObjectRecordTable::Sort() { m_records.SortByKey(); }

const AnimObjectRecord* AnimObjectRecordTable::Find(uint32_t id) const {
  return m_records.Find(id);
}

// The global delete is the memory manager's (or, with the runtime's backing, the runtime's).
void* CCharacterFactoryBase::operator new(std::size_t size) { return ::operator new(size); }
void CCharacterFactoryBase::operator delete(void* block) noexcept { ::operator delete(block); }

CCharacterFactory::CCharacterFactory() = default;

CCharacterFactory::~CCharacterFactory() {
  m_playerWeapons.Destroy();
  m_avatarBodies.Destroy();
  m_soldiers.Destroy();
}

void CCharacterFactory::SetUpPools(const CharacterPoolSettings& settings) {
  // Fewer than two records are already in order. Sorting waits until here because records arrive
  // in load order, so this call belongs after loading and before Create.
  if (m_records.Count() >= 2) m_records.Sort();
  if (settings.networked) {
    // A networked game never has soldiers; a pool of an earlier off-line level goes.
    m_soldiers.Destroy();
  } else {
    // A size of zero or less means unset and takes the default. The same rule holds for the body
    // and weapon pools below.
    const int32_t soldiers = settings.soldierPoolSize > 0 ? settings.soldierPoolSize : kDefaultSoldiers;
    m_soldiers.Create(kFactorySoldierPoolName, kFactorySoldierElementBytes, soldiers, 0.0f);
    if (m_soldiers.HasBlock()) m_soldiers.BuildFreeList();
  }
  int32_t bodies = kDefaultAvatarBodies;
  if (settings.networked) {
    // A networked game ignores the configured body count, while the weapon pool follows its
    // setting in both modes.
    bodies = kNetworkedAvatarBodies;
  } else if (settings.avatarBodyPoolSize >= 1) {
    bodies = settings.avatarBodyPoolSize;
  }
  m_avatarBodies.Create(kFactoryAvatarBodyPoolName, kFactoryAvatarBodyElementBytes, bodies, 0.0f);
  if (m_avatarBodies.HasBlock()) m_avatarBodies.BuildFreeList();
  const int32_t weapons =
      settings.playerWeaponPoolSize > 0 ? settings.playerWeaponPoolSize : kDefaultPlayerWeapons;
  m_playerWeapons.Create(kFactoryPlayerWeaponPoolName, kFactoryPlayerWeaponElementBytes, weapons, 0.0f);
  if (m_playerWeapons.HasBlock()) m_playerWeapons.BuildFreeList();
}

void CCharacterFactory::ResetPools() {
  // Pools without a block are skipped, as the soldier pool is in a networked game. The records
  // stay, so objects can be created again without a reload.
  for (ObjectPool* pool : {&m_soldiers, &m_avatarBodies, &m_playerWeapons}) {
    if (pool->HasBlock()) pool->Reset();
  }
}

void CCharacterFactory::ReleasePools() {
  // The registries go before the records that hold skeletons from them, so nothing may call Create
  // between these steps. Afterwards the character, body and soldier kinds find no record until a
  // level loads some again.
  Kesta::Character::ClearAnimationRegistries();
  Kesta::Character::ClearAnimObjectRegistry();
  for (ObjectPool* pool : {&m_soldiers, &m_avatarBodies, &m_playerWeapons}) {
    if (pool->HasBlock()) pool->Destroy();
  }
  m_records.Clear();
}

CCharacter* CCharacterFactory::Create(uint32_t id, int32_t kind, ScriptObject* arg) {
  switch (kind) {
    case kCharacterKindCharacter: {
      // In each case the record is looked up before an element is taken, so an unknown id uses up
      // no pool space. Null means either no record or no free element, and callers must expect
      // both.
      const AnimObjectRecord* record = m_records.Find(id);
      if (record == nullptr) return nullptr;
      CCharacter* character = nullptr;
      // A plain character takes an avatar body element, so it counts against that pool's size.
      if (m_avatarBodies.CreateObject(&character) == nullptr) return nullptr;
      FactoryApplyRecord(*character, *record);
      character->SetCollisionLayer(kCharacterNoLayer);
      character->SetScriptHolder(arg);
      return character;
    }
    case kCharacterKindAvatarBody: {
      const AnimObjectRecord* record = m_records.Find(id);
      if (record == nullptr) return nullptr;
      CAvatarBody* body = nullptr;
      if (m_avatarBodies.CreateObject(&body) == nullptr) return nullptr;
      FactoryApplyRecord(*body, *record);
      body->SetCollisionLayer(kCharacterNoLayer);
      body->SetScriptHolder(arg);
      if (record->dropModelId != 0) body->SetDropModel(record->dropModelId);
      if (record->propModelId != 0) {
        // The model id is handed over even when the spawn fails and the prop is null, so a nonzero
        // id does not prove that a prop exists.
        body->SetOwnedProp(record->propModelId, FactorySpawnHiddenProp(record->propModelId));
      }
      body->SetBodyWords(record->bodyWords);
      body->SetVoiceSet(record->voiceSet);
      return body;
    }
    case kCharacterKindSoldier: {
      const AnimObjectRecord* record = m_records.Find(id);
      if (record == nullptr) return nullptr;
      CSoldier* soldier = nullptr;
      if (m_soldiers.CreateObject(&soldier) == nullptr) return nullptr;
      // The name key and script holder are set ahead of the common set-up, so they are already in
      // place when OnSetupDone runs at its end.
      soldier->SetNameKey(record->nameKey);
      soldier->SetScriptHolder(arg);
      FactoryApplyRecord(*soldier, *record);
      // Written after the common set-up, so the skeleton ends with the soldier scale whatever
      // scale the record gave the character.
      soldier->GetSkeleton()->scale = CSoldier::kSkeletonScale;
      soldier->SetControllerSkeleton(record->skeleton);
      soldier->SetRecordId(record->id);
      if (record->dropModelId != 0) soldier->SetDropModel(record->dropModelId);
      if (record->propModelId != 0) {
        soldier->SetOwnedProp(record->propModelId, FactorySpawnHiddenProp(record->propModelId));
      }
      soldier->SetBodyWords(record->bodyWords);
      soldier->SetSoldierWords(record->soldierWords);
      soldier->SetVoiceSet(record->voiceSet);
      return soldier;
    }
    case kCharacterKindPlayerWeapon: {
      const PlayerWeaponRecord* record = PlayerWeaponType::FindRecord(id);
      if (record == nullptr) return nullptr;
      CPlayerWeapon* weapon = nullptr;
      if (m_playerWeapons.CreateObject(&weapon) == nullptr) return nullptr;
      // Every new weapon object rebuilds the network indices from the records there are.
      PlayerWeaponType::BuildIndexTable();
      // The type is set before the first-person set-up, so the weapon already knows it when its
      // skeleton and script holder arrive.
      weapon->SetWeaponType(id);
      FactorySetUpFirstPerson(*weapon, record->animationBank, record->animationBankValue, arg);
      return weapon;
    }
    case kCharacterKindPlayerArms: {
      const PlayerArmsRecord* record = PlayerArmsType::FindRecord(id);
      if (record == nullptr) return nullptr;
      CPlayerArms* arms = nullptr;
      // Arms draw on the weapon pool, so one weapon with its arms uses two elements. Count both
      // when choosing playerWeaponPoolSize.
      if (m_playerWeapons.CreateObject(&arms) == nullptr) return nullptr;
      arms->SetArmsType(id);
      FactorySetUpFirstPerson(*arms, record->animationBank, record->animationBankValue, arg);
      return arms;
    }
    default:
      return nullptr;
  }
}

uint32_t CCharacterFactory::SetBodyRecord(CAvatarBody* body, uint32_t id) {
  const AnimObjectRecord* record = m_records.Find(id);
  // Zero stands for both an unknown id and a record without a drop model, and the body is then
  // left untouched.
  if (record == nullptr || record->dropModelId == 0) return 0;
  // Only the drop model is applied, not the rest of the record. With a null body the call serves
  // as a plain lookup of the id.
  if (body != nullptr) body->SetDropModel(record->dropModelId);
  return record->dropModelId;
}

void CCharacterFactory::Destroy(CCharacter* character) {
  if (character == nullptr) return;
  // FreeElement is given no pool, so one call serves all three. The pointer must therefore be one
  // that Create returned, not an object allocated elsewhere.
  ObjectPool::FreeElement(character);
}

CCharacterFactory* CCharacterFactory::Instance() { return gCharacterFactory.get(); }

void CreateFactory() {
  // A second call keeps the existing factory with its pools and records.
  if (gCharacterFactory == nullptr) gCharacterFactory = std::make_unique<CCharacterFactory>();
}

// This destroys the pools too, so pointers to their objects must be given up first. Instance
// returns null from here until CreateFactory runs again.
void DestroyFactory() { gCharacterFactory.reset(); }
