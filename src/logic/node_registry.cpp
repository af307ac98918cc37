#include "logic/basic_trigger.h"
#include "logic/counter_node.h"
#include "logic/ctf_mode.h"
#include "logic/dispatcher_node.h"
#include "logic/message_timer_node.h"
#include "logic/mp_prop_nodes.h"
#include "logic/node_framework.h"
#include "logic/score_limit_modes.h"
#include "logic/use_trigger_nodes.h"

namespace {

const LevelLogicNodeType kLevelLogicNodeTypes[] = {
    {kBasicTriggerTypeHash, "BasicTrigger"},
    {kDeathmatchTypeHash, "MPGameModeDeathmatch"},
    {kTeamDeathmatchTypeHash, "MPGameModeTeamDeathmatch"},
    {kPassiveModeTypeHash, "MPGameModePassive"},
    {kMessageTimerTypeHash, "MessageTimerNode"},
    {kCounterTypeHash, "CounterNode"},
    {kDispatcherTypeHash, "Dispatcher"},
    {kCtfTypeHash, "ObjectiveCTF"},
    {kCsaTriggerTypeHash, "CSATrigger"},
    {kBazookaTriggerTypeHash, "BazookaTrigger"},
    {kReactivatingTriggerTypeHash, "CReactivatingTrigger"},
    {kMPObjectTypeHash, "MPObject"},
    {kMPIndexNodeTypeHash, "MPIndexNode"},
};
constexpr int32_t kLevelLogicNodeTypeCount =
    static_cast<int32_t>(sizeof kLevelLogicNodeTypes / sizeof kLevelLogicNodeTypes[0]);

ObjectFactory gBasicTriggerFactory;
ObjectFactory gDeathmatchFactory;
ObjectFactory gTeamDeathmatchFactory;
ObjectFactory gPassiveModeFactory;
ObjectFactory gMessageTimerFactory;
ObjectFactory gCounterFactory;
ObjectFactory gDispatcherFactory;
ObjectFactory gCtfFactory;
ObjectFactory gCsaTriggerFactory;
ObjectFactory gBazookaTriggerFactory;
ObjectFactory gReactivatingTriggerFactory;
ObjectFactory gMPObjectFactory;
ObjectFactory gMPIndexNodeFactory;

// Before main, in table order; the start-up call below keeps this file in the link.
[[maybe_unused]] const bool gLevelLogicRegistered = [] {
  ObjectFactory_Register(&gBasicTriggerFactory, kBasicTriggerTypeHash, Node_Factory<BasicTrigger>,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gDeathmatchFactory, kDeathmatchTypeHash,
                         GameMode_Factory<MPGameModeDeathmatch, kGameModeCodeDeathmatch>,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gTeamDeathmatchFactory, kTeamDeathmatchTypeHash,
                         GameMode_Factory<MPGameModeTeamDeathmatch, kGameModeCodeTeamDeathmatch>,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gPassiveModeFactory, kPassiveModeTypeHash,
                         GameMode_Factory<MPGameModePassive, kGameModeCodePassive>,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gMessageTimerFactory, kMessageTimerTypeHash,
                         Node_Factory<MessageTimerNode>, kNodeFactoryKind);
  ObjectFactory_Register(&gCounterFactory, kCounterTypeHash, Node_Factory<CounterNode>,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gDispatcherFactory, kDispatcherTypeHash, Node_Factory<Dispatcher>,
                         kNodeFactoryKind);
  // TODO(pending): "Networked game modes, bomb target, flag-capture trigger, hill and use
  // triggers" builds the networked mode in networked sessions; the plain one serves both.
  ObjectFactory_Register(&gCtfFactory, kCtfTypeHash,
                         GameMode_Factory<MPGameModeCTF, kGameModeCodeCtf>, kNodeFactoryKind);
  ObjectFactory_Register(&gCsaTriggerFactory, kCsaTriggerTypeHash, Node_Factory<CSATriggerNode>,
                         kNodeFactoryKind);
  // TODO(pending): the networked pick-up and reactivating triggers, as for the mode above.
  ObjectFactory_Register(&gBazookaTriggerFactory, kBazookaTriggerTypeHash,
                         Node_Factory<BazookaTrigger>, kNodeFactoryKind);
  ObjectFactory_Register(&gReactivatingTriggerFactory, kReactivatingTriggerTypeHash,
                         Node_Factory<CReactivatingTrigger>, kNodeFactoryKind);
  ObjectFactory_Register(&gMPObjectFactory, kMPObjectTypeHash, Node_Factory<MPObject>,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gMPIndexNodeFactory, kMPIndexNodeTypeHash, Node_Factory<MPIndexNode>,
                         kNodeFactoryKind);
  return true;
}();

}  // namespace

const LevelLogicNodeType* LevelLogic_NodeTypes(int32_t* count) {
  if (count != nullptr) *count = gLevelLogicRegistered ? kLevelLogicNodeTypeCount : 0;
  return kLevelLogicNodeTypes;
}
