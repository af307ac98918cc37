#pragma once

// The typed objects of the animation library's relocatable images (banks, skeletons, the shared
// animation table). The stored bytes stay read-only: each stored record becomes a native object
// of its class that views those bytes and holds its resolved pointer fields itself. Builders and
// fits make the same classes over storage of their own.

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/image/image_view.h"
#include "engine/image/reloc_context.h"
#include "engine/image/serial_record.h"

namespace Kesta {
namespace Character {

// Real trees are a handful of records deep; a hostile chain stops here.
constexpr uint32_t kImageMaxDepth = 64;

// The seconds of one stored frame, and the frame of a time.
constexpr float kSecondsPerFrame = 0.033333335f;
constexpr float kFramesPerSecond = 29.999998f;
constexpr float kFrameRate = 30.0f;
inline float SecondsFromFrames(float frames) { return frames * kSecondsPerFrame; }
inline uint32_t FramesFromSeconds(float seconds) {
  const float frames = seconds * kFramesPerSecond + 0.5f;
  return frames > 0.0f ? static_cast<uint32_t>(frames) : 0u;
}

// Where a time falls among the keys of a key list.
struct KeyPosition {
  float time = 0.0f;
  uint32_t index0 = 0;
  uint32_t index1 = 0;
  float fraction = 0.0f;
};

// One joint of a pose: scale, rotation quaternion (x, y, z, w), translation (w 1).
struct JointPose {
  float scale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  float translation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};
static_assert(sizeof(JointPose) == 48, "a pose record is 12 floats");
constexpr uint32_t kPoseJoints = 64;

class Object : public SerialRecord {
 public:
  ~Object() override = default;
  virtual const char* GetTypeName() const = 0;
  // An equal object kept before, or this one (which is then kept).
  virtual Object* Intern() { return this; }
  uint32_t GetSize() const { return StoredSize(); }
  // Where the record lies in its image (0 for built objects).
  uint32_t ImageOffset() const { return offset_; }
  // The record's stored bytes (the tools write built records out with them).
  const uint8_t* RecordBytes() const { return bytes_; }

 protected:
  // A stored record: its bytes are those of the image from offset on.
  Object(const ImageView& image, uint32_t offset)
      : bytes_(image.bytes + offset), avail_(image.length - offset), offset_(offset) {}
  // A built record over its own zeroed storage.
  explicit Object(uint32_t size) : own_(size, 0), bytes_(own_.data()), avail_(size) {}

  // A stored field; 0 where the record's bytes end (the walk refuses such records first).
  template <typename T>
  T Field(uint64_t at) const {
    T value{};
    if (at <= avail_ && sizeof(T) <= avail_ - at) std::memcpy(&value, bytes_ + at, sizeof(T));
    return value;
  }
  template <typename T>
  void SetField(uint64_t at, T value) {
    if (!own_.empty() && at <= avail_ && sizeof(T) <= avail_ - at) std::memcpy(own_.data() + at, &value, sizeof(T));
  }
  const uint8_t* Bytes() const { return bytes_; }
  bool IsBuilt() const { return !own_.empty(); }

 private:
  std::vector<uint8_t> own_;
  const uint8_t* bytes_;
  std::size_t avail_;
  uint32_t offset_ = 0;
};

// Resolves a typed pointer field to an object of the class T, failing the walk when the record
// there is of another family (a quaternion channel where a scalar one belongs would write past
// its output).
template <typename T>
T* ResolveTyped(RelocContext& context, uint32_t stored, const char* what) {
  bool ok = false;
  SerialRecord* record = context.ResolvePolymorphic(stored, &ok);
  if (!ok || record == nullptr) return nullptr;
  T* typed = dynamic_cast<T*>(record);
  if (typed == nullptr) context.Fail(std::string("the ") + what + " is a record of another kind");
  return typed;
}

// A string field: the text stays where it is stored.
struct TextField {
  const char* text = nullptr;  // null for an empty field
  uint32_t length = 0;
};

// Resolves the 8-byte string field at `at` of the record at `recordOffset`.
bool ResolveTextField(RelocContext& context, const uint8_t* field, TextField* out);

// The parameter of an operator: its name, the block the tool keeps beside it, a word, and the
// reference the parameter source caches at run time (0 at load). The name is kept: clearing the
// stored name would leave every parameter nameless. The name is also the text of the Lua
// expression the parameter's owner evaluates; the cache is the compiled expression's, which
// the evaluation writes through a record the graph holds as constant.
struct ParameterField {
  TextField name;
  uint32_t blockOffset = 0;
  uint32_t blockSize = 0;
  uint32_t value = 0;
  mutable uintptr_t cachedReference = 0;
};
constexpr uint32_t kParameterFieldBytes = 20;

// Registers the 32 image classes with the serial type registry (a class already registered is
// left as it is). Made by the animation system's start-up, before any image loads.
void RegisterCharacterTypes();
// The type names of the 32 classes, in the loader table's order with AnimationOperation last.
const std::vector<const char*>& CharacterTypeNames();

// The key list the channel fits read their key times from (the tools set it).
class KeyList;
const KeyList* GetCurrentKeyList();
void SetCurrentKeyList(const KeyList* keys);

// The kept objects of every interning class are forgotten (tests).
void ClearInternLists();

namespace detail {
std::vector<Object*>& InternListOf(const char* typeName);
Object* InternInto(std::vector<Object*>& list, Object* self, bool (*equal)(const Object&, const Object&));
void ForgetInterned(std::vector<Object*>& list, const Object* self);
}  // namespace detail

// The interning of a class: the first kept object that Equals accepts, else this one.
template <typename Derived, typename Base>
class Interned : public Base {
 public:
  using Base::Base;
  ~Interned() override { detail::ForgetInterned(List(), this); }
  Object* Intern() override {
    return detail::InternInto(List(), this, [](const Object& kept, const Object& self) {
      return static_cast<const Derived&>(kept).Equals(static_cast<const Derived&>(self));
    });
  }

 private:
  static std::vector<Object*>& List() { return detail::InternListOf(Derived::kTypeName); }
};

}  // namespace Character
}  // namespace Kesta
