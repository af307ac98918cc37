/*
 * Builds bomb targets from level nodes and moves the bomb between players, soldiers and the
 * ground. MPBomb_Factory creates a target, enters its first state and lists it; the level start
 * message then activates it, which may hand the bomb to a carrier or lay it at a team start. Enter
 * and leave events and Update go to the state in current_, and the state each call returns becomes
 * the new current_. The map, list and pointers at file level are shared by the targets, so a
 * target must be taken out of them before its data is deleted.
 */
#include "logic/mp_bomb.h"

#include <cstdio>
#include <map>
#include <new>

#include "engine/random.h"
#include "logic/bomb_mode.h"
#include "logic/net_objective_makers.h"
#include "object/data/world_entry.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/spawning/spawned_objects.h"
#include "platform/print.h"
#include "player/character/soldier.h"
#include "player/player_interface.h"
#include "player/soldier_spawner.h"

namespace {

// The map is filled by MPBomb_Create and the list by MPBomb_Factory, so a target made by a direct
// MPBomb_Create call is in the map alone. Neither owns its targets.
std::map<const ScriptObject*, MPBomb*> gBombTargetMap;
MPBomb* gBombTargetList[kBombTargetCapacity] = {nullptr, nullptr};
int32_t gBombTargetListCount = 0;
// While set, only this target's Update steps its state.
MPBomb* gDecidingBombTarget = nullptr;
MPBomb* gActiveBombCarrierTarget = nullptr;
bool gWarnedThirdTarget = false;
// Used just for carriers whose AsSoldier gives null; a real CSoldier keeps its own flag. One
// reference means one such carrier at a time.
CWeakRef<CGameObject> gSoldierBombCarrier;

// The game object behind an event's script object; null for a dead record or none.
CGameObject* BombEventObject(const CMessage& message) {
  // The record's liveness is tested before its handle is read, since an event can name an object
  // that has died meanwhile. A subject that is not a game object also ends as null, through the
  // dynamic_cast.
  ScriptObject* record = Node_EventObject(message);
  if (record == nullptr || !ScriptObject_IsLive(record)) return nullptr;
  const CObjectHandle handle(record->m_handle);
  return dynamic_cast<CGameObject*>(handle.Subject());
}

void BombActivated(void* owner, const CMessage&, const StateTransition&) {
  MPBomb::FromOwner(owner)->OnActivated();
}
// Objects of another kind are dropped here, so the states receive only players through this path
// and only soldiers through the soldier adapters.
void BombPlayerEnter(void* owner, const CMessage& message, const StateTransition&) {
  CGameObject* object = BombEventObject(message);
  if (object != nullptr && object->AsPlayerBase() != nullptr) {
    MPBomb::FromOwner(owner)->OnPlayerEnter(object);
  }
}
void BombPlayerLeave(void* owner, const CMessage& message, const StateTransition&) {
  CGameObject* object = BombEventObject(message);
  if (object != nullptr && object->AsPlayerBase() != nullptr) {
    MPBomb::FromOwner(owner)->OnPlayerLeave(object);
  }
}
void BombSoldierEnter(void* owner, const CMessage& message, const StateTransition&) {
  CGameObject* object = BombEventObject(message);
  if (object != nullptr && object->AsSoldier() != nullptr) {
    MPBomb::FromOwner(owner)->OnSoldierEnter(object);
  }
}
void BombSoldierLeave(void* owner, const CMessage& message, const StateTransition&) {
  CGameObject* object = BombEventObject(message);
  if (object != nullptr && object->AsSoldier() != nullptr) {
    MPBomb::FromOwner(owner)->OnSoldierLeave(object);
  }
}

const StateTransition kBombAllRows[] = {
    {kKillMessage, nullptr, &MPBomb::kComplete, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Enter and leave events have no row before the level start, so they do not reach the states until
// the target is Ready.
const StateTransition kBombInactiveRows[] = {
    {kLevelStartMessage, nullptr, &MPBomb::kReady, BombActivated, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kBombReadyRows[] = {
    {kPlayerEnterEvent, nullptr, &MPBomb::kReady, BombPlayerEnter, 0},
    {kPlayerLeaveEvent, nullptr, &MPBomb::kReady, BombPlayerLeave, 0},
    {kCharacterEnterEvent, nullptr, &MPBomb::kReady, BombSoldierEnter, 0},
    {kCharacterLeaveEvent, nullptr, &MPBomb::kReady, BombSoldierLeave, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

PlayerInterface* PlayerOf(CGameObject* object) {
  return object != nullptr ? object->AsPlayerInterface() : nullptr;
}

// Removes each trace of the target from the shared variables. The list is closed up in order:
// forgetting A in {A, B} leaves {B, null} with a count of 1, so indexes below the count stay
// non-null.
void ForgetTarget(const MPBomb* target) {
  for (auto it = gBombTargetMap.begin(); it != gBombTargetMap.end();) {
    // erase returns the following iterator; stepping on from the erased one would be undefined.
    it = it->second == target ? gBombTargetMap.erase(it) : std::next(it);
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < gBombTargetListCount; ++i) {
    if (gBombTargetList[i] != target) gBombTargetList[kept++] = gBombTargetList[i];
  }
  for (int32_t i = kept; i < kBombTargetCapacity; ++i) gBombTargetList[i] = nullptr;
  gBombTargetListCount = kept;
  if (gDecidingBombTarget == target) gDecidingBombTarget = nullptr;
  ClearActiveBombCarrierTarget(target);
}

}  // namespace

uint32_t BombObjectiveIdOf(const ScriptObject* node) {
  const WorldEntry* entry = node != nullptr ? node->m_pInstance : nullptr;
  if (entry == nullptr) return 0;
  if (entry->GetId() != 0) return static_cast<uint32_t>(entry->GetId());
  // An entry without an id gets its index with the top bit set, which keeps it apart from small
  // ordinary ids: index 5 gives 0x80000005. A result of 0 means there is no entry.
  return 0x80000000u | static_cast<uint32_t>(entry - World_Begin());
}

// These states only decide which messages reach the target. The bomb's own progress is the
// separate MPBombState chain in current_, which Update goes on stepping whatever state this
// machine is in.
const StateDef MPBomb::kAllStates = {"AllStates", nullptr, kBombAllRows, nullptr, nullptr, 0};
const StateDef MPBomb::kInactive = {"Inactive", &MPBomb::kAllStates, kBombInactiveRows, nullptr,
                                    nullptr, 0};
const StateDef MPBomb::kReady = {"Ready", &MPBomb::kAllStates, kBombReadyRows, nullptr, nullptr,
                                 0};
const StateDef MPBomb::kComplete = {"Complete", nullptr, nullptr, nullptr, nullptr, 0};

MPBombData::MPBombData()
    : unarmed(*this), arming(*this), armed(*this), defusing(*this), exploded(*this),
      defused(*this) {}

void MPBombData::Add(CWeakRef<CGameObject>* list, int32_t size, CGameObject* object) {
  // The whole list is searched for a duplicate first, because a free slot can lie ahead of the
  // object's existing entry. A slot whose weak reference has expired counts as free, and a full
  // list leaves the object out without notice.
  if (object == nullptr || Contains(list, size, object)) return;
  for (int32_t i = 0; i < size; ++i) {
    if (list[i].get() == nullptr) {
      list[i] = object;
      return;
    }
  }
}

// The slot is emptied in place and the others do not move, so readers must expect gaps.
void MPBombData::Remove(CWeakRef<CGameObject>* list, int32_t size, const CGameObject* object) {
  if (object == nullptr) return;
  for (int32_t i = 0; i < size; ++i) {
    if (list[i].get() == object) list[i] = nullptr;
  }
}

bool MPBombData::Contains(const CWeakRef<CGameObject>* list, int32_t size,
                          const CGameObject* object) {
  // A null object would otherwise match the first empty slot and be reported as present.
  if (object == nullptr) return false;
  for (int32_t i = 0; i < size; ++i) {
    if (list[i].get() == object) return true;
  }
  return false;
}

void MPBomb::ScenePart::Update(float dt) { bomb_.Update(dt); }
CEventReceiver* MPBomb::ScenePart::GetEventReceiver() { return &bomb_.GetReceiver(); }
ScriptObject* MPBomb::ScenePart::GetScriptObjectRef() { return bomb_.Node(); }

// The target takes over data, and current_ points at a state inside it, so data must live as long
// as the target. Merely building a target also switches the services to the bomb-target mode code.
MPBomb::MPBomb(ScriptObject* node, MPBombData* data)
    : scenePart_(*this), node_(node), data_(data), current_(&data->unarmed) {
  data_->target = this;
  Attach(node, &kInactive);
  Services().SetGameMode(kGameModeCodeBombTarget);
}

// The shared pointers go first, then the data that holds the states.
MPBomb::~MPBomb() {
  ForgetTarget(this);
  delete data_;
}

void MPBomb::Update(float ticks) {
  // While one target is deciding, the others stand still, including any timing their states do in
  // Step.
  if (gDecidingBombTarget != nullptr && gDecidingBombTarget != this) return;
  current_ = current_->Step(ticks);
}

MPBombState* MPBomb::ApproveTransition(MPBombState* next, CGameObject*, int32_t) { return next; }

void MPBomb::DropFromPlayer(CGameObject* player) {
  PlayerInterface* p = PlayerOf(player);
  if (p == nullptr) return;
  // Cleared first: a death after a kill gives the bomb up once.
  p->SetBombCarrier(false);
  RQ::Vector3 at(0.0f, 0.0f, 0.0f);
  player->GetPosition(at);
  Lay(at, true);
}

void MPBomb::DropFromSoldier(CGameObject* soldier) {
  if (soldier == nullptr) return;
  Soldier_SetBombCarrier(soldier, false);
  RQ::Vector3 at(0.0f, 0.0f, 0.0f);
  if (CSoldier* s = soldier->AsSoldier()) {
    // The fourth row of the matrix holds the position, the same place Lay writes it to.
    at = s->GetWorldMatrix().Row(3);
  } else {
    soldier->GetPosition(at);
  }
  Lay(at, false);
}

void MPBomb::OnPickedUpBySoldier(CGameObject* soldier) {
  // -1 records that the bomb no longer lies at a numbered team start.
  lastBombSpawnIndex_ = -1;
  Soldier_SetBombCarrier(soldier, true);
  if (MPGameModeBomb* mode = BombGameMode()) mode->ClearLaidBomb();
}

void MPBomb::OnPickedUpByPlayer(CGameObject* player) {
  lastBombSpawnIndex_ = -1;
  PlayerInterface* p = PlayerOf(player);
  if (p != nullptr) p->SetBombCarrier(true);
  if (MPGameModeBomb* mode = BombGameMode()) mode->ClearLaidBomb();
  if (p != nullptr) {
    if (CGameObject* camera = p->GetCamera()) Services().ShowPlayerText(camera, "Bomb_YouHaveMsg");
  }
}

// Without a start position the bomb stays unlaid and lastBombSpawnIndex_ keeps its old value; the
// alert appears once per target.
void MPBomb::LayAtTeamSpawn(int32_t team) {
  int32_t index = -1;
  RQ::Vector3 at(0.0f, 0.0f, 0.0f);
  if (!Services().TeamStartPosition(team, &index, &at)) {
    if (!warnedNoStart_) {
      warnedNoStart_ = true;
      PRINT_alert("WARNING: bomb target %s: team %d has no start; the bomb is not laid\n",
                  data_->name, team);
    }
    return;
  }
  lastBombSpawnIndex_ = index;
  Lay(at, true);
}

CGameObject* MPBomb::GetActor() const { return data_->actor.get(); }
void MPBomb::OnDisarmed(int32_t) {}
void MPBomb::OnFuseTick(float) {}

void MPBomb::GiveToRandomTeamPlayer() {
  GameModeServices& services = Services();
  PlayerInterface* candidates[kBombPlayersInRange];
  int32_t count = 0;
  // The loop also ends when the candidate array is full, so players in later slots are then left
  // out of the draw.
  for (int32_t slot = 0; slot < services.ScenePlayerCount() && count < kBombPlayersInRange;
       ++slot) {
    PlayerInterface* p = PlayerOf(services.ScenePlayer(slot));
    if (p != nullptr && p->GetTeam() == GetTeam()) candidates[count++] = p;
  }
  // Must return before the draw, as an empty candidate list has no entry to pick.
  if (count == 0) {
    // Nobody of the team (an Axis target among Allied players): laid as the other branch lays it.
    LayAtTeamSpawn(kGameModeTeamAllied);
    return;
  }
  candidates[RandomRange(0, count)]->SetBombCarrier(true);
}

void MPBomb::GiveToRandomAlliedSoldier() {
  GameModeServices& services = Services();
  const int32_t count = services.SoldierCount(kGameModeTeamAllied);
  // With no soldier nobody receives the bomb; Activate therefore checks the count before choosing
  // this branch.
  if (count <= 0) return;
  Soldier_SetBombCarrier(services.SoldierAt(kGameModeTeamAllied, RandomRange(0, count)), true);
}

void MPBomb::OnActivated() {
  Activate();
  Message_SendToGroup(kEnableMessage, node_, 0, 0, kBombPropStateGroup);
}

void MPBomb::Activate() {
  GameModeServices& services = Services();
  const int32_t count = services.AddTeamObjective(GetTeam(), BombObjectiveIdOf(node_));
  // Only a target flagged as carried whose objective brings the count to 1 goes on. If a second
  // target of the same team gets 2, it stops here, so the bomb is not handed out twice.
  if (count != 1 || data_->carried == 0) return;
  // TODO(pending): the local player has no bomb-team field yet to set here (the spawn and
  // placement built none); a hosted game has no local player to set it on.
  SetActiveBombCarrierTarget(this);
  // In a networked game the bomb goes straight to a player only when an Allied player is present
  // and the round is not idle; otherwise it waits at the Allied start.
  if (services.IsNetworked()) {
    bool allied = false;
    for (int32_t slot = 0; slot < services.ScenePlayerCount() && !allied; ++slot) {
      const PlayerInterface* p = PlayerOf(services.ScenePlayer(slot));
      allied = p != nullptr && p->GetTeam() == kGameModeTeamAllied;
    }
    if (allied && !services.IsRoundIdle()) {
      GiveToRandomTeamPlayer();
    } else {
      LayAtTeamSpawn(kGameModeTeamAllied);
    }
    return;
  }
  const PlayerInterface* first = PlayerOf(services.ScenePlayer(0));
  const bool soldiers = services.SoldierCount(kGameModeTeamAllied) > 0;
  if (first != nullptr && first->GetTeam() == GetTeam()) {
    // A draw below 0.5 favours a soldier, but only if there is one: 0.3 without soldiers still
    // gives the bomb to a player. The number is drawn before soldiers is looked at, so the random
    // sequence advances either way.
    if (RandomRangeFloat(0.0f, 1.0f) < 0.5f && soldiers) {
      GiveToRandomAlliedSoldier();
    } else {
      GiveToRandomTeamPlayer();
    }
  } else if (soldiers) {
    GiveToRandomAlliedSoldier();
  } else {
    LayAtTeamSpawn(kGameModeTeamAllied);
  }
}

void MPBomb::OnPlayerEnter(CGameObject* player) { current_ = current_->OnPlayerEnter(player); }
void MPBomb::OnPlayerLeave(CGameObject* player) { current_ = current_->OnPlayerLeave(player); }
void MPBomb::OnSoldierEnter(CGameObject* soldier) { current_ = current_->OnSoldierEnter(soldier); }
void MPBomb::OnSoldierLeave(CGameObject* soldier) { current_ = current_->OnSoldierLeave(soldier); }

void MPBomb::ApplyTransition(MPBombState* next, CGameObject* actor, int32_t reason) {
  // A null next means no change. Otherwise the current state carries out the move and its return
  // value, not next itself, becomes current_.
  if (next != nullptr) current_ = current_->Transition(next, actor, reason);
}

void MPBomb::Explode(CGameObject* instigator) {
  RQ::Vector3 at(0.0f, 0.0f, 0.0f);
  GetPosition(&at);
  const FlexPropHandle properties = Node_Properties(node_);
  Services().ApplyExplosion(at, kBombExplosionClass,
                            FlexProp_GetFloat(properties, kBombPropExplosionRadius),
                            FlexProp_GetFloat(properties, kBombPropExplosionStrength), instigator);
}

// The object may be in either list or be the actor, so all three are cleared; calling this again
// for the same player changes nothing.
void MPBomb::ForgetPlayer(const CGameObject* player) {
  MPBombData::Remove(data_->players, kBombPlayersInRange, player);
  MPBombData::Remove(data_->soldiers, kBombSoldiersInRange, player);
  if (data_->actor.get() == player) data_->actor = nullptr;
}

void MPBomb::GetPosition(RQ::Vector3* out) const {
  const WorldEntry* entry = node_ != nullptr ? node_->m_pInstance : nullptr;
  if (entry != nullptr) {
    entry->GetPosition(out);
  } else {
    // A target without a level instance reports the origin, and Explode would take place there.
    out->Set(0.0f, 0.0f, 0.0f);
  }
}

// The ray runs down the z axis from above the point, so a point slightly under the floor still
// finds it. A miss returns the point unchanged; a hit is lifted by kBombLaidRaise.
RQ::Vector3 MPBomb::SnapToGround(const RQ::Vector3& at) const {
  const RQ::Vector3 from(at.x, at.y, at.z + kBombRayAbove);
  const RQ::Vector3 to(at.x, at.y, at.z - kBombRayBelow);
  RQ::Vector3 hit;
  if (!Services().CastGroundRay(from, to, kGroundLayerBomb, &hit)) return at;
  return RQ::Vector3(hit.x, hit.y, hit.z + kBombLaidRaise);
}

// Common end of each drop and spawn. The snapped point, not the requested one, is what gets
// spawned, remembered and reported to the mode.
void MPBomb::Lay(const RQ::Vector3& at, bool networkForced) {
  const RQ::Vector3 point = SnapToGround(at);
  RQ::Matrix4 placement;
  // Only the translation is filled in after this, so the bomb is laid without rotation, whatever
  // way its carrier faced.
  placement.Identity();
  placement.m[12] = point.x;
  placement.m[13] = point.y;
  placement.m[14] = point.z;
  SpawnedSlot* slot = Services().SpawnBombPickup(placement, networkForced);
  lastLaid_ = slot;
  lastLaidAt_ = point;
  if (MPGameModeBomb* mode = BombGameMode()) mode->SetBombPosition(point, slot);
}

bool MPBomb_Factory(ScriptObject* node, uint32_t, int32_t operation, uintptr_t) {
  CComponentHolder* holder = node != nullptr ? node->m_pHolder : nullptr;
  if (holder == nullptr) return true;
  if (operation == kFactoryCreate) {
    // Checked before anything is created, so a surplus target enters neither the map nor the
    // scene.
    if (gBombTargetListCount >= kBombTargetCapacity) {
      // The mode, the AI and the snapshot read two targets.
      if (!gWarnedThirdTarget) {
        gWarnedThirdTarget = true;
        PRINT_alert("WARNING: a level has more than %d bomb targets; the others are ignored\n",
                    kBombTargetCapacity);
      }
      // The null entry stands for a target that was not made; release reads it back and deletes
      // nothing.
      holder->Append(nullptr);
      return true;
    }
    const FlexPropHandle properties = Node_Properties(node);
    MPBomb* target = MPBomb_Create(
        node, FlexProp_GetString(properties, kBombPropName),
        FlexProp_GetUInt(properties, kBombPropTeam),
        Node_SecondsToTicks(FlexProp_GetFloat(properties, kBombPropArmSeconds)),
        Node_SecondsToTicks(FlexProp_GetFloat(properties, kBombPropFuseSeconds)),
        Node_SecondsToTicks(FlexProp_GetFloat(properties, kBombPropRoundEndSeconds)),
        FlexProp_GetBool(properties, kBombPropCarried));
    if (target == nullptr) {
      holder->Append(nullptr);
      return true;
    }
    // The constructor only points current_ at the unarmed state; its Enter runs here, when the
    // target is complete and in the map.
    target->CurrentState()->Enter();
    holder->Append(target->ComponentPart());
    gBombTargetList[gBombTargetListCount++] = target;
  } else if (operation == kFactoryRelease) {
    // Empties the map for all targets, not just this node's. The list entry goes later, when the
    // delete below runs the destructor and its ForgetTarget.
    ClearBombTargets();
    CEventReceiver* component = holder->Get(0);
    if (component != nullptr) delete CStateMachineEntity::FromComponent(component);
  }
  return true;
}

// Returns null when memory or the network maker fails. On success the target owns its data, the
// map knows it by node, and its scene part is queued.
MPBomb* MPBomb_Create(ScriptObject* node, const char* name, uint32_t team, float armTicks,
                      float fuseTicks, float roundEndTicks, bool carried) {
  auto* data = new (std::nothrow) MPBombData();
  if (data == nullptr) return nullptr;
  if (name != nullptr && name[0] != '\0') {
    // The name is stored in brackets, "A" as "(A)", and cut to the buffer's size if too long.
    std::snprintf(data->name, sizeof data->name, "(%s)", name);
  }
  data->node = node;
  data->team = team;
  // Team 1 is set against 2, and any other value against 1.
  data->otherTeam = team == 1 ? 2u : 1u;
  // Taken before this target enters the map, so the first gets 0 and the second 1.
  data->targetIndex = static_cast<uint32_t>(gBombTargetMap.size());
  data->armTime = armTicks;
  data->fuseLength = fuseTicks;
  data->roundEndDelay = roundEndTicks;
  data->carried = carried ? 1 : 0;
  const FlexPropHandle properties = Node_Properties(node);
  const char* model = FlexProp_GetString(properties, kBombPropModel);
  if (model != nullptr && model[0] != '\0' && node != nullptr && node->m_pInstance != nullptr) {
    Spawner_HandleMessage(node->m_pInstance, kBombSpawnMessage, FileBaseNameHash(model));
  }
  data->scoreValue = FlexProp_GetInt(properties, kBombPropScoreValue);
  const NetObjectiveMakers& makers = InstalledNetObjectiveMakers();
  // The installed maker is used only in a networked game; without one, a plain MPBomb serves there
  // too.
  MPBomb* target = CurrentGameModeServices().IsNetworked() && makers.bombTarget != nullptr
                       ? makers.bombTarget(node, data)
                       : new (std::nothrow) MPBomb(node, data);
  if (target == nullptr) {
    // No target took the data over, so it is freed here; a maker that returns null must therefore
    // not have deleted it.
    delete data;
    return nullptr;
  }
  gBombTargetMap[node] = target;
  CurrentGameModeServices().QueueIntoScene(&target->GameObjectPart());
  return target;
}

int32_t BombTargetCount() { return gBombTargetListCount; }
MPBomb* BombTargetAt(int32_t index) {
  return index >= 0 && index < gBombTargetListCount ? gBombTargetList[index] : nullptr;
}
int32_t BombTargetMapSize() { return static_cast<int32_t>(gBombTargetMap.size()); }
void ClearBombTargetList() {
  gBombTargetList[0] = gBombTargetList[1] = nullptr;
  gBombTargetListCount = 0;
}
MPBomb* DecidingBombTarget() { return gDecidingBombTarget; }
void SetDecidingBombTarget(MPBomb* target) { gDecidingBombTarget = target; }
// Forgets targets without deleting them. The list and the active carrier target are untouched;
// those are cleared by ClearBombTargetList and ClearActiveBombCarrierTarget.
void ClearBombTargets() {
  gDecidingBombTarget = nullptr;
  gBombTargetMap.clear();
  gWarnedThirdTarget = false;
}

MPBomb* ActiveBombCarrierTarget() { return gActiveBombCarrierTarget; }
void SetActiveBombCarrierTarget(MPBomb* target) { gActiveBombCarrierTarget = target; }
// The comparison keeps one target's destruction from taking the role away from another.
void ClearActiveBombCarrierTarget(const MPBomb* target) {
  if (gActiveBombCarrierTarget == target) gActiveBombCarrierTarget = nullptr;
}

void BombTargets_ForgetPlayer(const CGameObject* player) {
  if (player == nullptr) return;
  // Both containers are walked because either can hold a target the other lacks, for instance
  // after ClearBombTargets has emptied the map. A target in both is visited twice without further
  // effect.
  for (auto& [node, target] : gBombTargetMap) target->ForgetPlayer(player);
  for (int32_t i = 0; i < gBombTargetListCount; ++i) gBombTargetList[i]->ForgetPlayer(player);
}

void BombTargets_DropFromPlayer(CGameObject* player) {
  PlayerInterface* p = PlayerOf(player);
  if (p == nullptr || !p->HasBomb()) return;
  // The active target lays the bomb where the player stands; with none set, he just loses the
  // carrier flag and nothing is laid.
  if (MPBomb* target = ActiveBombCarrierTarget()) {
    target->DropFromPlayer(player);
  } else {
    p->SetBombCarrier(false);
  }
}

bool Soldier_HasBomb(const CGameObject* soldier) {
  if (soldier == nullptr) return false;
  if (const CSoldier* s = soldier->AsSoldier()) return s->HasBomb();
  return gSoldierBombCarrier.get() == soldier;
}

void Soldier_SetBombCarrier(CGameObject* soldier, bool on) {
  if (soldier == nullptr) return;
  if (CSoldier* s = soldier->AsSoldier()) {
    s->SetBombCarrier(on);
    return;
  }
  if (on) {
    gSoldierBombCarrier = soldier;
  } else if (gSoldierBombCarrier.get() == soldier) {
    gSoldierBombCarrier = nullptr;
  }
}
