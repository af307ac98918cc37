/*
 * Builds playback tasks from a tree of operations. InstantiateOperation tells clips, messages and
 * compounds apart; a compound goes to the builder for its operator, which calls
 * InstantiateOperation again for the children it needs. Random choices and selections are settled
 * during this build, so the finished task tree contains only the branch taken. OperationMeasure
 * walks the same tree without building it, to count tasks and to reject nesting that is too deep
 * or loops; its rules must change together with those of the builders. The random source is one
 * global shared by every build.
 */
#include "anim/operation_tasks.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "anim/anim_system.h"
#include "anim/blend_nodes.h"
#include "anim/character_operations.h"
#include "anim/playback_tasks.h"
#include "engine/math/scalar.h"
#include "engine/random.h"

namespace PlaybackTask {

namespace kc = Kesta::Character;

namespace {

uint32_t OperationProgramRandom(uint32_t n) {
  return n == 0 ? 0 : static_cast<uint32_t>(RandomRange(0, static_cast<int32_t>(n)));
}

AnimRandomIndex g_animRandomIndex = &OperationProgramRandom;

// Clamps whatever the installed source returns to [0, n - 1]: with n = 4, a draw of 4 becomes 3.
// The source is called even for n = 0, so a replacement must accept that.
uint32_t OperationDraw(uint32_t n) {
  const uint32_t r = g_animRandomIndex(n);
  return n == 0 ? 0 : (r < n ? r : n - 1);
}

// [0, n] for the loop count's spread.
uint32_t OperationLoopDraw(uint32_t n) { return OperationDraw(n + 1); }

// A single operand needs no queue and is returned as its own task; an empty list gives an empty
// queue.
TaskRef OperationSequence(const std::vector<const kc::Operand*>& operands) {
  if (operands.size() == 1) return InstantiateOperation(operands[0]->Child());
  TaskRef queueRef = Sequence::Create();
  auto* queue = static_cast<Sequence*>(queueRef.get());
  if (queue == nullptr) return queueRef;
  TaskRef before;
  for (const kc::Operand* operand : operands) {
    TaskRef task = InstantiateOperation(operand->Child());
    // A child that yields no task is skipped and `before` stays as it was, so for clip, nothing,
    // message the message's previous task is the clip.
    if (!task) continue;
    if (Task* node = task->QueryNode()) static_cast<MessageTask*>(node)->SetPrevious(before);
    // Once the queue refuses a task, the remaining operands are dropped.
    if (!queue->Append(task)) break;
    before = task;
  }
  return queueRef;
}

// Operands without a weight count as 0 and cannot be drawn while another has a weight. If all
// weights are 0, or their sum does not fit 32 bits, every operand is equally eligible and the
// weights are ignored.
TaskRef OperationRandom(const std::vector<const kc::Operand*>& operands) {
  const uint32_t n = static_cast<uint32_t>(operands.size());
  if (n == 0) return TaskRef();
  uint64_t sum = 0;
  for (const kc::Operand* operand : operands) {
    if (const kc::WeightedOperand* weighted = operand->AsWeighted()) sum += weighted->Weight();
  }
  uint32_t chosen = 0;
  if (sum > 0 && sum <= UINT32_MAX) {
    // Walks the weights, taking each off the draw until one exceeds what is left. Weights 2, 0, 3
    // with a draw of 3: 2 is taken off leaving 1, 0 changes nothing, and 3 > 1 picks operand 2.
    uint32_t r = OperationDraw(static_cast<uint32_t>(sum));
    for (uint32_t i = 0; i < n; ++i) {
      const kc::WeightedOperand* weighted = operands[i]->AsWeighted();
      const uint32_t w = weighted != nullptr ? weighted->Weight() : 0;
      if (w > r) {
        chosen = i;
        break;
      }
      r -= w;
    }
  } else {
    chosen = OperationDraw(n);
  }
  return InstantiateOperation(operands[chosen]->Child());
}

// The parameter is read once, here; a later change of its value does not switch the task already
// built.
TaskRef OperationSelection(const kc::SelectionOperator& op, const std::vector<const kc::Operand*>& operands) {
  if (operands.empty()) return TaskRef();
  const float value = ReadAnimParameter(op.Parameter(0));
  // Values from 1 up select operands 0, 1, ...; NaN converts to the least integer: operand 0.
  const int64_t index = static_cast<int64_t>(RQ::FloatToInt(value)) - 1;
  // With three operands, a value of 2 gives index 1, while 5 gives index 4, which is out of range
  // and falls back to operand 0. The 64-bit index keeps the subtraction of 1 from overflowing at
  // the least integer.
  const size_t chosen = (index < 0 || static_cast<uint64_t>(index) >= operands.size()) ? 0 : static_cast<size_t>(index);
  return InstantiateOperation(operands[chosen]->Child());
}

// An operand without a blend point is placed at (0, 0). Children that yield no task still get an
// entry, so entries stay in step with the operands.
TaskRef OperationMatrixBlend(const kc::MatrixBlendOperator& op, const std::vector<const kc::Operand*>& operands) {
  std::vector<MatrixBlend::Entry> entries;
  for (const kc::Operand* operand : operands) {
    const kc::MatrixBlendOperand* point = operand->AsMatrixBlend();
    entries.push_back({point != nullptr ? point->X() : 0.0f, point != nullptr ? point->Y() : 0.0f,
                       InstantiateOperation(operand->Child())});
  }
  return MatrixBlend::Create(op.Parameter(0), op.Parameter(1), &op, std::move(entries));
}

TaskRef OperationLinearBlendEx(const kc::LinearBlendExOperator& op, const std::vector<const kc::Operand*>& operands) {
  std::vector<LinearBlendEx::Entry> entries;
  for (uint32_t i = 0; i < operands.size(); ++i) {
    const float second = op.EntrySecond(i);
    uint32_t kept = 0;
    // Copies the bits of the float rather than converting its value: 1.0 is kept as 0x3F800000,
    // not as 1.
    std::memcpy(&kept, &second, 4);
    entries.push_back({op.EntryFirst(i), kept, InstantiateOperation(operands[i]->Child())});
  }
  return LinearBlendEx::Create(op.Parameter(0), op.Parameter(1), op.Parameter(2), std::move(entries));
}

TaskRef OperationPhaseMatched(const kc::PhaseMatchedLinearBlendOperator& op,
                              const std::vector<const kc::Operand*>& operands) {
  std::vector<PhaseMatchedLinearBlend::Entry> entries;
  for (uint32_t i = 0; i < operands.size(); ++i) {
    entries.push_back({op.EntryFirst(i), op.EntrySecond(i), 0.0f, InstantiateOperation(operands[i]->Child())});
  }
  return PhaseMatchedLinearBlend::Create(op.Parameter(0), std::move(entries));
}

TaskRef OperationCompound(const kc::CompoundOperation& compound) {
  const kc::Operator* op = compound.GetOperator();
  const std::vector<const kc::Operand*>& operands = compound.Operands();
  if (op == nullptr) return TaskRef();
  if (dynamic_cast<const kc::SequenceOperator*>(op) != nullptr) return OperationSequence(operands);
  if (dynamic_cast<const kc::RandomOperator*>(op) != nullptr) return OperationRandom(operands);
  if (const auto* s = dynamic_cast<const kc::SelectionOperator*>(op)) return OperationSelection(*s, operands);
  if (const auto* m = dynamic_cast<const kc::MatrixBlendOperator*>(op)) return OperationMatrixBlend(*m, operands);
  if (const auto* l = dynamic_cast<const kc::LinearBlendExOperator*>(op)) return OperationLinearBlendEx(*l, operands);
  if (const auto* p = dynamic_cast<const kc::PhaseMatchedLinearBlendOperator*>(op)) return OperationPhaseMatched(*p, operands);
  // The plain linear blend has no task: a bank that uses it plays nothing there.
  return TaskRef();
}

// Far above kOperationMaxTasks, far below overflow: a product of nesting saturates here.
constexpr uint64_t kOperationTaskCeiling = uint64_t{1} << 40;

// Both inputs are already at or below the ceiling, so the addition cannot wrap before min cuts it.
uint64_t OperationTaskSum(uint64_t a, uint64_t b) { return std::min(a + b, kOperationTaskCeiling); }

}  // namespace

// `tasks` is written only on success. A null operation succeeds with 0 tasks.
bool OperationMeasure::Measure(const kc::Operation* operation, uint64_t* tasks, std::string* error) {
  Extent extent;
  if (!Visit(operation, 1, &extent, error)) return false;
  *tasks = extent.tasks;
  return true;
}

// Mirrors InstantiateOperation: a clip or a message is one task; a sequence of one operand is
// its child; a sequence or a blend is one node over all its children; a random choice or a
// selection is one of its children; the plain linear blend makes nothing.
bool OperationMeasure::Visit(const kc::Operation* operation, uint32_t depth, Extent* out, std::string* error) {
  *out = Extent{0, 0, true};
  if (operation == nullptr) return true;
  if (depth > kOperationMaxDepth) {
    *error = "its operations nest deeper than " + std::to_string(kOperationMaxDepth);
    return false;
  }
  const auto known = known_.find(operation);
  if (known != known_.end()) {
    // An entry that is known but not done belongs to an operation whose children are still being
    // visited, so meeting it again means it contains itself.
    if (!known->second.done) {
      *error = "its operations loop back on themselves";
      return false;
    }
    // A shared operation is not walked twice, but it may now sit deeper than before. At depth 5
    // with a height of 3 it fills levels 5 to 7, and 5 - 1 + 3 = 7 is what gets compared.
    if (depth - 1 + known->second.height > kOperationMaxDepth) {
      *error = "its operations nest deeper than " + std::to_string(kOperationMaxDepth);
      return false;
    }
    *out = known->second;
    return true;
  }
  // Must be entered before the children are visited; without this mark a loop would recurse until
  // the depth limit and be reported as deep nesting.
  known_[operation] = Extent{};
  Extent result{1, 1, true};
  if (const auto* compound = dynamic_cast<const kc::CompoundOperation*>(operation)) {
    const kc::Operator* op = compound->GetOperator();
    const bool oneChild = dynamic_cast<const kc::RandomOperator*>(op) != nullptr ||
                          dynamic_cast<const kc::SelectionOperator*>(op) != nullptr ||
                          (dynamic_cast<const kc::SequenceOperator*>(op) != nullptr && compound->Operands().size() == 1);
    const bool nothing = op == nullptr || dynamic_cast<const kc::LinearBlendOperator*>(op) != nullptr;
    uint64_t sum = 0;
    uint64_t largest = 0;
    uint32_t height = 0;
    // Children of an operator that makes nothing are never built, so they are not visited and
    // neither their depth nor a loop among them counts.
    if (!nothing) {
      for (const kc::Operand* operand : compound->Operands()) {
        Extent child;
        if (!Visit(operand->Child(), depth + 1, &child, error)) return false;
        sum = OperationTaskSum(sum, child.tasks);
        largest = std::max(largest, child.tasks);
        height = std::max(height, child.height);
      }
    }
    // The branch is not known yet, so a choice counts its largest child. Children of 3 and 5 tasks
    // give 5 for a random choice, but 1 + 8 = 9 for a sequence or a blend.
    result.tasks = nothing ? 0 : oneChild ? largest : OperationTaskSum(1, sum);
    result.height = height + 1;
  }
  known_[operation] = result;
  *out = result;
  return true;
}

// Null puts the built-in source back. The change affects every build that follows, including loop
// counts of clips.
void SetAnimRandomIndex(AnimRandomIndex draw) { g_animRandomIndex = draw != nullptr ? draw : &OperationProgramRandom; }

TaskRef InstantiateOperation(const kc::Operation* operation) {
  if (operation == nullptr) return TaskRef();
  if (const auto* clip = dynamic_cast<const kc::AnimationOperation*>(operation)) {
    return InstantiateAnimationOperation(*clip, &OperationLoopDraw);
  }
  if (dynamic_cast<const kc::MessageOperation*>(operation) != nullptr) return MessageTask::Create();
  if (const auto* compound = dynamic_cast<const kc::CompoundOperation*>(operation)) return OperationCompound(*compound);
  return TaskRef();
}

// ---- MessageTask ----

TaskRef MessageTask::Create() { return TaskRef(new MessageTask()); }

// The notified mark is copied too, so a clone of a message that has already been sent does not
// send it again. The chain of previous tasks is cloned along with it.
TaskRef MessageTask::Clone() {
  MessageTask* copy = new MessageTask();
  if (copy == nullptr) return TaskRef();
  TaskRef out(copy);
  copy->CopyTaskFields(*this);
  copy->notified_ = notified_;
  copy->weight_ = weight_;
  if (previous_) {
    TaskRef clone = previous_->Clone();
    // A task that does not copy (a clip) is shared instead.
    copy->previous_ = clone ? clone : previous_;
  }
  return out;
}

void MessageTask::NotifyContext() {
  if (notified_) return;
  // Set before the base call, so a notification that leads back here returns at once.
  notified_ = true;
  Task::NotifyContext();
}

// The message goes out on the first call even without a pose. The previous task is advanced by 0
// instead of the frame time, which fills the pose without moving that task on; a weight above 10
// leaves the pose alone.
void MessageTask::Advance(float, kc::JointPose* pose) {
  NotifyContext();
  if (pose != nullptr && previous_ && weight_ <= 10.0f) PlaybackTask_CallAdvance(previous_, 0.0f, pose);
}

}  // namespace PlaybackTask

// Each call builds new tasks and draws again, so the same pair of hashes can give different clips
// when the entry holds a random choice. A null entry comes back as an empty reference.
PlaybackTask::TaskRef AnimSystem::FindAnimation(uint32_t setHash, uint32_t entryHash) const {
  return PlaybackTask::InstantiateOperation(FindEntry(setHash, entryHash));
}
