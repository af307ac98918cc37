#include "weapons/weapon.h"

// TODO(pending): the weapon's behaviour follows; these least bodies keep its users building.

namespace {
ObjectPool gWeaponPool;
}  // namespace

CWeapon::CWeapon(const WeaponCreateInfo& info)
    : m_pDefinition(info.definition), m_typeId(info.typeId), m_pOwner(info.owner) {
  if (m_pDefinition != nullptr) m_working = *m_pDefinition;
  m_definitionClass = m_working.weaponClassId;
}
CWeapon::~CWeapon() = default;
void CWeapon::Destroy(int32_t delayFrames) { CStaticObject::Destroy(delayFrames); }
void CWeapon::Update(float) {}
void CWeapon::PostPhysicsUpdate(float) {}
RQ::Vector3& CWeapon::GetMuzzlePosition(RQ::Vector3& out) const {
  out = m_muzzlePosition;
  return out;
}
void CWeapon::HolderUpdate(float) {}
void CWeapon::Fire() {}
void CWeapon::SetFireState(int32_t state, float throwStrength, float fuse) {
  m_fireState = state;
  m_throwStrength = throwStrength;
  if (fuse != -1.0f) m_fuseValue = fuse;
}
void CWeapon::Reload() {}
void CWeapon::LoadOneRound() {}
void CWeapon::UseRound() {}
void CWeapon::AddAmmo(int16_t, bool) {}
int32_t CWeapon::GetCapacity() const { return m_working.maxRounds; }
int32_t CWeapon::GetReserveCapacity() const { return m_working.maxRounds - m_working.clipSize; }
void CWeapon::SetUnlimitedAmmo(bool on) { SetFlagsB(kUnlimitedAmmo, on); }
void CWeapon::SetNetValue(uint32_t seed) {
  m_flagsA |= kSeededShotPending;
  m_shotSeed = seed;
}
bool CWeapon::InsertModifier(const WeaponModifier*) { return false; }
const WeaponModifier* CWeapon::GetModifier(int32_t index) const {
  return (index >= 0 && index < m_modifierCount) ? m_modifiers[index] : nullptr;
}
void CWeapon::ApplyModifiers() {}
void CWeapon::SetProjectileLayer(uint8_t) {}
void CWeapon::CreateMuzzleFlash(int32_t) {}
void CWeapon::PlaceAtMuzzleMarker(CStaticObject*, CGameObject*) {}
void CWeapon::PlaceInFront(CStaticObject*, CGameObject*) {}
void CWeapon::SpawnEjectedObject(uint32_t) {}

const WeaponDefinition* FindWeaponDefinition(uint32_t) { return nullptr; }
CWeapon* CreateWeapon(uint32_t, CGameObject*, int16_t) { return nullptr; }
void ReleaseWeapon(CWeapon* weapon) {
  if (weapon != nullptr) weapon->Destroy(0);
}
void Weapons_CreatePool() {}
void Weapons_ResetPool() {}
void Weapons_DestroyPool() {}
const ObjectPool& WeaponPool() { return gWeaponPool; }
