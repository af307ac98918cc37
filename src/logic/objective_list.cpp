/*
 * Keeps the objectives in parallel arrays: text and flags in entries_, with states_, positions_
 * and ids_ beside them under the same array index. Methods that reach an entry take a number from
 * 1, check it with InRange and subtract 1 before touching an array. The writers of text share
 * CopyText, which bounds and terminates it. count_ counts SetEntry calls rather than occupied
 * places, and both AreAllComplete and the objective node's choice of its next index build on it.
 */
#include "logic/objective_list.h"

#include <cstring>

namespace {

constexpr char16_t kNoPrimaryText[] = u"Error: No primary objective set";
// The notice of a missing string: no name stands in for it.
constexpr char16_t kMissingStringText[] = u"Error: String Table: ";
constexpr char16_t kEmptyText[] = u"";

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

ObjectiveList& ObjectiveList::Instance() {
  static ObjectiveList list;
  return list;
}

ObjectiveList::ObjectiveList() {
  // Reset leaves ids_ alone, so they have to be zeroed here once.
  for (uint32_t& id : ids_) id = 0;
  Reset();
}

void ObjectiveList::Reset() {
  count_ = 0;
  for (int32_t i = 0; i < kObjectiveListSize; ++i) {
    entries_[i].text[0] = 0;
    entries_[i].textLength = 0;
    entries_[i].shown = 0;
    entries_[i].started = 0;
    states_[i] = kObjectiveUnset;
    positions_[i] = RQ::Vector3(0.0f, 0.0f, 0.0f);
  }
  // Has to follow the loop, which would blank the text again. The state of entry 1 stays unset, so
  // GetState(1) still tells that no primary objective was written.
  CopyText(entries_[0], kNoPrimaryText);
  overflowTold_ = false;
}

void ObjectiveList::CopyText(Entry& entry, const char16_t* text) {
  int32_t length = 0;
  while (text[length] != 0 && length < kObjectiveTextMax) ++length;
  // A pair cut in two would leave half a character at the end.
  if (length == kObjectiveTextMax && IsHighSurrogate(text[length - 1]) &&
      IsLowSurrogate(text[length])) {
    // If text[254] and text[255] form a pair, 254 units are copied instead of 255. Reading
    // text[255] stays inside the string, because the loop met no terminator before it.
    --length;
  }
  std::memcpy(entry.text, text, static_cast<size_t>(length) * sizeof(char16_t));
  entry.text[length] = 0;
  // The length is at most 255, so the byte holds it unchanged.
  entry.textLength = static_cast<uint8_t>(length & 0xFF);
}

void ObjectiveList::SetEntry(int32_t index, const char16_t* text, bool started, bool shown,
                             bool active, bool complete, const RQ::Vector3& position,
                             uint32_t id) {
  if (!InRange(index)) return;
  const int32_t i = index - 1;
  CopyText(entries_[i], text != nullptr ? text : kMissingStringText);
  entries_[i].shown = shown ? 1 : 0;
  entries_[i].started = started ? 1 : 0;
  // Complete outranks active: a call with both true stores kObjectiveComplete.
  states_[i] = complete ? kObjectiveComplete : active ? kObjectiveActive : kObjectiveInactive;
  positions_[i] = position;
  ids_[i] = id;
  ++count_;
}

void ObjectiveList::SetText(int32_t index, const char16_t* text) {
  if (!InRange(index)) return;
  CopyText(entries_[index - 1], text != nullptr ? text : kEmptyText);
}

void ObjectiveList::MarkStarted(int32_t index) {
  if (InRange(index)) entries_[index - 1].started = 1;
}

void ObjectiveList::SetShown(int32_t index, bool shown) {
  if (InRange(index)) entries_[index - 1].shown = shown ? 1 : 0;
}

bool ObjectiveList::IsEntryShown(int32_t index) const {
  return InRange(index) && entries_[index - 1].shown != 0;
}

int32_t ObjectiveList::GetState(int32_t index) const {
  return InRange(index) ? states_[index - 1] : kObjectiveUnset;
}

uint32_t ObjectiveList::GetId(int32_t index) const {
  return InRange(index) ? ids_[index - 1] : 0;
}

void ObjectiveList::GetPosition(int32_t index, RQ::Vector3* out) const {
  if (out == nullptr) return;
  *out = InRange(index) ? positions_[index - 1] : RQ::Vector3(0.0f, 0.0f, 0.0f);
}

int32_t ObjectiveList::CountShown() const {
  int32_t shown = 0;
  for (const Entry& entry : entries_) shown += entry.shown != 0 ? 1 : 0;
  return shown;
}

// Looks at the shown flags, not at states_: three writes with two entries shown give false, and a
// list without writes gives true, as 0 equals 0.
bool ObjectiveList::AreAllComplete() const { return CountShown() == count_; }

void ObjectiveList::GetExtraTexts(int32_t, const char16_t** a, const char16_t** b) const {
  if (a != nullptr) *a = nullptr;
  if (b != nullptr) *b = nullptr;
}

const char16_t* ObjectiveList::GetText(int32_t index) const {
  // The pointer leads into the entry itself, so a later SetText, SetEntry or Reset changes the
  // text under a caller that kept it.
  return InRange(index) ? entries_[index - 1].text : kEmptyText;
}

uint8_t ObjectiveList::GetTextLength(int32_t index) const {
  return InRange(index) ? entries_[index - 1].textLength : 0;
}

bool ObjectiveList::IsStarted(int32_t index) const {
  return InRange(index) && entries_[index - 1].started != 0;
}

bool ObjectiveList::TakeOverflowNotice() {
  if (overflowTold_) return false;
  overflowTold_ = true;
  return true;
}
