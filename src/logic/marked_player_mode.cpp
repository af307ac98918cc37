/*
 * Runs the marked-player round from a small state table: initialisation gathers the bazooka points
 * and enters Active, where the level start announces the bazooka and the start event arms the
 * respawn timer. The mark lives outside the table as one weak reference that SetMarkedPlayer sets,
 * OnPlayerKilled checks before booking points, and Update checks to end the round at the limit or
 * drop the mark of a dead player. The free functions look up the live mode by dynamic_cast, so
 * they do nothing while another mode runs.
 */
#include "logic/marked_player_mode.h"

#include <cstring>

#include "logic/use_trigger_nodes.h"
#include "object/data/world_entry.h"
#include "object/entity/world.h"
#include "platform/print.h"
#include "player/player_interface.h"

namespace {

// FromOwner casts without a check, so these four adapters may only stand in rows run by a
// marked-player machine.
void MarkedCollect(void* owner, const CMessage&, const StateTransition&) {
  MPGameModeMarkedPlayer::FromOwner(owner)->CollectBazookaPoints();
}
void MarkedAnnounce(void* owner, const CMessage&, const StateTransition&) {
  MPGameModeMarkedPlayer::FromOwner(owner)->AnnounceBazooka();
}
void MarkedStartTimer(void* owner, const CMessage&, const StateTransition&) {
  MPGameModeMarkedPlayer::FromOwner(owner)->StartRespawnTimer();
}
void MarkedOnTimer(void* owner, const CMessage&, const StateTransition&) {
  MPGameModeMarkedPlayer::FromOwner(owner)->OnRespawnTimer();
}

const StateTransition kMarkedInactiveRows[] = {
    {kInitialiseEvent, nullptr, &MPGameModeMarkedPlayer::kActive, MarkedCollect, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Each row names Active as its own target, so handling a message does not leave the state. The
// all-zero row closes the table; new rows go before it.
const StateTransition kMarkedActiveRows[] = {
    {kLevelStartMessage, nullptr, &MPGameModeMarkedPlayer::kActive, MarkedAnnounce, 0},
    {kStartEvent, nullptr, &MPGameModeMarkedPlayer::kActive, MarkedStartTimer, 0},
    {kTimerEvent, nullptr, &MPGameModeMarkedPlayer::kActive, MarkedOnTimer, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// TODO(pending): the localised texts by hash of the presentation layer; nothing is shown.
constexpr uint32_t kMarkedTextBazookaFree = 0xAE99A80Bu;
constexpr uint32_t kMarkedTextYouAreMarked = 0x36AFB979u;
void ShowEveryoneTextHash(uint32_t) {}
void ShowPlayerTextHash(CGameObject*, uint32_t) {}

}  // namespace

const StateDef MPGameModeMarkedPlayer::kInactive = {"Inactive", nullptr, kMarkedInactiveRows,
                                                    nullptr, nullptr, 0};
const StateDef MPGameModeMarkedPlayer::kActive = {"Active", nullptr, kMarkedActiveRows, nullptr,
                                                  nullptr, 0};

MPGameModeMarkedPlayer* MarkedPlayerGameMode() {
  return dynamic_cast<MPGameModeMarkedPlayer*>(CurrentGameMode());
}

void MarkedPlayerMode_OnPlayerKilled(CGameObject* killer, CGameObject* victim) {
  if (CurrentGameModeServices().GameModeCode() != kGameModeCodeMarkedPlayer) return;
  if (MPGameModeMarkedPlayer* mode = MarkedPlayerGameMode()) mode->OnPlayerKilled(killer, victim);
}

void MarkedPlayerMode_SetBazookaTrigger(BazookaTrigger* trigger) {
  if (MPGameModeMarkedPlayer* mode = MarkedPlayerGameMode()) mode->SetBazookaTrigger(trigger);
}

// Has is asked before each read, so a property set to 0 is kept and only an absent one gets the
// default. Start comes last because the table's actions use the fields filled above it.
MPGameModeMarkedPlayer::MPGameModeMarkedPlayer(ScriptObject* object) : MPGameMode(object) {
  const FlexPropHandle properties = Node_Properties(object);
  const float seconds = FlexProp_Has(properties, kMarkedPlayerPropRespawnSeconds)
                            ? FlexProp_GetFloat(properties, kMarkedPlayerPropRespawnSeconds)
                            : kMarkedPlayerDefaultRespawnSeconds;
  respawnDelay_ = Node_SecondsToTicks(seconds);
  bazookaAmmo_ = FlexProp_Has(properties, kMarkedPlayerPropBazookaAmmo)
                     ? FlexProp_GetInt(properties, kMarkedPlayerPropBazookaAmmo)
                     : -1;
  ReadScoreLimit(kMarkedPlayerPropScoreLimit);
  Start(&kInactive);
}

// The timer was given a pointer to this object's receiver, so it must not outlive the mode while
// running.
MPGameModeMarkedPlayer::~MPGameModeMarkedPlayer() { respawnTimer_.Stop(); }

// The name test is a case-sensitive substring match: "MP_Bazooka_02" counts, "bazooka_02" does
// not.
void MPGameModeMarkedPlayer::CollectBazookaPoints() {
  for (WorldEntry* entry = World_Begin(); entry != World_End(); ++entry) {
    if (!entry->IsMPObject()) continue;
    const char* name = entry->GetName();
    if (name == nullptr || std::strstr(name, "Bazooka") == nullptr) continue;
    AddBazookaPoint(static_cast<ScriptObject*>(entry->runtime));
  }
}

// With 8 slots, the ninth point is dropped and reported; warnedPoints_ keeps a tenth from
// repeating the alert.
void MPGameModeMarkedPlayer::AddBazookaPoint(ScriptObject* object) {
  if (bazookaPointCount_ >= kMarkedPlayerBazookaPoints) {
    if (!warnedPoints_) {
      warnedPoints_ = true;
      PRINT_alert("WARNING: marked player: more than %d bazooka points; the others are ignored\n",
                  kMarkedPlayerBazookaPoints);
    }
    return;
  }
  bazookaPoints_[bazookaPointCount_++] = object;
}

void MPGameModeMarkedPlayer::SetBazookaTrigger(BazookaTrigger* trigger) {
  bazookaTrigger_ = trigger;
}

void MPGameModeMarkedPlayer::AnnounceBazooka() { ShowEveryoneTextHash(kMarkedTextBazookaFree); }

// The event comes back to this mode's own receiver and reaches OnRespawnTimer through the Active
// row.
void MPGameModeMarkedPlayer::StartRespawnTimer() {
  respawnTimer_.StartTimer(respawnDelay_, kTimerEvent, &GetReceiver());
}

void MPGameModeMarkedPlayer::OnRespawnTimer() {
  if (spawnedPickup_ == nullptr) return;
  Services().ReleasePickup(spawnedPickup_);
  // Cleared after the release, so a later timer event returns early instead of releasing the same
  // slot twice.
  spawnedPickup_ = nullptr;
  ShowEveryoneTextHash(kMarkedTextBazookaFree);
}

// For a valid player, notify gives the direction: true makes him the marked player, false takes
// the mark away. A null or non-player object clears the mark whatever notify says.
void MPGameModeMarkedPlayer::SetMarkedPlayer(CGameObject* player, bool notify) {
  PlayerInterface* p = player != nullptr ? player->AsPlayerInterface() : nullptr;
  if (p == nullptr) {
    markedPlayer_ = nullptr;
    return;
  }
  GameModeServices& services = Services();
  if (notify) {
    if (CPlayer* local = p->GetLocalPlayer()) {
      // TODO(pending): the player's class value, to give back when the mark ends, is not kept
      // yet (the spawn keeps no saved class).
      if (bazookaTrigger_ != nullptr) bazookaTrigger_->OnPlayerUse(*local);
      // Once the slot is forgotten here, a respawn timer still running finds nothing to release.
      spawnedPickup_ = nullptr;
    }
    ShowPlayerTextHash(player, kMarkedTextYouAreMarked);
    if (services.IsTeamGame()) {
      services.PlayAnnouncerEvent(kMarkedPlayerAnnounceTeam, p->GetTeam());
    } else {
      services.PlayAnnouncerTeamEvent(kMarkedPlayerAnnounceSolo, p->GetSlotIndex());
    }
    markedPlayer_ = player;
    return;
  }
  markedPlayer_ = nullptr;
  ShowEveryoneTextHash(kMarkedTextBazookaFree);
  // TODO(pending): a local player gets his kit back here through CPlayer::ResetForSpawn once
  // his class value is kept (above).
}

// The null player takes SetMarkedPlayer's early return, so no text or announcer call follows.
void MPGameModeMarkedPlayer::ClearMark() { SetMarkedPlayer(nullptr, true); }

void MPGameModeMarkedPlayer::OnPlayerKilled(CGameObject* killer, CGameObject* victim) {
  CGameObject* marked = markedPlayer_.get();
  if (marked == nullptr || killer != marked) return;
  GameModeServices& services = Services();
  // A suicide is tested before the team rule, since killer and victim share a team and the penalty
  // would be skipped. In a team game the marked player thus gets -1 for himself, 0 for a team mate
  // and +1 for an opponent.
  if (victim == killer) {
    services.AwardPoints(killer, -1);
    return;
  }
  const PlayerInterface* k = killer->AsPlayerInterface();
  const PlayerInterface* v = victim != nullptr ? victim->AsPlayerInterface() : nullptr;
  if (services.IsTeamGame() && k != nullptr && v != nullptr && k->GetTeam() == v->GetTeam()) {
    return;
  }
  services.AwardPoints(killer, 1);
}

void MPGameModeMarkedPlayer::Update(float) {
  CGameObject* marked = markedPlayer_.get();
  const PlayerInterface* p = marked != nullptr ? marked->AsPlayerInterface() : nullptr;
  if (p == nullptr) return;
  GameModeServices& services = Services();
  // 0 or below is no limit: a lobby limit of Off must not end the round at the first mark.
  if (ScoreLimit() > 0) {
    if (services.IsTeamGame()) {
      // Team numbers start at 1 and the score index at 0, so team 2 reads index 1.
      if (services.TeamScore(p->GetTeam() - 1) >= ScoreLimit()) {
        EndRoundFor(p->GetTeam(), nullptr);
        // Without the mark the next Update returns early, so a score that stays at the limit does
        // not end the round again.
        markedPlayer_ = nullptr;
      }
    } else {
      GameModeScore score;
      if (services.PlayerScore(p->GetSlotIndex(), &score) && score.points >= ScoreLimit()) {
        EndRoundFor(p->GetTeam(), marked);
        markedPlayer_ = nullptr;
      }
    }
  }
  // The reference is read again because the limit check above may just have cleared it.
  if (markedPlayer_.get() != nullptr && p->GetHealth() <= 0.0f) ClearMark();
}

// Another player's departure leaves the mark where it is.
void MPGameModeMarkedPlayer::ForgetPlayer(const CGameObject* player) {
  if (player != nullptr && markedPlayer_.get() == player) markedPlayer_ = nullptr;
}
