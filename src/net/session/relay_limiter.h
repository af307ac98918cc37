#pragma once

#include <cstdint>

// What one console may make the server relay to the other players (or answer), per message
// family (a join stage counts as a family of its own). Every message a console sends costs the server a message to each peer; without a
// bound one console could fill the message rings and have the others' messages dropped. Each
// console has a budget per family that grows by one every few network ticks up to a burst;
// more messages of a family in one tick than it allows are repeats and collapse, and what the
// budget no longer covers is dropped whole (neither applied nor relayed) and counted.
//
// Time is the session's network tick, never a clock: the session manager holds the limiter
// and ticks it once per network tick. Main thread only.

enum class RelayFamily : uint8_t {
  kWeaponAction,  // message 19, kind 0
  kWeaponChange,  // message 19, kind 1
  kPlayerInfo,    // message 16: class, team, name, uniform
  kLifeState,     // message 17: a spawn or a death the console reports
  kHandSignal,    // message 147: a hand-signal phrase
  // Message 11: the join stages the server answers, each a budget of its own.
  kJoinAvatars,    // stage 2: every avatar present
  kJoinAttach,     // stage 3: the attach, or the refusal
  kJoinSnapshot,   // stage 4: the join snapshot
  kJoinNames,      // stage 6: the players' names
  kJoinLevelCode,  // stage 9: the level code
  kJoinAnnounce,   // stage 11: the newcomer to the others
  kLaunch,         // message 10: a thrown projectile's launch
};
constexpr int kRelayFamilyCount = 12;

struct RelayBudget {
  const char* family;
  // Messages a console that kept quiet may have relayed at once.
  uint16_t burst;
  // The budget grows by one message every this many network ticks.
  uint16_t ticksPerMessage;
  // At most this many in one network tick; more are repeats that collapse into these.
  uint16_t perTick;
};

class RelayLimiter {
 public:
  static constexpr int kConsoles = 32;

  static const RelayBudget& BudgetOf(RelayFamily family);

  // Every console with full budgets.
  RelayLimiter() { Reset(); }

  // One network tick has passed.
  void Tick() { ++now_; }
  uint32_t Now() const { return now_; }

  // Whether the console's message of that family may be acted on and relayed now; it spends
  // one of the console's budget when it may. A player index outside 0-31 has no budget.
  bool Allow(int32_t console, RelayFamily family);

  // The player at that index left: whoever gets the index next starts with full budgets.
  void Forget(int32_t console);
  // Every console forgotten, the tick count from 0 (a new session manager).
  void Reset();

  struct Counters {
    uint32_t relayed = 0;
    uint32_t collapsed = 0;
    uint32_t dropped = 0;
  };
  const Counters& CountersOf(RelayFamily family) const;

 private:
  struct Account {
    // Budget in ticks: one message costs the family's ticks per message.
    uint32_t credit = 0;
    uint32_t creditTick = 0;
    // The tick of the last message allowed and how many that tick allowed.
    uint32_t usedTick = 0;
    uint16_t usedInTick = 0;
    bool used = false;
  };

  uint32_t now_ = 0;
  Account accounts_[kConsoles][kRelayFamilyCount];
  Counters counters_[kRelayFamilyCount];
};
