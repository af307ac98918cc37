/*
 * Holds the network's active flag, the live id table and the lists, and ties the life of each
 * NetObject to them. A constructor obtains an id, then registers the object with the lists if the
 * network is active; the destructor undoes that. StartNetworkObjects must run before objects that
 * are to be replicated are built, because registration happens only during construction.
 */
#include "net/objects/net_object.h"

#include "net/objects/net_host_hooks.h"
#include "net/objects/net_id_registry.h"
#include "net/objects/net_id_table.h"
#include "platform/print.h"

namespace {

bool gNetworkActive = false;
uint8_t gLocalPlayerIndex = kNetOwnerNobody;
NetIdTable* gInUse = nullptr;
// The lists of the last start; every stop has them forget their objects.
NetObjectLists* gLists = nullptr;
// Runs on across stops and starts; nothing sets it back to 0.
uint32_t gUnreplicated = 0;

}  // namespace

bool IsNetworkActive() { return gNetworkActive; }
uint8_t NetLocalPlayerIndex() { return gLocalPlayerIndex; }
void SetNetLocalPlayerIndex(uint8_t index) { gLocalPlayerIndex = index; }

NetIdTable* GetNetIdTable() { return gInUse; }

bool StartNetworkObjects(NetObjectLists& lists) {
  // A second start keeps the current table and lists and ignores the argument.
  if (gNetworkActive) return true;
  gLists = &lists;
  gInUse = NetIdTable::Create(ActiveNetTuning().idTableSizeBasis);
  if (gInUse == nullptr) {
    PRINT_print(kPrintChannelGeneral, "ERROR: no memory for the table of live net ids\n");
    return false;
  }
  gNetworkActive = true;
  return true;
}

void StopNetworkObjects() {
  // With the flag down first, an object destroyed from here on no longer calls UnregisterObject.
  gNetworkActive = false;
  if (gLists != nullptr) gLists->ForgetObjects();
  NetIdTable::Destroy(gInUse);
  gInUse = nullptr;
}

NetObject* LookupNetObject(uint32_t netId) {
  // Without a table every id counts as free.
  if (gInUse == nullptr) return nullptr;
  SessionEntry* entry = gInUse->Find(netId);
  return entry == nullptr ? nullptr : entry->object;
}

uint32_t UnreplicatedNetObjects() { return gUnreplicated; }

NetObject::NetObject(const NetObjectParams& params, uint32_t classId, uint32_t initialMask)
    : NetObject(params, classId, initialMask, NetLocalPlayerIndex()) {}

NetObject::NetObject(const NetObjectParams& params, uint32_t classId, uint32_t initialMask,
                     uint8_t owner)
    : basePriority(params.basePriority),
      priorityStep(params.priorityStep),
      spare(params.spare),
      lossPriorityStep(params.lossPriorityStep),
      netId(AllocateNetId(classId, owner)),
      initialMask(initialMask),
      madeHere_(true) {
  if (!IsNetworkActive()) return;
  // kNoNetId has the same value as the table's empty mark, so it could never be stored there.
  if (netId == kNoNetId) {
    ++gUnreplicated;
    return;
  }
  Register();
}

// madeHere_ keeps its default of false here, which is what sets these objects apart from those
// with a fresh id.
NetObject::NetObject(const NetObjectParams& params, GivenNetId id, uint32_t initialMask)
    : basePriority(params.basePriority),
      priorityStep(params.priorityStep),
      spare(params.spare),
      lossPriorityStep(params.lossPriorityStep),
      netId(id.value),
      initialMask(initialMask) {
  if (!IsNetworkActive()) return;
  if (LookupNetObject(netId) != nullptr) {
    // Two objects under one id would hide one of them from every look-up.
    ++gUnreplicated;
    // AllocateNetId uses the same flag when a range runs out, so a class warns once for either
    // cause, while the counter above still counts each object.
    if (GetNetIdRegistry().FirstWarning(netId)) {
      PRINT_print(kPrintChannelGeneral,
                  "WARNING: net id %08x is already live; the new object is not replicated\n",
                  netId);
    }
    return;
  }
  Register();
}

// Runs inside the base constructor: a virtual call RegisterObject makes on the object reaches
// NetObject's own version, not the derived one.
void NetObject::Register() {
  registered_ = gLists != nullptr && gLists->RegisterObject(this, initialMask, basePriority);
  if (!registered_) ++gUnreplicated;
}

NetObject::~NetObject() {
  // The derived part is already gone here, so the lists can rely on the NetObject part alone.
  if (registered_ && IsNetworkActive() && gLists != nullptr) gLists->UnregisterObject(this);
}

// Returning 0 reports nothing written, and the base RemoveSentBits then leaves the pending mask as
// it was.
uint32_t NetObject::PackUpdate(uint8_t, BitStream&, uint32_t, bool) { return 0; }
