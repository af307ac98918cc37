#pragma once

// A point of a squad's route: a level object (class hash 0x0af9854f) that names its squad, its
// own id and the id of the point after it. At level start it enters its squad's list; while it
// is the squad's current point the squad reports arrival when a position lies in its trigger
// volume, and the point then sends its messages, waits its seconds and hands the squad on to
// the next point. A table-driven entity from the AI pool. Main thread only.

#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "object/base/object_root.h"
#include "object/entity/event_timer.h"
#include "object/entity/state_machine_entity.h"

class CSquad;
class SquadObjectiveList;
struct FlexPropList;

namespace SquadObjectiveEvent {
constexpr uint32_t kLevelStart = 1;
constexpr uint32_t kActivate = 0x4f1066fbu;
constexpr uint32_t kDeactivate = 0xb16bd083u;
constexpr uint32_t kReached = 0xb9f576f7u;      // "ObjectiveReached"
constexpr uint32_t kWaitExpired = 0xf9fa9c95u;  // "WaitTimerExpired"
}  // namespace SquadObjectiveEvent

namespace SquadObjectiveProperty {
constexpr uint32_t kId = 0x98e4383eu;
constexpr uint32_t kNextId = 0x79a07c5cu;
constexpr uint32_t kSquadId = 0xe2531fd0u;
constexpr uint32_t kMovementMode = 0x98c9a30fu;
constexpr uint32_t kTuning[5] = {0x8035be72u, 0xf3dfd339u, 0xe4667799u, 0x4d44739fu,
                                 0xb8269f67u};
constexpr uint32_t kIds[2] = {0x63243e40u, 0x734b1c3eu};
constexpr uint32_t kWaitSeconds = 0x0fd5d8d6u;
constexpr uint32_t kExtraId = 0xc2b1a31cu;
constexpr uint32_t kInclusion = 0xbaa082bcu;
constexpr uint32_t kExclusion = 0x4f637913u;
// The messages an arrival sends, and the group list they go to.
constexpr uint32_t kArrivalMessages = 0x15326d2bu;
constexpr uint32_t kArrivalTargets = 0x26ca3823u;
}  // namespace SquadObjectiveProperty

// The option bits and the boolean property of each (bit 0x1 is never set by a point).
namespace SquadObjectiveFlag {
constexpr uint32_t kStepAside = 0x8;
constexpr uint32_t kAllArrive = 0x10;
constexpr uint32_t kWideSteps = 0x20;
constexpr uint32_t kIgnoreDamage = 0x40;
constexpr uint32_t kSprint = 0x80;
constexpr uint32_t kFollowPlayer = 0x200;
struct Bit {
  uint32_t bit;
  uint32_t property;
};
constexpr Bit kBits[] = {{0x2, 0x7a2b3667u},   {0x4, 0xc8d36391u},   {0x8, 0x3696c647u},
                         {0x10, 0x82fd1b5eu},  {0x20, 0x550171d1u},  {0x40, 0x7414fa07u},
                         {0x80, 0xe82c5081u},  {0x100, 0xc9eadc21u}, {0x200, 0x83d1f6afu}};
}  // namespace SquadObjectiveFlag

// The three movement modes; any other value read becomes the first.
constexpr uint32_t kSquadMovementModeDefault = 0x6e5d84f9u;
constexpr uint32_t kSquadMovementModeLow = 0x4060ce4fu;
constexpr uint32_t kSquadMovementModeNone = 0x8ad5fe0cu;

constexpr uint32_t kSquadObjectiveClassHash = 0x0af9854fu;

class CSquadObjective final : public CReceiverFirstEntity, public CAiPoolEntity {
 public:
  explicit CSquadObjective(ScriptObject* object);
  // Its wait stops and it leaves its squad's list (when the squad is still there).
  ~CSquadObjective() override;

  static CStateMachineOwner* FromComponent(CEventReceiver* component) {
    return CReceiverFirstEntity::FromComponent(component);
  }
  // The point behind a holder's component; null for any other receiver.
  static CSquadObjective* FromReceiver(CEventReceiver* component);

  // Posts the arrival when the position lies in the point's trigger volume.
  void IsReached(const RQ::Vector3& position);
  // The first player's position for a follow-player point (the point's own without one),
  // else the point's.
  RQ::Vector3 GetTargetPosition() const;
  // The inclusion and exclusion test of an id list (null: the empty list).
  bool Accepts(const FlexPropList* ids) const;
  bool IsLast() const { return m_nextId == 0; }
  // The level object's orientation (its transform without translation).
  RQ::Matrix4 GetRotation() const;
  void StopWait() { m_waitTimer.Stop(); }

  uint32_t Id() const { return m_id; }
  uint32_t NextId() const { return m_nextId; }
  uint32_t SquadId() const { return m_squadId; }
  uint32_t Flags() const { return m_flags; }
  bool HasFlags(uint32_t mask) const { return (m_flags & mask) == mask; }
  uint32_t MovementMode() const { return m_movementMode; }
  float Tuning(int32_t i) const { return i >= 0 && i < 5 ? m_tuning[i] : 0.0f; }
  float Radius() const { return m_tuning[0]; }
  float SecondParameter() const { return m_tuning[1]; }
  uint32_t TacticsListId() const { return m_ids[1]; }
  uint32_t PairId(int32_t i) const { return i >= 0 && i < 2 ? m_ids[i] : 0; }
  int32_t WaitSeconds() const { return m_waitSeconds; }
  uint32_t ExtraId() const { return m_extraId; }
  const RQ::Vector3& Position() const { return m_position; }
  // The list of its squad; null when no squad of its name existed at level start or the
  // squad has gone since.
  SquadObjectiveList* List() const;
  CSquad* Squad() const { return m_squad.Squad(); }
  const CEventTimer& WaitTimer() const { return m_waitTimer; }
  const char* StateName() const { return GetMachine().GetName(); }
  const char* InstanceName() const;

  struct Table;

 private:
  friend struct Table;
  // Holds the squad weakly: a squad that goes leaves its points without a list.
  class SquadLink final : public CObserverLink {
   public:
    void Set(CSquad* squad);
    CSquad* Squad() const { return m_squad; }
    void OnNotify(CObservable* subject, int32_t code) override;

   private:
    CSquad* m_squad = nullptr;
  };

  void Start();
  void MakeCurrent();
  void Arrive();
  void MoveOn();

  CEventTimer m_waitTimer;
  uint32_t m_id = 0;
  uint32_t m_nextId = 0;
  uint32_t m_squadId = 0;
  uint32_t m_flags = 0;
  uint32_t m_movementMode = kSquadMovementModeDefault;
  float m_tuning[5] = {};
  uint32_t m_ids[2] = {};
  // Whole seconds; read signed, so that a negative wait moves on at once.
  int32_t m_waitSeconds = 0;
  uint32_t m_extraId = 0;
  SquadLink m_squad;
  const FlexPropList* m_inclusion = nullptr;
  const FlexPropList* m_exclusion = nullptr;
  RQ::Vector3 m_position{0.0f, 0.0f, 0.0f};
};

bool SquadObjective_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                            uintptr_t reserved);
// Registers the class once; true once it is (a call keeps the registration in the link).
bool SquadObjective_RegisterClass();

// The first player as the squads see it: the level's own player in the scene's first slot;
// null for none (or a networked avatar there).
class CPlayer;
CPlayer* Squads_FirstPlayer();
