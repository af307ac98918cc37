#include "smart_object/smart_object_spawner.h"

#include "object/entity/script_object.h"

void CSmartObjectSpawner::HandleEvent(const CMessage&) {}

WorldEntry* CSmartObjectSpawner::PlacedEntry() const {
  return placed_ != nullptr ? placed_->m_pInstance : nullptr;
}
