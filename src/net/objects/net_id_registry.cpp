/*
 * Keeps a sorted table of message ids, each opening a range, and serves two jobs from it: finding
 * the handler for an id, and handing out net ids. Both start in IndexOf, which maps a 24-bit
 * serial to the entry covering it. A closing entry, present from construction, bounds the last
 * real range. AllocateNetId also depends on the live id table, reached through LookupNetObject, to
 * skip ids still in use. The free functions work on one shared registry, built on first use.
 */
#include "net/objects/net_id_registry.h"

#include <memory>

#include "net/objects/net_host_hooks.h"
#include "platform/print.h"

namespace {

std::unique_ptr<NetIdRegistry> gRegistry;

}  // namespace

// A capacity of 0 becomes 1, because the closing entry needs a place. With capacity 1 every
// Register call returns kFull.
NetIdRegistry::NetIdRegistry(uint32_t capacity, uint32_t closingId)
    : capacity_(capacity < 1 ? 1 : capacity) {
  // Register refuses at capacity_, so no insert reallocates. An insert still shifts later entries,
  // so a pointer from FindEntry must not be kept across Register.
  entries_.reserve(capacity_);
  entries_.push_back({closingId, closingId, nullptr, false});
}

NetIdRegistry::RegisterResult NetIdRegistry::Register(uint32_t id, NetMessageHandler handler) {
  // The closing entry stays last: an id at or past it would stretch its range.
  if (id >= entries_.back().firstId) return RegisterResult::kFull;
  size_t at = 0;
  while (at < entries_.size() && entries_[at].firstId < id) ++at;
  if (at < entries_.size() && entries_[at].firstId == id) return RegisterResult::kAlreadyPresent;
  // The duplicate check comes first, so a full registry still answers kAlreadyPresent for an id it
  // holds.
  if (entries_.size() >= capacity_) {
    PRINT_print(kPrintChannelGeneral,
                "WARNING: the message id registry is full; id %u is not registered\n", id);
    return RegisterResult::kFull;
  }
  // Inserting splits the range around the id: with entries 10 and 512, adding 20 cuts the range of
  // 10 down to 10 to 19.
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), {id, id, handler, false});
  return RegisterResult::kAdded;
}

int NetIdRegistry::IndexOf(uint32_t serial) const {
  int found = -1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    // Relies on the sort order. A serial at or past the closing id yields the closing entry, whose
    // handler is null.
    if (entries_[i].firstId > serial) break;
    found = static_cast<int>(i);
  }
  return found;
}

const NetIdRegistry::Entry* NetIdRegistry::FindEntry(uint32_t netId) const {
  const int i = IndexOf(NetIdSerial(netId));
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)];
}

NetMessageHandler NetIdRegistry::FindHandler(uint32_t netId) const {
  const Entry* entry = FindEntry(netId);
  return entry == nullptr ? nullptr : entry->handler;
}

bool NetIdRegistry::IsRegistered(uint32_t id) const {
  const Entry* entry = FindEntry(id);
  return entry != nullptr && entry->firstId == id;
}

uint32_t NetIdRegistry::AllocateNetId(uint32_t classId, uint8_t owner) {
  const int i = IndexOf(NetIdSerial(classId));
  // The closing entry starts no range.
  if (i < 0 || static_cast<size_t>(i) + 1 >= entries_.size()) return kNoNetId;
  Entry& entry = entries_[static_cast<size_t>(i)];
  // The cursor does not move here, so all ids given for a class while the network is inactive are
  // equal.
  if (!IsNetworkActive()) return entry.firstId;
  const uint32_t first = entry.firstId;
  const uint32_t last = entries_[static_cast<size_t>(i) + 1].firstId - 1;
  uint32_t serial = entry.nextSerial;
  // A Register call since the last allocation may have cut the range short of the stored cursor.
  if (serial < first || serial > last) serial = first;
  // Bounded by the range: a range whose every serial is live for this owner gives no id (the
  // first id again would be a duplicate that hides one object from look-ups).
  for (uint32_t tried = 0; tried <= last - first; ++tried) {
    const uint32_t id = MakeNetId(owner, serial);
    // The cursor is shared by all owners, but the test uses the full id, so one serial can be live
    // under several owners.
    if (LookupNetObject(id) == nullptr) {
      entry.nextSerial = serial + 1 > last ? first : serial + 1;
      return id;
    }
    serial = serial == last ? first : serial + 1;
  }
  if (FirstWarning(first)) {
    PRINT_print(kPrintChannelGeneral,
                "WARNING: every net id of class %u is in use for owner %u; the object is not "
                "replicated\n",
                first, static_cast<unsigned>(owner));
  }
  return kNoNetId;
}

bool NetIdRegistry::FirstWarning(uint32_t netId) {
  const int i = IndexOf(NetIdSerial(netId));
  // An id below the first entry has no flag to set, so it answers true on each call.
  if (i < 0) return true;
  Entry& entry = entries_[static_cast<size_t>(i)];
  const bool first = !entry.warned;
  entry.warned = true;
  return first;
}

void NetIdRegistry::ResetSerials() {
  for (Entry& entry : entries_) entry.nextSerial = entry.firstId;
}

NetIdRegistry& GetNetIdRegistry() {
  if (!gRegistry) {
    const NetTuningRecord& tuning = ActiveNetTuning();
    gRegistry = std::make_unique<NetIdRegistry>(tuning.idRegistryCapacity, tuning.firstFreeNetId);
  }
  return *gRegistry;
}

// References from GetNetIdRegistry dangle after this, and the handlers have to be registered
// again.
void ResetNetIdRegistry() { gRegistry.reset(); }

void RegisterNetMessageHandler(uint32_t id, NetMessageHandler handler) {
  GetNetIdRegistry().Register(id, handler);
}

uint32_t AllocateNetId(uint32_t classId, uint8_t owner) {
  return GetNetIdRegistry().AllocateNetId(classId, owner);
}

NetMessageHandler FindHandler(uint32_t netId) { return GetNetIdRegistry().FindHandler(netId); }
