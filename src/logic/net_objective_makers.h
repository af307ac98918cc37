#pragma once

// The networked objectives live in the network layer above this one: in a networked session
// each objective's factory asks the maker that layer installs at start-up, and builds the
// plain object while none is installed (tools, tests without a network).

#include <cstdint>
#include <new>

#include "logic/game_mode_services.h"
#include "object/data/object_registries.h"
#include "object/entity/script_object.h"
#include "object/entity/state_machine_entity.h"

class CObjectiveHill;
class MPBomb;
class MPGameModeHills;
struct MPBombData;

struct NetObjectiveMakers {
  // A bomb target over the node and its record; takes the record, null (record freed) when
  // none could be made.
  MPBomb* (*bombTarget)(ScriptObject* node, MPBombData* data) = nullptr;
  // The networked node of a level object; null when none could be made.
  CStateMachineEntity* (*ctfMode)(ScriptObject* object) = nullptr;
  CStateMachineEntity* (*objectiveMode)(ScriptObject* object) = nullptr;
  CStateMachineEntity* (*flagCaptureTrigger)(ScriptObject* object) = nullptr;
  CStateMachineEntity* (*zoneMode)(ScriptObject* object) = nullptr;
  CStateMachineEntity* (*bazookaTrigger)(ScriptObject* object) = nullptr;
  CStateMachineEntity* (*reactivatingTrigger)(ScriptObject* object) = nullptr;
  // The mode's hill of that index; null when none could be made (the mode builds its own).
  CObjectiveHill* (*hill)(MPGameModeHills& mode, int32_t index) = nullptr;
};

void InstallNetObjectiveMakers(const NetObjectiveMakers& makers);
const NetObjectiveMakers& InstalledNetObjectiveMakers();

using NetNodeMaker = CStateMachineEntity* (*)(ScriptObject*);

// As Node_Factory, with the installed maker's node in place of the plain one in a networked
// session; a mode made sets its code (kCode 0: the node sets none).
template <typename Plain, NetNodeMaker NetObjectiveMakers::*kMaker, int32_t kCode = 0>
bool NetOrPlain_Factory(ScriptObject* object, uint32_t, int32_t operation, uintptr_t) {
  CComponentHolder* holder = object != nullptr ? object->m_pHolder : nullptr;
  if (holder == nullptr) return true;
  if (operation == kFactoryCreate) {
    const NetNodeMaker maker = InstalledNetObjectiveMakers().*kMaker;
    CStateMachineEntity* entity = CurrentGameModeServices().IsNetworked() && maker != nullptr
                                      ? maker(object)
                                      : new (std::nothrow) Plain(object);
    holder->Append(entity != nullptr ? entity->ComponentPart() : nullptr);
    if (entity != nullptr && kCode != 0) CurrentGameModeServices().SetGameMode(kCode);
  } else if (operation == kFactoryRelease) {
    CEventReceiver* component = holder->Get(0);
    if (component != nullptr) delete CStateMachineEntity::FromComponent(component);
  }
  return true;
}
