/*
 * Keeps one global effects object: the first EffectsSingleton call makes it and runs SetUp, which
 * hides the source object and hands it to the pool that Update then advances.
 */
#include "object/props/effects_object.h"

namespace {
EffectsObject* gEffectsSingleton = nullptr;
}  // namespace

void EffectsObject::SetUp() {
  CStaticObject* source = SpawnStaticObjectEx(kEffectsSourceModel, 7, -1, 0, 0, -1);
  if (source != nullptr) source->SetVisible(false);
  m_source = source;
  m_pool.SetModelSource(source);
  QueueAttach(this, nullptr);
}

void EffectsObject::Update(float) {
  // Passed on again at each update, so that a source freed meanwhile no longer reaches the pool.
  m_pool.SetModelSource(m_source.get());
  m_pool.UpdateActive();
}

// The one kind question the effects object answers yes to.
bool EffectsObject::QueryBool(uint32_t) const { return true; }

EffectsObject* EffectsSingleton() {
  if (gEffectsSingleton == nullptr) {
    gEffectsSingleton = new EffectsObject();
    gEffectsSingleton->SetUp();
  }
  return gEffectsSingleton;
}

void DestroyEffectsSingleton() {
  delete gEffectsSingleton;
  gEffectsSingleton = nullptr;
}

bool EffectsSingletonExists() { return gEffectsSingleton != nullptr; }
