/*
 * Turns volume events, trigger messages and weapon hits into spawned mesh actors. Events arrive at
 * the receiver part, whose state table guards them and calls SpawnAtObject; hits come straight to
 * OnHitBy through the optional physics body and are checked against enabled_ instead of the state.
 * The enter callbacks of the states keep that flag in step with the machine. Both paths end in
 * SpawnActor. The factory places triggers in a pool and finds them again through the receiver in
 * the object's holder.
 */
#include "logic/effect_trigger.h"

#include <cmath>
#include <new>

#include "logic/damage_nodes.h"
#include "logic/game_mode_services.h"
#include "object/collision/contact_list.h"
#include "object/data/world_entry.h"
#include "object/entity/object_message.h"
#include "object/props/mesh_actor.h"
#include "physics_kit/kit_vectors.h"
#include "physics_kit/physics_kit.h"
#include "physics_kit/rigid_body.h"
#include "system/pool_allocators.h"

namespace {

// Items a multiple of the class's alignment, so that every item of a block is aligned.
constexpr uint32_t kEffectTriggerItemSize = static_cast<uint32_t>(
    (sizeof(EffectTrigger) + alignof(EffectTrigger) - 1) / alignof(EffectTrigger) *
    alignof(EffectTrigger));
// The item size is rounded up to the alignment: a class of 100 bytes aligned to 16 would take (100
// + 15) / 16 * 16 = 112.
growing_allocator_base gEffectTriggerAllocator(kEffectTriggersPerBlock, kEffectTriggerItemSize);

bool EffectFinite(const RQ::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Guard of the player row; the property is read afresh at each event, not cached by the trigger.
bool EffectPlayersTrigger(void* owner, const CMessage&, const StateTransition&) {
  EffectTrigger* trigger = EffectTrigger::FromOwner(owner);
  return FlexProp_GetBool(Node_Properties(trigger->Node()), kEffectPropPlayers);
}
bool EffectCharactersTrigger(void* owner, const CMessage&, const StateTransition&) {
  EffectTrigger* trigger = EffectTrigger::FromOwner(owner);
  return FlexProp_GetInt(Node_Properties(trigger->Node()), kEffectPropCharacters) != 0;
}
void EffectSpawnAtObject(void* owner, const CMessage& message, const StateTransition&) {
  EffectTrigger::FromOwner(owner)->SpawnAtObject(message);
}
void EffectEnterDeaf(void* owner, const CMessage&, const StateTransition&) {
  EffectTrigger::FromOwner(owner)->GoDeaf();
}
void EffectEnterEnabled(void* owner, const CMessage&, const StateTransition&) {
  EffectTrigger::FromOwner(owner)->SetEnabled(true);
}
void EffectEnterDisabled(void* owner, const CMessage&, const StateTransition&) {
  EffectTrigger::FromOwner(owner)->SetEnabled(false);
}

const StateTransition kEffectListeningRows[] = {
    {kKillMessage, nullptr, &EffectTrigger::kDeaf, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// The spawning rows lead back to the enabled state. Running its enter callback again would do no
// harm, since it just sets the flag to 1.
const StateTransition kEffectEnabledRows[] = {
    {kPlayerEnterEvent, EffectPlayersTrigger, &EffectTrigger::kEnabled, EffectSpawnAtObject, 0},
    {kCharacterEnterEvent, EffectCharactersTrigger, &EffectTrigger::kEnabled, EffectSpawnAtObject,
     0},
    {kTriggerMessage, nullptr, &EffectTrigger::kEnabled, EffectSpawnAtObject, 0},
    {kDisableMessage, nullptr, &EffectTrigger::kDisabled, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// There is no trigger or enter row here, so a disabled trigger has to be enabled before it spawns
// for an event.
const StateTransition kEffectDisabledRows[] = {
    {kEnableMessage, nullptr, &EffectTrigger::kEnabled, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// The object a volume event names (its script object), or the one a message's first word
// names; a word is read as a script object only once known live.
CGameObject* EffectObjectOf(const CMessage& message) {
  ScriptObject* record = nullptr;
  if (const CObjectMessage* m = message.GetObjectMessage()) {
    record = reinterpret_cast<ScriptObject*>(m->m_param1);
  } else {
    record = Node_EventObject(message);
  }
  if (record == nullptr || !ScriptObject_IsLive(record)) return nullptr;
  // The script object is resolved through its handle; a subject that is gone or is no CGameObject
  // comes out as null, which SpawnAtObject ignores.
  const CObjectHandle handle(record->m_handle);
  return dynamic_cast<CGameObject*>(handle.Subject());
}

}  // namespace

// With no parent and no rows, nothing leads out of this state. The kill row that leads here sits
// in the listening state, the parent of both enabled and disabled, so it serves either.
const StateDef EffectTrigger::kDeaf = {"Deaf", nullptr, nullptr, EffectEnterDeaf, nullptr, 0};
const StateDef EffectTrigger::kListening = {"Listening", nullptr, kEffectListeningRows, nullptr,
                                            nullptr, 0};
const StateDef EffectTrigger::kEnabled = {"Enabled", &kListening, kEffectEnabledRows,
                                          EffectEnterEnabled, nullptr, 0};
const StateDef EffectTrigger::kDisabled = {"Disabled", &kListening, kEffectDisabledRows,
                                           EffectEnterDisabled, nullptr, 0};

EffectTrigger::EffectTrigger(ScriptObject* object) : node_(object), receiver_(*this) {
  const FlexPropHandle p = Node_Properties(object);
  // Set before the machine starts, so that the flag and the initial state are chosen from the same
  // value.
  enabled_ = FlexProp_GetBool(p, kNodePropStartsEnabled) ? 1 : 0;
  receiver_.Start(object, enabled_ != 0 ? &kEnabled : &kDisabled);
  CurrentGameModeServices().QueueIntoScene(this);
  if (object != nullptr && object->m_pInstance != nullptr) {
    RQ::Matrix4 transform;
    object->m_pInstance->GetTransform(&transform);
    SetWorldMatrix(transform);
  }
  if (FlexProp_GetBool(p, kEffectPropBuildBody)) BuildBody();
}

EffectTrigger::~EffectTrigger() {
  UnsubscribeAll(&receiver_);
  // A world released since took the body with it.
  if (body_ != nullptr && PhysicsKit::HasPhysicsWorld() && PhysicsKit::WorldSerial() == bodyWorld_) {
    PhysicsKit::RemoveBody(body_);
  }
  body_ = nullptr;
}

const char* EffectTrigger::GetName() const {
  return node_ != nullptr && node_->m_pInstance != nullptr ? node_->m_pInstance->GetName()
                                                           : nullptr;
}

void EffectTrigger::GoDeaf() {
  // The body stays in the physics world and hits are direct calls, not events, so unsubscribing
  // alone would not stop the hit actor. OnHitBy still hands hits on.
  enabled_ = 0;
  UnsubscribeAll(&receiver_);
}

void EffectTrigger::BuildBody() {
  // Without a world or a placed instance the trigger goes on with no body and still answers
  // events.
  if (!PhysicsKit::HasPhysicsWorld() || node_ == nullptr || node_->m_pInstance == nullptr) return;
  const FlexPropHandle p = Node_Properties(node_);
  const float radius = std::fabs(FlexProp_GetFloat(p, kVolumePropRadius));
  PhysicsKit::Shape* shape = nullptr;
  switch (FlexProp_GetUInt(p, kNodePropVolumeShape)) {
    case 0:
      if (std::isfinite(radius)) shape = PhysicsKit::MakeSphere(radius);
      break;
    case 1: {
      // The axis ends lie one radius inside the span, leaving room for the caps. Top 3, bottom 1
      // and radius 0.5 give an axis from 2.5 to 1.5. With radius 1.5 the span of 2 is less than 3,
      // so both ends become the middle, 2.
      float from = std::fabs(FlexProp_GetFloat(p, kVolumePropTop)) - radius;
      float to = std::fabs(FlexProp_GetFloat(p, kVolumePropBottom)) + radius;
      // Testing the two ends covers the radius too, since an infinite or NaN radius spoils both.
      if (!std::isfinite(from) || !std::isfinite(to)) break;
      const float top = std::fabs(FlexProp_GetFloat(p, kVolumePropTop));
      const float bottom = std::fabs(FlexProp_GetFloat(p, kVolumePropBottom));
      // A span shorter than the two caps would turn the axis over: a point at its middle.
      if (std::fabs(top - bottom) < 2.0f * radius) from = to = 0.5f * (from + to);
      shape = PhysicsKit::MakeCapsule(PhysicsKit::Vec3{0.0f, 0.0f, from},
                                      PhysicsKit::Vec3{0.0f, 0.0f, to}, radius);
      break;
    }
    case 2: {
      const PhysicsKit::Vec3 half{std::fabs(FlexProp_GetFloat(p, kVolumePropHalfX)),
                                  std::fabs(FlexProp_GetFloat(p, kVolumePropHalfY)),
                                  std::fabs(FlexProp_GetFloat(p, kVolumePropHalfZ))};
      if (std::isfinite(half.x) && std::isfinite(half.y) && std::isfinite(half.z)) {
        shape = PhysicsKit::MakeBox(half, 0.0f);
      }
      break;
    }
    default:
      break;
  }
  // An unlisted shape number or a size that is not finite ends here, without a body.
  if (shape == nullptr) return;
  RQ::Matrix4 transform;
  node_->m_pInstance->GetTransform(&transform);
  PhysicsKit::BodyInfo info;
  info.position = PhysicsKit::ToKit(transform.Row(3));
  info.rotation = KitRotationOf(transform);
  info.shape = shape;
  // Zero mass is what makes the body fixed.
  info.mass = 0.0f;
  info.filterWord = kEffectTriggerLayer;
  body_ = PhysicsKit::AddBody(info);
  // The reference from making the shape is given back before the null check, so a failed add does
  // not leak it.
  PhysicsKit::RemoveReference(shape);
  if (body_ == nullptr) return;
  // Stored as the CGameObject base pointer, so the integer has to be read back as that type and
  // not as EffectTrigger.
  body_->SetProperty(PhysicsKit::kPropertyOwner,
                     reinterpret_cast<uintptr_t>(static_cast<CGameObject*>(this)));
  // Remembered for the destructor, which removes the body only from the world it was added to.
  bodyWorld_ = PhysicsKit::WorldSerial();
}

void EffectTrigger::SpawnActor(uint32_t actorProperty, const RQ::Vector3& at) {
  if (!EffectFinite(at)) return;
  const uint32_t hash =
      FileBaseNameHash(FlexProp_GetString(Node_Properties(node_), actorProperty));
  // A name that no actor type has spawns nothing (the handler would make an untyped actor).
  const CMeshActorTypeHandler* types = MeshActorTypes_Handler();
  if (hash == 0 || types == nullptr || types->Find(hash) == nullptr) return;
  CMeshActor* actor = MeshActorType_Create(hash, 1, 0);
  if (actor == nullptr) return;
  // The place is set before activation, so the actor does not start at its default position.
  actor->SetPosition(at);
  actor->Activate();
}

void EffectTrigger::SpawnAtObject(const CMessage& message) {
  CGameObject* object = EffectObjectOf(message);
  if (object == nullptr) return;
  RQ::Vector3 at;
  object->GetPosition(at);
  SpawnActor(kEffectPropEnterActor, at);
}

void EffectTrigger::OnHitBy(CGameObject* source, ContactList& hit) {
  // One actor per hit, at the first contact, however many contacts the list holds.
  if (enabled_ != 0 && hit.Count() >= 1 && hit.First() != nullptr) {
    SpawnActor(kEffectPropHitActor, hit.First()->point);
  }
  // Two triggers handing one hit to each other would never end.
  if (source == nullptr || source == this || handingOn_) return;
  // Trigger A hit by B sets its flag and calls B, which sets its own and calls A back; A finds its
  // flag set and returns, which ends the chain. The flag must be cleared afterwards or later hits
  // would not be handed on.
  handingOn_ = true;
  source->OnHitBy(this, hit);
  handingOn_ = false;
}

void* EffectTrigger::Allocate() { return gEffectTriggerAllocator.allocate(); }
void EffectTrigger::Free(void* block) { gEffectTriggerAllocator.deallocate(block); }
uint32_t EffectTrigger::AllocatedCount() { return gEffectTriggerAllocator.used(); }

bool EffectTrigger_Factory(ScriptObject* object, uint32_t, int32_t operation, uintptr_t) {
  CComponentHolder* holder = object != nullptr ? object->m_pHolder : nullptr;
  if (holder == nullptr) return true;
  if (operation == kFactoryCreate) {
    void* block = EffectTrigger::Allocate();
    EffectTrigger* trigger = block != nullptr ? new (block) EffectTrigger(object) : nullptr;
    holder->Append(trigger != nullptr ? &trigger->Receiver() : nullptr);
  } else if (operation == kFactoryRelease) {
    // Component 0 is the receiver, which is a member of the trigger and not a block of its own.
    // The trigger is therefore reached through it, destroyed by an explicit destructor call to
    // match the placement new, and its block returned to the pool.
    auto* receiver = dynamic_cast<EffectTriggerReceiver*>(holder->Get(0));
    if (receiver != nullptr) {
      EffectTrigger* trigger = &receiver->Trigger();
      trigger->~EffectTrigger();
      EffectTrigger::Free(trigger);
    }
  }
  return true;
}
