#include "net/session/relay_limiter.h"

namespace {

// The network tick runs once a frame, 30 a second. Every figure leaves an honest console far
// from its bound, while 32 consoles at their bounds (about 16 messages a second each) keep the
// message rings (2,047 messages) from filling unless a player acknowledges nothing for seconds.
constexpr RelayBudget kBudgets[kRelayFamilyCount] = {
    // A weapon action is a bare event that no one works faster than a few times a second;
    // two in one tick (33 ms) are one action, and five a second is past any hand.
    {"weapon action", 5, 6, 1},
    // Scrolling through the whole loadout at once is the most a player does in a moment;
    // after that five a second.
    {"weapon change", 6, 6, 6},
    // Class, team, uniform and name change from the menus, a few times a round; a rename
    // relays two messages. One a second.
    {"player info", 4, 30, 4},
    // A life is one spawn and one death, seconds apart (the respawn wait); a report that
    // changes nothing costs nothing. Two a second.
    {"life state", 4, 15, 4},
    // A phrase picked from a menu and shown to every player: three in a row, one a second.
    {"hand signal", 3, 30, 3},
    // A console asks for each join stage once and waits for its acknowledgement; an answer
    // costs up to 32 messages (the avatars, the names) on the reliable channel. Each stage is
    // answered at most once a second: in a round the network tick comes once a frame, at most
    // 30 a second (a level load ticks it per step, while no round runs to join).
    {"join stage 2", 1, 30, 1},
    {"join stage 3", 1, 30, 1},
    {"join stage 4", 1, 30, 1},
    {"join stage 6", 1, 30, 1},
    {"join stage 9", 1, 30, 1},
    {"join stage 11", 1, 30, 1},
    // A throw takes a second of the hand; four in a row (a salvo of every grenade carried),
    // then one each half second.
    {"launch", 4, 15, 4},
};

}  // namespace

const RelayBudget& RelayLimiter::BudgetOf(RelayFamily family) {
  return kBudgets[static_cast<int>(family)];
}

bool RelayLimiter::Allow(int32_t console, RelayFamily family) {
  const int f = static_cast<int>(family);
  if (console < 0 || console >= kConsoles || f < 0 || f >= kRelayFamilyCount) return false;
  const RelayBudget& budget = kBudgets[f];
  Account& account = accounts_[console][f];
  const uint32_t full = static_cast<uint32_t>(budget.burst) * budget.ticksPerMessage;
  // The unsigned difference of tick counts stays right across their wrap.
  const uint32_t grown = account.credit + (now_ - account.creditTick);
  account.credit = grown < account.credit || grown > full ? full : grown;
  account.creditTick = now_;
  Counters& counters = counters_[f];
  const uint16_t inTick = account.used && account.usedTick == now_ ? account.usedInTick : 0;
  if (inTick >= budget.perTick) {
    ++counters.collapsed;
    return false;
  }
  if (account.credit < budget.ticksPerMessage) {
    ++counters.dropped;
    return false;
  }
  account.credit -= budget.ticksPerMessage;
  account.used = true;
  account.usedTick = now_;
  account.usedInTick = static_cast<uint16_t>(inTick + 1);
  ++counters.relayed;
  return true;
}

void RelayLimiter::Forget(int32_t console) {
  if (console < 0 || console >= kConsoles) return;
  for (int f = 0; f < kRelayFamilyCount; ++f) {
    const RelayBudget& budget = kBudgets[f];
    Account& account = accounts_[console][f];
    account = Account{};
    account.credit = static_cast<uint32_t>(budget.burst) * budget.ticksPerMessage;
    account.creditTick = now_;
  }
}

void RelayLimiter::Reset() {
  now_ = 0;
  for (int c = 0; c < kConsoles; ++c) Forget(c);
  for (Counters& c : counters_) c = Counters{};
}

const RelayLimiter::Counters& RelayLimiter::CountersOf(RelayFamily family) const {
  return counters_[static_cast<int>(family)];
}
