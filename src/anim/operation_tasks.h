#pragma once

// Turning a bank entry's stored tree of operations into playback tasks, and the message task
// that marks a point in a sequence.

#include <cstdint>

#include "anim/playback_task.h"

namespace Kesta {
namespace Character {
class Operation;
class Operand;
}  // namespace Character
}  // namespace Kesta

namespace PlaybackTask {

class MessageTask final : public Task {
 public:
  static TaskRef Create();
  TaskRef Clone() override;
  bool IsPlaying() override { return true; }
  // Notifies the context once, then shows the previous task's last pose.
  void Advance(float dt, Kesta::Character::JointPose* pose) override;
  void NotifyContext() override;
  bool IsFallback() override { return false; }
  Task* QueryNode() override { return this; }

  void SetPrevious(TaskRef previous) { previous_ = std::move(previous); }
  Task* Previous() const { return previous_.get(); }
  bool Notified() const { return notified_; }

 private:
  MessageTask() = default;
  bool notified_ = false;
  float weight_ = 0.0f;
  TaskRef previous_;
};

// The tasks of an operation (empty for none, for a blend without a task of its own, or when
// the pool is exhausted), made inside the context on top of the stack.
TaskRef InstantiateOperation(const Kesta::Character::Operation* operation);

// The draw of the random operator and of a clip's loop count: an integer in [0, n). The
// program's generator unless a test installs its own (null restores it).
using AnimRandomIndex = uint32_t (*)(uint32_t n);
void SetAnimRandomIndex(AnimRandomIndex draw);

}  // namespace PlaybackTask
