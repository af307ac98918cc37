// The sound events, through a test back end that lists entries and hands out handles: the
// alias event's volume, priorities and flag bytes, its callback on what started, the script
// events' messages, the handle arrays and the shared parametric play; and the server's own
// case, the empty layer, in which every play answers 0 and every table stays empty.

#include "audio/sound_events.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "audio/audio_system.h"
#include "audio/npc_vocals.h"
#include "audio/parametric_sounds.h"
#include "audio/sound_sources.h"
#include "engine/name_hash.h"
#include "object/scene/game_object.h"
#include "support/audio_test_back_end.h"
#include "system/memory_manager.h"

namespace sound_events_test {
namespace {

using audiotest::RecordingBackEnd;
using audiotest::ScopedBackEnd;

// The fields other than the volume keep their defaults, so a test sees only the changes that the
// play makes.
RQBankSoundEntry EntryOfVolume(uint16_t volume) {
  RQBankSoundEntry entry;
  entry.volume = volume;
  return entry;
}

// The last field is sampled while the message is being sent, because the order of removing a
// record and sending its message cannot be seen afterwards.
struct SentMessage {
  uintptr_t object;
  uintptr_t message;
  bool vocalHeldHandle;
};
std::vector<SentMessage> gSent;
uint32_t gWatchedHandle = 0;
// The sink is a plain function pointer and can carry no state, so it records into globals. It asks
// the vocal manager about gWatchedHandle during the call itself.
void RecordMessage(uintptr_t object, uintptr_t message) {
  gSent.push_back({object, message, NPCVocalMan_Get().HoldsHandle(gWatchedHandle)});
}

class SoundEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    // The list is global and would otherwise still hold the messages of the test before.
    gSent.clear();
    SoundEvents_SetScriptMessageSink(RecordMessage);
  }
  void TearDown() override {
    SoundEvents_SetScriptMessageSink(nullptr);
    RQAudio_DeleteSystem();
  }
};

TEST_F(SoundEventsTest, TheVolumeIsTruncatedAndTheFlagBytesAndPrioritiesAreSet) {
  RecordingBackEnd backEnd;
  ScopedBackEnd installed(backEnd);
  // The fields up to setFlag are what the event and its entries are given; the rest is what each
  // started entry must hold.
  struct Case {
    const char* name;
    uint32_t alias;
    uint8_t announcer;
    float volume;
    uint16_t entryVolume;
    uint8_t clearFlag;
    uint8_t setFlag;
    uint16_t volumeAfter;
    uint8_t priority;
    uint8_t firstFlagAfter;
    uint8_t secondFlagAfter;
  };
  // The entry's volume is multiplied by the event's: 4096 x 0.5 is 2048, and a product below zero
  // becomes 0 instead of wrapping round to a large unsigned value. The priority is 255 unless the
  // event is an announcer's, then 230 for the top alias and 190 for another. Only a clear value of
  // exactly 1 clears the first byte, while a set value of 7 is stored as 1.
  const Case cases[] = {
      {"half of 4096", 0x10, 0, 0.5f, 4096, 0, 0, 2048, 255, 1, 0},
      {"0.3 of 1000 truncated", 0x11, 0, 0.3f, 1000, 0, 0, 300, 255, 1, 0},
      {"the top announcer alias", kAnnouncerTopAlias, 1, 1.0f, 4096, 0, 0, 4096, 230, 1, 0},
      {"any other announcer alias", 0x12, 1, 1.0f, 4096, 0, 0, 4096, 190, 1, 0},
      {"the top alias not announced", kAnnouncerTopAlias, 0, 1.0f, 4096, 0, 0, 4096, 255, 1, 0},
      {"clear 1 clears the first byte", 0x13, 0, 1.0f, 4096, 1, 0, 4096, 255, 0, 0},
      {"clear 2 does not", 0x14, 0, 1.0f, 4096, 2, 0, 4096, 255, 1, 0},
      {"set sets the second byte", 0x15, 0, 1.0f, 4096, 0, 7, 4096, 255, 1, 1},
      {"a negative volume is silence", 0x16, 0, -1.0f, 4096, 0, 0, 0, 255, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RQBankSoundEntry given = EntryOfVolume(c.entryVolume);
    // Starts at 1 so that clearing it can be seen.
    given.firstFlag = 1;
    // Two equal entries show that the settings go on both and not just on the first.
    backEnd.Give(c.alias, {given, given});
    // The starts are emptied for each case, so index 0 is this case's play. The lookups are not,
    // so the check after the loop reads the lookup of the first case.
    backEnd.starts.clear();
    SoundAliasEvent event(c.alias);
    event.announcer = c.announcer;
    event.volume = c.volume;
    event.clearEntryFlag = c.clearFlag;
    event.setEntryFlag = c.setFlag;
    event.entryMarker = 9;
    const uint32_t handle = event.Play();
    ASSERT_EQ(backEnd.starts.size(), 1u);
    EXPECT_EQ(handle, backEnd.starts[0].handle);
    ASSERT_EQ(backEnd.starts[0].entries.size(), 2u);
    for (const RQBankSoundEntry& e : backEnd.starts[0].entries) {
      EXPECT_EQ(e.volume, c.volumeAfter);
      EXPECT_EQ(e.priority, c.priority);
      EXPECT_EQ(e.firstFlag, c.firstFlagAfter);
      EXPECT_EQ(e.secondFlag, c.secondFlagAfter);
      EXPECT_EQ(e.marker, 9);
      // Priority, marker and the two flag bytes are written without raising a change bit.
      EXPECT_EQ(e.changeBits, kSoundChangeVolume) << "the volume setter's bit alone";
    }
  }
  EXPECT_FALSE(backEnd.lookups.front().variantChoice) << "an alias event chooses no variant";
}

TEST_F(SoundEventsTest, AliasZeroIsNeverLookedUpAndANothingStartedAnswersZero) {
  RecordingBackEnd backEnd;
  ScopedBackEnd installed(backEnd);
  // The back end would now find whatever it is asked for, so the zeros below can only come from
  // the events' own check for alias 0.
  backEnd.listEveryAlias = true;
  EXPECT_EQ(PlaySoundEvent(0), 0u);
  EXPECT_EQ(PlayAnnouncerSound(0), 0u);
  // An event made without an alias has alias 0 and is refused in the same way.
  SoundAliasEvent zero;
  EXPECT_EQ(zero.Play(), 0u);
  EXPECT_TRUE(backEnd.lookups.empty());

  // Here the lookup succeeds and the start fails, which is a different way to answer 0. The
  // callback is set because only an event with one lists its instances, and none may be listed for
  // a sound that never started.
  backEnd.startNothing = true;
  SoundAliasEvent event(0x99);
  event.callback = [](RQSoundEntry*, uint32_t) {};
  EXPECT_EQ(event.Play(), 0u);
  EXPECT_EQ(backEnd.lookups.size(), 1u);
  EXPECT_EQ(SoundEvents_Tables().aliasInstances.Count(), 0u) << "nothing listed";

  backEnd.startNothing = false;
  const uint32_t handle = PlaySoundEvent(0x99);
  EXPECT_NE(handle, 0u);
  StopSoundEvent(handle);
  EXPECT_EQ(backEnd.stopped, (std::vector<uint32_t>{handle}));
}

TEST_F(SoundEventsTest, TheCallbackMaskAndArgumentsGoOnEveryStartedInstance) {
  RecordingBackEnd backEnd;
  ScopedBackEnd installed(backEnd);
  backEnd.Give(0x20, {EntryOfVolume(4096), EntryOfVolume(4096)});
  CGameObject node;
  // The same alias is played first without a callback, for comparison with the script event below.
  SoundAliasEvent plain(0x20);
  const uint32_t quiet = plain.Play();
  EXPECT_EQ(backEnd.Instance(quiet)->callback, nullptr) << "no callback: none installed";

  ScriptSoundAliasEvent script(0x20);
  script.callbackArg0 = reinterpret_cast<uintptr_t>(&node);
  script.callbackArg1 = kSoundNoArgument;
  const uint32_t handle = script.Play();
  ASSERT_NE(handle, 0u);
  // Two entries started by one play share one handle, so the instances are told apart by index.
  for (int i = 0; i < 2; ++i) {
    RQSoundEntry* instance = backEnd.Instance(handle, i);
    ASSERT_NE(instance, nullptr) << i;
    EXPECT_EQ(instance->callback, &ScriptSoundAliasEvent_Callback);
    EXPECT_EQ(instance->callbackMask, kScriptCallbackMask);
    EXPECT_EQ(instance->callbackArgs[0], reinterpret_cast<uintptr_t>(&node));
    EXPECT_EQ(instance->callbackArgs[1], kSoundNoArgument);
    EXPECT_EQ(instance->callbackArgs[2], kSoundNoArgument) << "the script play sets it";
  }
  // The plain play started two instances as well, but without a callback they are not listed, so
  // the count is 2 and not 4.
  EXPECT_EQ(SoundEvents_Tables().aliasInstances.Count(), 2u);

  // The dialog event lists its instances in its own list.
  ScriptDialogSoundAliasEvent dialog(0x20);
  const uint32_t line = dialog.Play();
  EXPECT_EQ(backEnd.Instance(line)->callback, &ScriptDialogSoundAliasEvent_Callback);
  EXPECT_EQ(SoundEvents_Tables().dialogInstances.Count(), 2u);
}

TEST_F(SoundEventsTest, TheScriptCallbackSendsOnlyOnTheEndsToASetObjectForAnId) {
  // The callback is called directly with a hand-made instance, so no back end is needed to reach
  // each notify code.
  RQBankSoundEntry instance;
  instance.handle = 44;
  struct Case {
    const char* name;
    uint32_t code;
    uintptr_t object;
    uintptr_t message;
    bool sent;
  };
  // The two arguments mark "none" differently: an object of 0 is no object, while a message of 0
  // is a real id and only kSoundNoArgument means no message.
  const Case cases[] = {
      {"stopped", kSoundNotifyStopped, 0x1000, 5, true},
      {"finished", kSoundNotifyFinished, 0x1000, 5, true},
      {"started", kSoundNotifyStarted, 0x1000, 5, false},
      {"tick", kSoundNotifyTick, 0x1000, 5, false},
      {"no object", kSoundNotifyStopped, 0, 5, false},
      {"no message", kSoundNotifyFinished, 0x1000, kSoundNoArgument, false},
      {"message 0 is one", kSoundNotifyStopped, 0x1000, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gSent.clear();
    instance.callbackArgs[0] = c.object;
    instance.callbackArgs[1] = c.message;
    ScriptSoundAliasEvent_Callback(&instance, c.code);
    // Must stop the test on a mismatch, since gSent[0] is read next and may not exist.
    ASSERT_EQ(gSent.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(gSent[0].object, c.object);
      EXPECT_EQ(gSent[0].message, c.message);
    }
  }
}

TEST_F(SoundEventsTest, TheDialogCallbackFirstTakesItsHandleFromTheVocalManager) {
  NPCVocalMan& vocals = NPCVocalMan_Get();
  vocals.Init();
  NPCVocalRecord record;
  // The record and the instance below share handle 61, which is how the callback finds the record
  // to remove.
  record.handle = 61;
  ASSERT_TRUE(vocals.Add(record, nullptr));
  RecordingBackEnd backEnd;
  // Installed by hand here, so it has to be taken out again before this local object goes out of
  // scope.
  RQAudio_InstallBackEnd(&backEnd);
  RQBankSoundEntry instance;
  instance.handle = 61;
  instance.callbackArgs[0] = 0x2000;
  instance.callbackArgs[1] = 3;
  // Tells RecordMessage which handle to ask about when the message arrives.
  gWatchedHandle = 61;
  ScriptDialogSoundAliasEvent_Callback(&instance, kSoundNotifyFinished);
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_FALSE(gSent[0].vocalHeldHandle) << "removed before the message went";
  EXPECT_TRUE(backEnd.stopped.empty()) << "removed without a stop";

  // The script events' stop takes the record and stops its sound.
  ASSERT_TRUE(vocals.Add(record, nullptr));
  ScriptSoundAliasEvent script;
  // The answer is 0 although the stop did its work; the effect shows in the vocal manager and in
  // the back end's list of stopped handles.
  EXPECT_EQ(script.Stop(61), 0u);
  EXPECT_FALSE(vocals.HoldsHandle(61));
  EXPECT_EQ(backEnd.stopped, (std::vector<uint32_t>{61}));
  RQAudio_InstallBackEnd(nullptr);
  vocals.Shutdown();
}

TEST_F(SoundEventsTest, HandleArraysShiftOnRemovalAndEvictTheFarthestOrTheOldest) {
  RecordingBackEnd backEnd;
  ScopedBackEnd installed(backEnd);
  SoundHandleArray handles(3);
  // An empty array has nothing to evict and answers -1, which a caller must not use as an index.
  EXPECT_EQ(handles.EvictionIndex(SoundHandleArray::Eviction::kOldest), -1);
  const float distances[] = {5.0f, 20.0f, 20.0f};
  for (float distance : distances) {
    RQBankSoundEntry entry;
    entry.distance = distance;
    // The alias is given again before each play, so the three handles carry the distances 5, 20
    // and 20 in that order. The tie at 20 shows that the lower index wins.
    backEnd.Give(0x40, {entry});
    SoundAliasEvent event(0x40);
    ASSERT_TRUE(handles.Append(event.Play()));
  }
  EXPECT_TRUE(handles.IsFull());
  EXPECT_FALSE(handles.Append(999));
  EXPECT_EQ(handles.EvictionIndex(SoundHandleArray::Eviction::kFarthest), 1) << "the first of the farthest";
  EXPECT_EQ(handles.EvictionIndex(SoundHandleArray::Eviction::kOldest), 0);
  // Read before the removal: taking out index 0 moves this handle from index 2 to index 1, which
  // keeps the array in order of age with the oldest at 0.
  const uint32_t last = handles.At(2);
  EXPECT_TRUE(handles.Remove(handles.At(0)));
  EXPECT_EQ(handles.Count(), 2);
  EXPECT_EQ(handles.At(1), last) << "shifted down";
  EXPECT_FALSE(handles.Remove(12345));
  // A capacity above the maximum is cut down to it and not refused.
  SoundHandleArray capped(9);
  EXPECT_EQ(capped.Capacity(), SoundHandleArray::kMaxCapacity);
}

// A parametric class for the shared play: names "Test_<word1>" (tried in the zone first),
// then a zone-less fallback for each of the first word2 attempts.
int32_t TestNames(const ParametricSoundEvent& event, int32_t, SoundNameAttempt* out, int32_t capacity) {
  // Counts the attempts written and doubles as the next free place in out, so it moves on only
  // once a name and its flag are both stored.
  int32_t count = 0;
  std::snprintf(out[count].name, sizeof out[count].name, "Test_%d", event.word1);
  out[count++].zoned = true;
  // Stops at the capacity of out as well as at word2. With word2 at 2 this adds Fallback1 and
  // Fallback2 behind the first name.
  for (int32_t attempt = 1; attempt <= event.word2 && count < capacity; ++attempt) {
    std::snprintf(out[count].name, sizeof out[count].name, "Fallback%d", attempt);
    out[count++].zoned = false;
  }
  return count;
}
// Accepts 0 to 9; the test later uses 10 to be refused.
bool TestInRange(const ParametricSoundEvent& event) { return event.word1 >= 0 && event.word1 < 10; }
void TestAdjust(const ParametricSoundEvent& event, RQSoundEntry& entry) {
  // Goes through the setter so that the volume change bit is raised too. With a scale of 0.5, 4096
  // becomes 2048 and 1000 becomes 500.
  entry.SetVolume(static_cast<uint16_t>(entry.volume * event.volumeScale));
}

TEST_F(SoundEventsTest, TheParametricPlayLooksUpByZoneFallsBackEvictsAndKeepsItsHandle) {
  RecordingBackEnd backEnd;
  ScopedBackEnd installed(backEnd);
  ASSERT_NE(RQAudio_CreateSystem(), nullptr);
  // Two places only, so the third successful play has to evict.
  SoundHandleArray handles(2);
  ParametricPlaySpec spec;
  spec.pool = &SoundEvents_Tables().sharedPool;
  spec.handles = &handles;
  spec.eviction = SoundHandleArray::Eviction::kOldest;
  // With this set, the evicted sound is also stopped in the back end and not merely forgotten by
  // the array.
  spec.stopEvicted = true;
  spec.inRange = TestInRange;
  spec.names = TestNames;
  spec.adjust = TestAdjust;
  spec.priority = 197;
  spec.instances = &SoundEvents_Tables().sharedInstances;
  spec.callback = [](RQSoundEntry*, uint32_t) {};
  spec.mask = 19;

  SilentSoundEvent event;
  event.word1 = 4;
  event.word2 = 2;
  event.angle = 1000;
  event.distance = 7.5f;
  event.volumeScale = 0.5f;
  RQAudio_SetZone(5);

  // Nothing anywhere: the zone's name, the zone-less name, then each fallback.
  EXPECT_EQ(SoundEvents_PlayParametric(event, spec), 0u);
  std::vector<uint32_t> looked;
  for (const auto& l : backEnd.lookups) looked.push_back(l.alias);
  EXPECT_EQ(looked, (std::vector<uint32_t>{Crc32String("Test_4_Zone5"), Crc32String("Test_4"),
                                           Crc32String("Fallback1"), Crc32String("Fallback2")}));

  // The zone's alias found: the entries get the event's angle (an own angle kept), distance,
  // the class's priority and its adjustment; the instances its callback; the array the handle.
  RQBankSoundEntry plain = EntryOfVolume(4096);
  RQBankSoundEntry own = EntryOfVolume(1000);
  // An entry with an angle of its own keeps it, so this one stays at 30000 while its neighbour
  // takes the event's 1000.
  own.ownAngle = 30000;
  backEnd.Give(Crc32String("Test_4_Zone5"), {plain, own});
  backEnd.lookups.clear();
  const uint32_t first = SoundEvents_PlayParametric(event, spec);
  ASSERT_NE(first, 0u);
  // The first name that is found ends the search, so neither the zone-less name nor the fallbacks
  // are tried.
  EXPECT_EQ(backEnd.lookups.size(), 1u);
  ASSERT_EQ(backEnd.starts.back().entries.size(), 2u);
  const RQBankSoundEntry& a = backEnd.starts.back().entries[0];
  const RQBankSoundEntry& b = backEnd.starts.back().entries[1];
  EXPECT_EQ(a.angle, 1000u);
  EXPECT_EQ(b.angle, 30000u);
  EXPECT_EQ(a.distance, 7.5f);
  EXPECT_EQ(a.priority, 197);
  EXPECT_EQ(a.volume, 2048);
  EXPECT_EQ(b.volume, 500);
  // The priority is set as well but has no bit among these three.
  EXPECT_EQ(a.changeBits, kSoundChangeAngle | kSoundChangeDistance | kSoundChangeVolume);
  EXPECT_EQ(backEnd.Instance(first)->callbackMask, 19u);
  EXPECT_EQ(handles.Count(), 1);

  // A fallback found after the zone's names.
  backEnd.Give(Crc32String("Fallback2"), {plain});
  // Nothing is given for Test_5 with or without the zone, nor for Fallback1, so the search runs on
  // to its fourth name, Fallback2.
  event.word1 = 5;
  const uint32_t second = SoundEvents_PlayParametric(event, spec);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(handles.Count(), 2);
  // The array is full: the oldest is evicted and stopped before the third plays.
  const uint32_t third = SoundEvents_PlayParametric(event, spec);
  // The array held first and second. Evicting index 0 shifts second down to it, and third is
  // appended at index 1.
  EXPECT_EQ(backEnd.stopped, (std::vector<uint32_t>{first}));
  EXPECT_EQ(handles.At(0), second);
  EXPECT_EQ(handles.At(1), third);

  // Out of range, a zone above 99 or below 0: refused before any lookup.
  const std::size_t lookups = backEnd.lookups.size();
  event.word1 = 10;
  EXPECT_EQ(SoundEvents_PlayParametric(event, spec), 0u);
  // Back in range, so the zone is now the only reason for a refusal.
  event.word1 = 4;
  for (int32_t zone : {100, -1}) {
    RQAudio_SetZone(zone);
    EXPECT_EQ(SoundEvents_PlayParametric(event, spec), 0u) << zone;
  }
  EXPECT_EQ(backEnd.lookups.size(), lookups);
  EXPECT_EQ(handles.Count(), 2) << "a refusal evicts nothing";

  // Zone 0 looks up the plain name alone; a reset empties every registered array.
  RQAudio_SetZone(0);
  backEnd.lookups.clear();
  // Without fallbacks the play has one name to try. Test_4 was never given an entry, so the single
  // lookup finds nothing.
  event.word2 = 0;
  SoundEvents_PlayParametric(event, spec);
  ASSERT_EQ(backEnd.lookups.size(), 1u);
  EXPECT_EQ(backEnd.lookups[0].alias, Crc32String("Test_4"));
  // SoundEvents_ResetAll can empty only the arrays it has been told of. The array is a local, so
  // it must be unregistered before the test ends, or the registry would keep a pointer to a dead
  // object.
  SoundEvents_RegisterHandleArray(&handles);
  SoundEvents_ResetAll();
  EXPECT_EQ(handles.Count(), 0);
  EXPECT_EQ(SoundEvents_Tables().sharedInstances.Count(), 0u);
  SoundEvents_UnregisterHandleArray(&handles);
}

TEST_F(SoundEventsTest, TheEmptyLayerAnswersZeroAndEveryTableStaysEmpty) {
  // As in the server: no back end and no table reserved.
  RQAudio_InstallBackEnd(nullptr);
  ASSERT_NE(RQAudio_CreateSystem(), nullptr);
  // The counters are global, so they are zeroed for the exact total checked below.
  RQAudio_ResetCounts();
  CGameObject player;
  CSoundObjectSource source(&player);
  SoundAliasEvent alias(0x30);
  alias.SetSource(&source);
  // The callback is set so that the play would list its instances if it started some.
  alias.callback = ScriptSoundAliasEvent_Callback;
  EXPECT_EQ(alias.Play(), 0u);
  EXPECT_EQ(PlaySoundEvent(0x31), 0u);
  EXPECT_EQ(PlayAnnouncerSound(0x32), 0u);
  ScriptSoundAliasEvent script(0x33);
  EXPECT_EQ(script.Play(), 0u);
  ScriptDialogSoundAliasEvent dialog(0x34);
  EXPECT_EQ(dialog.Play(), 0u);
  // The player's footstep on surface 1: its own name, then the concrete fallback.
  MovementSoundEvent movement;
  EXPECT_EQ(movement.Play(), 0u);
  // A death cry, found nowhere: refused.
  NPCVocalEvent vocal;
  EXPECT_EQ(vocal.Play(), kVocalRefused);
  // The refusal is a negative code in an unsigned result: -12 reads as 4294967284, so a caller
  // that only tests for nonzero would take it for a handle.
  EXPECT_EQ(static_cast<int32_t>(vocal.Play()), -12);
  SilentSoundEvent silent;
  EXPECT_EQ(silent.Play(), 0u);
  // The five alias plays look up once each, the footstep twice, and the death cry once on each of
  // its two plays. That makes nine and leaves none for the silent event.
  EXPECT_EQ(RQAudio_Counts().lookedUp, 9u) << "every alias play looked up";
  EXPECT_EQ(RQAudio_Counts().started, 0u);

  // A capacity of 0 shows that the plays did not reserve a list on first use either.
  SoundEventTables& t = SoundEvents_Tables();
  for (PoolList<RQSoundEntry*>* list : {&t.aliasInstances, &t.sharedInstances, &t.scriptInstances,
                                        &t.dialogInstances, &t.gunshotInstances, &t.fadeInstances}) {
    EXPECT_EQ(list->Count(), 0u);
    EXPECT_EQ(list->Capacity(), 0u) << "never reserved";
  }
  EXPECT_EQ(t.aliasPool.Count(), 0u);
  EXPECT_FALSE(t.aliasPool.IsPrepared());
  EXPECT_EQ(NPCVocalMan_Get().Active().Count(), 0u);
  EXPECT_EQ(alias.Query(5), 0u);
  EXPECT_EQ(alias.Stop(5), 0u);
}

TEST_F(SoundEventsTest, ObjectSourcesFollowTheirObjectAndFixedSourcesStay) {
  // Held by pointer so that it can be deleted while its sources are still alive.
  auto object = std::make_unique<CGameObject>();
  CSoundObjectSource follows(object.get());
  EXPECT_EQ(follows.FollowedObject(), object.get());
  EXPECT_EQ(follows.Radius(), std::numeric_limits<float>::max());
  EXPECT_EQ(follows.IsFixed(), 0);
  // Plain bytes, aligned for a source. CopyInto builds the copy inside them, so nothing destroys
  // it by itself and each copy needs its destructor called by hand.
  alignas(CSoundObjectSource) unsigned char place[kSoundSourceBytes];
  CSoundSource* copy = follows.CopyInto(place);
  EXPECT_EQ(copy->FollowedObject(), object.get());
  // The original and the copy must both lose the object, or one of them would be left with a
  // pointer to freed memory.
  object.reset();
  EXPECT_EQ(follows.FollowedObject(), nullptr) << "the deleted object is forgotten";
  EXPECT_EQ(copy->FollowedObject(), nullptr);
  // Ends the copy before the same bytes are used again for the fixed source.
  copy->~CSoundSource();

  CFixedSoundSource fixed(RQ::Vector3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(fixed.IsFixed(), 1);
  EXPECT_EQ(fixed.Radius(), 0.0f);
  EXPECT_EQ(fixed.FollowedObject(), nullptr);
  EXPECT_EQ(fixed.Flag(), 0);
  fixed.SetPosition(RQ::Vector3(4.0f, 5.0f, 6.0f));
  // Copied after the move, so the copy holds the new position, with 6 as its z and not 3. The cast
  // below is valid because a fixed source copies itself as a fixed source.
  CSoundSource* moved = fixed.CopyInto(place);
  EXPECT_EQ(static_cast<CFixedSoundSource*>(moved)->Position().z, 6.0f);
  moved->~CSoundSource();
}

}  // namespace
}  // namespace sound_events_test
