/*
 * The records form a tree: a compound points to one operator and a list of operands, and each
 * operand may point to a child operation, which can be a compound again. Plain values are read
 * from the stored bytes on each call, while references become pointers in Relocate, so Child,
 * GetOperator, Operands and Parameter give useful results after it has succeeded. The pointers
 * between records are borrowed, not owned. Limits on operands sit with the operators, since the
 * same operand list can suit one and not another.
 */
#pragma once

// What a bank's entry plays, as stored: operations (play an animation, mark a point, apply an
// operator to operands), the operators and the operands. A compound is checked against what
// its operator's task can hold when the image is walked, so that a bad bank is refused whole.

#include <cstdint>
#include <vector>

#include "anim/character_object.h"

namespace Kesta {
namespace Character {

// Adds no state; it is the common type that lets an operand's child be any kind of operation,
// while ResolveTyped refuses operators and operands in that place.
class Operation : public Object {
 protected:
  using Object::Object;
};

class Operand;

// An operator does not know its operands by itself. The compound that uses it passes them to
// Accepts once they are all resolved and non-null, so implementations may call their methods
// directly.
class Operator : public Object {
 public:
  // Checks the operator against the operands of its compound (count, kinds, indices).
  virtual bool Accepts(RelocContext& context, const std::vector<const Operand*>& operands) const = 0;

 protected:
  using Object::Object;
};

class SimpleOperand;
class WeightedOperand;
class MatrixBlendOperand;

// The As methods tell the kinds apart without a cast: each returns null here, and a concrete class
// overrides the one for its own kind. RandomOperator and MatrixBlendOperator use them to refuse
// operands that lack the data they need.
class Operand : public Object {
 public:
  bool Relocate(RelocContext& context) override;
  // Null before Relocate, and also after it when the stored reference is empty, so callers must
  // test it.
  const Operation* Child() const { return child_; }
  virtual const SimpleOperand* AsSimple() const { return nullptr; }
  virtual const WeightedOperand* AsWeighted() const { return nullptr; }
  virtual const MatrixBlendOperand* AsMatrixBlend() const { return nullptr; }

 protected:
  using Object::Object;

 private:
  const Operation* child_ = nullptr;
};

// One event record of an animation operation (its meaning belongs to the playback tasks).
struct StoredAnimEvent {
  // A byte array has no alignment needs and no padding, so its size is exactly the 12-byte stride
  // of the events.
  uint8_t bytes[12];
};

// The animation is named by hash, not by a pointer, so Relocate has no reference to resolve and
// checks the loop range alone.
class AnimationOperation final : public Operation {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::AnimationOperation";
  AnimationOperation(const ImageView& image, uint32_t offset) : Operation(image, offset) {}
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override;
  bool Relocate(RelocContext& context) override;
  // After a successful Relocate this is at most MostLoops; the two may be equal.
  uint32_t FewestLoops() const { return Field<uint32_t>(4); }
  uint32_t MostLoops() const { return Field<uint32_t>(8); }
  uint32_t AnimationHash() const { return Field<uint32_t>(16); }
  // Stored in 16 bits, so the largest size, 24 + 12 * 65535 = 786444, stays well inside 32 bits.
  uint32_t EventCount() const { return Field<uint16_t>(20); }
  // Events start at 22, straight after the count: event 1 lies at 34. Keep i below EventCount,
  // because a larger index can read the unused room of a short record or give zero bytes.
  StoredAnimEvent Event(uint32_t i) const { return Field<StoredAnimEvent>(22 + 12ull * i); }
};

// Reads no fields of its own; its type alone carries the meaning, so there is nothing to resolve.
class MessageOperation final : public Operation {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::MessageOperation";
  MessageOperation(const ImageView& image, uint32_t offset) : Operation(image, offset) {}
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 4; }
  bool Relocate(RelocContext&) override { return true; }
};

// Stored as the operand count at 4, the operator reference at 8 and the operand references from 12
// on, so 3 operands take 24 bytes.
class CompoundOperation final : public Operation {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::CompoundOperation";
  CompoundOperation(const ImageView& image, uint32_t offset) : Operation(image, offset) {}
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override;
  bool Relocate(RelocContext& context) override;
  const Operator* GetOperator() const { return operator_; }
  // In stored order, which matters because blend entries and triangle corners name operands by
  // index. After a successful Relocate the list is not empty and holds no null.
  const std::vector<const Operand*>& Operands() const { return operands_; }

 private:
  const Operator* operator_ = nullptr;
  std::vector<const Operand*> operands_;
};

// Operators without fields.
class SequenceOperator final : public Operator {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::SequenceOperator";
  // The limit is inclusive: 32 operands pass and 33 are refused.
  static constexpr uint32_t kMaxOperands = 32;
  SequenceOperator(const ImageView& image, uint32_t offset) : Operator(image, offset) {}
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 4; }
  bool Relocate(RelocContext&) override { return true; }
  bool Accepts(RelocContext& context, const std::vector<const Operand*>& operands) const override;
};

// The weights lie in the operands, not here, so Accepts requires WeightedOperand for each of them
// and bounds their sum.
class RandomOperator final : public Operator {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::RandomOperator";
  RandomOperator(const ImageView& image, uint32_t offset) : Operator(image, offset) {}
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 4; }
  bool Relocate(RelocContext&) override { return true; }
  bool Accepts(RelocContext& context, const std::vector<const Operand*>& operands) const override;
};

// An operator with parameter fields at the given offsets.
class ParameterOperator : public Operator {
 public:
  // The index is not checked; keep it below ParameterCount.
  const ParameterField& Parameter(uint32_t i) const { return parameters_[i]; }
  uint32_t ParameterCount() const { return static_cast<uint32_t>(parameters_.size()); }
  bool Relocate(RelocContext& context) override;

 protected:
  ParameterOperator(const ImageView& image, uint32_t offset, uint32_t parameterCount)
      : Operator(image, offset), parameters_(parameterCount) {}

 private:
  // The size comes from the concrete class, not from the record, and is set once at construction.
  // Relocate fills the elements in place, so references from Parameter stay valid.
  std::vector<ParameterField> parameters_;
};

class SelectionOperator final : public ParameterOperator {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::SelectionOperator";
  SelectionOperator(const ImageView& image, uint32_t offset) : ParameterOperator(image, offset, 1) {}
  const char* GetTypeName() const override { return kTypeName; }
  // The 4 leading bytes and one 20-byte parameter field.
  uint32_t StoredSize() const override { return 24; }
  bool Accepts(RelocContext& context, const std::vector<const Operand*>& operands) const override;
};

// Entries {f32, f32} after the parameter fields; one per operand.
class EntryBlendOperator : public ParameterOperator {
 public:
  // Accepts compares the entry count with the operand count first, so this bounds the entries as
  // well.
  static constexpr uint32_t kMaxOperands = 10;
  // The count lies right after the parameters: at 24 with one parameter, at 64 with three.
  uint32_t EntryCount() const { return Field<uint32_t>(entriesAt_); }
  // Entry i starts 8 * i bytes after the count word. With one parameter, entry 2 has its first
  // value at 24 + 4 + 16 = 44 and its second at 48.
  float EntryFirst(uint32_t i) const { return Field<float>(entriesAt_ + 4 + 8ull * i); }
  float EntrySecond(uint32_t i) const { return Field<float>(entriesAt_ + 8 + 8ull * i); }
  uint32_t StoredSize() const override;
  bool Accepts(RelocContext& context, const std::vector<const Operand*>& operands) const override;

 protected:
  EntryBlendOperator(const ImageView& image, uint32_t offset, uint32_t parameterCount, bool cycles)
      : ParameterOperator(image, offset, parameterCount),
        entriesAt_(4 + kParameterFieldBytes * parameterCount),
        cycles_(cycles) {}

 private:
  // Must agree with the parameter count given to ParameterOperator, or the entries would be read
  // from the wrong bytes; the constructor derives both from one argument.
  uint32_t entriesAt_;
  bool cycles_;  // the second value of each entry is a cycle length (divided by)
};

// One parameter, and the second value of an entry is not checked, because cycles is false.
class LinearBlendOperator final : public EntryBlendOperator {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::LinearBlendOperator";
  LinearBlendOperator(const ImageView& image, uint32_t offset) : EntryBlendOperator(image, offset, 1, false) {}
  const char* GetTypeName() const override { return kTypeName; }
};

// Has the same layout as LinearBlendOperator; passing true makes Accepts demand a finite second
// value above 0 in each entry.
class PhaseMatchedLinearBlendOperator final : public EntryBlendOperator {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::PhaseMatchedLinearBlendOperator";
  PhaseMatchedLinearBlendOperator(const ImageView& image, uint32_t offset)
      : EntryBlendOperator(image, offset, 1, true) {}
  const char* GetTypeName() const override { return kTypeName; }
};

// Three parameters move the entry count to 4 + 3 * 20 = 64 and the first entry to 68.
class LinearBlendExOperator final : public EntryBlendOperator {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::LinearBlendExOperator";
  LinearBlendExOperator(const ImageView& image, uint32_t offset) : EntryBlendOperator(image, offset, 3, false) {}
  const char* GetTypeName() const override { return kTypeName; }
};

// Two parameters fill bytes 4 to 43, which puts the triangle count at 44 and the triangles at 48.
// Each triangle is three 32-bit operand indices.
class MatrixBlendOperator final : public ParameterOperator {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::MatrixBlendOperator";
  static constexpr uint32_t kMaxOperands = 11;
  MatrixBlendOperator(const ImageView& image, uint32_t offset) : ParameterOperator(image, offset, 2) {}
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override;
  bool Accepts(RelocContext& context, const std::vector<const Operand*>& operands) const override;
  uint32_t TriangleCount() const { return Field<uint32_t>(44); }
  // The corner runs from 0 to 2: corner 2 of triangle 1 lies at 48 + 12 + 8 = 68. Accepts has
  // checked that the stored indices are below the operand count.
  uint32_t TriangleIndex(uint32_t triangle, int corner) const {
    return Field<uint32_t>(48 + 12ull * triangle + 4 * corner);
  }
};

// Holds nothing beyond the child reference at 4, hence 8 bytes.
class SimpleOperand final : public Operand {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::SimpleOperand";
  SimpleOperand(const ImageView& image, uint32_t offset) : Operand(image, offset) {}
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 8; }
  const SimpleOperand* AsSimple() const override { return this; }
};

// Adds a weight at 8, after the child reference. It is unsigned, and RandomOperator keeps the sum
// over a compound below 2^31.
class WeightedOperand final : public Operand {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::WeightedOperand";
  WeightedOperand(const ImageView& image, uint32_t offset) : Operand(image, offset) {}
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 12; }
  const WeightedOperand* AsWeighted() const override { return this; }
  uint32_t Weight() const { return Field<uint32_t>(8); }
};

// Adds two floats at 8 and 12, the point that MatrixBlendOperator requires of its operands.
class MatrixBlendOperand final : public Operand {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::MatrixBlendOperand";
  MatrixBlendOperand(const ImageView& image, uint32_t offset) : Operand(image, offset) {}
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 16; }
  const MatrixBlendOperand* AsMatrixBlend() const override { return this; }
  float X() const { return Field<float>(8); }
  float Y() const { return Field<float>(12); }
};

}  // namespace Character
}  // namespace Kesta
