#pragma once

// Squads: computer-controlled soldiers grouped so that they move and fight together. Level
// data defines them ("SquadDefinition"); soldiers join one by its id and get a membership
// record. Each squad owns a behaviour that plans what its members do and a route of objective
// points, relays level messages sent to its object to its members, and keeps what its
// members share: the best target any of them found and the nearest enemy squad. Squads live
// in the level's pool "Squads" under the squad manager (ai/squad_manager.h). Main thread only.

#include <cstdint>

#include "ai/squad_manager.h"
#include "ai/squad_objective_list.h"
#include "engine/math/vector.h"
#include "object/base/object_pool.h"
#include "object/base/object_root.h"
#include "object/entity/event_receiver.h"

class CGameObject;
class CSoldierAI;
class CSquad;
class CSquadBehaviour;
class ScriptObject;
struct FlexPropList;
struct WorldEntry;

// The record that ties one soldier AI to one squad. The soldier AI holds it; the squad lists
// it while it has room. The squad is held weakly: a squad that goes leaves its records naming
// none.
class SquadMember {
 public:
  SquadMember(CSoldierAI* ai, CSquad* squad);
  ~SquadMember();
  SquadMember(const SquadMember&) = delete;
  SquadMember& operator=(const SquadMember&) = delete;

  CSoldierAI* AI() const { return m_ai; }
  CSquad* GetSquad() const { return m_link.Squad(); }
  // Taken out of its squad (when it still has one) and freed; the holder forgets it.
  void LeaveSquad();

  // The assigned position when valid, else the soldier AI's effective position.
  RQ::Vector3 GetPosition() const;
  // The owner's world position, remembered at the first call.
  const RQ::Vector3& GetStartPosition();
  // The squad's distance for that level (-1.0 without a squad), and its square.
  float GetSquadDistance(int32_t level) const;
  float GetSquadDistanceSq(int32_t level) const;
  // The squad behaviour's facing; 0.0 without a squad.
  float GetFacing() const;

  RQ::Vector3 assignedPosition{0.0f, 0.0f, 0.0f};
  RQ::Vector3 formationPosition{0.0f, 0.0f, 0.0f};
  RQ::Vector3 startPosition{0.0f, 0.0f, 0.0f};
  uint8_t assignedValid = 0;
  uint8_t slotAssigned = 0;
  uint8_t startRemembered = 0;

 private:
  friend class CSquad;
  class SquadLink final : public CObserverLink {
   public:
    void Set(CSquad* squad);
    CSquad* Squad() const { return m_squad; }
    void OnNotify(CObservable* subject, int32_t code) override;

   private:
    CSquad* m_squad = nullptr;
  };

  CSoldierAI* m_ai;
  SquadLink m_link;
};

// The best target any member found: its tracked-object registry index (-1: none), the threat
// it was set with and whether it was seen.
struct SquadSharedTarget {
  int32_t index = -1;
  float threat = 0.0f;
  uint8_t visible = 0;
};

class CSquad : public CPooledObject, public CEventReceiver, public CObservable {
 public:
  static constexpr int32_t kMembers = 16;
  // The definition's override of the evaluators' mission gate.
  static constexpr uint32_t kMissionOverrideProperty = 0x257d4a5eu;
  // The messages the relay turns into hits for every member, the assignment to another
  // squad, and the player's command.
  static constexpr uint32_t kRelayKill = 0xbd5a5da6u;
  static constexpr uint32_t kRelayKind8 = 0xae49a33au;
  static constexpr uint32_t kRelayKind7 = 0x14c3a774u;
  static constexpr uint32_t kRelayAssign = 0xc34db71bu;
  static constexpr uint32_t kPlayerTakesCommand = 0xd5a39806u;
  static constexpr uint32_t kPlayerReleases = 0x3d7b1b0cu;

  // An empty squad: no behaviour, no members, no route, no object.
  CSquad();
  // Its subscriptions go, its behaviour is deleted, its records and points are left naming no
  // squad, it leaves the objective-list registry, the tracked objects it tracked and the
  // player's command.
  ~CSquad() override;

  // The 16-entry member buffer, a script object of class "Squad" for the entry (none without
  // one) with its subscriptions, the list's name, its entry in the objective-list registry
  // under the id, its start point, then SetBehaviour (kind).
  void Initialise(uint32_t squadId, WorldEntry* entry, uint32_t startId, int32_t kind);

  // --- the receiver part ---
  // The relay: every listed member in turn (each once, the ones gone by then skipped), then
  // the player's command.
  void HandleEvent(const CMessage& message) override;
  ScriptObject* GetInstance() const override { return m_instance; }

  // --- members ---
  // A new record {ai, this squad} from the AI pool, listed while fewer than 16 are; the
  // behaviour hears of it (also when no record could be had, which answers null).
  SquadMember* AddMember(CSoldierAI* ai);
  // The behaviour hears of it; the record names no soldier and no squad and leaves the list
  // (later ones move down). The caller frees it.
  void RemoveMember(SquadMember* member);
  int32_t MemberCount() const { return m_memberCount; }
  SquadMember* Member(int32_t i) const;
  bool Lists(const SquadMember* member) const;

  // --- the behaviour ---
  // Nothing when the behaviour has that kind already (a kind outside 0 to 2 is kind 0);
  // otherwise the new one is made first, so that a refused allocation keeps the old one, then
  // the old one goes and the new one gets Init and Notify(5).
  void SetBehaviour(int32_t kind);
  CSquadBehaviour* Behaviour() const { return m_behaviour; }
  // Forwarders. A leader set (not null) is also told to the behaviour as Notify(3).
  void SetLeader(CGameObject* leader);
  void IssueOrder(int32_t code, const RQ::Vector3& position);
  RQ::Vector3 GetOrderPosition() const;
  bool IsInactive() const;
  int32_t GetTeam() const;
  bool IsTacticalInState2() const;

  // --- the route ---
  SquadObjectiveList& Objectives() { return m_objectives; }
  const SquadObjectiveList& Objectives() const { return m_objectives; }
  uint32_t SquadId() const { return m_squadId; }
  // Level 0: the current point's second parameter when above 0, else 8.0; level 1: that
  // value when strictly between 0 and 1, else 1.0; level 2: 15.0; others -1.0.
  float GetDistanceForLevel(int32_t level) const;
  // The list's radius (8.0 when not above 0), doubled while the squad is active and its first
  // member's senses hold the rapid-fire threat.
  float GetSpreadRadius() const;
  bool NoMemberSuspended() const;
  // Every member's order mode back to 0.
  void ClearMemberMarks();
  // The current point's tactics list, ignore-damage bit and movement mode given to the members.
  void ApplyObjectiveSettings();
  // Whether the current point takes an object of that group list; yes without one.
  bool RouteObjectiveAccepts(const FlexPropList* groupList) const;

  // --- what the members share ---
  SquadSharedTarget& SharedTarget() { return m_shared; }
  const SquadSharedTarget& SharedTarget() const { return m_shared; }
  void ClearSharedTarget() { m_shared = SquadSharedTarget{}; }
  // The registry lost the entry at `removed`: an equal shared index names nothing, higher ones
  // move down with their objects.
  void OnTrackedRemoved(int32_t removed);
  CSquad* NearestEnemySquad() const { return m_nearestEnemy; }
  bool NearestEnemySquadKnown() const { return m_nearestEnemyKnown != 0; }
  void SetNearestEnemySquad(CSquad* squad) {
    m_nearestEnemy = squad;
    m_nearestEnemyKnown = 1;
  }
  void ClearNearestEnemySquadKnown() { m_nearestEnemyKnown = 0; }
  bool MissionOverride() const { return m_missionOverride != 0; }
  void SetMissionOverride(bool on) { m_missionOverride = on ? 1 : 0; }

 private:
  ScriptObject* m_instance = nullptr;
  SquadObjectiveList m_objectives;
  CSquadBehaviour* m_behaviour = nullptr;
  SquadMember** m_members = nullptr;
  int32_t m_memberCount = 0;
  int32_t m_memberCapacity = 0;
  CSquad* m_nearestEnemy = nullptr;
  uint8_t m_nearestEnemyKnown = 0;
  uint8_t m_missionOverride = 0;
  uint32_t m_squadId = 0;
  SquadSharedTarget m_shared;
};

// The "Squad" class's factory. Each object of the class holds a link as its component, so
// that what a group broadcast hands the object's holder reaches the squad bound to it; the
// link holds that squad weakly and goes with the object.
bool Squad_ObjectFactory(ScriptObject* object, uint32_t classHash, int32_t operation,
                         uintptr_t reserved);

// The flags of the current route point of the soldier's squad; 0 for a soldier without AI,
// squad or point.
uint32_t Squads_SoldierRoutePointFlags(CGameObject* soldier);

// Tests refuse chosen allocations of the squads: the filter gets what is asked for
// ("SquadMember", "SquadObjectiveList", "SquadMembers", "CSquadBehaviour") and answers true
// to refuse it.
using SquadAllocationFilter = bool (*)(const char* what);
void Squads_SetAllocationFilter(SquadAllocationFilter filter);
bool Squads_AllocationRefused(const char* what);
