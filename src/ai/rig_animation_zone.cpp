#include "ai/rig_animation_zone.h"

namespace {

ObjectFactory gRigAnimationZoneFactory;
bool gRigAnimationZoneRegistered = false;
[[maybe_unused]] const bool gRigAnimationZoneRegisteredAtStart = RigAnimationZone_RegisterClass();

}  // namespace

struct CRigAnimationZone::Table {};

namespace rig_animation_zone_table {
const StateDef kStates[] = {
    {"Inactive", nullptr, nullptr, nullptr, nullptr, 0},
};
}  // namespace rig_animation_zone_table

// TODO(pending): the records, the machine and the action come next.
bool CRigAnimationAction::Update(float, CSoldierAI*) { return false; }

CRigAnimationZone::CRigAnimationZone(ScriptObject* object) {
  Attach(object, &rig_animation_zone_table::kStates[0]);
}

CRigAnimationZone::~CRigAnimationZone() = default;

bool CRigAnimationZone::Accepts(CSoldier*) const { return false; }
void CRigAnimationZone::OfferSoldier(CSoldier*, int32_t) {}
void CRigAnimationZone::QueueAnimation(CSoldier*) {}
CSoldier* CRigAnimationZone::Record(int32_t) const { return nullptr; }

bool RigAnimationZone_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                              uintptr_t reserved) {
  return StateMachineEntity_Factory<CRigAnimationZone>(object, classHash, operation, reserved);
}

bool RigAnimationZone_RegisterClass() {
  if (!gRigAnimationZoneRegistered) {
    ObjectFactory_Register(&gRigAnimationZoneFactory, kRigAnimationZoneClassHash,
                           RigAnimationZone_Factory, 1);
    gRigAnimationZoneRegistered = true;
  }
  return gRigAnimationZoneFactory.create == RigAnimationZone_Factory;
}
