/*
 * Runs objects whose body, prop, rig and AI target follow the current state of a state machine.
 * SetupInstance picks the type and the first state and applies it; later events reach HandleEvent
 * through the receiver part, and SmartObject_EnterState applies the state that a transition leads
 * to. Damage lowers the hit points, and each threshold crossed is sent to the same receiver as an
 * event, so data decides what breaking means. Scripted waits come back through that receiver too
 * and are answered before the state machine sees them. After physics the matrix and the body are
 * brought into step.
 */
#include "smart_object/smart_object.h"

#include <cmath>
#include <new>

#include "anim/runtime_rigs/runtime_rigs.h"
#include "object/collision/contact_list.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/damage_message.h"
#include "object/entity/script_object.h"
#include "object/scene/projectile.h"
#include "object/scene/world_update.h"
#include "platform/print.h"
#include "player/player_services.h"
#include "smart_object/level_smart_objects.h"
#include "smart_object/smart_object_manager.h"
#include "smart_object/smart_object_registries.h"
#include "smart_object/smart_object_spawner.h"
#include "smart_object/smart_object_states.h"
#include "system/memory_manager.h"
#include "system/pool_object.h"

namespace {

// The length of one tick, about 1/59.94 s. PostPhysicsUpdate turns its dt into seconds with it: a
// dt of 2 gives the body a step of about 0.0334 s.
constexpr float kTicksToSeconds = 0.016683351f;
// The one phase in which SetupInstance refreshes the navigation blocking itself; in the others it
// only records the flag.
constexpr int32_t kGamePhaseInFrame = 2;
const char kNoName[] = "";

RQ::Matrix4 Identity() {
  RQ::Matrix4 m;
  m.Identity();
  return m;
}

}  // namespace

// ---- the AI target ----

void* CSmartObjectAITarget::operator new(std::size_t size) noexcept {
  // Because this operator is noexcept, a null from the pool makes the new expression yield null
  // without running the constructor. aiTarget_ then stays null, and the next trackable state
  // applied tries again.
  return PoolAlloc(kPoolGame, "CSmartObjectAITarget", static_cast<int32_t>(size), 0, 16, 0);
}
void CSmartObjectAITarget::operator delete(void* block) noexcept { PoolFree(kPoolGame, block); }

void CSmartObjectAITarget::GetPosition(RQ::Vector3* out) const {
  if (out == nullptr) return;
  // Elements 12 to 14 of the matrix hold the translation.
  const RQ::Matrix4& world = object_->WorldMatrix();
  *out = RQ::Vector3(world.m[12], world.m[13], world.m[14]);
}

// Starts from the object's position and moves only z, by the sine of the asker's aim angle times
// the distance to his eye. At distance 10 and an angle of 0.1 rad the point lies about 1.0 higher;
// a negative angle lowers it.
void CSmartObjectAITarget::GetAimPoint(float askerAimAngle, const RQ::Vector3& askerEye,
                                       RQ::Vector3* out) const {
  if (out == nullptr) return;
  GetPosition(out);
  out->z += std::sin(askerAimAngle) * DistanceTo(askerEye);
}

int32_t CSmartObjectAITarget::GetSide() const {
  const SOBState* state = object_->CurrentState();
  return state != nullptr ? static_cast<int32_t>(state->team) : 0;
}

// Reads 0 in a state that is not AI-trackable, even while the object still has hit points.
float CSmartObjectAITarget::GetHealth() const {
  const SOBState* state = object_->CurrentState();
  return state != nullptr && state->Has(kSOBFlagAITrackable) ? object_->HitPoints() : 0.0f;
}

float CSmartObjectAITarget::GetThreat(const RQ::Vector3& askerPosition) const {
  const SOBState* state = object_->CurrentState();
  if (state == nullptr || !state->Has(kSOBFlagAITrackable)) return 0.0f;
  // At a distance of 15 the threat is 25. The test that follows is written negated so that a NaN
  // distance also ends as 0.
  const float threat = kSmartObjectMaxThreat - DistanceTo(askerPosition);
  // Farther than 40 m is no threat at all, never a negative one.
  if (!(threat > 0.0f)) return 0.0f;
  return threat < kSmartObjectMaxThreat ? threat : kSmartObjectMaxThreat;
}

// Null until the instance has its script object, even if the placed entry carries a list.
const FlexPropList* CSmartObjectAITarget::GetGroupList() const {
  if (object_->GetScriptObjectRef() == nullptr) return nullptr;
  const WorldEntry* entry = object_->PlacedEntry();
  return entry != nullptr ? entry->GetListProperty(kSmartObjectPropGroups) : nullptr;
}

float CSmartObjectAITarget::DistanceTo(const RQ::Vector3& point) const {
  return CAITrackedObject::DistanceTo(point);
}

// ---- the smart object ----

CSmartObject::CSmartObject() {
  // SmartObject_EnterState gets this pointer back as a void* and casts it to CSmartObject*.
  machine_.SetOwner(this);
  gLiveSmartObjects.Append(this);
}

// Repeats the prop, subscription and timer steps of Destroy, for an object deleted without passing
// through it; after Destroy, DeleteProp finds nothing left to do. The script object goes before
// the instance, which holds the pointer to it.
CSmartObject::~CSmartObject() {
  gLiveSmartObjects.Remove(this);
  ReleaseParts();
  ReleaseRig();
  DeleteProp();
  if (instance_ != nullptr) {
    if (instance_->scriptObject != nullptr) ScriptObject_Destroy(instance_->scriptObject);
    DestroyInPool(kPoolGame, instance_);
  }
  delete aiTarget_;
  aiTarget_ = nullptr;
  destructionTimer_.Stop();
  actionTimer_.Stop();
  gagTimer_.Stop();
  body_.Release();
  SmartObjectRegistries_DropObject(this);
}

// The record is not stored in the object but read from the m_extra of the machine's current
// definition, so it changes with the machine. It can be null, and the callers here test for that.
const SOBState* CSmartObject::CurrentState() const {
  const StateDef* state = machine_.GetCurrentState();
  return state != nullptr ? reinterpret_cast<const SOBState*>(state->m_extra) : nullptr;
}

const WorldEntry* CSmartObject::PlacedEntry() const {
  return spawner_ != nullptr ? spawner_->PlacedEntry() : nullptr;
}

void CSmartObject::SetupInstance(uint32_t typeId, WorldEntry* properties, int32_t stateIndex) {
  if (properties == nullptr && spawner_ != nullptr) properties = spawner_->PlacedEntry();
  // Made once: a second SetupInstance keeps the instance and its script object and changes only
  // the type and state.
  if (instance_ == nullptr) {
    instance_ = CreateInPool<SmartObjectInstance>(kPoolGame, "SmartObjectInstance");
    if (instance_ != nullptr) {
      instance_->object = this;
      if (properties != nullptr) {
        ScriptObject_Create("SmartObjectInstance", &instance_->scriptObject, this, properties);
        // The receiver reports the spawner's subscription ids, so BindToPlacedObject has to come
        // first: without a spawner the count is 0.
        SubscribeEvent(&receiver_);
      }
    }
  }
  // An unknown type leaves the object inert: OnHitBy, ApplyDamage and PostPhysicsUpdate return at
  // once, and HandleEvent answers nothing but a gag wait.
  type_ = SmartObjectTypes_Find(typeId);
  if (type_ == nullptr) return;
  hitPoints_ = static_cast<float>(type_->hitPoints);
  const SOBState* state = nullptr;
  // An index past the end is treated like -1: with three states, index 5 falls through to the
  // type's initial state.
  if (stateIndex >= 0 && static_cast<std::size_t>(stateIndex) < type_->states.size()) {
    state = type_->states[static_cast<std::size_t>(stateIndex)];
  } else if (type_->initialState != nullptr) {
    state = type_->initialState;
  } else if (!type_->states.empty()) {
    state = type_->states.front();
  }
  if (state == nullptr || state->definition == nullptr) return;
  machine_.SetState(state->definition);
  // Noted directly and not through NoteStateEntered, so the set-up itself prints no state-change
  // line.
  enteredStateId_ = state->id;
  ApplyState(*state);
  blocksNavigation_ = state->Has(kSOBFlagBlocksNavigation);
  // The update looks at the current state and the body, so it has to follow both SetState and
  // ApplyState.
  if (blocksNavigation_ && GetPlayerServices().GetGamePhase() == kGamePhaseInFrame) {
    SmartObjects_UpdateNavBlocking();
  }
  // Sent last, since the event may move the machine on at once, and the next state then replaces
  // parts that are already in place.
  SendSelf(kSmartObjectSetUp);
}

void CSmartObject::BindToPlacedObject(CSmartObjectSpawner* spawner) {
  spawner_ = spawner;
  const WorldEntry* entry = PlacedEntry();
  if (entry == nullptr) return;
  RQ::Matrix4 transform;
  entry->GetTransform(&transform);
  SetWorldMatrix(transform);
  body_.PlaceAt(transform);
}

void CSmartObject::ApplyState(const SOBState& state) {
  ApplyStatePhysics(state);
  ApplyStateRigAndAI(state);
}

void CSmartObject::ApplyStatePhysics(const SOBState& state) {
  // The same box for every state: half axes of length 1, so 2 units on a side around the object's
  // origin.
  BoundingBox box;
  box.centre = RQ::Vector3(0.0f, 0.0f, 0.0f);
  box.halfAxes[0] = RQ::Vector3(1.0f, 0.0f, 0.0f);
  box.halfAxes[1] = RQ::Vector3(0.0f, 1.0f, 0.0f);
  box.halfAxes[2] = RQ::Vector3(0.0f, 0.0f, 1.0f);
  if (state.Has(kSOBFlagPhysicsBody)) {
    RigidBodyParams params;
    params.mass = state.mass;
    params.friction = state.friction;
    params.restitution = state.restitution;
    // Shape 0 gives a sphere, 1 a capsule and 3 a definition; 2 and any other value stay a box.
    int32_t kind = kRigidBodyBox;
    if (state.bodyShape == 0) kind = kRigidBodySphere;
    else if (state.bodyShape == 1) kind = kRigidBodyCapsule;
    else if (state.bodyShape == 3) kind = kRigidBodyDefinition;
    body_.Create(box, params, kind, WorldMatrix(), state.collisionDefinition, this);
  } else {
    body_.Release();
  }
  const bool dynamic = state.Has(kSOBFlagDynamic);
  motionType_ = dynamic ? PhysicsKit::kMotionDynamic : PhysicsKit::kMotionKeyframed;
  if (body_.HasBody()) body_.SetMotionType(motionType_);
  // Set after the body is made, so that the filter word reaches the new body. A dynamic state with
  // layer 0 keeps 0.
  uint32_t layer = state.collisionLayer;
  if (layer == 0 && !dynamic) layer = kSmartObjectDefaultLayer;
  SetCollisionLayer(static_cast<uint8_t>(layer));

  if (state.clip != nullptr) {
    // A prop of the previous state would still tell this object when its clip ends.
    DeleteProp();
    auto* prop = new CAnimatedProp();
    if (prop == nullptr) return;
    prop->SetBaseMatrix(WorldMatrix().m);
    prop->CGameObject::SetWorldMatrix(WorldMatrix());
    QueueAttach(prop, nullptr);
    AnimPlayer& player = prop->GetAnimPlayer();
    player.SetMode(state.playbackMode);
    player.Start(state.clip);
    // The end of the clip arrives at HandleEvent as kAnimPlayerFinished, which sends the state's
    // clipEndEvent.
    player.SetOwner(&receiver_);
    // A clip overrides the dynamic flag here, so OnHitBy gives this body no bullet push.
    motionType_ = PhysicsKit::kMotionKeyframed;
    if (body_.HasBody()) body_.SetMotionType(motionType_);
    prop->QueueSetParent(this, 0, false);
    prop_ = prop;
  } else {
    DeleteProp();
  }
}

void CSmartObject::ApplyStateRigAndAI(const SOBState& state) {
  // Two states with the same rig id share the instance across the transition; a different id, 0
  // included, releases it first.
  if (rig_ != nullptr && rigId_ != state.rigId) ReleaseRig();
  if (state.rigId != 0 && rig_ == nullptr) {
    if (CRuntimeRigHandler* handler = RuntimeRig_Handler()) {
      rig_ = handler->CreateCollectionInstance(state.rigId);
      if (rig_ != nullptr) {
        rigId_ = state.rigId;
        if (CRigCollectionAnchor* anchor = rig_->GetAnchor()) {
          anchor->QueueSetParentWithMatrix(this, 0, Identity());
          if (const WorldEntry* entry = PlacedEntry()) {
            RQ::Matrix4 transform;
            entry->GetTransform(&transform);
            anchor->SetWorldMatrix(transform);
          }
        }
      }
    }
  }
  // Between two trackable states the same target stays. It reads side, health and position from
  // the object when asked, so it needs no refresh.
  if (!state.Has(kSOBFlagAITrackable)) {
    delete aiTarget_;
    aiTarget_ = nullptr;
  } else if (aiTarget_ == nullptr) {
    aiTarget_ = new CSmartObjectAITarget(this);
  }
}

// Without a rig handler the instance is only forgotten. The id is cleared with the pointer, so
// RigId() is 0 whenever there is no rig.
void CSmartObject::ReleaseRig() {
  if (rig_ != nullptr) {
    if (CRuntimeRigHandler* handler = RuntimeRig_Handler()) handler->DestroyCollectionInstance(rig_);
  }
  rig_ = nullptr;
  rigId_ = 0;
}

// Cuts the prop's ties before destroying it: no owner, so its clip end no longer reaches this
// object, and no parent, since this object may be going too.
void CSmartObject::DeleteProp() {
  CAnimatedProp* prop = prop_.get();
  prop_ = nullptr;
  if (prop == nullptr) return;
  prop->GetAnimPlayer().SetOwner(nullptr);
  prop->QueueMoveToRoot();
  // Objects in the scene go by deferral: queued scene operations may still name it.
  prop->Destroy(1);
}

void CSmartObject::ReleaseParts() { UnsubscribeAll(&receiver_); }

// Runs the handler before it returns, so the state may already have changed when the caller goes
// on.
void CSmartObject::SendSelf(uint32_t eventId) { receiver_.HandleEvent(CSimpleMessage(eventId)); }

// The flag is set first, so a call made during these steps or during the delay returns at once.
// The timers stop here and not just in the destructor, because the object may live on for
// delayFrames.
void CSmartObject::Destroy(int32_t delayFrames) {
  if (destroyed_) return;
  destroyed_ = true;
  DeleteProp();
  ReleaseParts();
  destructionTimer_.Stop();
  actionTimer_.Stop();
  gagTimer_.Stop();
  CGameObject::Destroy(delayFrames);
}

void CSmartObject::OnReleased() {
  // After either branch the object may be gone, so nothing may touch it here.
  if (releaseHook_ != nullptr) {
    releaseHook_(this);
  } else {
    delete this;
  }
}

void CSmartObject::Update(float) {}

void CSmartObject::OnContact(ContactList&) { SendSelf(kSmartObjectTouched); }

void CSmartObject::OnHitBy(CGameObject* source, ContactList& hit) {
  if (type_ == nullptr) return;
  CProjectile* projectile = source != nullptr ? source->AsProjectile() : nullptr;
  if (projectile == nullptr) return;
  CGameObject* shooter = projectile->GetOwner();
  if (shooter == this) {
    projectile->PassThrough(hit);
    return;
  }
  CDamageMessage message;
  message.InitBulletHit(shooter, this, 0.0f, projectile, &hit);
  const SOBState* state = CurrentState();
  const bool passThrough = state != nullptr && state->Has(kSOBFlagPassThrough);
  if (projectile->AsProjectileBullet() != nullptr) {
    // The push comes before the team test, so a teammate's bullet still moves the body though it
    // does no damage. With damage 20 the scale is 200, and a velocity of (3, 0, 0) gives a force
    // of (600, 0, 0).
    if (body_.HasBody() && motionType_ != PhysicsKit::kMotionKeyframed &&
        motionType_ != kSmartObjectMotionFixed) {
      RQ::Vector3 velocity;
      projectile->GetVelocity(velocity);
      const float scale = projectile->GetDamage() * kSmartObjectBulletForce;
      const RQ::Vector3 point =
          hit.First() != nullptr ? hit.First()->point
                                 : RQ::Vector3(WorldMatrix().m[12], WorldMatrix().m[13], WorldMatrix().m[14]);
      PhysicsKit::ApplyForce(body_.Body(), PhysicsStepLength(),
                             PhysicsKit::Vec3{velocity.x * scale, velocity.y * scale, velocity.z * scale},
                             PhysicsKit::Vec3{point.x, point.y, point.z});
    }
    if (passThrough) projectile->PassThrough(hit);
    // Team 0 belongs to nobody, so everyone can damage it; a bullet without a shooter always
    // counts.
    if (shooter != nullptr && state != nullptr && state->team != 0 &&
        shooter->GetTeam() == static_cast<int32_t>(state->team)) {
      return;
    }
    message.amount = projectile->GetDamage();
    // Goes through HandleEvent to ApplyDamageAmount and not to ApplyDamage, so the delayed
    // destruction does not apply to bullets.
    HandleEvent(message);
  } else if (projectile->AsThrownBullet() != nullptr && passThrough) {
    // A thrown projectile counts only in a pass-through state, with a fixed amount and no team
    // test.
    message.amount = kSmartObjectThrownDamage;
    HandleEvent(message);
    projectile->PassThrough(hit);
  }
}

void CSmartObject::PostPhysicsUpdate(float dt) {
  const SOBState* state = CurrentState();
  if (type_ == nullptr || state == nullptr || !body_.HasBody()) return;
  // The flag decides who leads: without it the object's matrix drives the body, with it the body
  // drives the matrix.
  if (!state->Has(kSOBFlagDynamic)) {
    // A step that is not a positive number would ask the body for infinite speeds.
    if (dt > 0.0f && std::isfinite(dt)) body_.SetTransform(WorldMatrix(), dt * kTicksToSeconds);
  } else {
    RQ::Matrix4 transform;
    body_.GetTransform(transform);
    SetWorldMatrix(transform);
  }
}

RQ::Vector3& CSmartObject::GetVelocity(RQ::Vector3& out) const {
  if (!body_.HasBody()) {
    out = RQ::Vector3(0.0f, 0.0f, 0.0f);
    return out;
  }
  const PhysicsKit::Vec3 v = PhysicsKit::LinearVelocity(body_.Body());
  out = RQ::Vector3(v.x, v.y, v.z);
  return out;
}

bool CSmartObject::GetAttachPoint(uint32_t, RQ::Matrix4&) const { return false; }

// A layer set from outside lasts until the next ApplyState, which puts the state's own back.
void CSmartObject::SetCollisionLayer(uint8_t layer) {
  layer_ = layer;
  if (body_.HasBody()) body_.SetCollisionFilterWord(layer);
}

ScriptObject* CSmartObject::GetScriptObjectRef() {
  return instance_ != nullptr ? instance_->scriptObject : nullptr;
}

void CSmartObject::ApplyImpulse(const RQ::Vector3& direction, float magnitude, float spin) {
  const SOBState* state = CurrentState();
  if (state == nullptr || !state->Has(kSOBFlagDynamic) || !body_.HasBody()) return;
  PhysicsKit::ApplyLinearImpulse(
      body_.Body(),
      PhysicsKit::Vec3{direction.x * magnitude, direction.y * magnitude, direction.z * magnitude});
  // The spin is not scaled by magnitude: direction (1, 0, 0) with spin 2 gives an angular impulse
  // of (0, 2, 0).
  if (spin != 0.0f) {
    // (0, 0, spin) x direction.
    PhysicsKit::ApplyAngularImpulse(
        body_.Body(), PhysicsKit::Vec3{-spin * direction.y, spin * direction.x, 0.0f});
  }
}

void CSmartObject::SetPosition(const RQ::Vector3& p) {
  CGameObject::SetPosition(p);
  // The body has to move too, or in a dynamic state the next PostPhysicsUpdate would copy its old
  // place back.
  body_.PlaceAt(WorldMatrix());
}

const char* CSmartObject::GetName() const {
  const WorldEntry* entry = PlacedEntry();
  const char* name = entry != nullptr ? entry->GetName() : nullptr;
  return name != nullptr ? name : kNoName;
}

void CSmartObject::ApplyDamage(CDamageMessage& damage) {
  if (type_ == nullptr) return;
  const float amount = damage.amount;
  const WorldEntry* entry = PlacedEntry();
  const FlexPropHandle properties = entry != nullptr ? entry->instance : nullptr;
  // With 30 hit points left, a point hit of 30 starts the delay and takes nothing off yet, while
  // one of 29 goes on to the normal damage. Further lethal point hits during the delay are
  // swallowed.
  if (damage.hasPoint != 0 && amount >= hitPoints_ &&
      FlexProp_GetBool(properties, kSmartObjectPropDelayDestruction)) {
    if (!destructionPending_) {
      // Pending first: a delay of 0 fires before StartTimer returns.
      destructionPending_ = true;
      const float ticks =
          static_cast<float>(FlexProp_GetInt(properties, kSmartObjectPropDestructionDelay));
      destructionTimer_.StartTimer(ticks, kSmartObjectDelayedDestruction, &receiver_);
    }
    return;
  }
  ApplyDamageAmount(amount);
}

void CSmartObject::ApplyDamageAmount(float amount) {
  if (type_ == nullptr) return;
  // The minimum is a gate and is not subtracted: with a minimum of 10, an amount of 10 does
  // nothing and 12 takes off all 12.
  if (!(amount > static_cast<float>(type_->minimumHits))) return;
  ApplyDamageUnchecked(amount);
}

void CSmartObject::ApplyDamageUnchecked(float amount) {
  // Once the hit points are at or below 0, no blow fires a threshold again.
  if (type_ == nullptr || !(hitPoints_ > 0.0f)) return;
  const SmartObjectTypeRecord* type = type_;
  const float full = static_cast<float>(type->hitPoints);
  const float old = hitPoints_;
  hitPoints_ = old - amount;
  const float now = hitPoints_;
  // Walks from the last threshold to the first and stops at the first level below the new hit
  // points, so the list must be sorted by rising percentage. With 25, 50 and 75 percent of 100, a
  // blow from 80 to 40 fires 75, then 50, and stops at 25. The values are held in locals because
  // an event sent on the way may change the object.
  for (std::size_t i = type->thresholds.size(); i-- > 0;) {
    const SOBHitPointThreshold* threshold = type->thresholds[i];
    const float fraction = static_cast<float>(threshold->percentage) * 0.01f;
    const float level = full * fraction;
    if (level < now) break;
    const float rest = 1.0f - fraction;
    // The second half serves a threshold of 100 percent: its level equals the full hit points, so
    // it is never below the old value, and it fires on the first blow to an undamaged object
    // instead.
    const bool fires = (now <= level && level < old) || (old == full && rest * rest < 0.00001f);
    if (fires) SendSelf(threshold->event);
  }
}

void CSmartObject::HandleEvent(const CMessage& message) {
  const uint32_t id = message.GetTypeId();
  if (gagWait_.gag != nullptr && id == gagWait_.eventId) {
    CScriptedGag* gag = gagWait_.gag;
    const int32_t index = gagWait_.actionIndex;
    // Cleared before RunNext, because the next action may call Wait again, and clearing afterwards
    // would wipe that new wait.
    gagWait_ = GagWait{};
    script_.SetGag(gag, index);
    script_.RunNext();
    return;
  }
  if (type_ == nullptr) return;
  switch (id) {
    case kSmartObjectDelayedDestruction:
      // The delayed blow is the rest of the hit points whatever the minimum hit: else an
      // object at or below its minimum would survive its own destruction.
      ApplyDamageUnchecked(hitPoints_);
      return;
    case kAnimPlayerFinished: {
      // The prop is let go and not destroyed, as it ends itself with its clip. This comes before
      // clipEndEvent is sent, since that event can enter a state that makes a new prop.
      if (CAnimatedProp* prop = prop_.get()) prop->GetAnimPlayer().SetOwner(nullptr);
      prop_ = nullptr;
      const SOBState* state = CurrentState();
      if (state != nullptr && state->clipEndEvent != 0) SendSelf(state->clipEndEvent);
      return;
    }
    case CDamageMessage::kTypeId: {
      // Only a real damage message carries an amount; a bare event of that id carries none.
      if (const auto* damage = dynamic_cast<const CDamageMessage*>(&message)) {
        ApplyDamageAmount(damage->amount);
      }
      return;
    }
    // These stop here, so a state's transition on either of them is not taken.
    case kSmartObjectIgnoredA:
    case kSmartObjectIgnoredB: return;
    default: machine_.HandleEvent(message); return;
  }
}

// ---- parts ----

const char* CSmartObject::ReceiverPart::GetName() const { return object_->machine_.GetName(); }

ScriptObject* CSmartObject::ReceiverPart::GetInstance() const {
  return object_->GetScriptObjectRef();
}

int32_t CSmartObject::ReceiverPart::GetSubscriptionCount() const {
  return object_->spawner_ != nullptr ? object_->spawner_->GetSubscriptionCount() : 0;
}

uint32_t CSmartObject::ReceiverPart::GetSubscriptionId(int32_t index) const {
  return object_->spawner_ != nullptr ? object_->spawner_->GetSubscriptionId(index) : 0;
}

void CSmartObject::ScriptPart::StopGag() {
  // Only a wait of the gag now running is cancelled. Left in place, its timer event would set the
  // stopped gag again and run its next action.
  if (object_->gagWait_.gag != nullptr && object_->gagWait_.gag == m_pGag) {
    object_->gagTimer_.Stop();
    object_->gagWait_ = GagWait{};
  }
  ClearGag();
}

void CSmartObject::ScriptPart::GetPosition(RQ::Vector3* out) {
  if (out == nullptr) return;
  const RQ::Matrix4& world = object_->WorldMatrix();
  *out = RQ::Vector3(world.m[12], world.m[13], world.m[14]);
}

void CSmartObject::ScriptPart::GetTransform(RQ::Matrix4* out) {
  if (out != nullptr) *out = object_->WorldMatrix();
}

void CSmartObject::ScriptPart::Wait(float ticks) {
  // The wait is recorded first: a time that is not positive fires before StartTimer returns.
  object_->gagWait_ = GagWait{kMsgWaitTimerExpired, m_pGag, m_actionIndex};
  // There is one wait per object: a new one replaces the gag and index recorded before it.
  object_->gagTimer_.StartTimer(ticks, kMsgWaitTimerExpired, &object_->receiver_);
}

// A transition back into the same state applies it again, which restarts its clip; only the log
// line is left out.
void SmartObject_EnterState(void* owner, const CMessage&, const StateTransition& transition) {
  if (owner == nullptr || transition.m_pTarget == nullptr) return;
  const auto* state = reinterpret_cast<const SOBState*>(transition.m_pTarget->m_extra);
  if (state == nullptr) return;
  auto* object = static_cast<CSmartObject*>(owner);
  object->NoteStateEntered(*state);
  object->ApplyState(*state);
}

void CSmartObject::NoteStateEntered(const SOBState& state) {
  if (state.id == enteredStateId_) return;
  PRINT_print(kPrintChannelGeneral, "CSmartObject - '%s': state 0x%08x -> 0x%08x\n", GetName(),
              enteredStateId_, state.id);
  enteredStateId_ = state.id;
}
