#pragma once

// Two small multiplayer nodes: the placed prop, which spawns its model when built and which
// the modes find by name, and the numbered switch, which the level turns on and off and which
// answers a query with itself. Main thread only.

#include <cstdint>

#include "logic/node_framework.h"
#include "object/entity/message.h"
#include "object/scene/game_object.h"

constexpr uint32_t kMPObjectTypeHash = 0xEAACEE9Bu;
constexpr uint32_t kMPIndexNodeTypeHash = 0x421EAA05u;
constexpr uint32_t kMPIndexPropIndex = 0x7BAEDD64u;   // uint: the index plus 1
constexpr uint32_t kMPIndexQueryMessage = 0x5931BF6Au;

class MPObject final : public CStateMachineEntity {
 public:
  class ScenePart final : public CGameObject {
   public:
    explicit ScenePart(MPObject& node) : node_(node) {}
    void Update(float) override {}
    CEventReceiver* GetEventReceiver() override { return &node_.GetReceiver(); }
    ScriptObject* GetScriptObjectRef() override { return node_.GetScriptObject(); }

   private:
    MPObject& node_;
  };

  explicit MPObject(ScriptObject* object);
  ~MPObject() override;

  // The base-name hash of the model it asked for; 0 when it has none.
  uint32_t SpawnedModel() const { return spawnedModel_; }

  static const StateDef kInactive;
  static const StateDef kActive;

 private:
  ScenePart scenePart_;
  uint32_t spawnedModel_ = 0;
};

class MPIndexNode;

// The query a switch answers: it names itself in the typed field.
class MPIndexQuery final : public CMessage {
 public:
  uint32_t GetTypeId() const override { return kMPIndexQueryMessage; }
  MPIndexNode* answer = nullptr;
};

class MPIndexNode final : public CStateMachineEntity {
 public:
  explicit MPIndexNode(ScriptObject* object);
  ~MPIndexNode() override;

  void ReadProperties();
  int32_t Index() const { return index_; }
  bool StartsEnabled() const { return startsEnabled_ != 0; }

  static const StateDef kInactive;
  static const StateDef kActive;

  static MPIndexNode* FromOwner(void* owner) {
    return static_cast<MPIndexNode*>(CStateMachineEntity::FromOwner(owner));
  }

 private:
  int32_t index_ = -1;
  uint8_t startsEnabled_ = 0;
};

// Asks the receiver; the switch behind it, or null.
MPIndexNode* MPIndexNode_Query(CEventReceiver& receiver);
