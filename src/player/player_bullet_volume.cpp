/*
 * Keeps a sphere phantom at its owner's position in the physics world and turns the bullets that
 * touch it into calls of a callback. SetUp makes the phantom and stores the volume's address in
 * it, Update moves it, and OnHitBy sorts what arrives. The owner is a weak reference, so it may
 * vanish between calls. The phantom pointer is passed to the physics world again only while the
 * world's serial equals the one saved at creation, because a replaced world has already freed it.
 */
#include "player/player_bullet_volume.h"

#include "engine/math/matrix4.h"
#include "object/scene/projectile.h"
#include "physics_kit/physics_kit.h"
#include "player/player.h"
#include "player/player_base.h"
#include "player/player_services.h"

void CPlayerBulletVolume::IgnoreHit(CGameObject*, CGameObject*) {}

CPlayerBulletVolume::~CPlayerBulletVolume() { DropPhantom(); }

void CPlayerBulletVolume::DropPhantom() {
  // A world released since has freed the phantom with everything else.
  if (m_phantom != nullptr && PhysicsKit::HasPhysicsWorld() &&
      PhysicsKit::WorldSerial() == m_worldSerial) {
    PhysicsKit::RemoveBody(m_phantom);
  }
  m_phantom = nullptr;
}

// May be called again, since the earlier phantom is dropped first. Without a physics world, or
// when the sphere or phantom cannot be made, the owner, layer and callback are still kept and
// m_phantom stays null.
void CPlayerBulletVolume::SetUp(CGameObject* owner, uint8_t layer, float radius, float,
                                Callback callback) {
  RQ::Matrix4 identity;
  identity.Identity();
  SetWorldMatrix(identity);
  m_owner = owner;
  m_layer = layer;
  m_callback = callback;
  DropPhantom();
  if (!PhysicsKit::HasPhysicsWorld()) return;
  PhysicsKit::Shape* sphere = PhysicsKit::MakeSphere(radius);
  if (sphere == nullptr) return;
  m_phantom = PhysicsKit::AddShapePhantom(sphere, PhysicsKit::Vec3{}, PhysicsKit::Quat{}, layer);
  // The phantom holds its own reference.
  PhysicsKit::RemoveReference(sphere);
  if (m_phantom == nullptr) return;
  m_worldSerial = PhysicsKit::WorldSerial();
  // A hit on the phantom leads back here.
  m_phantom->SetProperty(PhysicsKit::kPropertyOwner,
                         reinterpret_cast<uintptr_t>(static_cast<CGameObject*>(this)));
}

void CPlayerBulletVolume::Release() {
  m_owner = nullptr;
  DropPhantom();
}

void CPlayerBulletVolume::Update(float) {
  RQ::Vector3 position(0.0f, 0.0f, 0.0f);
  if (CGameObject* owner = m_owner.get()) {
    CPlayerBase* base = owner->AsPlayerBase();
    const CPlayer* networked =
        base != nullptr && base->AsNetworkPlayer() != nullptr ? base->AsPlayer() : nullptr;
    // A networked player with this flag set is followed by the translation row of its world
    // matrix, and other owners by GetPosition.
    if (networked != nullptr && networked->m_volumeAtWorldPosition != 0) {
      position = networked->WorldMatrix().Row(3);
    } else {
      owner->GetPosition(position);
    }
  }
  if (m_phantom != nullptr && PhysicsKit::HasPhysicsWorld() &&
      PhysicsKit::WorldSerial() == m_worldSerial) {
    PhysicsKit::SetTransform(m_phantom, PhysicsKit::Vec3{position.x, position.y, position.z},
                             PhysicsKit::Quat{});
  }
  SetPosition(position);
}

void CPlayerBulletVolume::OnHitBy(CGameObject* source, ContactList& hit) {
  // Without an owner (after Release, or once the player is gone) every hit is ignored, the
  // debug switch's included.
  CGameObject* owner = m_owner.get();
  if (owner == nullptr) return;
  // In this mode the callback hears of whatever source arrives, not just bullets, and the
  // projectile is not told to pass through.
  if (GetPlayerServices().BulletVolumeDebug()) {
    if (m_callback != nullptr) m_callback(owner, source);
    return;
  }
  CProjectile* projectile = source != nullptr ? source->AsProjectile() : nullptr;
  if (projectile == nullptr || projectile->AsProjectileBullet() == nullptr) return;
  if (m_callback != nullptr) m_callback(owner, source);
  projectile->PassThrough(hit);
}
