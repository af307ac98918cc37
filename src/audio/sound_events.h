#pragma once

// Sound events: game code fills one on its stack, plays it at once and gets a sound handle (0
// when nothing plays). An event names a sound alias by its name hash, asks the audio layer for
// the alias's entries, adjusts each, starts them and installs its callback on the started
// instances. The server's audio layer finds no entry, so every play here ends after the
// lookup and answers 0, and the tables below stay empty; everything after the lookup runs as
// soon as a back end lists entries. Main thread only.

#include <cstddef>
#include <cstdint>

#include "audio/audio_entries.h"
#include "audio/pool_list.h"

class CSoundSource;

// The alias whose announcer play takes the higher announcer priority.
constexpr uint32_t kAnnouncerTopAlias = 0x888C6F7Au;
constexpr uint8_t kAliasPriority = 255;
constexpr uint8_t kAnnouncerTopPriority = 230;
constexpr uint8_t kAnnouncerPriority = 190;
// What an instance callback of the script events wants: the ends, and the started notice.
constexpr uint32_t kScriptCallbackMask = 19;
// An id or argument that names nothing.
constexpr uintptr_t kSoundNoArgument = 0xFFFFFFFFu;
// What a vocal answers when a rule kept it silent.
constexpr uint32_t kVocalRefused = static_cast<uint32_t>(-12);

class SoundEvent {
 public:
  virtual ~SoundEvent();
  // The operations after the destructor, in their table's order.
  // The sound handle, 0 when nothing played.
  virtual uint32_t Play() = 0;
  virtual uint32_t Query(uint32_t handle);
  virtual uint32_t Stop(uint32_t handle);
  virtual void SetSource(const CSoundSource* source);
  virtual void Op5();

  const CSoundSource* source = nullptr;
  SoundInstanceCallback callback = nullptr;
  float unused = 0.0f;
  // Handed to every started instance: pointer-sized, as they carry objects.
  uintptr_t callbackArg0 = 0;
  uintptr_t callbackArg1 = 0;
  uintptr_t callbackArg2 = 0;
  uint32_t callbackMask = 0;
};

class SoundAliasEvent : public SoundEvent {
 public:
  SoundAliasEvent();
  explicit SoundAliasEvent(uint32_t aliasHash);

  uint32_t Play() override;
  // Stops the handle through the audio layer; 0.
  uint32_t Stop(uint32_t handle) override;

  // The alias's name hash; 0 plays nothing.
  uint32_t alias = 0;
  float volume = 1.0f;
  uint8_t entryMarker = 0;
  uint8_t announcer = 1;
  // 1: each entry's first flag byte is cleared; non-zero: each entry's second set to 1.
  uint8_t clearEntryFlag = 0;
  uint8_t setEntryFlag = 0;

 protected:
  // The list the started instances are listed into (the dialog event has its own).
  PoolList<RQSoundEntry*>* m_instances;
};

// The script sound node's event: on its instance's end it sends the script object in
// callbackArg0 the message id in callbackArg1 (none for 0xFFFFFFFF).
class ScriptSoundAliasEvent : public SoundAliasEvent {
 public:
  ScriptSoundAliasEvent();
  explicit ScriptSoundAliasEvent(uint32_t aliasHash);
  uint32_t Play() override;
  // The vocal manager forgets the handle and stops its sound; 0.
  uint32_t Stop(uint32_t handle) override;
};

// The script dialog node's event: as the script event, but the vocal manager forgets the
// instance's handle (without stopping it) before the message goes. A line of a speaker (its
// source follows an object) whose first instance is of a dialog group (1 to 5) marks its
// instances and holds the speaker in the vocal manager, so that grunts and shouts do not cut
// into it; a death cry does, and the line's node then hears that it ended.
class ScriptDialogSoundAliasEvent : public ScriptSoundAliasEvent {
 public:
  static constexpr int32_t kFirstDialogGroup = 1;
  static constexpr int32_t kLastDialogGroup = 5;
  static constexpr uint8_t kDialogMarker = 1;

  ScriptDialogSoundAliasEvent();
  explicit ScriptDialogSoundAliasEvent(uint32_t aliasHash);
  uint32_t Play() override;
};

// The fields every parametric event starts with.
class ParametricSoundEvent : public SoundEvent {
 public:
  float distance = 0.0f;
  float levelScale = 1.0f;
  float volumeScale = 1.0f;
  // 65,536 units a turn.
  uint32_t angle = 0;
  int32_t word1 = 1;
  int32_t word2 = 0;
  int32_t word3 = 1;
};

// Only parameters: plays nothing.
class SilentSoundEvent final : public ParametricSoundEvent {
 public:
  uint32_t Play() override { return 0; }
};

// The callbacks the script events install.
void ScriptSoundAliasEvent_Callback(RQSoundEntry* instance, uint32_t code);
void ScriptDialogSoundAliasEvent_Callback(RQSoundEntry* instance, uint32_t code);

// Where the script events' messages go: by default the script object's SendMessage (the
// message id and two zero words). A test may put its own.
using ScriptMessageSink = void (*)(uintptr_t scriptObject, uintptr_t messageId);
void SoundEvents_SetScriptMessageSink(ScriptMessageSink sink);

// ---- the shared tables ----

// A class's playing handles: a fixed array with a count. Removing shifts the later ones down.
class SoundHandleArray {
 public:
  static constexpr int32_t kMaxCapacity = 4;
  enum class Eviction : uint8_t { kFarthest = 0, kOldest = 1 };

  explicit SoundHandleArray(int32_t capacity) : m_capacity(capacity < kMaxCapacity ? capacity : kMaxCapacity) {}

  // False when full.
  bool Append(uint32_t handle);
  // False when the handle is not held.
  bool Remove(uint32_t handle);
  void RemoveAt(int32_t index);
  // The index the rule picks: the handle whose instance has the largest distance (the first
  // among equals, 0 when no instance answers), or 0, the oldest. -1 when empty.
  int32_t EvictionIndex(Eviction rule) const;
  void Clear() { m_count = 0; }

  int32_t Count() const { return m_count; }
  int32_t Capacity() const { return m_capacity; }
  bool IsFull() const { return m_count >= m_capacity; }
  uint32_t At(int32_t index) const { return m_handles[index]; }

 private:
  uint32_t m_handles[kMaxCapacity] = {};
  int32_t m_count = 0;
  int32_t m_capacity;
};

constexpr std::size_t kSoundNameBytes = 256;

// The program's one set of event tables: the three voice pools, the instance lists, the name
// buffers and the paused flag. The server reserves none of them, so every instance list has
// capacity 0 and refuses what it would be given.
struct SoundEventTables {
  SoundEntryPool aliasPool;
  SoundEntryPool sharedPool;
  SoundEntryPool fadePool;
  PoolList<RQSoundEntry*> aliasInstances;    // "SoundAliasEvent::SoundEntries", 8
  PoolList<RQSoundEntry*> sharedInstances;   // "SoundEvent::s_entries", 16
  PoolList<RQSoundEntry*> scriptInstances;   // "ScriptSoundAliasEvent::s_entries", 16
  PoolList<RQSoundEntry*> dialogInstances;   // "ScriptDialogSoundAliasEvent::s_entries", 16
  PoolList<RQSoundEntry*> gunshotInstances;  // "GunshotSoundEvent::s_entries", 8
  PoolList<RQSoundEntry*> fadeInstances;     // "Fade events", 1
  char nameBuffer[kSoundNameBytes] = {};
  char whizByNameBuffer[kSoundNameBytes] = {};
  uint8_t paused = 0;
};
SoundEventTables& SoundEvents_Tables();

// The alias pool and list, the shared pool and list, and once the vocal manager's lists.
void SoundEvents_InitTables();
// InitTables, then the script, dialog, gunshot and fade tables; the paused flags cleared.
void SoundEvents_InitAll();
// Every handle array, instance list, the vocal manager's lists and the shared pool emptied.
void SoundEvents_ResetAll();
// Every table emptied and released.
void SoundEvents_ShutdownAll();
// Also the vocal manager's paused flag.
void SoundEvents_SetPaused(bool paused);

// The handle arrays of the parametric classes register here, so that ResetAll empties them.
void SoundEvents_RegisterHandleArray(SoundHandleArray* array);
void SoundEvents_UnregisterHandleArray(SoundHandleArray* array);

// ---- the parametric skeleton ----

// The zone numbers the parametric events accept.
constexpr int32_t kSoundHighestZone = 99;

// One name a parametric class looks up, in the order of its attempts: with the zone suffix
// "_Zone%d" first when `zoned` and the zone is positive, then as it is.
struct SoundNameAttempt {
  char name[kSoundNameBytes];
  bool zoned;
};
constexpr int32_t kMaxSoundNameAttempts = 6;

// What one parametric class gives the shared play routine.
struct ParametricPlaySpec {
  SoundEntryPool* pool = nullptr;
  // The class's handles and the rule that makes room in a full array; none for a class that
  // keeps none.
  SoundHandleArray* handles = nullptr;
  SoundHandleArray::Eviction eviction = SoundHandleArray::Eviction::kOldest;
  bool stopEvicted = false;
  // A full array first asks whether this sound is farther than all it holds: then nothing plays.
  bool fartherTest = false;
  // The class's own checks (the zone is checked for every class).
  bool (*inRange)(const ParametricSoundEvent& event) = nullptr;
  // Writes the class's names in lookup order for the zone; how many (0 plays nothing).
  int32_t (*names)(const ParametricSoundEvent& event, int32_t zone, SoundNameAttempt* attempts,
                   int32_t capacity) = nullptr;
  // The buffer the finished name is built in (the shared one when null).
  char* nameBuffer = nullptr;
  // The class's own volume, level, source and flag bytes of an entry.
  void (*adjust)(const ParametricSoundEvent& event, RQSoundEntry& entry) = nullptr;
  uint8_t priority = 0;
  bool variantChoice = true;
  PoolList<RQSoundEntry*>* instances = nullptr;
  SoundInstanceCallback callback = nullptr;
  uint32_t mask = 0;
};

// Empty the pool; refuse a zone outside 0..99 or what the class's checks refuse; make room in
// a full handle array (or, with the farther test, refuse a sound farther than every one it
// holds); look the names up in order (each zoned one with its zone suffix first); give each
// entry the event's angle and distance, the class's priority and its own adjustments; start,
// and on a handle list the instances, install the callback, keep the handle. The handle, or 0.
uint32_t SoundEvents_PlayParametric(const ParametricSoundEvent& event, const ParametricPlaySpec& spec);

// The largest distance of the first instances of the array's handles, from 0.0.
float SoundEvents_LargestDistance(const SoundHandleArray& handles);

// The name with the zone suffix when the zone is positive, into the buffer, hashed and looked
// up; false when nothing was listed, or when the name does not fit the buffer (a cut name
// would name another alias).
bool SoundEvents_LookUpName(const char* name, int32_t zone, SoundEntryPool& pool, bool variantChoice,
                            char* buffer = nullptr);

// The instances of a started handle into the list, each given the callback, its mask and the
// arguments (nothing is given without a callback).
void SoundEvents_InstallCallback(uint32_t handle, PoolList<RQSoundEntry*>& list,
                                 SoundInstanceCallback callback, uint32_t mask,
                                 const uintptr_t (&args)[3]);

// The entry's 16-bit volume scaled by a float, truncated toward zero and kept in its field.
uint16_t SoundEvents_ScaledVolume(uint16_t volume, float scale);

bool SoundEvents_IsEndCode(uint32_t code);

// What the sound events ask of the game: whether it is a multiplayer game (the vocals) and
// whether it is networked (the looping shots). Unset, neither.
struct SoundEventGame {
  bool (*isMultiplayer)() = nullptr;
  bool (*isNetworked)() = nullptr;
};
void SoundEvents_InstallGame(const SoundEventGame& game);
const SoundEventGame& SoundEvents_Game();
bool SoundEvents_IsMultiplayer();
bool SoundEvents_IsNetworked();

// Where the script events' completion messages go (the vocal manager sends a dialog's).
void SoundEvents_SendScriptEndMessage(const RQSoundEntry& instance);

// ---- entry points of the game ----

// An alias event of volume 1.0, every flag byte 0 and no source: its handle.
uint32_t PlaySoundEvent(uint32_t aliasHash);
// The same with the announcer byte 1.
uint32_t PlayAnnouncerSound(uint32_t aliasHash);
// Stops a handle that one of them answered.
void StopSoundEvent(uint32_t handle);
