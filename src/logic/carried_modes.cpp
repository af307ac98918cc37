/*
 * Drives three game modes built on one carried item. A level start message runs the mode's SetUp
 * through its state table, which gathers positions from the world entries and spawns the item.
 * Picking it up marks the player as carrier and stores him weakly in the mode, and dying puts the
 * item back into the world at his position. Zone and delivery also take enter and leave messages
 * from triggers, which CarriedZoneEventOf turns into a trigger and a player. Update then adds up
 * time in ticks, awards points or ends the round, and does nothing while a round end is pending.
 */
#include "logic/carried_modes.h"

#include "engine/random.h"
#include "object/data/world_entry.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/spawning/spawned_objects.h"
#include "platform/print.h"
#include "player/player_interface.h"

namespace {

// TODO(pending): the localised texts by hash of the presentation layer; nothing is shown.
constexpr uint32_t kCarriedTextTaken = 0x69DDCC4Bu;
void ShowPlayerTextHash(CGameObject*, uint32_t) {}

// The countdown display: the HUD's timer notifications, which draw nothing on this server.
void CarriedCountdownHide() {}
void CarriedCountdownShow(int32_t /*team*/, float /*ticksLeft*/) {}

// The state tables hold plain function pointers with an untyped owner, so each of these wrappers
// casts the owner back and forwards. FromOwner ends in a static_cast, with no check at run time: a
// wrapper may stand only in the tables of its own mode.
void CarrySetUp(void* owner, const CMessage&, const StateTransition&) {
  MPGameModeCarry::FromOwner(owner)->SetUp();
}
void ZoneSetUp(void* owner, const CMessage&, const StateTransition&) {
  MPGameModeZone::FromOwner(owner)->SetUp();
}
void ZoneEntered(void* owner, const CMessage& message, const StateTransition&) {
  MPGameModeZone::FromOwner(owner)->OnZoneEntered(message);
}
void ZoneLeft(void* owner, const CMessage& message, const StateTransition&) {
  MPGameModeZone::FromOwner(owner)->OnZoneLeft(message);
}
void DeliverySetUp(void* owner, const CMessage&, const StateTransition&) {
  MPGameModeDelivery::FromOwner(owner)->SetUp();
}
void DeliveryEntered(void* owner, const CMessage& message, const StateTransition&) {
  MPGameModeDelivery::FromOwner(owner)->OnZoneEntered(message);
}
void DeliveryLeft(void* owner, const CMessage& message, const StateTransition&) {
  MPGameModeDelivery::FromOwner(owner)->OnZoneLeft(message);
}

// Carry handles no zone messages, so its start row leads back to the same state instead of to a
// ready state.
const StateTransition kCarryInactiveRows[] = {
    {kLevelStartMessage, nullptr, &MPGameModeCarry::kInactive, CarrySetUp, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// SetUp hangs on the move from Inactive to Ready. The Ready table has no row for the level start
// message, and the Inactive table has none for triggers, so zone messages are acted on only after
// the points are collected.
const StateTransition kZoneInactiveRows[] = {
    {kLevelStartMessage, nullptr, &MPGameModeZone::kReady, ZoneSetUp, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kZoneReadyRows[] = {
    {kTriggerMessage, nullptr, &MPGameModeZone::kReady, ZoneEntered, 0},
    {kStopMessage, nullptr, &MPGameModeZone::kReady, ZoneLeft, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kDeliveryInactiveRows[] = {
    {kLevelStartMessage, nullptr, &MPGameModeDelivery::kReady, DeliverySetUp, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kDeliveryReadyRows[] = {
    {kTriggerMessage, nullptr, &MPGameModeDelivery::kReady, DeliveryEntered, 0},
    {kStopMessage, nullptr, &MPGameModeDelivery::kReady, DeliveryLeft, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// An empty list matches no id, so a trigger without a group belongs to no zone.
bool CarriedListHas(const FlexPropList* list, uint32_t id) {
  if (Node_ListIsEmpty(list)) return false;
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->ids[i] == id) return true;
  }
  return false;
}

const FlexPropList* CarriedGroupOf(const ScriptObject* trigger) {
  if (trigger == nullptr || trigger->m_pInstance == nullptr) return nullptr;
  return trigger->m_pInstance->GetListProperty(kNodePropGroup);
}

// Either all three fields come from a valid message or all stay null. Callers test p alone and may
// then use player without a further check; trigger may still be null, which CarriedGroupOf
// accepts.
struct CarriedZoneEvent {
  ScriptObject* trigger = nullptr;
  CGameObject* player = nullptr;
  PlayerInterface* p = nullptr;
};

// The trigger that sent a zone message and the player it names (his script object, read only
// once known live).
CarriedZoneEvent CarriedZoneEventOf(const CMessage& message) {
  CarriedZoneEvent event;
  const CObjectMessage* m = message.GetObjectMessage();
  if (m == nullptr) return event;
  // The message carries the player's script object as a plain integer, so it may point to an
  // object that is gone by now. The live test has to come before m_handle is read.
  auto* record = reinterpret_cast<ScriptObject*>(m->m_param1);
  if (record == nullptr || !ScriptObject_IsLive(record)) return event;
  const CObjectHandle handle(record->m_handle);
  // The handle may resolve to nothing or to an object of another type; the cast gives null for
  // both, and the event then stays empty.
  auto* object = dynamic_cast<CGameObject*>(handle.Subject());
  PlayerInterface* p = object != nullptr ? object->AsPlayerInterface() : nullptr;
  if (p == nullptr) return event;
  event.trigger = m->m_sender;
  event.player = object;
  event.p = p;
  return event;
}

PlayerInterface* CarriedPlayerOf(CGameObject* object) {
  return object != nullptr ? object->AsPlayerInterface() : nullptr;
}

// Both marks set by OnPickUp must hold: the carrier flag and the item kind in the game state word.
// ClearCarrying resets only the flag, which is enough to make this false. A null player gives
// false, so callers can pass the p of an empty event.
bool CarriesItem(const PlayerInterface* p) {
  return p != nullptr && p->IsFlagCarrier() &&
         p->GetGameStateWord() == static_cast<uint32_t>(kCarriedItemKind);
}

void ClearCarrying(PlayerInterface* p) {
  if (p != nullptr) p->SetFlagCarrier(false);
}

}  // namespace

// The cast gives null when the running mode is not one of the carried modes.
MPCarriedObjectiveMode* CurrentCarriedObjectiveMode() {
  return dynamic_cast<MPCarriedObjectiveMode*>(CurrentGameMode());
}

// --- common ---

MPCarriedObjectiveMode::MPCarriedObjectiveMode(ScriptObject* object, int32_t spawnCapacity)
    : MPGameMode(object), spawnCapacity_(spawnCapacity) {
  // The capacity passed in must not exceed kZoneSpawnCapacity, the fixed size of spawnPoints_. The
  // three modes pass 4, 10 and 6 against a size of 10.
  ReadScoreLimit(kCarriedPropScoreLimit);
  SetActiveCarriedObjective(this);
}

MPCarriedObjectiveMode::~MPCarriedObjectiveMode() { ClearActiveCarriedObjective(this); }

bool MPCarriedObjectiveMode::CanPickUp(int32_t, CGameObject*) { return true; }

// Positions are appended and the count is never reset, so this is meant to run once in a mode's
// life. With a capacity of 4 and six spawn entries, the first four in world order are kept and a
// single warning is printed.
void MPCarriedObjectiveMode::CollectSpawnPoints() {
  for (WorldEntry* entry = World_Begin(); entry != World_End(); ++entry) {
    if (!entry->IsFlagSpawn()) continue;
    if (spawnPointCount_ >= spawnCapacity_) {
      if (!warnedSpawns_) {
        warnedSpawns_ = true;
        PRINT_alert("WARNING: carried objective: more than %d spawn points; the others are "
                    "ignored\n",
                    spawnCapacity_);
      }
      continue;
    }
    entry->GetPosition(&spawnPoints_[spawnPointCount_++]);
  }
}

// Slots are reused, so the stored pointer alone proves nothing. The slot must be in use, still
// hold the object remembered at the spawn and still have the item's category; otherwise the result
// is null.
SpawnedSlot* MPCarriedObjectiveMode::ItemPickup() const {
  SpawnedSlot* slot = item_;
  // A slot given to another object since is not ours.
  if (slot == nullptr || !slot->InUse() || slot->object == nullptr || slot->object != itemObject_ ||
      slot->description.category != static_cast<uint32_t>(kCarriedItemKind)) {
    return nullptr;
  }
  return slot;
}

void MPCarriedObjectiveMode::ReleaseItem() {
  // Look the slot up before clearing the fields, since ItemPickup reads both. If the slot has
  // passed to another object, the lookup gives null and that object is left alone.
  SpawnedSlot* slot = ItemPickup();
  item_ = nullptr;
  itemObject_ = nullptr;
  if (slot != nullptr) Services().ReleasePickup(slot);
}

void MPCarriedObjectiveMode::SpawnItemAt(const RQ::Vector3& position) {
  RQ::Matrix4 placement;
  Services().SnapToGround(position, &placement);
  item_ = Services().SpawnPickup(placement, static_cast<int32_t>(kCarriedItemModel),
                                 static_cast<uint32_t>(kCarriedItemKind), 0);
  // A failed spawn leaves both pointers null, which ItemPickup reports as no item.
  itemObject_ = item_ != nullptr ? item_->object : nullptr;
  // Row 3 is the translation after snapping, so the stored position is where the item lies, not
  // the height at which the player dropped it.
  itemAt_ = placement.Row(3);
}

void MPCarriedObjectiveMode::SpawnObjective() {
  if (spawnPointCount_ <= 0) {
    if (!warnedNoSpawn_) {
      warnedNoSpawn_ = true;
      PRINT_alert("WARNING: carried objective: the level has no FlagSpawn; there is no item\n");
    }
    return;
  }
  // The drawn number is used directly as an index, so this relies on RandomRange leaving out its
  // upper bound: three points give 0, 1 or 2. The count was checked above, so the range is not
  // empty.
  const RQ::Vector3& at = spawnPoints_[RandomRange(0, spawnPointCount_)];
  RQ::Matrix4 placement;
  placement.Identity();
  // Elements 12 to 14 are the translation of the identity placement. Unlike a dropped item, this
  // one goes exactly where the level put the spawn and is not snapped to the ground.
  placement.m[12] = at.x;
  placement.m[13] = at.y;
  placement.m[14] = at.z;
  item_ = Services().SpawnPickup(placement, static_cast<int32_t>(kCarriedItemModel),
                                 static_cast<uint32_t>(kCarriedItemKind), 0);
  itemObject_ = item_ != nullptr ? item_->object : nullptr;
  itemAt_ = at;
}

// The position is taken from the player while he is still at hand, then the item is spawned and
// his carrier mark cleared. An object that is not a player drops nothing.
void MPCarriedObjectiveMode::DropObjective(CGameObject* player) {
  PlayerInterface* p = CarriedPlayerOf(player);
  if (p == nullptr) return;
  RQ::Vector3 at(0.0f, 0.0f, 0.0f);
  player->GetPosition(at);
  SpawnItemAt(at);
  ClearCarrying(p);
}

void MPCarriedObjectiveMode::OnPickUp(int32_t kind, CGameObject* player, CGameObject*,
                                      bool fromDrop) {
  if (PlayerInterface* p = CarriedPlayerOf(player)) {
    p->SetGameStateWord(static_cast<uint32_t>(kind));
    p->SetFlagCarrier(true);
  }
  // Only an item taken from a drop gives its slot back here. This happens even when the object is
  // not a player.
  if (fromDrop) ReleaseItem();
}

void MPCarriedObjectiveMode::ShowTakenText(PlayerInterface* p) {
  if (p != nullptr && p->GetCamera() != nullptr) {
    ShowPlayerTextHash(p->GetCamera(), kCarriedTextTaken);
  }
}

// Call this after the point is awarded, because it reads the stored scores. A limit of zero or
// less means no limit.
void MPCarriedObjectiveMode::EndIfLimitReached(CGameObject* scorer) {
  const PlayerInterface* p = CarriedPlayerOf(scorer);
  if (p == nullptr || ScoreLimit() <= 0) return;
  GameModeServices& services = Services();
  if (services.IsTeamGame()) {
    // Teams count from 1 and the score index from 0: team 2 is read at index 1. With a limit of 5,
    // a score of 5 already ends the round.
    if (services.TeamScore(p->GetTeam() - 1) >= ScoreLimit()) EndRoundFor(p->GetTeam(), nullptr);
    return;
  }
  GameModeScore score;
  if (services.PlayerScore(p->GetSlotIndex(), &score) && score.points >= ScoreLimit()) {
    // Without teams the winner is the scorer himself, passed as the second argument; the team
    // argument is fixed.
    EndRoundFor(kGameModeTeamAllied, scorer);
  }
}

// --- carry ---

const StateDef MPGameModeCarry::kInactive = {"Inactive", nullptr, kCarryInactiveRows,
                                             nullptr, nullptr, 0};

MPGameModeCarry::MPGameModeCarry(ScriptObject* object)
    : MPCarriedObjectiveMode(object, kCarrySpawnCapacity) {
  // The property is in whole seconds. It is kept in ticks because Update compares it with the sum
  // of dt, so dt must be in ticks too.
  scorePeriod_ = Node_SecondsToTicks(
      static_cast<float>(FlexProp_GetInt(Node_Properties(object), kCarryPropScorePeriod)));
  Start(&kInactive);
}

void MPGameModeCarry::SetUp() {
  CollectSpawnPoints();
  SpawnObjective();
}

void MPGameModeCarry::OnPickUp(int32_t kind, CGameObject* player, CGameObject* pickup,
                               bool fromDrop) {
  MPCarriedObjectiveMode::OnPickUp(kind, player, pickup, fromDrop);
  PlayerInterface* p = CarriedPlayerOf(player);
  if (p == nullptr) return;
  holder_ = player;
  // Each pick-up starts a full period; time held by an earlier carrier does not count.
  holdTime_ = 0.0f;
  ShowTakenText(p);
  GameModeServices& services = Services();
  if (services.IsTeamGame()) {
    services.PlayAnnouncerEvent(kCarryAnnounceTaken, p->GetTeam());
  } else {
    services.PlayAnnouncerTeamEvent(kCarryAnnounceTakenSolo, p->GetSlotIndex());
  }
}

void MPGameModeCarry::OnCarrierDropped(CGameObject* player) {
  DropObjective(player);
  holder_ = nullptr;
}

void MPGameModeCarry::ForgetPlayer(const CGameObject* player) {
  // The null test matters: an empty weak reference also yields null and would otherwise match a
  // null player.
  if (player != nullptr && holder_.get() == player) holder_ = nullptr;
}

void MPGameModeCarry::Update(float dt) {
  if (Services().IsRoundEndPending()) return;
  CGameObject* holder = holder_.get();
  if (holder == nullptr) return;
  holdTime_ += dt;
  if (holdTime_ < scorePeriod_) return;
  Services().AwardPoints(holder, 1);
  // The timer restarts at zero and the excess is lost. With a period of 300, a hold time of 299
  // and a dt of 2, the sum of 301 earns one point and the next period starts at 0, not at 1.
  holdTime_ = 0.0f;
  EndIfLimitReached(holder);
  if (Services().IsRoundEndPending()) holder_ = nullptr;
}

// --- zone ---

const StateDef MPGameModeZone::kInactive = {"Inactive", nullptr, kZoneInactiveRows,
                                            nullptr, nullptr, 0};
const StateDef MPGameModeZone::kReady = {"Ready", nullptr, kZoneReadyRows, nullptr, nullptr, 0};

MPGameModeZone::MPGameModeZone(ScriptObject* object)
    : MPCarriedObjectiveMode(object, kZoneSpawnCapacity) {
  auto read = [object](uint32_t hash, uint32_t* zones) {
    const FlexPropList* list = Node_GetList(object, hash);
    if (Node_ListIsEmpty(list)) return;
    zones[0] = list->ids[0];
    if (list->count == 2) zones[1] = list->ids[1];
  };
  read(kZonePropAlliedZones, alliedZones_);
  read(kZonePropAxisZones, axisZones_);
  targetTime_ =
      Node_SecondsToTicks(FlexProp_GetFloat(Node_Properties(object), kZonePropTargetSeconds));
  Start(&kInactive);
}

void MPGameModeZone::SetUp() {
  CollectSpawnPoints();
  for (WorldEntry* entry = World_Begin(); entry != World_End(); ++entry) {
    if (!entry->IsBasicTrigger()) continue;
    const FlexPropList* group = entry->GetListProperty(kNodePropGroup);
    RQ::Vector3* points = nullptr;
    int32_t* count = nullptr;
    // The Allied ids are tested first, here and in ZoneTeamOf, so a trigger in zones of both teams
    // counts as Allied in both places.
    if (CarriedListHas(group, alliedZones_[0]) || CarriedListHas(group, alliedZones_[1])) {
      points = alliedPoints_;
      count = &alliedPointCount_;
    } else if (CarriedListHas(group, axisZones_[0]) || CarriedListHas(group, axisZones_[1])) {
      points = axisPoints_;
      count = &axisPointCount_;
    }
    if (points == nullptr) continue;
    if (*count >= kZonePointCapacity) {
      if (!warnedPoints_) {
        warnedPoints_ = true;
        PRINT_alert("WARNING: zone mode: more than %d zone points of a team; the others are "
                    "ignored\n",
                    kZonePointCapacity);
      }
      continue;
    }
    entry->GetPosition(&points[(*count)++]);
  }
  SpawnObjective();
}

int32_t MPGameModeZone::ZoneTeamOf(const ScriptObject* trigger) const {
  const FlexPropList* group = CarriedGroupOf(trigger);
  if (CarriedListHas(group, alliedZones_[0]) || CarriedListHas(group, alliedZones_[1])) {
    return kGameModeTeamAllied;
  }
  if (CarriedListHas(group, axisZones_[0]) || CarriedListHas(group, axisZones_[1])) {
    return kGameModeTeamAxis;
  }
  return 0;
}

bool MPGameModeZone::IsOccupant(const CGameObject* player) const {
  // Free entries of occupants_ yield null, so without this test a null player would be found in
  // the first free one.
  if (player == nullptr) return false;
  for (const CWeakRef<CGameObject>& occupant : occupants_) {
    if (occupant.get() == player) return true;
  }
  return false;
}

void MPGameModeZone::SendToZones(uint32_t messageId, int32_t team) {
  const uint32_t* zones = team == kGameModeTeamAllied ? alliedZones_ : axisZones_;
  for (int32_t i = 0; i < 2; ++i) {
    // The value -1 marks a zone the level did not set; no message is sent for it. Any team other
    // than Allied selects the Axis zones.
    if (zones[i] != static_cast<uint32_t>(-1)) {
      Message_SendToObject(messageId, zones[i], LevelObject(), 0, 0, 0);
    }
  }
}

// Progress is kept on purpose of the decay in Update: a carrier who returns soon goes on from what
// is left. The running test makes repeated calls harmless.
void MPGameModeZone::StopCountdown() {
  if (running_ == 0) return;
  running_ = 0;
  carrier_ = nullptr;
  CarriedCountdownHide();
}

void MPGameModeZone::OnZoneEntered(const CMessage& message) {
  const CarriedZoneEvent event = CarriedZoneEventOf(message);
  if (event.p == nullptr) return;
  const int32_t team = ZoneTeamOf(event.trigger);
  if (team == 0 || event.p->GetTeam() != team) return;
  // A player is listed once, however many enter messages arrive. The first free entry is taken,
  // including one whose player has since gone.
  if (!IsOccupant(event.player)) {
    bool added = false;
    for (CWeakRef<CGameObject>& occupant : occupants_) {
      if (occupant.get() == nullptr) {
        occupant = event.player;
        added = true;
        break;
      }
    }
    if (!added && !warnedOccupants_) {
      warnedOccupants_ = true;
      PRINT_alert("WARNING: zone mode: more than %d occupants; the others are ignored\n",
                  kZoneOccupantCapacity);
    }
  }
  // This does not depend on the list: a carrier who found no free entry still starts the
  // countdown.
  if (CarriesItem(event.p)) {
    carrier_ = event.player;
    OnCountdownStarted(team);
  }
}

void MPGameModeZone::OnZoneLeft(const CMessage& message) {
  const CarriedZoneEvent event = CarriedZoneEventOf(message);
  if (event.p == nullptr) return;
  const int32_t team = ZoneTeamOf(event.trigger);
  if (team == 0 || event.p->GetTeam() != team) return;
  for (CWeakRef<CGameObject>& occupant : occupants_) {
    if (occupant.get() == event.player) occupant = nullptr;
  }
  if (CarriesItem(event.p)) StopCountdown();
}

void MPGameModeZone::OnCountdownStarted(int32_t team) {
  Services().PlayAnnouncerEvent(kZoneAnnounceCountdown, carrierTeam_);
  running_ = 1;
  // The display starts from the remaining time. With a target of 600 and 200 left from an earlier
  // hold, it shows 400.
  CarriedCountdownShow(team, targetTime_ - progress_);
}

void MPGameModeZone::OnObjectiveTaken(int32_t kind, CGameObject* player, CGameObject* pickup,
                                      bool fromDrop) {
  MPCarriedObjectiveMode::OnPickUp(kind, player, pickup, fromDrop);
  PlayerInterface* p = CarriedPlayerOf(player);
  if (p == nullptr) return;
  // Set the team first: OnCountdownStarted reads carrierTeam_ for its announcement.
  carrierTeam_ = p->GetTeam();
  SendToZones(kEnableMessage, carrierTeam_);
  ShowTakenText(p);
  Services().PlayAnnouncerEvent(kZoneAnnounceTaken, carrierTeam_);
  // A player who was already standing in his zone sends no new enter message when he takes the
  // item, so the occupant list has to start the countdown here.
  if (IsOccupant(player)) {
    carrier_ = player;
    OnCountdownStarted(p->GetTeam());
  }
}

void MPGameModeZone::OnCarrierDropped(CGameObject* player) {
  DropObjective(player);
  ForgetCarrier(player);
}

void MPGameModeZone::ForgetCarrier(CGameObject* player) {
  ClearCarrying(CarriedPlayerOf(player));
  // The message must go out before carrierTeam_ is cleared, since that field tells which team's
  // zones were enabled at the pick-up.
  SendToZones(kDisableMessage, carrierTeam_ == kGameModeTeamAllied ? kGameModeTeamAllied
                                                                    : kGameModeTeamAxis);
  carrierTeam_ = 0;
  StopCountdown();
}

void MPGameModeZone::ForgetPlayer(const CGameObject* player) {
  if (player == nullptr) return;
  for (CWeakRef<CGameObject>& occupant : occupants_) {
    if (occupant.get() == player) occupant = nullptr;
  }
  if (carrier_.get() == player) StopCountdown();
}

void MPGameModeZone::Update(float dt) {
  GameModeServices& services = Services();
  if (services.IsRoundEndPending()) return;
  for (CWeakRef<CGameObject>& occupant : occupants_) {
    const PlayerInterface* p = CarriedPlayerOf(occupant.get());
    // A dead player is taken off the list so that a later pick-up does not find him still standing
    // in the zone.
    if (p != nullptr && p->GetHealth() <= 0.0f) occupant = nullptr;
  }
  if (running_ == 0) {
    if (progress_ > 0.0f) {
      // Progress falls at half the rate at which it rose: 100 ticks gained take 200 ticks to
      // vanish. It stops at zero.
      progress_ -= 0.5f * dt;
      if (progress_ < 0.0f) progress_ = 0.0f;
    }
    return;
  }
  progress_ += dt;
  CarriedCountdownShow(carrierTeam_, targetTime_ - progress_);
  if (progress_ >= targetTime_) {
    // The countdown is stopped before the round is ended, so this win is declared once.
    running_ = 0;
    EndRoundFor(carrierTeam_, nullptr);
  }
}

// --- delivery ---

const StateDef MPGameModeDelivery::kInactive = {"Inactive", nullptr, kDeliveryInactiveRows,
                                                nullptr, nullptr, 0};
const StateDef MPGameModeDelivery::kReady = {"Ready", nullptr, kDeliveryReadyRows, nullptr,
                                             nullptr, 0};

MPGameModeDelivery::MPGameModeDelivery(ScriptObject* object)
    : MPCarriedObjectiveMode(object, kDeliveryCapacity) {
  const FlexPropHandle properties = Node_Properties(object);
  captureTime_ =
      Node_SecondsToTicks(static_cast<float>(FlexProp_GetInt(properties, kDeliveryPropCaptureSeconds)));
  respawnDelay_ =
      Node_SecondsToTicks(static_cast<float>(FlexProp_GetInt(properties, kDeliveryPropRespawnSeconds)));
  const FlexPropList* group = Node_GetList(object, kNodePropGroup);
  if (!Node_ListIsEmpty(group)) {
    for (int32_t i = 0; i < group->count; ++i) {
      if (zoneCount_ >= kDeliveryCapacity) {
        PRINT_alert("WARNING: delivery: more than %d zones; the others are ignored\n",
                    kDeliveryCapacity);
        break;
      }
      zoneIds_[zoneCount_++] = group->ids[i];
    }
  }
  Start(&kInactive);
}

void MPGameModeDelivery::SetUp() {
  CollectSpawnPoints();
  for (WorldEntry* entry = World_Begin(); entry != World_End(); ++entry) {
    if (!entry->IsBasicTrigger()) continue;
    const FlexPropList* group = entry->GetListProperty(kNodePropGroup);
    for (int32_t i = 0; i < zoneCount_; ++i) {
      // A trigger supplies a point to at most one zone, the first in zoneIds_ order that its group
      // names; the break below ends the search.
      if (!CarriedListHas(group, zoneIds_[i])) continue;
      // One point a zone: a second trigger of it would count a zone that is not there.
      if (!hasPoint_[i]) {
        entry->GetPosition(&zonePoints_[i]);
        hasPoint_[i] = true;
        ++zonePointCount_;
      } else if (!warnedZones_) {
        warnedZones_ = true;
        PRINT_alert("WARNING: delivery: a zone with more than one trigger; the first is its "
                    "point\n");
      }
      break;
    }
  }
  SpawnObjective();
}

bool MPGameModeDelivery::TriggerIsTarget(const ScriptObject* trigger) const {
  // Zero means that no target is drawn, so no trigger matches then.
  return targetZone_ != 0 && CarriedListHas(CarriedGroupOf(trigger), targetZone_);
}

void MPGameModeDelivery::OnPickUp(int32_t kind, CGameObject* player, CGameObject* pickup,
                                  bool fromDrop) {
  MPCarriedObjectiveMode::OnPickUp(kind, player, pickup, fromDrop);
  PlayerInterface* p = CarriedPlayerOf(player);
  if (p == nullptr) return;
  RQ::Vector3 at(0.0f, 0.0f, 0.0f);
  player->GetPosition(at);
  // Only zones that got a point are drawn; the nearest is excluded unless it is the only one.
  int32_t nearest = -1;
  float best = 0.0f;
  int32_t drawable[kDeliveryCapacity];
  int32_t drawableCount = 0;
  for (int32_t i = 0; i < zoneCount_; ++i) {
    if (!hasPoint_[i]) continue;
    const RQ::Vector3& z = zonePoints_[i];
    // Squared distances are enough to find the smallest, so no root is taken. On a tie the earlier
    // zone stays the nearest.
    const float d = (z.x - at.x) * (z.x - at.x) + (z.y - at.y) * (z.y - at.y) +
                    (z.z - at.z) * (z.z - at.z);
    if (nearest < 0 || d < best) {
      nearest = i;
      best = d;
    }
    drawable[drawableCount++] = i;
  }
  targetIndex_ = -1;
  targetZone_ = 0;
  if (drawableCount == 1) {
    targetIndex_ = drawable[0];
  } else if (drawableCount > 1) {
    // With the player at the origin and zones at x = 3, 5 and 9, the squares are 9, 25 and 81.
    // Zone 0 is left out and the draw is between zones 1 and 2. Two or more drawable zones always
    // leave at least one here, so the range is not empty.
    int32_t others[kDeliveryCapacity];
    int32_t otherCount = 0;
    for (int32_t i = 0; i < drawableCount; ++i) {
      if (drawable[i] != nearest) others[otherCount++] = drawable[i];
    }
    targetIndex_ = others[RandomRange(0, otherCount)];
  }
  // If no zone has a point, the index stays -1 and the target 0: no zone is enabled and no capture
  // can start.
  if (targetIndex_ >= 0) {
    targetZone_ = zoneIds_[targetIndex_];
    Message_SendToObject(kEnableMessage, targetZone_, LevelObject(), 0, 0, 0);
  }
  ShowTakenText(p);
  GameModeServices& services = Services();
  if (services.IsTeamGame()) {
    services.PlayAnnouncerEvent(kDeliveryAnnounceTaken, p->GetTeam());
  } else {
    services.PlayAnnouncerTeamEvent(kDeliveryAnnounceTakenSolo, p->GetSlotIndex());
  }
}

void MPGameModeDelivery::StartCapture(int32_t team) {
  capturing_ = 1;
  CarriedCountdownShow(team, captureTime_ - progress_);
}

void MPGameModeDelivery::StopCapture() {
  if (capturing_ == 0) return;
  capturing_ = 0;
  capturer_ = nullptr;
  CarriedCountdownHide();
}

void MPGameModeDelivery::OnZoneEntered(const CMessage& message) {
  const CarriedZoneEvent event = CarriedZoneEventOf(message);
  // An empty event fails the carrier test, so it needs no check of its own. Capture starts only
  // for the carrier and only in the drawn zone.
  if (!CarriesItem(event.p) || !TriggerIsTarget(event.trigger)) return;
  capturer_ = event.player;
  StartCapture(event.p->GetTeam());
}

void MPGameModeDelivery::OnZoneLeft(const CMessage& message) {
  const CarriedZoneEvent event = CarriedZoneEventOf(message);
  if (!CarriesItem(event.p) || !TriggerIsTarget(event.trigger)) return;
  StopCapture();
}

void MPGameModeDelivery::OnCarrierDropped(CGameObject* player) {
  DropObjective(player);
  // The target was enabled at the pick-up and has to be disabled when the carrier loses the item.
  if (targetZone_ != 0) Message_SendToObject(kDisableMessage, targetZone_, LevelObject(), 0, 0, 0);
  StopCapture();
}

void MPGameModeDelivery::ForgetPlayer(const CGameObject* player) {
  if (player != nullptr && capturer_.get() == player) StopCapture();
}

void MPGameModeDelivery::Update(float dt) {
  GameModeServices& services = Services();
  if (services.IsRoundEndPending()) return;
  // The local pointer is used up to the end of the step, and capturer_ is cleared last, after the
  // points and the limit test that need the player.
  CGameObject* capturer = capturer_.get();
  if (capturing_ != 0 && capturer != nullptr) {
    progress_ += dt;
    CarriedCountdownShow(0, captureTime_ - progress_);
    if (progress_ >= captureTime_) {
      services.AwardPoints(capturer, 1);
      capturing_ = 0;
      respawnPending_ = 1;
      progress_ = 0.0f;
      // A delivered item is not dropped: the carrier only loses his mark, and SpawnObjective
      // brings a new item at a random spawn point later.
      ClearCarrying(CarriedPlayerOf(capturer));
      if (targetZone_ != 0) {
        Message_SendToObject(kDisableMessage, targetZone_, LevelObject(), 0, 0, 0);
      }
      CarriedCountdownHide();
      // This follows AwardPoints so that the point just earned counts towards the limit.
      EndIfLimitReached(capturer);
      capturer_ = nullptr;
    }
  } else if (progress_ > 0.0f) {
    progress_ -= 0.5f * dt;
    if (progress_ < 0.0f) progress_ = 0.0f;
  }
  if (respawnPending_ != 0) {
    progress_ += dt;
    if (progress_ >= respawnDelay_) {
      respawnPending_ = 0;
      progress_ = 0.0f;
      SpawnObjective();
    }
  }
}
