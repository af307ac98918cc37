#pragma once

// Animation banks as stored: a State (named entries, each an operation to play, a shared table
// of animations and a table of transitions between entries) and the table of animations by
// name hash. Both view their image, which its loader keeps; the walk's objects belong to them.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "anim/character_object.h"
#include "anim/character_operations.h"
#include "engine/image/image_view.h"

namespace Kesta {
namespace Character {

// The table of a bank's (or the level's) animations, sorted by ascending name hash.
class AnimationBank {
 public:
  // Walks a table that is an image of its own; null with the reason when it is damaged.
  static std::unique_ptr<AnimationBank> Relocate(const ImageView& table, std::string* error);
  // Builder side (the tools): a table of the entries {hash, object}, sorted by hash; the
  // objects stay with whoever made them.
  static std::unique_ptr<AnimationBank> Build(std::vector<std::pair<uint32_t, const Object*>> entries);

  uint32_t Count() const { return static_cast<uint32_t>(entries_.size()); }
  uint32_t HashAt(uint32_t i) const { return entries_[i].hash; }
  const Object* ObjectAt(uint32_t i) const { return entries_[i].object; }
  // The object under the hash, by halving; null when absent.
  const Object* Find(uint32_t hash) const;
  uint32_t referenceCount = 0;

 private:
  struct Entry {
    uint32_t hash;
    const Object* object;
  };
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<SerialRecord>> objects_;
};

struct BankTransition {
  uint32_t from;
  uint32_t to;
  uint32_t value;
};

class State {
 public:
  static constexpr uint32_t kMagic = 0x624F5341u;  // "ASOb"

  // Walks a bank image (the State at its start); null with the reason when it is damaged.
  static std::unique_ptr<State> Relocate(const ImageView& image, std::string* error);
  // A State made at run time: n empty entries, no tables.
  static std::unique_ptr<State> Create(uint32_t entries, uint32_t transitionCount = 0);

  uint32_t EntryCount() const { return static_cast<uint32_t>(entries_.size()); }
  const Operation* EntryOperation(uint32_t i) const { return i < entries_.size() ? entries_[i].operation : nullptr; }
  // Whether slot i holds an entry record (an empty slot has neither operation nor name).
  bool EntryPresent(uint32_t i) const { return i < entries_.size() && entries_[i].present; }
  // The stored name of entry i; null when it has none.
  const char* EntryNameAt(uint32_t i) const { return i < entries_.size() ? entries_[i].name.text : nullptr; }
  // 0 for a null or empty name, -1 for one the bank lacks (exact, case kept).
  int32_t FindEntry(const char* name) const;
  // "(unknown)" when no entry has the index.
  const char* GetEntryName(uint32_t index) const;
  const AnimationBank* SharedTable() const { return table_.get(); }
  const std::vector<BankTransition>& Transitions() const { return transitions_; }
  uint32_t TransitionCountGiven() const { return transitionCountGiven_; }
  // The address of the image (null for a State made at run time).
  const uint8_t* ImageAddress() const { return image_; }

  // Counted references (the bank array and callers hold them).
  uint32_t referenceCount = 0;

 private:
  struct Entry {
    const Operation* operation = nullptr;
    TextField name;
    bool present = false;
  };
  const uint8_t* image_ = nullptr;
  std::vector<Entry> entries_;
  std::vector<BankTransition> transitions_;
  std::map<std::string, uint32_t> entryNames_;
  std::unique_ptr<AnimationBank> table_;
  std::vector<std::unique_ptr<SerialRecord>> objects_;
  uint32_t transitionCountGiven_ = 0;
};

// A counted handle of a State; the last one deletes it (the image stays with its loader).
class StateRef {
 public:
  StateRef() = default;
  explicit StateRef(State* state) : state_(state) {
    if (state_ != nullptr) ++state_->referenceCount;
  }
  StateRef(const StateRef& other) : StateRef(other.state_) {}
  StateRef(StateRef&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
  StateRef& operator=(StateRef other) {
    std::swap(state_, other.state_);
    return *this;
  }
  ~StateRef() { Reset(); }
  void Reset() {
    if (state_ != nullptr && --state_->referenceCount == 0) delete state_;
    state_ = nullptr;
  }
  State* get() const { return state_; }
  State* operator->() const { return state_; }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  State* state_ = nullptr;
};

}  // namespace Character
}  // namespace Kesta
