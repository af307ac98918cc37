#pragma once

// The sphere every player carries in the physics world: it follows the player and notices the
// bullets that pass through it, tells the player's callback and lets each bullet fly on, so it
// never stops one. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"
#include "object/base/weak_ref.h"
#include "object/scene/game_object.h"

namespace PhysicsKit {
class Collidable;
}

class CPlayerBulletVolume : public CGameObject {
 public:
  // Told of every bullet that reaches the sphere; null tells nobody.
  using Callback = void (*)(CGameObject* owner, CGameObject* source);

  // What a player sets up.
  static constexpr uint8_t kPlayerLayer = 8;
  static constexpr float kPlayerRadius = 3.0f;

  // The callback a player passes: the hit is noticed and nothing more.
  static void IgnoreHit(CGameObject* owner, CGameObject* source);

  CPlayerBulletVolume() = default;
  // The phantom leaves the world.
  ~CPlayerBulletVolume() override;

  // Places the volume at the origin and makes its sphere phantom; the phantom joins the world
  // when there is one. `unused` is what the players pass and nobody reads.
  void SetUp(CGameObject* owner, uint8_t layer, float radius, float unused, Callback callback);
  // As every player sets it up: its layer and radius, 0.5 and the callback that ignores hits.
  void SetUpForPlayer(CGameObject* player) {
    SetUp(player, kPlayerLayer, kPlayerRadius, 0.5f, &IgnoreHit);
  }
  // Forgets the owner (every later hit is ignored) and drops the phantom.
  void Release();

  // Follows the owner (the origin without one).
  void Update(float dt) override;
  // A bullet is reported and passed on; other projectiles and sources are ignored.
  void OnHitBy(CGameObject* source, ContactList& hit) override;
  uint8_t GetCollisionLayer() const override { return m_layer; }
  void SetCollisionLayer(uint8_t layer) override { m_layer = layer; }

  CGameObject* Owner() const { return m_owner.get(); }
  PhysicsKit::Collidable* Phantom() const { return m_phantom; }

 private:
  void DropPhantom();

  CWeakRef<CGameObject> m_owner;
  PhysicsKit::Collidable* m_phantom = nullptr;
  uint64_t m_worldSerial = 0;  // the world the phantom was added to
  uint8_t m_layer = 255;
  Callback m_callback = nullptr;
};
