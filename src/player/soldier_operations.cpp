// The soldier's answers to the soldier spawner's hooks.

#include "engine/name_hash.h"
#include "player/character/soldier.h"
#include "player/soldier_spawner.h"

namespace {

// Gives null for a null object as well as for one that is no soldier, so each operation below
// quietly drops a call it cannot carry out.
CSoldier* OperationsSoldier(CGameObject* object) {
  return object != nullptr ? object->AsSoldier() : nullptr;
}

void OperationsCreateWeapon(CGameObject* object, int32_t slot, uint32_t weaponId) {
  if (CSoldier* soldier = OperationsSoldier(object)) soldier->CreateWeapon(slot, weaponId);
}

// A hash cannot be turned back into a name, so the incoming one is compared with the hash of the
// one name known here. A different joint attaches nothing.
void OperationsAttachProp(CGameObject* object, uint32_t modelId, uint32_t jointHash) {
  CSoldier* soldier = OperationsSoldier(object);
  // The spawner names its one prop joint by hash.
  if (soldier != nullptr && jointHash == Crc32String("JO_prop")) {
    soldier->AttachModel(modelId, "JO_prop", 0);
  }
}

void OperationsInitAI(CGameObject* object, uint32_t squad, uint32_t archetype) {
  if (CSoldier* soldier = OperationsSoldier(object)) soldier->InitAI(squad, archetype);
}

void OperationsAttachWeapons(CGameObject* object) {
  if (CSoldier* soldier = OperationsSoldier(object)) soldier->AttachWeaponsToHands();
}

void OperationsSetOrderMode(CGameObject* object, uint32_t mode) {
  if (CSoldier* soldier = OperationsSoldier(object)) soldier->AI().SetOrderMode(mode);
}

}  // namespace

// Members not set here, such as prePlace and the soldier lists, keep their null defaults. The
// table is returned by value, so the caller must store it somewhere lasting before installing its
// address.
SoldierSpawnerHooks SoldierSpawner_SoldierHooks() {
  SoldierSpawnerHooks hooks;
  hooks.createWeapon = &OperationsCreateWeapon;
  hooks.attachProp = &OperationsAttachProp;
  hooks.initAI = &OperationsInitAI;
  hooks.attachWeaponsToHands = &OperationsAttachWeapons;
  hooks.setOrderMode = &OperationsSetOrderMode;
  return hooks;
}
