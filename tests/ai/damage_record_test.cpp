// The AI damage record on a fake soldier AI: which messages hurt, which count as hits, the
// tally that stops counting friendly hits, the health bands and the critical entry, the lethal
// kinds and their report, and the record's refusals (not set up, no maximum, a second lethal
// report).

#include "ai/damage_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "object/scene/game_object.h"
#include "object/scene/lod_manager.h"
#include "player/player.h"

namespace {

using DamageRecordCalls = std::vector<std::string>;

// Stands in for the AI's component and counts how often the record tells it that a player hit the
// soldier.
class DamageRecordComponent : public CLodClient {
 public:
  void NotifyPlayerHit() override { ++notices; }
  int notices = 0;
};

// A host that answers the record's questions from plain fields and writes down each command as
// text. Since all commands go into one list, a test can check their order as well as their number.
class DamageRecordAI : public AIDamageRecordHost {
 public:
  int32_t GetCombatLevel() const override { return level; }
  uint32_t GetTeam() const override { return team; }
  bool OccupiesRig() const override { return inRig; }
  // With the default null no real player matches, so the nemesis rule stays off until a test names
  // a player.
  bool IsNemesisOf(const CGameObject* player) const override { return player == nemesisOf; }
  void SetWounded(bool wounded) override {
    calls.push_back(std::string("wounded ") + (wounded ? "1" : "0"));
  }
  void OnKilled(bool killed) override {
    calls.push_back(std::string("killed ") + (killed ? "1" : "0"));
  }
  void DestroyOwner() override { calls.push_back("destroy"); }
  // Null unless a test supplies one, so the record has to cope with a host that has no component.
  CLodClient* GetAIComponent() override { return component; }

  // These defaults describe an ordinary soldier of team 1. Assigning a new DamageRecordAI brings
  // them all back, which the table tests do between cases.
  int32_t level = 0;
  uint32_t team = 1;
  bool inRig = false;
  const CGameObject* nemesisOf = nullptr;
  CLodClient* component = nullptr;
  DamageRecordCalls calls;
};

// Being a CPlayer is what sets this source apart from the plain thing below; the record treats
// hits from the two differently.
class DamageRecordPlayer : public CPlayer {
 public:
  explicit DamageRecordPlayer(int32_t team) : team_(team) {}
  int32_t GetTeam() const override { return team_; }

 private:
  int32_t team_;
};

// An object of a team with no player behind it (a mounted gun, a trap).
class DamageRecordThing : public CGameObject {};

class DamageRecordTest : public ::testing::Test {
 public:
  // Set up at 100 of 100, on team 1.
  void SetUp() override { record.Setup(ai, 100.0f, 100.0f); }

  // A hit of a kind with a source and a team.
  static CDamageMessage Hit(uint32_t kind, float amount, CGameObject* source, uint32_t team) {
    CDamageMessage m;
    // The message carries its own team, apart from the source's. That lets a thing without a team,
    // or no source at all, still strike for a given side.
    m.SetSource(source, nullptr, amount);
    m.kind = kind;
    m.team = team;
    return m;
  }

  DamageRecordAI ai;
  AIDamageRecord record;
  DamageRecordPlayer allied{1};
  DamageRecordPlayer axis{2};
  DamageRecordThing thing;
};

// The flags are compared as a whole word, so Setup must leave no other bit standing.
TEST_F(DamageRecordTest, SetupStartsTheHealthFromNothing) {
  EXPECT_EQ(record.flags, AIDamageRecord::kSetUp);
  EXPECT_EQ(record.maxHealth, 100.0f);
  EXPECT_EQ(record.health, 100.0f);
  EXPECT_EQ(record.healthRatio, 1.0f);
  EXPECT_EQ(record.state, AIDamageRecord::kHealthy);

  AIDamageRecord low;
  // The maximum comes first and the starting health second: 80 against a maximum of 50 starts at
  // 50.
  low.Setup(ai, 50.0f, 80.0f);
  EXPECT_EQ(low.health, 50.0f) << "capped at the maximum";
}

// Health, hits, tally and notices are separate columns because a message can change one without
// the others: a thing's hit may count without hurting, and bleeding may hurt without counting.
TEST_F(DamageRecordTest, EachMessageHurtsAndCountsAsTheRulesSay) {
  DamageRecordComponent component;
  const struct {
    const char* what;
    // Both functions receive the fixture, so a case can change the AI or the record first and then
    // build its message from the fixture's players.
    std::function<void(DamageRecordTest&)> arrange;
    std::function<CDamageMessage(DamageRecordTest&)> message;
    float health;
    uint32_t hits;
    // Differs from the hit count in one case: bleeding to death is a hit of the frame but adds
    // nothing to the tally.
    float tally;
    int notices;
  } cases[] = {
      {"an enemy player's bullet", [](DamageRecordTest&) {},
       [](DamageRecordTest& t) { return Hit(kDamageBulletHit, 30.0f, &t.axis, 2); }, 70.0f, 1,
       1.0f, 0},
      {"own team: no damage, no hit", [](DamageRecordTest&) {},
       [](DamageRecordTest& t) { return Hit(kDamageBulletHit, 30.0f, &t.allied, 1); }, 100.0f, 0,
       0.0f, 0},
      {"own team, taking own-team damage",
       [](DamageRecordTest& t) { t.record.flags |= AIDamageRecord::kTakesOwnTeamDamage; },
       [](DamageRecordTest& t) { return Hit(kDamageBulletHit, 30.0f, &t.allied, 1); }, 70.0f, 1,
       1.0f, 0},
      {"team 3 against team 3", [](DamageRecordTest& t) { t.ai.team = 3; },
       [](DamageRecordTest& t) { return Hit(kDamageAtPoint, 30.0f, &t.thing, 3); }, 70.0f, 1,
       1.0f, 0},
      {"no source, another team", [](DamageRecordTest&) {},
       [](DamageRecordTest&) { return Hit(kDamageAtPoint, 25.0f, nullptr, 0); }, 75.0f, 1, 1.0f,
       0},
      {"ignoring damage",
       [](DamageRecordTest& t) { t.record.flags |= AIDamageRecord::kIgnoresDamage; },
       [](DamageRecordTest& t) { return Hit(kDamageBulletHit, 30.0f, &t.axis, 2); }, 100.0f, 0,
       0.0f, 0},
      {"players' damage only, from a thing: a hit without damage",
       [](DamageRecordTest& t) { t.record.flags |= AIDamageRecord::kOnlyPlayersDamage; },
       [](DamageRecordTest& t) { return Hit(kDamageAtPoint, 30.0f, &t.thing, 2); }, 100.0f, 1,
       1.0f, 0},
      {"players' damage only, from a player",
       [](DamageRecordTest& t) { t.record.flags |= AIDamageRecord::kOnlyPlayersDamage; },
       [](DamageRecordTest& t) { return Hit(kDamageBulletHit, 30.0f, &t.axis, 2); }, 70.0f, 1,
       1.0f, 0},
      {"a negative amount heals", [](DamageRecordTest& t) { t.record.health = 40.0f; },
       [](DamageRecordTest& t) { return Hit(kDamageBulletHit, -20.0f, &t.axis, 2); }, 60.0f, 1,
       1.0f, 0},
      {"bleeding below the health: no hit", [](DamageRecordTest&) {},
       [](DamageRecordTest&) {
         CDamageMessage m;
         // Bleeding has its own initialiser and no source, so these cases do not go through Hit.
         m.InitBleed(10.0f);
         return m;
       },
       90.0f, 0, 0.0f, 0},
      {"bleeding to death: a hit", [](DamageRecordTest& t) { t.record.health = 10.0f; },
       [](DamageRecordTest&) {
         CDamageMessage m;
         m.InitBleed(10.0f);
         return m;
       },
       0.0f, 1, 0.0f, 0},
      {"bleeding at combat level 2: nothing", [](DamageRecordTest& t) { t.ai.level = 2; },
       [](DamageRecordTest&) {
         CDamageMessage m;
         m.InitBleed(10.0f);
         return m;
       },
       100.0f, 0, 0.0f, 0},
      {"level 2, a thing's hit: nothing at all", [](DamageRecordTest& t) { t.ai.level = 2; },
       [](DamageRecordTest& t) { return Hit(kDamageAtPoint, 30.0f, &t.thing, 2); }, 100.0f, 0,
       0.0f, 0},
      {"level 2, no source: nothing at all", [](DamageRecordTest& t) { t.ai.level = 2; },
       [](DamageRecordTest&) { return Hit(kDamageAtPoint, 30.0f, nullptr, 2); }, 100.0f, 0, 0.0f,
       0},
      {"level 2, a player's hit: the component hears of it, the damage goes on",
       [&component](DamageRecordTest& t) {
         t.ai.level = 2;
         t.ai.component = &component;
       },
       [](DamageRecordTest& t) { return Hit(kDamageBulletHit, 30.0f, &t.axis, 2); }, 70.0f, 1,
       1.0f, 1},
      {"level 2, a player's hit, no component (this server's soldiers)",
       [](DamageRecordTest& t) { t.ai.level = 2; },
       [](DamageRecordTest& t) { return Hit(kDamageBulletHit, 30.0f, &t.axis, 2); }, 70.0f, 1,
       1.0f, 0},
  };
  for (const auto& c : cases) {
    // Cases change both objects, so both are built anew. The component outlives the loop, which is
    // why its counter is put back by hand below.
    ai = DamageRecordAI();
    record = AIDamageRecord();
    record.Setup(ai, 100.0f, 100.0f);
    component.notices = 0;
    // Has to follow Setup, which starts the flags and the health afresh and would wipe out what
    // the case arranges.
    c.arrange(*this);
    const CDamageMessage message = c.message(*this);
    record.OnDamage(message, ai);
    EXPECT_FLOAT_EQ(record.health, c.health) << c.what;
    EXPECT_EQ(record.hitsThisFrame, c.hits) << c.what;
    EXPECT_EQ(record.hitTally, c.tally) << c.what;
    EXPECT_EQ(component.notices, c.notices) << c.what;
    // Includes the case that bleeds down to zero: reaching no health this way gives the host no
    // command. Reports come from the lethal kinds, tested further down.
    EXPECT_TRUE(ai.calls.empty()) << c.what;
    // The stored message is compared only where a hit was counted.
    if (c.hits > 0) {
      EXPECT_EQ(record.lastDamage.kind, message.kind) << c.what << ": the hit is kept";
      EXPECT_EQ(record.lastDamage.GetSource(), message.GetSource()) << c.what;
    }
  }
}

TEST_F(DamageRecordTest, FriendlyHitsStopCountingAtTheFourthButAPlayersNever) {
  // Hits from a thing: four count, then bit 8 stops the counting, not the damage.
  for (int i = 1; i <= 6; ++i) {
    record.OnDamage(Hit(kDamageAtPoint, 1.0f, &thing, 2), ai);
    // The fourth hit is itself still counted and sets the bit. After six hits the count is 4 while
    // the health has gone from 100 to 94.
    const bool stopped = i >= 4;
    EXPECT_EQ((record.flags & AIDamageRecord::kIgnoresFurtherHits) != 0, stopped) << i;
    EXPECT_EQ(record.hitsThisFrame, static_cast<uint32_t>(std::min(i, 4))) << i;
    EXPECT_EQ(record.health, 100.0f - static_cast<float>(i)) << i;
  }
  EXPECT_EQ(record.hitTally, 4.0f);

  // The AI's update clears the frame's counts; the tally and bit 8 stay.
  record.secondFrameCount = 3;
  record.ClearFrameCounts();
  EXPECT_EQ(record.hitsThisFrame, 0u);
  EXPECT_EQ(record.secondFrameCount, 0u);
  EXPECT_EQ(record.hitTally, 4.0f);
  EXPECT_NE(record.flags & AIDamageRecord::kIgnoresFurtherHits, 0u);

  // A player's hits always count (and never set bit 8) unless the AI is his nemesis.
  AIDamageRecord fresh;
  fresh.Setup(ai, 100.0f, 100.0f);
  // The same number of hits as the thing dealt, so the two sources can be compared directly: six
  // counted here against four there.
  for (int i = 0; i < 6; ++i) fresh.OnDamage(Hit(kDamageBulletHit, 1.0f, &axis, 2), ai);
  EXPECT_EQ(fresh.hitsThisFrame, 6u);
  EXPECT_EQ(fresh.hitTally, 6.0f);
  EXPECT_EQ(fresh.flags & AIDamageRecord::kIgnoresFurtherHits, 0u);
  ai.nemesisOf = &axis;
  // A separate record, because the hits already tallied in the other one would blur where the
  // counting stops.
  AIDamageRecord hunted;
  hunted.Setup(ai, 100.0f, 100.0f);
  for (int i = 0; i < 6; ++i) hunted.OnDamage(Hit(kDamageBulletHit, 1.0f, &axis, 2), ai);
  EXPECT_EQ(hunted.hitsThisFrame, 4u) << "the nemesis's hits stop counting like a thing's";
  EXPECT_NE(hunted.flags & AIDamageRecord::kIgnoresFurtherHits, 0u);
}

// The limits are 0.7 and 0.3, and each belongs to the band below it: 71 of 100 is healthy, 70 is
// hurt, 31 is hurt, and 30 is low enough to turn critical if the flag allows it and the soldier
// holds no rig.
TEST_F(DamageRecordTest, TheHealthRatioGivesTheStateAndDamageMayMakeItCritical) {
  const struct {
    const char* what;
    uint32_t flags;      // besides set-up
    // Matters in the lowest band: healing from 10 to 20 leaves a critical soldier critical and a
    // hurt one hurt, although both end at the same ratio.
    uint32_t before;     // the state before the change
    bool inRig;
    float start;         // health before
    float delta;
    uint32_t state;
    // Marks the moment of entry and not the state, so a soldier that was critical before and stays
    // so does not get it.
    bool becameCritical;
  } cases[] = {
      {"above 0.7", 0, AIDamageRecord::kHurt, false, 50.0f, 21.0f, AIDamageRecord::kHealthy, false},
      {"exactly 0.7", 0, AIDamageRecord::kHealthy, false, 100.0f, -30.0f, AIDamageRecord::kHurt,
       false},
      {"just above 0.3", 0, AIDamageRecord::kHealthy, false, 100.0f, -69.0f,
       AIDamageRecord::kHurt, false},
      {"exactly 0.3, cannot go critical", 0, AIDamageRecord::kHealthy, false, 100.0f, -70.0f,
       AIDamageRecord::kHurt, false},
      {"0.3, may go critical", AIDamageRecord::kMayBecomeCritical, AIDamageRecord::kHealthy,
       false, 100.0f, -70.0f, AIDamageRecord::kCritical, true},
      {"0.3, may go critical but holds a rig", AIDamageRecord::kMayBecomeCritical,
       AIDamageRecord::kHealthy, true, 100.0f, -70.0f, AIDamageRecord::kHurt, false},
      {"healed within 0.3: critical stays", AIDamageRecord::kMayBecomeCritical,
       AIDamageRecord::kCritical, false, 10.0f, 10.0f, AIDamageRecord::kCritical, false},
      {"healed within 0.3 from hurt: hurt", AIDamageRecord::kMayBecomeCritical,
       AIDamageRecord::kHurt, false, 10.0f, 10.0f, AIDamageRecord::kHurt, false},
      {"healed out of critical into the middle band", 0, AIDamageRecord::kCritical, false, 20.0f,
       30.0f, AIDamageRecord::kHurt, false},
      {"healed out of critical above 0.7", 0, AIDamageRecord::kCritical, false, 20.0f, 60.0f,
       AIDamageRecord::kHealthy, false},
      {"to nothing", AIDamageRecord::kMayBecomeCritical, AIDamageRecord::kHealthy, false, 100.0f,
       -150.0f, AIDamageRecord::kDead, false},
      {"healed past the maximum", 0, AIDamageRecord::kHurt, false, 90.0f, 50.0f,
       AIDamageRecord::kHealthy, false},
  };
  for (const auto& c : cases) {
    AIDamageRecord r;
    // Setup writes the flags and the state, so the case's own values have to be put in after it.
    // The flags are added with an or, which keeps the set-up bit.
    r.Setup(ai, 100.0f, c.start);
    r.flags |= c.flags;
    r.state = c.before;
    ai.inRig = c.inRig;
    // Called directly, without a message, so that none of the rules about sources, teams and
    // levels take part.
    r.ApplyHealthChange(c.delta, ai);
    EXPECT_EQ(r.state, c.state) << c.what;
    EXPECT_EQ((r.flags & AIDamageRecord::kBecameCritical) != 0, c.becameCritical) << c.what;
    // The bounds hold for overshooting changes too: 100 - 150 ends at 0 and 90 + 50 at 100.
    EXPECT_GE(r.health, 0.0f) << c.what;
    EXPECT_LE(r.health, 100.0f) << c.what;
    EXPECT_FLOAT_EQ(r.healthRatio, r.health / 100.0f) << c.what;
  }
}

TEST_F(DamageRecordTest, AFloatMessageHealsOrHurtsAndIsKept) {
  // Writes the field alone; the ratio and the state catch up with the next change.
  record.health = 50.0f;
  record.OnFloat(CFloatMessage(80.0f), ai);
  EXPECT_EQ(record.health, 100.0f) << "capped at the maximum";
  // The message is kept as it came: 80, and not the 50 that fitted below the maximum.
  EXPECT_EQ(record.lastFloat.value, 80.0f);
  record.OnFloat(CFloatMessage(-40.0f), ai);
  // 100 - 40 leaves a ratio of 0.6, which falls into the hurt band.
  EXPECT_EQ(record.health, 60.0f);
  EXPECT_EQ(record.state, AIDamageRecord::kHurt);
  EXPECT_EQ(record.hitsThisFrame, 0u) << "a float message is no hit";
}

// Death and its report are two things. In each case the health and state end the same; the kind
// and the combat level decide only whether the host is told.
TEST_F(DamageRecordTest, LethalKindsTakeAllTheHealthAndReportByKindAndLevel) {
  const struct {
    const char* what;
    uint32_t kind;
    int32_t level;
    // Among these cases kinds 7 and 8 are reported below level 3, while 6 and 9 are reported at
    // level 3 and not at the lower levels tried.
    bool reported;
  } cases[] = {
      {"kind 6 at level 0", kDamageKind6, 0, false},
      {"kind 6 at level 2", kDamageKind6, 2, false},
      {"kind 6 at level 3", kDamageKind6, 3, true},
      {"kind 7 at level 0", kDamageKind7, 0, true},
      {"kind 8 at level 2", kDamageKind8, 2, true},
      {"kind 9 at level 1", kDamageKind9, 1, false},
      {"kind 9 at level 3", kDamageKind9, 3, true},
  };
  for (const auto& c : cases) {
    ai = DamageRecordAI();
    ai.level = c.level;
    AIDamageRecord r;
    r.Setup(ai, 100.0f, 100.0f);
    // No source is set, and the cases at level 2 still die, although an ordinary hit without a
    // source does nothing at that level.
    CDamageMessage m;
    m.kind = c.kind;
    m.amount = 1.0f;  // whatever it says, the whole health goes
    r.OnDamage(m, ai);
    EXPECT_EQ(r.health, 0.0f) << c.what;
    EXPECT_EQ(r.state, AIDamageRecord::kDead) << c.what;
    EXPECT_EQ(r.hitsThisFrame, 1u) << c.what;
    // Compared as a list, so the order counts too: wounded, then killed, and the owner destroyed
    // last.
    EXPECT_EQ(ai.calls, c.reported ? (DamageRecordCalls{"wounded 1", "killed 1", "destroy"})
                                   : DamageRecordCalls{})
        << c.what;
  }
}

TEST_F(DamageRecordTest, ASoldierIsReportedDeadOnceWhateverFollows) {
  CDamageMessage lethal;
  lethal.InitKind7();
  record.OnDamage(lethal, ai);
  record.OnDamage(lethal, ai);
  // Another lethal kind must not get round the guard, so the repetition is tried with both.
  lethal.InitKind8();
  record.OnDamage(lethal, ai);
  EXPECT_EQ(ai.calls, (DamageRecordCalls{"wounded 1", "killed 1", "destroy"}))
      << "a second report would destroy the soldier twice";

  // A new life (Setup again) is reported when it ends.
  record.Setup(ai, 100.0f, 100.0f);
  record.OnDamage(lethal, ai);
  // Three commands from the first life and three from the second, which is ended by the kind 8
  // message still held in the variable.
  EXPECT_EQ(ai.calls.size(), 6u);
}

TEST_F(DamageRecordTest, ARecordNotSetUpOrWithoutMaximumRefusesSafely) {
  // Built without Setup, so its set-up bit is missing. Each kind of message is sent to it, and
  // none may leave a trace.
  AIDamageRecord bare;
  bare.OnDamage(Hit(kDamageBulletHit, 30.0f, &axis, 2), ai);
  bare.OnFloat(CFloatMessage(30.0f), ai);
  CDamageMessage lethal;
  // Kind 7 is reported at level 0 on a record that is set up, so the silence here comes from the
  // missing Setup.
  lethal.InitKind7();
  bare.OnDamage(lethal, ai);
  EXPECT_EQ(bare.health, 0.0f);
  // The starting value, untouched: the state is worked out when the health changes, so a zero
  // health alone does not make this record dead.
  EXPECT_EQ(bare.state, AIDamageRecord::kHealthy);
  EXPECT_EQ(bare.hitsThisFrame, 0u);
  EXPECT_EQ(bare.lastFloat.value, 0.0f);
  EXPECT_TRUE(ai.calls.empty()) << "a record not set up reports nothing";

  AIDamageRecord empty;
  // The starting 50 is capped to the maximum of 0. The ratio is then given as 0, which puts the
  // record in the dead state from the start.
  empty.Setup(ai, 0.0f, 50.0f);
  EXPECT_EQ(empty.health, 0.0f);
  EXPECT_EQ(empty.healthRatio, 0.0f) << "no division by a zero maximum";
  EXPECT_EQ(empty.state, AIDamageRecord::kDead);
}

}  // namespace
