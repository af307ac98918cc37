/*
 * Forwards the game's sound operations to one replaceable back end and holds the list of active
 * sounds that such a back end can run. The free functions go through gBackEnd, which starts at an
 * object that answers nothing and is never set to null, so they call it unchecked. RQSoundManager
 * stands apart: Init reserves its lists, Add sorts a sound in, Update ages, checks and steps it,
 * and StopHandle or Clear releases it. RQAudioSystem supplies the pause and disable flags that the
 * manager reads.
 */
#include "audio/audio_system.h"

#include "system/pool_object.h"
#include "system/pool_table.h"

namespace {

RQAudioSystem* gAudioSystem = nullptr;
RQAudioBackEnd gEmptyBackEnd;
RQAudioBackEnd* gBackEnd = &gEmptyBackEnd;
RQAudioCounts gCounts;
RQSoundManager* gSoundManager = nullptr;
#if defined(AGFX_TEST_HOOKS)
RQAudioAliasCount gAliasCounts[kRQAudioCountedAliases];
uint32_t gAliasCountsUsed = 0;
uint32_t gAliasCountsDropped = 0;

// A linear search over the used slots keeps aliases in first-seen order. Once 64 are held, every
// lookup of a further alias raises the dropped count, so that number counts lookups, not aliases.
void CountAliasLookup(uint32_t alias) {
  for (uint32_t i = 0; i < gAliasCountsUsed; ++i) {
    if (gAliasCounts[i].alias != alias) continue;
    ++gAliasCounts[i].lookups;
    return;
  }
  if (gAliasCountsUsed == kRQAudioCountedAliases) {
    ++gAliasCountsDropped;
    return;
  }
  gAliasCounts[gAliasCountsUsed++] = {alias, 1};
}
#endif

}  // namespace

RQAudioSystem::RQAudioSystem() = default;

RQAudioSystem* RQAudio_System() { return gAudioSystem; }

RQAudioSystem* RQAudio_CreateSystem() {
  RQAudio_DeleteSystem();
  gAudioSystem = CreateInPool<RQAudioSystem>(kPoolAudio, "RQAudioSystem");
  return gAudioSystem;
}

void RQAudio_DeleteSystem() { DestroyInPool(kPoolAudio, gAudioSystem); }

int32_t RQAudio_GetZone() { return gAudioSystem != nullptr ? gAudioSystem->zone : 0; }

void RQAudio_SetZone(int32_t zone) {
  if (gAudioSystem != nullptr) gAudioSystem->zone = zone;
}

void RQAudio_SetModeWord(uint32_t value) {
  if (gAudioSystem != nullptr) gAudioSystem->modeWord = value;
}

int32_t RQAudioBackEnd::Lookup(SoundEntryPool&, uint32_t, bool) { return 0; }
uint32_t RQAudioBackEnd::Start(SoundEntryPool&) { return 0; }
void RQAudioBackEnd::GetInstances(uint32_t, PoolList<RQSoundEntry*>&) {}
void RQAudioBackEnd::StopHandle(uint32_t) {}
void RQAudioBackEnd::StopSound(uint32_t) {}
RQSoundEntry* RQAudioBackEnd::GetInstanceParams(uint32_t) { return nullptr; }
bool RQAudioBackEnd::IsChannelActive(int32_t) { return false; }
bool RQAudioBackEnd::IsAliasKnown(uint32_t) { return false; }
void RQAudioBackEnd::SetMusicVolume(float, float) {}
void RQAudioBackEnd::OnScriptStart() {}
void RQAudioBackEnd::OnScriptRestart() {}
void RQAudioBackEnd::SetSource(RQSoundEntry&, const CSoundSource*) {}

void RQAudio_InstallBackEnd(RQAudioBackEnd* backEnd) {
  gBackEnd = backEnd != nullptr ? backEnd : &gEmptyBackEnd;
}

int32_t RQAudio_Lookup(SoundEntryPool& pool, uint32_t aliasHash, bool variantChoice) {
  ++gCounts.lookedUp;
#if defined(AGFX_TEST_HOOKS)
  CountAliasLookup(aliasHash);
#endif
  return gBackEnd->Lookup(pool, aliasHash, variantChoice);
}

uint32_t RQAudio_Start(SoundEntryPool& pool) {
  const uint32_t handle = gBackEnd->Start(pool);
  if (handle != 0) ++gCounts.started;
  return handle;
}

void RQAudio_GetInstances(uint32_t handle, PoolList<RQSoundEntry*>& list) {
  gBackEnd->GetInstances(handle, list);
}
void RQAudio_StopHandle(uint32_t handle) { gBackEnd->StopHandle(handle); }
void RQAudio_StopSound(uint32_t handle) { gBackEnd->StopSound(handle); }
RQSoundEntry* RQAudio_GetInstanceParams(uint32_t handle) {
  return gBackEnd->GetInstanceParams(handle);
}
bool RQAudio_IsChannelActive(int32_t channel) {
  if (channel < 1 || channel > 26) return false;
  return gBackEnd->IsChannelActive(channel);
}
bool RQAudio_IsAliasKnown(uint32_t aliasHash, uint32_t /*reserved*/) {
  return gBackEnd->IsAliasKnown(aliasHash);
}
void RQAudio_SetMusicVolume(float volume, float seconds) { gBackEnd->SetMusicVolume(volume, seconds); }
void RQAudio_OnScriptStart() { gBackEnd->OnScriptStart(); }
void RQAudio_OnScriptRestart() { gBackEnd->OnScriptRestart(); }
void RQAudio_SetSource(RQSoundEntry& entry, const CSoundSource* source) {
  gBackEnd->SetSource(entry, source);
}

bool RQAudio_IsHandlePlaying(uint32_t handle) {
  // Asks the installed manager and not the back end. Only the handle is compared, so a sound
  // marked finished still counts until it leaves the active list.
  if (gSoundManager == nullptr) return false;
  bool playing = false;
  gSoundManager->Active().ForEach([&](RQSoundEntry* sound) {
    if (sound->handle == handle) playing = true;
  });
  return playing;
}

RQAudioCounts RQAudio_Counts() { return gCounts; }
void RQAudio_ResetCounts() {
  gCounts = RQAudioCounts{};
#if defined(AGFX_TEST_HOOKS)
  gAliasCountsUsed = 0;
  gAliasCountsDropped = 0;
#endif
}

#if defined(AGFX_TEST_HOOKS)
uint32_t RQAudio_AliasCounts(const RQAudioAliasCount** counts, uint32_t* dropped) {
  if (counts != nullptr) *counts = gAliasCounts;
  if (dropped != nullptr) *dropped = gAliasCountsDropped;
  return gAliasCountsUsed;
}
#endif

SoundFadeState& SoundFadeState_Get() {
  static SoundFadeState state;
  return state;
}

// ---- the active-sound manager ----

RQSoundManager::~RQSoundManager() {
  if (gSoundManager == this) gSoundManager = nullptr;
  Clear();
}

bool RQSoundManager::Init() {
  bool ok = m_bankList.Reserve(kPoolAudio, 15, "BankList");
  // Reserve stands left of && so that it runs even after an earlier failure; ok stays false once
  // one has failed. The bank, stream and ambient sizes add up to 15 + 1 + 2 = 18, the same as
  // kActiveCapacity.
  ok = m_streamList.Reserve(kPoolAudio, 1, "StreamList") && ok;
  ok = m_ambientList.Reserve(kPoolAudio, 2, "AmbientList") && ok;
  ok = m_soundList.Reserve(kPoolAudio, kActiveCapacity, "SoundList") && ok;
  ok = m_streamEntries.Reserve(kPoolAudio, 1, "StreamEntryList") && ok;
  ok = m_bankEntries.Reserve(kPoolAudio, 15, "BankEntryList") && ok;
  ok = m_ambientEntries.Reserve(kPoolAudio, 2, "AmbientEntryList") && ok;
  ok = m_active.Reserve(kPoolAudio, kActiveCapacity, "RQSoundManager::Active") && ok;
  ok = m_entryPools[0].Prepare() && ok;
  ok = m_entryPools[1].Prepare() && ok;
  return ok;
}

uint32_t RQSoundManager::NextHandle() {
  uint32_t next = m_lastHandle + 1;
  // After 0x7FFFFFFD the sum is kHandleWrap and the handle restarts at 1. The test for 0 covers
  // SetLastHandle(0xFFFFFFFF), where the addition overflows; 0 must stay free because it means
  // that nothing started.
  if (next == kHandleWrap || next == 0) next = 1;
  m_lastHandle = next;
  return next;
}

bool RQSoundManager::SoundDisabled() {
  const RQAudioSystem* system = RQAudio_System();
  return system != nullptr && system->soundDisabled != 0;
}

bool RQSoundManager::Add(RQSoundEntry* sound) {
  // Both lists are checked up front so that a sound enters both or neither.
  if (sound == nullptr || m_active.IsFull() || m_soundList.IsFull()) return false;
  if (sound->firstFlag != 0 && sound->priority < 255) sound->priority = 0;
  // Stops at the first sound of lower priority, or runs off the end. With 200, 100, 50 in the
  // list, a new 100 goes between 100 and 50, so equals keep their order of arrival.
  auto* at = m_active.First();
  while (at != nullptr && at->element->priority >= sound->priority) at = m_active.Next(at);
  m_active.InsertBefore(at != nullptr ? static_cast<PoolList<RQSoundEntry*>::Link*>(at)
                                      : m_active.End(),
                        sound);
  m_soundList.PushBack(sound);
  return true;
}

void RQSoundManager::Update(float elapsed) {
  if (SoundDisabled()) return;
  const RQAudioSystem* system = RQAudio_System();
  const bool paused = system != nullptr && system->paused != 0;
  uint32_t grouped = 0;
  uint32_t plain = 0;
  for (auto* node = m_active.First(); node != nullptr; node = m_active.Next(node)) {
    RQSoundEntry* sound = node->element;
    // A delay of 0.5 with steps of 0.2 goes to 0.3, 0.1 and then below 0, and the sound is handled
    // in that same update. While paused the delay holds, but sounds without one still go through
    // the checks below.
    if (sound->startDelay > 0.0f) {
      if (!paused) sound->startDelay -= elapsed;
      if (sound->startDelay > 0.0f) continue;
    }
    if (!sound->IsStream()) {
      const auto* bank = static_cast<const RQBankSoundEntry*>(sound);
      if (bank->bankIndex < 0) continue;
      bool over = bank->FirstEndCheck() != 0;
      // The second check runs only when the first has not ended the sound and thirdFlag is 0. The
      // finished flag is just a mark; the sound stays listed until StopHandle or Clear removes it.
      if (!over && bank->thirdFlag == 0) over = bank->SecondEndCheck();
      if (over) sound->finished = 1;
      continue;
    }
    if (sound->callback != nullptr && (sound->callbackMask & kSoundNotifyStarted) != 0 &&
        sound->startNotified == 0) {
      // One handle can cover several streams, and the start is to be told once. An instance that
      // finds another of the same handle already notified marks itself and stays quiet.
      bool told = false;
      m_active.ForEach([&](RQSoundEntry* other) {
        if (other != sound && other->handle == sound->handle && other->startNotified != 0) told = true;
      });
      sound->startNotified = 1;
      if (!told) sound->callback(sound, kSoundNotifyStarted);
    }
    if (sound->finished != 0) continue;
    if (sound->group != 0) {
      // Streams are collected here and stepped after the walk. The list runs from high to low
      // priority, so when more than 16 grouped or 2 plain streams are waiting, the lower ones are
      // not stepped in this update.
      if (grouped < kGroupBatch) m_groupBatch[grouped++] = sound;
    } else if (plain < kPlainBatch) {
      m_plainBatch[plain++] = sound;
    }
  }
  for (uint32_t i = 0; i < grouped; ++i) {
    if (m_groupBatch[i]->Step() < 0) m_groupBatch[i]->finished = 1;
    m_groupBatch[i] = nullptr;
  }
  for (uint32_t i = 0; i < plain; ++i) {
    if (m_plainBatch[i]->Step() < 0) m_plainBatch[i]->finished = 1;
    m_plainBatch[i] = nullptr;
  }
}

void RQSoundManager::StopHandle(uint32_t handle) {
  for (auto* node = m_active.First(); node != nullptr;) {
    RQSoundEntry* sound = node->element;
    if (sound->handle != handle) {
      node = m_active.Next(node);
      continue;
    }
    // Only bank sounds get Stop; streams are just released. Add put the same pointer in both
    // lists, so it has to leave m_soundList too.
    if (!sound->IsStream()) sound->Stop();
    sound->Release();
    for (auto* listed = m_soundList.First(); listed != nullptr; listed = m_soundList.Next(listed)) {
      if (listed->element == sound) {
        m_soundList.Erase(listed);
        break;
      }
    }
    node = m_active.Erase(node);
  }
}

RQSoundEntry* RQSoundManager::InstanceOf(uint32_t handle) {
  if (SoundDisabled()) return nullptr;
  for (auto* node = m_active.First(); node != nullptr; node = m_active.Next(node)) {
    if (node->element->handle == handle) return node->element;
  }
  return nullptr;
}

void RQSoundManager::Clear() {
  // Add put each sound in both lists, so releasing through the active list alone lets go of it
  // once.
  m_active.ForEach([](RQSoundEntry* sound) { sound->Release(); });
  m_active.Clear();
  m_bankList.Clear();
  m_streamList.Clear();
  m_ambientList.Clear();
  m_soundList.Clear();
  m_streamEntries.Clear();
  m_bankEntries.Clear();
  m_ambientEntries.Clear();
  m_entryPools[0].Empty();
  m_entryPools[1].Empty();
}

RQSoundManager* RQSoundManager_Instance() { return gSoundManager; }
void RQSoundManager_Install(RQSoundManager* manager) { gSoundManager = manager; }
