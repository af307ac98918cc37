/*
 * Keeps a list of the objects inside a zone and passes messages from the zone's own group on to
 * them. Enter, leave and sender-gone messages go to handlers that edit the list and set handled_;
 * an object message that leaves it unset goes on to Relay. Occupants are held as a pointer with
 * the id it had on entry, and both are checked before a relay uses them. A shared registry of
 * zones lets ForgetEverywhere remove an object from all of them.
 */
#include "logic/broadcast_zone.h"

#include <algorithm>
#include <new>
#include <vector>

#include "engine/name_hash.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"

namespace {

// Built on first call, so a zone constructed during static start-up also finds it ready.
std::vector<BroadcastZone*>& BroadcastZones() {
  static std::vector<BroadcastZone*> zones;
  return zones;
}

const NodeStateHandler<BroadcastZone> kBroadcastZoneHandlers[] = {
    {kPlayerEnterEvent, &BroadcastZone::OnObjectEnter},
    {kPlayerLeaveEvent, &BroadcastZone::OnObjectLeave},
    {kCharacterEnterEvent, &BroadcastZone::OnObjectEnter},
    {kCharacterLeaveEvent, &BroadcastZone::OnObjectLeave},
    {kBroadcastZoneSenderGoneA, &BroadcastZone::OnSenderGone},
    {kBroadcastZoneSenderGoneB, &BroadcastZone::OnSenderGone},
    {kBroadcastZoneSenderGoneC, &BroadcastZone::OnSenderGone},
    {0, nullptr},
};

bool BroadcastZoneListHas(const FlexPropList* list, uint32_t id) {
  if (Node_ListIsEmpty(list)) return false;
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->ids[i] == id) return true;
  }
  return false;
}

}  // namespace

BroadcastZone::BroadcastZone(FlexPropHandle instance, ScriptObject* object)
    : NodeStateRoot(instance, object) {
  BroadcastZones().push_back(this);
}

BroadcastZone::~BroadcastZone() {
  std::vector<BroadcastZone*>& zones = BroadcastZones();
  zones.erase(std::remove(zones.begin(), zones.end(), this), zones.end());
  occupants_.clear();
}

uint32_t BroadcastZone::GetStateId() const {
  static const uint32_t id = Crc32String("BroadcastZone");
  return id;
}

void BroadcastZone::RegisterHandlers() { NodeState_AddHandlers(*this, kBroadcastZoneHandlers); }

// Duplicates are not filtered: two enters make two entries, and a single leave removes both.
void BroadcastZone::Append(ScriptObject* object) {
  if (object == nullptr || !ScriptObject_IsLive(object)) return;
  occupants_.push_back({object, object->m_id});
}

void BroadcastZone::RemoveAll(const ScriptObject* object) {
  // Compares pointers without reading through them, so it also works for an object already
  // destroyed.
  occupants_.remove_if([object](const Occupant& o) { return o.object == object; });
}

void BroadcastZone::DropDestroyed() {
  // A destroyed record may be reused for another object: the serial tells them apart.
  occupants_.remove_if([](const Occupant& o) {
    return !ScriptObject_IsLive(o.object) || o.object->m_id != o.serial;
  });
}

void BroadcastZone::OnObjectEnter(const CMessage& event) {
  handled_ = 1;
  Append(Node_EventObject(event));
}

void BroadcastZone::OnObjectLeave(const CMessage& event) {
  handled_ = 1;
  RemoveAll(Node_EventObject(event));
}

void BroadcastZone::OnSenderGone(const CMessage& message) {
  handled_ = 1;
  const CObjectMessage* m = message.GetObjectMessage();
  // The object that is gone is the message's sender, not an event object as in the two handlers
  // above.
  if (m != nullptr && m->m_sender != nullptr) RemoveAll(m->m_sender);
}

void BroadcastZone::ForgetEverywhere(const ScriptObject* object) {
  if (object == nullptr) return;
  for (BroadcastZone* zone : BroadcastZones()) zone->RemoveAll(object);
}

int32_t BroadcastZone::OccupantCount() const {
  int32_t count = 0;
  for (const Occupant& o : occupants_) {
    // Stale entries are skipped but stay in the list until the next relay drops them.
    if (ScriptObject_IsLive(o.object) && o.object->m_id == o.serial) ++count;
  }
  return count;
}

void BroadcastZone::HandleEvent(const CMessage& message) {
  // Cleared before the base dispatches, so that afterwards it tells whether a handler took this
  // very message.
  handled_ = 0;
  NodeStateRoot::HandleEvent(message);
  if (handled_ != 0 || message.GetObjectMessage() == nullptr) return;
  if (!FromOwnGroup(message)) return;
  // An occupant may answer a relay with a message to the same group, which would come back here
  // and loop. Such a message is not relayed, but enters and leaves are still handled, since the
  // base has already run.
  if (relaying_) return;
  relaying_ = true;
  Relay(message);
  relaying_ = false;
}

bool BroadcastZone::FromOwnGroup(const CMessage& message) const {
  const CObjectMessage* m = message.GetObjectMessage();
  const FlexPropList* own = Node_GetList(GetScriptObject(), kNodePropGroup);
  if (m->m_sender != nullptr) {
    return Group_Intersects(Node_GetList(m->m_sender, kNodePropGroup), own);
  }
  // Without a sender only the first recipient counts: a message to groups 5 and 9 does not pass
  // for a zone in group 9 alone.
  return m->GetRecipientCount() > 0 && BroadcastZoneListHas(own, m->GetRecipient(0));
}

void BroadcastZone::Relay(const CMessage& message) {
  DropDestroyed();
  const CObjectMessage* m = message.GetObjectMessage();
  // A copy: an occupant's reaction may change the list.
  const std::vector<Occupant> occupants(occupants_.begin(), occupants_.end());
  for (const Occupant& o : occupants) {
    // Checked again because an earlier occupant's reaction may have destroyed this one since the
    // copy was made.
    if (!ScriptObject_IsLive(o.object) || o.object->m_id != o.serial) continue;
    CComponentHolder* holder = o.object->m_pHolder;
    if (holder == nullptr) continue;
    const FlexPropList* group = Node_GetList(o.object, kNodePropGroup);
    const int32_t count = Node_ListIsEmpty(group) ? 0 : group->count;
    // Addressed to the occupant's own groups, not the zone's; type and m_param2 carry over.
    CObjectMessage relay(message.GetTypeId(), count, m->m_param2);
    for (int32_t i = 0; i < count; ++i) relay.AddRecipient(group->ids[i]);
    holder->Broadcast(relay);
  }
}

bool BroadcastZone_Factory(ScriptObject* object, uint32_t, int32_t operation, uintptr_t) {
  CComponentHolder* holder = object != nullptr ? object->m_pHolder : nullptr;
  if (holder == nullptr) return true;
  if (operation == kFactoryCreate) {
    auto* zone = new (std::nothrow) BroadcastZone(Node_Properties(object), object);
    if (zone != nullptr) zone->StartAsRoot(zone);
    holder->Append(zone);
  } else if (operation == kFactoryRelease) {
    // The cast gives null for any other kind of component, and deleting null does nothing.
    delete dynamic_cast<BroadcastZone*>(holder->Get(0));
  }
  return true;
}
