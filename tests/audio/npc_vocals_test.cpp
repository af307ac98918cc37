// The NPC vocals through a test back end: the names a vocal looks up, the multiplayer filter,
// the rules between a speaker's categories, the cooldowns and the maximum distance, the
// recently played variants, the mask normalisation, a death cry cutting a dialog line, the
// manager's bounds and expiry, and the hand signals voiced at the scene's first player.

#include "audio/npc_vocals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "audio/sound_sources.h"
#include "engine/name_hash.h"
#include "engine/random.h"
#include "object/scene/scene_root.h"
#include "support/audio_test_back_end.h"
#include "system/memory_manager.h"

namespace npc_vocals_test {
namespace {

using audiotest::RecordingBackEnd;
using audiotest::ScopedBackEnd;

// Keeps the order and any repeats, since the tests compare the result with the back end's lookups
// one by one.
std::vector<uint32_t> Hashes(const std::vector<std::string>& names) {
  std::vector<uint32_t> hashes;
  for (const std::string& name : names) hashes.push_back(Crc32String(name.c_str()));
  return hashes;
}

// A bank entry with just the two values the recently played list matches on. The tests give
// entries different ids wherever one vocal must not hold another back.
RQBankSoundEntry Variant(uint16_t id, uint32_t mask = 0) {
  RQBankSoundEntry entry;
  entry.variantId = id;
  entry.variantMask = mask;
  return entry;
}

struct Sent {
  uintptr_t object;
  uintptr_t message;
};
// Kept in a global because the sink receives only the two words and no pointer to the test.
std::vector<Sent> gSent;
void RecordSent(uintptr_t object, uintptr_t message) { gSent.push_back({object, message}); }

// The installed lambda reads this on each call, so a test can switch the mode at any time without
// installing the game hooks again.
bool gMultiplayer = false;

// Gives each test a recording back end, an audio system and a vocal manager without running
// cooldowns. The manager is a process-wide object, so whatever a test leaves in it would reach the
// next one.
class NPCVocalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    m_scope = std::make_unique<ScopedBackEnd>(backEnd);
    ASSERT_NE(RQAudio_CreateSystem(), nullptr);
    // A zone is kept only while an audio system exists, so this has to follow its creation. Zone 0
    // adds no suffix to the names looked up.
    RQAudio_SetZone(0);
    NPCVocalMan& man = NPCVocalMan_Get();
    ASSERT_TRUE(man.IsInitialised());
    // Cooldowns last several seconds of game time, and one still running from an earlier test
    // would refuse this test's vocals.
    for (int32_t timer = 0; timer < 4; ++timer) man.SetCooldownTimer(timer, 0.0f);
    man.SetPaused(false);
    gMultiplayer = false;
    SoundEvents_InstallGame({[] { return gMultiplayer; }, nullptr});
    gSent.clear();
    SoundEvents_SetScriptMessageSink(RecordSent);
  }
  void TearDown() override {
    SceneRoot::ResetScene();
    SoundEvents_SetScriptMessageSink(nullptr);
    SoundEvents_InstallGame({});
    NPCVocalMan_Get().SetPaused(false);
    // The scope sits in a unique_ptr so that it can end here, before the audio system is deleted.
    m_scope.reset();
    RQAudio_DeleteSystem();
  }

  // A vocal of the kind and voice set, heard from the speaker (none when null).
  uint32_t Say(int32_t kind, int32_t voiceSet, CGameObject* speaker = nullptr, float distance = 0.0f) {
    CSoundObjectSource at(speaker);
    NPCVocalEvent vocal;
    vocal.vocalKind = kind;
    vocal.voiceSet = voiceSet;
    vocal.distance = distance;
    // Without a speaker the vocal has no source. Records without a speaker don't replace each
    // other, so such vocals can pile up in the active list.
    if (speaker != nullptr) vocal.SetSource(&at);
    return vocal.Play();
  }

  RecordingBackEnd backEnd;

 private:
  std::unique_ptr<ScopedBackEnd> m_scope;
};

// The back end knows no alias here, so each lookup fails and the whole chain of names shows: first
// the one with the zone, then the plain one. An empty list means the vocal was refused before any
// lookup.
TEST_F(NPCVocalsTest, AVocalLooksUpItsVoiceSetAndCodeInTheZoneThenWithoutIt) {
  struct Case {
    const char* what;
    int32_t kind;
    int32_t voiceSet;
    int32_t zone;
    std::vector<std::string> names;
  };
  // The limits follow from the cases: voice sets 0 to 9 and zones up to 99 still build a name,
  // while voice set 10, zone 100 and negative values look up nothing. Kinds 23 and 34 have an
  // empty code, so their names end in the underscore.
  const std::vector<Case> cases = {
      {"a reload call", 7, 1, 0, {"UK_SGT_RLOD"}},
      {"an enemy spotted in a zone", 6, 2, 5, {"GE_OFC_ESPT_Zone5", "GE_OFC_ESPT"}},
      {"the first code and set", 0, 0, 0, {"UK_OFC_HITS"}},
      {"a squad order of the last set", 26, 9, 0, {"US_SGT_SquadFormUp"}},
      {"kind 23 has no code", 23, 0, 0, {"UK_OFC_"}},
      {"nor has kind 34", 34, 8, 99, {"US_OFC__Zone99", "US_OFC_"}},
      {"kind 35 without its alias", 35, 8, 0, {}},
      {"kind 36", 36, 0, 0, {}},
      {"kind -1", -1, 0, 0, {}},
      {"voice set 10", 1, 10, 0, {}},
      {"voice set -1", 1, -1, 0, {}},
      {"zone 100", 1, 0, 100, {}},
  };
  for (const Case& c : cases) {
    RQAudio_SetZone(c.zone);
    backEnd.lookups.clear();
    EXPECT_EQ(Say(c.kind, c.voiceSet), kVocalRefused) << c.what << ": found nothing";
    // The order counts. For kind 6, voice set 2 and zone 5 the name ending in _Zone5 must come
    // before the plain one.
    EXPECT_EQ(backEnd.LookedUpAliases(), Hashes(c.names)) << c.what;
    for (const auto& lookup : backEnd.lookups) EXPECT_TRUE(lookup.variantChoice) << c.what;
  }
  EXPECT_EQ(NPCVocalMan_Get().Active().Count(), 0u) << "a refusal records nothing";
}

TEST_F(NPCVocalsTest, InAMultiplayerGameOnlyGruntsCriesChargesAndSignalsAreVoiced) {
  // With every alias known, a refusal can only come from the rules and not from a missing sound.
  backEnd.listEveryAlias = true;
  struct Case {
    int32_t kind;
    bool multiplayer;
    bool voiced;
  };
  const Case cases[] = {
      {0, true, true},   {1, true, true},   {2, true, true},  {35, true, true},
      {3, true, false},  {7, true, false},  {24, true, false}, {34, true, false},
      {7, false, true},  {24, false, true},
  };
  for (const Case& c : cases) {
    // Each case needs a manager without records or cooldowns, otherwise a vocal started by an
    // earlier case could refuse this one and look like the multiplayer filter.
    NPCVocalMan_Get().Reset();
    for (int32_t timer = 0; timer < 4; ++timer) NPCVocalMan_Get().SetCooldownTimer(timer, 0.0f);
    gMultiplayer = c.multiplayer;
    backEnd.lookups.clear();
    NPCVocalEvent vocal;
    vocal.vocalKind = c.kind;
    vocal.voiceSet = 2;
    // Kind 35 builds no name of its own and looks up nothing without an alias.
    if (c.kind == kVocalKindHandSignal) vocal.aliasOverride = Crc32String("Affirmative");
    const uint32_t handle = vocal.Play();
    EXPECT_EQ(handle != kVocalRefused, c.voiced) << "kind " << c.kind << (c.multiplayer ? " in" : " out of")
                                                 << " a multiplayer game";
    // The filter must come first: a refused kind leaves the lookup list empty although its alias
    // would have been found.
    EXPECT_EQ(!backEnd.lookups.empty(), c.voiced) << "kind " << c.kind << ": refused before any lookup";
  }
}

// Each row sets up one obstacle, a distance, a busy cooldown or an earlier record of the speaker,
// and says whether the vocal still gets through. The rows come in near pairs, so that a change to
// one rule turns a single row over.
TEST_F(NPCVocalsTest, ASpeakersCategoriesCooldownsAndDistanceDecideWhatIsVoiced) {
  backEnd.listEveryAlias = true;
  // The same 0 is what CategoryOf answers for a speaker without a record, which lets the refused
  // branch compare against it directly.
  constexpr int32_t kNone = 0;
  struct Case {
    const char* what;
    int32_t kind;
    uint8_t self;
    float distance;
    float maxDistance;
    int32_t busyTimer;  // -1 none
    int32_t current;    // the category of the speaker's record, 0 for none
    bool voiced;
  };
  // The distance limit is inclusive: 25.0 of 25.0 is voiced and 25.5 is not. A hit grunt at 500.0
  // shows that kind 0 skips the distance check, and it skips the cooldown in the same way. Kinds
  // 6, 29, 32 and 25 are each held back by a different timer.
  const std::vector<Case> cases = {
      {"a general vocal at the maximum distance", 6, 1, 25.0f, 25.0f, -1, kNone, true},
      {"a general vocal past it", 6, 1, 25.5f, 25.0f, -1, kNone, false},
      {"a hit grunt past it", 0, 1, 500.0f, 25.0f, -1, kNone, true},
      {"a general vocal in its cooldown", 6, 1, 0.0f, 50.0f, kVocalTimerGeneral, kNone, false},
      {"a general vocal in another's cooldown", 6, 1, 0.0f, 50.0f, kVocalTimer7, kNone, true},
      {"kind 29 in timer 5", 29, 1, 0.0f, 50.0f, kVocalTimer5, kNone, false},
      {"kind 29 in timer 6", 29, 1, 0.0f, 50.0f, kVocalTimer6, kNone, true},
      {"kind 32 in timer 6", 32, 1, 0.0f, 50.0f, kVocalTimer6, kNone, false},
      {"a squad order in timer 7", 25, 1, 0.0f, 50.0f, kVocalTimer7, kNone, false},
      {"a hit grunt in every cooldown's place", 0, 1, 0.0f, 50.0f, kVocalTimerGeneral, kNone, true},
      {"a general vocal over a hit grunt", 6, 1, 0.0f, 50.0f, -1, kVocalHit, false},
      {"a general vocal over a signal", 6, 1, 0.0f, 50.0f, -1, kVocalOwnSignal, false},
      {"a hit grunt over a dialog line", 0, 1, 0.0f, 50.0f, -1, kVocalDialog, false},
      {"a hit grunt over a general vocal", 0, 1, 0.0f, 50.0f, -1, kVocalGeneral, true},
      {"a hit grunt over a hit grunt", 0, 1, 0.0f, 50.0f, -1, kVocalHit, true},
      {"a death cry over a dialog line", 1, 1, 0.0f, 50.0f, -1, kVocalDialog, true},
      {"a squad order over a dialog line", 24, 1, 0.0f, 50.0f, -1, kVocalDialog, true},
      {"an own signal over an own signal", 35, 1, 0.0f, 50.0f, -1, kVocalOwnSignal, true},
      {"another's signal over an own signal", 35, 0, 0.0f, 50.0f, -1, kVocalOwnSignal, true},
  };
  CGameObject speaker;
  NPCVocalMan& man = NPCVocalMan_Get();
  for (const Case& c : cases) {
    man.Reset();
    backEnd.stopped.clear();
    // Only the case's own timer gets time left. A busyTimer of -1 matches no index, so all four
    // stay at 0.
    for (int32_t timer = 0; timer < 4; ++timer) man.SetCooldownTimer(timer, timer == c.busyTimer ? 1.0f : 0.0f);
    if (c.current != kNone) {
      NPCVocalRecord record;
      record.speaker = &speaker;
      // A handle the test chose itself, so that its stop can be recognised in the back end's list.
      record.handle = 500;
      record.category = c.current;
      // The null second argument adds the record without touching the recently played list.
      ASSERT_TRUE(man.Add(record, nullptr));
    }
    CSoundObjectSource at(&speaker);
    NPCVocalEvent vocal;
    vocal.vocalKind = c.kind;
    vocal.voiceSet = 3;
    // With 1 here a hand signal counts as the speaker's own, otherwise as another's. The expected
    // category below is worked out from the same value.
    vocal.word3 = c.self;
    vocal.distance = c.distance;
    vocal.maxDistance = c.maxDistance;
    if (c.kind == kVocalKindHandSignal) vocal.aliasOverride = Crc32String("Move_out");
    vocal.SetSource(&at);
    const uint32_t handle = vocal.Play();
    EXPECT_EQ(handle != kVocalRefused, c.voiced) << c.what;
    if (c.voiced) {
      ASSERT_NE(handle, 0u) << c.what;
      // One record a speaker: the earlier one went, its sound stopped.
      EXPECT_EQ(man.CategoryOf(&speaker), NPCVocal_CategoryOfKind(c.kind, c.self == 1)) << c.what;
      EXPECT_EQ(man.Active().Count(), 1u) << c.what;
      if (c.current != kNone) {
        EXPECT_EQ(backEnd.stopped, (std::vector<uint32_t>{500})) << c.what;
      }
      // Without this mask on the started instance the manager would not hear of the sound's end,
      // and its record would not begin to expire.
      EXPECT_EQ(backEnd.Instance(handle)->callbackMask, kVocalCallbackMask) << c.what;
      EXPECT_EQ(backEnd.starts.back().entries.at(0).priority, kVocalPriority) << c.what;
    } else {
      // A refusal must leave the speaker as it was: the old record keeps its category and its
      // sound isn't stopped.
      EXPECT_EQ(man.CategoryOf(&speaker), c.current) << c.what << ": nothing changed";
      EXPECT_TRUE(backEnd.stopped.empty()) << c.what;
    }
  }
  man.Reset();
}

// Builds the vocal from a request instead of field by field. The request's event id becomes the
// vocal kind and its group the voice set, as the alias GE_OFC_ESPT for 6 and 2 shows.
TEST_F(NPCVocalsTest, ADescriptorsVocalHasHalfTheMaximumDistanceInWholeMetres) {
  backEnd.listEveryAlias = true;
  VoiceRequest request;
  request.eventId = 6;
  request.group = 2;
  request.angle = 1234;
  // One past the limit of 25, so this vocal is refused, while the next one at exactly 25 is
  // voiced.
  request.distance = 26;
  NPCVocalEvent far(request);
  EXPECT_EQ(far.maxDistance, 25.0f);
  EXPECT_EQ(far.Play(), kVocalRefused);
  request.distance = 25;
  NPCVocalEvent near(request);
  const uint32_t handle = near.Play();
  ASSERT_NE(handle, kVocalRefused);
  // The reference points into the back end's record of the last start, so it is read before
  // anything else is played.
  const RQBankSoundEntry& entry = backEnd.starts.back().entries.at(0);
  EXPECT_EQ(entry.distance, 25.0f);
  EXPECT_EQ(entry.angle, 1234u);
  EXPECT_EQ(backEnd.starts.back().alias, Crc32String("GE_OFC_ESPT"));
  // A start that gives no handle answers 0 and records nothing.
  NPCVocalMan_Get().Reset();
  // The vocal just played started the general cooldown, which would refuse the next one before it
  // reached the back end.
  NPCVocalMan_Get().SetCooldownTimer(kVocalTimerGeneral, 0.0f);
  backEnd.startNothing = true;
  NPCVocalEvent again(request);
  // The answer is 0 and not kVocalRefused: the rules let the vocal through and its alias was
  // found, but the back end started nothing.
  EXPECT_EQ(again.Play(), 0u);
  EXPECT_EQ(NPCVocalMan_Get().Active().Count(), 0u);
  EXPECT_EQ(NPCVocalMan_Get().CooldownTimer(kVocalTimerGeneral), 0.0f) << "no cooldown without a sound";
}

// Pins the random generator to both ends of its range, so the cooldowns can be compared with fixed
// limits instead of a span.
TEST_F(NPCVocalsTest, CooldownsStartFromADrawAndRunDownWithTheUpdate) {
  backEnd.listEveryAlias = true;
  NPCVocalMan& man = NPCVocalMan_Get();
  struct Case {
    int32_t kind;
    int32_t timer;  // -1: none starts
    float lowest;   // seconds, the draw of 0
    float highest;  // seconds, the largest draw
  };
  const Case cases[] = {
      {6, kVocalTimerGeneral, 3.0f, 5.0f}, {29, kVocalTimer5, 4.0f, 6.0f}, {32, kVocalTimer6, 4.0f, 6.0f},
      {24, kVocalTimer7, 2.0f, 4.0f},      {0, -1, 0.0f, 0.0f},             {1, -1, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    for (uint32_t state : {0u, 0x7FFFFFFEu}) {
      man.Reset();
      for (int32_t timer = 0; timer < 4; ++timer) man.SetCooldownTimer(timer, 0.0f);
      // Set right before the vocal so that its cooldown draw comes from this state: 0 gives the
      // shortest time and 0x7FFFFFFE the longest.
      RandomSetState(state);
      ASSERT_NE(Say(c.kind, 0), kVocalRefused) << c.kind;
      for (int32_t timer = 0; timer < 4; ++timer) {
        // The table is in seconds and the timers count ticks, 59.94 to the second. Kind 6 gets 3.0
        // * 59.94 = 179.82 ticks at the least and 5.0 * 59.94 = 299.7 at the most. The other three
        // timers must stay at 0.
        const float expected = timer != c.timer ? 0.0f : (state == 0 ? c.lowest : c.highest) * 59.94f;
        EXPECT_NEAR(man.CooldownTimer(timer), expected, 0.01f) << "kind " << c.kind << ", timer " << timer;
      }
    }
  }

  // The update runs every timer down; while paused nothing moves.
  man.SetCooldownTimer(kVocalTimerGeneral, 100.0f);
  man.SetCooldownTimer(kVocalTimer7, 10.0f);
  man.Update(30.0f);
  EXPECT_FLOAT_EQ(man.CooldownTimer(kVocalTimerGeneral), 70.0f);
  // 10 less 30 gives -20: a timer isn't held at 0 but runs on below it.
  EXPECT_FLOAT_EQ(man.CooldownTimer(kVocalTimer7), -20.0f);
  // Goes through the sound events and not the manager's own SetPaused, which shows that the
  // general pause reaches the vocals.
  SoundEvents_SetPaused(true);
  man.Update(30.0f);
  EXPECT_FLOAT_EQ(man.CooldownTimer(kVocalTimerGeneral), 70.0f);
  SoundEvents_SetPaused(false);
  // Takes exactly the 70 ticks that are left, so the vocal below is allowed at a timer of 0.
  man.Update(70.0f);
  // Drops the earlier records, so that only the timer decides about the next vocal.
  man.Reset();
  EXPECT_NE(Say(6, 0), kVocalRefused) << "the cooldown ran out";
}

// Follows five variants of one alias through the recently played list: all are used up, then
// refused, then free again once their keep time is over.
TEST_F(NPCVocalsTest, RecentVariantsAreNotPlayedAgainUntilTheirKeepTimeRunsOut) {
  const uint32_t grunt = Crc32String("GE_OFC_HITS");
  std::vector<RQBankSoundEntry> variants;
  for (uint16_t id = 1; id <= 5; ++id) variants.push_back(Variant(id));
  backEnd.GiveVariants(grunt, variants);
  NPCVocalMan& man = NPCVocalMan_Get();

  // Each grunt takes the next variant that was not played lately.
  CGameObject speaker;
  std::vector<uint16_t> played;
  for (int i = 0; i < 5; ++i) {
    // Five grunts in a row need no reset between them, because a hit grunt starts no cooldown and
    // may replace the speaker's own earlier hit grunt.
    ASSERT_NE(Say(0, 2, &speaker), kVocalRefused) << i;
    played.push_back(backEnd.starts.back().entries.at(0).variantId);
  }
  EXPECT_EQ(played, (std::vector<uint16_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(man.Recent().Count(), 5u);
  // All five played lately: five lookups, then the vocal is exhausted.
  backEnd.lookups.clear();
  EXPECT_EQ(Say(0, 2, &speaker), kVocalRefused);
  // Each lookup brought back a variant that is still listed, so the vocal gives up after the fifth
  // and answers as refused.
  EXPECT_EQ(backEnd.LookedUpAliases(), std::vector<uint32_t>(5, grunt));
  // Exhausted in a zone: no retry without the zone, since something was found.
  backEnd.GiveVariants(Crc32String("GE_OFC_HITS_Zone3"), variants);
  RQAudio_SetZone(3);
  backEnd.lookups.clear();
  EXPECT_EQ(Say(0, 2, &speaker), kVocalRefused);
  // The zone alias was not played before, yet its variants are refused: the list matches a
  // variant's id and mask and not the name it was found under.
  EXPECT_EQ(backEnd.LookedUpAliases(), std::vector<uint32_t>(5, Crc32String("GE_OFC_HITS_Zone3")));
  RQAudio_SetZone(0);

  // A grunt is kept 239.76 ticks; then every variant may play again.
  man.Update(239.0f);
  // 239 of the 239.76 ticks are gone, so 0.76 are left. The next update takes 0.77 and empties the
  // list. The keep time is 4 seconds at 59.94 ticks each.
  EXPECT_EQ(man.Recent().Count(), 5u);
  man.Update(0.77f);
  EXPECT_EQ(man.Recent().Count(), 0u);
  EXPECT_NE(Say(0, 2, &speaker), kVocalRefused);

  // A general vocal is kept 359.64 ticks; a dialog line never is listed.
  man.Reset();
  backEnd.Give(Crc32String("GE_OFC_ESPT"), {Variant(9)});
  ASSERT_NE(Say(6, 2), kVocalRefused);
  ASSERT_EQ(man.Recent().Count(), 1u);
  // 6 seconds at 59.94 ticks make 359.64, half as long again as for a grunt.
  EXPECT_NEAR(man.Recent().First()->element.keepTicks, 359.64f, 1e-3f);
  EXPECT_TRUE(man.IsRecent(9, 0));
  man.Reset();
}

// A mask is reduced to a single bit before it is stored or compared. Bit 30 comes first, then bit
// 31, then the lowest active channel, where channel n stands for bit n - 1.
TEST_F(NPCVocalsTest, MasksNormaliseToTheTopBitsOrTheFirstActiveChannel) {
  struct Case {
    uint32_t mask;
    std::vector<int32_t> active;
    uint32_t normalised;
  };
  // With channels 5 and 2 active, 0x000000FF gives channel 2's bit, 0x00000002, as the lower one
  // wins. With only channel 2 active, 0x00000001 gives 0, because the chosen bit must also be set
  // in the mask.
  const std::vector<Case> cases = {
      {0xC0000000u, {}, 0x40000000u},
      {0x40000001u, {1}, 0x40000000u},
      {0x80000001u, {1}, 0x80000000u},
      {0x0000FFFFu, {3}, 0x00000004u},
      {0x000000FFu, {5, 2}, 0x00000002u},
      {0x00000001u, {2}, 0x00000000u},
      {0x02000000u, {26}, 0x02000000u},
      {0x07FFFFFFu, {}, 0x04000000u},  // no channel: bit 26
      {0x03FFFFFFu, {}, 0x00000000u},
      {0x04000000u, {27}, 0x04000000u},  // past the channels counts as none
      {0x00000000u, {1}, 0x00000000u},
  };
  for (const Case& c : cases) {
    // The back end keeps the channels as a set, so the order in which a case lists them has no
    // effect.
    backEnd.activeChannels = std::set<int32_t>(c.active.begin(), c.active.end());
    EXPECT_EQ(NPCVocalMan::NormaliseMask(c.mask), c.normalised) << std::hex << c.mask;
  }

  // The recent list keeps and compares the normalised mask.
  backEnd.activeChannels = {4};
  NPCVocalMan& man = NPCVocalMan_Get();
  man.Reset();
  NPCVocalRecord record;
  NPCVocalRecent recent{7, 0xC0000000u, 10.0f};
  ASSERT_TRUE(man.Add(record, &recent));
  // Both top bits were set, and bit 30 wins over bit 31.
  EXPECT_EQ(man.Recent().First()->element.variantMask, 0x40000000u);
  EXPECT_TRUE(man.IsRecent(7, 0x40000000u));
  // The question is normalised like the entry: bit 30 decides, and the low bit of channel 4 is
  // ignored.
  EXPECT_TRUE(man.IsRecent(7, 0xC0000008u));
  // Bit 31 alone stays as it is, so it differs from the stored 0x40000000.
  EXPECT_FALSE(man.IsRecent(7, 0x80000000u));
  EXPECT_FALSE(man.IsRecent(8, 0x40000000u));
  recent = {7, 0x0000000Fu, 10.0f};
  ASSERT_TRUE(man.Add(record, &recent));
  // With channel 4 active the stored 0x0000000F became 0x00000008. The mask 0x000000F8 also comes
  // down to 0x00000008 and matches, while 0x00000007 lacks that bit, becomes 0 and does not.
  EXPECT_TRUE(man.IsRecent(7, 0x00000008u));
  EXPECT_TRUE(man.IsRecent(7, 0x000000F8u)) << "channel 4's bit alone counts";
  EXPECT_FALSE(man.IsRecent(7, 0x00000007u));
  man.Reset();
  backEnd.activeChannels.clear();
}

// Plays a real dialog line for the speaker and then tries vocals of other categories against it.
// It checks what reaches the script message sink as well as what is stopped.
TEST_F(NPCVocalsTest, ADeathCryCutsADialogLineWhoseNodeHearsItEnded) {
  const uint32_t line = Crc32String("Dialog_Line");
  RQBankSoundEntry dialogEntry;
  dialogEntry.group = 2;
  // The line gets an entry of its own, while listEveryAlias covers the names of the grunts and
  // cries.
  backEnd.Give(line, {dialogEntry});
  backEnd.listEveryAlias = true;
  NPCVocalMan& man = NPCVocalMan_Get();
  CGameObject speaker;
  CSoundObjectSource at(&speaker);

  ScriptDialogSoundAliasEvent dialog(line);
  dialog.SetSource(&at);
  // These two words are passed on unchanged, as the object and the message, when the line ends.
  // They are plain numbers here, so nothing may treat 0x3000 as a real address.
  dialog.callbackArg0 = 0x3000;
  dialog.callbackArg1 = 7;
  const uint32_t lineHandle = dialog.Play();
  ASSERT_NE(lineHandle, 0u);
  ASSERT_EQ(man.CategoryOf(&speaker), kVocalDialog);

  // A grunt and a general vocal wait for the line; a death cry does not.
  EXPECT_EQ(Say(0, 2, &speaker), kVocalRefused);
  EXPECT_EQ(Say(6, 2, &speaker), kVocalRefused);
  EXPECT_TRUE(gSent.empty());
  const uint32_t cry = Say(1, 2, &speaker);
  ASSERT_NE(cry, kVocalRefused);
  // The message goes out during the cry's own Play, with no update in between, and exactly once.
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].object, 0x3000u);
  EXPECT_EQ(gSent[0].message, 7u);
  EXPECT_EQ(backEnd.stopped, (std::vector<uint32_t>{lineHandle}));
  EXPECT_EQ(man.CategoryOf(&speaker), kVocalDeath);
  EXPECT_FALSE(man.HoldsHandle(lineHandle));

  // A squad order over a line that already ended: the node hears it once more from the cut,
  // but the finished sound is not stopped.
  man.Reset();
  gSent.clear();
  backEnd.stopped.clear();
  const uint32_t second = dialog.Play();
  ASSERT_NE(second, 0u);
  // Marks the record as ended without removing it. No update follows, so the speaker still holds a
  // dialog record when the squad order arrives.
  man.MarkEnded(second);
  ASSERT_NE(Say(24, 2, &speaker), kVocalRefused);
  EXPECT_EQ(gSent.size(), 1u);
  EXPECT_TRUE(backEnd.stopped.empty());
  man.Reset();
}

// Fills both lists to their capacity and goes beyond it. Adding always succeeds, and the checks
// are about which entry makes room.
TEST_F(NPCVocalsTest, TheManagersListsStayWithinTheirCapacities) {
  NPCVocalMan& man = NPCVocalMan_Get();
  man.Reset();
  // A full active list: the oldest ended record goes, unstopped; with none ended, the oldest.
  for (uint32_t handle = 1; handle <= NPCVocalMan::kActiveCapacity; ++handle) {
    NPCVocalRecord record;
    // The handles rise in adding order, so handle 1 is the oldest record.
    record.handle = handle;
    ASSERT_TRUE(man.Add(record, nullptr));
  }
  man.MarkEnded(9);
  // Handle 4 is marked after 9 but leaves first: the position in the list decides, not the time of
  // the end.
  man.MarkEnded(4);
  NPCVocalRecord next;
  next.handle = 33;
  ASSERT_TRUE(man.Add(next, nullptr));
  EXPECT_EQ(man.Active().Count(), NPCVocalMan::kActiveCapacity);
  EXPECT_FALSE(man.HoldsHandle(4)) << "the first ended one in the list";
  EXPECT_TRUE(man.HoldsHandle(9));
  EXPECT_TRUE(backEnd.stopped.empty());
  // Handle 9 is now the only ended record left, so it goes next, again without a stop.
  next.handle = 34;
  ASSERT_TRUE(man.Add(next, nullptr));
  EXPECT_FALSE(man.HoldsHandle(9));
  next.handle = 35;
  ASSERT_TRUE(man.Add(next, nullptr));
  EXPECT_FALSE(man.HoldsHandle(1)) << "none ended: the oldest";
  // This is the only stop so far. A record pushed out while its sound still plays takes the sound
  // with it, where the ended ones needed none.
  EXPECT_EQ(backEnd.stopped, (std::vector<uint32_t>{1}));
  EXPECT_TRUE(man.HoldsHandle(35));

  // A full recent list drops its oldest entry.
  man.Reset();
  NPCVocalRecord record;
  // Adds one more than fits, so id 1 is pushed out and id 2 becomes the oldest.
  for (uint32_t id = 1; id <= NPCVocalMan::kRecentCapacity + 1; ++id) {
    // Bit 30 alone passes the normalisation unchanged, so the entries differ by id only.
    NPCVocalRecent recent{id, 0x40000000u, 100.0f};
    ASSERT_TRUE(man.Add(record, &recent));
  }
  EXPECT_EQ(man.Recent().Count(), NPCVocalMan::kRecentCapacity);
  EXPECT_FALSE(man.IsRecent(1, 0x40000000u));
  EXPECT_TRUE(man.IsRecent(2, 0x40000000u));
  EXPECT_TRUE(man.IsRecent(NPCVocalMan::kRecentCapacity + 1, 0x40000000u));
  man.Reset();
}

// Three vocals run side by side: one that ends and is held for a while, one that ends and goes at
// once, and one that never ends. Small updates then show when each record leaves.
TEST_F(NPCVocalsTest, AnEndedRecordGoesAfterItsHoldTimeOrWithItsSpeaker) {
  // A variant of its own for each vocal, so that none is held back as played lately.
  const char* names[] = {"GE_OFC_ESPT", "GE_OFC_HITS", "GE_OFC_DETH", "GE_OFC_RLOD", "GE_OFC_FITH"};
  for (uint16_t i = 0; i < 5; ++i) backEnd.Give(Crc32String(names[i]), {Variant(static_cast<uint16_t>(i + 1))});
  NPCVocalMan& man = NPCVocalMan_Get();
  man.Reset();
  CGameObject speaker;
  // On the heap, so that the speaker can be deleted while the manager is still running.
  auto* leaving = new CGameObject();

  const uint32_t general = Say(6, 2, &speaker);
  ASSERT_NE(general, kVocalRefused);
  // Cleared so that the refusal of kind 7 further down comes from the speaker's held record and
  // not from the cooldown.
  man.SetCooldownTimer(kVocalTimerGeneral, 0.0f);
  const uint32_t grunt = Say(0, 2, leaving);
  ASSERT_NE(grunt, kVocalRefused);
  const uint32_t playing = Say(1, 2);
  ASSERT_NE(playing, kVocalRefused);
  ASSERT_EQ(man.Active().Count(), 3u);

  // The ends reach the callback (code 2 through the mask, 16 when told directly).
  backEnd.Notify(general, kSoundNotifyStopped);
  NPCVocalEvent_Callback(backEnd.Instance(grunt), kSoundNotifyFinished);
  // A tick is no end, so this record must not start to expire.
  NPCVocalEvent_Callback(backEnd.Instance(playing), kSoundNotifyTick);

  // The general vocal is held 29.97 ticks after its end; the grunt not at all.
  man.Update(0.01f);
  EXPECT_TRUE(man.HoldsHandle(general));
  EXPECT_FALSE(man.HoldsHandle(grunt));
  // Brings the total to 29.01 of the 29.97 ticks, which leaves 0.96.
  man.Update(29.0f);
  EXPECT_TRUE(man.HoldsHandle(general));
  EXPECT_EQ(Say(7, 2, &speaker), kVocalRefused) << "held: the speaker's record still counts";
  // The speaker's record goes with the speaker, whatever is left of its hold.
  CGameObject* other = new CGameObject();
  man.SetCooldownTimer(kVocalTimerGeneral, 0.0f);
  const uint32_t gone = Say(5, 2, other);
  ASSERT_NE(gone, kVocalRefused);
  // Gives this record an end too. Without its speaker's deletion it would be judged by its hold
  // time.
  man.MarkEnded(gone);
  delete other;
  delete leaving;
  man.Update(0.01f);
  EXPECT_FALSE(man.HoldsHandle(gone));
  EXPECT_TRUE(man.HoldsHandle(general));
  // 0.95 ticks were left after the last update, so this one takes the general vocal past its hold
  // time.
  man.Update(1.0f);
  EXPECT_FALSE(man.HoldsHandle(general));
  EXPECT_TRUE(man.HoldsHandle(playing)) << "a sound that plays on is never expired";

  // The vocal's stop takes its record and stops the sound.
  NPCVocalEvent stopper;
  // A new event without a source can stop the sound, because the record is found by its handle
  // alone.
  EXPECT_EQ(stopper.Stop(playing), 0u);
  EXPECT_FALSE(man.HoldsHandle(playing));
  // Only this sound was ever stopped: records that expired or lost their speaker went without a
  // stop.
  EXPECT_EQ(backEnd.stopped, (std::vector<uint32_t>{playing}));
  man.Reset();
}

// Puts a player into the scene, since the hand signals take their source from there and not from
// the caller.
TEST_F(NPCVocalsTest, HandSignalsAreVoicedByTheirAliasAtTheFirstPlayer) {
  backEnd.listEveryAlias = true;
  CGameObject player;
  // The scene forgets the player before it goes.
  struct SceneReset {
    // Declared after the player, so it is destroyed before it, also when a failed assertion leaves
    // the test early.
    ~SceneReset() { SceneRoot::ResetScene(); }
  } reset;
  ASSERT_TRUE(QueueAddPlayer(&player));
  // The player is only queued until the flush, so the scene would not answer with it before this
  // call.
  SceneRoot::FlushSceneOps();
  ASSERT_EQ(SceneRoot::GetPlayerObject(0), &player);
  for (int32_t signal = 0; signal < kHandSignalCount; ++signal) {
    // Each signal gets a variant id of its own, otherwise one signal could be held back as a
    // repeat of another.
    backEnd.Give(Crc32String(NPCVocal_HandSignalName(signal)), {Variant(static_cast<uint16_t>(signal + 1))});
  }
  NPCVocalMan& man = NPCVocalMan_Get();
  gMultiplayer = true;
  struct Case {
    int32_t signal;
    bool self;
    const char* alias;  // null: nothing played
    int32_t category;
  };
  // Signals 0 to 13 have a name. The values 14 and -1 lie just outside and must be refused before
  // any lookup.
  const Case cases[] = {
      {0, true, "Affirmative", kVocalOwnSignal},
      {13, false, "Negative_GRM", kVocalOtherSignal},
      {6, false, "Negative", kVocalOtherSignal},
      {14, true, nullptr, 0},
      {-1, true, nullptr, 0},
  };
  for (const Case& c : cases) {
    man.Reset();
    backEnd.lookups.clear();
    const uint32_t handle = PlayHandSignalSound(c.signal, c.self);
    if (c.alias == nullptr) {
      EXPECT_EQ(handle, HandSignalSoundEvent::kNothingPlayed) << c.signal;
      EXPECT_TRUE(backEnd.lookups.empty()) << c.signal;
      continue;
    }
    ASSERT_NE(handle, HandSignalSoundEvent::kNothingPlayed) << c.signal;
    // Exactly one lookup, by the signal's alias and without a voice set in front.
    EXPECT_EQ(backEnd.LookedUpAliases(), Hashes({c.alias})) << c.signal;
    EXPECT_EQ(man.CategoryOf(&player), c.category) << c.signal;
    EXPECT_EQ(backEnd.starts.back().entries.at(0).distance, 0.0f);
  }

  // The zone's name is never built for a signal: in a zone the alias is looked up as it is.
  man.Reset();
  RQAudio_SetZone(4);
  backEnd.lookups.clear();
  ASSERT_NE(PlayHandSignalSound(2, true), HandSignalSoundEvent::kNothingPlayed);
  EXPECT_EQ(backEnd.LookedUpAliases(), Hashes({"Fall_back"}));
  RQAudio_SetZone(0);

  // One's own signal cuts another's; nothing started answers 0xFFFFFFFF.
  man.Reset();
  ASSERT_NE(PlayHandSignalSound(3, false), HandSignalSoundEvent::kNothingPlayed);
  ASSERT_NE(PlayHandSignalSound(4, true), HandSignalSoundEvent::kNothingPlayed);
  EXPECT_EQ(man.CategoryOf(&player), kVocalOwnSignal);
  // No earlier signal in this test stopped anything, so this one stop belongs to the signal that
  // was cut.
  EXPECT_EQ(backEnd.stopped.size(), 1u);
  backEnd.startNothing = true;
  // The vocal itself answers 0 when the back end starts nothing. The hand signal turns that into
  // its own kNothingPlayed, so a caller has one value to check.
  EXPECT_EQ(PlayHandSignalSound(5, true), HandSignalSoundEvent::kNothingPlayed);
  man.Reset();
}

}  // namespace
}  // namespace npc_vocals_test
