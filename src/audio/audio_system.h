#pragma once

// The audio layer under the sound events: the per-session audio system, the operations the
// game reaches, and the active-sound manager a mixing back end would run. This server mixes
// nothing: its back end is empty, so a lookup lists no entry, a start answers handle 0, a stop
// does nothing and every query answers no. A test installs a back end of its own that lists
// entries and hands out handles. The layer counts the session's lookups and starts for its
// end-of-session line. Main thread only.

#include <cstdint>

#include "audio/audio_buses.h"
#include "audio/audio_entries.h"
#include "audio/pool_list.h"

class CSoundSource;

// The audio system of a session (AUDIO pool), reached through one global pointer.
struct RQAudioSystem {
  static constexpr uint32_t kEnabledModeWord = 24;

  RQAudioSystem();

  uint32_t modeWord = 0;
  float floats[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  EmitterList emitters;
  BankSlot banks[2];
  float volumeFactors[6] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  // Above 0 the parametric sound events look for the zone's aliases first.
  int32_t zone = 0;
  uint32_t words[2] = {0xFFFFFFFFu, 0};
  // While set the start delays of active sounds do not count down.
  uint8_t paused = 0;
  // While set the active-sound manager does nothing.
  uint8_t soundDisabled = 0;
  int32_t lastWords[2] = {-1, -1};
};

// Null outside a session (or when the AUDIO pool could not hold it).
RQAudioSystem* RQAudio_System();
// The session's audio system: a left-over one is deleted first. Null when the pool refuses.
RQAudioSystem* RQAudio_CreateSystem();
void RQAudio_DeleteSystem();

// The zone number; 0 without an audio system. The zone node writes it; a value outside 0..99
// is kept, and the sound events refuse to play while it stands.
int32_t RQAudio_GetZone();
void RQAudio_SetZone(int32_t zone);
void RQAudio_SetModeWord(uint32_t value);

// What a mixing back end does behind the audio operations. Every default is the empty answer
// this server gives.
class RQAudioBackEnd {
 public:
  virtual ~RQAudioBackEnd() = default;
  // Lists the entries of the alias into the pool (clones); how many it listed.
  virtual int32_t Lookup(SoundEntryPool& pool, uint32_t aliasHash, bool variantChoice);
  // Starts the pool's entries as one sound; its handle, 0 when nothing started.
  virtual uint32_t Start(SoundEntryPool& pool);
  // Lists the playing instances of the handle.
  virtual void GetInstances(uint32_t handle, PoolList<RQSoundEntry*>& list);
  virtual void StopHandle(uint32_t handle);
  virtual void StopSound(uint32_t handle);
  // The first instance of the handle, or null.
  virtual RQSoundEntry* GetInstanceParams(uint32_t handle);
  virtual bool IsChannelActive(int32_t channel);
  virtual bool IsAliasKnown(uint32_t aliasHash);
  virtual void SetMusicVolume(float volume, float seconds);
  virtual void OnScriptStart();
  virtual void OnScriptRestart();
  virtual void SetSource(RQSoundEntry& entry, const CSoundSource* source);
};

// Null restores the empty back end. The back end must outlive its use.
void RQAudio_InstallBackEnd(RQAudioBackEnd* backEnd);

int32_t RQAudio_Lookup(SoundEntryPool& pool, uint32_t aliasHash, bool variantChoice);
uint32_t RQAudio_Start(SoundEntryPool& pool);
void RQAudio_GetInstances(uint32_t handle, PoolList<RQSoundEntry*>& list);
void RQAudio_StopHandle(uint32_t handle);
void RQAudio_StopSound(uint32_t handle);
RQSoundEntry* RQAudio_GetInstanceParams(uint32_t handle);
// Channels 1 to 26.
bool RQAudio_IsChannelActive(int32_t channel);
// Level logic asks before it plays an alias.
bool RQAudio_IsAliasKnown(uint32_t aliasHash, uint32_t reserved = 0);
void RQAudio_SetMusicVolume(float volume, float seconds);
void RQAudio_OnScriptStart();
void RQAudio_OnScriptRestart();
void RQAudio_SetSource(RQSoundEntry& entry, const CSoundSource* source);
// True when an active sound of the manager has the handle; false without a manager.
bool RQAudio_IsHandlePlaying(uint32_t handle);

// The lookups and the starts that gave a handle, since the counts were last reset.
struct RQAudioCounts {
  uint32_t lookedUp = 0;
  uint32_t started = 0;
};
RQAudioCounts RQAudio_Counts();
void RQAudio_ResetCounts();
#if defined(AGFX_TEST_HOOKS)
// Test builds: the lookups of each alias since the counts were last reset, in the order the
// aliases were first looked up (the first 64 aliases; the others are counted as dropped).
struct RQAudioAliasCount {
  uint32_t alias;
  uint32_t lookups;
};
constexpr uint32_t kRQAudioCountedAliases = 64;
uint32_t RQAudio_AliasCounts(const RQAudioAliasCount** counts, uint32_t* dropped);
#endif

// The scripted music fade: the music fade zone fills it, its nodes read it.
struct SoundFadeState {
  uint32_t volumeShape = 0;
  float position[3] = {0.0f, 0.0f, 0.0f};
  float transform[16] = {};
  float shape[3] = {0.0f, 0.0f, 0.0f};
  float boxHalfExtents[3] = {0.0f, 0.0f, 0.0f};
  bool active = false;
};
SoundFadeState& SoundFadeState_Get();

// The active-sound manager of a mixing back end: its lists, its two update batches and its
// handles. The server never makes one.
class RQSoundManager {
 public:
  static constexpr uint32_t kHandleWrap = 0x7FFFFFFEu;
  static constexpr uint32_t kGroupBatch = 16;
  static constexpr uint32_t kPlainBatch = 2;
  static constexpr uint32_t kActiveCapacity = 18;

  RQSoundManager() = default;
  ~RQSoundManager();
  RQSoundManager(const RQSoundManager&) = delete;
  RQSoundManager& operator=(const RQSoundManager&) = delete;

  // The named lists ("BankList" 15, "StreamList" 1, "AmbientList" 2, "SoundList" 18,
  // "StreamEntryList" 1, "BankEntryList" 15, "AmbientEntryList" 2) and the active list.
  bool Init();

  // The previous handle plus 1; 0x7FFFFFFE becomes 1, so a handle is never 0.
  uint32_t NextHandle();
  // A back end that restores its numbering goes on after this handle.
  void SetLastHandle(uint32_t handle) { m_lastHandle = handle; }

  // Into the active list in falling priority order, after every sound of equal or higher
  // priority, and into "SoundList"; a sound with its first flag byte set loses a priority
  // below 255. False when a list is full.
  bool Add(RQSoundEntry* sound);

  // The start delays count down (unless the audio system is paused); bank sounds whose delay
  // is over run their end checks; streams get their started notice and are stepped in the
  // batches. Nothing while sound is disabled.
  void Update(float elapsed);
  // Every active sound of the handle: a bank sound stopped, each released and removed.
  void StopHandle(uint32_t handle);
  // The first active sound of the handle; null while sound is disabled.
  RQSoundEntry* InstanceOf(uint32_t handle);
  // Every active sound released, every list and both entry pools empty.
  void Clear();

  PoolList<RQSoundEntry*>& Active() { return m_active; }
  PoolList<RQSoundEntry*>& SoundList() { return m_soundList; }

 private:
  static bool SoundDisabled();

  uint32_t m_lastHandle = 0;
  PoolList<RQSoundEntry*> m_active;
  PoolList<RQBankSoundEntry> m_bankList;
  PoolList<RQStreamEntry> m_streamList;
  PoolList<RQBankSoundEntry> m_ambientList;
  PoolList<RQSoundEntry*> m_soundList;
  PoolList<RQSoundEntry*> m_streamEntries;
  PoolList<RQSoundEntry*> m_bankEntries;
  PoolList<RQSoundEntry*> m_ambientEntries;
  SoundEntryPool m_entryPools[2];
  RQSoundEntry* m_groupBatch[kGroupBatch] = {};
  RQSoundEntry* m_plainBatch[kPlainBatch] = {};
};

// The manager a back end made, or null (the server's case).
RQSoundManager* RQSoundManager_Instance();
void RQSoundManager_Install(RQSoundManager* manager);
