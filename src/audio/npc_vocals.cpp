/*
 * Decides whether a character's spoken line may play, picks a variant that was not heard lately
 * and starts it. PlayNPCVocal and PlayHandSignalSound lead to NPCVocalEvent::Play, which checks
 * kind, cooldown, distance and the speaker's current vocal before it looks up an alias. The shared
 * NPCVocalMan keeps the cooldowns, the recent variants and the records of tracked vocals. The end
 * callback only marks a record; Update, called with elapsed ticks, later drops it and runs the
 * timers down. Init comes first, because without reserved lists Add keeps nothing.
 */
#include "audio/npc_vocals.h"

#include <cstdio>
#include <iterator>

#include "audio/audio_system.h"
#include "audio/sound_sources.h"
#include "engine/name_hash.h"
#include "engine/random.h"
#include "object/scene/scene_root.h"
#include "system/pool_table.h"

namespace {

// The position is the vocal kind, so the order is fixed: NPCVocal_CategoryOfKind relies on 0 and 1
// being the hit and death codes and on 24 to 26 being the squad orders.
constexpr const char* kVocalCodes[] = {
    "HITS", "DETH", "YCHG", "MCIN", "MCRS", "FITH", "ESPT", "RLOD", "EKLD", "GRN", "HGRD", "HFIR",
    "WRNW", "AKLD", "PTDM", "REGN", "MMGS", "ALKE", "RALY", "DAMB", "GDST", "2SWN", "PGRD", "",
    "SquadForward", "SquadHoldCover", "SquadFormUp", "", "", "", "", "", "", "", "",
};
static_assert(std::size(kVocalCodes) == kVocalKindCount, "35 vocal codes");

constexpr const char* kVoiceSets[] = {
    "UK_OFC", "UK_SGT", "GE_OFC", "RU_OFC", "RU_PAR", "RU_PARF", "UK_ROD", "GE_NEM", "US_OFC", "US_SGT",
};
static_assert(std::size(kVoiceSets) == kVoiceSetCount, "10 voice sets");

// Each name is a whole alias, hashed without voice set or zone. The second seven repeat the first
// seven with _GRM, so signal 2 is Fall_back and 9 is Fall_back_GRM.
constexpr const char* kHandSignalNames[] = {
    "Affirmative",     "Enemy_spotted",     "Fall_back",     "Hold_position",     "Move_out",
    "Need_backup",     "Negative",          "Affirmative_GRM", "Enemy_spotted_GRM", "Fall_back_GRM",
    "Hold_position_GRM", "Move_out_GRM",    "Need_backup_GRM", "Negative_GRM",
};
static_assert(std::size(kHandSignalNames) == kHandSignalCount, "14 hand signals");

// By category 0..9 (0 is no category).
constexpr NPCVocalCategoryRule kVocalRules[] = {
    {-1, 0.0f, 0.0f, false},
    {kVocalTimerGeneral, 29.97f, 359.64f, true},
    {-1, 0.0f, 239.76f, true},
    {-1, 0.0f, 0.0f, false},
    {-1, 0.0f, 239.76f, true},
    {kVocalTimer5, 0.0f, 0.0f, true},
    {kVocalTimer6, 0.0f, 0.0f, true},
    {kVocalTimer7, 0.0f, 0.0f, true},
    {-1, 0.0f, 239.76f, true},
    {-1, 0.0f, 239.76f, true},
};

constexpr uint32_t kMaskBit30 = 0x40000000u;
constexpr uint32_t kMaskBit31 = 0x80000000u;
constexpr int32_t kFirstVocalChannel = 1;
constexpr int32_t kLastVocalChannel = 26;
// The descriptor of a hand signal's vocal names voice set 8; its name is never built.
constexpr uint32_t kHandSignalVoiceSet = 8;

bool IsMultiplayerKind(int32_t kind) {
  return kind == 0 || kind == 1 || kind == 2 || kind == kVocalKindHandSignal;
}

// The cooldown a vocal of the category leaves, in ticks.
void StartCooldown(NPCVocalMan& man, int32_t category) {
  // Only these four categories leave a cooldown. Update takes the ticks off again, so a general
  // vocal blocks the next one for 3 to 5 seconds' worth of ticks.
  switch (category) {
    case kVocalGeneral:
      man.SetCooldownTimer(kVocalTimerGeneral, RandomRangeFloat(3.0f, 5.0f) * kVocalTicksPerSecond);
      return;
    case kVocalKind29:
      man.SetCooldownTimer(kVocalTimer5, RandomRangeFloat(4.0f, 6.0f) * kVocalTicksPerSecond);
      return;
    case kVocalKind32:
      man.SetCooldownTimer(kVocalTimer6, RandomRangeFloat(4.0f, 6.0f) * kVocalTicksPerSecond);
      return;
    case kVocalSquadOrder:
      man.SetCooldownTimer(kVocalTimer7, RandomRangeFloat(2.0f, 4.0f) * kVocalTicksPerSecond);
      return;
    default:
      return;
  }
}

enum class VariantLookup : uint8_t { kNotFound, kFound, kExhausted };

// Up to five lookups with the audio layer's own variant choice, until one lists a variant that
// was not played lately.
VariantLookup LookUpFreshVariant(SoundEntryPool& pool, uint32_t alias) {
  // An alias of 0 stands for a name that did not fit. kNotFound lets the caller try another alias;
  // kExhausted means that every try listed a recent variant, and then the pool still holds the
  // last of them.
  if (alias == 0) return VariantLookup::kNotFound;
  NPCVocalMan& man = NPCVocalMan_Get();
  for (int32_t i = 0; i < kVocalVariantTries; ++i) {
    pool.Empty();
    if (RQAudio_Lookup(pool, alias, true) <= 0) return VariantLookup::kNotFound;
    const RQSoundEntry* first = pool.Entries().First()->element;
    if (!man.IsRecent(first->variantId, first->variantMask)) return VariantLookup::kFound;
  }
  return VariantLookup::kExhausted;
}

// The alias of the vocal's name with or without the zone suffix; 0 when it does not fit.
uint32_t VocalNameAlias(const char* voiceSet, const char* code, int32_t zone) {
  char* buffer = SoundEvents_Tables().nameBuffer;
  // Voice set 1, kind 7 and zone 3 give UK_SGT_RLOD_Zone3; zone 0 gives UK_SGT_RLOD. The text goes
  // into the shared name buffer and replaces what was there.
  const int written = zone > 0 ? std::snprintf(buffer, kSoundNameBytes, "%s_%s_Zone%d", voiceSet, code, zone)
                               : std::snprintf(buffer, kSoundNameBytes, "%s_%s", voiceSet, code);
  // snprintf returns the length it wanted without the terminator, so a result equal to
  // kSoundNameBytes is already cut short. Hashing it would name a different alias.
  if (written < 0 || static_cast<std::size_t>(written) >= kSoundNameBytes) return 0;
  return Crc32String(buffer);
}

}  // namespace

// ---- the tables ----

const char* NPCVocal_Code(int32_t kind) { return kind >= 0 && kind < kVocalKindCount ? kVocalCodes[kind] : nullptr; }

const char* NPCVocal_VoiceSet(int32_t voiceSet) {
  return voiceSet >= 0 && voiceSet < kVoiceSetCount ? kVoiceSets[voiceSet] : nullptr;
}

const char* NPCVocal_HandSignalName(int32_t signal) {
  return signal >= 0 && signal < kHandSignalCount ? kHandSignalNames[signal] : nullptr;
}

// The flag matters only for hand signals. Unlisted kinds, even those outside the code table,
// become general vocals, so Play tests the kind itself.
int32_t NPCVocal_CategoryOfKind(int32_t kind, bool selfFlag) {
  switch (kind) {
    case 0: return kVocalHit;
    case 1: return kVocalDeath;
    case 29: return kVocalKind29;
    case 32: return kVocalKind32;
    case 24:
    case 25:
    case 26: return kVocalSquadOrder;
    case kVocalKindHandSignal: return selfFlag ? kVocalOwnSignal : kVocalOtherSignal;
    default: return kVocalGeneral;
  }
}

const NPCVocalCategoryRule& NPCVocal_Rule(int32_t category) {
  if (category < 0 || category >= static_cast<int32_t>(std::size(kVocalRules))) return kVocalRules[0];
  return kVocalRules[category];
}

// ---- the manager ----

NPCVocalMan& NPCVocalMan_Get() {
  static NPCVocalMan manager;
  return manager;
}

void NPCVocalMan_UpdateAll(float elapsedTicks) { NPCVocalMan_Get().Update(elapsedTicks); }

void NPCVocalMan::Init() {
  if (m_initialised != 0) return;
  const bool recent = m_recent.Reserve(kPoolAudio, kRecentCapacity, "NPCVocalMan::m_recentlyPlayedVocals");
  const bool active = m_active.Reserve(kPoolAudio, kActiveCapacity, "NPCVocalMan");
  m_initialised = recent && active ? 1 : 0;
}

uint32_t NPCVocalMan::NormaliseMask(uint32_t mask) {
  // Reduces a mask to at most one bit: bit 30 wins, then bit 31, then the bit of the lowest active
  // channel. With channel 3 active, 0x7 becomes 0x4 and 0x3 becomes 0; with none active the
  // channel is 27 and bit 26 is tested. The result depends on the channels active at the time of
  // the call.
  if ((mask & kMaskBit30) != 0) return kMaskBit30;
  if ((mask & kMaskBit31) != 0) return kMaskBit31;
  int32_t channel = kLastVocalChannel + 1;
  for (int32_t i = kFirstVocalChannel; i <= kLastVocalChannel; ++i) {
    if (RQAudio_IsChannelActive(i)) {
      channel = i;
      break;
    }
  }
  return mask & (1u << (channel - 1));
}

void NPCVocalMan::Drop(PoolList<NPCVocalRecord>::Node* node, bool stop) {
  // A sound that ended needs no stop.
  if (stop && node->element.ended == 0) RQAudio_StopHandle(node->element.handle);
  m_active.Erase(node);
}

int32_t NPCVocalMan::CutSpeaker(const CGameObject* speaker) {
  // A record whose speaker no longer exists also yields null, so a null argument would match all
  // such records.
  if (speaker == nullptr) return 0;
  int32_t cut = 0;
  for (auto* node = m_active.First(); node != nullptr;) {
    auto* next = m_active.Next(node);
    if (node->element.speaker.get() == speaker) {
      if (node->element.category == kVocalDialog) {
        // The dialog line is cut: its node hears that it is over.
        PoolList<RQSoundEntry*>& list = SoundEvents_Tables().scriptInstances;
        // Done before Drop, while the record still names the handle and its sound has not been
        // stopped. The first instance alone carries the message.
        list.Clear();
        RQAudio_GetInstances(node->element.handle, list);
        if (auto* first = list.First()) SoundEvents_SendScriptEndMessage(*first->element);
      }
      Drop(node, true);
      ++cut;
    }
    node = next;
  }
  return cut;
}

bool NPCVocalMan::Add(const NPCVocalRecord& record, const NPCVocalRecent* recent) {
  if (m_active.Capacity() == 0) return false;
  // Cutting first keeps one record a speaker and may free a place. A null speaker cuts nothing, so
  // several vocals without a speaker can be listed together.
  CutSpeaker(record.speaker.get());
  if (recent != nullptr && m_recent.Capacity() > 0) {
    if (m_recent.IsFull()) m_recent.Erase(m_recent.First());
    NPCVocalRecent entry = *recent;
    entry.variantMask = NormaliseMask(entry.variantMask);
    m_recent.PushBack(entry);
  }
  if (m_active.IsFull()) {
    // The first record that has ended gives way, because that cuts no sound. With none ended the
    // first record goes, the longest listed one, and its sound is stopped.
    auto* oldest = m_active.First();
    for (auto* node = m_active.First(); node != nullptr; node = m_active.Next(node)) {
      if (node->element.ended != 0) {
        oldest = node;
        break;
      }
    }
    Drop(oldest, true);
  }
  return m_active.PushBack(record);
}

bool NPCVocalMan::RemoveByHandle(uint32_t handle, bool stop) {
  for (auto* node = m_active.First(); node != nullptr; node = m_active.Next(node)) {
    if (node->element.handle != handle) continue;
    Drop(node, stop);
    return true;
  }
  return false;
}

// Unlike CutSpeaker this sends no end message for a dialog line, and the caller chooses whether
// the sound stops.
int32_t NPCVocalMan::RemoveBySpeaker(const CGameObject* speaker, bool stop) {
  if (speaker == nullptr) return 0;
  int32_t removed = 0;
  for (auto* node = m_active.First(); node != nullptr;) {
    auto* next = m_active.Next(node);
    if (node->element.speaker.get() == speaker) {
      Drop(node, stop);
      ++removed;
    }
    node = next;
  }
  return removed;
}

int32_t NPCVocalMan::CategoryOf(const CGameObject* speaker) {
  if (speaker == nullptr) return 0;
  int32_t category = 0;
  m_active.ForEach([&](const NPCVocalRecord& record) {
    if (record.speaker.get() == speaker) category = record.category;
  });
  return category;
}

bool NPCVocalMan::IsRecent(uint32_t variantId, uint32_t mask) {
  const uint32_t normalised = NormaliseMask(mask);
  bool recent = false;
  m_recent.ForEach([&](const NPCVocalRecent& entry) {
    if (entry.variantId == variantId && entry.variantMask == normalised) recent = true;
  });
  return recent;
}

void NPCVocalMan::Update(float elapsedTicks) {
  // Pausing freezes cooldowns, recent variants and holds together. The timers may fall below 0;
  // Play only tests for above 0.
  if (m_paused != 0) return;
  for (float& timer : m_timers) timer -= elapsedTicks;
  for (auto* node = m_recent.First(); node != nullptr;) {
    // With 2.5 ticks left and 1 taken per update, the entry goes in the third update and its
    // variant may be played again.
    node->element.keepTicks -= elapsedTicks;
    node = node->element.keepTicks <= 0.0f ? m_recent.Erase(node) : m_recent.Next(node);
  }
  for (auto* node = m_active.First(); node != nullptr;) {
    NPCVocalRecord& record = node->element;
    if (record.ended == 0) {
      node = m_active.Next(node);
      continue;
    }
    // The hold starts only once the sound has ended. Until it runs out the record still answers
    // CategoryOf, which keeps the speaker from starting a general vocal; a speaker that no longer
    // exists ends the hold at once.
    record.holdTicks -= elapsedTicks;
    const bool over = record.holdTicks <= 0.0f || record.speaker.get() == nullptr;
    node = over ? m_active.Erase(node) : m_active.Next(node);
  }
}

// Erases nothing: Update runs the hold, and Drop sees the mark and does not stop the sound.
void NPCVocalMan::MarkEnded(uint32_t handle) {
  m_active.ForEach([handle](NPCVocalRecord& record) {
    if (record.handle == handle) record.ended = 1;
  });
}

bool NPCVocalMan::HoldsHandle(uint32_t handle) {
  bool held = false;
  m_active.ForEach([&](const NPCVocalRecord& record) { held = held || record.handle == handle; });
  return held;
}

void NPCVocalMan::Reset() {
  m_active.Clear();
  m_recent.Clear();
}

void NPCVocalMan::Shutdown() {
  m_active.Release();
  m_recent.Release();
  m_initialised = 0;
}

// ---- the vocal event ----

NPCVocalEvent::NPCVocalEvent(const VoiceRequest& descriptor) {
  vocalKind = static_cast<int32_t>(descriptor.eventId);
  voiceSet = static_cast<int32_t>(descriptor.group);
  angle = descriptor.angle;
  distance = static_cast<float>(descriptor.distance);
  maxDistance = kDescriptorMaxDistance;
}

// Answers the handle, 0 when the back end started nothing, or kVocalRefused when a check or the
// variant lookup turned the vocal down.
uint32_t NPCVocalEvent::Play() {
  const bool handSignal = vocalKind == kVocalKindHandSignal;
  if (SoundEvents_IsMultiplayer() && !IsMultiplayerKind(vocalKind)) return kVocalRefused;
  SoundEntryPool& pool = SoundEvents_Tables().sharedPool;
  pool.Empty();
  const int32_t zone = RQAudio_GetZone();
  if (!handSignal && (NPCVocal_Code(vocalKind) == nullptr || NPCVocal_VoiceSet(voiceSet) == nullptr ||
                      zone < 0 || zone > kSoundHighestZone)) {
    return kVocalRefused;
  }

  NPCVocalMan& man = NPCVocalMan_Get();
  const int32_t category = NPCVocal_CategoryOfKind(vocalKind, word3 == 1);
  const NPCVocalCategoryRule& rule = NPCVocal_Rule(category);
  if (rule.timer >= 0 && man.CooldownTimer(rule.timer) > 0.0f) return kVocalRefused;
  if (category == kVocalGeneral && distance > maxDistance) return kVocalRefused;

  // One vocal a speaker: the categories decide which gives way.
  CGameObject* speaker = source != nullptr ? source->FollowedObject() : nullptr;
  const int32_t current = man.CategoryOf(speaker);
  if (category == kVocalGeneral) {
    // A general vocal never interrupts, not even a finished one that is still on hold.
    if (current != 0) return kVocalRefused;
  } else {
    if (category == kVocalHit && current == kVocalDialog) return kVocalRefused;
    bool replace = false;
    if (current == kVocalOwnSignal) {
      replace = category == kVocalOwnSignal;
    } else if (current == kVocalOtherSignal) {
      replace = category == kVocalOwnSignal || category == kVocalOtherSignal;
    } else if (current != 0) {
      replace = category == kVocalDeath || category == kVocalOwnSignal || category == kVocalOtherSignal;
    }
    // This cut comes before the lookup, so the old vocal ends even if the new one finds no
    // variant. Where replace stays false, the old one goes on until Add cuts it after the new
    // sound has started.
    if (replace) man.CutSpeaker(speaker);
  }

  // The signals name their alias alone.
  const bool named = category != kVocalOwnSignal && category != kVocalOtherSignal;
  const char* set = named ? NPCVocal_VoiceSet(voiceSet) : nullptr;
  const char* code = named ? NPCVocal_Code(vocalKind) : nullptr;
  auto aliasFor = [&](int32_t z) -> uint32_t {
    if (aliasOverride != 0) return aliasOverride;
    return named ? VocalNameAlias(set, code, z) : 0;
  };
  VariantLookup result = LookUpFreshVariant(pool, aliasFor(zone));
  // Only a missing alias falls back to the name without zone; when the tries found nothing but
  // recent variants, the vocal is refused instead.
  if (result == VariantLookup::kNotFound && zone > 0) result = LookUpFreshVariant(pool, aliasFor(0));
  if (result != VariantLookup::kFound) return kVocalRefused;

  const RQSoundEntry* first = pool.Entries().First()->element;
  NPCVocalRecent recent;
  recent.variantId = first->variantId;
  recent.variantMask = first->variantMask;
  recent.keepTicks = rule.keepTicks;
  pool.Entries().ForEach([&](RQSoundEntry* entry) {
    entry->SetAngle(angle);
    entry->SetDistance(distance);
    RQAudio_SetSource(*entry, source);
    entry->priority = kVocalPriority;
  });
  const uint32_t handle = RQAudio_Start(pool);
  if (handle == 0) return 0;
  const uintptr_t args[3] = {callbackArg0, callbackArg1, callbackArg2};
  // Needs the handle, so it follows the start. It and the cooldown are reached only by a sound
  // that started; a refused vocal costs no waiting time.
  SoundEvents_InstallCallback(handle, SoundEvents_Tables().sharedInstances, NPCVocalEvent_Callback,
                              kVocalCallbackMask, args);
  StartCooldown(man, category);

  NPCVocalRecord record;
  record.speaker = speaker;
  record.handle = handle;
  record.holdTicks = rule.holdTicks;
  record.category = category;
  man.Add(record, rule.listed ? &recent : nullptr);
  return handle;
}

uint32_t NPCVocalEvent::Stop(uint32_t handle) {
  NPCVocalMan_Get().RemoveByHandle(handle, true);
  return 0;
}

void NPCVocalEvent_Callback(RQSoundEntry* instance, uint32_t code) {
  if (instance != nullptr && SoundEvents_IsEndCode(code)) NPCVocalMan_Get().MarkEnded(instance->handle);
}

// ---- hand signals ----

uint32_t HandSignalSoundEvent::Play() {
  const char* name = NPCVocal_HandSignalName(signal);
  if (name == nullptr) return kNothingPlayed;
  CSoundObjectSource at(SceneRoot::GetPlayerObject(0));
  VoiceRequest descriptor;
  descriptor.eventId = kVocalKindHandSignal;
  descriptor.group = kHandSignalVoiceSet;
  NPCVocalEvent vocal(descriptor);
  vocal.SetSource(&at);
  // This flag picks between own and other signal, and the hash below replaces the built alias. The
  // speaker is player object 0 in both cases.
  vocal.word3 = selfFlag;
  vocal.aliasOverride = Crc32String(name);
  const uint32_t handle = vocal.Play();
  return handle != 0 ? handle : kNothingPlayed;
}

int32_t PlayNPCVocal(const VoiceRequest& request, CGameObject* speaker) {
  CSoundObjectSource at(speaker);
  NPCVocalEvent vocal(request);
  vocal.SetSource(&at);
  const uint32_t handle = vocal.Play();
  // Only 0 is turned into -1; any other answer of Play is passed on through the cast.
  return handle != 0 ? static_cast<int32_t>(handle) : -1;
}

uint32_t PlayHandSignalSound(int32_t signal, bool self) {
  HandSignalSoundEvent event;
  event.signal = signal;
  event.selfFlag = self ? 1 : 0;
  return event.Play();
}
