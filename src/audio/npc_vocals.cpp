#include "audio/npc_vocals.h"

#include "audio/audio_system.h"
#include "system/pool_table.h"

NPCVocalMan& NPCVocalMan_Get() {
  static NPCVocalMan manager;
  return manager;
}

void NPCVocalMan::Init() {
  if (m_initialised != 0) return;
  const bool recent = m_recent.Reserve(kPoolAudio, kRecentCapacity, "NPCVocalMan::m_recentlyPlayedVocals");
  const bool active = m_active.Reserve(kPoolAudio, kActiveCapacity, "NPCVocalMan");
  m_initialised = recent && active ? 1 : 0;
}

bool NPCVocalMan::Add(const NPCVocalRecord& record, const NPCVocalRecent* recent) {
  if (m_active.IsFull() || (recent != nullptr && m_recent.IsFull())) return false;
  m_active.PushBack(record);
  if (recent != nullptr) m_recent.PushBack(*recent);
  return true;
}

bool NPCVocalMan::RemoveByHandle(uint32_t handle, bool stop) {
  for (auto* node = m_active.First(); node != nullptr; node = m_active.Next(node)) {
    if (node->element.handle != handle) continue;
    if (stop) RQAudio_StopHandle(handle);
    m_active.Erase(node);
    return true;
  }
  return false;
}

bool NPCVocalMan::HoldsHandle(uint32_t handle) {
  for (auto* node = m_active.First(); node != nullptr; node = m_active.Next(node)) {
    if (node->element.handle == handle) return true;
  }
  return false;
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

uint32_t NPCVocalEvent::Play() {
  SoundEvents_Tables().sharedPool.Empty();
  return kVocalRefused;
}

uint32_t NPCVocalEvent::Stop(uint32_t handle) {
  NPCVocalMan_Get().RemoveByHandle(handle, true);
  return 0;
}

uint32_t MovementSoundEvent::Play() {
  SoundEvents_Tables().sharedPool.Empty();
  return 0;
}
