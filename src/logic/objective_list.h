#pragma once

// The mission's objective list: the current level's ten entries, each a display text, a
// started and a shown flag, a state, a position and an objective number. The objective nodes
// write it, the AI reads the states and positions, and the core reads whether every entry is
// shown when it records the mission result. Entries are numbered 1 to 10; an index outside
// that range writes nothing and reads as an unset entry. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"

constexpr int32_t kObjectiveListSize = 10;
constexpr int32_t kObjectiveTextMax = 255;

enum ObjectiveState : int32_t {
  kObjectiveUnset = 0,
  kObjectiveActive = 1,
  kObjectiveInactive = 2,
  kObjectiveComplete = 3,
};

class ObjectiveList {
 public:
  struct Entry {
    char16_t text[kObjectiveTextMax + 1];
    uint8_t textLength;
    uint8_t shown;
    uint8_t started;
  };

  // The one list, reset when first used and destroyed at program exit.
  static ObjectiveList& Instance();

  // Every entry cleared and entry 1's text the "no primary" notice; the ids stay.
  void Reset();
  // Every call counts, also one that writes an index again. A null text stores the notice
  // of a missing string; a text over 255 characters is cut at 255, never inside a pair.
  void SetEntry(int32_t index, const char16_t* text, bool started, bool shown, bool active,
                bool complete, const RQ::Vector3& position, uint32_t id);
  // A null text empties the entry's text.
  void SetText(int32_t index, const char16_t* text);
  void MarkStarted(int32_t index);
  void SetShown(int32_t index, bool shown);
  bool IsEntryShown(int32_t index) const;
  int32_t GetState(int32_t index) const;
  uint32_t GetId(int32_t index) const;
  void GetPosition(int32_t index, RQ::Vector3* out) const;
  int32_t CountShown() const;
  // Every written entry shown: the shown count equals the count of writes.
  bool AreAllComplete() const;
  // No entry carries further texts: both null.
  void GetExtraTexts(int32_t index, const char16_t** a, const char16_t** b) const;

  // The entry's text (the empty text outside the list), its length and started flag.
  const char16_t* GetText(int32_t index) const;
  uint8_t GetTextLength(int32_t index) const;
  bool IsStarted(int32_t index) const;
  int32_t Count() const { return count_; }

  // True once after each reset: the caller tells of a level with more objectives than
  // entries once per level.
  bool TakeOverflowNotice();

 private:
  ObjectiveList();
  static bool InRange(int32_t index) { return index >= 1 && index <= kObjectiveListSize; }
  static void CopyText(Entry& entry, const char16_t* text);

  Entry entries_[kObjectiveListSize];
  int32_t states_[kObjectiveListSize];
  RQ::Vector3 positions_[kObjectiveListSize];
  uint32_t ids_[kObjectiveListSize];
  int32_t count_ = 0;
  bool overflowTold_ = false;
};
