#include "player/character/player_weapon.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/name_hash.h"
#include "object/props/static_object.h"
#include "weapons/player_weapon_types.h"

namespace {

// Spawned hidden, as the weapon's own muzzle flash is.
constexpr int32_t kPlayerWeaponFlashSpawnKind = 6;
// The weapon's mesh actor: kind 0 waits for its owner, flag 1 is not a spawned entity.
constexpr int32_t kPlayerWeaponMeshActorKind = 0;
constexpr int32_t kPlayerWeaponMeshActorNotSpawned = 1;

// 30 divided by the zoom; a zoom of 0 or one that is not finite counts as 1.
float PlayerWeaponZoomedView(float zoom) {
  if (zoom == 0.0f || !std::isfinite(zoom)) zoom = 1.0f;
  return 30.0f / zoom;
}

}  // namespace

CPlayerWeapon::~CPlayerWeapon() { ReleaseMeshActor(); }

void CPlayerWeapon::Destroy(int32_t delayFrames) {
  ReleaseMuzzleFlash();
  CCharacter::Destroy(delayFrames);
}

void CPlayerWeapon::ReleaseMuzzleFlash() {
  if (m_muzzleFlash == nullptr) return;
  m_muzzleFlash->Destroy(0);
  m_muzzleFlash = nullptr;
}

void CPlayerWeapon::SetWeaponType(uint32_t typeId) {
  m_typeId = typeId;
  const PlayerWeaponRecord* r = PlayerWeaponType::FindRecord(typeId);
  if (r == nullptr) return;
  m_record = r;

  m_displayNameId = r->displayNameId;
  std::memset(m_name, 0, sizeof m_name);
  std::memcpy(m_name, r->name, sizeof m_name - 1);
  m_nameHash = Crc32String(m_name);
  char hands[sizeof m_name + 8] = {};
  std::snprintf(hands, sizeof hands, "%sHands", m_name);
  m_handsNameHash = Crc32String(hands);

  m_aimMode = r->aimMode;
  m_zoomedView = PlayerWeaponZoomedView(r->zoomValue);
  for (int i = 0; i < 5; ++i) m_sway[i] = r->swayValues[i];
  m_aimValueA = r->aimValueA;
  m_aimValueB = r->aimValueB;
  m_aimValueBCopy = r->aimValueB;
  m_handlingScaleA = r->handlingScaleA;
  m_handlingScaleB = r->handlingScaleB;

  m_muzzleParticles = r->muzzleParticles;
  m_muzzleParticleCount = r->muzzleParticleCount;
  // A new binding replaces the flash of an earlier one.
  ReleaseMuzzleFlash();
  if (r->muzzleFlashMesh != 0) {
    CStaticObject* flash = SpawnStaticObjectEx(static_cast<int32_t>(r->muzzleFlashMesh),
                                               kPlayerWeaponFlashSpawnKind, -1, 0, 0, -1);
    if (flash != nullptr) {
      flash->SetVisible(false);
      m_muzzleFlash = flash;
    }
  }
  m_muzzleLight = r->muzzleLight;

  m_ejectObjectType = r->ejectObjectType;
  m_lastShotEjectObjectType = r->lastShotEjectObjectType;
  for (int i = 0; i < 4; ++i) {
    m_ejectRanges[i] = RQ::Vector3(r->ejectRanges[3 * i], r->ejectRanges[3 * i + 1],
                                   r->ejectRanges[3 * i + 2]);
  }
  m_meshActorId = r->meshActorId;
  AttachMeshActor(*r);

  m_valueI = r->valueI;
  m_stateWord = 0;
  if (r->flagValue == 1) m_typeFlag = true;
}

void CPlayerWeapon::ReleaseMeshActor() {
  CMeshActor* actor = m_meshActor.get();
  m_meshActor = nullptr;
  if (actor != nullptr) ReleasePooledObject(actor);
}

void CPlayerWeapon::AttachMeshActor(const PlayerWeaponRecord& source) {
  ReleaseMeshActor();
  if (source.meshActorId == 0) return;
  const CMeshActorTypeHandler* types = MeshActorTypes_Handler();
  if (types == nullptr || types->Find(source.meshActorId) == nullptr) return;
  CMeshActor* actor = MeshActorType_Create(source.meshActorId, kPlayerWeaponMeshActorKind,
                                           kPlayerWeaponMeshActorNotSpawned);
  if (actor == nullptr) return;
  // At the weapon's origin, following it.
  actor->QueueSetParent(this, 0, true);
  m_meshActor = actor;
}

int32_t CPlayerWeapon::GetTypeIndex() {
  return static_cast<const CPlayerWeapon*>(this)->GetTypeIndex();
}

int32_t CPlayerWeapon::GetTypeIndex() const {
  return m_record != nullptr ? PlayerWeaponType::IndexOf(m_typeId) : -1;
}
