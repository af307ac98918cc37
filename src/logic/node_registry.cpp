/*
 * Ties each level-logic type hash to the function that builds and destroys its node. While the
 * program's static objects are being initialised, one lambda hands every factory record to the
 * object registry; from then on the registry can call the factory when a level object of that type
 * needs its node. A separate table lists the same hashes with readable names for callers that want
 * to walk them, and it reports a count of zero until the lambda has run. Adding a type means
 * touching the table, the records and the lambda together, since nothing checks one against the
 * others.
 */
#include "logic/basic_trigger.h"
#include "logic/broadcast_zone.h"
#include "logic/carried_modes.h"
#include "logic/bomb_mode.h"
#include "logic/counter_node.h"
#include "logic/ctf_mode.h"
#include "logic/damage_nodes.h"
#include "logic/demo_charge.h"
#include "logic/dispatcher_node.h"
#include "logic/effect_trigger.h"
#include "logic/flag_capture_trigger.h"
#include "logic/gag_nodes.h"
#include "logic/hills_mode.h"
#include "logic/hint_nodes.h"
#include "logic/hold_zone_mode.h"
#include "logic/level_end_node.h"
#include "logic/marked_player_mode.h"
#include "logic/message_timer_node.h"
#include "logic/mp_bomb.h"
#include "logic/mp_prop_nodes.h"
#include "logic/net_objective_makers.h"
#include "logic/nav_blocker_node.h"
#include "logic/npc_spawner.h"
#include "logic/node_framework.h"
#include "logic/objective_mode.h"
#include "logic/presentation_nodes.h"
#include "logic/proj_generator.h"
#include "logic/objective_node.h"
#include "logic/resupply_area.h"
#include "logic/score_limit_modes.h"
#include "logic/spawner_nodes.h"
#include "logic/state_object_triggers.h"
#include "logic/use_trigger_nodes.h"
#include "logic/weapon_station.h"

namespace {

// Data for callers only: the registrations below do not read it, so a row without its registration
// would list a type that nothing builds. The names are labels and need not match the C++ class;
// the row "ObjectiveCTF", for one, stands for MPGameModeCTF. There is no end row, so a reader
// needs the count.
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
    {kObjectRespawnerTypeHash, "ObjectRespawner"},
    {kDebrisSpawnerTypeHash, "DebrisSpawner"},
    {kTerritoryTriggerTypeHash, "TerritoryTrigger"},
    {kWorldDataNodeATypeHash, "WorldDataNodeA"},
    {kWorldDataNodeBTypeHash, "WorldDataNodeB"},
    {kNPCSpawnerTypeHash, "NPCSpawner"},
    // Nodes that hurt, end the level or block the AI.
    {kDemoChargeTypeHash, "DemoCharge"},
    {kDirectDamageTriggerTypeHash, "DirectDamageTrigger"},
    {kExplosionNodeTypeHash, "ExplosionNode"},
    {kLevelEndTypeHash, "LevelEndNode"},
    {kNavBlockerTypeHash, "NavBlockerNode"},
    {kGagActionNodeTypeHash, "GagActionNode"},
    {kGagEntityNodeTypeHash, "GagEntityNode"},
    {kIrradianceVolumeTriggerTypeHash, "IrradianceVolumeTrigger"},
    {kSwitchLevelTriggerTypeHash, "SwitchLevelTrigger"},
    {kAIComponentTestTypeHash, "AIComponentTest"},
    {kPlayerWeaponTriggerTypeHash, "PlayerWeaponTrigger"},
    {kBombModeTypeHash, "MPGameModeBomb"},
    {kBombTargetTypeHash, "MPBomb"},
    {kMarkedPlayerTypeHash, "MPGameModeMarkedPlayer"},
    {kObjectiveModeTypeHash, "CObjectiveGameMode"},
    {kFlagCaptureTriggerTypeHash, "CFlagCaptureTrigger"},
    {kMPFlagCaptureTriggerTypeHash, "MPFlagCaptureTrigger"},
    {kHoldZoneTypeHash, "MPGameModeHoldZone"},
    {kObjectiveHillTypeHash, "ObjectiveHill"},
    {kCarryModeTypeHash, "MPGameModeCarry"},
    {kZoneModeTypeHash, "MPGameModeZone"},
    {kDeliveryModeTypeHash, "MPGameModeDelivery"},
    {kPopulationLimiterTypeHash, "CPopulationLimiter"},
    {kSpawnerResetZoneTypeHash, "SpawnerResetZone"},
    {kPlayerHintNodeTypeHash, "PlayerHintNode"},
    {kPlayerNoteNodeTypeHash, "PlayerNoteNode"},
    {kPlayerEntryNodeTypeHash, "PlayerEntryNode"},
    {kPlayerEntryOnceNodeTypeHash, "PlayerEntryOnceNode"},
    {kTouchNodeTypeHash, "TouchNode"},
    {kStartStopNodeTypeHash, "StartStopNode"},
    {kColourZoneNodeTypeHash, "ColourZoneNode"},
    {kSoldierSignalNodeTypeHash, "SoldierSignalNode"},
    {kProjTargetTypeHash, "ProjTarget"},
    {kProjGeneratorTypeHash, "ProjGenerator"},
    {kParticleEmitterTypeHash, "ParticleEmitterNode"},
    {kMapMarkerTypeHash, "MapMarkerNode"},
    {kCueZoneTypeHash, "CueZoneNode"},
    {kCuePulseTypeHash, "CuePulseNode"},
    {kCueGateTypeHash, "CueGateNode"},
    {kCueSwitchTypeHash, "CueSwitchNode"},
    // The mission's objectives, the resupply area and the volumes that relay or spawn.
    {kObjectiveNodeTypeHash, "ObjectiveNode"},
    {kResupplyAreaTypeHash, "CResupplyArea"},
    {kBroadcastZoneTypeHash, "BroadcastZone"},
    {kEffectTriggerTypeHash, "EffectTrigger"},
};
// Worked out from the array itself, so a new row is counted without another edit; the 63 rows here
// give 63.
constexpr int32_t kLevelLogicNodeTypeCount =
    static_cast<int32_t>(sizeof kLevelLogicNodeTypes / sizeof kLevelLogicNodeTypes[0]);

// One record for each hash, with static storage so that the addresses handed to the registry stay
// good for the whole run. They stand above the lambda because objects in one file are initialised
// from top to bottom: a record defined below it could be initialised after it had been registered.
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
ObjectFactory gObjectRespawnerFactory;
ObjectFactory gDebrisSpawnerFactory;
ObjectFactory gTerritoryTriggerFactory;
ObjectFactory gNPCSpawnerFactory;
ObjectFactory gWorldDataNodeAFactory;
ObjectFactory gWorldDataNodeBFactory;
ObjectFactory gDemoChargeFactory;
ObjectFactory gDirectDamageTriggerFactory;
ObjectFactory gExplosionNodeFactory;
ObjectFactory gLevelEndFactory;
ObjectFactory gNavBlockerFactory;
ObjectFactory gGagActionNodeFactory;
ObjectFactory gGagEntityNodeFactory;
ObjectFactory gIrradianceVolumeTriggerFactory;
ObjectFactory gSwitchLevelTriggerFactory;
ObjectFactory gAIComponentTestFactory;
ObjectFactory gPlayerWeaponTriggerFactory;
// A record of another type, for the one registration that goes by name instead of hash. It has no
// row in the table and does not count towards its size.
NodeType gIrradianceNodeType;
ObjectFactory gBombModeFactory;
ObjectFactory gBombTargetFactory;
ObjectFactory gMarkedPlayerFactory;
ObjectFactory gObjectiveModeFactory;
ObjectFactory gFlagCaptureTriggerFactory;
ObjectFactory gMPFlagCaptureTriggerFactory;
ObjectFactory gHoldZoneFactory;
ObjectFactory gObjectiveHillFactory;
ObjectFactory gCarryModeFactory;
ObjectFactory gZoneModeFactory;
ObjectFactory gDeliveryModeFactory;
ObjectFactory gPopulationLimiterFactory;
ObjectFactory gSpawnerResetZoneFactory;
// One slot for each of the eight hint node types, picked by a fixed index below. A ninth type
// needs a larger array as well as a new index; using an index twice would register one record
// under two hashes.
ObjectFactory gHintNodeFactories[8];
ObjectFactory gProjTargetFactory;
ObjectFactory gProjGeneratorFactory;
// Six slots under the same rule, indices 0 to 5.
ObjectFactory gPresentationFactories[6];
ObjectFactory gObjectiveNodeFactory;
ObjectFactory gResupplyAreaFactory;
ObjectFactory gBroadcastZoneFactory;
ObjectFactory gEffectTriggerFactory;

// Before main, in table order; the start-up call below keeps this file in the link.
[[maybe_unused]] const bool gLevelLogicRegistered = [] {
  // The usual form: the template makes one factory function per class, and its address is all that
  // links the hash to the class. No node is built here. These calls run before main, when objects
  // in other files may not be initialised yet, so the lambda should do no more than pass addresses
  // and constants.
  ObjectFactory_Register(&gBasicTriggerFactory, kBasicTriggerTypeHash, Node_Factory<BasicTrigger>,
                         kNodeFactoryKind);
  // A game mode's factory also takes the mode's code as a template argument. Hash, class and code
  // are three separate names in one call, and the compiler does not check that they belong
  // together.
  ObjectFactory_Register(&gDeathmatchFactory, kDeathmatchTypeHash,
                         GameMode_Factory<MPGameModeDeathmatch, kGameModeCodeDeathmatch>,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gTeamDeathmatchFactory, kTeamDeathmatchTypeHash,
                         GameMode_Factory<MPGameModeTeamDeathmatch, kGameModeCodeTeamDeathmatch>,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gPassiveModeFactory, kPassiveModeTypeHash,
                         GameMode_Factory<MPGameModePassive, kGameModeCodePassive>,
                         kNodeFactoryKind);
  // From here the form changes with what a type needs: Node_Factory for a plain node,
  // NetOrPlain_Factory where the network layer may supply the node, and a function of the type's
  // own where neither fits.
  ObjectFactory_Register(&gMessageTimerFactory, kMessageTimerTypeHash,
                         Node_Factory<MessageTimerNode>, kNodeFactoryKind);
  ObjectFactory_Register(&gCounterFactory, kCounterTypeHash, Node_Factory<CounterNode>,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gDispatcherFactory, kDispatcherTypeHash, Node_Factory<Dispatcher>,
                         kNodeFactoryKind);
  // A networked session builds the network layer's mode (net_objective_makers).
  ObjectFactory_Register(
      &gCtfFactory, kCtfTypeHash,
      NetOrPlain_Factory<MPGameModeCTF, &NetObjectiveMakers::ctfMode, kGameModeCodeCtf>,
      kNodeFactoryKind);
  // The class is CSATriggerNode, though its table row reads "CSATrigger".
  ObjectFactory_Register(&gCsaTriggerFactory, kCsaTriggerTypeHash, Node_Factory<CSATriggerNode>,
                         kNodeFactoryKind);
  // The member pointer picks which maker to ask for. The factory reads it when a node is created,
  // not here, so the network layer can install its makers after this call has run. The code
  // argument is left at 0, so building a trigger leaves the game mode alone.
  ObjectFactory_Register(&gBazookaTriggerFactory, kBazookaTriggerTypeHash,
                         NetOrPlain_Factory<BazookaTrigger, &NetObjectiveMakers::bazookaTrigger>,
                         kNodeFactoryKind);
  // The plain class is built when the session is not networked or no maker is installed. A maker
  // that is installed but returns null gets no such fallback: the object is then given a null
  // component.
  ObjectFactory_Register(
      &gReactivatingTriggerFactory, kReactivatingTriggerTypeHash,
      NetOrPlain_Factory<CReactivatingTrigger, &NetObjectiveMakers::reactivatingTrigger>,
      kNodeFactoryKind);
  // No maker is asked for here, so a networked session builds the same class as a local one; the
  // same goes for the index node below.
  ObjectFactory_Register(&gMPObjectFactory, kMPObjectTypeHash, Node_Factory<MPObject>,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gMPIndexNodeFactory, kMPIndexNodeTypeHash, Node_Factory<MPIndexNode>,
                         kNodeFactoryKind);
  // The class brings its own static factory, which must keep the signature the registry calls:
  // object, type hash, operation and one reserved word.
  ObjectFactory_Register(&gObjectRespawnerFactory, kObjectRespawnerTypeHash,
                         ObjectRespawner::Factory, kNodeFactoryKind);
  ObjectFactory_Register(&gDebrisSpawnerFactory, kDebrisSpawnerTypeHash,
                         Node_Factory<DebrisSpawner>, kNodeFactoryKind);
  ObjectFactory_Register(&gTerritoryTriggerFactory, kTerritoryTriggerTypeHash,
                         Node_Factory<TerritoryTrigger>, kNodeFactoryKind);
  ObjectFactory_Register(&gNPCSpawnerFactory, kNPCSpawnerTypeHash, Node_Factory<NPCSpawner>,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gWorldDataNodeAFactory, kWorldDataNodeATypeHash,
                         Node_Factory<WorldDataNodeA>, kNodeFactoryKind);
  ObjectFactory_Register(&gWorldDataNodeBFactory, kWorldDataNodeBTypeHash,
                         Node_Factory<WorldDataNodeB>, kNodeFactoryKind);
  ObjectFactory_Register(&gDemoChargeFactory, kDemoChargeTypeHash, Node_Factory<DemoCharge>,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gDirectDamageTriggerFactory, kDirectDamageTriggerTypeHash,
                         Node_Factory<DirectDamageTrigger>, kNodeFactoryKind);
  ObjectFactory_Register(&gExplosionNodeFactory, kExplosionNodeTypeHash,
                         Node_Factory<ExplosionNode>, kNodeFactoryKind);
  ObjectFactory_Register(&gLevelEndFactory, kLevelEndTypeHash, Node_Factory<LevelEndNode>,
                         kNodeFactoryKind);
  // The node reads its start state from the object's properties in its constructor, so the object
  // must have its instance record before the factory is asked to create.
  ObjectFactory_Register(&gNavBlockerFactory, kNavBlockerTypeHash, Node_Factory<NavBlockerNode>,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gGagActionNodeFactory, kGagActionNodeTypeHash,
                         Node_Factory<GagActionNode>, kNodeFactoryKind);
  ObjectFactory_Register(&gGagEntityNodeFactory, kGagEntityNodeTypeHash,
                         Node_Factory<GagEntityNode>, kNodeFactoryKind);
  // This type and the next three use factory functions declared in their own headers in place of
  // the template. Do not mix this one up with "IrradianceNode" below, which is a separate
  // registration made by name.
  ObjectFactory_Register(&gIrradianceVolumeTriggerFactory, kIrradianceVolumeTriggerTypeHash,
                         IrradianceVolumeTrigger_Factory, kNodeFactoryKind);
  ObjectFactory_Register(&gSwitchLevelTriggerFactory, kSwitchLevelTriggerTypeHash,
                         SwitchLevelTrigger_Factory, kNodeFactoryKind);
  ObjectFactory_Register(&gAIComponentTestFactory, kAIComponentTestTypeHash,
                         AIComponentTest_Factory, kNodeFactoryKind);
  ObjectFactory_Register(&gPlayerWeaponTriggerFactory, kPlayerWeaponTriggerTypeHash,
                         PlayerWeaponTrigger_Factory, kNodeFactoryKind);
  // A node type by name whose objects get no node.
  NodeType_Register(&gIrradianceNodeType, "IrradianceNode", IrradianceNode_Register);
  // Registers just the mode; the targets in the level are nodes of their own, with the next hash
  // and factory.
  ObjectFactory_Register(&gBombModeFactory, kBombModeTypeHash,
                         GameMode_Factory<MPGameModeBomb, kGameModeCodeBomb>, kNodeFactoryKind);
  // NetOrPlain_Factory cannot serve here: the bombTarget maker takes an MPBombData record besides
  // the object, so its type is not NetNodeMaker. The target therefore has a factory of its own.
  ObjectFactory_Register(&gBombTargetFactory, kBombTargetTypeHash, MPBomb_Factory,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gMarkedPlayerFactory, kMarkedPlayerTypeHash,
                         GameMode_Factory<MPGameModeMarkedPlayer, kGameModeCodeMarkedPlayer>,
                         kNodeFactoryKind);
  // The objective mode sets its code by its victory kind. A networked session builds the
  // network layer's mode and multiplayer point (net_objective_makers).
  ObjectFactory_Register(&gObjectiveModeFactory, kObjectiveModeTypeHash,
                         NetOrPlain_Factory<CObjectiveGameMode, &NetObjectiveMakers::objectiveMode>,
                         kNodeFactoryKind);
  // This trigger is the same class in every session. Its multiplayer counterpart has another hash
  // and is the one the network layer can replace, so swapping the two hashes would change which of
  // them a networked game builds.
  ObjectFactory_Register(&gFlagCaptureTriggerFactory, kFlagCaptureTriggerTypeHash,
                         Node_Factory<CFlagCaptureTrigger>, kNodeFactoryKind);
  ObjectFactory_Register(
      &gMPFlagCaptureTriggerFactory, kMPFlagCaptureTriggerTypeHash,
      NetOrPlain_Factory<MPFlagCaptureTrigger, &NetObjectiveMakers::flagCaptureTrigger>,
      kNodeFactoryKind);
  ObjectFactory_Register(&gHoldZoneFactory, kHoldZoneTypeHash,
                         GameMode_Factory<MPGameModeHoldZone, kGameModeCodeHoldZone>,
                         kNodeFactoryKind);
  // The hill maker takes a mode and an index, not a level object, so it does not fit
  // NetOrPlain_Factory either.
  ObjectFactory_Register(&gObjectiveHillFactory, kObjectiveHillTypeHash, ObjectiveHill_Factory,
                         kNodeFactoryKind);
  // Carry and delivery go through GameMode_Factory; of these neighbouring modes, only the zone
  // mode between them names a network maker.
  ObjectFactory_Register(&gCarryModeFactory, kCarryModeTypeHash,
                         GameMode_Factory<MPGameModeCarry, kGameModeCodeCarry>, kNodeFactoryKind);
  // A networked session builds the network layer's zone mode (net_objective_makers).
  ObjectFactory_Register(
      &gZoneModeFactory, kZoneModeTypeHash,
      NetOrPlain_Factory<MPGameModeZone, &NetObjectiveMakers::zoneMode, kGameModeCodeZone>,
      kNodeFactoryKind);
  // The last registration here that passes a game mode code; the types after it are ordinary
  // nodes.
  ObjectFactory_Register(&gDeliveryModeFactory, kDeliveryModeTypeHash,
                         GameMode_Factory<MPGameModeDelivery, kGameModeCodeDelivery>,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gPopulationLimiterFactory, kPopulationLimiterTypeHash,
                         Node_Factory<CPopulationLimiter>, kNodeFactoryKind);
  ObjectFactory_Register(&gSpawnerResetZoneFactory, kSpawnerResetZoneTypeHash,
                         Node_Factory<SpawnerResetZone>, kNodeFactoryKind);
  // The indices 0 to 7 follow the order of these types in the table, which makes a skipped or
  // repeated slot easy to spot.
  ObjectFactory_Register(&gHintNodeFactories[0], kPlayerHintNodeTypeHash,
                         Node_Factory<PlayerHintNode>, kNodeFactoryKind);
  ObjectFactory_Register(&gHintNodeFactories[1], kPlayerNoteNodeTypeHash,
                         Node_Factory<PlayerNoteNode>, kNodeFactoryKind);
  ObjectFactory_Register(&gHintNodeFactories[2], kPlayerEntryNodeTypeHash,
                         Node_Factory<PlayerEntryNode>, kNodeFactoryKind);
  // The plain and the once form are two classes under two hashes, not one class with a switch, so
  // each needs its own slot and row.
  ObjectFactory_Register(&gHintNodeFactories[3], kPlayerEntryOnceNodeTypeHash,
                         Node_Factory<PlayerEntryOnceNode>, kNodeFactoryKind);
  ObjectFactory_Register(&gHintNodeFactories[4], kTouchNodeTypeHash, Node_Factory<TouchNode>,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gHintNodeFactories[5], kStartStopNodeTypeHash,
                         Node_Factory<StartStopNode>, kNodeFactoryKind);
  ObjectFactory_Register(&gHintNodeFactories[6], kColourZoneNodeTypeHash,
                         Node_Factory<ColourZoneNode>, kNodeFactoryKind);
  ObjectFactory_Register(&gHintNodeFactories[7], kSoldierSignalNodeTypeHash,
                         Node_Factory<SoldierSignalNode>, kNodeFactoryKind);
  // Target and generator are registered apart, and neither call depends on the other having run.
  ObjectFactory_Register(&gProjTargetFactory, kProjTargetTypeHash, Node_Factory<ProjTarget>,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gProjGeneratorFactory, kProjGeneratorTypeHash,
                         Node_Factory<ProjGenerator>, kNodeFactoryKind);
  // Here too the slots follow the table, from the particle emitter at 0 to the cue switch at 5.
  ObjectFactory_Register(&gPresentationFactories[0], kParticleEmitterTypeHash,
                         Node_Factory<ParticleEmitterNode>, kNodeFactoryKind);
  ObjectFactory_Register(&gPresentationFactories[1], kMapMarkerTypeHash,
                         Node_Factory<MapMarkerNode>, kNodeFactoryKind);
  ObjectFactory_Register(&gPresentationFactories[2], kCueZoneTypeHash, Node_Factory<CueZoneNode>,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gPresentationFactories[3], kCuePulseTypeHash,
                         Node_Factory<CuePulseNode>, kNodeFactoryKind);
  ObjectFactory_Register(&gPresentationFactories[4], kCueGateTypeHash, Node_Factory<CueGateNode>,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gPresentationFactories[5], kCueSwitchTypeHash,
                         Node_Factory<CueSwitchNode>, kNodeFactoryKind);
  // Take care with the hash: the objective node, the objective mode and the objective hill have
  // constants with much the same names, and all three are accepted by this call.
  ObjectFactory_Register(&gObjectiveNodeFactory, kObjectiveNodeTypeHash,
                         Node_Factory<ObjectiveNode>, kNodeFactoryKind);
  ObjectFactory_Register(&gResupplyAreaFactory, kResupplyAreaTypeHash,
                         Node_Factory<CResupplyArea>, kNodeFactoryKind);
  // The last two types again bring factory functions of their own.
  ObjectFactory_Register(&gBroadcastZoneFactory, kBroadcastZoneTypeHash, BroadcastZone_Factory,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gEffectTriggerFactory, kEffectTriggerTypeHash, EffectTrigger_Factory,
                         kNodeFactoryKind);
  // Says that the calls were made, not that the registry accepted them: no result is looked at
  // above.
  return true;
}();

}  // namespace

// Reading the flag ties the answer to the registrations. A call from another file's static
// initialiser may come before the lambda, when the flag is still zero; it then gets a count of 0,
// and after the lambda 63. The table pointer is returned in both cases, so a caller must go by the
// count. A null count is allowed, but leaves the caller without the table's length.
const LevelLogicNodeType* LevelLogic_NodeTypes(int32_t* count) {
  if (count != nullptr) *count = gLevelLogicRegistered ? kLevelLogicNodeTypeCount : 0;
  return kLevelLogicNodeTypes;
}
