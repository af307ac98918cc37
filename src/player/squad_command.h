#pragma once

// Two small timed records of the player: the squad-command meter, filled by kills, kill combos
// and medical kits handed to squad mates, and the shell shock after a nearby explosion. Main
// thread only, run by the player's frame update.

#include <cstddef>
#include <cstdint>

class CPlayer;

class SquadCommand {
 public:
  static constexpr int32_t kMaxEvents = 10;
  static constexpr float kMeterMax = 100.0f;
  static constexpr float kComboWindowSeconds = 3.0f;
  // The statistics the meter hears of.
  static constexpr int32_t kStatKill = 3;
  static constexpr int32_t kStatDeath = 6;
  static constexpr int32_t kStatMedkit = 8;
  static constexpr int32_t kStatCombos = 6;
  static constexpr int32_t kStatBestCombo = 14;

  struct Event {
    int32_t stat = -1;
    int32_t value = -1;
  };

  SquadCommand() { ClearEvents(); }

  void Init(CPlayer* owner);
  // The same reset at a new life, the owner kept.
  void Reset();
  // Nothing is appended to a full list.
  void AddEvent(int32_t stat, int32_t value);
  void ClearEvents();
  // What fits below 100 is added; the rest, when positive, goes to the player of that id.
  void AddMeterShared(float amount, uint32_t playerId);
  void ApplyEvents();
  // dt in ticks.
  void UpdateCombo(float ticks);
  // Kept within 0..100.
  void AddMeter(float amount);

  int32_t EventCount() const { return eventCount; }
  const Event& EventAt(int32_t index) const { return events[index]; }

  CPlayer* owner = nullptr;
  float meter = 0.0f;
  float comboTimer = 0.0f;
  int32_t comboKills = 0;
  int32_t eventCount = 0;
  Event events[kMaxEvents];
};

class ShellShockState {
 public:
  void Init(CPlayer* owner);
  void Start(int32_t kind);
  // dt in ticks.
  void Update(float ticks);

  CPlayer* owner = nullptr;
  int32_t phase = 0;  // 0 none, 1 dazed, 2 recovering
  int32_t kind = 0;
  float remaining = 0.0f;
  float recoverTime = 0.0f;
};

// A statistic the game counted for a player: the level's own player of that index records the
// meter's events of it (a kill, a kill without a sub-value, a death). Networked players keep
// no meter and record nothing.
void SquadCommand_RecordPlayerStat(int32_t playerIndex, int32_t stat, int32_t sub);
