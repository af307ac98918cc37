#pragma once

// A player's context-sensitive actions: the up to 16 things the world currently offers it (a
// mounted gun to use, a charge to plant ...), each with a position, an optional facing cone and
// a priority. Each frame the player asks the list which entry it is aiming at; the objects
// concerned are told through script messages. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"
#include "object/base/weak_ref.h"
#include "object/scene/game_object.h"

class ScriptObject;

constexpr int32_t kCSAEntryTextLength = 128;
constexpr int32_t kCSAListEntries = 16;
// Kinds the notifications speak to.
constexpr uint32_t kCSAKindNotified1 = 11;
constexpr uint32_t kCSAKindNotified2 = 12;
// Script messages of the notifications.
constexpr int32_t kCSAMessageUse = 76;
constexpr int32_t kCSAMessageUseOff = 77;
constexpr int32_t kCSAMessageLost = 78;
constexpr int32_t kCSAMessageUsed = 79;
// The use notice an offering object gets when a player carries its action out.
constexpr int32_t kCSAMessageActionUsed = 75;

class CSAEntry {
 public:
  // The reset values: a free entry.
  CSAEntry();
  // The text is copied up to 128 characters (a null text: none), the rest zero-filled; the
  // target reference starts empty.
  CSAEntry(uintptr_t id, int32_t priority, const char16_t* text, uint32_t actionHash,
           uint8_t flagA, uint8_t flagB, uint32_t kind, const RQ::Vector3& position,
           const RQ::Vector3& direction, float value, ScriptObject* scriptObject);
  CSAEntry(const CSAEntry& other);
  // Every field; the target reference follows the other's target.
  CSAEntry& operator=(const CSAEntry& other);

  void Reset();
  bool IsFree() const { return id == 0; }

  // Kinds 11 and 12 only: message 76 (flag set) or 77 to the entry's script object, or to its
  // target's when it has none.
  bool NotifyUse(CGameObject* player, bool flag) const;
  // Kinds 11 and 12 only: message 78, then 79, to the entry's script object.
  bool NotifyLost(CGameObject* player) const;
  bool NotifyUsed(CGameObject* player) const;

  uintptr_t id = 0;  // the offering object's reference; 0: free
  int32_t priority = 10;
  uint32_t kind = 0;
  uint32_t actionHash = 0;
  uint8_t flagA = 1;
  uint8_t frontOnly = 0;  // flag B
  char16_t text[kCSAEntryTextLength] = {};
  CWeakRef<CGameObject> target;
  RQ::Vector3 position;
  RQ::Vector3 direction{0.0f, 1.0f, 0.0f};
  float coneAngle = 0.0f;  // the value: radians, 0 for no cone
  ScriptObject* scriptObject = nullptr;
  uint8_t removableByKind = 0;  // the kind mark
};

class CSAList {
 public:
  CSAList() = default;

  // Overwrites the entry of the same id in place, else takes the first free one (the count
  // grows); false for id 0 or a full list.
  bool Add(const CSAEntry& entry);
  // Resets the first entry with that id; false when none has it.
  bool Remove(uintptr_t id);
  // Resets every entry of the kind whose mark is set, one fewer each.
  void RemoveKind(uint32_t kind);
  // Resets all 16 entries and the count.
  void Clear();
  // The entry the eye at E facing F aims at, or null.
  CSAEntry* SelectBest(const RQ::Vector3& eye, const RQ::Vector3& facing);
  // The entry of that reference; null for 0.
  CSAEntry* Find(uintptr_t id);
  // Marks every entry of the kind, free or not.
  void MarkKind(uint32_t kind);

  int32_t Count() const { return m_count; }
  void SetCount(int32_t count) { m_count = count; }
  CSAEntry& At(int32_t index) { return m_entries[index]; }
  const CSAEntry& At(int32_t index) const { return m_entries[index]; }

 private:
  int32_t m_count = 0;
  CSAEntry m_entries[kCSAListEntries];
};
