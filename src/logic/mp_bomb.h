#pragma once

// A bomb target: the place the attacking team arms and the defending team defuses, made for
// each level node of its type. It hears players and soldiers arrive and leave its volume, is
// activated at the level's start, hands out the one carried bomb of a round (who gets it, how
// it is dropped, laid and picked up), keeps the registries of targets and answers the queries
// of the bomb mode, the AI and the network code. Its states are bomb_states. Players, soldiers
// and the actor are held weakly. Main thread only.
// In a networked session the factory builds the network layer's target through its maker
// (net_objective_makers).

#include <cstdint>

#include "engine/math/vector.h"
#include "logic/bomb_states.h"
#include "logic/mp_game_mode.h"
#include "object/base/weak_ref.h"

struct SpawnedSlot;

constexpr uint32_t kBombTargetTypeHash = 0x5301FB45u;
constexpr int32_t kGameModeCodeBombTarget = 4;

constexpr uint32_t kBombPropName = 0xBE919BB4u;          // string
constexpr uint32_t kBombPropTeam = 0x3365E243u;          // unsigned
constexpr uint32_t kBombPropArmSeconds = 0x893BCFC8u;    // float
constexpr uint32_t kBombPropFuseSeconds = 0x55C45EC2u;   // float
constexpr uint32_t kBombPropRoundEndSeconds = 0x9E148976u;  // float
constexpr uint32_t kBombPropCarried = 0x8CD5B28Bu;       // bool
constexpr uint32_t kBombPropModel = 0x021AA0F3u;         // string
constexpr uint32_t kBombPropScoreValue = 0x695DE26Cu;    // int
constexpr uint32_t kBombPropExplosionRadius = 0x1664515Au;   // float
constexpr uint32_t kBombPropExplosionStrength = 0xD28AC85Fu;  // float
constexpr uint32_t kBombSpawnMessage = 0x9ED0B804u;

constexpr uint32_t kBombPickupModel = 0xD1048261u;
constexpr uint32_t kBombPickupKind = 7;
constexpr int32_t kBombExplosionClass = 2;
constexpr float kBombRayAbove = 1.0f;
constexpr float kBombRayBelow = 100.0f;
constexpr float kBombLaidRaise = 0.3f;
constexpr uint32_t kGroundLayerBomb = 19;

constexpr int32_t kBombPlayersInRange = 32;
constexpr int32_t kBombSoldiersInRange = 31;
constexpr int32_t kBombTargetCapacity = 2;
constexpr int32_t kBombNameCapacity = 128;

class MPBomb;

struct MPBombData {
  MPBombData();
  MPBombData(const MPBombData&) = delete;
  MPBombData& operator=(const MPBombData&) = delete;

  MPBombUnarmedState unarmed;
  MPBombArmingState arming;
  MPBombArmedState armed;
  MPBombDefusingState defusing;
  MPBombExplodedState exploded;
  MPBombDefusedState defused;
  ScriptObject* node = nullptr;
  char name[kBombNameCapacity] = {};
  uint32_t targetIndex = 0;
  uint32_t team = 0;
  uint32_t otherTeam = 0;
  CWeakRef<CGameObject> players[kBombPlayersInRange];
  CWeakRef<CGameObject> soldiers[kBombSoldiersInRange];
  CWeakRef<CGameObject> actor;
  float armLevel = 0.0f;
  float armTime = 0.0f;
  float fuseElapsed = 0.0f;
  float fuseLength = 0.0f;
  float roundEndDelay = 0.0f;
  uint8_t isArmed = 0;
  uint8_t carried = 0;
  int32_t scoreValue = 0;
  // The target that owns the record; set by its constructor.
  MPBomb* target = nullptr;

  // The fixed lists: add into the first free slot unless present (a full list ignores it);
  // remove clears every slot that holds it.
  static void Add(CWeakRef<CGameObject>* list, int32_t size, CGameObject* object);
  static void Remove(CWeakRef<CGameObject>* list, int32_t size, const CGameObject* object);
  static bool Contains(const CWeakRef<CGameObject>* list, int32_t size, const CGameObject* object);
};

class MPBomb : public CStateMachineEntity {
 public:
  // The part the scene holds: it forwards the frame update to the target.
  class ScenePart final : public CGameObject {
   public:
    explicit ScenePart(MPBomb& bomb) : bomb_(bomb) {}
    void Update(float dt) override;
    CEventReceiver* GetEventReceiver() override;
    ScriptObject* GetScriptObjectRef() override;
    MPBomb& Bomb() const { return bomb_; }

   private:
    MPBomb& bomb_;
  };

  // Takes the record; the core's game-mode code becomes 4.
  MPBomb(ScriptObject* node, MPBombData* data);
  ~MPBomb() override;

  virtual void Update(float ticks);
  virtual MPBombState* ApproveTransition(MPBombState* next, CGameObject* actor, int32_t reason);
  virtual void DropFromPlayer(CGameObject* player);
  virtual void DropFromSoldier(CGameObject* soldier);
  virtual void OnPickedUpBySoldier(CGameObject* soldier);
  virtual void OnPickedUpByPlayer(CGameObject* player);
  virtual void LayAtTeamSpawn(int32_t team);
  virtual CGameObject* GetActor() const;
  virtual void OnDisarmed(int32_t value);
  virtual void OnFuseTick(float elapsed);
  virtual void GiveToRandomTeamPlayer();
  virtual void GiveToRandomAlliedSoldier();

  // --- the event table's actions ---
  void OnActivated();
  void Activate();
  void OnPlayerEnter(CGameObject* player);
  void OnPlayerLeave(CGameObject* player);
  void OnSoldierEnter(CGameObject* soldier);
  void OnSoldierLeave(CGameObject* soldier);

  // The current state's own transition, past the approval: the network layer's accepted
  // request, which it announced already.
  void ApplyTransition(MPBombState* next, CGameObject* actor, int32_t reason);

  // An explosion at the node, with the instigator stored in it.
  void Explode(CGameObject* instigator);
  // A leaver leaves the lists and, when he acts, the actor.
  void ForgetPlayer(const CGameObject* player);

  // --- queries ---
  // The attacking team (1 Allied, 2 Axis).
  int32_t GetTeam() const { return static_cast<int32_t>(data_->team); }
  bool IsArmedState() const { return current_ == &data_->armed; }
  bool IsDefusingState() const { return current_ == &data_->defusing; }
  float GetFuseElapsed() const { return data_->fuseElapsed; }
  void GetPosition(RQ::Vector3* out) const;

  MPBombData& Data() const { return *data_; }
  MPBombState* CurrentState() const { return current_; }
  ScriptObject* Node() const { return node_; }
  CGameObject& GameObjectPart() { return scenePart_; }
  int32_t LastBombSpawnIndex() const { return lastBombSpawnIndex_; }

  static const StateDef kAllStates;
  static const StateDef kInactive;
  static const StateDef kReady;
  static const StateDef kComplete;

  static MPBomb* FromOwner(void* owner) {
    return static_cast<MPBomb*>(CStateMachineEntity::FromOwner(owner));
  }

 protected:
  static GameModeServices& Services() { return CurrentGameModeServices(); }
  // What the last lay of this target left on the ground (null: no pick-up could be had) and
  // where.
  SpawnedSlot* LastLaidSlot() const { return lastLaid_; }
  const RQ::Vector3& LastLaidAt() const { return lastLaidAt_; }
  void ForgetLastLaid() { lastLaid_ = nullptr; }

 private:
  // Snaps, spawns the pick-up and records it with the bomb mode.
  void Lay(const RQ::Vector3& at, bool networkForced);
  RQ::Vector3 SnapToGround(const RQ::Vector3& at) const;

  ScenePart scenePart_;
  ScriptObject* node_;
  MPBombData* data_;
  MPBombState* current_;
  int32_t lastBombSpawnIndex_ = -1;
  bool warnedNoStart_ = false;
  SpawnedSlot* lastLaid_ = nullptr;
  RQ::Vector3 lastLaidAt_;
};

// The node-type factory: op 0 creates (a third target is refused), op 1 clears the targets
// and deletes the node's first component.
bool MPBomb_Factory(ScriptObject* node, uint32_t typeHash, int32_t operation, uintptr_t reserved);
// The record and the target, stored in the map and queued into the scene; null when no
// target could be made (the record is freed).
MPBomb* MPBomb_Create(ScriptObject* node, const char* name, uint32_t team, float armTicks,
                      float fuseTicks, float roundEndTicks, bool carried);

// The node's entry in its team's objective list: its id, else one made of its place in the
// world, so that two targets without ids are not one objective.
uint32_t BombObjectiveIdOf(const ScriptObject* node);

// --- registries ---
// The target list (entries 0 and 1) and the number of targets in the map.
int32_t BombTargetCount();
MPBomb* BombTargetAt(int32_t index);
int32_t BombTargetMapSize();
void ClearBombTargetList();
// The target whose explosion or defusal ends the round; null while none.
MPBomb* DecidingBombTarget();
void SetDecidingBombTarget(MPBomb* target);
// Clears the deciding target and empties the map.
void ClearBombTargets();
// The target that handed the carried bomb out; null while none did.
MPBomb* ActiveBombCarrierTarget();
void SetActiveBombCarrierTarget(MPBomb* target);
// Only when it is the active one: a second target's end leaves the live one standing.
void ClearActiveBombCarrierTarget(const MPBomb* target);
// A leaver leaves every target.
void BombTargets_ForgetPlayer(const CGameObject* player);
// The avatar's give-up: its carried bomb falls under it (through the carrier target).
void BombTargets_DropFromPlayer(CGameObject* player);

// A soldier carries its own bomb flag; another object that stands for one (the AI's lists may
// hold such) is held here, weakly, one at a time.
bool Soldier_HasBomb(const CGameObject* soldier);
void Soldier_SetBombCarrier(CGameObject* soldier, bool on);
