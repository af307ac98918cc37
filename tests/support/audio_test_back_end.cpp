#include "support/audio_test_back_end.h"

#include <new>

#include "audio/sound_events.h"

namespace audiotest {

struct RecordingBackEnd::Box {
  alignas(kEntrySlotAlignment) unsigned char bytes[kEntrySlotBytes];
  RQSoundEntry* entry = nullptr;
  ~Box() {
    if (entry != nullptr) entry->~RQSoundEntry();
  }
};

RecordingBackEnd::RecordingBackEnd() = default;
RecordingBackEnd::~RecordingBackEnd() = default;

int32_t RecordingBackEnd::Lookup(SoundEntryPool& pool, uint32_t aliasHash, bool variantChoice) {
  lookups.push_back({aliasHash, variantChoice});
  m_lastAlias = aliasHash;
  int32_t listed = 0;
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
  Started start{m_nextHandle++, m_lastAlias, {}};
  pool.Entries().ForEach([&](RQSoundEntry* entry) {
    // The tests list bank sounds only.
    start.entries.push_back(*static_cast<RQBankSoundEntry*>(entry));
    auto box = std::make_unique<Box>();
    box->entry = entry->CloneInto(box->bytes);
    box->entry->handle = start.handle;
    m_instances.push_back(std::move(box));
  });
  starts.push_back(start);
  return start.handle;
}

void RecordingBackEnd::GetInstances(uint32_t handle, PoolList<RQSoundEntry*>& list) {
  for (const auto& box : m_instances) {
    if (box->entry->handle == handle) list.PushBack(box->entry);
  }
}

void RecordingBackEnd::StopHandle(uint32_t handle) { stopped.push_back(handle); }

RQSoundEntry* RecordingBackEnd::GetInstanceParams(uint32_t handle) { return Instance(handle); }

RQSoundEntry* RecordingBackEnd::Instance(uint32_t handle, int index) {
  for (const auto& box : m_instances) {
    if (box->entry->handle == handle && index-- == 0) return box->entry;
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
