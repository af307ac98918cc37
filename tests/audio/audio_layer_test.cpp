// The audio layer: the empty answers of its operations, the setters' change bits and the own
// angle, the two entry kinds' operation tables, the voice pool, the active-sound manager a
// back end would run (its handles, its priority order, its update, stop and clear), the
// session's audio system. The debug INI's sound setting is read in tests/server (the file
// system it needs starts threads).

#include "audio/audio_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/level_sound.h"
#include "audio/sound_events.h"
#include "audio/sound_session.h"
#include "system/memory_manager.h"

namespace audio_layer_test {
namespace {

// The audio system, the installed manager and the sound-off switch are process-wide, so the
// fixture puts all three back after each test. A system left over from one test would make the
// next one read a real zone where it expects 0.
class AudioLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    // A null back end leaves the empty operations in place, whatever an earlier test installed.
    RQAudio_InstallBackEnd(nullptr);
  }
  void TearDown() override {
    RQAudio_DeleteSystem();
    RQSoundManager_Install(nullptr);
    SoundSession_SetSoundOff(false);
  }
};

// Runs each operation with neither a back end nor a manager installed. Each call has to come back
// with its neutral answer: 0, null, false or an unchanged list.
TEST_F(AudioLayerTest, TheEmptyLayerFindsStartsStopsAndAnswersNothing) {
  SoundEntryPool pool;
  ASSERT_TRUE(pool.Prepare());
  RQAudio_ResetCounts();
  EXPECT_EQ(RQAudio_Lookup(pool, 0x1234u, true), 0);
  EXPECT_EQ(pool.Count(), 0u);
  RQBankSoundEntry entry;
  pool.Add(entry);
  // The pool now holds one entry, so the 0 comes from the missing back end and not from an empty
  // pool.
  EXPECT_EQ(RQAudio_Start(pool), 0u) << "even with an entry in the pool";
  PoolList<RQSoundEntry*> list;
  ASSERT_TRUE(list.Reserve(kPoolAudio, 4, "SoundEvent::s_entries"));
  RQAudio_GetInstances(1, list);
  EXPECT_EQ(list.Count(), 0u);
  RQAudio_StopHandle(1);
  RQAudio_StopSound(1);
  EXPECT_EQ(RQAudio_GetInstanceParams(1), nullptr);
  // The values straddle both ends of the channel range: 1 and 26 are its limits, 0 and 27 lie just
  // outside. Outside values are answered too, not asserted on.
  for (int32_t channel : {0, 1, 26, 27}) EXPECT_FALSE(RQAudio_IsChannelActive(channel));
  EXPECT_FALSE(RQAudio_IsAliasKnown(0x1234u));
  RQAudio_SetMusicVolume(0.5f, 2.0f);
  RQAudio_OnScriptStart();
  RQAudio_OnScriptRestart();
  RQAudio_SetSource(entry, nullptr);
  EXPECT_FALSE(RQAudio_IsHandlePlaying(1)) << "no manager";
  // The single lookup above is counted although it found nothing, while the start that gave no
  // handle isn't counted as started.
  EXPECT_EQ(RQAudio_Counts().lookedUp, 1u);
  EXPECT_EQ(RQAudio_Counts().started, 0u);

  // The zone reads 0 without an audio system; the zone node writes it into one.
  RQAudio_SetZone(7);
  EXPECT_EQ(RQAudio_GetZone(), 0);
  ASSERT_NE(RQAudio_CreateSystem(), nullptr);
  RQAudio_SetZone(7);
  EXPECT_EQ(RQAudio_GetZone(), 7);
  RQAudio_SetModeWord(24);
  EXPECT_EQ(RQAudio_System()->modeWord, 24u);
}

// Each setter is called on a fresh entry through a table of lambdas. They capture nothing, so they
// convert to the plain function pointer in Case.
TEST_F(AudioLayerTest, EachSetterSetsItsFieldAndItsOwnChangeBit) {
  struct Case {
    const char* name;
    void (*set)(RQSoundEntry&);
    uint16_t bit;
  };
  const Case cases[] = {
      {"level", [](RQSoundEntry& e) { e.SetLevel(0.5f); }, kSoundChangeLevel},
      {"distance", [](RQSoundEntry& e) { e.SetDistance(12.0f); }, kSoundChangeDistance},
      {"angle", [](RQSoundEntry& e) { e.SetAngle(16384); }, kSoundChangeAngle},
      {"volume", [](RQSoundEntry& e) { e.SetVolume(2048); }, kSoundChangeVolume},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RQBankSoundEntry entry;
    entry.changeBits = 0x100;  // bits set before stay
    c.set(entry);
    // An exact comparison checks two things at once: the setter ORs its bit into the word, so
    // 0x100 survives, and it raises no other setter's bit.
    EXPECT_EQ(entry.changeBits, 0x100 | c.bit);
  }
  RQBankSoundEntry entry;
  entry.SetVolume(2048);
  entry.SetLevel(0.25f);
  entry.SetDistance(3.0f);
  EXPECT_EQ(entry.volume, 2048);
  EXPECT_EQ(entry.level, 0.25f);
  EXPECT_EQ(entry.distance, 3.0f);
  // With the default own angle the argument is stored as given. Once ownAngle is 40000,
  // SetAngle(200) stores 40000 and the argument is dropped.
  entry.SetAngle(100);
  EXPECT_EQ(entry.angle, 100u);
  entry.ownAngle = 40000;
  entry.SetAngle(200);
  EXPECT_EQ(entry.angle, 40000u) << "the entry's own angle wins";
}

// Both kinds are driven through the base class pointer, so the checks cover the virtual operations
// as the manager would call them.
TEST_F(AudioLayerTest, TheEntryKindsDefaultsAndOperationTables) {
  RQBankSoundEntry bank;
  RQStreamEntry stream;
  // The casts are needed because a braced list in a range for must have one element type, and the
  // two addresses have different types.
  for (RQSoundEntry* e : {static_cast<RQSoundEntry*>(&bank), static_cast<RQSoundEntry*>(&stream)}) {
    EXPECT_EQ(e->volume, kSoundUnitVolume);
    EXPECT_EQ(e->volumeFactors[0], kSoundUnitVolume);
    EXPECT_EQ(e->volumeFactors[1], kSoundUnitVolume);
    EXPECT_EQ(e->handle, kSoundNoHandle);
    EXPECT_EQ(e->group, -1);
    EXPECT_EQ(e->priority, 0);
    EXPECT_EQ(e->Step(), 0);
    EXPECT_EQ(e->FirstEndCheck(), 0);
    EXPECT_EQ(e->Release(), 0);
  }
  EXPECT_EQ(bank.bankWord, 0u);
  EXPECT_EQ(bank.thirdFlag, 0);
  // The manager relies on this default: a sound with bank index -1 gets no end checks in its
  // update.
  EXPECT_EQ(bank.bankIndex, -1);
  EXPECT_EQ(bank.soundIndex, -2);
  EXPECT_EQ(stream.streamHandle, kSoundNoHandle);
  EXPECT_EQ(stream.values[0], 6);
  EXPECT_EQ(stream.values[1], 33);
  EXPECT_EQ(stream.times[0], -1.0f);

  // Slot 7 stores a word in a stream only; slots 8 and 9 are the stream id.
  bank.SetWord(5);
  stream.SetWord(5);
  EXPECT_EQ(stream.storedWord, 5u);
  EXPECT_EQ(bank.GetStreamId(), -1);
  EXPECT_EQ(stream.GetStreamId(), -1);
  // The bank entry accepts the id and drops it, so it still answers -1 below, while the stream
  // gives 9 back.
  bank.SetStreamId(9);
  stream.SetStreamId(9);
  EXPECT_EQ(bank.GetStreamId(), -1);
  EXPECT_EQ(stream.GetStreamId(), 9);
  EXPECT_EQ(bank.Stop(), 0);
  EXPECT_EQ(stream.Stop(), 1);
  EXPECT_FALSE(bank.SecondEndCheck());
  EXPECT_TRUE(stream.SecondEndCheck());

  // A clone copies every field.
  stream.priority = 190;
  stream.marker = 3;
  // CloneInto constructs the copy in storage the caller provides, so the buffer must have the size
  // and alignment of a pool slot.
  alignas(kEntrySlotAlignment) unsigned char place[kEntrySlotBytes];
  RQSoundEntry* clone = stream.CloneInto(place);
  EXPECT_TRUE(clone->IsStream());
  EXPECT_EQ(clone->priority, 190);
  EXPECT_EQ(clone->marker, 3);
  EXPECT_EQ(clone->GetStreamId(), 9);
  // The byte array doesn't know an object lives in it, so the clone has to be destroyed by hand
  // before the array goes out of scope.
  clone->~RQSoundEntry();
}

// Fills the pool to its limit, empties it and fills it again. This shows that the slots are given
// back and not just dropped from the list.
TEST_F(AudioLayerTest, AVoicePoolHoldsTwentyClonesAndEmptiesThemAll) {
  SoundEntryPool pool;
  RQBankSoundEntry entry;
  EXPECT_EQ(pool.Add(entry), nullptr) << "unprepared";
  ASSERT_TRUE(pool.Prepare());
  std::vector<RQSoundEntry*> clones;
  for (uint32_t i = 0; i < SoundEntryPool::kCapacity; ++i) {
    // One entry serves as the template for all the clones. Its priority changes before each Add,
    // so the clones carry 0 to 19 and show both that the values were copied and in which order.
    entry.priority = static_cast<uint8_t>(i);
    RQSoundEntry* clone = pool.Add(entry);
    ASSERT_NE(clone, nullptr) << i;
    EXPECT_NE(clone, &entry);
    clones.push_back(clone);
  }
  EXPECT_EQ(pool.Add(entry), nullptr) << "the 21st";
  EXPECT_EQ(pool.Count(), 20u);
  uint8_t expected = 0;
  // The counter rises with each visited clone, so this passes only if the entries come in the
  // order they were added.
  pool.Entries().ForEach([&](RQSoundEntry* e) { EXPECT_EQ(e->priority, expected++); });
  pool.Empty();
  EXPECT_EQ(pool.Count(), 0u);
  for (uint32_t i = 0; i < SoundEntryPool::kCapacity; ++i) ASSERT_NE(pool.Add(entry), nullptr) << i;
  // The pool is destroyed while it is full again, so Destroy has to cope with live entries.
  pool.Destroy();
  EXPECT_FALSE(pool.IsPrepared());
}

// Handle 0 is what a start answers when nothing was started, so the numbering must skip it even
// when it wraps round.
TEST_F(AudioLayerTest, TheManagerNumbersHandlesFromOneAndNeverGivesZero) {
  RQSoundManager manager;
  EXPECT_EQ(manager.NextHandle(), 1u);
  EXPECT_EQ(manager.NextHandle(), 2u);
  // NextHandle adds one to the last handle: 0x7FFFFFFC gives 0x7FFFFFFD, and the step after that
  // would reach 0x7FFFFFFE and starts again at 1.
  manager.SetLastHandle(0x7FFFFFFCu);
  EXPECT_EQ(manager.NextHandle(), 0x7FFFFFFDu);
  EXPECT_EQ(manager.NextHandle(), 1u) << "0x7FFFFFFE becomes 1";
  EXPECT_EQ(manager.NextHandle(), 2u);
}

TEST_F(AudioLayerTest, TheManagerKeepsFallingPriorityAndStopsClearsAndQueriesByHandle) {
  RQSoundManager manager;
  ASSERT_TRUE(manager.Init());
  RQSoundManager_Install(&manager);
  // The manager lists these very objects and not copies, as the pointer comparisons below show.
  // They must therefore stay alive while they are listed.
  RQBankSoundEntry a, b, c, d, flagged;
  a.priority = 190;
  a.handle = 1;
  b.priority = 255;
  b.handle = 2;
  c.priority = 230;
  c.handle = 3;
  d.priority = 230;
  // Sounds c and d share handle 3 as well as their priority, so one pair serves both the tie in
  // the order and the stop of several sounds by one handle.
  d.handle = 3;
  flagged.priority = 254;
  flagged.firstFlag = 1;
  flagged.handle = 4;
  for (RQSoundEntry* sound : {static_cast<RQSoundEntry*>(&a), static_cast<RQSoundEntry*>(&b),
                              static_cast<RQSoundEntry*>(&c), static_cast<RQSoundEntry*>(&d),
                              static_cast<RQSoundEntry*>(&flagged)}) {
    // The adding order is 190, 255, 230, 230, 254. The sound b goes before a, c and d go between
    // them, and flagged drops to 0 and lands last instead of second.
    ASSERT_TRUE(manager.Add(sound));
  }
  std::vector<RQSoundEntry*> order;
  manager.Active().ForEach([&](RQSoundEntry* s) { order.push_back(s); });
  // Equal priorities keep their order; a first flag byte takes a priority below 255 to 0.
  EXPECT_EQ(order, (std::vector<RQSoundEntry*>{&b, &c, &d, &a, &flagged}));
  EXPECT_EQ(flagged.priority, 0);
  EXPECT_EQ(manager.SoundList().Count(), 5u);

  EXPECT_TRUE(RQAudio_IsHandlePlaying(3));
  EXPECT_FALSE(RQAudio_IsHandlePlaying(9));
  EXPECT_EQ(manager.InstanceOf(3), &c) << "the first of the handle";
  manager.StopHandle(3);
  EXPECT_EQ(manager.InstanceOf(3), nullptr);
  // Both sounds of handle 3 went, from both lists: 5 less 2 leaves 3.
  EXPECT_EQ(manager.Active().Count(), 3u);
  EXPECT_EQ(manager.SoundList().Count(), 3u);

  // While sound is disabled the manager gives no instance.
  ASSERT_NE(RQAudio_CreateSystem(), nullptr);
  RQAudio_System()->soundDisabled = 1;
  EXPECT_EQ(manager.InstanceOf(1), nullptr);
  RQAudio_System()->soundDisabled = 0;
  EXPECT_EQ(manager.InstanceOf(1), &a);

  manager.Clear();
  EXPECT_EQ(manager.Active().Count(), 0u);
  EXPECT_EQ(manager.SoundList().Count(), 0u);
  EXPECT_FALSE(RQAudio_IsHandlePlaying(1));
}

// Uses the instance itself as the record: marker counts the calls and callbackArgs[0] keeps the
// last code, so a test can tell one notification from two.
void RecordCode(RQSoundEntry* instance, uint32_t code) {
  instance->marker = static_cast<uint8_t>(instance->marker + 1);
  instance->callbackArgs[0] = code;
}

// Walks the update through paused, running and disabled. The two streams share a handle so that
// the start notification can be seen to go to one of them only.
TEST_F(AudioLayerTest, TheManagerUpdateCountsDelaysDownEndsBankSoundsAndTellsStreamsOnce) {
  RQSoundManager manager;
  ASSERT_TRUE(manager.Init());
  ASSERT_NE(RQAudio_CreateSystem(), nullptr);
  RQBankSoundEntry delayed;
  // A bank index other than -1 makes this sound subject to the end checks once its delay is over.
  delayed.bankIndex = 0;
  delayed.startDelay = 1.0f;
  delayed.handle = 1;
  RQBankSoundEntry loose;  // bank index -1: no end checks
  loose.handle = 2;
  RQStreamEntry first, second;
  for (RQStreamEntry* s : {&first, &second}) {
    s->handle = 5;
    s->callback = RecordCode;
    s->callbackMask = kSoundNotifyStarted;
  }
  for (RQSoundEntry* sound : {static_cast<RQSoundEntry*>(&delayed), static_cast<RQSoundEntry*>(&loose),
                              static_cast<RQSoundEntry*>(&first), static_cast<RQSoundEntry*>(&second)}) {
    ASSERT_TRUE(manager.Add(sound));
  }
  RQAudio_System()->paused = 1;
  manager.Update(0.25f);
  EXPECT_EQ(delayed.startDelay, 1.0f) << "paused";
  RQAudio_System()->paused = 0;
  manager.Update(0.5f);
  EXPECT_EQ(delayed.startDelay, 0.5f);
  EXPECT_EQ(delayed.finished, 0);
  // The delay goes from 0.5 to 0 here, so the sound is no longer waiting.
  manager.Update(0.5f);
  // A bank sound's second end check answers false and its first 0: it plays on.
  EXPECT_EQ(delayed.finished, 0);
  EXPECT_EQ(loose.finished, 0);
  // Of two streams of one handle only the first is told it started, and only once.
  EXPECT_EQ(first.marker, 1);
  EXPECT_EQ(first.callbackArgs[0], kSoundNotifyStarted);
  EXPECT_EQ(second.marker, 0);

  RQAudio_System()->soundDisabled = 1;
  // The delay has run out by now. It is set again so that an update that did run would show as
  // 0.5.
  delayed.startDelay = 1.0f;
  manager.Update(0.5f);
  EXPECT_EQ(delayed.startDelay, 1.0f) << "disabled: nothing runs";
  manager.Clear();  // before the sounds it lists go
}

// Follows the audio system through three session starts: a normal one, one without an end before
// it, and one with sound off.
TEST_F(AudioLayerTest, TheSessionMakesItsAudioSystemAndItsEndDeletesIt) {
  // Set beforehand so that the reset can be seen to clear it. With sound off the same flag stays
  // set.
  SoundFadeState_Get().active = true;
  SoundSession_Reset();
  RQAudioSystem* system = RQAudio_System();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->modeWord, RQAudioSystem::kEnabledModeWord);
  EXPECT_EQ(system->zone, 0);
  EXPECT_EQ(system->volumeFactors[5], 1.0f);
  EXPECT_EQ(system->words[0], 0xFFFFFFFFu);
  EXPECT_EQ(system->lastWords[1], -1);
  EXPECT_EQ(system->soundDisabled, 0);
  EXPECT_FALSE(SoundFadeState_Get().active);
  // A left-over audio system is deleted by the next session's start (no leak under ASan).
  SoundSession_Reset();
  ASSERT_NE(RQAudio_System(), nullptr);
  SoundEvents_LevelEnd();
  EXPECT_EQ(RQAudio_System(), nullptr);
  EXPECT_EQ(RQAudio_GetZone(), 0);

  // With sound off the session's audio system keeps its mode word at 0.
  SoundSession_SetSoundOff(true);
  SoundFadeState_Get().active = true;
  SoundSession_Reset();
  ASSERT_NE(RQAudio_System(), nullptr);
  EXPECT_EQ(RQAudio_System()->modeWord, 0u);
  EXPECT_TRUE(SoundFadeState_Get().active);
  SoundEvents_LevelEnd();
  EXPECT_EQ(RQAudio_System(), nullptr);
  SoundEvents_LevelEnd();  // a second end without a session is harmless
}

// Two rounds are needed because tables or systems left by the first would only show up when the
// second one sets them up again.
TEST_F(AudioLayerTest, TwoGameSessionsWithTheirEventTablesLeaveNothing) {
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    SoundEvents_InitAll();
    SoundSession_Reset();
    EXPECT_EQ(PlaySoundEvent(0x5678u), 0u);
    EXPECT_EQ(PlayAnnouncerSound(0x888C6F7Au), 0u);
    // The second session also reads 2 and not 4, so the counts start afresh with each session.
    EXPECT_EQ(RQAudio_Counts().lookedUp, 2u) << "the session's own";
    EXPECT_EQ(RQAudio_Counts().started, 0u);
    // The session ends before the event tables are shut down, the reverse of the order in which
    // they were set up.
    SoundEvents_LevelEnd();
    SoundEvents_ShutdownAll();
  }
}

}  // namespace
}  // namespace audio_layer_test
