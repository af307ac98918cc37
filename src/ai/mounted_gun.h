#pragma once

// The level object of a mounted machine gun that soldiers and the level's player man. While
// free it owns a runtime rig (the spot a soldier takes to man it) and two gun models; a soldier
// takes it through the rig, the player through the use requests of its own code. Each of the
// four uses can send the level's configured messages, once or every time. A table-driven
// entity from the AI pool. Main thread only.

#include <cstdint>

#include "anim/runtime_rigs/runtime_rigs.h"
#include "object/base/weak_ref.h"
#include "object/entity/state_machine_entity.h"
#include "object/scene/game_object.h"

class CPlayer;
class CRigUser;
class CSoldierAIInterface;
struct FlexPropList;
struct MMGDefinition;

namespace MountedGunEvent {
constexpr uint32_t kLevelStart = 1;
constexpr uint32_t kActivate = 0x4f1066fbu;
constexpr uint32_t kDeactivate = 0xb16bd083u;
constexpr uint32_t kDisable = 0x80f874cdu;
constexpr uint32_t kRigEntered = 0x622e6b27u;
constexpr uint32_t kRigLeft = 0x936de6fcu;
constexpr uint32_t kRigTaken = 0xf1014d1du;
constexpr uint32_t kRigLetGo = 0x9cd82900u;
constexpr uint32_t kQuery = 0x93febc31u;
constexpr uint32_t kPlayerNear = 71;
constexpr uint32_t kPlayerGone = 72;
constexpr uint32_t kPlayerMountRequest = 0xfb28d507u;
constexpr uint32_t kPlayerDismountRequest = 0xa7a66839u;
constexpr uint32_t kPlayerDismounted = 0x5f2555d5u;
}  // namespace MountedGunEvent

namespace MountedGunProperty {
constexpr uint32_t kDefinition = 0x276d2c08u;
constexpr uint32_t kYawPlus = 0x792b3ba2u;
constexpr uint32_t kYawMinus = 0xcf781266u;
constexpr uint32_t kPitchPlus = 0xf44d9057u;
constexpr uint32_t kPitchMinus = 0x7187c9bcu;
constexpr uint32_t kStartActive = 0x3543808eu;
}  // namespace MountedGunProperty

constexpr uint32_t kMountedGunClassHash = 0x507d0d05u;
// The soldier's gun hangs at this joint.
constexpr const char* kMountedGunJoint = "JO_csw";
constexpr uint32_t kMountedGunJointMarker = 0x4c83c769u;
constexpr int32_t kMountedGunSoldierSlot = 2;

class CMountedGun final : public CReceiverFirstEntity, public CRigListener, public CAiPoolEntity {
 public:
  // The four uses, each with its once-only mark.
  enum Use { kSoldierMounted, kSoldierDismounted, kPlayerMounted, kPlayerDismounted, kUses };

  // The gun as the level's game objects see it: what its query answers, what the player
  // holds while seated and reads the gun's transform from; its messages reach the gun.
  class ScenePart final : public CGameObject {
   public:
    explicit ScenePart(CMountedGun& gun) : gun_(gun) {}
    CEventReceiver* GetEventReceiver() override { return &gun_; }
    using CGameObject::GetEventReceiver;
    ScriptObject* GetScriptObjectRef() override { return gun_.GetInstance(); }
    CMountedGun& Gun() const { return gun_; }

   private:
    CMountedGun& gun_;
  };

  explicit CMountedGun(ScriptObject* object);
  ~CMountedGun() override;

  // The player's arc query is answered in every state; the rest goes to the machine.
  void HandleEvent(const CMessage& message) override;
  // The rig's events go to the machine as they are; nothing is answered.
  uintptr_t OnRigMessage(const CMessage& message) override;
  // The handler's clean-up destroyed the gun's rig: forgotten, never released again.
  void OnRigDestroyed(CRuntimeRig* rig) override {
    if (rig == rig_) rig_ = nullptr;
  }

  static CStateMachineOwner* FromComponent(CEventReceiver* component) {
    return CReceiverFirstEntity::FromComponent(component);
  }
  // The gun behind its query's answer (its game object); null for any other object.
  static CMountedGun* FromGameObject(CGameObject* object);

  const char* StateName() const { return GetMachine().GetName(); }
  CGameObject* GameObject() { return &scenePart_; }
  const MMGDefinition* Definition() const { return definition_; }
  CRuntimeRig* Rig() const { return rig_; }
  CGameObject* ModelA() const { return modelA_.get(); }
  CGameObject* ModelB() const { return modelB_.get(); }
  // Degrees.
  float YawLimitPlus() const { return yawPlus_; }
  float YawLimitMinus() const { return yawMinus_; }
  float PitchLimitPlus() const { return pitchPlus_; }
  float PitchLimitMinus() const { return pitchMinus_; }
  bool PlayerNear() const { return playerNear_ != 0; }
  // The gun's "Filter" list against the ids (a soldier's groups).
  bool MatchesFilter(const FlexPropList* ids) const;
  bool Sent(Use use) const { return sent_[use] != 0; }

  struct Table;

 private:
  friend struct Table;
  RQ::Matrix4 Transform() const;
  FlexPropHandle Properties() const;
  // The player of the scene's first entry, when it is the level's own.
  static CPlayer* LocalPlayer();
  bool IsLocalPlayersUser(const CRigUser* user) const;

  void Start();
  void Activate();
  void Shutdown();
  void CreateRig();
  void ReleaseRig();
  void ShowModels(bool both);
  void HideModels(bool both);
  void DestroyModels();
  void OfferPlayerAction();
  void WithdrawPlayerAction();
  void SendUseMessages(Use use);
  void ArmSoldier(CSoldierAIInterface& ai);
  void DisarmSoldier(CSoldierAIInterface& ai);

  ScenePart scenePart_;
  CRuntimeRig* rig_ = nullptr;
  CWeakRef<CGameObject> modelA_;
  CWeakRef<CGameObject> modelB_;
  const MMGDefinition* definition_ = nullptr;
  float yawPlus_ = 0.0f;
  float yawMinus_ = 0.0f;
  float pitchPlus_ = 0.0f;
  float pitchMinus_ = 0.0f;
  uint8_t playerNear_ = 0;
  uint8_t sent_[kUses] = {};
};

bool MountedGun_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                        uintptr_t reserved);
// Registers the class once; true once it is (a call keeps the registration in the link).
bool MountedGun_RegisterClass();

