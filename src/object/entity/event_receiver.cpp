/*
 * Keeps a table from group ids to receivers and delivers events through it in two phases.
 * SendEvent first copies the matching receivers into a pool block, then calls their handlers from
 * that block, so handlers may change the table. While handlers run, the block stands on a chain
 * that receiver destructors search, which is how a destroyed receiver drops out of the sends in
 * progress. A serial raised for each send keeps a receiver that matches several ids from being
 * called twice. Receivers also count their own table entries, and the functions that change the
 * table keep that count in step.
 */
#include "object/entity/event_receiver.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "object/data/world_entry.h"
#include "object/entity/script_object.h"
#include "platform/print.h"
#include "system/memory_manager.h"

namespace {

// Never destroyed: receivers that outlive static destruction still find it.
EventSubscriptionTable& Table() {
  static auto* table = new EventSubscriptionTable();
  return *table;
}

EventDeliveryList* gEventListsInFlight = nullptr;
uint64_t gEventSendSerial = 0;

constexpr const char* kEventListTag = "EventList";

// Sends nest when a handler sends again. Level data can wire nodes into a loop (a dispatcher
// sending to one that sends back): past this depth a send is dropped rather than overflow the
// stack, with one warning until the level's subscriptions are cleared.
constexpr int32_t kMaxSendDepth = 32;
int32_t gSendDepth = 0;
bool gSendDepthWarned = false;

void Insert(uint32_t id, CEventReceiver* receiver, int32_t& entries) {
  Table().emplace(id, receiver);  // after the entries of the same id
  ++entries;
}

template <typename Collect>
void WalkSubscribers(uint32_t id, Collect collect) {
  // Id 0 walks the whole table, not just the entries under 0, so a receiver in three groups is
  // passed three times. The callback must not change the table, since the walk holds live
  // iterators.
  const EventSubscriptionTable& table = Table();
  if (id == 0) {
    for (const auto& entry : table) collect(entry.second);
    return;
  }
  const auto range = table.equal_range(id);
  for (auto it = range.first; it != range.second; ++it) collect(it->second);
}

std::vector<ScriptObject*> CollectInstances(uint32_t id) {
  // Holds one element per entry, so repeats are possible, and null for a receiver without an
  // instance.
  std::vector<ScriptObject*> instances;
  WalkSubscribers(id, [&](CEventReceiver* r) { instances.push_back(r->GetInstance()); });
  return instances;
}

}  // namespace

// ---- receiver ----

CEventReceiver::~CEventReceiver() {
  // The whole chain is searched, not just its head: when sends nest, the outer ones still have
  // entries to deliver.
  for (EventDeliveryList* list = gEventListsInFlight; list != nullptr; list = list->next) {
    CEventReceiver** entries = list->Entries();
    for (int32_t i = 0; i < list->count; ++i) {
      if (entries[i] == this) entries[i] = nullptr;
    }
  }
  // UnsubscribeAll finds entries by pointer. Looking them up by group id would fail here, because
  // the derived part is gone and GetInstance already answers null.
  if (m_subscriptionEntries > 0) UnsubscribeAll(this);
}

const char* CEventReceiver::GetName() const { return "n/a"; }
ScriptObject* CEventReceiver::GetInstance() const { return nullptr; }

int32_t CEventReceiver::GetSubscriptionCount() const {
  const ScriptObject* instance = GetInstance();
  if (instance == nullptr) return 0;
  return std::max(GetInstanceGroupList(instance).count, 0);
}

uint32_t CEventReceiver::GetSubscriptionId(int32_t index) const {
  const ScriptObject* instance = GetInstance();
  if (instance == nullptr) return 0;
  const GroupIdList list = GetInstanceGroupList(instance);
  // The 0 returned here is also the id of receivers without groups, so callers stay below
  // GetSubscriptionCount.
  if (list.ids == nullptr || index < 0 || index >= list.count) return 0;
  return list.ids[index];
}

// The Group list of the instance's world entry; none without entry, list or ids.
GroupIdList GetInstanceGroupList(const ScriptObject* instance) {
  if (instance == nullptr || instance->m_pInstance == nullptr) return {};
  const FlexPropList* list = instance->m_pInstance->GetListProperty(kPropGroup);
  if (list == nullptr || list->ids == nullptr || list->count < 1) return {};
  return {list->ids, list->count};
}

// ---- event ----

CEvent::CEvent(uint32_t typeId, int32_t capacity)
    : m_typeId(typeId), m_pRecipients(m_inlineRecipients) {
  // The 0 counts as a held recipient. AddRecipient(5) afterwards gives {0, 5}, which SendEvent
  // still treats as a broadcast.
  if (capacity == 0) {
    m_capacity = 1;
    m_count = 1;
    m_inlineRecipients[0] = 0;
  } else if (capacity > kInlineRecipients) {
    // The new array is not initialised; m_count stays 0 and GetRecipient checks against it, so
    // unset slots are not read.
    m_capacity = capacity;
    m_pRecipients = new uint32_t[static_cast<std::size_t>(capacity)];
  } else {
    // A negative capacity gets the inline room like a small one.
    m_capacity = std::max(capacity, 1);
  }
}

CEvent::CEvent(const CEvent& other)
    : CMessage(other), m_typeId(other.m_typeId), m_pRecipients(m_inlineRecipients) {
  CopyRecipientsFrom(other);
}

CEvent& CEvent::operator=(const CEvent& other) {
  // Without this check a self-assignment would free the heap ids before copying them.
  if (this == &other) return *this;
  m_typeId = other.m_typeId;
  FreeHeapRecipients();
  CopyRecipientsFrom(other);
  return *this;
}

CEvent::~CEvent() {
  FreeHeapRecipients();
  m_pRecipients = nullptr;
  m_count = 0;
}

// Overwrites m_pRecipients without freeing it, so a heap array must have been released before the
// call.
void CEvent::CopyRecipientsFrom(const CEvent& other) {
  m_count = other.m_count;
  m_capacity = other.m_capacity;
  // The copy keeps the capacity as well as the ids: a source with room for 10 that holds 2 gets a
  // heap array of 10 again.
  if (other.m_count > kInlineRecipients || other.m_capacity > kInlineRecipients) {
    m_pRecipients = new uint32_t[static_cast<std::size_t>(m_capacity)];
  } else {
    m_pRecipients = m_inlineRecipients;
  }
  if (m_count > 0) {
    std::memcpy(m_pRecipients, other.m_pRecipients,
                static_cast<std::size_t>(m_count) * sizeof(uint32_t));
  }
}

void CEvent::FreeHeapRecipients() {
  if (m_pRecipients != m_inlineRecipients) delete[] m_pRecipients;
  // Pointing back at the inline array makes a second call harmless. Count and capacity are left
  // for the caller to set.
  m_pRecipients = m_inlineRecipients;
}

uint32_t CEvent::GetTypeId() const { return m_typeId; }
void CEvent::SetTypeId(uint32_t typeId) { m_typeId = typeId; }
int32_t CEvent::GetRecipientCount() const { return m_count; }

uint32_t CEvent::GetRecipient(int32_t index) const {
  if (index < 0 || index >= m_count) return 0;
  return m_pRecipients[index];
}

CEventReceiver* CEvent::GetExcludedReceiver() const { return nullptr; }

void CEvent::AddRecipient(uint32_t id) {
  if (m_count > 0 && std::find(m_pRecipients, m_pRecipients + m_count, id) !=
                         m_pRecipients + m_count) {
    return;
  }
  if (m_count >= m_capacity) {
    // Callers are meant to stay within the capacity they asked for; one that does not gets
    // more room rather than a write past the array.
    if (HoldsRecipientsInline() && m_count < kInlineRecipients) {
      // The inline array has 8 slots whatever was asked for: with capacity 3, the fourth id only
      // raises the capacity to 8.
      m_capacity = kInlineRecipients;
    } else {
      // A full inline array moves to 16 heap slots; a full heap array of 10 grows to 20.
      const int32_t grown = std::max(m_capacity * 2, 2 * kInlineRecipients);
      auto* array = new uint32_t[static_cast<std::size_t>(grown)];
      std::memcpy(array, m_pRecipients, static_cast<std::size_t>(m_count) * sizeof(uint32_t));
      // Only after the copy, which still reads the old array.
      FreeHeapRecipients();
      m_pRecipients = array;
      m_capacity = grown;
    }
  }
  m_pRecipients[m_count++] = id;
}

// ---- subscriptions ----

const EventSubscriptionTable& GetEventSubscriptions() { return Table(); }

void SubscribeEvent(CEventReceiver* receiver) {
  if (receiver == nullptr) return;
  const int32_t n = receiver->GetSubscriptionCount();
  if (n < 1) {
    Insert(0, receiver, receiver->m_subscriptionEntries);
    return;
  }
  // A group list of 5 and 9 makes two entries for the same receiver. An event to both ids meets it
  // twice, and the serial in SendEvent keeps the first meeting only.
  for (int32_t i = 0; i < n; ++i) {
    Insert(receiver->GetSubscriptionId(i), receiver, receiver->m_subscriptionEntries);
  }
}

void UnsubscribeAll(CEventReceiver* receiver) {
  if (receiver == nullptr || receiver->m_subscriptionEntries == 0) return;
  EventSubscriptionTable& table = Table();
  // The receiver's own count ends the walk as soon as its last entry is gone, so it has to match
  // the table exactly.
  for (auto it = table.begin(); it != table.end() && receiver->m_subscriptionEntries > 0;) {
    if (it->second == receiver) {
      it = table.erase(it);
      --receiver->m_subscriptionEntries;
    } else {
      ++it;
    }
  }
}

void ClearAllSubscriptions() {
  gSendDepthWarned = false;
  EventSubscriptionTable& table = Table();
  // Reset while the table still leads to the receivers. A stale count would make their destructors
  // search for entries that no longer exist.
  for (auto& entry : table) entry.second->m_subscriptionEntries = 0;
  table.clear();
}

void ForEachSubscriber(uint32_t id, const std::function<void(ScriptObject*)>& function) {
  for (ScriptObject* instance : CollectInstances(id)) function(instance);
}

CSubscriberVisitor::~CSubscriberVisitor() = default;

void VisitSubscribers(uint32_t id, CSubscriberVisitor& visitor) {
  for (ScriptObject* instance : CollectInstances(id)) visitor.Visit(instance);
}

// ---- sending ----

uint64_t GetEventSendSerial() { return gEventSendSerial; }
void SetEventSendSerial(uint64_t serial) { gEventSendSerial = serial; }

int32_t EventDeliveryListBytes(std::size_t entries, std::size_t extraPerEntry) {
  const std::size_t perEntry = sizeof(CEventReceiver*) + extraPerEntry;
  const std::size_t limit = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
  // Dividing the limit avoids the overflow that multiplying first could cause. With 8-byte
  // pointers the header takes 16 bytes, so 3 entries need 40 bytes, or 52 with 4 extra bytes each.
  if (entries > (limit - sizeof(EventDeliveryList)) / perEntry) return 0;
  return static_cast<int32_t>(sizeof(EventDeliveryList) + entries * perEntry);
}

void PushEventListInFlight(EventDeliveryList* list) {
  list->next = gEventListsInFlight;
  gEventListsInFlight = list;
}

// Does not search the chain; lists must be popped in the reverse order of their pushes, as nested
// sends do.
void PopEventListInFlight(EventDeliveryList* list) { gEventListsInFlight = list->next; }

int32_t EventListsInFlight() {
  int32_t lists = 0;
  for (const EventDeliveryList* l = gEventListsInFlight; l != nullptr; l = l->next) ++lists;
  return lists;
}

void SendEvent(CEvent& event) {
  const int32_t n = event.GetRecipientCount();
  if (n < 1) return;
  // The depth counts sends whose handlers are running. At 32 the next one would be the 33rd, the
  // number the warning prints.
  if (gSendDepth >= kMaxSendDepth) {
    if (!gSendDepthWarned) {
      gSendDepthWarned = true;
      PRINT_print(kPrintChannelGeneral,
                  "WARNING: message 0x%08x nested %d sends deep was dropped; the level's logic "
                  "sends in a loop\n",
                  event.GetTypeId(), kMaxSendDepth + 1);
    }
    return;
  }

  // Room for every entry of the table, so that collecting never allocates.
  const EventSubscriptionTable& table = Table();
  // The table size is enough however many ids match, because each receiver is collected at most
  // once.
  const int32_t bytes = EventDeliveryListBytes(table.size(), 0);
  auto* list = bytes > 0 ? static_cast<EventDeliveryList*>(
                               PoolAlloc(kPoolSystem, kEventListTag, bytes))
                         : nullptr;
  if (list == nullptr) return;  // the pool has reported it; nothing is delivered

  // A 0 at any position makes the other ids redundant: {5, 0, 9} becomes one walk over the whole
  // table.
  bool broadcast = false;
  for (int32_t i = 0; i < n; ++i) {
    if (event.GetRecipient(i) == 0) {
      broadcast = true;
      break;
    }
  }
  CEventReceiver* const excluded = event.GetExcludedReceiver();
  // Raised before use, so counting from 0 the first send carries 1 and differs from the 0 in a new
  // receiver.
  const uint64_t serial = ++gEventSendSerial;

  CEventReceiver** entries = list->Entries();
  int32_t count = 0;
  auto collect = [&](CEventReceiver* r) {
    // The mark on the receiver replaces a search through the entries collected so far.
    if (r == excluded || r->m_sendSerial == serial) return;
    r->m_sendSerial = serial;
    entries[count++] = r;
  };
  if (broadcast) {
    WalkSubscribers(0, collect);
  } else {
    // Delivery follows the order of the recipient ids, then the order of subscription within each
    // id.
    for (int32_t i = 0; i < n; ++i) WalkSubscribers(event.GetRecipient(i), collect);
  }

  if (count > 0) {
    // Set before the push, because a destructor reads the count of every list on the chain.
    list->count = count;
    PushEventListInFlight(list);
    ++gSendDepth;
    for (int32_t i = 0; i < count; ++i) {
      // Read afresh at each step, since an earlier handler may have destroyed this receiver and
      // nulled its entry. One that was merely unsubscribed meanwhile is still called, and one
      // subscribed meanwhile is not.
      if (CEventReceiver* r = entries[i]) r->HandleEvent(event);
    }
    --gSendDepth;
    // Unlinked before the block is freed, or later destructors would search released memory.
    PopEventListInFlight(list);
  }
  PoolFree(kPoolSystem, list);
}
