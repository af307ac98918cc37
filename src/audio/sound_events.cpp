/*
 * Turns a filled-in event into started sounds: a voice pool is emptied, filled by looking up a
 * name hash, adjusted entry by entry and started, and the event's callback is then put on the
 * started instances. Alias events do this in their own Play, while parametric classes hand a spec
 * to one shared routine that also manages zones, name attempts and a limited set of handles. Both
 * work on the shared tables, whose pools and lists hold only the latest play's entries. When an
 * instance ends, the script callbacks report it through a replaceable sink. InitAll prepares the
 * tables and ShutdownAll releases them.
 */
#include "audio/sound_events.h"

#include <cstdio>
#include <cstring>

#include "audio/audio_system.h"
#include "audio/npc_vocals.h"
#include "audio/sound_sources.h"
#include "engine/name_hash.h"
#include "object/entity/world.h"
#include "system/pool_table.h"

namespace {

constexpr int32_t kMaxHandleArrays = 16;

// Borrowed pointers: the first gHandleArrayCount slots are non-null and distinct, the rest null. A
// registered array must be unregistered before it is destroyed, since ResetAll and ShutdownAll
// write through these pointers.
SoundHandleArray* gHandleArrays[kMaxHandleArrays] = {};
int32_t gHandleArrayCount = 0;
// Keeps a repeated InitTables from initialising the vocal manager again; ShutdownAll clears it so
// that the next InitTables does.
bool gVocalListsReserved = false;

// SendMessage takes the address of an object pointer, so the integer argument is turned back into
// a pointer held in a local.
void SendToScriptObject(uintptr_t scriptObject, uintptr_t messageId) {
  ScriptObject* object = reinterpret_cast<ScriptObject*>(scriptObject);
  ScriptObject_SendMessage(&object, static_cast<int32_t>(messageId), 0, 0);
}

// Never null: the setter puts the default back for a null sink, so the sender calls it unchecked.
ScriptMessageSink gScriptMessageSink = &SendToScriptObject;

SoundEventGame gGame;

}  // namespace

// ---- SoundEvent ----

SoundEvent::~SoundEvent() = default;
uint32_t SoundEvent::Query(uint32_t /*handle*/) { return 0; }
uint32_t SoundEvent::Stop(uint32_t /*handle*/) { return 0; }
// Only the pointer is kept, so the source must still exist when Play reads it.
void SoundEvent::SetSource(const CSoundSource* newSource) { source = newSource; }
void SoundEvent::Op5() {}

// ---- SoundAliasEvent ----

SoundAliasEvent::SoundAliasEvent() : m_instances(&SoundEvents_Tables().aliasInstances) {}
SoundAliasEvent::SoundAliasEvent(uint32_t aliasHash) : SoundAliasEvent() { alias = aliasHash; }

// Works on the one shared alias pool, so it is emptied first, even for alias 0. Entries can be
// adjusted only between the lookup and the start; the callback needs the handle and therefore
// comes last.
uint32_t SoundAliasEvent::Play() {
  SoundEntryPool& pool = SoundEvents_Tables().aliasPool;
  pool.Empty();
  if (alias == 0) return 0;
  uint8_t priority = kAliasPriority;
  // The announcer byte defaults to 1, so an event built directly gets 190, or 230 for the top
  // alias, unless its caller clears the byte; cleared, it gets 255.
  if (announcer != 0) priority = alias == kAnnouncerTopAlias ? kAnnouncerTopPriority : kAnnouncerPriority;

  RQAudio_Lookup(pool, alias, false);
  pool.Entries().ForEach([&](RQSoundEntry* entry) {
    RQAudio_SetSource(*entry, source);
    entry->SetVolume(SoundEvents_ScaledVolume(entry->volume, volume));
    entry->marker = entryMarker;
    entry->priority = priority;
    // The two switches test differently: any non-zero value sets the second flag, but only exactly
    // 1 clears the first.
    if (setEntryFlag != 0) entry->secondFlag = 1;
    if (clearEntryFlag == 1) entry->firstFlag = 0;
  });

  const uint32_t handle = RQAudio_Start(pool);
  if (handle == 0) return 0;
  const uintptr_t args[3] = {callbackArg0, callbackArg1, callbackArg2};
  SoundEvents_InstallCallback(handle, *m_instances, callback, callbackMask, args);
  return handle;
}

uint32_t SoundAliasEvent::Stop(uint32_t handle) {
  RQAudio_StopHandle(handle);
  return 0;
}

// ---- the script events ----

ScriptSoundAliasEvent::ScriptSoundAliasEvent() {
  callback = &ScriptSoundAliasEvent_Callback;
  callbackMask = kScriptCallbackMask;
}

ScriptSoundAliasEvent::ScriptSoundAliasEvent(uint32_t aliasHash) : ScriptSoundAliasEvent() {
  alias = aliasHash;
}

uint32_t ScriptSoundAliasEvent::Play() {
  // Overwrites whatever the caller put in the third argument; the end message uses only the first
  // two.
  callbackArg2 = kSoundNoArgument;
  return SoundAliasEvent::Play();
}

uint32_t ScriptSoundAliasEvent::Stop(uint32_t handle) {
  // Replaces the base's direct stop: going through the vocal manager also drops any record it
  // holds for this handle.
  NPCVocalMan_Get().RemoveByHandle(handle, true);
  return 0;
}

ScriptDialogSoundAliasEvent::ScriptDialogSoundAliasEvent() {
  // Runs after the script event's constructor, so this replaces the callback set there while the
  // mask stays.
  callback = &ScriptDialogSoundAliasEvent_Callback;
  m_instances = &SoundEvents_Tables().dialogInstances;
}

ScriptDialogSoundAliasEvent::ScriptDialogSoundAliasEvent(uint32_t aliasHash)
    : ScriptDialogSoundAliasEvent() {
  alias = aliasHash;
}

uint32_t ScriptDialogSoundAliasEvent::Play() {
  const uint32_t handle = ScriptSoundAliasEvent::Play();
  CGameObject* speaker = source != nullptr ? source->FollowedObject() : nullptr;
  // The handle is tested before the list is read: a play that answered 0 may have returned before
  // refilling the list, which would then still show an earlier play.
  if (handle == 0 || speaker == nullptr) return handle;
  // The base listed the instances here.
  PoolList<RQSoundEntry*>& list = *m_instances;
  auto* first = list.First();
  // The first instance's group decides for the whole line. With groups 1 to 5 accepted, 0 or 6
  // leaves the sound playing without a mark or a vocal record.
  if (first == nullptr || first->element->group < kFirstDialogGroup || first->element->group > kLastDialogGroup) {
    return handle;
  }
  list.ForEach([](RQSoundEntry* instance) { instance->marker = kDialogMarker; });
  NPCVocalRecord record;
  record.speaker = speaker;
  record.handle = handle;
  record.category = kVocalDialog;
  NPCVocalMan_Get().Add(record, nullptr);
  return handle;
}

void ScriptSoundAliasEvent_Callback(RQSoundEntry* instance, uint32_t code) {
  if (instance == nullptr || !SoundEvents_IsEndCode(code)) return;
  SoundEvents_SendScriptEndMessage(*instance);
}

void ScriptDialogSoundAliasEvent_Callback(RQSoundEntry* instance, uint32_t code) {
  if (instance == nullptr || !SoundEvents_IsEndCode(code)) return;
  // The sound has already ended, hence no stop. The record goes before the message, so a script
  // that answers by starting another line does not meet the old one.
  NPCVocalMan_Get().RemoveByHandle(instance->handle, false);
  SoundEvents_SendScriptEndMessage(*instance);
}

void SoundEvents_SendScriptEndMessage(const RQSoundEntry& instance) {
  const uintptr_t object = instance.callbackArgs[0];
  const uintptr_t message = instance.callbackArgs[1];
  // Message id 0 is still sent; only 0xFFFFFFFF means none. The comparison is pointer-sized, so on
  // a 64-bit build an id of -1 must arrive zero-extended to match.
  if (object == 0 || message == kSoundNoArgument) return;
  gScriptMessageSink(object, message);
}

void SoundEvents_SetScriptMessageSink(ScriptMessageSink sink) {
  gScriptMessageSink = sink != nullptr ? sink : &SendToScriptObject;
}

// ---- handle arrays ----

bool SoundHandleArray::Append(uint32_t handle) {
  if (IsFull()) return false;
  m_handles[m_count++] = handle;
  return true;
}

bool SoundHandleArray::Remove(uint32_t handle) {
  for (int32_t i = 0; i < m_count; ++i) {
    if (m_handles[i] == handle) {
      RemoveAt(i);
      return true;
    }
  }
  return false;
}

// Shifting keeps the handles in the order they were appended, which is what makes index 0 the
// oldest. Removing index 1 from A, B, C leaves A, C with a count of 2.
void SoundHandleArray::RemoveAt(int32_t index) {
  if (index < 0 || index >= m_count) return;
  for (int32_t i = index + 1; i < m_count; ++i) m_handles[i - 1] = m_handles[i];
  --m_count;
}

int32_t SoundHandleArray::EvictionIndex(Eviction rule) const {
  if (m_count == 0) return -1;
  if (rule == Eviction::kOldest) return 0;
  int32_t farthest = 0;
  float largest = 0.0f;
  for (int32_t i = 0; i < m_count; ++i) {
    const RQSoundEntry* instance = RQAudio_GetInstanceParams(m_handles[i]);
    // Handles without an instance are passed over, and the strict comparison keeps the first of
    // equals: distances 5, 9, 9 pick index 1.
    if (instance != nullptr && instance->distance > largest) {
      largest = instance->distance;
      farthest = i;
    }
  }
  return farthest;
}

// ---- the tables ----

SoundEventTables& SoundEvents_Tables() {
  // Built on the first call, so an event constructed during static initialisation can already take
  // the address of a list in it.
  static SoundEventTables tables;
  return tables;
}

void SoundEvents_RegisterHandleArray(SoundHandleArray* array) {
  for (int32_t i = 0; i < gHandleArrayCount; ++i) {
    if (gHandleArrays[i] == array) return;
  }
  if (array != nullptr && gHandleArrayCount < kMaxHandleArrays) gHandleArrays[gHandleArrayCount++] = array;
}

void SoundEvents_UnregisterHandleArray(SoundHandleArray* array) {
  for (int32_t i = 0; i < gHandleArrayCount; ++i) {
    if (gHandleArrays[i] != array) continue;
    // The last pointer fills the gap, so registration order is not kept; nothing here depends on
    // it.
    gHandleArrays[i] = gHandleArrays[--gHandleArrayCount];
    gHandleArrays[gHandleArrayCount] = nullptr;
    return;
  }
}

void SoundEvents_InitTables() {
  SoundEventTables& t = SoundEvents_Tables();
  t.aliasPool.Prepare();
  t.aliasInstances.Reserve(kPoolAudio, 8, "SoundAliasEvent::SoundEntries");
  t.sharedPool.Prepare();
  t.sharedInstances.Reserve(kPoolAudio, 16, "SoundEvent::s_entries");
  if (!gVocalListsReserved) {
    NPCVocalMan_Get().Init();
    gVocalListsReserved = true;
  }
}

void SoundEvents_InitAll() {
  SoundEvents_InitTables();
  SoundEventTables& t = SoundEvents_Tables();
  t.scriptInstances.Reserve(kPoolAudio, 16, "ScriptSoundAliasEvent::s_entries");
  t.dialogInstances.Reserve(kPoolAudio, 16, "ScriptDialogSoundAliasEvent::s_entries");
  t.gunshotInstances.Reserve(kPoolAudio, 8, "GunshotSoundEvent::s_entries");
  t.fadePool.Prepare();
  t.fadeInstances.Reserve(kPoolAudio, 1, "Fade events");
  // Comes after InitTables because it also writes the vocal manager's flag.
  SoundEvents_SetPaused(false);
}

// The handle arrays just forget their handles; no stop is issued for them here. The alias pool is
// not touched, as each alias play empties it before use.
void SoundEvents_ResetAll() {
  for (int32_t i = 0; i < gHandleArrayCount; ++i) gHandleArrays[i]->Clear();
  SoundEventTables& t = SoundEvents_Tables();
  t.aliasInstances.Clear();
  t.sharedInstances.Clear();
  t.scriptInstances.Clear();
  t.dialogInstances.Clear();
  t.gunshotInstances.Clear();
  t.fadeInstances.Clear();
  NPCVocalMan_Get().Reset();
  t.sharedPool.Empty();
}

void SoundEvents_ShutdownAll() {
  SoundEventTables& t = SoundEvents_Tables();
  // The arrays are emptied but stay registered, so they need not register again after a new
  // InitAll.
  for (int32_t i = 0; i < gHandleArrayCount; ++i) gHandleArrays[i]->Clear();
  t.fadePool.Destroy();
  t.fadeInstances.Release();
  t.gunshotInstances.Release();
  t.dialogInstances.Release();
  t.scriptInstances.Release();
  t.aliasPool.Destroy();
  t.aliasInstances.Release();
  NPCVocalMan_Get().Shutdown();
  gVocalListsReserved = false;
  t.sharedPool.Destroy();
  t.sharedInstances.Release();
}

void SoundEvents_SetPaused(bool paused) {
  SoundEvents_Tables().paused = paused ? 1 : 0;
  NPCVocalMan_Get().SetPaused(paused);
}

// ---- the parametric skeleton ----

uint16_t SoundEvents_ScaledVolume(uint16_t volume, float scale) {
  const float scaled = static_cast<float>(volume) * scale;
  // Written as a negated test so that NaN also gives 0. Both bounds are needed because converting
  // an out-of-range float to a 16-bit integer is undefined: 40000 at 2.0 gives 65535, and 101 at
  // 0.5 gives 50.
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 65535.0f) return 65535;
  return static_cast<uint16_t>(scaled);
}

bool SoundEvents_IsEndCode(uint32_t code) {
  return code == kSoundNotifyStopped || code == kSoundNotifyFinished;
}

void SoundEvents_InstallCallback(uint32_t handle, PoolList<RQSoundEntry*>& list,
                                 SoundInstanceCallback callback, uint32_t mask,
                                 const uintptr_t (&args)[3]) {
  // The list is refilled even when there is no callback, because callers such as the dialog event
  // read it after the play. The arguments are copied into each instance, so the event itself may
  // go out of scope while the sound plays.
  list.Clear();
  RQAudio_GetInstances(handle, list);
  if (callback == nullptr) return;
  list.ForEach([&](RQSoundEntry* instance) {
    instance->callback = callback;
    instance->callbackMask = mask;
    for (int i = 0; i < 3; ++i) instance->callbackArgs[i] = args[i];
  });
}

// Name "Shot" in zone 3 becomes "Shot_Zone3", and in zone 0 stays "Shot". The name must not lie in
// the buffer it is printed into.
bool SoundEvents_LookUpName(const char* name, int32_t zone, SoundEntryPool& pool, bool variantChoice,
                            char* buffer) {
  if (buffer == nullptr) buffer = SoundEvents_Tables().nameBuffer;
  int written = 0;
  if (zone > 0) {
    written = std::snprintf(buffer, kSoundNameBytes, "%s_Zone%d", name, zone);
  } else {
    written = std::snprintf(buffer, kSoundNameBytes, "%s", name);
  }
  // snprintf answers the full length without the NUL, so 255 characters fit and 256 are refused.
  if (written < 0 || static_cast<std::size_t>(written) >= kSoundNameBytes) return false;
  return RQAudio_Lookup(pool, Crc32String(buffer), variantChoice) > 0;
}

float SoundEvents_LargestDistance(const SoundHandleArray& handles) {
  float largest = 0.0f;
  for (int32_t i = 0; i < handles.Count(); ++i) {
    const RQSoundEntry* instance = RQAudio_GetInstanceParams(handles.At(i));
    if (instance != nullptr && instance->distance > largest) largest = instance->distance;
  }
  return largest;
}

uint32_t SoundEvents_PlayParametric(const ParametricSoundEvent& event, const ParametricPlaySpec& spec) {
  if (spec.pool == nullptr || spec.names == nullptr) return 0;
  spec.pool->Empty();
  const int32_t zone = RQAudio_GetZone();
  if (zone < 0 || zone > kSoundHighestZone) return 0;
  if (spec.inRange != nullptr && !spec.inRange(event)) return 0;

  // Makes room before the start so that the Append at the end finds a free slot. This relies on a
  // capacity of at least 1: a full array then holds a handle and EvictionIndex does not answer -1.
  if (spec.handles != nullptr && spec.handles->IsFull()) {
    // With held distances 10 and 20, an event at 30 is refused, while one at exactly 20 goes on to
    // evict.
    if (spec.fartherTest && event.distance > SoundEvents_LargestDistance(*spec.handles)) return 0;
    const int32_t index = spec.handles->EvictionIndex(spec.eviction);
    const uint32_t evicted = spec.handles->At(index);
    spec.handles->RemoveAt(index);
    // Without stopEvicted the evicted sound plays on, but no longer counts towards the class's
    // limit.
    if (spec.stopEvicted) RQAudio_StopHandle(evicted);
  }

  SoundNameAttempt attempts[kMaxSoundNameAttempts];
  int32_t count = spec.names(event, zone, attempts, kMaxSoundNameAttempts);
  // The names function's count is not trusted beyond the array; zero or a negative count skips the
  // loop and plays nothing.
  if (count > kMaxSoundNameAttempts) count = kMaxSoundNameAttempts;
  bool found = false;
  // The first name that lists an entry wins. In zone 3, a zoned A followed by an unzoned B is
  // tried as A_Zone3, A, B.
  for (int32_t i = 0; i < count && !found; ++i) {
    const SoundNameAttempt& attempt = attempts[i];
    if (attempt.zoned && zone > 0) {
      found = SoundEvents_LookUpName(attempt.name, zone, *spec.pool, spec.variantChoice, spec.nameBuffer);
    }
    if (!found) found = SoundEvents_LookUpName(attempt.name, 0, *spec.pool, spec.variantChoice, spec.nameBuffer);
  }
  if (!found) return 0;

  spec.pool->Entries().ForEach([&](RQSoundEntry* entry) {
    entry->SetAngle(event.angle);
    entry->SetDistance(event.distance);
    entry->priority = spec.priority;
    // Runs last, so a class can override the angle, distance and priority set just above.
    if (spec.adjust != nullptr) spec.adjust(event, *entry);
  });

  const uint32_t handle = RQAudio_Start(*spec.pool);
  if (handle == 0) return 0;
  if (spec.instances != nullptr) {
    const uintptr_t args[3] = {event.callbackArg0, event.callbackArg1, event.callbackArg2};
    SoundEvents_InstallCallback(handle, *spec.instances, spec.callback, spec.mask, args);
  }
  if (spec.handles != nullptr) spec.handles->Append(handle);
  return handle;
}

// ---- the game ----

void SoundEvents_InstallGame(const SoundEventGame& game) { gGame = game; }
const SoundEventGame& SoundEvents_Game() { return gGame; }
// An uninstalled hook answers false, so the game counts as single-player and not networked until
// InstallGame is called.
bool SoundEvents_IsMultiplayer() { return gGame.isMultiplayer != nullptr && gGame.isMultiplayer(); }
bool SoundEvents_IsNetworked() { return gGame.isNetworked != nullptr && gGame.isNetworked(); }

// ---- entry points ----

uint32_t PlaySoundEvent(uint32_t aliasHash) {
  SoundAliasEvent event(aliasHash);
  // Clears the default of 1, which gives the play priority 255 instead of an announcer's.
  event.announcer = 0;
  return event.Play();
}

uint32_t PlayAnnouncerSound(uint32_t aliasHash) {
  SoundAliasEvent event(aliasHash);
  event.announcer = 1;
  return event.Play();
}

void StopSoundEvent(uint32_t handle) {
  // Stop uses nothing but the handle, so an empty event serves. It goes straight to the audio
  // layer, not through the vocal manager as a script event's Stop does.
  SoundAliasEvent event;
  event.Stop(handle);
}
