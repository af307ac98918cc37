// What one console may make the server relay: the limiter's budgets, its time (the network
// tick), and each relay path that spends them.

#include "net/session/relay_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/game/avatar_manager.h"
#include "net/game/net_avatar.h"
#include "net/game/net_chat.h"
#include "net/session/session_manager.h"
#include "net/wire/bit_stream.h"
#include "net_avatar_support.h"
#include "session_test_support.h"

namespace {

constexpr RelayFamily kRelayTestFamilies[] = {RelayFamily::kWeaponAction,
                                              RelayFamily::kWeaponChange, RelayFamily::kPlayerInfo,
                                              RelayFamily::kLifeState, RelayFamily::kHandSignal};

// How many of `messages` sent in one tick the limiter lets through.
int RelayAllowedInOneTick(RelayLimiter& limiter, int32_t console, RelayFamily family,
                          int messages) {
  int allowed = 0;
  for (int i = 0; i < messages; ++i) allowed += limiter.Allow(console, family) ? 1 : 0;
  return allowed;
}

// A console that sends one message every tick gets its burst, then one per ticks-per-message;
// more in one tick than the tick allows collapse; a quiet spell gives back the burst and no
// more; consoles and families do not share budgets.
TEST(RelayLimiter, EachConsoleHasABurstThenARatePerFamily) {
  for (RelayFamily family : kRelayTestFamilies) {
    const RelayBudget& budget = RelayLimiter::BudgetOf(family);
    SCOPED_TRACE(budget.family);
    ASSERT_GT(budget.burst, 0);
    ASSERT_GT(budget.ticksPerMessage, 1);
    ASSERT_GT(budget.perTick, 0);

    RelayLimiter limiter;
    // One a tick: the burst goes first (each tick also earns a tick's worth), then the rate.
    const int ticks = 20 * budget.ticksPerMessage;
    int allowed = 0;
    for (int t = 0; t < ticks; ++t) {
      allowed += limiter.Allow(3, family) ? 1 : 0;
      limiter.Tick();
    }
    const int most = budget.burst + ticks / budget.ticksPerMessage;
    EXPECT_LE(allowed, most);
    EXPECT_GE(allowed, most - 1);
    EXPECT_GT(limiter.CountersOf(family).dropped, 0u);

    // A long quiet spell gives back the burst, and no more.
    for (int t = 0; t < 100 * budget.ticksPerMessage * budget.burst; ++t) limiter.Tick();
    const int inOneTick = RelayAllowedInOneTick(limiter, 3, family, 200);
    EXPECT_EQ(inOneTick, std::min<int>(budget.perTick, budget.burst));
    const RelayLimiter::Counters& c = limiter.CountersOf(family);
    if (budget.perTick < budget.burst) {
      EXPECT_GT(c.collapsed, 0u) << "repeats in one tick collapse";
    }
    EXPECT_EQ(static_cast<int>(c.relayed), allowed + inOneTick);

    // The others keep their budgets: another console, and this console's other families.
    EXPECT_TRUE(limiter.Allow(4, family));
    for (RelayFamily other : kRelayTestFamilies) {
      if (other == family) continue;
      EXPECT_TRUE(limiter.Allow(3, other)) << RelayLimiter::BudgetOf(other).family;
    }
  }
}

TEST(RelayLimiter, AForgottenIndexStartsFullAndNoIndexOutsideThePlayersHasABudget) {
  RelayLimiter limiter;
  const RelayBudget& budget = RelayLimiter::BudgetOf(RelayFamily::kHandSignal);
  EXPECT_EQ(RelayAllowedInOneTick(limiter, 7, RelayFamily::kHandSignal, 50), budget.burst);
  EXPECT_FALSE(limiter.Allow(7, RelayFamily::kHandSignal));
  limiter.Forget(7);
  EXPECT_EQ(RelayAllowedInOneTick(limiter, 7, RelayFamily::kHandSignal, 50), budget.burst);
  for (int32_t console : {-1, 32, 255}) {
    EXPECT_FALSE(limiter.Allow(console, RelayFamily::kHandSignal)) << console;
  }
  limiter.Forget(32);  // nothing to forget
  limiter.Reset();
  EXPECT_EQ(limiter.Now(), 0u);
  EXPECT_EQ(limiter.CountersOf(RelayFamily::kHandSignal).relayed, 0u);
}

// What a player does in play stays far from every bound: nothing of it is dropped.
TEST(RelayLimiter, HonestPlayIsNeverRefused) {
  const struct {
    RelayFamily family;
    const char* what;
    int every;  // ticks between two messages (30 ticks a second)
    int atOnce;
  } plays[] = {
      {RelayFamily::kWeaponAction, "working a bolt three times a second", 10, 1},
      {RelayFamily::kWeaponChange, "scrolling the loadout of five, then a change a second", 30, 5},
      {RelayFamily::kPlayerInfo, "a rename (two relays) every five seconds", 150, 1},
      {RelayFamily::kLifeState, "a death and a spawn every three seconds", 45, 1},
      {RelayFamily::kHandSignal, "two phrases in a row every two seconds", 60, 2},
  };
  for (const auto& play : plays) {
    SCOPED_TRACE(play.what);
    RelayLimiter limiter;
    int refused = 0;
    for (int t = 0; t < 30 * 120; ++t) {
      if (t % play.every == 0) {
        for (int i = 0; i < play.atOnce; ++i) refused += limiter.Allow(0, play.family) ? 0 : 1;
      }
      limiter.Tick();
    }
    EXPECT_EQ(refused, 0);
  }
}

// --- its time is the network tick -----------------------------------------------------------

using RelayTickFixture = net_test::SessionFixture;

TEST_F(RelayTickFixture, TheBudgetGrowsWithNetworkTicksNotWithTheClock) {
  RelayLimiter& limiter = GetSessionManager().Limiter();
  ASSERT_EQ(Join(1), 0);
  const RelayBudget& budget = RelayLimiter::BudgetOf(RelayFamily::kLifeState);
  EXPECT_EQ(RelayAllowedInOneTick(limiter, 0, RelayFamily::kLifeState, 50), budget.burst);
  // An hour of the clock in one network tick earns one tick's worth.
  const uint32_t before = limiter.Now();
  Tick(3'600'000);
  EXPECT_EQ(limiter.Now(), before + 1);
  EXPECT_FALSE(limiter.Allow(0, RelayFamily::kLifeState));
  for (int t = 1; t < budget.ticksPerMessage; ++t) Tick(1);
  EXPECT_TRUE(limiter.Allow(0, RelayFamily::kLifeState));
  EXPECT_FALSE(limiter.Allow(0, RelayFamily::kLifeState));

  // The player leaves; the next one at his index starts with the whole burst.
  GetSessionManager().OnConnectionLost(101);
  ASSERT_EQ(Join(2), 0);
  EXPECT_EQ(RelayAllowedInOneTick(limiter, 0, RelayFamily::kLifeState, 50), budget.burst);
}

// --- the relay paths ------------------------------------------------------------------------

using net_avatar_test::AvatarPuppet;
using net_avatar_test::AvatarTestMessage;
using net_avatar_test::AvatarWorld;

AvatarTestMessage RelayNameMessage(int n) {
  BitStream s;
  s.WriteBool(false);
  s.WriteBool(false);
  s.WriteBool(true);
  s.WriteString(("name" + std::to_string(n)).c_str());
  s.WriteBool(false);
  return net_avatar_test::Finish(s);
}

// Alive (a spawn matrix at the origin) or a death without killer, from the console.
AvatarTestMessage RelayLifeMessage(bool alive) {
  BitStream s;
  s.WriteBool(false);
  if (s.WriteBool(alive)) {
    RQ::Matrix4 m;
    m.Identity();
    uint32_t words[BitStream::kBlockWords];
    std::memcpy(words, m.m, sizeof words);
    s.WriteBlock(words);
  } else {
    for (int i = 0; i < 5; ++i) s.WriteBool(false);
  }
  return net_avatar_test::Finish(s);
}

class RelayPathFixture : public testing::Test {
 protected:
  void SetUp() override {
    static const uint32_t kTypes[] = {0x1111, 0x2222};
    SetNetWeaponTypeTable(kTypes, 2);
  }
  void TearDown() override { SetNetWeaponTypeTable(nullptr, 0); }

  // Messages queued on the family since the last call.
  int SentOf(uint32_t family) {
    int n = 0;
    for (const SentMessage& m : world.sent) n += m.messageId == family ? 1 : 0;
    world.sent.clear();
    return n;
  }
  AvatarWorld world;
};

// Fifty messages of one family from one console in one tick: what the tick allows is applied
// and relayed, the rest neither; a later tick allows more, and another console is not held
// back by the first.
TEST_F(RelayPathFixture, EachRelayPathSpendsItsConsolesBudget) {
  NetChat chat;
  const struct {
    RelayFamily family;
    uint32_t messageFamily;
    // Sends the console's n-th message of the family.
    std::function<void(AvatarPuppet&, int)> send;
    // How many of them were applied to the server's avatar.
    std::function<int(AvatarPuppet&)> applied;
  } paths[] = {
      {RelayFamily::kWeaponAction, 19,
       [&](AvatarPuppet& a, int) {
         world.Receive(static_cast<uint8_t>(a.GetOwnerIndex()), a,
                       net_avatar_test::WeaponAction());
       },
       [](AvatarPuppet& a) { return a.Count("action 5"); }},
      {RelayFamily::kWeaponChange, 19,
       [&](AvatarPuppet& a, int n) {
         world.Receive(static_cast<uint8_t>(a.GetOwnerIndex()), a,
                       net_avatar_test::WeaponChange(static_cast<uint32_t>(n % 2)));
       },
       [](AvatarPuppet& a) { return a.Count("weapon"); }},
      {RelayFamily::kPlayerInfo, 16,
       [&](AvatarPuppet& a, int n) {
         world.Deliver(static_cast<uint8_t>(a.GetOwnerIndex()), &a.GetPlayerInfo(),
                       RelayNameMessage(n));
       },
       [](AvatarPuppet& a) {
         int n = 0;
         for (const std::string& c : a.calls) n += c.rfind("name", 0) == 0 ? 1 : 0;
         return n;
       }},
      {RelayFamily::kLifeState, 17,
       [&](AvatarPuppet& a, int n) {
         world.Deliver(static_cast<uint8_t>(a.GetOwnerIndex()), &a.GetLifeState(),
                       RelayLifeMessage(n % 2 == 0));
       },
       [](AvatarPuppet& a) { return a.Count("place") + a.Count("kill 0 0"); }},
      {RelayFamily::kHandSignal, 147,
       [&](AvatarPuppet& a, int n) {
         ServerAvatar sender;
         sender.netId = a.NetId();
         chat.RelayHandSignal(n % 15, sender);
       },
       [](AvatarPuppet&) { return -1; }},
  };
  for (const auto& path : paths) {
    const RelayBudget& budget = RelayLimiter::BudgetOf(path.family);
    SCOPED_TRACE(budget.family);
    world.avatars.clear();
    GetSessionManager().Limiter().Reset();
    AvatarPuppet& flooder = world.Join(2);
    AvatarPuppet& other = world.Join(3);
    for (AvatarPuppet* a : {&flooder, &other}) {
      a->holdsWeapon = true;
      a->armed = true;
    }
    world.sent.clear();
    const int oneTick = std::min<int>(budget.perTick, budget.burst);
    for (int n = 0; n < 50; ++n) path.send(flooder, n);
    EXPECT_EQ(SentOf(path.messageFamily), oneTick);
    if (path.applied(flooder) >= 0) {
      EXPECT_EQ(path.applied(flooder), oneTick) << "what is not relayed is not applied";
    }
    path.send(other, 0);
    EXPECT_EQ(SentOf(path.messageFamily), 1) << "another console";
    for (int t = 0; t < budget.ticksPerMessage * budget.burst; ++t) {
      GetSessionManager().Limiter().Tick();
    }
    for (int n = 50; n < 100; ++n) path.send(flooder, n);
    EXPECT_EQ(SentOf(path.messageFamily), oneTick) << "the next ticks";
  }
}

}  // namespace
