#include "ai/rig_trigger.h"

#include "object/data/property_database.h"
#include "player/character/soldier.h"

namespace {

namespace TrigEv = RigTriggerEvent;


ObjectFactory gRigTriggerFactory;
bool gRigTriggerRegistered = false;
[[maybe_unused]] const bool gRigTriggerRegisteredAtStart = RigTrigger_RegisterClass();

}  // namespace

const RigRelayTriple kRigRelayTriples[7] = {
    {TrigEv::kRigTaken, 0xf2be3c91u, 0x219931c1u, 0x54244391u},
    {TrigEv::kRigLetGo, 0x34133109u, 0x24207560u, 0x519d0730u},
    {TrigEv::kRelayA, 0x70ef3faau, 0x655e70bdu, 0x10e302edu},
    {TrigEv::kRelayB, 0x4962036fu, 0x54b66a20u, 0x210b1870u},
    {TrigEv::kRelayC, 0x5e19172cu, 0xf2c16194u, 0x877c13c4u},
    {TrigEv::kRelayD, 0x3a787ae5u, 0x37665f1au, 0x42db2d4au},
    {TrigEv::kRelayE, 0x2d036ea6u, 0x911154aeu, 0xe4ac26feu},
};

const RigRelayTriple* RigRelayTriple_For(uint32_t event) {
  for (const RigRelayTriple& triple : kRigRelayTriples) {
    if (triple.event == event) return &triple;
  }
  return nullptr;
}

// TODO(pending): the rule, the links and the machine come next; until then nothing matches
// and the trigger stays Inactive.
bool RigFilter_Matches(FlexPropHandle, const FlexPropList*) { return false; }
const FlexPropList* RigFilter_SoldierGroups(CSoldier*) { return nullptr; }
void RigTrigger_ClearGunLink(CSoldier*) {}
CSoldierAIInterface* RigEvent_SoldierAI(const CMessage&) { return nullptr; }

struct CRigTrigger::Table {};

namespace rig_trigger_table {
const StateDef kStates[] = {
    {"Inactive", nullptr, nullptr, nullptr, nullptr, 0},
};
}  // namespace rig_trigger_table

CRigTrigger::CRigTrigger(ScriptObject* object) {
  Attach(object, &rig_trigger_table::kStates[0]);
}

CRigTrigger::~CRigTrigger() = default;

uintptr_t CRigTrigger::OnRigMessage(const CMessage&) { return 0; }
void CRigTrigger::OnRigDestroyed(CRuntimeRig* rig) {
  if (rig == rig_) rig_ = nullptr;
}
bool CRigTrigger::MatchesFilter(const FlexPropList*) const { return false; }
CSoldier* CRigTrigger::Soldier() const { return nullptr; }

bool RigTrigger_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                        uintptr_t reserved) {
  return StateMachineEntity_Factory<CRigTrigger>(object, classHash, operation, reserved);
}

bool RigTrigger_RegisterClass() {
  if (!gRigTriggerRegistered) {
    ObjectFactory_Register(&gRigTriggerFactory, kRigTriggerClassHash, RigTrigger_Factory, 1);
    gRigTriggerRegistered = true;
  }
  return gRigTriggerFactory.create == RigTrigger_Factory;
}
