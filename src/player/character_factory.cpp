#include "player/character_factory.h"

#include <algorithm>
#include <memory>

#include "anim/anim_registry.h"
#include "object/static_object.h"
#include "player/character/avatar_body.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/character/soldier.h"
#include "weapons/player_weapon_types.h"

namespace {

constexpr const char* kFactorySoldierPoolName = "Soldiers";
constexpr const char* kFactoryAvatarBodyPoolName = "AvatarBodies";
constexpr const char* kFactoryPlayerWeaponPoolName = "PlayerWeapons";

constexpr uint32_t kFactoryAvatarBodyElementBytes =
    static_cast<uint32_t>(std::max(sizeof(CAvatarBody), sizeof(CCharacter)));
constexpr uint32_t kFactoryPlayerWeaponElementBytes =
    static_cast<uint32_t>(std::max(sizeof(CPlayerWeapon), sizeof(CPlayerArms)));
constexpr uint32_t kFactorySoldierElementBytes = static_cast<uint32_t>(sizeof(CSoldier));

std::unique_ptr<CCharacterFactory> gCharacterFactory;

// The record's set-up, in the order every kind applies it.
void FactoryApplyRecord(CCharacter& character, const AnimObjectRecord& record) {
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

void AnimObjectRecordTable::Sort() {
  std::stable_sort(m_records.begin(), m_records.end(),
                   [](const AnimObjectRecord& a, const AnimObjectRecord& b) { return a.id < b.id; });
}

const AnimObjectRecord* AnimObjectRecordTable::Find(uint32_t id) const {
  auto it = std::lower_bound(m_records.begin(), m_records.end(), id,
                             [](const AnimObjectRecord& record, uint32_t key) { return record.id < key; });
  return it != m_records.end() && it->id == id ? &*it : nullptr;
}

CCharacterFactory::CCharacterFactory() = default;

CCharacterFactory::~CCharacterFactory() {
  m_playerWeapons.Destroy();
  m_avatarBodies.Destroy();
  m_soldiers.Destroy();
}

void CCharacterFactory::SetUpPools(const CharacterPoolSettings& settings) {
  m_records.Sort();
  if (settings.networked) {
    // A networked game never has soldiers; a pool of an earlier off-line level goes.
    m_soldiers.Destroy();
  } else {
    const int32_t soldiers = settings.soldierPoolSize > 0 ? settings.soldierPoolSize : kDefaultSoldiers;
    m_soldiers.Create(kFactorySoldierPoolName, kFactorySoldierElementBytes, soldiers, 0.0f);
    if (m_soldiers.HasBlock()) m_soldiers.BuildFreeList();
  }
  int32_t bodies = kDefaultAvatarBodies;
  if (settings.networked) {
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
  for (ObjectPool* pool : {&m_soldiers, &m_avatarBodies, &m_playerWeapons}) {
    if (pool->HasBlock()) pool->Reset();
  }
}

void CCharacterFactory::ReleasePools() {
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
      const AnimObjectRecord* record = m_records.Find(id);
      if (record == nullptr) return nullptr;
      CCharacter* character = nullptr;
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
      soldier->SetNameKey(record->nameKey);
      soldier->SetScriptHolder(arg);
      FactoryApplyRecord(*soldier, *record);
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
      weapon->SetWeaponType(id);
      FactorySetUpFirstPerson(*weapon, record->animationBank, record->animationBankValue, arg);
      return weapon;
    }
    case kCharacterKindPlayerArms: {
      const PlayerArmsRecord* record = PlayerArmsType::FindRecord(id);
      if (record == nullptr) return nullptr;
      CPlayerArms* arms = nullptr;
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
  if (record == nullptr || record->dropModelId == 0) return 0;
  if (body != nullptr) body->SetDropModel(record->dropModelId);
  return record->dropModelId;
}

void CCharacterFactory::Destroy(CCharacter* character) {
  if (character == nullptr) return;
  ObjectPool::FreeElement(character);
}

CCharacterFactory* CCharacterFactory::Instance() { return gCharacterFactory.get(); }

void CreateFactory() {
  if (gCharacterFactory == nullptr) gCharacterFactory = std::make_unique<CCharacterFactory>();
}

void DestroyFactory() { gCharacterFactory.reset(); }
