/*
 * Computes the stored sizes of operations and operators and checks their records while the image
 * is walked. A compound drives most of this: it resolves its operator, then its operands, and
 * hands the full list to the operator's Accepts, which knows the limits of its own kind. A rule
 * that one record breaks is reported through the context's Fail, whose result is passed up as the
 * failure of the walk.
 */
#include "anim/character_operations.h"

#include <cmath>
#include <string>

namespace Kesta {
namespace Character {

namespace {

// Past 32 bits the size becomes UINT32_MAX instead of wrapping: 2^30 operands need 12 + 2^32
// bytes, which would otherwise come out as 12.
uint32_t OperationClampedSize(uint64_t size) { return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size); }

}  // namespace

bool Operand::Relocate(RelocContext& context) {
  child_ = ResolveTyped<Operation>(context, Field<uint32_t>(4), "child of an operand");
  // An absent child is accepted here; a failed resolve is not.
  return !context.failed();
}

uint32_t AnimationOperation::StoredSize() const {
  const uint32_t n = EventCount();
  // The record has room for two events even when it holds fewer: 0, 1 or 2 events give 48 bytes, 3
  // give 24 + 36 = 60.
  return n <= 2 ? 48 : 24 + 12 * n;
}

bool AnimationOperation::Relocate(RelocContext& context) {
  if (FewestLoops() > MostLoops()) return context.Fail("an animation's fewest loops exceed its most");
  return true;
}

uint32_t CompoundOperation::StoredSize() const { return OperationClampedSize(12 + 4ull * Field<uint32_t>(4)); }

bool CompoundOperation::Relocate(RelocContext& context) {
  operator_ = ResolveTyped<Operator>(context, Field<uint32_t>(8), "operator of a compound");
  if (context.failed()) return false;
  if (operator_ == nullptr) return context.Fail("a compound has no operator");
  const uint32_t n = Field<uint32_t>(4);
  if (n == 0) return context.Fail("a compound has no operands");
  // Without this, relocating the same object again would append to the earlier operands.
  operands_.clear();
  operands_.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const Operand* operand = ResolveTyped<Operand>(context, Field<uint32_t>(12 + 4ull * i), "operand of a compound");
    if (context.failed()) return false;
    if (operand == nullptr) return context.Fail("a compound's operand is missing");
    operands_.push_back(operand);
  }
  // This comes last because Accepts reads the complete list and calls methods on its operands
  // without a null test.
  return operator_->Accepts(context, operands_);
}

bool SequenceOperator::Accepts(RelocContext& context, const std::vector<const Operand*>& operands) const {
  if (operands.size() > kMaxOperands) {
    return context.Fail("a sequence of " + std::to_string(operands.size()) + " operands exceeds " +
                        std::to_string(kMaxOperands));
  }
  return true;
}

bool RandomOperator::Accepts(RelocContext& context, const std::vector<const Operand*>& operands) const {
  // Summed in 64 bits: two weights of 2^31 would wrap to 0 in 32 bits and slip under the limit
  // below.
  uint64_t sum = 0;
  for (const Operand* operand : operands) {
    const WeightedOperand* weighted = operand->AsWeighted();
    if (weighted == nullptr) return context.Fail("a random choice has an operand without a weight");
    sum += weighted->Weight();
  }
  // The draw takes the sum as a signed 32-bit range.
  if (sum >= (uint64_t{1} << 31)) return context.Fail("the weights of a random choice reach 2^31");
  return true;
}

bool ParameterOperator::Relocate(RelocContext& context) {
  for (uint32_t i = 0; i < parameters_.size(); ++i) {
    // The fields follow the record's first 4 bytes and lie 20 bytes apart, so parameter 1 starts
    // at 24.
    const uint64_t at = 4 + uint64_t{kParameterFieldBytes} * i;
    ParameterField& field = parameters_[i];
    uint8_t stored[kParameterFieldBytes];
    for (uint32_t b = 0; b < kParameterFieldBytes; ++b) stored[b] = Field<uint8_t>(at + b);
    if (!ResolveTextField(context, stored, &field.name)) return false;
    std::memcpy(&field.blockOffset, stored + 8, 4);
    std::memcpy(&field.blockSize, stored + 12, 4);
    std::memcpy(&field.value, stored + 16, 4);
    field.cachedReference = 0;
    // Used as a check of the block's range and alignment; blockOffset stays an image offset and is
    // not turned into a pointer.
    if (!context.ResolveAligned(field.blockOffset, field.blockSize, 4).ok) return false;
  }
  return true;
}

// Sets no limit on the number or kind of operands; the compound has already refused an empty list.
bool SelectionOperator::Accepts(RelocContext&, const std::vector<const Operand*>&) const { return true; }

uint32_t EntryBlendOperator::StoredSize() const { return OperationClampedSize(entriesAt_ + 4 + 8ull * EntryCount()); }

bool EntryBlendOperator::Accepts(RelocContext& context, const std::vector<const Operand*>& operands) const {
  // Entries belong to operands by index, so the counts must match before the entries are read
  // below.
  if (EntryCount() != operands.size()) {
    return context.Fail("a blend of " + std::to_string(operands.size()) + " operands has " +
                        std::to_string(EntryCount()) + " entries");
  }
  if (operands.size() > kMaxOperands) {
    return context.Fail("a blend of " + std::to_string(operands.size()) + " operands exceeds " +
                        std::to_string(kMaxOperands));
  }
  if (cycles_) {
    for (uint32_t i = 0; i < EntryCount(); ++i) {
      const float cycle = EntrySecond(i);
      // The negated comparison also catches NaN, which compares false with everything; infinity is
      // left to isfinite.
      if (!(cycle > 0.0f) || !std::isfinite(cycle)) return context.Fail("a phase-matched blend has a cycle length not above 0");
    }
  }
  return true;
}

uint32_t MatrixBlendOperator::StoredSize() const { return OperationClampedSize(48 + 12ull * TriangleCount()); }

bool MatrixBlendOperator::Accepts(RelocContext& context, const std::vector<const Operand*>& operands) const {
  if (operands.size() > kMaxOperands) {
    return context.Fail("a matrix blend of " + std::to_string(operands.size()) + " operands exceeds " +
                        std::to_string(kMaxOperands));
  }
  for (const Operand* operand : operands) {
    if (operand->AsMatrixBlend() == nullptr) return context.Fail("a matrix blend has an operand without a point");
  }
  for (uint32_t t = 0; t < TriangleCount(); ++t) {
    for (int corner = 0; corner < 3; ++corner) {
      // Indices count from 0: with 4 operands, 3 is the last one accepted and 4 is refused.
      if (TriangleIndex(t, corner) >= operands.size()) {
        return context.Fail("a matrix blend's triangle names operand " + std::to_string(TriangleIndex(t, corner)) +
                            " of " + std::to_string(operands.size()));
      }
    }
  }
  return true;
}

}  // namespace Character
}  // namespace Kesta
