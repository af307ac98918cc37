#pragma once

// Smart objects: placed props whose look, body and behaviour follow a data-defined list of
// states (a crate that breaks when shot, a door, a wall that blocks the way until it falls).
// A smart object keeps its type's current state in a state machine over the type tables'
// state definitions, hit points that turn damage into threshold events, a rigid body kept in
// step with the world, a prop that plays the state's clip, and a script part for scripted
// gags. Main thread only.

#include <cstdint>

#include "anim/skeletal_object.h"
#include "object/base/weak_ref.h"
#include "object/entity/ai_tracked_objects.h"
#include "object/entity/event_receiver.h"
#include "object/entity/event_timer.h"
#include "object/entity/script_entity.h"
#include "object/entity/state_machine.h"
#include "object/props/animated_prop.h"
#include "physics_kit/rigid_body.h"

class CRuntimeRigCollection;
class CSmartObject;
class CSmartObjectSpawner;
struct SOBState;
struct SmartObjectTypeRecord;
struct WorldEntry;

// The events a smart object sends itself or answers.
constexpr uint32_t kSmartObjectSetUp = 0x9750ED52u;
constexpr uint32_t kSmartObjectTouched = 0xD93CA11Du;
constexpr uint32_t kSmartObjectDelayedDestruction = 0x909DF6B6u;
constexpr uint32_t kSmartObjectIgnoredA = 0xB7E56828u;
constexpr uint32_t kSmartObjectIgnoredB = 0xE3426A98u;
// The placed entry's properties: delay the destruction by lethal point damage, and by how
// many ticks; the AI target's group list.
constexpr uint32_t kSmartObjectPropDelayDestruction = 0x56CDDB60u;
constexpr uint32_t kSmartObjectPropDestructionDelay = 0x55FA7718u;
constexpr uint32_t kSmartObjectPropGroups = 0xAC016BC1u;
// A state that is neither dynamic nor given a layer collides as layer 30.
constexpr uint32_t kSmartObjectDefaultLayer = 30;
constexpr int32_t kSmartObjectMotionFixed = 7;
// A bullet pushes a body with its velocity times its damage times this.
constexpr float kSmartObjectBulletForce = 10.0f;
constexpr float kSmartObjectThrownDamage = 100.0f;
constexpr float kSmartObjectMaxThreat = 40.0f;

// The smart object's entry among what the AI tracks while its state is AI-trackable.
class CSmartObjectAITarget final : public CAITrackedObject {
 public:
  explicit CSmartObjectAITarget(CSmartObject* object) : object_(object) {}
  void GetPosition(RQ::Vector3* out) const override;
  void GetAimPoint(float askerAimAngle, const RQ::Vector3& askerEye,
                   RQ::Vector3* out) const override;
  int32_t GetSide() const override;
  float GetHealth() const override;
  // 40 less the distance to the asker, within [0, 40]; 0 once not AI-trackable.
  float GetThreat(const RQ::Vector3& askerPosition) const override;
  const FlexPropList* GetGroupList() const override;
  float DistanceTo(const RQ::Vector3& point) const override;

  CSmartObject* Object() const { return object_; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

 private:
  CSmartObject* object_;
};

// What a smart object keeps for its script side: the object it belongs to and the script
// object made for its placed entry.
struct SmartObjectInstance {
  CWeakRef<CGameObject> object;
  ScriptObject* scriptObject = nullptr;
};

class CSmartObject : public CSkeletalObject {
 public:
  // Where a pooled object's storage goes when its deferred release is due; without one the
  // object deletes itself.
  using ReleaseHook = void (*)(CSmartObject* object);

  CSmartObject();
  ~CSmartObject() override;
  CSmartObject(const CSmartObject&) = delete;
  CSmartObject& operator=(const CSmartObject&) = delete;

  // The type and first state (-1: the type's initial state, else its first). Without a
  // property entry the spawner's placed entry's is used.
  void SetupInstance(uint32_t typeId, WorldEntry* properties, int32_t stateIndex);
  // The spawner's placed entry's transform becomes the world matrix and the body's place.
  void BindToPlacedObject(CSmartObjectSpawner* spawner);
  // Body, layer and prop, then rig and AI target: the entry of every state.
  void ApplyState(const SOBState& state);
  // The threshold walk.
  void ApplyDamageAmount(float amount);
  // The receiver part's handler.
  void HandleEvent(const CMessage& message);

  // Acts once: the prop goes, subscriptions drop, the timers stop, the object leaves the
  // scene, then the deferred destruction.
  void Destroy(int32_t delayFrames) override;
  void OnReleased() override;
  void Update(float dt) override;
  // Sends itself kSmartObjectTouched.
  void OnContact(ContactList& contact) override;
  void OnHitBy(CGameObject* source, ContactList& hit) override;
  void PostPhysicsUpdate(float dt) override;
  RQ::Vector3& GetVelocity(RQ::Vector3& out) const override;
  // No skeleton is made: false.
  bool GetAttachPoint(uint32_t nameHash, RQ::Matrix4& out) const override;
  uint8_t GetCollisionLayer() const override { return static_cast<uint8_t>(layer_); }
  void SetCollisionLayer(uint8_t layer) override;
  CEventReceiver* GetEventReceiver() override { return &receiver_; }
  ScriptObject* GetScriptObjectRef() override;
  void ApplyImpulse(const RQ::Vector3& direction, float magnitude, float spin) override;
  void SetPosition(const RQ::Vector3& p) override;
  const char* GetName() const override;
  bool IsDamageable() const override { return true; }
  void ApplyDamage(CDamageMessage& damage) override;
  Kesta::Character::SkeletonInstance* GetSkeleton() override { return nullptr; }

  const SmartObjectTypeRecord* Type() const { return type_; }
  // The current state's record; null without a type.
  const SOBState* CurrentState() const;
  const CDynamicStateMachine& Machine() const { return machine_; }
  float HitPoints() const { return hitPoints_; }
  void SetHitPoints(float value) { hitPoints_ = value; }
  RigidBodyHandle& Body() { return body_; }
  const RigidBodyHandle& Body() const { return body_; }
  int32_t MotionType() const { return motionType_; }
  CAnimatedProp* Prop() const { return prop_.get(); }
  CEventReceiver* Receiver() { return &receiver_; }
  CScriptEntity* Script() { return &script_; }
  CSmartObjectSpawner* Spawner() const { return spawner_; }
  // The spawner's placed entry; null without a spawner. Property parameters read it.
  const WorldEntry* PlacedEntry() const;
  SmartObjectInstance* Instance() const { return instance_; }
  CSmartObjectAITarget* AITarget() const { return aiTarget_; }
  CRuntimeRigCollection* Rig() const { return rig_; }
  uint32_t RigId() const { return rigId_; }
  CEventTimer& DestructionTimer() { return destructionTimer_; }
  CEventTimer& ActionTimer() { return actionTimer_; }
  CEventTimer& GagTimer() { return gagTimer_; }
  bool DestructionPending() const { return destructionPending_; }
  bool BlocksNavigation() const { return blocksNavigation_; }
  void SetBlocksNavigation(bool on) { blocksNavigation_ = on; }
  bool IsDestroyed() const { return destroyed_; }
  uint32_t GagWaitEvent() const { return gagWait_.gag != nullptr ? gagWait_.eventId : 0; }

  void SetReleaseHook(ReleaseHook hook) { releaseHook_ = hook; }
  // The state entered last, for the state-change line ("CSmartObject - 'NAME': state 0xOLD ->
  // 0xNEW" on "general"); a transition back into the same state prints nothing.
  void NoteStateEntered(const SOBState& state);

 private:
  class ReceiverPart final : public CEventReceiver {
   public:
    explicit ReceiverPart(CSmartObject* object) : object_(object) {}
    void HandleEvent(const CMessage& message) override { object_->HandleEvent(message); }
    const char* GetName() const override;
    ScriptObject* GetInstance() const override;
    int32_t GetSubscriptionCount() const override;
    uint32_t GetSubscriptionId(int32_t index) const override;

   private:
    CSmartObject* object_;
  };

  class ScriptPart final : public CScriptEntity {
   public:
    explicit ScriptPart(CSmartObject* object) : object_(object) {}
    CObservable* GetOwningObject() override { return object_; }
    CGameObject* GetGameObject() override { return object_; }
    void StopGag() override;
    void GetPosition(RQ::Vector3* out) override;
    void GetTransform(RQ::Matrix4* out) override;
    void Wait(float ticks) override;

   private:
    CSmartObject* object_;
  };

  struct GagWait {
    uint32_t eventId = 0;
    CScriptedGag* gag = nullptr;
    int32_t actionIndex = 0;
  };

  // The walk without the minimum-hit test.
  void ApplyDamageUnchecked(float amount);
  void ApplyStatePhysics(const SOBState& state);
  void ApplyStateRigAndAI(const SOBState& state);
  void DeleteProp();
  void ReleaseRig();
  void ReleaseParts();
  void SendSelf(uint32_t eventId);

  const SmartObjectTypeRecord* type_ = nullptr;
  CDynamicStateMachine machine_;
  RigidBodyHandle body_;
  int32_t motionType_ = PhysicsKit::kMotionKeyframed;
  uint32_t layer_ = 255;
  CSmartObjectSpawner* spawner_ = nullptr;
  float hitPoints_ = 0.0f;
  SmartObjectInstance* instance_ = nullptr;
  CRuntimeRigCollection* rig_ = nullptr;
  uint32_t rigId_ = 0;
  CSmartObjectAITarget* aiTarget_ = nullptr;
  // Props destroy themselves when their clip is over: held weakly.
  CWeakRef<CAnimatedProp> prop_;
  CEventTimer destructionTimer_;
  CEventTimer actionTimer_;
  CEventTimer gagTimer_;
  bool destructionPending_ = false;
  bool blocksNavigation_ = false;
  bool destroyed_ = false;
  GagWait gagWait_;
  ReceiverPart receiver_{this};
  ScriptPart script_{this};
  ReleaseHook releaseHook_ = nullptr;
  uint32_t enteredStateId_ = 0;
};

// The state machine's entry callback: the owner is the smart object, the state the target's.
void SmartObject_EnterState(void* owner, const CMessage& message, const StateTransition& transition);
