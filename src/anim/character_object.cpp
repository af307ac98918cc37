/*
 * Connects the image classes to the serial type registry and keeps the state their objects share
 * across the process. One table pairs each type name with a factory, and both registration and the
 * list of names read it, so a class added there reaches both. The intern lists, one per type name,
 * hold raw pointers and own nothing: Intern adds an object or returns an equal one, and the
 * destructor of Interned takes it out again.
 */
#include "anim/character_object.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "anim/channels.h"
#include "anim/character_data.h"
#include "anim/character_operations.h"
#include "engine/string_hash.h"

namespace Kesta {
namespace Character {

bool ResolveTextField(RelocContext& context, const uint8_t* field, TextField* out) {
  uint32_t offset = 0;
  uint32_t length = 0;
  // The field comes as raw bytes with no promised alignment, so both words are copied out.
  std::memcpy(&offset, field, 4);
  std::memcpy(&length, field + 4, 4);
  *out = TextField{};
  const Resolved text = context.ResolveString(offset, length);
  if (!text.ok) return false;
  // Offset 0 stands for empty text and leaves a null pointer and length 0. Otherwise the text
  // points into the image, whose bytes must outlive it.
  if (text.offset != 0) {
    out->text = reinterpret_cast<const char*>(context.image().bytes + text.offset);
    out->length = length;
  }
  return true;
}

namespace {

template <typename T>
class CharacterSerialType final : public SerialType {
 public:
  std::unique_ptr<SerialRecord> Create(const ImageView& image, uint32_t offset) const override {
    // Resolving the pointer fields is left to the object's Relocate.
    return std::make_unique<T>(image, offset);
  }
};

struct CharacterTypeEntry {
  const char* name;
  const SerialType* type;
};

template <typename T>
CharacterTypeEntry CharacterEntry() {
  // One static factory per class has a fixed address, which RegisterCharacterTypes compares to see
  // whether the class is already registered.
  static const CharacterSerialType<T> type;
  return CharacterTypeEntry{T::kTypeName, &type};
}

// The loader table's order, then AnimationOperation.
const std::vector<CharacterTypeEntry>& CharacterTypeTable() {
  static const std::vector<CharacterTypeEntry> table = {
      CharacterEntry<AnimationData>(),
      CharacterEntry<KeyList>(),
      CharacterEntry<F1Channel>(),
      CharacterEntry<F1Constant>(),
      CharacterEntry<F1Cubic>(),
      CharacterEntry<F1Linear>(),
      CharacterEntry<F1Quant16>(),
      CharacterEntry<F1Quant8>(),
      CharacterEntry<F3Channel>(),
      CharacterEntry<F3Constant>(),
      CharacterEntry<F4Channel>(),
      CharacterEntry<F4Constant>(),
      CharacterEntry<F4SingleAxis>(),
      CharacterEntry<F4Smallest3>(),
      CharacterEntry<F4StoreXYW>(),
      CharacterEntry<F4StoreXYZ>(),
      CharacterEntry<F4StoreXZW>(),
      CharacterEntry<F4StoreYZW>(),
      CharacterEntry<JointList>(),
      CharacterEntry<MessageOperation>(),
      CharacterEntry<CompoundOperation>(),
      CharacterEntry<SequenceOperator>(),
      CharacterEntry<RandomOperator>(),
      CharacterEntry<SelectionOperator>(),
      CharacterEntry<MatrixBlendOperator>(),
      CharacterEntry<LinearBlendOperator>(),
      CharacterEntry<LinearBlendExOperator>(),
      CharacterEntry<PhaseMatchedLinearBlendOperator>(),
      CharacterEntry<SimpleOperand>(),
      CharacterEntry<WeightedOperand>(),
      CharacterEntry<MatrixBlendOperand>(),
      CharacterEntry<AnimationOperation>(),
  };
  return table;
}

const KeyList* g_currentKeyList = nullptr;

// Kept for the whole process: objects that outlive static destruction still forget
// themselves safely.
std::map<std::string, std::vector<Object*>>& InternLists() {
  static auto* lists = new std::map<std::string, std::vector<Object*>>();
  return *lists;
}

}  // namespace

void RegisterCharacterTypes() {
  for (const CharacterTypeEntry& entry : CharacterTypeTable()) {
    if (SerialTypeRegistry::Find(HashString(entry.name)) != entry.type) SerialTypeRegistry::Register(entry.name, entry.type);
  }
}

const std::vector<const char*>& CharacterTypeNames() {
  static const std::vector<const char*> names = [] {
    std::vector<const char*> out;
    for (const CharacterTypeEntry& entry : CharacterTypeTable()) out.push_back(entry.name);
    return out;
  }();
  return names;
}

const KeyList* GetCurrentKeyList() { return g_currentKeyList; }
void SetCurrentKeyList(const KeyList* keys) { g_currentKeyList = keys; }

void ClearInternLists() {
  // Empties the lists but keeps the map's entries, so references from InternListOf stay valid. The
  // objects themselves are not deleted.
  for (auto& list : InternLists()) list.second.clear();
}

namespace detail {

// The first use of a name makes an empty list; later insertions into the map do not move it.
std::vector<Object*>& InternListOf(const char* typeName) { return InternLists()[typeName]; }

Object* InternInto(std::vector<Object*>& list, Object* self, bool (*equal)(const Object&, const Object&)) {
  for (Object* kept : list) {
    // The identity test keeps an object interned twice from getting a second entry. If A is kept
    // and an equal B arrives, A is returned and B is not added.
    if (kept == self || equal(*kept, *self)) return kept;
  }
  list.push_back(self);
  return self;
}

void ForgetInterned(std::vector<Object*>& list, const Object* self) {
  // Matches by address alone, because this runs from a destructor, when Equals can no longer be
  // called. An object that was not kept changes nothing.
  list.erase(std::remove(list.begin(), list.end(), self), list.end());
}

}  // namespace detail

}  // namespace Character
}  // namespace Kesta
