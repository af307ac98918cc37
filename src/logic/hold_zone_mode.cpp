/*
 * Keeps the players standing in one zone and turns them into a holder, or a controlling side in a
 * team game, and into points over time. Zone messages reach the single state's rows, edit the
 * occupant list and recount. Update recounts again before it adds time, so a death inside the
 * zone, for which the table has no row, still changes the result. Both recounts write the holder
 * and hold time that Update then reads to award a point and end the round at the score limit.
 */
#include "logic/hold_zone_mode.h"

#include "object/entity/object_message.h"
#include "platform/print.h"
#include "player/player_interface.h"

namespace {

void HoldZoneSetUp(void* owner, const CMessage&, const StateTransition&) {
  MPGameModeHoldZone::FromOwner(owner)->SetUp();
}
void HoldZoneEntered(void* owner, const CMessage& message, const StateTransition&) {
  MPGameModeHoldZone::FromOwner(owner)->OnZoneEntered(message);
}
void HoldZoneLeft(void* owner, const CMessage& message, const StateTransition&) {
  MPGameModeHoldZone::FromOwner(owner)->OnZoneLeft(message);
}

// Each row targets kReady again, so the mode stays in its one state and the work is done by the
// row's action. The zero row ends the table.
const StateTransition kHoldZoneReadyRows[] = {
    {kLevelStartMessage, nullptr, &MPGameModeHoldZone::kReady, HoldZoneSetUp, 0},
    {kTriggerMessage, nullptr, &MPGameModeHoldZone::kReady, HoldZoneEntered, 0},
    {kStopMessage, nullptr, &MPGameModeHoldZone::kReady, HoldZoneLeft, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// The player a zone message names: the word is his script object, read only once known live.
CGameObject* HoldZonePlayerOf(const CMessage& message) {
  const CObjectMessage* m = message.GetObjectMessage();
  if (m == nullptr) return nullptr;
  auto* record = reinterpret_cast<ScriptObject*>(m->m_param1);
  if (record == nullptr || !ScriptObject_IsLive(record)) return nullptr;
  // The object is reached through the record's handle. Anything that is not a game object with a
  // player interface yields null, which AddOccupant and RemoveOccupant ignore.
  const CObjectHandle handle(record->m_handle);
  auto* object = dynamic_cast<CGameObject*>(handle.Subject());
  if (object == nullptr || object->AsPlayerInterface() == nullptr) return nullptr;
  return object;
}

// Exactly 0 health counts as dead. Null is accepted so that the recounts can pass an empty entry
// straight in.
bool HoldZoneAlive(const PlayerInterface* p) { return p != nullptr && p->GetHealth() > 0.0f; }

}  // namespace

const StateDef MPGameModeHoldZone::kReady = {"Ready", nullptr, kHoldZoneReadyRows,
                                             nullptr, nullptr, 0};

MPGameModeHoldZone* CurrentHoldZoneMode() {
  return dynamic_cast<MPGameModeHoldZone*>(CurrentGameMode());
}

MPGameModeHoldZone::MPGameModeHoldZone(ScriptObject* object) : MPGameMode(object) {
  const FlexPropHandle properties = Node_Properties(object);
  scorePeriod_ = FlexProp_GetInt(properties, kHoldZonePropScorePeriod);
  // Just the first id of the group is used. With an empty group zone_ stays 0, and SetUp then
  // sends nothing.
  const FlexPropList* group = Node_GetList(object, kNodePropGroup);
  if (!Node_ListIsEmpty(group)) zone_ = group->ids[0];
  ReadScoreLimit(kHoldZonePropScoreLimit);
  Start(&kReady);
}

void MPGameModeHoldZone::SetUp() {
  if (zone_ == 0) return;
  Message_SendToObject(kHoldZoneSetUpMessage, zone_, LevelObject(), 0, 0, 0);
}

void MPGameModeHoldZone::OnZoneEntered(const CMessage& message) {
  AddOccupant(HoldZonePlayerOf(message));
  Recount();
}

void MPGameModeHoldZone::OnZoneLeft(const CMessage& message) {
  RemoveOccupant(HoldZonePlayerOf(message));
  Recount();
}

void MPGameModeHoldZone::AddOccupant(CGameObject* player) {
  if (player == nullptr) return;
  CWeakRef<CGameObject>* free = nullptr;
  for (CWeakRef<CGameObject>& occupant : occupants_) {
    if (occupant.get() == player) return;
    // The first free entry is remembered but the search goes on, because the player may sit
    // further along. With entry 0 empty and the player in entry 3, stopping at 0 would list him
    // twice.
    if (free == nullptr && occupant.get() == nullptr) free = &occupant;
  }
  if (free == nullptr) {
    // A 33rd occupant is dropped. The flag is not cleared again, so the warning is printed once
    // for each mode object.
    if (!warnedFull_) {
      warnedFull_ = true;
      PRINT_alert("WARNING: hold zone: more than %d occupants; the others are ignored\n",
                  kHoldZoneOccupantCapacity);
    }
    return;
  }
  *free = player;
}

void MPGameModeHoldZone::RemoveOccupant(const CGameObject* player) {
  // An empty entry also reads as null, so a null player would match those entries.
  if (player == nullptr) return;
  for (CWeakRef<CGameObject>& occupant : occupants_) {
    if (occupant.get() == player) occupant = nullptr;
  }
}

// There is no recount here. In a team game the next one fills the empty holder from the side still
// in control and keeps its time; without teams the next holder starts from 0.
void MPGameModeHoldZone::ForgetPlayer(const CGameObject* player) {
  if (player == nullptr) return;
  RemoveOccupant(player);
  if (holder_.get() == player) holder_ = nullptr;
}

int32_t MPGameModeHoldZone::OccupantCount() const {
  int32_t count = 0;
  for (const CWeakRef<CGameObject>& occupant : occupants_) {
    // Dead players still listed are counted; entries whose object is gone are not.
    if (occupant.get() != nullptr) ++count;
  }
  return count;
}

void MPGameModeHoldZone::Recount() {
  if (Services().IsTeamGame()) {
    RecountTeams();
  } else {
    RecountAlone();
  }
}

// The candidate is the living occupant of the highest player index: the last in slot order.
void MPGameModeHoldZone::RecountAlone() {
  int32_t alive = 0;
  CGameObject* candidate = nullptr;
  int32_t candidateSlot = -1;
  for (const CWeakRef<CGameObject>& occupant : occupants_) {
    CGameObject* object = occupant.get();
    const PlayerInterface* p = object != nullptr ? object->AsPlayerInterface() : nullptr;
    if (!HoldZoneAlive(p)) continue;
    ++alive;
    if (p->GetSlotIndex() > candidateSlot) {
      candidateSlot = p->GetSlotIndex();
      candidate = object;
    }
  }
  GameModeServices& services = Services();
  if (alive == 1) {
    // A holder who stays alone keeps his time. If a second living player enters, the holder is
    // dropped; when that player leaves, the first is taken as a new holder, announced again and
    // timed from 0.
    if (holder_.get() != candidate) {
      holder_ = candidate;
      holdTime_ = 0.0f;
      services.PlayAnnouncerTeamEvent(kHoldZoneAnnounceHolder, candidateSlot);
      services.PlaySoundEvent(kHoldZoneSoundTaken);
    }
    return;
  }
  // Reached with no living occupant or with several. The sound depends on there having been a
  // holder, otherwise each Update would play it again.
  if (holder_.get() != nullptr) services.PlaySoundEvent(kHoldZoneSoundLost);
  holder_ = nullptr;
}

void MPGameModeHoldZone::RecountTeams() {
  int32_t perSide[2] = {0, 0};
  CGameObject* candidate = nullptr;
  int32_t candidateSlot = -1;
  for (const CWeakRef<CGameObject>& occupant : occupants_) {
    CGameObject* object = occupant.get();
    const PlayerInterface* p = object != nullptr ? object->AsPlayerInterface() : nullptr;
    if (!HoldZoneAlive(p)) continue;
    // Teams 1 and 2 become indices 0 and 1. Any other team is skipped before it can index perSide.
    const int32_t side = p->GetTeam() - 1;
    if (side != 0 && side != 1) continue;
    ++perSide[side];
    if (p->GetSlotIndex() > candidateSlot) {
      candidateSlot = p->GetSlotIndex();
      candidate = object;
    }
  }
  // While the controlling side stays alone, its time runs on: with side 0 in control, going from
  // {2, 0} to {1, 0} changes nothing. The -1 test must come first because the value is used as an
  // index.
  if (controllingSide_ != -1 && perSide[controllingSide_] > 0 &&
      perSide[1 - controllingSide_] == 0) {
    // A leaver who held it: the side still holds it through another of its own.
    if (holder_.get() == nullptr) holder_ = candidate;
    return;
  }
  GameModeServices& services = Services();
  // Control is changing, or the zone is contested or empty, so time restarts. In a contested zone
  // the holder may be set from either side, but controllingSide_ of -1 keeps Update from scoring.
  holdTime_ = 0.0f;
  holder_ = candidate;
  if (perSide[1] > 0 && perSide[0] == 0) {
    if (controllingSide_ != 1) {
      services.PlayAnnouncerEvent(kHoldZoneAnnounceSide, kGameModeTeamAxis);
      services.PlaySoundEvent(kHoldZoneSoundTaken);
    }
    controllingSide_ = 1;
  } else if (perSide[0] > 0 && perSide[1] == 0) {
    if (controllingSide_ != 0) {
      services.PlayAnnouncerEvent(kHoldZoneAnnounceSide, kGameModeTeamAllied);
      services.PlaySoundEvent(kHoldZoneSoundTaken);
    }
    controllingSide_ = 0;
  } else {
    // Going from {1, 0} to {1, 1} plays the loss once; later recounts find -1 and stay silent.
    if (controllingSide_ != -1) services.PlaySoundEvent(kHoldZoneSoundLost);
    controllingSide_ = -1;
  }
}

void MPGameModeHoldZone::Update(float dt) {
  GameModeServices& services = Services();
  if (services.IsRoundEndPending()) return;
  Recount();
  const bool teamGame = services.IsTeamGame();
  CGameObject* holder = holder_.get();
  if (teamGame ? controllingSide_ == -1 : holder == nullptr) return;
  holdTime_ += dt;
  // Hold time is kept in ticks and compared in seconds. The test is strict: with a period of 5,
  // the point comes on the first update past 5 seconds, and the excess is discarded by the reset.
  if (holdTime_ / kNodeTicksPerSecond <= static_cast<float>(scorePeriod_)) return;
  holdTime_ = 0.0f;
  if (holder == nullptr) return;
  services.AwardPoints(holder, 1);
  // At least the limit: a score pushed past it by kills still ends the round at the next point.
  if (ScoreLimit() <= 0) return;
  const PlayerInterface* p = holder->AsPlayerInterface();
  if (p == nullptr) return;
  if (teamGame) {
    // TeamScore takes the side index, EndRoundFor the team number, hence the - 1 in just one of
    // them.
    if (services.TeamScore(p->GetTeam() - 1) >= ScoreLimit()) EndRoundFor(p->GetTeam(), nullptr);
  } else {
    GameModeScore score;
    if (services.PlayerScore(p->GetSlotIndex(), &score) && score.points >= ScoreLimit()) {
      EndRoundFor(kGameModeTeamAllied, holder);
    }
  }
}
