#pragma once

// The nodes that offer a local player a context action while he stands in their volume: the
// configurable action trigger, the weapon pick-up that comes back after a delay, and the
// trigger that serves one player at a time and rests after each use. The volume events of
// networked players' avatars name no player, so these serve only the level's own player.
// Main thread only.
// A networked session builds the network layer's pick-up and reactivating triggers, where the
// server decides who gets each use.

#include <cstdint>

#include "logic/node_framework.h"
#include "object/base/weak_ref.h"
#include "object/entity/csa_list.h"
#include "object/entity/event_timer.h"
#include "object/scene/game_object.h"

class CPlayer;

constexpr uint32_t kCsaTriggerTypeHash = 0x705582AAu;  // "CSATrigger"
constexpr uint32_t kBazookaTriggerTypeHash = 0x05794B35u;  // "BazookaTrigger"
constexpr uint32_t kReactivatingTriggerTypeHash = 0x8BE28683u;

// The action trigger's properties.
constexpr uint32_t kCsaPropAlias = 0x2394A82Bu;         // int: the text's locale id
constexpr uint32_t kCsaPropFallbackText = 0xDC83BD88u;  // string
constexpr uint32_t kCsaPropCustomText = 0x6C02BE35u;    // string, with alias 0xc60b5af9
constexpr uint32_t kCsaPropActionType = 0x2CECF817u;    // uint
constexpr uint32_t kCsaPropUsedMessages = 0x50305C0Eu;  // id list
constexpr uint32_t kCsaPropUsedTargets = 0xBAA082BCu;   // id list
constexpr uint32_t kCsaCustomTextAlias = 0xC60B5AF9u;
constexpr uint32_t kCsaTriggerKind = 5;

// The pick-up and reactivating triggers' delay (seconds) and the pick-up's model name.
constexpr uint32_t kUseTriggerPropDelay = 0xAB11F11Eu;
constexpr uint32_t kBazookaPropModel = 0xEB7EA942u;
constexpr uint32_t kBazookaText = 0x0CCDCD4Cu;
constexpr uint32_t kBazookaKind = 8;
constexpr uint32_t kBazookaWord3 = 0x3E4467B9u;  // 0.1918f
constexpr uint32_t kBazookaActionType = 2;
constexpr int32_t kGameModeCodeMarkedPlayer = 11;

// The reactivating trigger's codes.
constexpr uint32_t kReactivateCode = 0x2A;
constexpr uint32_t kGiveUpUseCode = 0x2C;
constexpr uint32_t kPermissionRefusedCode = 0x2E;

constexpr int32_t kUseTriggerPlayers = 32;

// The local player an event names: none for a networked player's avatar or a gone object.
CPlayer* UseTrigger_EventPlayer(const CMessage& message);

class CSATriggerNode final : public CStateMachineEntity {
 public:
  explicit CSATriggerNode(ScriptObject* object);
  ~CSATriggerNode() override;

  void OfferTo(CPlayer& player);
  void Withdraw(CPlayer& player);
  void OfferInside();
  void WithdrawOffered();
  void Enter(const CMessage& event, bool offer);
  void Leave(const CMessage& event, bool withdraw);
  void Used(const CMessage& event);
  bool OneShot() const { return oneShot_ != 0; }

  CPlayer* Offered(int32_t index) const;
  CPlayer* Inside(int32_t index) const;
  uintptr_t ActionId() const { return reinterpret_cast<uintptr_t>(GetScriptObject()); }

  static const StateDef kDeaf;
  static const StateDef kListening;
  static const StateDef kDisabled;
  static const StateDef kEnabled;

  static CSATriggerNode* FromOwner(void* owner) {
    return static_cast<CSATriggerNode*>(CStateMachineEntity::FromOwner(owner));
  }

 private:
  uint8_t oneShot_ = 0;
  CWeakRef<CGameObject> offered_[kUseTriggerPlayers];
  CWeakRef<CGameObject> inside_[kUseTriggerPlayers];
};

class BazookaTrigger : public CStateMachineEntity {
 public:
  class ScenePart final : public CGameObject {
   public:
    explicit ScenePart(BazookaTrigger& node) : node_(node) {}
    void Update(float dt) override { node_.FrameUpdate(dt); }
    CEventReceiver* GetEventReceiver() override { return &node_.GetReceiver(); }
    ScriptObject* GetScriptObjectRef() override { return node_.GetScriptObject(); }

   private:
    BazookaTrigger& node_;
  };

  explicit BazookaTrigger(ScriptObject* object);
  ~BazookaTrigger() override;

  virtual void OnPlayerUse(CPlayer& player);
  virtual void SetActive(bool on);
  // Each frame, with its ticks.
  virtual void FrameUpdate(float) { Update(); }
  void Activate();
  void Deactivate();
  void OfferTo(CPlayer& player);
  void Withdraw(CPlayer& player);
  void AddPlayer(CPlayer* player);
  void RemovePlayer(CPlayer* player);
  void StartRespawn();
  void Update();
  void HandToMarkedPlayerMode();

  bool Active() const { return active_ != 0; }
  int32_t PlayerCount() const { return playerCount_; }
  CPlayer* ListedPlayer() const;
  uintptr_t ActionId() const { return reinterpret_cast<uintptr_t>(GetScriptObject()); }
  float RespawnTicks() const { return respawnTicks_; }

  static const StateDef kActive;
  static const StateDef kInactive;

  static BazookaTrigger* FromOwner(void* owner) {
    return static_cast<BazookaTrigger*>(CStateMachineEntity::FromOwner(owner));
  }

 private:
  ScenePart scenePart_;
  uint8_t active_ = 1;
  CEventTimer respawnTimer_;
  float respawnTicks_ = 0.0f;
  int32_t playerCount_ = 0;
  CWeakRef<CGameObject> players_[1];
};

// The base-name hash of the pick-up model the last pick-up trigger built names.
uint32_t BazookaTrigger_ModelHash();

// The live marked-player mode takes the pick-up trigger (marked_player_mode); nothing without it.
void MarkedPlayerMode_SetBazookaTrigger(BazookaTrigger* trigger);

class CReactivatingTrigger : public CStateMachineEntity {
 public:
  explicit CReactivatingTrigger(ScriptObject* object);
  ~CReactivatingTrigger() override;

  virtual void RequestUse();
  virtual void AddWaiting(CPlayer* player);
  virtual void RemoveWaiting(CPlayer* player);
  virtual void ServeNext();
  void EnterActive();
  void Use();
  void GiveUp();
  void SetUser(CPlayer* player);

  CPlayer* User() const;
  bool Active() const { return active_ != 0; }
  int32_t WaitingCount() const { return waitingCount_; }
  float DelayTicks() const { return delayTicks_; }

  static const StateDef kActive;
  static const StateDef kWaitingForPermission;
  static const StateDef kWaitingBeforeReactivate;

  static CReactivatingTrigger* FromOwner(void* owner) {
    return static_cast<CReactivatingTrigger*>(CStateMachineEntity::FromOwner(owner));
  }

 protected:
  void SetActiveFlag(bool on) { active_ = on ? 1 : 0; }

 private:
  CWeakRef<CGameObject> user_;
  uint8_t active_ = 1;
  CEventTimer reactivateTimer_;
  float delayTicks_ = 0.0f;
  int32_t waitingCount_ = 0;
  CWeakRef<CGameObject> waiting_[1];
};
