#pragma once

// The nodes that play scripted gags: the gag action node plays a gag on its level object when
// a chosen volume event happens; its gag keeps running in Done, where its waits still continue
// it. The message that starts a gag by name hash carries its value as a class of its own, and
// gag starts nest only so deep. Main thread only.

#include <cstdint>

#include "logic/node_framework.h"
#include "object/entity/event_timer.h"
#include "object/entity/message.h"
#include "object/entity/object_message.h"
#include "object/entity/script_entity.h"
#include "object/props/mesh_actor.h"

constexpr uint32_t kGagActionNodeTypeHash = 0x4660A155u;
constexpr uint32_t kGagEntityNodeTypeHash = 0x65A22CE4u;
constexpr uint32_t kAppearDelayOverMessage = 0x889E28A0u;
constexpr uint32_t kGagEntityPropDelay = 0x735BAF9Fu;  // float seconds

constexpr uint32_t kGagFinishedMessage = 0xC34F0482u;
constexpr uint32_t kStartGagMessageId = 0xE4E9F34Fu;
// Its properties.
constexpr uint32_t kGagNodePropGagName = 0xA4458B81u;       // string
constexpr uint32_t kGagNodePropStartsInactive = 0xC7496193u;  // bool
constexpr uint32_t kGagNodePropAction = 0x406089A4u;        // int "Action": 0 to 4
// The event Action 4 starts on.
constexpr uint32_t kGagActionEvent = 0x49;

// Synchronous gag starts nest at most this deep; a deeper start is refused and stops its gag.
constexpr int32_t kGagStartDepthLimit = 16;

// Starts a gag by the name hash. A message of any other class with this id names no gag.
class StartGagMessage final : public CObjectMessage {
 public:
  // To the groups the caller adds (none: every subscriber).
  explicit StartGagMessage(uint32_t gagHash, int32_t capacity = 0)
      : CObjectMessage(kStartGagMessageId, capacity, nullptr, nullptr, 0, 0), gagHash_(gagHash) {}
  uint32_t GagHash() const { return gagHash_; }

 private:
  uint32_t gagHash_;
};

// The gag hash a start message carries; false (with one "general" line) for a message with
// that id of another class, which carries no gag.
bool GagNode_StartGagHash(const CMessage& message, uint32_t* gagHash);
// Runs the gag from action 0 on the entity within the nesting bound: a start deeper than the
// bound is refused with one "general" line and the entity's gag stops.
void GagNode_StartByHash(CScriptEntity& entity, uint32_t gagHash);
void GagNode_StartByName(CScriptEntity& entity, const char* gagName);
int32_t GagNode_StartDepth();

class GagActionNode final : public CLightNode, public CScriptEntity {
 public:
  explicit GagActionNode(ScriptObject* object);
  ~GagActionNode() override;

  static const StateDef kCompleteState;
  static const StateDef kAllStates;
  static const StateDef kDoneState;
  static const StateDef kActiveState;
  static const StateDef kInactiveState;

  static GagActionNode* FromOwner(void* owner) {
    return CReceiverFirstEntity::FromOwner<GagActionNode>(owner);
  }

  // The table's conditions and actions.
  bool ActionIs(int32_t action) const;
  bool Finished() const;
  bool HeldBack() const;
  bool StartsInactive() const;
  void Start();
  void StartGag(const CMessage& message);
  void ContinueGag();
  bool Started() const { return started_ != 0; }
  const CEventTimer& WaitTimer() const { return timer_; }

  // CScriptEntity
  void StopGag() override;
  void OnGagFinished() override;
  void GetPosition(RQ::Vector3* out) override;
  void GetTransform(RQ::Matrix4* out) override;
  void Wait(float ticks) override;
  CObservable* GetOwningObject() override { return nullptr; }

 private:
  uint8_t started_ = 0;
  CEventTimer timer_;
};

// The scripted entity: a mesh actor of the model its level object names, placed there and
// hidden until it shows (after an optional delay); it plays the gags it is sent.
class GagEntityNode final : public CStateMachineEntity {
 public:
  // The level entity; what reaches it goes to the node's machine, and its gag's end is
  // posted to the node.
  class Entity final : public CLevelEntity {
   public:
    Entity(GagEntityNode& node, uint32_t model) : CLevelEntity(model, 0), node_(node) {}
    void HandleEvent(const CMessage& message) override;
    void OnGagFinished() override;
    ScriptObject* GetScriptObjectRef() override { return node_.GetScriptObject(); }
    // The entity's own handling: a gag's wait that is over goes on.
    void ContinueWait(const CMessage& message) { CLevelEntity::HandleEvent(message); }
    GagEntityNode& Node() const { return node_; }

   private:
    GagEntityNode& node_;
  };

  explicit GagEntityNode(ScriptObject* object);
  ~GagEntityNode() override;

  static const StateDef kDoneState;
  static const StateDef kActiveState;
  static const StateDef kInactiveState;

  static GagEntityNode* FromOwner(void* owner) {
    return static_cast<GagEntityNode*>(CStateMachineEntity::FromOwner(owner));
  }
  // The holder's component is the entity's receiver part.
  CEventReceiver* ComponentPart() { return &entity_; }
  static CStateMachineOwner* FromComponent(CEventReceiver* component);

  bool Finished() const;
  bool StartsEnabled() const;
  void Appear();
  void Show();
  void StartGag(const CMessage& message);
  void ContinueGag(const CMessage& message);
  void StopGag();
  bool Started() const { return started_ != 0; }
  Entity& GetEntity() { return entity_; }
  const CEventTimer& AppearTimer() const { return appearTimer_; }

 private:
  Entity entity_;
  CEventTimer appearTimer_;
  uint8_t started_ = 0;
};
