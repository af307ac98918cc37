#pragma once

// The effects object: one global game object that owns the blend items and updates them each
// frame. Their source is a hidden static object of the effects model.

#include <cstdint>

#include "object/base/weak_ref.h"
#include "object/props/static_object.h"
#include "object/render/blend_item_pool.h"
#include "object/scene/game_object.h"

constexpr int32_t kEffectsSourceModel = 0x7038BB3E;

class EffectsObject final : public CGameObject {
 public:
  EffectsObject() = default;
  // Spawns and hides the source and queues the object under the scene root.
  void SetUp();
  void Update(float dt) override;
  bool QueryBool(uint32_t value) const override;

  BlendItemPool& Pool() { return m_pool; }
  CStaticObject* Source() const { return m_source.get(); }

 private:
  BlendItemPool m_pool;
  // Weak: the level's pools free the source under the object.
  CWeakRef<CStaticObject> m_source;
};

// Made and set up on first use.
EffectsObject* EffectsSingleton();
// Deletes the global one, if any, and forgets it.
void DestroyEffectsSingleton();
bool EffectsSingletonExists();
