// The parametric sound events through a test back end: the alias names each class builds and
// the order it looks them up in, its range checks, its entry adjustments, its handle array's
// eviction rule and farther test, its callback's bookkeeping; the whiz-by's sweep and the
// music fade; and the direction of a position around the listener.

#include "audio/parametric_sounds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "engine/name_hash.h"
#include "engine/random.h"
#include "support/audio_test_back_end.h"
#include "system/memory_manager.h"

namespace parametric_sounds_test {
namespace {

using audiotest::RecordingBackEnd;
using audiotest::ScopedBackEnd;

// Keeps the order of the names, so comparing the result with the recorded lookups checks which
// aliases were tried and in what sequence.
std::vector<uint32_t> Hashes(const std::vector<std::string>& names) {
  std::vector<uint32_t> hashes;
  for (const std::string& name : names) hashes.push_back(Crc32String(name.c_str()));
  return hashes;
}

RQBankSoundEntry Entry(uint16_t volume = kSoundUnitVolume, float level = 1.0f) {
  RQBankSoundEntry entry;
  entry.volume = volume;
  entry.level = level;
  return entry;
}

// The answer the installed game hook gives. It sits at namespace scope so that the hook's lambda
// needs no capture, and SetUp clears it so that one test's network state does not reach the next.
bool gNetworked = false;

// Each test runs against a fresh recording back end and a freshly created audio system. The sound
// tables and the fade event are reached through global accessors and outlive a test, so SetUp and
// TearDown put them back by hand.
class ParametricSoundsTest : public ::testing::Test {
 protected:
  // The back end is put in place before the audio system is created. The fade event is set field
  // by field to its idle state; a leftover current alias would make a later SetAlias of the same
  // alias do nothing.
  void SetUp() override {
    MemoryManager_Startup();
    m_scope = std::make_unique<ScopedBackEnd>(backEnd);
    ASSERT_NE(RQAudio_CreateSystem(), nullptr);
    SoundEvents_ResetAll();
    RQAudio_SetZone(0);
    gNetworked = false;
    SoundEvents_InstallGame({nullptr, [] { return gNetworked; }});
    FadeSoundEvent& fade = FadeSoundEvent_Get();
    fade.fading = 0;
    fade.currentAlias = FadeSoundEvent::kNothing;
    fade.pendingAlias = 0;
    fade.currentHandle = FadeSoundEvent::kNothing;
  }
  // Clears the pause flag because a test may end with it set, which would silence the plays of the
  // next one. The sound events are reset while the back end is still in place, and the back end is
  // released before the system is deleted.
  void TearDown() override {
    SoundEvents_Tables().paused = 0;
    SoundEvents_ResetAll();
    SoundEvents_InstallGame({});
    m_scope.reset();
    RQAudio_DeleteSystem();
  }

  // The aliases a play looked up, from a clean record.
  std::vector<uint32_t> LookupsOf(const std::function<uint32_t()>& play) {
    // Drops the lookups of earlier plays. When no alias is listed, the play finds nothing and
    // walks its whole chain of fallbacks, so the record shows every name in order; an empty result
    // means the play was refused before any lookup.
    backEnd.lookups.clear();
    play();
    return backEnd.LookedUpAliases();
  }

  // Declared before m_scope, which is built from it, so it is destroyed after m_scope.
  RecordingBackEnd backEnd;

 private:
  std::unique_ptr<ScopedBackEnd> m_scope;
};

// Builds a shot that passes the range checks unless a test asks otherwise: the default distance of
// 5 is well within the limit of 60. A player value of 1 selects the PC names and 0 the NPC names.
GunshotSoundEvent Shot(int32_t weapon, int32_t player, float distance = 5.0f) {
  GunshotSoundEvent shot;
  shot.weaponIndex = weapon;
  shot.word3 = player;
  shot.distance = distance;
  return shot;
}

TEST_F(ParametricSoundsTest, GunshotNamesFollowTheSideTheFlagsAndTheZone) {
  struct Case {
    const char* what;
    int32_t weapon;
    int32_t player;
    uint8_t looping;
    uint8_t end;
    uint8_t dry;
    int32_t zone;
    std::vector<std::string> names;
  };
  // With a zone set, the chain is the full name with its zone, the same without the zone, then the
  // name without its side. The zone 0 cases expect one name and no sideless fallback. Weapon 0's
  // own name begins with NPC_, so the doubled prefix in its row is intended, and one NPC_ remains
  // in the last fallback.
  const std::vector<Case> cases = {
      {"an NPC's looping MG42 with its end", 54, 0, 1, 1, 0, 0, {"WpnFire_NPC_MG42_LP_END"}},
      {"the end flag alone", 15, 1, 0, 1, 0, 0, {"WpnFire_PC_Thompson_END"}},
      {"a dry fire in a zone, then its weapon-only fallback", 93, 1, 0, 0, 1, 5,
       {"WpnDryFire_PC_Luger_Zone5", "WpnDryFire_PC_Luger", "WpnDryFire_Luger"}},
      {"the first weapon in zone 99", 0, 0, 0, 0, 0, 99,
       {"WpnFire_NPC_NPC_Model_14_Zone99", "WpnFire_NPC_NPC_Model_14", "WpnFire_NPC_Model_14"}},
      {"entry 16 is Thompson too", 16, 0, 0, 0, 0, 0, {"WpnFire_NPC_Thompson"}},
  };
  for (const Case& c : cases) {
    RQAudio_SetZone(c.zone);
    GunshotSoundEvent shot = Shot(c.weapon, c.player);
    shot.looping = c.looping;
    shot.end = c.end;
    shot.dryFire = c.dry;
    EXPECT_EQ(LookupsOf([&] { return shot.Play(); }), Hashes(c.names)) << c.what;
  }
}

TEST_F(ParametricSoundsTest, GunshotRefusalsLookNothingUp) {
  struct Case {
    const char* what;
    GunshotSoundEvent shot;
    int32_t zone;
    bool networked;
    bool looksUp;
  };
  GunshotSoundEvent looping = Shot(54, 0);
  looping.looping = 1;
  const std::vector<Case> cases = {
      {"weapon 94", Shot(94, 0), 0, false, false},
      {"weapon -1", Shot(-1, 0), 0, false, false},
      {"farther than 60", Shot(10, 0, 60.01f), 0, false, false},
      {"at 60 exactly", Shot(10, 0, 60.0f), 0, false, true},
      {"zone 100", Shot(10, 0), 100, false, false},
      {"a looping shot in a networked game", looping, 0, true, false},
      {"a looping shot off-line", looping, 0, false, true},
      {"a one-shot in a networked game", Shot(10, 0), 0, true, true},
  };
  // Takes each case by value, so Play acts on a shot that is not const while the table stays
  // const.
  for (Case c : cases) {
    RQAudio_SetZone(c.zone);
    gNetworked = c.networked;
    EXPECT_EQ(LookupsOf([&] { return c.shot.Play(); }).empty(), !c.looksUp) << c.what;
  }
}

TEST_F(ParametricSoundsTest, GunshotEntriesAreScaledPrioritisedAndFlaggedBySide) {
  // The volume makes the scaling visible, and the second flag of 7 is a marker: an overwritten
  // flag reads 1, an untouched one still reads 7.
  RQBankSoundEntry given = Entry(3000);
  given.secondFlag = 7;
  backEnd.Give(Crc32String("WpnFire_NPC_MP40"), {given});
  backEnd.Give(Crc32String("WpnFire_PC_MP40"), {given});

  GunshotSoundEvent npc = Shot(52, 0, 12.5f);
  // Half of the listed 3000 gives the 1500 expected below. The player's shot leaves the scale at
  // its default and keeps 3000.
  npc.volumeScale = 0.5f;
  npc.angle = 4000;
  const uint32_t npcHandle = npc.Play();
  ASSERT_NE(npcHandle, 0u);
  // Refers into the back end's record of starts, so it is read only before the next Play adds to
  // that record.
  const RQBankSoundEntry& n = backEnd.starts.back().entries.at(0);
  EXPECT_EQ(n.volume, 1500);
  EXPECT_EQ(n.priority, kGunshotPriority);
  EXPECT_EQ(n.distance, 12.5f);
  EXPECT_EQ(n.angle, 4000u);
  EXPECT_EQ(n.firstFlag, 1);
  EXPECT_EQ(n.secondFlag, 1);
  EXPECT_EQ(backEnd.Instance(npcHandle)->callbackMask, kParametricEndMask);

  GunshotSoundEvent player = Shot(52, 1);
  ASSERT_NE(player.Play(), 0u);
  const RQBankSoundEntry& p = backEnd.starts.back().entries.at(0);
  EXPECT_EQ(p.volume, 3000);
  EXPECT_EQ(p.firstFlag, 0);
  EXPECT_EQ(p.secondFlag, 7) << "the player's shot leaves the second flag as listed";

  ParametricHandleArrays& arrays = ParametricSounds_Arrays();
  EXPECT_EQ(arrays.npcShot.Count(), 1);
  EXPECT_EQ(arrays.playerShot.Count(), 1);
}

TEST_F(ParametricSoundsTest, AFullShotArrayRefusesAFartherShotAndElseEvictsByItsRule) {
  // Makes every alias count as found, so each play that is not refused starts a sound and returns
  // a handle.
  backEnd.listEveryAlias = true;
  ParametricHandleArrays& arrays = ParametricSounds_Arrays();

  // An NPC's one-shots: three places, the farthest gives way and is stopped.
  std::vector<uint32_t> npc;
  // The farthest shot is placed in the middle, so npc[1] is neither the oldest nor the newest.
  // Evicting it can then only come from the distance rule.
  for (float distance : {10.0f, 30.0f, 20.0f}) npc.push_back(Shot(10, 0, distance).Play());
  ASSERT_EQ(arrays.npcShot.Count(), 3);
  const std::size_t started = backEnd.starts.size();
  // 30.5 lies beyond the largest distance held, 30, so the shot is refused before anything is
  // started or stopped.
  EXPECT_EQ(Shot(10, 0, 30.5f).Play(), 0u) << "farther than every one playing";
  EXPECT_EQ(backEnd.starts.size(), started);
  EXPECT_TRUE(backEnd.stopped.empty());
  EXPECT_EQ(arrays.npcShot.Count(), 3);

  // A distance equal to the farthest is not farther, so this shot gets in and npc[1] is stopped
  // for it. The remaining handles close up in order and the new one goes last.
  const uint32_t near = Shot(10, 0, 30.0f).Play();
  ASSERT_NE(near, 0u);
  EXPECT_EQ(backEnd.stopped, (std::vector<uint32_t>{npc[1]}));
  EXPECT_EQ(arrays.npcShot.At(0), npc[0]);
  EXPECT_EQ(arrays.npcShot.At(1), npc[2]);
  EXPECT_EQ(arrays.npcShot.At(2), near);

  // The player's one-shots: two places, the oldest gives way and is stopped; the farther
  // test holds there too.
  backEnd.stopped.clear();
  const uint32_t first = Shot(10, 1, 8.0f).Play();
  const uint32_t second = Shot(10, 1, 2.0f).Play();
  // 9 is farther than both 8 and 2, so the shot is refused even though this array evicts by age.
  // The shot at 1 passes the test and takes the place of the first.
  EXPECT_EQ(Shot(10, 1, 9.0f).Play(), 0u);
  const uint32_t third = Shot(10, 1, 1.0f).Play();
  EXPECT_EQ(backEnd.stopped, (std::vector<uint32_t>{first}));
  EXPECT_EQ(arrays.playerShot.At(0), second);
  EXPECT_EQ(arrays.playerShot.At(1), third);
  EXPECT_EQ(arrays.npcShot.Count(), 3) << "each side keeps its own array";

  // Looping shots keep theirs: four places for an NPC's.
  for (int i = 0; i < 4; ++i) {
    GunshotSoundEvent loop = Shot(54, 0);
    loop.looping = 1;
    ASSERT_NE(loop.Play(), 0u);
  }
  // The looping shots fill their own four places and leave the three one-shots untouched, so the
  // two kinds do not compete for room.
  EXPECT_EQ(arrays.npcLoop.Count(), 4);
  EXPECT_EQ(arrays.npcShot.Count(), 3);
}

TEST_F(ParametricSoundsTest, AShotsStopAndItsEndStopOnlyALoopingSound) {
  backEnd.listEveryAlias = true;
  ParametricHandleArrays& arrays = ParametricSounds_Arrays();
  auto loop = [] {
    GunshotSoundEvent shot = Shot(54, 0);
    shot.looping = 1;
    return shot.Play();
  };

  const uint32_t looped = loop();
  const uint32_t oneShot = Shot(10, 0).Play();
  // One default-made event stops both sounds, so Stop works from the handle it is given and not
  // from the event's own weapon or side. Which array holds the handle decides the outcome: a
  // looping sound is stopped at the back end, a one-shot only leaves its array.
  GunshotSoundEvent stopper;
  EXPECT_EQ(stopper.Stop(oneShot), 0u);
  EXPECT_EQ(arrays.npcShot.Count(), 0);
  EXPECT_TRUE(backEnd.stopped.empty()) << "a one-shot is only forgotten";
  stopper.Stop(looped);
  EXPECT_EQ(arrays.npcLoop.Count(), 0);
  EXPECT_EQ(backEnd.stopped, (std::vector<uint32_t>{looped}));
  stopper.Stop(12345);
  EXPECT_EQ(backEnd.stopped.size(), 1u) << "an unknown handle is left alone";

  // The callback: a looping sound that was stopped is stopped again; one that finished and a
  // one-shot are only forgotten.
  struct Case {
    const char* what;
    bool looping;
    uint32_t code;
    bool stopped;
  };
  const Case cases[] = {
      {"a looping sound stopped", true, kSoundNotifyStopped, true},
      {"a looping sound finished", true, kSoundNotifyFinished, false},
      {"a one-shot stopped", false, kSoundNotifyStopped, false},
      {"a one-shot finished", false, kSoundNotifyFinished, false},
  };
  // Both arrays are empty when each case begins, so a sum of zero after the notification shows
  // that the handle was forgotten, whichever array held it.
  for (const Case& c : cases) {
    backEnd.stopped.clear();
    const uint32_t handle = c.looping ? loop() : Shot(10, 0).Play();
    ASSERT_NE(handle, 0u);
    backEnd.Notify(handle, c.code);
    EXPECT_EQ(arrays.npcLoop.Count() + arrays.npcShot.Count(), 0) << c.what;
    EXPECT_EQ(backEnd.stopped == std::vector<uint32_t>{handle}, c.stopped) << c.what;
  }
  // A tick is no end.
  const uint32_t held = loop();
  // Calls the callback directly instead of going through Notify, so the tick reaches it whatever
  // the instance's callback mask holds.
  GunshotSoundEvent_Callback(backEnd.Instance(held), kSoundNotifyTick);
  EXPECT_EQ(arrays.npcLoop.Count(), 1);
}

TEST_F(ParametricSoundsTest, ImpactsNameThePlayersPrefixFirstAndRefuseOutOfRange) {
  struct Case {
    const char* what;
    int32_t type;
    int32_t surface;
    uint8_t player;
    float distance;
    int32_t zone;
    std::vector<std::string> names;
  };
  // The player's whole chain with PC_ comes first, then the same chain without it. Each chain goes
  // from surface with zone, to surface, to type alone. Surface 0 adds no surface part, so there
  // the zone attaches to the type. An empty surface name still leaves its underscore and is looked
  // up. The player's impact at 50 is accepted although an NPC's is refused just past 20. An empty
  // list means that no lookup may happen.
  const std::vector<Case> cases = {
      {"the player's bullet in flesh in a zone", 1, 42, 1, 50.0f, 5,
       {"PC_ProjType_Bullet_Flesh_Zone5", "PC_ProjType_Bullet_Flesh", "PC_ProjType_Bullet",
        "ProjType_Bullet_Flesh_Zone5", "ProjType_Bullet_Flesh", "ProjType_Bullet"}},
      {"an NPC's grenade on no surface", 2, 0, 0, 20.0f, 5, {"ProjType_Grenade_Zone5", "ProjType_Grenade"}},
      {"type 9 on surface 43", 9, 43, 0, 1.0f, 0, {"ProjType_Weapon_Helmet", "ProjType_Weapon"}},
      {"an empty surface name", 6, 18, 0, 1.0f, 0, {"ProjType_Knife_", "ProjType_Knife"}},
      {"an NPC's impact past 20", 1, 7, 0, 20.01f, 0, {}},
      {"type 0", 0, 7, 0, 1.0f, 0, {}},
      {"type 10", 10, 7, 0, 1.0f, 0, {}},
      {"surface 44", 1, 44, 0, 1.0f, 0, {}},
  };
  for (const Case& c : cases) {
    RQAudio_SetZone(c.zone);
    ProjectileSoundEvent impact;
    impact.type = c.type;
    impact.word1 = c.surface;
    impact.player = c.player;
    impact.distance = c.distance;
    EXPECT_EQ(LookupsOf([&] { return impact.Play(); }), Hashes(c.names)) << c.what;
  }

  // While paused nothing plays.
  SoundEvents_Tables().paused = 1;
  // A default impact is within range, as the next test plays it with only its distance changed, so
  // the pause alone keeps this one silent. TearDown clears the flag.
  ProjectileSoundEvent impact;
  EXPECT_TRUE(LookupsOf([&] { return impact.Play(); }).empty());
}

TEST_F(ParametricSoundsTest, ImpactsKeepTheirHandlesUntilTheyEnd) {
  backEnd.listEveryAlias = true;
  SoundHandleArray& array = ParametricSounds_Arrays().projectile;
  auto play = [](float distance) {
    ProjectileSoundEvent impact;
    impact.distance = distance;
    return impact.Play();
  };
  // Braced initialisers run from left to right, so the handles are in order of play: the oldest is
  // also the nearest, at 1, and the farthest is second, at 9.
  std::vector<uint32_t> handles = {play(1.0f), play(9.0f), play(4.0f)};
  EXPECT_EQ(backEnd.starts.back().entries.at(0).priority, kProjectilePriority);
  EXPECT_EQ(play(9.5f), 0u) << "farther than every one playing";
  // Equal to the farthest distance, so it is accepted. The impact at 1 gives way although it is
  // the nearest, which shows that this array evicts by age once the distance test is passed.
  const uint32_t fourth = play(9.0f);
  ASSERT_NE(fourth, 0u);
  EXPECT_TRUE(backEnd.stopped.empty()) << "the evicted impact plays on";
  EXPECT_EQ(array.At(0), handles[1]) << "the oldest gave way";
  // The array holds handles[1], handles[2] and the fourth. Removing the middle one moves the
  // fourth down to place 1.
  backEnd.Notify(handles[2], kSoundNotifyFinished);
  EXPECT_EQ(array.Count(), 2);
  EXPECT_EQ(array.At(1), fourth);
}

TEST_F(ParametricSoundsTest, MovementNamesFallBackToConcreteAndTakeTheKindsPriority) {
  struct Case {
    const char* what;
    int32_t surface;
    int32_t kind;
    int32_t player;
    int32_t zone;
    std::vector<std::string> names;
  };
  // The chain is surface with zone, then surface, then Concrete, and the last never carries a zone
  // in these rows. With surface 0 only the Concrete name is tried, even in zone 3. The accepted
  // kinds include 0 and 20, while -1 and 21 are refused without a lookup.
  const std::vector<Case> cases = {
      {"an NPC walking on an empty surface name", 18, 6, 0, 0, {"NPC_Step_Walk_", "NPC_Step_Walk_Concrete"}},
      {"the player on surface 43 in a zone", 43, 0, 1, 2,
       {"Mvmt_Scuff_Short_Helmet_Zone2", "Mvmt_Scuff_Short_Helmet", "Mvmt_Scuff_Short_Concrete"}},
      {"no surface goes straight to concrete", 0, 20, 1, 3, {"Mvmt_Rustle_Dramatic_Concrete"}},
      {"kind 21", 7, 21, 1, 0, {}},
      {"kind -1", 7, -1, 1, 0, {}},
      {"surface 44", 44, 6, 1, 0, {}},
      {"zone 100", 7, 6, 1, 100, {}},
  };
  for (const Case& c : cases) {
    RQAudio_SetZone(c.zone);
    MovementSoundEvent step;
    step.word1 = c.surface;
    step.word2 = c.kind;
    step.word3 = c.player;
    EXPECT_EQ(LookupsOf([&] { return step.Play(); }), Hashes(c.names)) << c.what;
  }

  // Found: the level and the volume scaled, the priority by kind.
  RQAudio_SetZone(0);
  // Only the two aliases given below can be found, so each started entry must come from the name
  // its event built.
  backEnd.listEveryAlias = false;
  backEnd.Give(Crc32String("Mvmt_Skid_Concrete"), {Entry(2000, 0.8f)});
  backEnd.Give(Crc32String("Mvmt_BodyFall_Sml_Concrete"), {Entry()});
  MovementSoundEvent skid;
  skid.word1 = 7;
  skid.word2 = 2;
  // The listed level 0.8 becomes 0.4 and the listed volume 2000, at a scale of 0.25, becomes 500.
  skid.levelScale = 0.5f;
  skid.volumeScale = 0.25f;
  const uint32_t handle = skid.Play();
  ASSERT_NE(handle, 0u);
  const RQBankSoundEntry& e = backEnd.starts.back().entries.at(0);
  EXPECT_FLOAT_EQ(e.level, 0.4f);
  EXPECT_EQ(e.volume, 500);
  EXPECT_EQ(e.priority, 197);
  EXPECT_EQ(backEnd.Instance(handle)->callbackMask, kParametricEndAndStartMask);
  MovementSoundEvent fall;
  fall.word1 = 7;
  fall.word2 = 10;
  ASSERT_NE(fall.Play(), 0u);
  EXPECT_EQ(backEnd.starts.back().entries.at(0).priority, 164);
  // A kind beyond the last one, 20, yields a default of 197, the same value the skid has, instead
  // of reading past the end.
  EXPECT_EQ(SoundNames_MovementPriority(21), 197) << "past the table";

  // Three places; the oldest gives way unstopped; an end forgets the handle.
  SoundHandleArray& array = ParametricSounds_Arrays().movement;
  // The skid and the first fall are already held, so this fall fills the third place and the next
  // one pushes out the skid.
  ASSERT_NE(fall.Play(), 0u);
  const uint32_t fourth = fall.Play();
  ASSERT_NE(fourth, 0u);
  EXPECT_EQ(array.Count(), 3);
  EXPECT_NE(array.At(0), handle);
  EXPECT_TRUE(backEnd.stopped.empty());
  backEnd.Notify(fourth, kSoundNotifyStopped);
  EXPECT_EQ(array.Count(), 2);
}

TEST_F(ParametricSoundsTest, ReloadSelectAndNPCReloadNamesAndTheirRanges) {
  struct Case {
    const char* what;
    // A callable lets three event classes share one table. The event is built only when the
    // callable runs, after the loop has set the zone.
    std::function<uint32_t()> play;
    int32_t zone;
    std::vector<std::string> names;
  };
  auto reload = [](int32_t part) {
    return [part] {
      WeaponReloadSoundEvent event;
      event.word2 = part;
      return event.Play();
    };
  };
  auto select = [](int32_t weapon) {
    return [weapon] {
      WeaponSelectSoundEvent event;
      event.weaponIndex = weapon;
      return event.Play();
    };
  };
  auto npcReload = [](int32_t sound, int32_t weapon) {
    return [sound, weapon] {
      NPCReloadSoundEvent event;
      event.soundNumber = sound;
      event.weaponIndex = weapon;
      return event.Play();
    };
  };
  // The rows mark the accepted ranges: reload parts 0 to 44, weapons up to 93, and NPC reload
  // sounds 1 to 5, where 0 is refused. Weapon 0 again doubles NPC_ because its own name starts
  // with it.
  const std::vector<Case> cases = {
      {"reload part 1 in zone 5", reload(1), 5, {"WpnRld_m1_reload_Zone5", "WpnRld_m1_reload"}},
      {"reload part 0", reload(0), 0, {"WpnRld_m1_ejectclip"}},
      {"reload part 44", reload(44), 0, {"WpnRld_m1_npcreload"}},
      {"reload part 45", reload(45), 0, {}},
      {"reload part -1", reload(-1), 0, {}},
      {"reload in zone 100", reload(1), 100, {}},
      {"select weapon 93", select(93), 7, {"WpnSlct_Luger_Zone7", "WpnSlct_Luger"}},
      {"select weapon 94", select(94), 0, {}},
      {"NPC reload sound 5 of weapon 52", npcReload(5, 52), 0, {"WpnReload_NPC_MP40_Sound5"}},
      {"NPC reload sound 1 of weapon 0", npcReload(1, 0), 0, {"WpnReload_NPC_NPC_Model_14_Sound1"}},
      {"NPC reload sound 0", npcReload(0, 52), 0, {}},
      {"NPC reload sound 6", npcReload(6, 52), 0, {}},
      {"NPC reload weapon 94", npcReload(1, 94), 0, {}},
  };
  for (const Case& c : cases) {
    RQAudio_SetZone(c.zone);
    EXPECT_EQ(LookupsOf(c.play), Hashes(c.names)) << c.what;
  }

  // Found: each class's priority; the reload and the select keep no handle, the NPC reload
  // its one, which gives way unstopped.
  RQAudio_SetZone(0);
  backEnd.listEveryAlias = true;
  // The first call makes the player for a part and the second plays it.
  ASSERT_NE(reload(3)(), 0u);
  EXPECT_EQ(backEnd.starts.back().entries.at(0).priority, kReloadPriority);
  ASSERT_NE(select(3)(), 0u);
  EXPECT_EQ(backEnd.starts.back().entries.at(0).priority, kWeaponSelectPriority);
  const uint32_t first = npcReload(2, 52)();
  EXPECT_EQ(backEnd.starts.back().entries.at(0).priority, kNPCReloadPriority);
  const uint32_t second = npcReload(3, 52)();
  SoundHandleArray& array = ParametricSounds_Arrays().npcReload;
  // The second NPC reload has replaced the first in the only place, and the empty stop list below
  // shows that the first was left to play out.
  ASSERT_EQ(array.Count(), 1);
  EXPECT_EQ(array.At(0), second);
  EXPECT_NE(first, second);
  EXPECT_TRUE(backEnd.stopped.empty());
  backEnd.Notify(second, kSoundNotifyFinished);
  EXPECT_EQ(array.Count(), 0);
}

// Angles run from 0 to 65535 for a full turn. The step is the shorter distance plus half the tick
// count, divided by the tick count and truncated, with a negative sign when going backward.
TEST_F(ParametricSoundsTest, TheWhizByStepTakesTheShorterWayRound) {
  struct Case {
    int32_t start;
    int32_t end;
    float ticks;
    int32_t step;
  };
  // The way round is 65535 less the direct distance: from 65000 to 500 the direct distance is
  // 64500, so the way across the top is 1035, and (2.5 + 1035) / 5 truncates to 207. From 0 the
  // sweep therefore turns backward at 32768, where the way round is 32767. A tick count of zero
  // gives a step of zero.
  const Case cases[] = {
      {1000, 3000, 5.0f, 400},      // (2.5 + 2000) / 5 truncated
      {3000, 1000, 5.0f, -400},
      {65000, 500, 5.0f, 207},      // forward across the top: 1035
      {200, 65000, 5.0f, -147},     // backward across 0: 735
      {0, 32767, 10.0f, 3277},      // forward 32767 against backward 32768
      {0, 32768, 10.0f, -3277},     // the other way once backward is shorter
      {100, 100, 5.0f, 0},
      {0, 1500, 15.0f, 100},
      {0, 1500, 0.0f, 0},           // no flight
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WhizBy_AngleStep(c.start, c.end, c.ticks), c.step) << c.start << " to " << c.end;
  }
}

TEST_F(ParametricSoundsTest, AWhizByFliesItsSweepOnTheTicksAndForgetsItsFlightAtTheEnd) {
  backEnd.listEveryAlias = true;
  RQAudio_SetZone(4);
  struct Tick {
    uint32_t angle;
    float distance;
  };
  struct Case {
    const char* what;
    uint32_t kind;
    uint32_t start;
    uint32_t end;
    std::vector<std::string> names;
    std::vector<Tick> ticks;
  };
  // The angle wraps by 65535: 65414 + 207 = 65621 becomes 86, and 53 - 147 = -94 becomes 65441.
  // The distance falls by 4 a tick from 10 and its magnitude is kept, so 6, 2, -2, -6, -10 read as
  // 6, 2, 2, 6, 10: the sound approaches, passes and recedes. The sixth row repeats the fifth
  // because a finished flight moves no further.
  const std::vector<Case> cases = {
      {"a rocket across the top", WhizBySoundEvent::kRocketKind, 65000, 500,
       {"WhizBy_Rocket_Zone4"},
       {{65207, 6.0f}, {65414, 2.0f}, {86, 2.0f}, {293, 6.0f}, {500, 10.0f}, {500, 10.0f}}},
      {"a bullet backward across 0", 0x1234, 200, 65000, {"WhizBy_Generic_Zone4"},
       {{53, 6.0f}, {65441, 2.0f}, {65294, 2.0f}, {65147, 6.0f}, {65000, 10.0f}, {65000, 10.0f}}},
  };
  for (const Case& c : cases) {
    // A first draw of 0: a flight of five ticks.
    RandomSetState(0);
    WhizBySoundEvent whiz;
    whiz.kind = c.kind;
    whiz.angle = c.start;
    whiz.endAngle = c.end;
    whiz.distance = 10.0f;
    backEnd.lookups.clear();
    const uint32_t handle = whiz.Play();
    ASSERT_NE(handle, 0u) << c.what;
    // One name suffices because every alias is listed, so the first lookup, the one with the zone,
    // succeeds.
    EXPECT_EQ(backEnd.LookedUpAliases(), Hashes(c.names)) << c.what;
    EXPECT_EQ(std::string(SoundEvents_Tables().whizByNameBuffer), c.names[0]) << "its own name buffer";
    EXPECT_EQ(backEnd.starts.back().entries.at(0).priority, kWhizByPriority);
    EXPECT_EQ(whiz.ticksLeft, 5.0f);
    // The distance goes in and out again during the flight, so the step is twice the distance over
    // the ticks: 2 * 10 / 5 = 4.
    EXPECT_EQ(whiz.distanceStep, 4.0f);
    ASSERT_NE(WhizBy_Flight(handle), nullptr);

    RQSoundEntry* instance = backEnd.Instance(handle);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->callbackMask, kWhizByMask);
    // Makes each tick notification count as exactly one tick of flight, which the table of
    // expected positions relies on.
    instance->tickElapsed = 1.0f;
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
      // Pauses between the first and second ticks. The angle must stay where the first tick left
      // it and the remaining count at 4; the same tick is then sent again unpaused and moves the
      // sound on.
      if (i == 1) {
        // While paused a tick moves nothing.
        SoundEvents_Tables().paused = 1;
        backEnd.Notify(handle, kSoundNotifyTick);
        EXPECT_EQ(instance->angle, c.ticks[0].angle) << c.what;
        EXPECT_EQ(WhizBy_Flight(handle)->ticksLeft, 4.0f) << c.what;
        SoundEvents_Tables().paused = 0;
      }
      backEnd.Notify(handle, kSoundNotifyTick);
      EXPECT_EQ(instance->angle, c.ticks[i].angle) << c.what << ", tick " << i;
      EXPECT_FLOAT_EQ(instance->distance, c.ticks[i].distance) << c.what << ", tick " << i;
    }

    backEnd.Notify(handle, kSoundNotifyFinished);
    // The end must release both records of the sound, its handle in the array and its flight. The
    // next case also depends on starting with the array empty.
    EXPECT_EQ(ParametricSounds_Arrays().whizBy.Count(), 0) << c.what;
    EXPECT_EQ(WhizBy_Flight(handle), nullptr) << c.what;
  }

  // The longest draw gives up to fifteen ticks.
  RandomSetState(0x7FFFFFFEu);
  WhizBySoundEvent whiz;
  ASSERT_NE(whiz.Play(), 0u);
  EXPECT_NEAR(whiz.ticksLeft, 15.0f, 1e-3f);

  // Three places; the oldest gives way and is stopped, its flight's place reused.
  std::vector<uint32_t> handles;
  // The play above already holds one place, so the third play here is the fourth in all and evicts
  // it. That accounts for exactly one stop, and the three handles kept here must each have a
  // flight.
  for (int i = 0; i < 3; ++i) handles.push_back(whiz.Play());
  EXPECT_EQ(backEnd.stopped.size(), 1u);
  for (uint32_t h : handles) EXPECT_NE(WhizBy_Flight(h), nullptr);
}

TEST_F(ParametricSoundsTest, TheFadeSwapsAliasesFadingOutAndInAndHoldsOneWhileFull) {
  const uint32_t a = Crc32String("Music_A");
  const uint32_t b = Crc32String("Music_B");
  const uint32_t c = Crc32String("Music_C");
  // The listed level of 0.7 differs from the zero a fade starts at, so the check below can tell
  // that the level was overwritten.
  for (uint32_t alias : {a, b, c}) backEnd.Give(alias, {Entry(kSoundUnitVolume, 0.7f)});
  FadeSoundEvent& fade = FadeSoundEvent_Get();
  SoundHandleArray& array = ParametricSounds_Arrays().fade;

  // Nothing found: the current handle stays what it was.
  fade.SetAlias(0x99);
  // The alias is recorded as current even though nothing was found for it, while the handle keeps
  // its idle value. The next SetAlias therefore has no sound to fade out.
  EXPECT_EQ(fade.currentAlias, 0x99u);
  EXPECT_EQ(fade.currentHandle, FadeSoundEvent::kNothing);
  EXPECT_TRUE(backEnd.fades.empty()) << "nothing played to fade out";

  fade.SetAlias(a);
  const uint32_t first = fade.currentHandle;
  ASSERT_NE(first, FadeSoundEvent::kNothing);
  const RQBankSoundEntry& e = backEnd.starts.back().entries.at(0);
  EXPECT_EQ(e.level, 0.0f);
  EXPECT_EQ(e.priority, kFadePriority);
  EXPECT_EQ(backEnd.Instance(first)->callbackMask, kParametricEndMask);
  EXPECT_EQ(fade.fading, 1);
  // The play starts silent and only marks a fade as due. This call sends the fade in to the back
  // end and clears the mark, so a second call sends nothing.
  fade.FinishFade();
  ASSERT_EQ(backEnd.fades.size(), 1u);
  EXPECT_EQ(backEnd.fades[0].handle, first);
  EXPECT_EQ(std::vector<uintptr_t>(backEnd.fades[0].args, backEnd.fades[0].args + 4),
            (std::vector<uintptr_t>{0, 1, 1, 0}));
  fade.FinishFade();
  EXPECT_EQ(backEnd.fades.size(), 1u) << "the fade in is done once";

  // The same alias again does nothing; another fades the first out and plays.
  fade.SetAlias(a);
  EXPECT_EQ(backEnd.starts.size(), 1u);
  // The first sound is told to fade out and the second starts at once, so both occupy the array
  // while they overlap.
  fade.SetAlias(b);
  ASSERT_EQ(backEnd.fades.size(), 2u);
  EXPECT_EQ(backEnd.fades[1].handle, first);
  EXPECT_EQ(std::vector<uintptr_t>(backEnd.fades[1].args, backEnd.fades[1].args + 4),
            (std::vector<uintptr_t>{0, 0, 1, 1}));
  const uint32_t second = fade.currentHandle;
  EXPECT_NE(second, first);
  EXPECT_EQ(array.Count(), 2);

  // Both places taken: a third alias waits; the first's end frees a place and drops it.
  fade.SetAlias(c);
  EXPECT_EQ(fade.pendingAlias, c);
  EXPECT_EQ(fade.currentAlias, b);
  // The end of the first sound clears the waiting alias without playing it, as the count stays at
  // 1. The caller has to set the alias again to hear it, which the next step does.
  backEnd.Notify(first, kSoundNotifyFinished);
  EXPECT_EQ(array.Count(), 1);
  EXPECT_EQ(fade.pendingAlias, 0u);

  // A play with both places taken stops the oldest first.
  fade.SetAlias(c);
  EXPECT_EQ(array.Count(), 2);
  backEnd.stopped.clear();
  // Play called directly does not wait as SetAlias does. The array holds the second sound and the
  // one for c, so the second, being older, is stopped to make room and the count stays at 2.
  fade.Play();
  EXPECT_EQ(backEnd.stopped, (std::vector<uint32_t>{second}));
  EXPECT_EQ(array.Count(), 2);
}

TEST_F(ParametricSoundsTest, NamesThatDoNotFitTheBufferAreNotLookedUp) {
  SoundEntryPool& pool = SoundEvents_Tables().sharedPool;
  backEnd.listEveryAlias = true;
  // 249 characters and "_Zone5" fill the 255 the buffer holds before its end.
  const std::string fits(249, 'a');
  const std::string cut(250, 'a');
  // 249 characters plus the six of the suffix make 255, the longest name that fits.
  EXPECT_TRUE(SoundEvents_LookUpName(fits.c_str(), 5, pool, false));
  ASSERT_EQ(backEnd.lookups.size(), 1u);
  EXPECT_EQ(backEnd.lookups[0].alias, Crc32String((fits + "_Zone5").c_str()));
  // Empties the shared pool between lookups, so entries found by one do not carry over into the
  // next.
  pool.Empty();
  // One character more makes 256 with the suffix, so the lookup fails without reaching the back
  // end; the name is not tried in shortened form. The same 250 characters pass in zone 0, where no
  // suffix is added.
  EXPECT_FALSE(SoundEvents_LookUpName(cut.c_str(), 5, pool, false));
  EXPECT_EQ(backEnd.lookups.size(), 1u);
  EXPECT_TRUE(SoundEvents_LookUpName(cut.c_str(), 0, pool, false));
  pool.Empty();
}

// Works on matrices and vectors alone, so it runs without the fixture and its audio system.
TEST(SoundDirection, TheAngleIsTheOffsetAroundTheListenersForwardAxis) {
  RQ::Matrix4 identity;
  identity.Identity();
  // A listener at (10, 10, 0) facing world +x, its right toward -y.
  RQ::Matrix4 turned;
  // The rows hold the listener's right, forward and up axes and then its position: right is (0,
  // -1, 0), forward is (1, 0, 0) and the place is (10, 10, 0).
  const float rows[16] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 10, 10, 0, 1};
  turned.Set(rows);
  struct Case {
    const char* what;
    RQ::Vector3 position;
    const RQ::Matrix4* listener;
    int32_t angle;
  };
  // A full turn is 65536 units, so a quarter turn to the right is 16384 and half of that is 8192.
  // For the turned listener, (10, 0, 0) is offset by (0, -10, 0), which lies wholly along its
  // right axis. A position straight above, or within a tiny sideways offset, has no usable
  // direction and gives 0.
  const Case cases[] = {
      {"ahead", {0, 5, 0}, &identity, 0},
      {"to the right", {5, 0, 0}, &identity, 16384},
      {"to the left, negative", {-5, 0, 0}, &identity, -16384},
      {"behind", {0, -5, 0}, &identity, 32768},
      {"straight above", {0, 0, 9}, &identity, 0},
      {"within the dead zone", {0.005f, 0.005f, 3}, &identity, 0},
      {"ahead of a turned listener", {20, 10, 0}, &turned, 0},
      {"to a turned listener's right", {10, 0, 0}, &turned, 16384},
      {"half right", {10, 10, 0}, &identity, 8192},
  };
  for (const Case& c : cases) {
    // Read as a signed value, so a position to the left compares as -16384 and not as a large
    // positive angle.
    const int32_t got = static_cast<int32_t>(SoundEvents_DirectionAngle(c.position, *c.listener));
    // Truncation of the float product may land one unit short.
    EXPECT_LE(std::abs(got - c.angle), 1) << c.what << ": " << got;
  }
}

}  // namespace
}  // namespace parametric_sounds_test
