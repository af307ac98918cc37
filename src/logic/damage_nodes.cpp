/*
 * Runs two script nodes as small state machines: a volume that hurts the players inside it while
 * it is active, and a node that explodes when triggered. The volume keeps itself going by a timer:
 * a timer event in Active runs Tick, which tests the scene's players, passes those inside to
 * Damage and starts the timer again. Two file-level statics link the damage triggers, so that the
 * first to tick in a frame does its check and the others try again a few ticks later. Damage
 * amounts, and the blast's radius and place, must be finite before anything is dealt.
 */
#include "logic/damage_nodes.h"

#include <cmath>
#include <cstdio>

#include "logic/game_mode_services.h"
#include "logic/level_node_services.h"
#include "object/data/world_entry.h"
#include "object/entity/damage_message.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/scene/game_object.h"
#include "player/player_interface.h"

namespace {

using Rows = StateTransition;

// Shared by every damage trigger, so that at most one checks in a frame.
uint32_t gDamageCheckFrame = 0;
// Tells a real check in frame 0 from the start value of gDamageCheckFrame, which is 0 as well.
bool gDamageCheckRan = false;

bool Finite(const RQ::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A message names a recipient when its first id is not the broadcast id 0.
bool DamageAddressed(void*, const CMessage& message, const StateTransition&) {
  // Looks at the first id alone: a first id of 57 passes, a first id of 0 or an empty list fails.
  // A message that is no object message fails too, so it can neither start nor stop the damage.
  const CObjectMessage* objectMessage = message.GetObjectMessage();
  return objectMessage != nullptr && objectMessage->GetRecipientCount() > 0 &&
         objectMessage->GetRecipient(0) != 0;
}
void DamageStart(void* owner, const CMessage&, const StateTransition&) {
  DirectDamageTrigger::FromOwner(owner)->StartTicking();
}
void DamageTick(void* owner, const CMessage&, const StateTransition&) {
  DirectDamageTrigger::FromOwner(owner)->Tick();
}

// Kill has no recipient guard, unlike trigger and stop. It leads to Complete, which has neither
// rows nor a parent, so no later message revives the trigger.
const Rows kDamageAllRows[] = {
    {kKillMessage, nullptr, &DirectDamageTrigger::kCompleteState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// There is no timer row here: a tick still pending when the stop arrives starts no new timer, and
// the ticking ends. That is why the way back to Active must run DamageStart.
const Rows kDamageInactiveRows[] = {
    {kTriggerMessage, DamageAddressed, &DirectDamageTrigger::kActiveState, DamageStart, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const Rows kDamageActiveRows[] = {
    {kTimerEvent, nullptr, &DirectDamageTrigger::kActiveState, DamageTick, 0},
    {kStopMessage, DamageAddressed, &DirectDamageTrigger::kInactiveState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

void ExplosionExplode(void* owner, const CMessage&, const StateTransition&) {
  ExplosionNode::FromOwner(owner)->Explode();
}
// Without a guard the node answers broadcast triggers as well as addressed ones, and it stays in
// Active, ready for the next.
const Rows kExplosionActiveRows[] = {
    {kTriggerMessage, nullptr, &ExplosionNode::kActiveState, ExplosionExplode, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// A node without an instance counts as standing at the world origin.
RQ::Vector3 NodePosition(const ScriptObject* object) {
  RQ::Vector3 position{0.0f, 0.0f, 0.0f};
  if (object != nullptr && object->m_pInstance != nullptr) object->m_pInstance->GetPosition(&position);
  return position;
}

}  // namespace

bool DamageVolume_Contains(FlexPropHandle properties, uint32_t shape, const RQ::Vector3& centre,
                           const RQ::Vector3& point) {
  if (!Finite(centre) || !Finite(point)) return false;
  const float dx = point.x - centre.x;
  const float dy = point.y - centre.y;
  const float dz = point.z - centre.z;
  switch (shape) {
    case kVolumeShapeSphere: {
      const float r = FlexProp_GetFloat(properties, kVolumePropRadius);
      // Comparing squares saves the root and includes the surface: with radius 3, a point 2, 2 and
      // 1 away gives 4 + 4 + 1 = 9 and is inside. The sign of the radius is lost in the square.
      return dx * dx + dy * dy + dz * dz <= r * r;
    }
    case kVolumeShapeCylinder: {
      const float r = FlexProp_GetFloat(properties, kVolumePropRadius);
      // The cylinder stands upright along z, and bottom and top are offsets from the centre:
      // centre z 10, bottom -1 and top 3 cover 9 to 13, both ends included.
      return dx * dx + dy * dy <= r * r &&
             centre.z + FlexProp_GetFloat(properties, kVolumePropBottom) <= point.z &&
             point.z <= centre.z + FlexProp_GetFloat(properties, kVolumePropTop);
    }
    case kVolumeShapeBox: {
      // The level object's rotation is not used: the box lies on the world axes.
      const float a = FlexProp_GetFloat(properties, kVolumePropHalfX);
      const float b = FlexProp_GetFloat(properties, kVolumePropHalfY);
      const float c = FlexProp_GetFloat(properties, kVolumePropHalfZ);
      // The properties are half sizes: 2 along x reaches from 2 below the centre to 2 above it.
      return dx * dx <= a * a && dy * dy <= b * b && dz * dz <= c * c;
    }
    default: {
      // The level's authors once read this text; the game drops it.
      char text[96];
      std::snprintf(text, sizeof text, "VolumeType %u not supported for DirectDamageTrigger",
                    static_cast<unsigned>(shape));
      return false;
    }
  }
}

const StateDef DirectDamageTrigger::kCompleteState = {"Complete", nullptr, nullptr, nullptr,
                                                      nullptr, 0};
const StateDef DirectDamageTrigger::kAllStates = {"AllStates", nullptr, kDamageAllRows, nullptr,
                                                  nullptr, 0};
const StateDef DirectDamageTrigger::kInactiveState = {"Inactive", &kAllStates, kDamageInactiveRows,
                                                      nullptr, nullptr, 0};
const StateDef DirectDamageTrigger::kActiveState = {"Active", &kAllStates, kDamageActiveRows,
                                                    nullptr, nullptr, 0};

DirectDamageTrigger::DirectDamageTrigger(ScriptObject* object) {
  const FlexPropHandle properties = Node_Properties(object);
  // A quarter of the rate per second, to match four ticks a second: 40 per second gives 10 per
  // tick. It is read once here, so a later change of the property does not reach it.
  damagePerTick_ = FlexProp_GetFloat(properties, kDamagePropPerSecond) * 0.25f;
  // Started whatever the first state is; a node that begins in Inactive has no row for the event
  // and lets it pass.
  tickTimer_.StartTimer(kDamageTickTicks, kTimerEvent, this);
  Attach(object, FlexProp_GetBool(properties, kNodePropStartsEnabled) ? &kActiveState
                                                                      : &kInactiveState);
}

// The timer holds a pointer to this trigger, so it must not outlive it.
DirectDamageTrigger::~DirectDamageTrigger() { tickTimer_.Stop(); }

// Forgets the last check; otherwise a frame counter that starts over could meet the remembered
// number and put off a check for nothing.
void DirectDamageTrigger::ResetSharedTick() {
  gDamageCheckFrame = 0;
  gDamageCheckRan = false;
}

void DirectDamageTrigger::Tick() {
  LevelNodeServices& services = CurrentLevelNodeServices();
  const uint32_t frame = services.FrameCount();
  // Another trigger has already checked in this frame. The random wait of 1 to 5 ticks spreads the
  // rivals out, so that they don't all meet again in the same frame. A check put off this way
  // deals the usual amount, with nothing added for the longer wait.
  if (gDamageCheckRan && frame == gDamageCheckFrame) {
    tickTimer_.StartTimer(services.RandomRange(kDamageRetryLowTicks, kDamageRetryHighTicks),
                          kTimerEvent, this);
    return;
  }
  // The frame is claimed before the players are tested, so a check that finds nobody inside still
  // holds back the other triggers.
  gDamageCheckFrame = frame;
  gDamageCheckRan = true;

  const FlexPropHandle properties = GetProperties();
  const uint32_t shape = FlexProp_GetUInt(properties, kNodePropVolumeShape);
  const RQ::Vector3 centre = NodePosition(GetScriptObject());
  GameModeServices& scene = CurrentGameModeServices();
  const int32_t count = scene.ScenePlayerCount();
  for (int32_t i = 0; i < count; ++i) {
    CGameObject* object = scene.ScenePlayer(i);
    // Scene entries that are empty or have no player interface take no damage.
    if (object == nullptr || object->AsPlayerInterface() == nullptr) continue;
    RQ::Vector3 position;
    object->GetPosition(position);
    if (DamageVolume_Contains(properties, shape, centre, position)) Damage(object, centre);
  }
  // The timer is started anew after each check; without this the trigger would hurt once and fall
  // silent.
  tickTimer_.StartTimer(kDamageTickTicks, kTimerEvent, this);
}

void DirectDamageTrigger::Damage(CGameObject* player, const RQ::Vector3& centre) {
  if (!std::isfinite(damagePerTick_)) return;
  // An empty filter lets the damage reach everybody; otherwise the player needs at least one group
  // in common with it.
  const FlexPropList* filter = Node_GetList(GetScriptObject(), kDamagePropGroupFilter);
  if (!Node_ListIsEmpty(filter) &&
      !Group_Intersects(Node_GetList(player->GetScriptObjectRef(), kNodePropGroup), filter)) {
    return;
  }
  CDamageMessage damage;
  // The point given is the volume's centre, not the place where the player stands.
  damage.InitAtPoint(nullptr, player, damagePerTick_, centre);
  // A networked avatar takes it through its receiver, the level's player through its holder.
  if (CEventReceiver* receiver = player->GetEventReceiver()) {
    receiver->HandleEvent(damage);
    return;
  }
  ScriptObject* holder = player->GetScriptObjectRef();
  // A player with neither a receiver nor a holder takes no damage from this tick.
  if (holder != nullptr && holder->m_pHolder != nullptr) holder->m_pHolder->Broadcast(damage);
}

const StateDef ExplosionNode::kActiveState = {"Active", nullptr, kExplosionActiveRows, nullptr,
                                              nullptr, 0};

ExplosionNode::ExplosionNode(ScriptObject* object) { Attach(object, &kActiveState); }

ExplosionNode::~ExplosionNode() = default;

void ExplosionNode::Explode() {
  const FlexPropHandle properties = GetProperties();
  // The properties are read again at each trigger, so changes made since the last blast count. The
  // record is filled before it is tested, so LastExplosion can also show one that was refused
  // below.
  explosion_.radius = FlexProp_GetFloat(properties, kVolumePropRadius);
  explosion_.damage = FlexProp_GetFloat(properties, kExplosionPropStrength);
  explosion_.damageKind = static_cast<int32_t>(FlexProp_GetUInt(properties, kExplosionPropType));
  explosion_.position = NodePosition(GetScriptObject());
  // A radius that is no distance would reach everything or nothing.
  if (!std::isfinite(explosion_.radius) || explosion_.radius < 0.0f ||
      !std::isfinite(explosion_.damage) || !Finite(explosion_.position)) {
    return;
  }
  CurrentLevelNodeServices().Explode(explosion_);
}
