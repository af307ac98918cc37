#include "ai/tactic_rig_trigger.h"

namespace {

ObjectFactory gTacticRigTriggerFactory;
bool gTacticRigTriggerRegistered = false;
[[maybe_unused]] const bool gTacticRigTriggerRegisteredAtStart = TacticRigTrigger_RegisterClass();

}  // namespace

struct CTacticRigTrigger::Table {};

namespace tactic_rig_trigger_table {
const StateDef kStates[] = {
    {"Inactive", nullptr, nullptr, nullptr, nullptr, 0},
};
}  // namespace tactic_rig_trigger_table

// TODO(pending): the machine comes next; until then the trigger stays Inactive.
CTacticRigTrigger::CTacticRigTrigger(ScriptObject* object) {
  Attach(object, &tactic_rig_trigger_table::kStates[0]);
}

CTacticRigTrigger::~CTacticRigTrigger() = default;

uintptr_t CTacticRigTrigger::OnRigMessage(const CMessage&) { return 0; }
void CTacticRigTrigger::OnRigDestroyed(CRuntimeRig* rig) {
  if (rig == rig_) rig_ = nullptr;
}
bool CTacticRigTrigger::MatchesFilter(const FlexPropList*) const { return false; }
CSoldier* CTacticRigTrigger::Soldier() const { return nullptr; }

bool TacticRigTrigger_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                              uintptr_t reserved) {
  return StateMachineEntity_Factory<CTacticRigTrigger>(object, classHash, operation, reserved);
}

bool TacticRigTrigger_RegisterClass() {
  if (!gTacticRigTriggerRegistered) {
    ObjectFactory_Register(&gTacticRigTriggerFactory, kTacticRigTriggerClassHash,
                           TacticRigTrigger_Factory, 1);
    gTacticRigTriggerRegistered = true;
  }
  return gTacticRigTriggerFactory.create == TacticRigTrigger_Factory;
}
