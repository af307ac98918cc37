/*
 * Runs capture the flag as a two-state machine: level start finds each team's flag spawn and puts
 * the flags out, after which the base triggers report who enters and leaves. Everything turns on
 * two flag records, index 0 for the Allied flag and 1 for the Axis flag, which hold a flag's home,
 * pick-up slot, carrier and timers. Pick-ups, drops, returns and captures rewrite these records
 * and enable or disable the bases to match. Update must be called regularly, since it runs a
 * dropped flag's timers and lets nearby soldiers take it.
 */
#include "logic/ctf_mode.h"

#include "logic/carried_modes.h"
#include "logic/flag_capture_trigger.h"
#include "logic/hills_mode.h"
#include "logic/hold_zone_mode.h"
#include "logic/marked_player_mode.h"
#include "logic/mp_bomb.h"
#include "logic/broadcast_zone.h"
#include "logic/resupply_area.h"
#include "object/data/world_entry.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/spawning/spawned_objects.h"
#include "platform/print.h"
#include "player/character/soldier.h"
#include "player/player_interface.h"

namespace {

void CtfSetUp(void* owner, const CMessage&, const StateTransition&) {
  MPGameModeCTF::FromOwner(owner)->SetUp();
}
void CtfBaseEntered(void* owner, const CMessage& message, const StateTransition&) {
  MPGameModeCTF::FromOwner(owner)->OnBaseEntered(message);
}
void CtfBaseLeft(void* owner, const CMessage& message, const StateTransition&) {
  MPGameModeCTF::FromOwner(owner)->OnBaseLeft(message);
}

// Ready has no level-start row, so set-up runs once, on the way out of Inactive; base messages
// arriving earlier find no row.
const StateTransition kCtfInactiveRows[] = {
    {kLevelStartMessage, nullptr, &MPGameModeCTF::kReady, CtfSetUp, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kCtfReadyRows[] = {
    {kTriggerMessage, nullptr, &MPGameModeCTF::kReady, CtfBaseEntered, 0},
    {kStopMessage, nullptr, &MPGameModeCTF::kReady, CtfBaseLeft, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// The game object behind a script object; null for a dead record or one of no game object.
CGameObject* CtfGameObjectOf(const ScriptObject* record) {
  // The handle is read only after the live test. The cast below gives null when the subject is
  // some other kind of object.
  if (record == nullptr || !ScriptObject_IsLive(record)) return nullptr;
  const CObjectHandle handle(record->m_handle);
  return dynamic_cast<CGameObject*>(handle.Subject());
}

PlayerInterface* CtfPlayerOf(CGameObject* object) {
  return object != nullptr ? object->AsPlayerInterface() : nullptr;
}

CSoldier* CtfSoldierOf(CGameObject* object) {
  return object != nullptr ? object->AsSoldier() : nullptr;
}

// Gives 0 for null or for anything but a soldier; 0 stands for no team throughout this code, so it
// matches neither side.
int32_t CtfSoldierSide(CGameObject* object) {
  CSoldier* soldier = CtfSoldierOf(object);
  return soldier != nullptr ? soldier->AI().GetTeam() : 0;
}

bool CtfSoldierAlive(CGameObject* object) {
  CSoldier* soldier = CtfSoldierOf(object);
  return soldier != nullptr && !soldier->AI().IsDead();
}

// A soldier's position is its world position (the feet, near a flag on the ground), not the
// middle of its proxy.
RQ::Vector3 CtfPositionOf(const CGameObject* object) {
  RQ::Vector3 at(0.0f, 0.0f, 0.0f);
  if (object == nullptr) return at;
  if (const CSoldier* soldier = object->AsSoldier()) return soldier->FootPosition();
  object->GetPosition(at);
  return at;
}

// Compares squared distances, which saves a square root: an offset of (3, 4, 0) tests 25 against
// the limit. A point exactly at the limit is not near.
bool CtfNear(const RQ::Vector3& a, const RQ::Vector3& b) {
  const RQ::Vector3 d(a.x - b.x, a.y - b.y, a.z - b.z);
  return d.x * d.x + d.y * d.y + d.z * d.z < kCtfNearSquared;
}

// The trigger that sent a base message and the object it names.
struct CtfBaseEvent {
  ScriptObject* trigger = nullptr;
  CGameObject* object = nullptr;
};

// A message that carries no object message, or names no live game object, leaves the object null,
// and both base handlers then return without touching a flag.
CtfBaseEvent CtfBaseEventOf(const CMessage& message) {
  CtfBaseEvent event;
  const CObjectMessage* m = message.GetObjectMessage();
  if (m == nullptr) return event;
  event.trigger = m->m_sender;
  // The word is the entering object's script object; it is read only once known live.
  auto* record = reinterpret_cast<ScriptObject*>(m->m_param1);
  event.object = CtfGameObjectOf(record);
  return event;
}

}  // namespace

const StateDef MPGameModeCTF::kInactive = {"Inactive", nullptr, kCtfInactiveRows, nullptr, nullptr,
                                           0};
const StateDef MPGameModeCTF::kReady = {"Ready", nullptr, kCtfReadyRows, nullptr, nullptr, 0};

// Every kind but the Allied one gives Axis, so a caller with an unchecked number must test it
// first, as CarriedFlagTeamOfPlayer does.
int32_t FlagTeamOfKind(int32_t kind) {
  return kind == kCtfAlliedFlagKind ? kGameModeTeamAllied : kGameModeTeamAxis;
}

MPGameModeCTF* CurrentCtfMode() { return dynamic_cast<MPGameModeCTF*>(CurrentGameMode()); }

// Clears a player out of every mode and trigger that may remember him, whichever mode is running.
// The player must still be a valid object here, since the last step asks him for his script
// object.
void GameModes_ForgetPlayer(CGameObject* player) {
  if (player == nullptr) return;
  if (MPGameModeCTF* ctf = CurrentCtfMode()) ctf->ForgetPlayer(player);
  BombTargets_ForgetPlayer(player);
  if (MPGameModeMarkedPlayer* marked = MarkedPlayerGameMode()) marked->ForgetPlayer(player);
  MPFlagCaptureTrigger::ForgetPlayerEverywhere(player);
  if (MPGameModeHoldZone* hold = CurrentHoldZoneMode()) hold->ForgetPlayer(player);
  if (MPGameModeHills* hills = HillsGameMode()) hills->ForgetPlayer(player);
  if (MPCarriedObjectiveMode* carried = CurrentCarriedObjectiveMode()) carried->ForgetPlayer(player);
  CResupplyArea::ForgetPlayerEverywhere(player);
  BroadcastZone::ForgetEverywhere(player->GetScriptObjectRef());
}

MPGameModeCTF::MPGameModeCTF(ScriptObject* object) : MPGameMode(object) {
  const FlexPropHandle properties = Node_Properties(object);
  const FlexPropList* allied = Node_GetList(object, kCtfPropAlliedBase);
  const FlexPropList* axis = Node_GetList(object, kCtfPropAxisBase);
  // Only the first id of each list counts as the base. An empty list leaves the base unset, and
  // the code reads a base of 0 as none: no messages are sent to it and no trigger matches it.
  if (!Node_ListIsEmpty(allied)) alliedBase_ = allied->ids[0];
  if (!Node_ListIsEmpty(axis)) axisBase_ = axis->ids[0];
  noAutoFlags_ = FlexProp_GetBool(properties, kCtfPropNoAutoFlags) ? 1 : 0;
  reminderPeriod_ = FlexProp_GetInt(properties, kCtfPropReminderPeriod);
  ReadScoreLimit(kCtfPropScoreLimit);
  Start(&kInactive);
  SetActiveCarriedObjective(this);
  SetActiveFlagModeJoinView(this);
}

MPGameModeCTF::~MPGameModeCTF() { ClearActiveCarriedObjective(this); }

void MPGameModeCTF::SendToBase(uint32_t messageId, int32_t team) {
  const uint32_t base = BaseOf(team);
  if (base == 0) return;
  Message_SendToObject(messageId, base, LevelObject(), 0, 0, 0);
}

// Returns the team's pick-up only while the remembered slot still holds it; callers must expect
// null after the slot was freed or reused.
SpawnedSlot* MPGameModeCTF::FlagPickup(int32_t team) const {
  const Flag& flag = Of(team);
  SpawnedSlot* slot = flag.pickup;
  // The raw object: a slot given to another object since is not ours.
  if (slot == nullptr || !slot->InUse() || slot->object == nullptr ||
      slot->object != flag.pickupObject ||
      slot->description.category != static_cast<uint32_t>(KindOfTeam(team))) {
    return nullptr;
  }
  return slot;
}

void MPGameModeCTF::SetAlliedPickup(void* slot) {
  auto* s = static_cast<SpawnedSlot*>(slot);
  flags_[0].pickup = s;
  // The object is remembered beside the slot so that FlagPickup can later tell whether the slot
  // still holds the same flag.
  flags_[0].pickupObject = s != nullptr ? s->object : nullptr;
}

void MPGameModeCTF::SetAxisPickup(void* slot) {
  auto* s = static_cast<SpawnedSlot*>(slot);
  flags_[1].pickup = s;
  flags_[1].pickupObject = s != nullptr ? s->object : nullptr;
}

// Forgets the slot without releasing what lies in it; DestroyFlagObject is the one that releases
// the pick-up.
void MPGameModeCTF::ClearPickup(int32_t team) {
  // Through the live interface, as the pool reports its slots.
  MPCarriedObjective* objective = ActiveCarriedObjective();
  if (objective == nullptr) objective = this;
  if (team == kGameModeTeamAllied) {
    objective->SetAlliedPickup(nullptr);
  } else {
    objective->SetAxisPickup(nullptr);
  }
}

// Gives the team whose flag the player carries, not the player's own team, and 0 for none. The
// carrier mark is tested first because the state word is not cleared when a flag is captured or
// dropped.
int32_t MPGameModeCTF::CarriedFlagTeamOfPlayer(PlayerInterface* player) const {
  if (player == nullptr || !player->IsFlagCarrier()) return 0;
  const uint32_t kind = player->GetGameStateWord();
  if (kind != static_cast<uint32_t>(kCtfAlliedFlagKind) &&
      kind != static_cast<uint32_t>(kCtfAxisFlagKind)) {
    return 0;
  }
  return FlagTeamOfKind(static_cast<int32_t>(kind));
}

// Soldiers have no carrier mark of their own here: the flag records are searched for the soldier
// instead, so clearing soldierCarrier is what takes the flag from him.
int32_t MPGameModeCTF::CarriedFlagTeamOfSoldier(const CGameObject* soldier) const {
  if (soldier == nullptr) return 0;
  if (flags_[0].soldierCarrier.get() == soldier) return kGameModeTeamAllied;
  if (flags_[1].soldierCarrier.get() == soldier) return kGameModeTeamAxis;
  return 0;
}

void MPGameModeCTF::SpawnFlag(int32_t team, const RQ::Vector3& position, uintptr_t arg) {
  // A flag respawned replaces a pick-up of it still lying: one flag per team.
  DestroyFlagObject(team);
  RQ::Matrix4 placement;
  Services().SnapToGround(position, &placement);
  const bool allied = team == kGameModeTeamAllied;
  SpawnedSlot* slot = Services().SpawnPickup(
      placement, static_cast<int32_t>(allied ? kCtfAlliedFlagModel : kCtfAxisFlagModel),
      static_cast<uint32_t>(KindOfTeam(team)), arg);
  if (allied) {
    SetAlliedPickup(slot);
  } else {
    SetAxisPickup(slot);
  }
}

void MPGameModeCTF::DestroyFlagObject(int32_t team) {
  // The slot must be looked up before the record is cleared, because FlagPickup reads that record.
  // A slot that is no longer ours comes back null and is left alone.
  SpawnedSlot* slot = FlagPickup(team);
  Of(team).pickup = nullptr;
  Of(team).pickupObject = nullptr;
  if (slot != nullptr) Services().ReleasePickup(slot);
}

// Finds the home of each flag, then spawns both flags unless the mode is set not to.
void MPGameModeCTF::SetUp() {
  for (WorldEntry* entry = World_Begin(); entry != World_End(); ++entry) {
    if (!entry->IsFlagSpawn()) continue;
    const FlexPropList* groups = entry->GetListProperty(kPropGroup);
    Flag* flag = nullptr;
    // The Allied base is tested first, so a spawn in both groups counts as Allied. If several
    // spawns match one base, the last in world order sets the home.
    if (alliedBase_ != 0 && GroupList_Contains(groups, alliedBase_)) {
      flag = &flags_[0];
    } else if (axisBase_ != 0 && GroupList_Contains(groups, axisBase_)) {
      flag = &flags_[1];
    }
    if (flag == nullptr) continue;
    entry->GetPosition(&flag->home);
    flag->hasHome = true;
  }
  for (int32_t team = kGameModeTeamAllied; team <= kGameModeTeamAxis; ++team) {
    // One warning per mode: when both homes are missing, only the Allied base is named.
    if (!Of(team).hasHome && !warnedNoHome_) {
      warnedNoHome_ = true;
      PRINT_alert("WARNING: capture the flag: the %s base has no flag spawn; that team has no flag\n",
                  team == kGameModeTeamAllied ? "Allied" : "Axis");
    }
  }
  // The homes are already recorded at this point, so later resets and captures can still spawn a
  // flag there.
  if (noAutoFlags_ != 0) return;
  for (int32_t team = kGameModeTeamAllied; team <= kGameModeTeamAxis; ++team) {
    Flag& flag = Of(team);
    if (flag.hasHome) SpawnFlag(team, flag.home, 0);
    // Set even for a team without a home, so its players are not kept waiting at their base for a
    // flag that does not exist.
    flag.atHome = 1;
    flag.carried = 0;
  }
}

// Handles both sides of a base visit: bringing the enemy flag home and, for soldiers, taking the
// flag that stands there. For example, an Allied player with the Axis flag who enters the Allied
// base scores at once if the Allied flag is home; otherwise he is recorded as waiting and
// ResetFlag scores for him when it returns.
void MPGameModeCTF::OnBaseEntered(const CMessage& message) {
  const CtfBaseEvent event = CtfBaseEventOf(message);
  int32_t base = 0;
  if (alliedBase_ != 0 && Group_ObjectContains(event.trigger, alliedBase_)) {
    base = kGameModeTeamAllied;
  } else if (axisBase_ != 0 && Group_ObjectContains(event.trigger, axisBase_)) {
    base = kGameModeTeamAxis;
  }
  if (base == 0 || event.object == nullptr) return;
  if (PlayerInterface* player = CtfPlayerOf(event.object)) {
    const int32_t carried = CarriedFlagTeamOfPlayer(player);
    // Only a player at his own base with the other team's flag gets past this test; a player
    // without a flag takes nothing here.
    if (carried == 0 || player->GetTeam() != base || carried == base) return;
    if (Of(base).atHome != 0) {
      OnFlagCaptured(base, event.object);
    } else {
      Of(base).waitingCapturer = event.object;
    }
    return;
  }
  if (CtfSoldierOf(event.object) == nullptr) return;
  const int32_t side = CtfSoldierSide(event.object);
  const int32_t carried = CarriedFlagTeamOfSoldier(event.object);
  if (carried == 0) {
    // An empty slot at the base gives nothing.
    if (side != base && Of(base).atHome != 0 && FlagPickup(base) != nullptr) {
      GiveFlagToSoldier(KindOfTeam(base), event.object, true);
    }
    return;
  }
  if (side != base || carried == base) return;
  if (Of(base).atHome != 0) {
    OnSoldierFlagCaptured(base, event.object);
  } else {
    // Soldiers do not wait.
    Of(base).waitingCapturer = nullptr;
  }
}

// Keeps the records in step with movement: a waiting capturer who leaves his own base stops
// waiting, and an enemy who leaves with the base's flag is recorded as its carrier.
void MPGameModeCTF::OnBaseLeft(const CMessage& message) {
  const CtfBaseEvent event = CtfBaseEventOf(message);
  int32_t base = 0;
  if (alliedBase_ != 0 && Group_ObjectContains(event.trigger, alliedBase_)) {
    base = kGameModeTeamAllied;
  } else if (axisBase_ != 0 && Group_ObjectContains(event.trigger, axisBase_)) {
    base = kGameModeTeamAxis;
  }
  if (base == 0 || event.object == nullptr) return;
  if (PlayerInterface* player = CtfPlayerOf(event.object)) {
    const int32_t carried = CarriedFlagTeamOfPlayer(player);
    if (carried == 0) return;
    if (player->GetTeam() == base && carried != base) {
      Of(base).waitingCapturer = nullptr;
    } else if (player->GetTeam() != base && carried == base) {
      Of(base).carrier = event.object;
    }
    return;
  }
  if (CtfSoldierOf(event.object) == nullptr) return;
  if (CarriedFlagTeamOfSoldier(event.object) == base && CtfSoldierSide(event.object) != base) {
    Of(base).soldierCarrier = event.object;
  }
}

// A player may pick up only the other team's flag; a null object or one that is no player is
// refused.
bool MPGameModeCTF::CanPickUp(int32_t kind, CGameObject* player) {
  const PlayerInterface* p = CtfPlayerOf(player);
  return p != nullptr && FlagTeamOfKind(kind) != p->GetTeam();
}

// Moves a flag from the ground to a player. The kind names the flag, so its team is normally the
// opponent of the player's.
void MPGameModeCTF::OnFlagPickedUp(int32_t kind, CGameObject* player, CGameObject*,
                                   bool fromDrop) {
  const int32_t team = FlagTeamOfKind(kind);
  Flag& flag = Of(team);
  // Only a dropped flag is released here, and this must come before ClearPickup, which would
  // forget the slot.
  if (fromDrop) DestroyFlagObject(team);
  flag.dropped = 0;
  flag.returning = 0;
  ClearPickup(team);
  PlayerInterface* p = CtfPlayerOf(player);
  if (p == nullptr) return;
  // A flag touched by its own team goes home instead of being carried.
  if (p->GetTeam() == team) {
    ResetFlag(team);
    return;
  }
  p->SetGameStateWord(static_cast<uint32_t>(kind));
  p->SetFlagCarrier(true);
  // Points the carrier at his own flag's home, which is where he has to bring the captured one.
  p->SetObjectiveTarget(kCtfObjectiveTargetKey, Of(p->GetTeam()).home);
  flag.carried = 1;
  // The base enabled is the carrier's own, since that is where a capture can now happen.
  SendToBase(kEnableMessage, OtherTeam(team));
  flag.carrier = player;
  if (CGameObject* camera = p->GetCamera()) {
    // The text depends on whether the flag was taken from its base or from the ground, so atHome
    // must keep its old value until this has run.
    Services().ShowPlayerText(camera, flag.atHome != 0 ? "CTF_YouCapturedTheFlag"
                                                       : "CTF_YouPickedUpTheFlag");
  }
  Services().PlayAnnouncerEvent(kCtfAnnounceTaken, team);
  flag.atHome = 0;
}

// The soldier counterpart of OnFlagPickedUp. The record in soldierCarrier is all that marks him as
// carrier, and no text or objective target is set.
void MPGameModeCTF::GiveFlagToSoldier(int32_t kind, CGameObject* soldier, bool fromPickup) {
  const int32_t team = FlagTeamOfKind(kind);
  Flag& flag = Of(team);
  if (fromPickup) DestroyFlagObject(team);
  flag.dropped = 0;
  flag.returning = 0;
  ClearPickup(team);
  if (CtfSoldierSide(soldier) == team) {
    ResetFlag(team);
    return;
  }
  flag.soldierCarrier = soldier;
  flag.carried = 1;
  SendToBase(kEnableMessage, OtherTeam(team));
  Services().PlayAnnouncerEvent(kCtfAnnounceTaken, team);
  flag.atHome = 0;
}

// Puts a team's flag back at its home and marks it neither away nor carried. It also completes a
// capture that was waiting for this return.
void MPGameModeCTF::ResetFlag(int32_t team) {
  Flag& flag = Of(team);
  Services().PlayAnnouncerEvent(kCtfAnnounceReturned, team);
  if (flag.hasHome) SpawnFlag(team, flag.home, 0);
  flag.atHome = 1;
  flag.carried = 0;
  // atHome is already set, so the waiting player's capture is now valid. If the Allied flag
  // returns while an Allied player waits with the Axis flag, the call below scores for the Allies
  // and sends the Axis flag home.
  if (CGameObject* waiting = flag.waitingCapturer.get()) {
    flag.waitingCapturer = nullptr;
    OnFlagCaptured(team, waiting);
  }
  flag.carrier = nullptr;
  SendToBase(kDisableMessage, OtherTeam(team));
}

// Here team is the side that scores, and the flag that goes home is the enemy's. The scoring
// team's own flag record changes only in its capture count.
void MPGameModeCTF::OnFlagCaptured(int32_t team, CGameObject* player) {
  const int32_t enemy = OtherTeam(team);
  if (noAutoFlags_ == 0) {
    Of(enemy).carrier = nullptr;
    Services().ShowEveryoneText(team == kGameModeTeamAllied ? "CTF_TeamScored_Allies"
                                                            : "CTF_TeamScored_Axis");
  }
  SendToBase(kDisableMessage, team);
  Services().AwardPoints(player, 1);
  ++Of(team).captures;
  if (Of(enemy).hasHome) SpawnFlag(enemy, Of(enemy).home, 0);
  Of(enemy).atHome = 1;
  Of(enemy).carried = 0;
  // A limit of 0 or less means no limit. With a limit of 3, the third capture by a team ends the
  // round for it.
  if (ScoreLimit() > 0 &&
      (flags_[0].captures >= ScoreLimit() || flags_[1].captures >= ScoreLimit())) {
    EndRoundFor(team, nullptr);
  }
  // From here CarriedFlagTeamOfPlayer gives 0 for him, so walking into the base again cannot score
  // twice.
  if (PlayerInterface* p = CtfPlayerOf(player)) p->SetFlagCarrier(false);
}

// Scores like OnFlagCaptured, but awards no points to the soldier, who is not a player.
void MPGameModeCTF::OnSoldierFlagCaptured(int32_t team, CGameObject*) {
  const int32_t enemy = OtherTeam(team);
  if (noAutoFlags_ == 0) {
    Of(enemy).soldierCarrier = nullptr;
    Services().ShowEveryoneText(team == kGameModeTeamAllied ? "CTF_TeamScored_Allies"
                                                            : "CTF_TeamScored_Axis");
  }
  SendToBase(kDisableMessage, team);
  ++Of(team).captures;
  if (Of(enemy).hasHome) SpawnFlag(enemy, Of(enemy).home, 0);
  Of(enemy).atHome = 1;
  Of(enemy).carried = 0;
  if (ScoreLimit() > 0 &&
      (flags_[0].captures >= ScoreLimit() || flags_[1].captures >= ScoreLimit())) {
    EndRoundFor(team, nullptr);
  }
  // The soldier's carrying flag is the record cleared above.
  Of(enemy).soldierCarrier = nullptr;
}

// Turns a carried flag into a dropped one. The dropped mark is what makes Update start timing it,
// so callers spawn the pick-up and set the drop position and both timers in the same call.
void MPGameModeCTF::ForgetCarrier(int32_t flagTeam) {
  Flag& flag = Of(flagTeam);
  flag.carrier = nullptr;
  flag.soldierCarrier = nullptr;
  SendToBase(kDisableMessage, OtherTeam(flagTeam));
  flag.carried = 0;
  // Whoever carried this flag could only have been waiting at the other team's base record, so
  // that wait ends with the drop.
  Of(OtherTeam(flagTeam)).waitingCapturer = nullptr;
  flag.dropped = 1;
}

void MPGameModeCTF::OnCarrierDropped(CGameObject* player) {
  PlayerInterface* p = CtfPlayerOf(player);
  // The team must be read before the carrier mark is cleared, or it would come back as 0. A null
  // player also gives 0, so p is valid after the return below.
  const int32_t team = CarriedFlagTeamOfPlayer(p);
  if (team == 0) return;
  const RQ::Vector3 at = CtfPositionOf(player);
  SpawnFlag(team, at, 0);
  ForgetCarrier(team);
  p->SetFlagCarrier(false);
  Services().PlayAnnouncerEvent(kCtfAnnounceDropped, team);
  Flag& flag = Of(team);
  flag.dropPos = at;
  flag.returnTime = kCtfReturnSeconds;
  flag.dropTime = kCtfDropSeconds;
}

void MPGameModeCTF::OnSoldierCarrierDropped(CGameObject* soldier) {
  // Read before ForgetCarrier, which erases the record this lookup depends on.
  const int32_t team = CarriedFlagTeamOfSoldier(soldier);
  if (team == 0) return;
  const RQ::Vector3 at = CtfPositionOf(soldier);
  SpawnFlag(team, at, 0);
  ForgetCarrier(team);
  Services().PlayAnnouncerEvent(kCtfAnnounceDropped, team);
  Flag& flag = Of(team);
  flag.dropPos = at;
  flag.returnTime = kCtfReturnSeconds;
  flag.dropTime = kCtfDropSeconds;
}

// Ends the dropped state before resetting, so Update stops timing the flag once it is home. A
// caller whose pick-up is already gone passes false.
void MPGameModeCTF::OnFlagReturned(int32_t team, bool destroyPickup) {
  if (destroyPickup) DestroyFlagObject(team);
  Flag& flag = Of(team);
  flag.dropped = 0;
  flag.returning = 0;
  ClearPickup(team);
  ResetFlag(team);
}

// Decides what happens to a flag on the ground, in order: an enemy soldier takes it, its own team
// standing near brings it back, or it goes home after lying alone long enough.
void MPGameModeCTF::UpdateDroppedFlag(int32_t team, float dt) {
  Flag& flag = Of(team);
  GameModeServices& services = Services();
  const int32_t enemy = OtherTeam(team);
  // The first living enemy soldier in range takes the flag, even if defenders are closer, and
  // neither timer moves in that update.
  for (int32_t i = 0; i < services.SoldierCount(enemy); ++i) {
    CGameObject* soldier = services.SoldierAt(enemy, i);
    if (CtfSoldierAlive(soldier) && CtfNear(CtfPositionOf(soldier), flag.dropPos)) {
      GiveFlagToSoldier(KindOfTeam(team), soldier, true);
      return;
    }
  }
  // dt counts node ticks while both timers count seconds: a dt equal to kNodeTicksPerSecond takes
  // off exactly one second.
  const float seconds = dt / kNodeTicksPerSecond;
  bool near = false;
  for (int32_t slot = 0; slot < services.ScenePlayerCount() && !near; ++slot) {
    CGameObject* object = services.ScenePlayer(slot);
    const PlayerInterface* p = CtfPlayerOf(object);
    // A player with no health left does not count as standing by, as a dead soldier does not.
    near = p != nullptr && p->GetTeam() == team && p->GetHealth() > 0.0f &&
           CtfNear(CtfPositionOf(object), flag.dropPos);
  }
  for (int32_t i = 0; i < services.SoldierCount(team) && !near; ++i) {
    CGameObject* soldier = services.SoldierAt(team, i);
    near = CtfSoldierAlive(soldier) && CtfNear(CtfPositionOf(soldier), flag.dropPos);
  }
  if (near) {
    // Held at the full time while someone of the team stands by: it starts over when he goes.
    flag.dropTime = kCtfDropSeconds;
    // Several defenders do not speed this up: near is a single yes or no, so the time taken off is
    // the same for one or five.
    flag.returnTime -= seconds;
    if (flag.returnTime <= 0.0f) {
      OnFlagReturned(team, true);
    } else {
      flag.returning = 1;
    }
    return;
  }
  // With nobody near, the return timer goes back to full, so the flag's team must stay by it for
  // the whole time without a break.
  flag.returnTime = kCtfReturnSeconds;
  flag.dropTime -= seconds;
  flag.returning = 0;
  if (flag.dropTime <= 0.0f) OnFlagReturned(team, true);
}

void MPGameModeCTF::Update(float dt) {
  reminderTime_ += dt;
  // The time sums ticks, so the period in seconds is converted before comparing. With a period of
  // 0, every update with a positive dt reaches the reminders.
  if (reminderTime_ > static_cast<float>(reminderPeriod_) * kNodeTicksPerSecond) {
    reminderTime_ = 0.0f;
    GameModeServices& services = Services();
    // Index 1 is the Axis flag, so its being carried is good news for the Allies and bad news for
    // the Axis; the next block is the mirror image.
    if (flags_[1].carried != 0) {
      services.ShowTeamText(kGameModeTeamAllied, "CTF_YourTeamHasTheEnemyFlag");
      services.ShowTeamText(kGameModeTeamAxis, "CTF_EnemyTeamHasYourFlag");
    }
    if (flags_[0].carried != 0) {
      services.ShowTeamText(kGameModeTeamAxis, "CTF_YourTeamHasTheEnemyFlag");
      services.ShowTeamText(kGameModeTeamAllied, "CTF_EnemyTeamHasYourFlag");
    }
  }
  if (flags_[0].dropped != 0) UpdateDroppedFlag(kGameModeTeamAllied, dt);
  if (flags_[1].dropped != 0) UpdateDroppedFlag(kGameModeTeamAxis, dt);
}

// Only the references to the player are cleared; no flag is dropped, moved or sent home by this.
void MPGameModeCTF::ForgetPlayer(CGameObject* player) {
  for (Flag& flag : flags_) {
    if (flag.carrier.get() == player) flag.carrier = nullptr;
    if (flag.waitingCapturer.get() == player) flag.waitingCapturer = nullptr;
  }
}

// A number that is neither team gives false before any flag record is looked up.
bool MPGameModeCTF::IsFlagAtHome(int32_t team) const {
  if (team != kGameModeTeamAllied && team != kGameModeTeamAxis) return false;
  return Of(team).atHome != 0;
}

// Asks whether the team holds the enemy flag, not whether its own is gone: for the Axis it reads
// the Allied flag's record.
bool MPGameModeCTF::IsFlagCarried(int32_t team) const {
  if (team != kGameModeTeamAllied && team != kGameModeTeamAxis) return false;
  return Of(OtherTeam(team)).carried != 0;
}

RQ::Vector3 MPGameModeCTF::GetFlagPosition(int32_t team) const {
  // The flag this team must take: team 2 the Allied flag, any other the Axis flag.
  const Flag& flag = Of(team == kGameModeTeamAxis ? kGameModeTeamAllied : kGameModeTeamAxis);
  if (const CGameObject* carrier = flag.carrier.get()) return CtfPositionOf(carrier);
  if (const CGameObject* soldier = flag.soldierCarrier.get()) return CtfPositionOf(soldier);
  return flag.home;
}

FlagJoinState MPGameModeCTF::FlagOf(int32_t team) const {
  const Flag& flag = Of(team);
  FlagJoinState state;
  state.atHome = flag.atHome != 0;
  state.dropped = flag.dropped != 0;
  CGameObject* carrier = flag.carrier.get();
  // Taken from the player record alone; soldierCarrier is not consulted, so a soldier who holds
  // the flag is not reported here.
  state.carrier = carrier != nullptr ? carrier->AsPlayerInterface() : nullptr;
  state.pickup = FlagPickup(team);
  state.droppedAt = flag.dropPos;
  state.away = flag.returning != 0;
  return state;
}
