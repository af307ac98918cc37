/*
 * Setters record a value with its change bit, while a fixed pool clones entries into slots taken
 * from a free list, which Prepare must build before Add can succeed and Empty refills.
 */
#include "audio/audio_entries.h"

#include "system/pool_table.h"

void RQSoundEntry::SetLevel(float value) {
  level = value;
  changeBits |= kSoundChangeLevel;
}

void RQSoundEntry::SetDistance(float value) {
  distance = value;
  changeBits |= kSoundChangeDistance;
}

void RQSoundEntry::SetAngle(uint32_t value) {
  angle = ownAngle != 0 ? ownAngle : value;
  changeBits |= kSoundChangeAngle;
}

void RQSoundEntry::SetVolume(uint16_t value) {
  volume = value;
  changeBits |= kSoundChangeVolume;
}

SoundEntryPool::~SoundEntryPool() { Destroy(); }

void SoundEntryPool::ThreadSlots() {
  m_freeSlots = nullptr;
  for (uint32_t i = kCapacity; i-- > 0;) {
    m_slots[i].nextFree = m_freeSlots;
    m_freeSlots = &m_slots[i];
  }
}

bool SoundEntryPool::Prepare() {
  // A second call must not thread the slots again, or occupied ones would be handed out.
  if (m_prepared != 0) return true;
  if (!m_list.Reserve(kPoolAudio, kCapacity, "SoundEntryPool")) return false;
  ThreadSlots();
  m_prepared = 1;
  return true;
}

RQSoundEntry* SoundEntryPool::Add(const RQSoundEntry& entry) {
  // Checked before a slot is taken, so a refusal loses none.
  if (m_freeSlots == nullptr || m_list.IsFull()) return nullptr;
  Slot* slot = m_freeSlots;
  m_freeSlots = slot->nextFree;
  RQSoundEntry* clone = entry.CloneInto(slot->bytes);
  m_list.PushBack(clone);
  return clone;
}

void SoundEntryPool::Empty() {
  m_list.ForEach([this](RQSoundEntry* entry) {
    // A clone sits at the start of its slot.
    Slot* slot = reinterpret_cast<Slot*>(entry);
    entry->~RQSoundEntry();
    slot->nextFree = m_freeSlots;
    m_freeSlots = slot;
  });
  m_list.Clear();
}

void SoundEntryPool::Destroy() {
  // The clones live in the slots, not in the list's block, and must be destroyed while the list
  // can still be walked.
  Empty();
  m_list.Release();
  m_freeSlots = nullptr;
  m_prepared = 0;
}
