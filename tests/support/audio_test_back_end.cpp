/*
 * Stands in for the mixer so that a test can script what a sound lookup finds and read back what
 * was then asked for. Lookup fills the caller's pool and remembers the alias; Start, called next
 * with that pool, copies its entries into instances under a new handle. GetInstances,
 * GetInstanceParams and Notify then find those instances by handle. Instances are kept for the
 * back end's lifetime, as StopHandle only records the call.
 */
#include "support/audio_test_back_end.h"

#include <new>

#include "audio/sound_events.h"

namespace audiotest {

// A started instance: the entry's fields, with its fades recorded.
class RecordingBackEnd::RecordedInstance final : public RQSoundEntry {
 public:
  RecordedInstance(const RQSoundEntry& entry, RecordingBackEnd* owner) : RQSoundEntry(entry), m_owner(owner) {}
  // The copy keeps m_owner, so fades of a clone are recorded too.
  RQSoundEntry* CloneInto(void* place) const override { return new (place) RecordedInstance(*this); }
  void Fade(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override {
    m_owner->fades.push_back({handle, {a, b, c, d}});
  }
  int32_t Stop() override { return 0; }
  bool SecondEndCheck() const override { return false; }

 private:
  RecordingBackEnd* m_owner;
};

struct RecordingBackEnd::Box {
  std::unique_ptr<RQSoundEntry> entry;
};

// Defined here, where Box is complete: the header only declares it, and destroying m_instances
// needs the whole type.
RecordingBackEnd::RecordingBackEnd() = default;
RecordingBackEnd::~RecordingBackEnd() = default;

int32_t RecordingBackEnd::Lookup(SoundEntryPool& pool, uint32_t aliasHash, bool variantChoice) {
  lookups.push_back({aliasHash, variantChoice});
  m_lastAlias = aliasHash;
  int32_t listed = 0;
  auto variants = m_variants.find(aliasHash);
  if (variantChoice && variants != m_variants.end() && !variants->second.entries.empty()) {
    Variants& v = variants->second;
    // With three variants next picks 0, 1, 2 and then 0 again; a turn is used up even if the pool
    // takes no entry.
    const RQBankSoundEntry& chosen = v.entries[v.next % v.entries.size()];
    ++v.next;
    return pool.Add(chosen) != nullptr ? 1 : 0;
  }
  auto given = m_given.find(aliasHash);
  if (given != m_given.end()) {
    for (const RQBankSoundEntry& entry : given->second) listed += pool.Add(entry) != nullptr ? 1 : 0;
  } else if (listEveryAlias) {
    listed += pool.Add(RQBankSoundEntry()) != nullptr ? 1 : 0;
  }
  return listed;
}

uint32_t RecordingBackEnd::Start(SoundEntryPool& pool) {
  if (startNothing || pool.Count() == 0) return 0;
  // A start that answers 0 uses up no handle, so the first real one is 100.
  Started start{m_nextHandle++, m_lastAlias, {}};
  pool.Entries().ForEach([&](RQSoundEntry* entry) {
    // The tests list bank sounds only.
    start.entries.push_back(*static_cast<RQBankSoundEntry*>(entry));
    auto box = std::make_unique<Box>();
    box->entry = std::make_unique<RecordedInstance>(*entry, this);
    box->entry->handle = start.handle;
    m_instances.push_back(std::move(box));
  });
  starts.push_back(start);
  return start.handle;
}

void RecordingBackEnd::GetInstances(uint32_t handle, PoolList<RQSoundEntry*>& list) {
  for (const auto& box : m_instances) {
    if (box->entry->handle == handle) list.PushBack(box->entry.get());
  }
}

void RecordingBackEnd::StopHandle(uint32_t handle) { stopped.push_back(handle); }

std::vector<uint32_t> RecordingBackEnd::LookedUpAliases() const {
  std::vector<uint32_t> aliases;
  for (const LookedUp& l : lookups) aliases.push_back(l.alias);
  return aliases;
}

// Gathers the instances first, because a callback may start another sound and so grow m_instances
// during the loop.
void RecordingBackEnd::Notify(uint32_t handle, uint32_t code) {
  std::vector<RQSoundEntry*> told;
  for (const auto& box : m_instances) {
    if (box->entry->handle == handle) told.push_back(box->entry.get());
  }
  for (RQSoundEntry* instance : told) {
    if (instance->callback != nullptr && (instance->callbackMask & code) != 0) instance->callback(instance, code);
  }
}

RQSoundEntry* RecordingBackEnd::GetInstanceParams(uint32_t handle) { return Instance(handle); }

RQSoundEntry* RecordingBackEnd::Instance(uint32_t handle, int index) {
  for (const auto& box : m_instances) {
    // index drops only on a handle match, so index 1 skips the first match and answers the second.
    if (box->entry->handle == handle && index-- == 0) return box->entry.get();
  }
  return nullptr;
}

ScopedBackEnd::ScopedBackEnd(RecordingBackEnd& backEnd) {
  SoundEvents_InitAll();
  RQAudio_InstallBackEnd(&backEnd);
}

ScopedBackEnd::~ScopedBackEnd() {
  RQAudio_InstallBackEnd(nullptr);
  SoundEvents_ShutdownAll();
}

}  // namespace audiotest
