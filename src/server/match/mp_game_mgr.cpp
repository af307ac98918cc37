/*
 * Holds the players who wait to respawn, decides when they come back, and turns a reported melee
 * strike into damage and score records. AddPlayer files a player under his slot index, and Update
 * advances the timers and respawns those queued. In deathmatch the queue and the timers share that
 * index, so CloseSlot has to move both together; in other modes timer 0 serves the whole queue.
 * Reset must have activated the manager before AddPlayer queues anyone. Questions about the scene,
 * the round and the network go through CurrentMPGameServices.
 */
#include "server/match/mp_game_mgr.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "logic/marked_player_mode.h"
#include "net/game/net_avatar.h"
#include "object/entity/damage_message.h"
#include "player/player_interface.h"
#include "player/player_services.h"
#include "server/base/frame_clock.h"
#include "server/data/core_game.h"
#include "server/match/mp_game_services.h"
#include "system/memory_manager.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

namespace {

constexpr int32_t kSharedTimer = 0;

// A melee strike reaches 0.2 to 1.2 units across the ground, within a cone of cosine 0.8
// ahead of the attacker and less than 1.0 up or down.
constexpr float kMeleeMinDistanceSq = 0.04f;
constexpr float kMeleeMaxDistanceSq = 1.44f;
// A cosine of 0.8 is an angle of about 37 degrees from straight ahead.
constexpr float kMeleeMinCosine = 0.8f;
constexpr float kMeleeMaxHeight = 1.0f;
constexpr int32_t kMeleeWeaponNumber = 0;

MPGameMgr* gMPGameMgr = nullptr;

bool UsesPerPlayerTimers() { return GetCoreGame().GetGameMode() == kGameModeDeathmatch; }

}  // namespace

void StartLobbyGameRound() {
  if (gMPGameMgr != nullptr) gMPGameMgr->Reset(true, 10.0f, 0, 0, 0);
}

// In a networked session the avatar's index replaces the local one, so a player without an avatar
// has no slot even if his local index is valid. The range check at the end lets callers index
// arrays of kMaxPlayers after testing only for a negative result.
int32_t GetPlayerSlotIndex(const PlayerInterface* player) {
  if (player == nullptr) return -1;
  int32_t index = player->GetSlotIndex();
  if (GetCoreGame().IsNetworked()) {
    const NetAvatar* avatar = const_cast<PlayerInterface*>(player)->GetNetAvatar();
    index = avatar != nullptr ? avatar->GetPlayerIndex() : -1;
  }
  return index >= 0 && index < kMaxPlayers ? index : -1;
}

int32_t GetPlayerOwnerIndex(const PlayerInterface* player) {
  if (player == nullptr) return -1;
  if (!GetCoreGame().IsNetworked()) return GetPlayerSlotIndex(player);
  const NetAvatar* avatar = const_cast<PlayerInterface*>(player)->GetNetAvatar();
  const int32_t index = avatar != nullptr ? avatar->GetOwnerIndex() : -1;
  return index >= 0 && index < kMaxPlayers ? index : -1;
}

PlayerInterface* PlayerOf(CGameObject* object) {
  return object != nullptr ? object->AsPlayerInterface() : nullptr;
}

void MPGameMgr::Create() {
  // A second call keeps the existing manager with its queue and timers.
  if (gMPGameMgr != nullptr) return;
  gMPGameMgr = CreateInPool<MPGameMgr>(kPoolGame, "MPGameMgr");
}

void MPGameMgr::Delete() { DestroyInPool(kPoolGame, gMPGameMgr); }

MPGameMgr* MPGameMgr::Instance() { return gMPGameMgr; }

// Passing false also keeps Reset from asking the services to attach an object still under
// construction.
MPGameMgr::MPGameMgr() { Reset(false, 0.0f, -1, -1, -1); }

void MPGameMgr::Reset(bool active, float respawnSeconds, int32_t teamValue0,
                      int32_t teamValue1, int32_t teamValue2) {
  // Only the step from inactive to active attaches, so resetting an active manager does not queue
  // it again. The test has to come before active_ is overwritten.
  if (active && active_ == 0) CurrentMPGameServices().QueueAttach(this);
  active_ = active ? 1 : 0;
  for (RespawnTimer& timer : timers_) {
    // The fresh value zeroes the duration too, so the duration must be set after it.
    timer = RespawnTimer{};
    timer.duration = respawnSeconds * kTicksPerSecond;
  }
  for (int32_t* triplet : teamValues_) {
    triplet[0] = teamValue0;
    triplet[1] = teamValue1;
    triplet[2] = teamValue2;
  }
  // Players still waiting are dropped here without being respawned.
  for (QueueSlot& slot : queue_) slot = QueueSlot{};
}

// With the shared timer the player is not looked at, so even null gives timer 0. In deathmatch a
// player without a slot gives -1, which callers must test before indexing.
int32_t MPGameMgr::TimerIndex(PlayerInterface* player) const {
  if (!UsesPerPlayerTimers()) return kSharedTimer;
  return GetPlayerSlotIndex(player);
}

void MPGameMgr::AddPlayer(PlayerInterface* player) {
  if (player == nullptr) return;
  if (active_ == 0) {
    player->RespawnNow();
    return;
  }
  const int32_t index = GetPlayerSlotIndex(player);
  if (index < 0) return;
  queue_[index].player = player;
  queue_[index].queued = 1;
  // Only a player's own timer restarts. The shared one keeps its course, so a player queued 8
  // seconds into a 10-second wave waits 2 seconds.
  if (UsesPerPlayerTimers()) {
    timers_[index].elapsed = 0.0f;
    timers_[index].running = 1;
  }
  if (CCharacter* character = player->GetCharacter()) character->NotifyWaitingForRespawn();
}

int32_t MPGameMgr::RemovePlayer(PlayerInterface* player) {
  const int32_t index = GetPlayerSlotIndex(player);
  // The timer is left alone. In deathmatch it may still run out, and Update then finds nobody
  // queued in the slot.
  if (index >= 0) queue_[index] = QueueSlot{};
  return index;
}

bool MPGameMgr::HasPlayer(PlayerInterface* player) const {
  const int32_t index = GetPlayerSlotIndex(player);
  // Compares the pointer, so a different player in the same slot does not count; IsQueued goes by
  // the flag alone.
  return index >= 0 && queue_[index].player == player;
}

bool MPGameMgr::IsQueued(PlayerInterface* player) const {
  const int32_t index = GetPlayerSlotIndex(player);
  return index >= 0 && queue_[index].queued != 0;
}

bool MPGameMgr::IsRespawnTimerRunning(PlayerInterface* player) const {
  const int32_t index = TimerIndex(player);
  return index >= 0 && timers_[index].running != 0;
}

void MPGameMgr::StartRespawnTimer(PlayerInterface* player) {
  const int32_t index = TimerIndex(player);
  if (index < 0) return;
  timers_[index].elapsed = 0.0f;
  timers_[index].running = 1;
}

float MPGameMgr::GetRespawnSecondsLeft(PlayerInterface* player) const {
  const int32_t index = TimerIndex(player);
  if (index < 0) return 0.0f;
  const RespawnTimer& timer = timers_[index];
  // A frame can carry elapsed past the duration, and the lower bound then gives 0 instead of a
  // negative time.
  return std::max((timer.duration - timer.elapsed) / kTicksPerSecond, 0.0f);
}

void MPGameMgr::SetRespawnSecondsLeft(PlayerInterface* player, float seconds) {
  const int32_t index = TimerIndex(player);
  if (index < 0) return;
  RespawnTimer& timer = timers_[index];
  // With a 10-second duration, 4 seconds left sets elapsed to 6 seconds' worth of ticks, and a
  // request for 15 gives the full 10. std::clamp needs the duration to be no less than zero.
  // Whether the timer runs is not changed.
  const float left = std::clamp(seconds * kTicksPerSecond, 0.0f, timer.duration);
  timer.elapsed = timer.duration - left;
}

void MPGameMgr::ClearSlots() {
  for (QueueSlot& slot : queue_) slot = QueueSlot{};
  for (RespawnTimer& timer : timers_) {
    // Unlike Reset, this keeps the durations and active_, so later respawns wait as long as
    // before.
    timer.elapsed = 0.0f;
    timer.running = 0;
  }
}

void MPGameMgr::CloseSlot(int32_t slot, int32_t used) {
  if (slot < 0 || used > kMaxPlayers || slot >= used) return;
  const bool ownTimers = UsesPerPlayerTimers();
  // Here `used` still counts the slot being closed. Closing slot 1 of 4 copies 2 to 1 and 3 to 2,
  // then empties 3. Going upwards, each slot is read before it is overwritten.
  for (int32_t i = slot; i + 1 < used; ++i) {
    queue_[i] = queue_[i + 1];
    if (ownTimers) timers_[i] = timers_[i + 1];
  }
  queue_[used - 1] = QueueSlot{};
  if (ownTimers) {
    // The duration stays, since the next player to use this slot needs it; a fresh RespawnTimer
    // would make his wait zero.
    timers_[used - 1].elapsed = 0.0f;
    timers_[used - 1].running = 0;
  }
}

void MPGameMgr::RespawnSlot(QueueSlot& slot) {
  PlayerInterface* player = slot.player;
  // Emptied before the respawn, so whatever RespawnNow may do to the queue is not wiped
  // afterwards. The player has to be copied out first.
  slot = QueueSlot{};
  if (player != nullptr) player->RespawnNow();
}

void MPGameMgr::Update(float deltaTicks) {
  if (active_ == 0) return;
  MPGameServices& services = CurrentMPGameServices();
  // Once a round end is pending, players added later respawn at once, until a Reset activates the
  // manager again. Those already queued stay in their slots.
  if (services.IsRoundEndPending()) {
    active_ = 0;
    return;
  }

  if (!UsesPerPlayerTimers()) {
    // This timer advances whether or not its running flag is set; in these modes the flag only
    // answers IsRespawnTimerRunning.
    RespawnTimer& timer = timers_[kSharedTimer];
    timer.elapsed += deltaTicks;
    if (timer.elapsed < timer.duration) return;
    // Time beyond the duration is dropped, so the next wave starts from zero. A client restarts
    // its timer as well but respawns nobody.
    timer.elapsed = 0.0f;
    timer.running = 0;
    if (services.IsNetworkClient()) return;
    for (QueueSlot& slot : queue_) {
      if (slot.queued != 0) RespawnSlot(slot);
    }
    return;
  }

  for (int i = 0; i < kMaxPlayers; ++i) {
    RespawnTimer& timer = timers_[i];
    if (timer.running == 0) continue;
    timer.elapsed += deltaTicks;
    if (timer.elapsed < timer.duration) continue;
    timer.running = 0;
    // On a client elapsed stays at its end, so the seconds left read 0. Elsewhere it returns to
    // zero and the full duration reads as left.
    if (services.IsNetworkClient()) continue;
    timer.elapsed = 0.0f;
    if (queue_[i].queued != 0) RespawnSlot(queue_[i]);
  }
}

void MPGameMgr::DeliverDamage(PlayerInterface* target, PlayerInterface* attacker, float damage,
                              const RQ::Vector3& direction) {
  // A share of zero sends no message, so ApplyMeleeHit can pass on both shares of a team hit
  // unchecked.
  if (damage <= 0.0f) return;
  const RQ::Vector3 position = target->GetPlayerPosition();
  CDamageMessage message;
  message.InitDirected(attacker->GetPlayerObject(), target->GetPlayerObject(), damage, position,
                       direction);
  // The message carries the damage; the damage operation takes the change of health.
  target->TakeDamage(-damage, message);
}

void MPGameMgr::ApplyAreaDamage(NetAvatar* striker) {
  if (striker == nullptr) return;
  ApplyMeleeHit(striker->GetOwnerIndex(), striker->GetPlayerInterface());
}

void MPGameMgr::OnPlayerKilled(CGameObject* killer, CGameObject* victim, const CDamageMessage&) {
  GetCoreGame().OnPlayerKilled(killer, victim);
  MarkedPlayerMode_OnPlayerKilled(killer, victim);
}

// Measures every player in the scene against the attacker's position and facing, and damages each
// one in reach, so a single strike can hit several.
void MPGameMgr::ApplyMeleeHit(int32_t senderPlayerIndex, PlayerInterface* attacker) {
  if (attacker == nullptr) return;
  // The sender is a console: its own avatar is the one whose owner index it is. The friendly
  // fire's split is kept by slot.
  const int32_t owner = GetPlayerOwnerIndex(attacker);
  if (owner < 0 || owner != senderPlayerIndex) return;
  const int32_t attackerIndex = GetPlayerSlotIndex(attacker);
  if (attackerIndex < 0) return;

  MPGameServices& services = CurrentMPGameServices();
  CCoreGame& core = GetCoreGame();
  // Position, facing and damage are read once before any hit lands, so all targets are measured
  // against the same strike.
  const RQ::Vector3 origin = attacker->GetPlayerPosition();
  RQ::Vector3 forward = attacker->GetPlayerForward();
  forward.Normalize();
  const float damage = attacker->GetMeleeWeaponDamage();

  const int32_t count = services.PlayerCount();
  for (int32_t i = 0; i < count; ++i) {
    PlayerInterface* target = services.PlayerAt(i);
    if (target == nullptr) continue;
    const int32_t targetIndex = GetPlayerSlotIndex(target);
    if (targetIndex == attackerIndex) continue;

    RQ::Vector3 d = target->GetPlayerPosition();
    d -= origin;
    const float groundSq = d.x * d.x + d.y * d.y;
    // The lower bound also keeps a near-zero vector from being normalized below. Written as a
    // negated test, it rejects NaN too, since comparisons with NaN are false.
    if (!(groundSq > kMeleeMinDistanceSq && groundSq < kMeleeMaxDistanceSq)) continue;
    if (!(std::fabs(d.z) < kMeleeMaxHeight)) continue;
    RQ::Vector3 direction = d;
    direction.Normalize();
    // The direction includes the height, which narrows the cone for targets above or below. Facing
    // (1, 0, 0), an offset of (0.9, 0.3, 0.5) gives about 0.84 and is hit, while (0.9, 0.3, 0.9)
    // gives about 0.69 and is missed.
    if (!(RQ::Dot(forward, direction) > kMeleeMinCosine)) continue;

    // Read before the damage, so striking a player who is already dead does not count as another
    // kill.
    const bool wasAlive = target->GetHealth() > 0.0f;
    if (core.IsTeamGame() && attacker->GetTeam() == target->GetTeam()) {
      float victimShare = 0.0f;
      float attackerShare = 0.0f;
      services.ApplyFriendlyFire(damage, attackerIndex, targetIndex, &victimShare,
                                 &attackerShare);
      DeliverDamage(target, attacker, victimShare, direction);
      DeliverDamage(attacker, attacker, attackerShare, direction);
    } else {
      DeliverDamage(target, attacker, damage, direction);
    }
    if (wasAlive && !(target->GetHealth() > 0.0f)) CountMeleeKill(attacker, target);
  }
}

void MPGameMgr::CountMeleeKill(PlayerInterface* attacker, PlayerInterface* victim) {
  // The players' score counters take the kill under the melee weapon number, as the hit
  // response books a shot's.
  PlayerServices& services = GetPlayerServices();
  // Either player may have no score counter, so the kill and the death are recorded independently.
  if (NetPlayerScore* score = services.FindNetPlayerScore(attacker)) {
    score->Record(kNetScoreKill, kMeleeWeaponNumber, -1);
  }
  if (NetPlayerScore* score = services.FindNetPlayerScore(victim)) {
    score->Record(kNetScoreDeath, -1, -1);
  }
}
