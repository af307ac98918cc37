#pragma once

// A zone that makes the soldiers entering it play a rig animation sequence: it keeps weak
// records of up to 32 soldiers it accepts (by team or by its "Filter" groups) and gives each
// a "PAAA" action, at once or when the zone is activated or told to serve. The action enters
// a rig near the soldier and queues its start, hold and end poses. A table-driven entity from
// pool 2. Main thread only.

#include <cstdint>

#include "ai/ai_actions.h"
#include "ai/rig_trigger.h"
#include "object/base/weak_ref.h"

class CSoldier;
class CSoldierAI;

namespace RigZoneEvent {
constexpr uint32_t kLevelStart = 1;
constexpr uint32_t kActivate = 0x4f1066fbu;
constexpr uint32_t kDeactivate = 0xb16bd083u;
constexpr uint32_t kDisable = 0x80f874cdu;
constexpr uint32_t kSoldierEntered = 69;
constexpr uint32_t kSoldierLeft = 70;
constexpr uint32_t kSoldierGone = 0x92e4c843u;
constexpr uint32_t kServe = 0xfebb7184u;
}  // namespace RigZoneEvent

namespace RigZoneProperty {
constexpr uint32_t kTeamFilter = 0x64d20921u;
constexpr uint32_t kRigTemplate = 0x0fa3067fu;
constexpr uint32_t kServeCount = 0x951304e2u;
constexpr uint32_t kHoldTime = 0x887c81e0u;
constexpr uint32_t kQueueSoldiers = 0x5e695e6bu;
constexpr uint32_t kPlayStart = 0xac60e303u;
constexpr uint32_t kPlayHold = 0x74da8154u;
constexpr uint32_t kPlayEnd = 0x5e07a053u;
}  // namespace RigZoneProperty

constexpr uint32_t kRigAnimationZoneClassHash = 0xb6862049u;

// "PAAA": enter a rig (flag 0x200000) and queue up to three poses on it, each a level.
class CRigAnimationAction final : public CAIAction {
 public:
  static constexpr uint32_t kTypeCode = 0x50414141u;  // "PAAA"
  static constexpr uint32_t kRigFlag = 0x200000u;
  static constexpr uint32_t kStartPose = 0x4e2402deu;
  static constexpr uint32_t kHoldPose = 0xb7344b14u;
  static constexpr uint32_t kEndPose = 0xa29c69bau;

  uint32_t GetTypeCode() const override { return kTypeCode; }
  bool Update(float dt, CSoldierAI* ai) override;

  float holdTime = 0.0f;  // seconds
  uint8_t playStart = 0;
  uint8_t playHold = 0;
  uint8_t playEnd = 0;
  uint32_t rigTemplate = 0;
};

// The zone's pool.
inline constexpr char kRigZonePoolTag[] = "ANIM";
class CRigZonePoolEntity : public PoolAllocated<2, kRigZonePoolTag> {};

class CRigAnimationZone final : public CReceiverFirstEntity, public CRigZonePoolEntity {
 public:
  static constexpr int32_t kRecords = 32;
  static constexpr uint32_t kTeamFilterGroups = 3;

  explicit CRigAnimationZone(ScriptObject* object);
  ~CRigAnimationZone() override;

  static CStateMachineOwner* FromComponent(CEventReceiver* component) {
    return CReceiverFirstEntity::FromComponent(component);
  }

  bool Accepts(CSoldier* soldier) const;
  // Mode 1 collects; otherwise collected when queueing, else served at once.
  void OfferSoldier(CSoldier* soldier, int32_t mode);
  void QueueAnimation(CSoldier* soldier);

  const char* StateName() const { return GetMachine().GetName(); }
  uint32_t Count() const { return count_; }
  CSoldier* Record(int32_t i) const;
  uint32_t TeamFilter() const { return teamFilter_; }
  uint32_t RigTemplate() const { return rigTemplate_; }
  int32_t ServeCount() const { return serveCount_; }
  float HoldTime() const { return holdTime_; }
  bool QueueSoldiers() const { return queueSoldiers_ != 0; }

  struct Table;

 private:
  friend struct Table;
  FlexPropHandle Properties() const;

  void Start();
  void CollectSoldier(CSoldier* soldier);
  void SoldierEntered(CSoldier* soldier);
  void SoldierLeft(CSoldier* soldier);
  void SoldierGone(CSoldier* soldier);
  void ActivateZone();
  void ServeSoldiers();
  bool Holds(const CSoldier* soldier) const;

  uint32_t count_ = 0;
  CWeakRef<CGameObject> records_[kRecords];
  uint32_t teamFilter_ = 0;
  uint32_t rigTemplate_ = 0;
  int32_t serveCount_ = 5;
  float holdTime_ = 1.0f;
  uint8_t queueSoldiers_ = 0;
};

bool RigAnimationZone_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                              uintptr_t reserved);
bool RigAnimationZone_RegisterClass();
