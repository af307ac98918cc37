#pragma once

// Object messages: the events that one placed object sends to others, addressed by the group
// ids of a list property (Group, or a list of targets), by several message kinds to one list,
// or to a single id; and the group-membership tests that level logic, AI and game modes ask.
// Sending is synchronous. Main thread only.

#include <cstdint>

#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/event_receiver.h"
#include "object/entity/script_object.h"

class CObjectMessage : public CEvent {
 public:
  CObjectMessage(uint32_t typeId, int32_t capacity, ScriptObject* sender, WorldEntry* senderEntry,
                 uintptr_t param1, uintptr_t param2);
  // Without sender, sender entry and first parameter.
  CObjectMessage(uint32_t typeId, int32_t capacity, uintptr_t param2);
  ~CObjectMessage() override;

  CObjectMessage* GetObjectMessage() override;
  // The second downcast query: the message itself as well.
  virtual CObjectMessage* GetObjectMessageToo();
  // The object the message speaks of: the second parameter.
  uintptr_t GetAssociatedObject() const override;
  // The sender's own runtime object: the first component of its holder, if any.
  CEventReceiver* GetExcludedReceiver() const override;

  // A number the message carries beside its two words (seconds to add, a count to add, a
  // target); absent, the receiver takes its own default. The words are never read as one:
  // what some senders put there is a pointer.
  void SetAmount(int32_t amount) {
    m_amount = amount;
    m_hasAmount = true;
  }
  bool HasAmount() const { return m_hasAmount; }
  int32_t Amount() const { return m_amount; }

  ScriptObject* m_sender;
  WorldEntry* m_senderEntry;
  uintptr_t m_param1;
  uintptr_t m_param2;

 private:
  int32_t m_amount = 0;
  bool m_hasAmount = false;
};

// To every id of the sender's list property of that hash. A property present with a null list
// sends nothing; an empty or missing list cancels the send with a diagnostic on the "general"
// channel. A sender without world entry or instance sends nothing.
void Message_SendToGroup(uint32_t typeId, ScriptObject* sender, uintptr_t param1, uintptr_t param2,
                         uint32_t listHash);
// One message to the targets, delivered once per id of the type list, in order, with that
// type id. Targets empty while types are not cancels with the same diagnostic.
void Message_SendListToGroup(ScriptObject* sender, const FlexPropList* typeList,
                             const FlexPropList* targetList, uintptr_t param1, uintptr_t param2);
// To one recipient id (0: every receiver); the sender may be null. The fourth argument is not
// read.
void Message_SendToObject(uint32_t typeId, uint32_t recipientId, ScriptObject* sender,
                          uintptr_t unused, uintptr_t param1, uintptr_t param2);
// To one recipient id with no words and the amount.
void Message_SendAmountToObject(uint32_t typeId, uint32_t recipientId, ScriptObject* sender,
                                int32_t amount);
// The same with the sender's entry given; answers 0.
int32_t Message_SendToObjectEx(uint32_t typeId, uint32_t recipientId, ScriptObject* sender,
                               WorldEntry* senderEntry, uintptr_t param1, uintptr_t param2);

// The diagnostic of a cancelled send, with the sender's instance name (tests read it).
constexpr const char* kCancelledSendFormat =
    "\n\tAn object is sending a message to an empty group list.\n\tThe message has been "
    "canceled!\n\tThe object was spawned from '%s'.";

// Group tests on a world entry's Group list: a missing property reads as the empty list, a
// property present with a null list is false; a null entry is false.
bool Group_Contains(const WorldEntry* entry, uint32_t id);
// Some id with the same upper 16 bits (the same family).
bool Group_ContainsFamily(const WorldEntry* entry, uint32_t id);
// False when id and reference differ in their family; else Group_Contains.
bool Group_ContainsInFamily(const WorldEntry* entry, uint32_t id, uint32_t referenceId);
// Some id of this list in the reference's family is also in the other entry's list.
bool Group_SharesFamilyMember(const WorldEntry* entry, const WorldEntry* other, uint32_t referenceId);
bool Group_SharesGroup(const WorldEntry* entry, const WorldEntry* other);
bool Group_ObjectContains(const ScriptObject* object, uint32_t id);
bool Group_ObjectsShareGroup(const ScriptObject* a, const ScriptObject* b);
// False when either list is null or b has no ids.
bool Group_Intersects(const FlexPropList* a, const FlexPropList* b);
// False for a null list or a count below 1.
bool GroupList_Contains(const FlexPropList* list, uint32_t id);
bool GroupList_ContainsId(uint32_t id, const FlexPropList* list);
