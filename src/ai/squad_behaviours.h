#pragma once

// What plans a squad's moves: one behaviour per squad, of the kind its definition names. Kind
// 0 is the tactical behaviour, kinds 1 and 2 place the members around (keep the formation) or
// at (gather) the squad's target. Every behaviour hears the squad's notifications: 1 a member
// joined, 2 one left, 3 a leader was set, 4 the current point changed, 5 the behaviour was
// (re)assigned. From the AI pool. Main thread only.

#include <cstdint>

#include "ai/squad_move_planner.h"
#include "engine/math/vector.h"
#include "object/base/weak_ref.h"
#include "object/scene/game_object.h"
#include "object/entity/state_machine_entity.h"

class CGameObject;
class CSquad;
class SquadMember;

namespace SquadNotify {
constexpr int32_t kMemberAdded = 1;
constexpr int32_t kMemberRemoved = 2;
constexpr int32_t kLeaderSet = 3;
constexpr int32_t kPointChanged = 4;
constexpr int32_t kAssigned = 5;
}  // namespace SquadNotify

namespace SquadBehaviourKind {
constexpr int32_t kTactical = 0;
constexpr int32_t kKeepFormation = 1;
constexpr int32_t kGather = 2;
// The kind of a behaviour that Init has not reached yet.
constexpr int32_t kUnset = 5;
}  // namespace SquadBehaviourKind

class CSquadBehaviour : public CAiPoolEntity {
 public:
  CSquadBehaviour() = default;
  virtual ~CSquadBehaviour();
  CSquadBehaviour(const CSquadBehaviour&) = delete;
  CSquadBehaviour& operator=(const CSquadBehaviour&) = delete;

  virtual void Init(CSquad* squad, int32_t kind);
  // dt in ticks.
  virtual void Update(float dt);
  // The heading of the squad's target facing.
  virtual float GetFacing() const;
  virtual bool StateQuery() const { return false; }
  virtual void SetLeader(CGameObject* /*leader*/) {}
  virtual CGameObject* GetLeader() const { return nullptr; }
  virtual void IssueOrder(int32_t /*code*/, const RQ::Vector3& /*position*/) {}
  virtual RQ::Vector3 GetOrderPosition() const { return RQ::Vector3(0.0f, 0.0f, 0.0f); }
  // True when the squad lists no member.
  virtual bool IsInactive() const;
  // The last listed member's team; 0 without members.
  virtual int32_t GetTeam() const;
  virtual bool HasLeader() const { return false; }
  virtual void Notify(int32_t /*code*/) {}
  virtual void StepAsideFor(CGameObject* /*object*/) {}

  CSquad* Squad() const { return m_squad; }
  int32_t Kind() const { return m_kind; }

 private:
  CSquad* m_squad = nullptr;
  int32_t m_kind = SquadBehaviourKind::kUnset;
};

// Kinds 1 and 2: the squad's order position is where its first member stands; a change (a
// member added or removed, the point changed, the behaviour assigned) re-plans the members'
// places once at the next update. Leaders and orders change nothing.
class CFollowSquadBehaviour : public CSquadBehaviour {
 public:
  void Update(float dt) override;
  RQ::Vector3 GetOrderPosition() const override { return m_orderPosition; }
  void Notify(int32_t code) override;

  bool ReplanPending() const { return m_replan != 0; }
  bool ReapplyPending() const { return m_reapply != 0; }

 protected:
  // Where the first listed member's soldier stands; the order position kept without one.
  RQ::Vector3 LeaderPosition() const;
  virtual void Replan() = 0;

  RQ::Vector3 m_orderPosition{0.0f, 0.0f, 0.0f};

 private:
  uint8_t m_replan = 0;
  uint8_t m_reapply = 0;
};

// Kind 1: every member keeps its offset from the centroid of the members' start positions,
// around the squad's target, each place moved onto the nearest navigation region.
class CFormationSquadBehaviour final : public CFollowSquadBehaviour {
 protected:
  void Replan() override;
};

// Kind 2: every member is sent to the squad's target, moved onto the nearest region.
class CGatherSquadBehaviour final : public CFollowSquadBehaviour {
 protected:
  void Replan() override;
};

// Kind 0, the squads of level data: a planner steps along a navigation path toward the
// squad's target a fixed spacing at a time, the members are laid out in a 5 x 5 grid around
// it, and the next step waits for them to arrive and for a minimum time in the state.
// Stragglers far behind are sent to a point of the tactical route first. A player may lead
// the squad and choose its formation by order codes (1, 9, 10 wide; 8 staggered).
class CTacticalSquadBehaviour final : public CSquadBehaviour {
 public:
  // States after the first update.
  static constexpr int32_t kStarting = 1;
  static constexpr int32_t kArrived = 2;
  static constexpr int32_t kFinalApproach = 3;
  static constexpr int32_t kAdvancing = 5;
  static constexpr int32_t kNoPath = 6;

  CTacticalSquadBehaviour();
  ~CTacticalSquadBehaviour() override;

  void Update(float dt) override;
  float GetFacing() const override { return m_planner.facing; }
  void SetLeader(CGameObject* leader) override { m_leader.Assign(leader); }
  CGameObject* GetLeader() const override { return m_leader.get(); }
  void IssueOrder(int32_t code, const RQ::Vector3& position) override;
  RQ::Vector3 GetOrderPosition() const override { return m_planner.position; }
  // Active while led; otherwise while the squad lists a member.
  bool IsInactive() const override;
  // The leader's (a player's) team when led, else the last listed member's.
  int32_t GetTeam() const override;
  bool HasLeader() const override { return m_leader.get() != nullptr; }
  void Notify(int32_t code) override;
  // Members within 2.0 of the object (inside the squad's spread of the planner) step 3.0 aside.
  void StepAsideFor(CGameObject* object) override;

  int32_t State() const { return m_state; }
  float StateTime() const { return m_stateTime; }
  int32_t OrderCode() const { return m_orderCode; }
  bool Started() const { return m_started != 0; }
  const SquadMovePlanner& Planner() const { return m_planner; }
  // The formation slots of the last layout.
  int32_t SlotCount() const { return m_slotCount; }
  const SquadFormationSlot& Slot(int32_t i) const { return m_slots[i]; }

 private:
  void PlacePlanner();
  int32_t NextState();
  void LayOut();
  void PlaceMembers();
  bool AllArrived();
  bool MemberArrived(SquadMember& member) const;
  float MinimumStateTime() const;
  // A flagged straggler's flag goes once it is within 9.0 of its target.
  static void ClearStragglerFlagNear(SquadMember& member);

  uint8_t m_started = 0;
  uint8_t m_replace = 0;
  uint8_t m_redecide = 0;
  uint8_t m_reapply = 0;
  SquadMovePlanner m_planner;
  CWeakRef<CGameObject> m_leader;
  int32_t m_orderCode = 1;
  float m_stateTime = 0.0f;
  int32_t m_state = 0;
  float m_nudgeTimer = 0.0f;
  SquadFormationSlot m_slots[kSquadFormationCells];
  int32_t m_slotCount = 0;
};

// A new behaviour of the kind from the AI pool (null when refused); a kind outside 0 to 2 is
// kind 0. Not yet initialised.
CSquadBehaviour* SquadBehaviour_Make(int32_t kind);
