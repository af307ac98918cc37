/*
 * Keeps offered actions in a fixed array of slots where id 0 means free, so adding, removing and
 * choosing are linear scans. m_count runs beside the slots and has to match the number of occupied
 * ones, because SelectBest and Find give up at once when it is below 1. Add copies the caller's
 * entry in, while SelectBest and Find hand out pointers into the array, so a later change to that
 * slot shows through them. The notification methods work on one entry and leave the list alone.
 */
#include "object/entity/csa_list.h"

#include <cmath>

#include "object/entity/world.h"

namespace {

float CSADot(const RQ::Vector3& a, const RQ::Vector3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

// From the eye to the point, of unit length unless it has none.
RQ::Vector3 CSAUnitTowards(const RQ::Vector3& from, const RQ::Vector3& to) {
  RQ::Vector3 d(to.x - from.x, to.y - from.y, to.z - from.z);
  const float length = std::sqrt(CSADot(d, d));
  // An eye exactly on the entry gives length 0, and dividing by it would produce NaN. The zero
  // vector kept instead yields alignment 0, which passes the front test but fails a cone narrower
  // than 180 degrees.
  if (length != 0.0f) d = RQ::Vector3(d.x / length, d.y / length, d.z / length);
  return d;
}

bool CSANotified(uint32_t kind) { return kind == kCSAKindNotified1 || kind == kCSAKindNotified2; }

// The player's own script object travels as the message argument, 0 for a null player. The call
// gets the address of this function's copy of the pointer, so the entry's field cannot change
// through it.
bool CSASend(ScriptObject* to, int32_t message, CGameObject* player) {
  ScriptObject* from = player != nullptr ? player->GetScriptObjectRef() : nullptr;
  return ScriptObject_SendMessage(&to, message, 0, reinterpret_cast<uintptr_t>(from));
}

}  // namespace

CSAEntry::CSAEntry() = default;

CSAEntry::CSAEntry(uintptr_t id_, int32_t priority_, const char16_t* text_, uint32_t actionHash_,
                   uint8_t flagA_, uint8_t flagB_, uint32_t kind_, const RQ::Vector3& position_,
                   const RQ::Vector3& direction_, float value_, ScriptObject* scriptObject_)
    : id(id_),
      priority(priority_),
      kind(kind_),
      actionHash(actionHash_),
      flagA(flagA_),
      frontOnly(flagB_),
      position(position_),
      direction(direction_),
      coneAngle(value_),
      scriptObject(scriptObject_) {
  if (text_ == nullptr) return;
  // A text of 128 or more characters fills the array without a terminator, so readers must also
  // stop at kCSAEntryTextLength.
  for (int32_t i = 0; i < kCSAEntryTextLength && text_[i] != u'\0'; ++i) text[i] = text_[i];
}

CSAEntry::CSAEntry(const CSAEntry& other) : CSAEntry() { *this = other; }

CSAEntry& CSAEntry::operator=(const CSAEntry& other) {
  if (this == &other) return *this;
  id = other.id;
  priority = other.priority;
  kind = other.kind;
  actionHash = other.actionHash;
  flagA = other.flagA;
  frontOnly = other.frontOnly;
  for (int32_t i = 0; i < kCSAEntryTextLength; ++i) text[i] = other.text[i];
  target = other.target.get();
  position = other.position;
  direction = other.direction;
  coneAngle = other.coneAngle;
  scriptObject = other.scriptObject;
  removableByKind = other.removableByKind;
  return *this;
}

void CSAEntry::Reset() {
  // Id 0 is what frees the slot. Text and position keep their old contents, which SelectBest skips
  // and the next Add overwrites.
  id = 0;
  priority = 10;
  kind = 0;
  actionHash = 0;
  flagA = 1;
  frontOnly = 0;
  target = nullptr;
  direction = RQ::Vector3(0.0f, 1.0f, 0.0f);
  coneAngle = 0.0f;
  scriptObject = nullptr;
  removableByKind = 0;
}

bool CSAEntry::NotifyUse(CGameObject* player, bool flag) const {
  if (!CSANotified(kind)) return false;
  ScriptObject* to = scriptObject;
  // Without a script object the offering object's own is told; the id is never taken for
  // an address.
  if (to == nullptr && target.get() != nullptr) to = target->GetScriptObjectRef();
  return CSASend(to, flag ? kCSAMessageUse : kCSAMessageUseOff, player);
}

// Unlike NotifyUse, this does not fall back to the target's script object.
bool CSAEntry::NotifyLost(CGameObject* player) const {
  return CSANotified(kind) && CSASend(scriptObject, kCSAMessageLost, player);
}

bool CSAEntry::NotifyUsed(CGameObject* player) const {
  return CSANotified(kind) && CSASend(scriptObject, kCSAMessageUsed, player);
}

bool CSAList::Add(const CSAEntry& entry) {
  if (entry.id == 0) return false;
  CSAEntry* firstFree = nullptr;
  for (CSAEntry& slot : m_entries) {
    // The scan goes on past a free slot because the same id may sit further down. With slot 0 free
    // and id 7 in slot 3, adding id 7 rewrites slot 3 and the count stays. The kind mark is
    // overwritten too, so an entry offered again must be marked again.
    if (slot.id == entry.id) {
      slot = entry;
      return true;
    }
    if (firstFree == nullptr && slot.IsFree()) firstFree = &slot;
  }
  if (firstFree == nullptr) return false;
  *firstFree = entry;
  ++m_count;
  return true;
}

bool CSAList::Remove(uintptr_t id) {
  // A free slot (id 0) is never removed: that would count the list below its entries.
  if (id == 0) return false;
  for (CSAEntry& slot : m_entries) {
    if (slot.id == id) {
      slot.Reset();
      --m_count;
      return true;
    }
  }
  return false;
}

void CSAList::RemoveKind(uint32_t kind) {
  for (CSAEntry& slot : m_entries) {
    // Both conditions must hold, so entries of the kind added since the last MarkKind survive
    // unless they arrived with the mark set.
    if (slot.kind == kind && slot.removableByKind == 1) {
      // A free slot carries no entry to count off.
      const bool listed = !slot.IsFree();
      slot.Reset();
      if (listed) --m_count;
    }
  }
}

void CSAList::Clear() {
  for (CSAEntry& slot : m_entries) slot.Reset();
  // A count left standing over sixteen free entries would never reach them again.
  m_count = 0;
}

CSAEntry* CSAList::SelectBest(const RQ::Vector3& eye, const RQ::Vector3& facing) {
  if (m_count < 1) return nullptr;
  // Starting at 11 lets priorities 0 to 10 win, including the default 10; 11 and above are never
  // chosen.
  uint32_t bestPriority = 11;
  CSAEntry* chosen = nullptr;
  for (CSAEntry& slot : m_entries) {
    if (slot.IsFree()) continue;
    const RQ::Vector3 d = CSAUnitTowards(eye, slot.position);
    const float alignment = CSADot(facing, d);
    if (slot.frontOnly != 0 && alignment < 0.0f) continue;
    // The cone angle is the full opening, hence the half. The negated product is the cosine
    // between the entry's direction, expected to be of unit length, and the way back to the eye.
    // For an angle of pi/2 the limit is about 0.707: an eye straight ahead of the entry gives 1
    // and passes, one 60 degrees aside gives 0.5 and is skipped.
    if (slot.coneAngle > 0.0f && std::cos(slot.coneAngle * 0.5f) > -CSADot(d, slot.direction)) {
      continue;
    }
    // Priorities compare unsigned: a negative one never wins.
    const uint32_t priority = static_cast<uint32_t>(slot.priority);
    // The lower number wins whatever the aim: priority 3 at alignment 0.1 beats priority 5 at
    // 0.99. Alignment only settles equal priorities, and a full tie keeps the earlier slot.
    if (priority < bestPriority) {
      chosen = &slot;
      bestPriority = priority;
    } else if (priority == bestPriority && chosen != nullptr &&
               alignment > CSADot(facing, CSAUnitTowards(eye, chosen->position))) {
      chosen = &slot;
    }
  }
  return chosen;
}

CSAEntry* CSAList::Find(uintptr_t id) {
  // Id 0 would otherwise match a free slot.
  if (id == 0 || m_count < 1) return nullptr;
  for (CSAEntry& slot : m_entries) {
    if (slot.id == id) return &slot;
  }
  return nullptr;
}

void CSAList::MarkKind(uint32_t kind) {
  for (CSAEntry& slot : m_entries) {
    if (slot.kind == kind) slot.removableByKind = 1;
  }
}
