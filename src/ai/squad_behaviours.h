#pragma once

// What plans a squad's moves: one behaviour per squad, of the kind its definition names. Kind
// 0 is the tactical behaviour, kinds 1 and 2 place the members around (keep the formation) or
// at (gather) the squad's target. Every behaviour hears the squad's notifications: 1 a member
// joined, 2 one left, 3 a leader was set, 4 the current point changed, 5 the behaviour was
// (re)assigned. From the AI pool. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"
#include "object/entity/state_machine_entity.h"

class CGameObject;
class CSquad;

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

// Kind 0.
// TODO(pending): Tactical squad behaviour, squad evaluators, AI dangers, soldier AI death and
// queries: the planner, its path and formation grid, the states 1 to 6, leaders, orders and
// the step-aside; until then the base's defaults (no order position, inactive without
// members, state 0).
class CTacticalSquadBehaviour final : public CSquadBehaviour {
 public:
  int32_t State() const { return 0; }
};

// A new behaviour of the kind from the AI pool (null when refused); a kind outside 0 to 2 is
// kind 0. Not yet initialised.
CSquadBehaviour* SquadBehaviour_Make(int32_t kind);
