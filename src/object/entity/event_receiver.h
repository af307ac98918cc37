#pragma once

// Entities talk through events without knowing each other: a receiver subscribes under the
// ids of the groups its placed object belongs to (or id 0 when it has none), and SendEvent
// delivers an event at once to every receiver subscribed under one of its recipient ids, each
// receiver once. Main thread only.

#include <cstdint>
#include <functional>
#include <map>

#include "object/entity/message.h"

class CEvent;
class ScriptObject;

class CEventReceiver {
 public:
  CEventReceiver() = default;
  // A copy is a receiver of its own: never collected, subscribed nowhere.
  CEventReceiver(const CEventReceiver&) : CEventReceiver() {}
  CEventReceiver& operator=(const CEventReceiver&) { return *this; }
  // Takes the receiver out of every delivery in progress and out of the subscription table,
  // so that neither a running send nor a later one calls a dead receiver.
  virtual ~CEventReceiver();

  virtual void HandleEvent(const CMessage& message) = 0;
  virtual const char* GetName() const;
  // The script object of the placed object this receiver speaks for; null here.
  virtual ScriptObject* GetInstance() const;
  // The ids of the instance's group list; none without an instance or a list.
  virtual int32_t GetSubscriptionCount() const;
  virtual uint32_t GetSubscriptionId(int32_t index) const;

  // The serial of the last send that collected this receiver (0: none yet).
  uint64_t SendSerial() const { return m_sendSerial; }
  // Entries of the subscription table that name this receiver.
  int32_t SubscriptionEntries() const { return m_subscriptionEntries; }

 private:
  friend void SendEvent(CEvent& event);
  friend void SubscribeEvent(CEventReceiver* receiver);
  friend void UnsubscribeAll(CEventReceiver* receiver);
  friend void ClearAllSubscriptions();

  // 64 bits: a 32-bit serial wraps to 0 within weeks of sends, and that send would skip
  // every receiver never collected before.
  uint64_t m_sendSerial = 0;
  int32_t m_subscriptionEntries = 0;
};

// An event: a type id and the ids of the groups it goes to (0: everybody).
class CEvent : public CMessage {
 public:
  static constexpr int32_t kInlineRecipients = 8;

  // Capacity 0 makes a broadcast: the single recipient 0. Above 8 the ids go to the heap.
  CEvent(uint32_t typeId, int32_t capacity);
  // The copy's ids live in its own storage.
  CEvent(const CEvent& other);
  CEvent& operator=(const CEvent& other);
  ~CEvent() override;

  uint32_t GetTypeId() const override;
  virtual void SetTypeId(uint32_t typeId);
  virtual int32_t GetRecipientCount() const;
  // 0 outside the ids held.
  virtual uint32_t GetRecipient(int32_t index) const;
  // The receiver that a send must skip: the sender's own runtime object. None for a plain
  // event; object messages name their sender's.
  virtual CEventReceiver* GetExcludedReceiver() const;

  // Appends the id unless it is held already. Past the capacity the array grows.
  void AddRecipient(uint32_t id);
  int32_t Capacity() const { return m_capacity; }
  bool HoldsRecipientsInline() const { return m_pRecipients == m_inlineRecipients; }

 private:
  void CopyRecipientsFrom(const CEvent& other);
  void FreeHeapRecipients();

  uint32_t m_typeId;
  int32_t m_count = 0;
  int32_t m_capacity = 0;
  uint32_t* m_pRecipients;
  uint32_t m_inlineRecipients[kInlineRecipients] = {};
};

// The process-wide subscription table: by ascending id, in order of subscription within one.
using EventSubscriptionTable = std::multimap<uint32_t, CEventReceiver*>;
const EventSubscriptionTable& GetEventSubscriptions();

// Delivers the event now, on this thread; handlers may send again (delivered completely before
// the outer send goes on) and may destroy receivers (a destroyed one is skipped). A send nested
// more than 32 deep is dropped (a loop in the level's wiring), with one warning a level.
void SendEvent(CEvent& event);
// Enters the receiver under each id of its group list, or once under id 0 without one. No
// check against entries already present.
void SubscribeEvent(CEventReceiver* receiver);
void UnsubscribeAll(CEventReceiver* receiver);
// Empties the table (level unload); the next level warns of a nesting loop again.
void ClearAllSubscriptions();

// Calls the function with the instance of every receiver under the id (of every entry for id
// 0), in table order, once per entry. The instances are collected first: the function may
// subscribe and unsubscribe.
void ForEachSubscriber(uint32_t id, const std::function<void(ScriptObject*)>& function);

class CSubscriberVisitor {
 public:
  virtual ~CSubscriberVisitor();
  virtual void Visit(ScriptObject* instance) = 0;
};
void VisitSubscribers(uint32_t id, CSubscriberVisitor& visitor);

// The ids of a script object's group list (name hash 0xAC016BC1 on its world entry).
struct GroupIdList {
  const uint32_t* ids = nullptr;
  int32_t count = 0;
};
GroupIdList GetInstanceGroupList(const ScriptObject* instance);

// The last send's serial; tests set it to reach the 32-bit limit.
uint64_t GetEventSendSerial();
void SetEventSendSerial(uint64_t serial);

// Receivers held by a list that is being delivered: a delivery list, or the expiry list of a
// timer pass. The lists stand on one chain, innermost first; a receiver's destructor nulls its
// entries in every list of the chain. Shared with the timers.
struct EventDeliveryList {
  int32_t count;
  EventDeliveryList* next;
  CEventReceiver** Entries() { return reinterpret_cast<CEventReceiver**>(this + 1); }
};
// The block size of a list of that many entries plus extra bytes after them; 0 when it does
// not fit a pool request.
int32_t EventDeliveryListBytes(std::size_t entries, std::size_t extraPerEntry);
void PushEventListInFlight(EventDeliveryList* list);
// Unlinks the list, which must be the head of the chain.
void PopEventListInFlight(EventDeliveryList* list);
// Lists being delivered (0 between sends).
int32_t EventListsInFlight();
