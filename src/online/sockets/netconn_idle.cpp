#include "online/sockets/netconn_idle.h"

#include "online/core/four_cc.h"
#include "online/sockets/netconn.h"
#include "online/core/sdk_core.h"

namespace {

constexpr uint32_t kIdleThrottleMilliseconds = 5;

struct NetConnIdleSlot {
  NetConnIdleFn callback;
  void* reference;
};

struct NetConnIdleTable {
  NetConnIdleSlot slots[kNetConnIdleSlots];
  bool hasRun;      // "never run yet" is its own state, not tick 0
  uint32_t lastRun;
};

NetConnIdleTable gTable{};

}  // namespace

// The whole table is searched for the pair, also behind a gap: a second copy would run
// twice and outlive the owner's one removal.
int32_t NetConnIdleAdd(NetConnIdleFn callback, void* reference) {
  NetConnIdleSlot* gap = nullptr;
  for (NetConnIdleSlot& slot : gTable.slots) {
    if (slot.callback == callback && slot.reference == reference) return -1;
    if (slot.callback == nullptr && gap == nullptr) gap = &slot;
  }
  if (gap == nullptr) return -2;
  *gap = {callback, reference};
  return 0;
}

int32_t NetConnIdleDel(NetConnIdleFn callback, void* reference) {
  if (callback == nullptr) return -1;  // would match an empty slot
  for (NetConnIdleSlot& slot : gTable.slots) {
    if (slot.callback == callback && slot.reference == reference) {
      slot = {};
      return 0;
    }
  }
  return -1;
}

void NetConnIdle() {
  if (NetConnStatus(FourCC("open"), nullptr, 0) != 0) {
    const uint32_t tick = GetSdkTick();
    // The unsigned difference holds across the wrap and after any pause between calls.
    if (gTable.hasRun && tick - gTable.lastRun < kIdleThrottleMilliseconds) return;
    gTable.hasRun = true;
    gTable.lastRun = tick;
  }
  for (NetConnIdleSlot& slot : gTable.slots) {
    if (slot.callback != nullptr) slot.callback(slot.reference, GetSdkTick());
  }
}

void NetConnIdleReset() { gTable = NetConnIdleTable{}; }
