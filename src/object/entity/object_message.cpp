/*
 * Builds object messages, sends them to groups or single ids, and tests entries for group
 * membership. The send functions fill a message on the stack, add its recipients and pass it to
 * SendEvent, so the message lives no longer than the call. The group sends need a sender with an
 * instance and report an empty target list; the single-id sends accept a null sender. The
 * membership tests fetch the Group list of an entry and come down to GroupList_Contains, which
 * handles null and empty lists.
 */
#include "object/entity/object_message.h"

#include "platform/print.h"

namespace {

// The Group list of an entry: null for a null entry or a property that holds a null list.
const FlexPropList* GroupOf(const WorldEntry* entry) {
  if (entry == nullptr) return nullptr;
  return entry->GetListProperty(kPropGroup);
}

const WorldEntry* EntryOf(const ScriptObject* object) {
  return object != nullptr ? object->m_pInstance : nullptr;
}

// Compares every id of the first list with the second, so the cost is the product of both counts.
// Empty lists give false, and the order of the arguments does not change the answer.
bool Shares(const FlexPropList* a, const FlexPropList* b) {
  if (a == nullptr || b == nullptr) return false;
  for (int32_t i = 0; i < a->count; ++i) {
    if (GroupList_Contains(b, a->ids[i])) return true;
  }
  return false;
}

// The upper half of an id is its family: 0x00120005 and 0x00120009 both give 0x0012.
uint32_t Family(uint32_t id) { return id >> 16; }

void ReportCancelled(const ScriptObject* sender) {
  const WorldEntry* entry = EntryOf(sender);
  const char* name = entry != nullptr ? entry->GetName() : nullptr;
  // The name is an argument: a name from the level data never becomes a format.
  PRINT_print(kPrintChannelGeneral, kCancelledSendFormat, name != nullptr ? name : "");
}

// The group sends read through the sender's entry to its instance.
bool HasInstance(const ScriptObject* sender) {
  const WorldEntry* entry = EntryOf(sender);
  return entry != nullptr && entry->instance != nullptr;
}

}  // namespace

CObjectMessage::CObjectMessage(uint32_t typeId, int32_t capacity, ScriptObject* sender,
                               WorldEntry* senderEntry, uintptr_t param1, uintptr_t param2)
    : CEvent(typeId, capacity),
      m_sender(sender),
      m_senderEntry(senderEntry),
      m_param1(param1),
      m_param2(param2) {}

// Delegates with a null sender, so GetExcludedReceiver answers null and no receiver is left out on
// the sender's account.
CObjectMessage::CObjectMessage(uint32_t typeId, int32_t capacity, uintptr_t param2)
    : CObjectMessage(typeId, capacity, nullptr, nullptr, 0, param2) {}

CObjectMessage::~CObjectMessage() = default;

CObjectMessage* CObjectMessage::GetObjectMessage() { return this; }
CObjectMessage* CObjectMessage::GetObjectMessageToo() { return this; }
// The second parameter doubles as the object the message is about, so a sender that puts something
// else there changes what this answers.
uintptr_t CObjectMessage::GetAssociatedObject() const { return m_param2; }

CEventReceiver* CObjectMessage::GetExcludedReceiver() const {
  // Needs the whole chain of sender, holder and installed service; if one is absent, nobody is
  // excluded.
  if (m_sender == nullptr || m_sender->m_pHolder == nullptr) return nullptr;
  const ScriptObjectServices& services = ScriptObject_Services();
  return services.holderReceiver != nullptr ? services.holderReceiver(m_sender->m_pHolder) : nullptr;
}

void Message_SendToGroup(uint32_t typeId, ScriptObject* sender, uintptr_t param1, uintptr_t param2,
                         uint32_t listHash) {
  if (!HasInstance(sender)) return;
  const WorldEntry* entry = sender->m_pInstance;
  const FlexPropList* list = entry->GetListProperty(listHash);
  // A null list ends the send silently, while an empty one is reported below. The two cases have
  // to stay apart.
  if (list == nullptr) return;
  if (list->count < 1) {
    ReportCancelled(sender);
    return;
  }
  // The capacity is the list's count, one place for each AddRecipient call that follows.
  CObjectMessage message(typeId, list->count, sender, sender->m_pInstance, param1, param2);
  for (int32_t i = 0; i < list->count; ++i) message.AddRecipient(list->ids[i]);
  SendEvent(message);
}

void Message_SendListToGroup(ScriptObject* sender, const FlexPropList* typeList,
                             const FlexPropList* targetList, uintptr_t param1, uintptr_t param2) {
  if (!HasInstance(sender)) return;
  const int32_t types = typeList != nullptr ? typeList->count : 0;
  const int32_t targets = targetList != nullptr ? targetList->count : 0;
  // Tested before the targets: with no types there is nothing to cancel, hence no diagnostic.
  if (types < 1) return;
  if (targets < 1) {
    ReportCancelled(sender);
    return;
  }
  // Type 0 is a placeholder that the send loop overwrites before each delivery. With 2 types and 3
  // targets, the one message gets 3 recipients and is sent twice.
  CObjectMessage message(0, targets, sender, sender->m_pInstance, param1, param2);
  for (int32_t i = 0; i < targets; ++i) message.AddRecipient(targetList->ids[i]);
  for (int32_t i = 0; i < types; ++i) {
    message.SetTypeId(typeList->ids[i]);
    SendEvent(message);
  }
}

void Message_SendToObject(uint32_t typeId, uint32_t recipientId, ScriptObject* sender, uintptr_t,
                          uintptr_t param1, uintptr_t param2) {
  // The sender's own entry is filled in here; callers with a different entry use
  // Message_SendToObjectEx directly.
  Message_SendToObjectEx(typeId, recipientId, sender,
                         sender != nullptr ? sender->m_pInstance : nullptr, param1, param2);
}

void Message_SendAmountToObject(uint32_t typeId, uint32_t recipientId, ScriptObject* sender,
                                int32_t amount) {
  CObjectMessage message(typeId, 1, sender, sender != nullptr ? sender->m_pInstance : nullptr, 0,
                         0);
  // The amount has to be set before SendEvent, as delivery is synchronous. Both words stay 0, so
  // the number reaches receivers through Amount alone.
  message.SetAmount(amount);
  message.AddRecipient(recipientId);
  SendEvent(message);
}

int32_t Message_SendToObjectEx(uint32_t typeId, uint32_t recipientId, ScriptObject* sender,
                               WorldEntry* senderEntry, uintptr_t param1, uintptr_t param2) {
  CObjectMessage message(typeId, 1, sender, senderEntry, param1, param2);
  message.AddRecipient(recipientId);
  SendEvent(message);
  return 0;
}

bool Group_Contains(const WorldEntry* entry, uint32_t id) {
  return GroupList_Contains(GroupOf(entry), id);
}

bool Group_ContainsFamily(const WorldEntry* entry, uint32_t id) {
  const FlexPropList* list = GroupOf(entry);
  if (list == nullptr) return false;
  for (int32_t i = 0; i < list->count; ++i) {
    // Only the upper halves are compared: a list holding 0x00120005 matches 0x00120009 although
    // the id itself is not in it.
    if (Family(list->ids[i]) == Family(id)) return true;
  }
  return false;
}

bool Group_ContainsInFamily(const WorldEntry* entry, uint32_t id, uint32_t referenceId) {
  // The family test comes first and saves the list search when the ids cannot belong together.
  if (Family(id) != Family(referenceId)) return false;
  return Group_Contains(entry, id);
}

bool Group_SharesFamilyMember(const WorldEntry* entry, const WorldEntry* other, uint32_t referenceId) {
  const FlexPropList* mine = GroupOf(entry);
  const FlexPropList* theirs = GroupOf(other);
  if (mine == nullptr || theirs == nullptr) return false;
  for (int32_t i = 0; i < mine->count; ++i) {
    // The full id must be in both lists; the reference only narrows which ids count. With
    // reference 0x00120000, a shared 0x00120005 is a match and a shared 0x00340005 is not.
    if (Family(mine->ids[i]) == Family(referenceId) && GroupList_Contains(theirs, mine->ids[i])) {
      return true;
    }
  }
  return false;
}

bool Group_SharesGroup(const WorldEntry* entry, const WorldEntry* other) {
  if (other == nullptr) return false;
  return Shares(GroupOf(entry), GroupOf(other));
}

bool Group_ObjectContains(const ScriptObject* object, uint32_t id) {
  return object != nullptr && Group_Contains(object->m_pInstance, id);
}

bool Group_ObjectsShareGroup(const ScriptObject* a, const ScriptObject* b) {
  if (a == nullptr || b == nullptr) return false;
  return Shares(GroupOf(a->m_pInstance), GroupOf(b->m_pInstance));
}

bool Group_Intersects(const FlexPropList* a, const FlexPropList* b) {
  if (a == nullptr || b == nullptr || b->count < 1) return false;
  // The arguments are swapped, so the ids of b are looked up in a; the result is the same either
  // way.
  return Shares(b, a);
}

bool GroupList_Contains(const FlexPropList* list, uint32_t id) {
  // Group tests rely on this check for null lists and for counts below 1.
  if (list == nullptr || list->count < 1) return false;
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->ids[i] == id) return true;
  }
  return false;
}

bool GroupList_ContainsId(uint32_t id, const FlexPropList* list) { return GroupList_Contains(list, id); }
