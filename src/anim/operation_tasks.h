#pragma once

// Turning a bank entry's stored tree of operations into playback tasks, and the message task
// that marks a point in a sequence.

#include <cstdint>
#include <string>
#include <unordered_map>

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

// Instantiation expands an operation's graph into a tree: operands shared by many compounds
// are instantiated once for each. A bank is refused at load when one of its entries would make
// more tasks than this, or nest deeper, so that no entry can stall a level or exhaust the pool.
constexpr uint64_t kOperationMaxTasks = 1024;
constexpr uint32_t kOperationMaxDepth = 32;

// The most tasks one instantiation of an operation makes (a random choice or a selection
// counts its largest operand) and how deep its operations nest, each operation measured once.
class OperationMeasure {
 public:
  // False with the reason for a graph that loops back on itself or nests deeper than
  // kOperationMaxDepth; the count saturates far above kOperationMaxTasks.
  bool Measure(const Kesta::Character::Operation* operation, uint64_t* tasks, std::string* error);

 private:
  struct Extent {
    uint64_t tasks = 0;
    uint32_t height = 0;
    bool done = false;
  };
  bool Visit(const Kesta::Character::Operation* operation, uint32_t depth, Extent* out, std::string* error);
  std::unordered_map<const Kesta::Character::Operation*, Extent> known_;
};

// The draw of the random operator and of a clip's loop count: an integer in [0, n). The
// program's generator unless a test installs its own (null restores it).
using AnimRandomIndex = uint32_t (*)(uint32_t n);
void SetAnimRandomIndex(AnimRandomIndex draw);

}  // namespace PlaybackTask
