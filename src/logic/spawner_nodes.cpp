/*
 * Runs level nodes through message tables: one keeps a spawned object in the world and brings it
 * back, one throws bursts of pieces, one sets the side a player views, and two hold values read
 * from their properties. Each constructor attaches its node to a first state; from then on the
 * rows choose the next state, and their actions call back into the node. The respawner circles
 * between active and waiting, with one timer for the start, the respawn delay and the retry after
 * a failed spawn. The nodes that carry an id share one published id and a count.
 */
#include "logic/spawner_nodes.h"

#include <cmath>
#include <limits>

#include "engine/random.h"
#include "object/data/world_entry.h"
#include "object/props/static_object.h"
#include "object/scene/game_object.h"
#include "object/spawning/spawned_objects.h"
#include "platform/print.h"
#include "player/player.h"
#include "player/player_services.h"

namespace {

using Rows = StateTransition;

// A countdown this short runs out at the next timer pass.
constexpr float kRespawnerNextPass = std::numeric_limits<float>::min();

ObjectRespawner* Respawner(void* owner) { return ObjectRespawner::FromOwner(owner); }

// This guard and the next are exact opposites, so just one of the two timer rows of the
// uninitialized state can match.
bool RespawnerStartsInactive(void* owner, const CMessage&, const StateTransition&) {
  return !Respawner(owner)->StartsActive();
}
bool RespawnerStartsActive(void* owner, const CMessage&, const StateTransition&) {
  return Respawner(owner)->StartsActive();
}
bool RespawnerRepeats(void* owner, const CMessage&, const StateTransition&) {
  return !Respawner(owner)->OnceOnly();
}
bool RespawnerOnceOnly(void* owner, const CMessage&, const StateTransition&) {
  return Respawner(owner)->OnceOnly();
}
void RespawnerStartTimer(void* owner, const CMessage&, const StateTransition&) {
  Respawner(owner)->StartDelayTimer();
}
void RespawnerForget(void* owner, const CMessage&, const StateTransition&) {
  Respawner(owner)->Forget();
}
void RespawnerRelease(void* owner, const CMessage&, const StateTransition&) {
  Respawner(owner)->Release();
}
void RespawnerEnterActive(void* owner, const CMessage&, const StateTransition&) {
  Respawner(owner)->EnterActive();
}
// The message is the one that caused the entry, which tells a failed spawn from a taken object.
// With a delay of 5 seconds EnterWaiting has already started the countdown; with 0 it starts none,
// and only the retry case gets one here. The negated test also catches a delay that is not a
// number, for which EnterWaiting starts no timer either.
void RespawnerEnterWaiting(void* owner, const CMessage& message, const StateTransition&) {
  ObjectRespawner* node = Respawner(owner);
  node->EnterWaiting();
  // A failed spawn waits for its retry whatever the delay: without a timer it would stall.
  if (message.GetTypeId() == kRespawnerRetryMessage && !(node->Delay() > 0.0f)) {
    const_cast<CEventTimer&>(node->Timer())
        .StartTimer(kRespawnerNextPass, kTimerEvent, &node->GetReceiver());
  }
}

// InitialiseEvent stays in this state and only starts the timer; the choice between inactive and
// active falls when that timer fires.
const Rows kRespawnerUninitializedRows[] = {
    {kInitialiseEvent, nullptr, &ObjectRespawner::kUninitializedState, RespawnerStartTimer, 0},
    {kTimerEvent, RespawnerStartsInactive, &ObjectRespawner::kInactiveState, nullptr, 0},
    {kTimerEvent, RespawnerStartsActive, &ObjectRespawner::kActiveState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const Rows kRespawnerInactiveRows[] = {
    {kTriggerMessage, nullptr, &ObjectRespawner::kActiveState, nullptr, 0},
    {kKillMessage, nullptr, &ObjectRespawner::kTerminalState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Stop and kill give the object back through Release, while the other rows call Forget. Once-only
// counts for a taken object alone: one released by the pool, or never spawned, leads to waiting
// and another try even on a once-only node.
const Rows kRespawnerActiveRows[] = {
    {kRespawnerTakenMessage, RespawnerRepeats, &ObjectRespawner::kWaitingState, RespawnerForget, 0},
    {kRespawnerTakenMessage, RespawnerOnceOnly, &ObjectRespawner::kTerminalState, RespawnerForget,
     0},
    {static_cast<uint32_t>(kSpawnReleasedMessage), nullptr, &ObjectRespawner::kWaitingState,
     RespawnerForget, 0},
    {kRespawnerRetryMessage, nullptr, &ObjectRespawner::kWaitingState, RespawnerForget, 0},
    {kStopMessage, nullptr, &ObjectRespawner::kInactiveState, RespawnerRelease, 0},
    {kKillMessage, nullptr, &ObjectRespawner::kTerminalState, RespawnerRelease, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// A trigger cuts the delay short, and with no delay it is what brings a taken object back. Each
// row that leads here has run Forget on the way.
const Rows kRespawnerWaitingRows[] = {
    {kTimerEvent, nullptr, &ObjectRespawner::kActiveState, nullptr, 0},
    {kTriggerMessage, nullptr, &ObjectRespawner::kActiveState, nullptr, 0},
    {kStopMessage, nullptr, &ObjectRespawner::kInactiveState, RespawnerRelease, 0},
    {kKillMessage, nullptr, &ObjectRespawner::kTerminalState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

void DebrisBurst(void* owner, const CMessage&, const StateTransition&) {
  DebrisSpawner::FromOwner(owner)->Burst();
}
const Rows kDebrisInactiveRows[] = {
    {kTriggerMessage, nullptr, &DebrisSpawner::kActiveState, DebrisBurst, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// A trigger throws a burst in either state, so a stop does not keep the next trigger from
// throwing.
const Rows kDebrisActiveRows[] = {
    {kTriggerMessage, nullptr, &DebrisSpawner::kActiveState, DebrisBurst, 0},
    {kStopMessage, nullptr, &DebrisSpawner::kInactiveState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

constexpr float kDebrisPi = 3.14159265f;
constexpr float kDebrisDegrees = kDebrisPi / 180.0f;

RQ::Vector3 DebrisUnit(RQ::Vector3 v) {
  v.Normalize();
  return v;
}

void TerritoryEnter(void* owner, const CMessage& message, const StateTransition&) {
  TerritoryTrigger* node = TerritoryTrigger::FromOwner(owner);
  node->Show(message, node->Side());
}
// The side seen before entering is not remembered: leaving sets one fixed value, whatever the
// node's own side is.
void TerritoryLeave(void* owner, const CMessage& message, const StateTransition&) {
  TerritoryTrigger::FromOwner(owner)->Show(message, kTerritoryLeftSide);
}
const Rows kTerritoryActiveRows[] = {
    {kPlayerEnterEvent, nullptr, &TerritoryTrigger::kActiveState, TerritoryEnter, 0},
    {kPlayerLeaveEvent, nullptr, &TerritoryTrigger::kActiveState, TerritoryLeave, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// The row names neither a target nor an action, so a player's entry has nothing to run on these
// nodes.
const Rows kWorldDataRows[] = {
    {kPlayerEnterEvent, nullptr, nullptr, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// A missing and an empty string both give 0, so callers cannot tell the two apart.
uint32_t NodeStringHash(FlexPropHandle properties, uint32_t hash) {
  const char* text = FlexProp_GetString(properties, hash);
  return text != nullptr && *text != '\0' ? FileBaseNameHash(text) : 0u;
}

// Taken from the first node with an id to be built while no other such node lives.
uint32_t gPublishedId = 0;
// Counts the living nodes whose id is not 0; the published id is cleared when it falls back to 0.
int32_t gIdNodes = 0;

}  // namespace

// ---- the respawner ----

const StateDef ObjectRespawner::kUninitializedState = {
    "Uninitialized", nullptr, kRespawnerUninitializedRows, nullptr, nullptr, 0};
const StateDef ObjectRespawner::kInactiveState = {"Inactive", nullptr, kRespawnerInactiveRows,
                                                  nullptr,    nullptr, 0};
const StateDef ObjectRespawner::kActiveState = {
    "Active", nullptr, kRespawnerActiveRows, RespawnerEnterActive, nullptr, 0};
const StateDef ObjectRespawner::kWaitingState = {
    "WaitingToRespawn", nullptr, kRespawnerWaitingRows, RespawnerEnterWaiting, nullptr, 0};
// With no table there is no row that leads out: a node that gets here spawns nothing more.
const StateDef ObjectRespawner::kTerminalState = {"Terminal", nullptr, nullptr,
                                                  nullptr,    nullptr, 0};

// The delay (in seconds) and the once-only flag are read once, here; model, physics and amount are
// read again at each spawn.
ObjectRespawner::ObjectRespawner(ScriptObject* object) {
  const FlexPropHandle properties = Node_Properties(object);
  delay_ = FlexProp_GetFloat(properties, kRespawnerPropDelay);
  onceOnly_ = FlexProp_GetBool(properties, kNodePropOneShot) ? 1 : 0;
  Attach(object, &kUninitializedState);
}

// The countdown was given a pointer to this node's receiver, so it must not outlive the node.
ObjectRespawner::~ObjectRespawner() { timer_.Stop(); }

// Difficulties 0, 1 and 2 each have their own flag; any other value admits the node.
bool ObjectRespawner::AllowedAt(FlexPropHandle properties, int32_t difficulty) {
  switch (difficulty) {
    case 0:
      return FlexProp_GetBool(properties, kRespawnerPropEasy);
    case 1:
      return FlexProp_GetBool(properties, kRespawnerPropNormal);
    case 2:
      return FlexProp_GetBool(properties, kRespawnerPropHard);
    default:
      return true;
  }
}

bool ObjectRespawner::Factory(ScriptObject* object, uint32_t typeHash, int32_t operation,
                              uintptr_t reserved) {
  // Only creation is filtered, so a node that exists still gets its other operations after the
  // difficulty changes. A node that is filtered out returns true although nothing was made.
  if (operation == kFactoryCreate &&
      !AllowedAt(Node_Properties(object), GetPlayerServices().GetDifficulty())) {
    return true;
  }
  return Node_Factory<ObjectRespawner>(object, typeHash, operation, reserved);
}

bool ObjectRespawner::StartsActive() const {
  return FlexProp_GetBool(GetProperties(), kNodePropStartsEnabled);
}

void ObjectRespawner::StartDelayTimer() {
  timer_.StartTimer(kRespawnerStartTicks, kTimerEvent, &GetReceiver());
}

void ObjectRespawner::EnterActive() {
  // A node that still holds its object keeps it, so entering this state again cannot spawn a
  // second one.
  if (slot_ != nullptr) return;
  const FlexPropHandle properties = GetProperties();
  RQ::Matrix4 transform;
  transform.Identity();
  if (const WorldEntry* entry = GetWorldEntry()) entry->GetTransform(&transform);
  const uint32_t model = NodeStringHash(properties, kRespawnerPropModel);
  const bool physics = FlexProp_GetBool(properties, kRespawnerPropPhysics);
  // Without a property of its own, phantom is the opposite of physics: an object with physics is
  // no phantom, one without physics is.
  const bool phantom = FlexProp_Has(properties, kRespawnerPropPhantom)
                           ? FlexProp_GetBool(properties, kRespawnerPropPhantom)
                           : !physics;
  const auto amount = static_cast<uint32_t>(FlexProp_GetInt(properties, kRespawnerPropAmount));
  slot_ = SpawnedObjectPool::Spawn(transform, static_cast<int32_t>(model), false, physics,
                                   reinterpret_cast<uintptr_t>(GetScriptObject()), amount, 0, false,
                                   nullptr, phantom);
  if (slot_ == nullptr) {
    // The active state has no row for kTimerEvent, so the retry has its own message. That message
    // leads to waiting, whose countdown leads back here for another try; a node with a delay
    // therefore waits the retry ticks and then its full delay.
    timer_.StartTimer(kRespawnerRetryTicks, kRespawnerRetryMessage, &GetReceiver());
    return;
  }
#if defined(AGFX_TEST_HOOKS)
  // The test build says where each spawn went and whether the pool holds it.
  const RQ::Vector3 at = transform.Row(3);
  PRINT_print(kPrintChannelGeneral,
              "ObjectRespawner - '%s' spawned model 0x%08X at (%.2f, %.2f, %.2f), amount %u, "
              "%s, %d active\n",
              GetName() != nullptr ? GetName() : "", model, static_cast<double>(at.x),
              static_cast<double>(at.y), static_cast<double>(at.z), slot_->description.words[0],
              SpawnedObjectPool::FindByObject(slot_->Object(), nullptr) == slot_
                  ? "in the pool"
                  : "not in the pool",
              SpawnedObjectPool::ActiveCount());
#endif
}

// With a delay of 0 or below no timer starts here, and a node whose object was taken waits for a
// trigger, stop or kill.
void ObjectRespawner::EnterWaiting() {
  if (delay_ > 0.0f) timer_.StartTimer(Node_SecondsToTicks(delay_), kTimerEvent, &GetReceiver());
}

void ObjectRespawner::Release() {
  SpawnedSlot* slot = slot_;
  // Cleared before the pool is called, so a Release that arrives meanwhile finds no slot and
  // returns.
  slot_ = nullptr;
  if (slot == nullptr) return;
  // Its owner word goes first: the pool would tell this node its own release.
  slot->description.owner = 0;
  SpawnedObjectPool::Release(slot);
}

// ---- the debris spawner ----

const StateDef DebrisSpawner::kInactiveState = {"InActive", nullptr, kDebrisInactiveRows,
                                                nullptr,    nullptr, 0};
const StateDef DebrisSpawner::kActiveState = {"Active", nullptr, kDebrisActiveRows,
                                              nullptr,  nullptr, 0};

DebrisSpawner::DebrisSpawner(ScriptObject* object) { Attach(object, &kInactiveState); }

DebrisSpawner::~DebrisSpawner() = default;

// Reads its properties anew at each burst and gives each piece its own random direction, speed and
// spin. Returns the pieces thrown by this burst: 0 for a count of 0 or below, or when a value is
// refused.
int32_t DebrisSpawner::Burst() {
  const FlexPropHandle properties = GetProperties();
  const uint32_t model = NodeStringHash(properties, kDebrisPropModel);
  const float cone = FlexProp_GetFloat(properties, kDebrisPropCone);
  const float speed = FlexProp_GetFloat(properties, kDebrisPropSpeed);
  const float variation = FlexProp_GetFloat(properties, kDebrisPropVariation);
  const float spinRate = FlexProp_GetFloat(properties, kDebrisPropSpin);
  const float spinVariation = FlexProp_GetFloat(properties, kDebrisPropSpinVariation);
  // Checked before the first piece exists, since one such value would spread into the velocity or
  // spin of the pieces.
  if (!std::isfinite(cone) || !std::isfinite(speed) || !std::isfinite(variation) ||
      !std::isfinite(spinRate) || !std::isfinite(spinVariation)) {
    PRINT_print(kPrintChannelGeneral,
                "WARNING: DebrisSpawner - '%s' has a value that is not a number: no burst\n",
                GetName() != nullptr ? GetName() : "");
    return 0;
  }
  RQ::Matrix4 node;
  node.Identity();
  if (const WorldEntry* entry = GetWorldEntry()) entry->GetTransform(&node);
  const RQ::Vector3 forward = DebrisUnit(node.Row(1));
  const RQ::Vector3 up = DebrisUnit(node.Row(2));
  // Rows 1 and 2 go back into the matrix at unit length, while row 0 stays as it was. On a node
  // scaled by 2 along row 1, a box offset of 3 on that axis then moves a piece by 3, not 6.
  for (int c = 0; c < 3; ++c) {
    node.m[4 + c] = c == 0 ? forward.x : c == 1 ? forward.y : forward.z;
    node.m[8 + c] = c == 0 ? up.x : c == 1 ? up.y : up.z;
  }
  const RQ::Vector3 position = node.Row(3);
  const int32_t count = FlexProp_GetInt(properties, kDebrisPropCount);
  const bool randomTurn = FlexProp_GetBool(properties, kDebrisPropRandomTurn);
  const bool boxOffset = FlexProp_GetUInt(properties, kNodePropVolumeShape) == kDebrisBoxShape;
  const float halfX = FlexProp_GetFloat(properties, kDebrisPropHalfX);
  const float halfY = FlexProp_GetFloat(properties, kDebrisPropHalfY);
  // The sign is dropped so that the range below runs upwards: -2 gives offsets from -2 to 2.
  const float halfZ = std::fabs(FlexProp_GetFloat(properties, kDebrisPropHalfZ));
  int32_t made = 0;
  for (int32_t i = 0; i < count; ++i) {
    CStaticObject* piece = SpawnStaticObjectEx(static_cast<int32_t>(model), 0, -1, 0, 0, -1);
    // Pieces already thrown stay and are counted: if the fourth of 10 fails, the burst returns 3.
    if (piece == nullptr) break;
    CThrownObject* thrown = piece->AsThrownObject();
    if (thrown == nullptr) {
      // Nothing would ever free a piece that cannot move.
      piece->Destroy(0);
      break;
    }
    QueueAttach(piece, nullptr);
    // A fresh copy for each piece, so one piece's turn or offset does not carry over to the next.
    RQ::Matrix4 placed = node;
    if (randomTurn) {
      // The random turn replaces the node's rotation instead of adding to it. Identity clears the
      // position too, which is why it is written back after the turns.
      placed.Identity();
      RQ::Matrix4::RotateLocalX(placed, RandomRangeFloat(-2.0f * kDebrisPi, 2.0f * kDebrisPi));
      RQ::Matrix4::RotateLocalZ(placed, RandomRangeFloat(-2.0f * kDebrisPi, 2.0f * kDebrisPi));
      placed.m[12] = position.x;
      placed.m[13] = position.y;
      placed.m[14] = position.z;
    }
    // The offset goes through the node's matrix, not the piece's, so the box stays aligned with
    // the node however the piece is turned. It replaces the position set above.
    if (boxOffset) {
      const RQ::Vector3 offset(RandomRangeFloat(-halfX, halfX), RandomRangeFloat(-halfY, halfY),
                               RandomRangeFloat(-halfZ, halfZ));
      RQ::Vector3 at;
      RQ::Matrix4::TransformPoint(offset, node, at);
      placed.m[12] = at.x;
      placed.m[13] = at.y;
      placed.m[14] = at.z;
    }
    piece->SetWorldMatrix(placed);
    // The forward axis tilted within the cone about the node's third axis, then turned about
    // itself.
    RQ::Matrix4 tilt;
    // A cone of 30 tilts by -30 to 30 degrees, about 0.52 radians either way. With a cone of 0
    // each piece flies straight along the forward axis, which the roll leaves unchanged.
    RQ::Matrix4::FromAxisAngle(tilt, up, RandomRangeFloat(-cone, cone) * kDebrisDegrees);
    RQ::Vector3 direction;
    RQ::Matrix4::TransformPoint(forward, tilt, direction);
    RQ::Matrix4 roll;
    RQ::Matrix4::FromAxisAngle(roll, forward, RandomRangeFloat(0.0f, 2.0f * kDebrisPi));
    // The input is a copy because the result is written to the same vector.
    RQ::Matrix4::TransformPoint(RQ::Vector3(direction), roll, direction);
    // A speed of 10 with a variation of 3 gives 7 to 13. A variation above the speed can turn a
    // piece round: 2 with 5 gives -3 to 7.
    thrown->SetVelocity(direction * (speed + RandomRangeFloat(-variation, variation)));
    // A rate of 0 means no spin at all, even when a spin variation is set.
    if (spinRate != 0.0f) {
      const bool aboutZ = RandomRange(0, 99) < 50;
      // A randomly turned piece spins about one of its own axes; otherwise the axis is the plain X
      // or Z axis, not the node's.
      const RQ::Vector3 axis =
          randomTurn ? (aboutZ ? placed.Row(2) : placed.Row(0))
                     : (aboutZ ? RQ::Vector3(0.0f, 0.0f, 1.0f) : RQ::Vector3(1.0f, 0.0f, 0.0f));
      // The rate is set in degrees and handed over in radians: 180 becomes about 3.14.
      thrown->SetSpin(
          axis, (spinRate + RandomRangeFloat(-spinVariation, spinVariation)) * kDebrisDegrees);
    }
    ++made;
  }
  // Adds up over the node's life, while the return value covers this burst alone.
  thrown_ += made;
#if defined(AGFX_TEST_HOOKS)
  PRINT_print(kPrintChannelGeneral, "DebrisSpawner - '%s' threw %d of %d pieces\n",
              GetName() != nullptr ? GetName() : "", made, count);
#endif
  return made;
}

// ---- the territory trigger ----

const StateDef TerritoryTrigger::kActiveState = {"Active", nullptr, kTerritoryActiveRows,
                                                 nullptr,  nullptr, 0};

TerritoryTrigger::TerritoryTrigger(ScriptObject* object) {
  const int32_t side = FlexProp_GetInt(Node_Properties(object), kTerritoryPropSide);
  // Anything but 0 or 1 becomes 0. The test comes before the cast, which would turn -1 into a huge
  // unsigned number.
  side_ = side == 0 || side == 1 ? static_cast<uint32_t>(side) : 0u;
  Attach(object, &kActiveState);
}

TerritoryTrigger::~TerritoryTrigger() = default;

// Does nothing unless the message leads to an object whose subject is a game object and a player;
// each of these steps may come out null.
void TerritoryTrigger::Show(const CMessage& message, uint32_t side) {
  ScriptObject* object = Node_EventObject(message);
  auto* subject =
      object != nullptr ? dynamic_cast<CGameObject*>(object->m_handle.Subject()) : nullptr;
  // The level's own player only: a server avatar has no view of its own here.
  CPlayer* player = subject != nullptr ? subject->AsPlayer() : nullptr;
  if (player == nullptr) return;
  player->m_viewSide = side;
#if defined(AGFX_TEST_HOOKS)
  PRINT_print(kPrintChannelGeneral, "TerritoryTrigger - '%s' shows player %d side %u\n",
              GetName() != nullptr ? GetName() : "", player->GetPlayerIndex(), side);
#endif
}

// ---- the world data nodes ----

const StateDef WorldDataNodeA::kActiveState = {"Active", nullptr, kWorldDataRows,
                                               nullptr,  nullptr, 0};
// Both data nodes share one table, so a row added for one acts on the other as well.
const StateDef WorldDataNodeB::kActiveState = {"Active", nullptr, kWorldDataRows,
                                               nullptr,  nullptr, 0};

WorldDataNodeA::WorldDataNodeA(ScriptObject* object) {
  const FlexPropHandle properties = Node_Properties(object);
  value_ = FlexProp_GetFloat(properties, kWorldDataPropValue);
  for (int i = 0; i < 2; ++i) names_[i] = NodeStringHash(properties, kWorldDataAStrings[i]);
  id_ = FlexProp_GetUInt(properties, kWorldDataPropId);
  if (id_ != 0) {
    // The first id stays while any node with an id lives. With 7 built before 9, 7 is published,
    // even after its own node is gone, until 9 goes too.
    if (gIdNodes == 0) gPublishedId = id_;
    ++gIdNodes;
  }
  Attach(object, &kActiveState);
}

WorldDataNodeA::~WorldDataNodeA() {
  // A node without an id was not counted, so the id is tested before the count is lowered.
  if (id_ != 0 && --gIdNodes == 0) gPublishedId = 0;
}

// Gives 0 while no node with an id lives.
uint32_t WorldDataNodeA::PublishedId() { return gPublishedId; }

// Keeps five name hashes where the other data node keeps two, and takes no part in the published
// id.
WorldDataNodeB::WorldDataNodeB(ScriptObject* object) {
  const FlexPropHandle properties = Node_Properties(object);
  value_ = FlexProp_GetFloat(properties, kWorldDataPropValue);
  for (int i = 0; i < 5; ++i) names_[i] = NodeStringHash(properties, kWorldDataBStrings[i]);
  Attach(object, &kActiveState);
}

WorldDataNodeB::~WorldDataNodeB() = default;
