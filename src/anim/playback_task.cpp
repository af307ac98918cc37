/*
 * Decodes stored clip events, takes task memory from the ANIM pool, and advances a task on behalf
 * of holders that may let go meanwhile.
 */
#include "anim/playback_task.h"

#include <cstring>

#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace PlaybackTask {

AnimEvent AnimEvent::FromBytes(const uint8_t* bytes) {
  AnimEvent event;
  // Low byte first: 0x34, 0x12 reads as 0x1234 on a host of either byte order.
  auto u16 = [bytes](int at) { return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)); };
  event.frame = u16(0);
  event.type = u16(2);
  event.valueLow = u16(4);
  event.valueHigh = u16(6);
  std::memcpy(event.rest, bytes + 8, 4);
  return event;
}

void* Task::operator new(std::size_t size) noexcept {
  return PoolAlloc(kPoolAnim, "PlaybackTask::Task", static_cast<int32_t>(size), 256, 16);
}

void Task::operator delete(void* block) noexcept { PoolFree(kPoolAnim, block); }

void PlaybackTask_CallAdvance(TaskRef task, float dt, Kesta::Character::JointPose* pose) {
  if (task) task->Advance(dt, pose);
}

}  // namespace PlaybackTask
