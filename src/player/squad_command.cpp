/*
 * Turns what the game counts for a player into squad-command meter, combo rewards and the timed
 * phases of shell shock. SquadCommand_RecordPlayerStat queues events on the player; ApplyEvents
 * turns the queue into meter and opens or extends the combo window, and UpdateCombo pays the bonus
 * once that window runs out. ApplyEvents leaves the queue as it found it, so ClearEvents must run
 * before the next call, or the same events count again. ShellShockState is a separate countdown.
 */
#include "player/squad_command.h"

#include <algorithm>

#include "object/scene/scene_root.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_tuning.h"
#include "weapons/weapon.h"

namespace {

constexpr int32_t kAnnounceDeath = 9;
constexpr int32_t kAnnounceDoubleKill = 8;
constexpr int32_t kCameraShakeDazedKind0 = 3;
constexpr int32_t kCameraShakeDazedKind1 = 4;

// Needs at least 2 kills, which UpdateCombo makes sure of. Above 4 the bonus grows by a fixed
// step: 6 kills give comboBonus4 plus twice comboBonusExtra.
float ComboBonus(int32_t kills, const PlayerTuning& tuning) {
  if (kills == 2) return tuning.comboBonus2;
  if (kills == 3) return tuning.comboBonus3;
  if (kills == 4) return tuning.comboBonus4;
  return tuning.comboBonus4 + tuning.comboBonusExtra * static_cast<float>(kills - 4);
}

}  // namespace

void SquadCommand::Init(CPlayer* player) {
  owner = player;
  Reset();
}

void SquadCommand::Reset() {
  meter = 0.0f;
  comboTimer = 0.0f;
  comboKills = 0;
  ClearEvents();
}

void SquadCommand::AddEvent(int32_t stat, int32_t value) {
  if (eventCount >= kMaxEvents) return;
  events[eventCount].stat = stat;
  events[eventCount].value = value;
  ++eventCount;
}

void SquadCommand::ClearEvents() {
  for (Event& event : events) event = Event();
  eventCount = 0;
}

void SquadCommand::AddMeter(float amount) {
  meter = std::min(kMeterMax, std::max(0.0f, meter + amount));
}

void SquadCommand::AddMeterShared(float amount, uint32_t playerId) {
  // With the meter at 90 and an amount of 25, 10 is added here and 15 passed on. A negative amount
  // is applied whole and leaves no rest.
  const float added = std::min(amount, kMeterMax - meter);
  AddMeter(added);
  const float rest = amount - added;
  if (rest > 0.0f) GetPlayerServices().PassMeterRest(playerId, rest);
}

void SquadCommand::ApplyEvents() {
  PlayerServices& services = GetPlayerServices();
  const PlayerTuning& tuning = GetPlayerTuning();
  int32_t kills = 0;
  for (int32_t i = 0; i < eventCount; ++i) {
    const Event& event = events[i];
    if (event.stat == kStatKill) {
      // A kill without a weapon in hand earns nothing of the meter, but counts for the combo.
      const CWeapon* weapon = owner != nullptr ? owner->GetCurrentWeapon() : nullptr;
      // The weapon is the one held when the events are applied, not when the kill was recorded.
      const float value = weapon != nullptr ? services.GetWeaponMeterValue(weapon->TypeId()) : 0.0f;
      AddMeter(value * tuning.meterPerKill);
      ++kills;
    } else if (event.stat == kStatDeath && event.value == 0) {
      if (services.IsMultiplayer()) services.PlayAnnouncerNumber(kAnnounceDeath);
    } else if (event.stat == kStatMedkit) {
      AddMeter(tuning.meterPerEvent8);
    }
  }
  if (kills <= 0) return;
  if (comboTimer > 0.0f) {
    comboKills += kills;
    // Kills in an open window pay the running total at once: a second single kill adds 2, a third
    // adds 3. The batch that opens a window pays nothing here.
    AddMeter(static_cast<float>(comboKills));
  } else {
    comboKills = kills;
  }
  comboTimer = kComboWindowSeconds;
}

void SquadCommand::UpdateCombo(float ticks) {
  if (comboTimer <= 0.0f) return;
  comboTimer -= ticks * CPlayer::kSecondsPerTick;
  if (comboTimer > 0.0f) return;
  comboTimer = 0.0f;
  const int32_t kills = comboKills;
  // Paid in the one update in which the window closes.
  comboKills = 0;
  if (kills <= 1) return;
  PlayerServices& services = GetPlayerServices();
  AddMeter(ComboBonus(kills, GetPlayerTuning()));
  if (kills == 2 && services.IsMultiplayer()) services.PlayAnnouncerNumber(kAnnounceDoubleKill);
  services.AddLocalPlayerStat(kStatCombos, std::min(kills, 5), 1);
  if (kills > services.GetPlayerStat(0, kStatBestCombo, 0)) {
    services.SetPlayerStat(0, kStatBestCombo, 0, kills);
  }
}

void ShellShockState::Init(CPlayer* player) {
  owner = player;
  phase = 0;
  kind = 1;
}

void ShellShockState::Start(int32_t startKind) {
  kind = startKind;
  // A new start during the dazed phase changes the kind alone and keeps the running times; one
  // during recovery starts afresh.
  if (phase == 1) return;
  phase = 1;
  const PlayerTuning& tuning = GetPlayerTuning();
  int32_t shake = -1;
  if (startKind == 0) {
    remaining = tuning.shellShockTime0;
    recoverTime = tuning.shellShockRecover0;
    shake = kCameraShakeDazedKind0;
  } else if (startKind == 1) {
    remaining = tuning.shellShockTime1;
    recoverTime = tuning.shellShockRecover1;
    shake = kCameraShakeDazedKind1;
  } else {
    remaining = 0.0f;
    recoverTime = 0.0f;
  }
  if (shake >= 0 && owner != nullptr) {
    if (CGameObject* camera = owner->GetCamera()) {
      GetPlayerServices().ShakeCameraByKind(camera, shake);
    }
  }
  // Leaves one second of daze before a recovery that is longer than the whole time: a time of 2
  // and a recovery of 4 give 5.
  if (recoverTime > remaining) remaining = recoverTime + 1.0f;
}

void ShellShockState::Update(float ticks) {
  if (phase == 0) return;
  remaining -= ticks * CPlayer::kSecondsPerTick;
  if (remaining > 0.0f) {
    if (remaining <= recoverTime && phase != 2) phase = 2;
  } else {
    phase = 0;
  }
}

void SquadCommand_RecordPlayerStat(int32_t playerIndex, int32_t stat, int32_t sub) {
  int32_t eventStat = -1;
  int32_t eventValue = 0;
  if (stat == SquadCommand::kStatKill) {
    eventStat = sub != 0 ? SquadCommand::kStatKill : SquadCommand::kStatDeath;
    // The value 1 sets a kill without a sub-value apart from a death, since ApplyEvents announces
    // a death event with the value 0.
    eventValue = sub != 0 ? sub : 1;
  } else if (stat == SquadCommand::kStatDeath && sub == 0) {
    eventStat = SquadCommand::kStatDeath;
  }
  if (eventStat < 0) return;
  const int32_t count = GetPlayerCount();
  for (int32_t i = 0; i < count; ++i) {
    CPlayer* player = GetPlayerByIndex(i);
    if (player == nullptr || player->AsNetworkPlayer() != nullptr) continue;
    if (player->GetPlayerIndex() != playerIndex) continue;
    player->m_squadCommand.AddEvent(eventStat, eventValue);
    return;
  }
}
