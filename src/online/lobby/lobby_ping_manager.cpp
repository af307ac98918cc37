/*
 * Keeps a table of addresses with their last measured round trip and serves it to several users
 * through one shared manager. LobbyPingGet answers from the table and adds a pending entry for an
 * address it does not hold. LobbyPingUpdate then sends the pings, ages the entries and collects
 * the answers, which go into the entry's status word and to its callback. The seconds counter
 * moves only in LobbyPingUpdate, so nothing is sent, renewed or answered unless that is called
 * regularly.
 */
#include "online/lobby/lobby_ping_manager.h"

#include <cstring>
#include <new>

#include "online/core/four_cc.h"
#include "online/core/sdk_core.h"
#include "online/core/sdk_memgroup.h"
#include "online/core/sdk_string.h"
#include "online/core/online_hooks.h"

namespace {

constexpr uint32_t kLobbyPingManagerTag = FourCC("lpmg");

LobbyPing* gManager = nullptr;

bool Same(const LobbyPingEntry& entry, const char* addressText) {
  return entry.addressText[0] != '\0' && std::strncmp(entry.addressText, addressText, sizeof entry.addressText) == 0;
}

LobbyPingEntry* PingFind(LobbyPing* manager, const char* addressText) {
  if (addressText == nullptr || addressText[0] == '\0') return nullptr;
  for (int32_t i = 0; i < manager->count; ++i) {
    if (Same(manager->entries[i], addressText)) return &manager->entries[i];
  }
  return nullptr;
}

// A callback still waiting for its answer learns that none comes.
void FailPendingCallback(LobbyPing* manager, LobbyPingEntry& entry) {
  // The callback is cleared before it is called, so it cannot run twice. The address is copied
  // because the callback may call back into the manager and have this entry reused.
  const LobbyPingCallbackFn callback = entry.callback;
  if (callback == nullptr) return;
  entry.callback = nullptr;
  char address[64];
  std::memcpy(address, entry.addressText, sizeof address);
  callback(manager, address, nullptr, 0, entry.userData);
}

// Stamps are the current second minus 1, as the counter's second is already running.
uint32_t Stamp(const LobbyPing* manager) { return manager->seconds - 1; }
// Whole seconds since the stamp was made.
uint32_t Age(const LobbyPing* manager, uint32_t stamp) { return manager->seconds - stamp - 1; }

void TakeResults(LobbyPing* manager) {
  PingResponseRecord result{};
  for (;;) {
    const int32_t roundTrip = ProtoPingResponse(manager->ping, nullptr, nullptr, &result);
    if (roundTrip == 0) return;
    if (result.numeric != 0) {
      if (manager->serverCallback != nullptr) {
        manager->serverCallback(manager, &result, roundTrip, manager->serverUserData);
      }
      continue;
    }
    LobbyPingEntry* entry = PingFind(manager, result.addressText);
    if (entry == nullptr) continue;
    // An ICMP error (a router's time-exceeded or unreachable) is no round trip to the host.
    const bool failed = roundTrip < 1 || result.type != 0;
    // The pending bit is kept: a refresh asked for while this ping was under way still sends
    // another.
    entry->status = static_cast<uint16_t>(entry->status & ~(kLobbyPingSent | kLobbyPingFailed | kLobbyPingTimeMask));
    if (failed) {
      entry->status = static_cast<uint16_t>(entry->status | kLobbyPingFailed);
    } else {
      // The time has 12 bits in the status word, so a round trip of 5000 ms is stored and reported
      // as 4095 instead of spilling into the flags.
      const int32_t time = roundTrip > static_cast<int32_t>(kLobbyPingTimeMask) ? kLobbyPingTimeMask : roundTrip;
      entry->status = static_cast<uint16_t>(entry->status | time);
    }
    const LobbyPingCallbackFn callback = entry->callback;
    if (callback == nullptr) continue;
    entry->callback = nullptr;
    char address[64];
    std::memcpy(address, entry->addressText, sizeof address);
    if (failed) {
      callback(manager, address, nullptr, 0, entry->userData);
    } else {
      callback(manager, address, &result, entry->status & kLobbyPingTimeMask, entry->userData);
    }
  }
}

}  // namespace

LobbyPing* LobbyPingCreate(int32_t maximumEntries) {
  // Later users get the same manager, and their maximumEntries has no effect.
  if (gManager != nullptr) {
    ++gManager->users;
    return gManager;
  }
  if (maximumEntries < 1) return nullptr;
  const uint32_t group = SdkMemGroupCurrent();
  void* memory = P2PNet_MemAlloc(sizeof(LobbyPing), kLobbyPingManagerTag, group);
  if (memory == nullptr) return nullptr;
  auto* manager = new (memory) LobbyPing{};
  manager->memGroup = group;
  manager->maxEntries = maximumEntries;
  manager->entries = static_cast<LobbyPingEntry*>(
      P2PNet_MemAlloc(sizeof(LobbyPingEntry) * static_cast<size_t>(maximumEntries), kLobbyPingManagerTag, group));
  // Without an entry table no ping module is created and ping stays null, so the one check below
  // covers both failures.
  if (manager->entries != nullptr) manager->ping = ProtoPingCreate(0);
  if (manager->ping == nullptr) {
    P2PNet_MemFree(manager->entries, kLobbyPingManagerTag, group);
    P2PNet_MemFree(manager, kLobbyPingManagerTag, group);
    return nullptr;
  }
  // Not one of the module's controls; the call is kept as the library always made it.
  ProtoPingControl(manager->ping, FourCC("time"), 4);
  const uint32_t now = GetSdkTick();
  manager->lastSecondTick = now;
  manager->lastPingTick = now - kLobbyPingPaceMs;  // one ping may go at once
  manager->users = 1;
  gManager = manager;
  return manager;
}

void LobbyPingDestroy(LobbyPing* manager) {
  if (manager == nullptr || --manager->users > 0) return;
  ProtoPingDestroy(manager->ping);
  if (gManager == manager) gManager = nullptr;
  const uint32_t group = manager->memGroup;
  P2PNet_MemFree(manager->entries, kLobbyPingManagerTag, group);
  P2PNet_MemFree(manager, kLobbyPingManagerTag, group);
}

// A held address is answered from its entry, and the callback passed then is not stored; it is
// taken only when the call makes a new entry. Nothing is sent here, so a new address gives -1.
int32_t LobbyPingGet(LobbyPing* manager, const char* addressText, LobbyPingCallbackFn callback,
                     void* userData) {
  if (manager == nullptr || addressText == nullptr || addressText[0] == '\0') return -1;
  LobbyPingEntry* entry = PingFind(manager, addressText);
  if (entry != nullptr) {
    entry->usedSecond = Stamp(manager);
  } else {
    // A free entry (also a forgotten one), else the one used least recently.
    for (int32_t i = 0; i < manager->count && entry == nullptr; ++i) {
      if (manager->entries[i].addressText[0] == '\0') entry = &manager->entries[i];
    }
    if (entry == nullptr && manager->count < manager->maxEntries) entry = &manager->entries[manager->count++];
    if (entry == nullptr) {
      entry = &manager->entries[0];
      // Ages are compared rather than raw stamps, because a stamp made at second 0 wraps to
      // 0xFFFFFFFF and would look newest. On a tie the lower index is kept.
      for (int32_t i = 1; i < manager->count; ++i) {
        if (Age(manager, manager->entries[i].usedSecond) > Age(manager, entry->usedSecond)) {
          entry = &manager->entries[i];
        }
      }
      FailPendingCallback(manager, *entry);
    }
    *entry = LobbyPingEntry{};
    SdkStrNCopy(entry->addressText, addressText, sizeof entry->addressText);
    entry->callback = callback;
    entry->userData = userData;
    entry->status = kLobbyPingPending;
    entry->stampSecond = Stamp(manager);
    entry->usedSecond = entry->stampSecond;
  }
  // Tested before the time, because a failed entry has time 0 and would read as unknown.
  if ((entry->status & kLobbyPingFailed) != 0) return -2;
  const int32_t time = entry->status & kLobbyPingTimeMask;
  return time == 0 ? -1 : time;
}

int32_t LobbyPingForget(LobbyPing* manager, const char* addressText) {
  if (manager == nullptr) return 0;
  LobbyPingEntry* entry = PingFind(manager, addressText);
  if (entry == nullptr) return 0;
  FailPendingCallback(manager, *entry);
  // The slot stays inside count as a hole, which keeps the other entries in place; LobbyPingGet
  // fills it again.
  entry->addressText[0] = '\0';
  entry->status = kLobbyPingPending;
  return 1;
}

int32_t LobbyPingPeek(const LobbyPing* manager, const char* addressText) {
  if (manager == nullptr || addressText == nullptr || addressText[0] == '\0') return kLobbyPingGone;
  for (int32_t i = 0; i < manager->count; ++i) {
    const LobbyPingEntry& entry = manager->entries[i];
    if (!Same(entry, addressText)) continue;
    if ((entry.status & kLobbyPingFailed) != 0) return -2;
    const int32_t time = entry.status & kLobbyPingTimeMask;
    return time == 0 ? -1 : time;
  }
  return kLobbyPingGone;
}

void LobbyPingServerCancel(LobbyPing* manager, const void* userData) {
  if (manager == nullptr || manager->serverUserData != userData) return;
  manager->serverCallback = nullptr;
  manager->serverUserData = nullptr;
}

int32_t LobbyPingServer(LobbyPing* manager, uint32_t address, LobbyPingServerFn callback, void* userData) {
  if (manager == nullptr) return -1;
  // There is one server callback at a time: a new call replaces the earlier one, and it stays
  // installed even when the request is refused.
  manager->serverCallback = callback;
  manager->serverUserData = userData;
  return ProtoPingRequestAddr(manager->ping, address, nullptr, 0, 0, 0) < 0 ? -1 : 0;
}

void LobbyPingUpdate(LobbyPing* manager) {
  if (manager == nullptr) return;
  const uint32_t now = GetSdkTick();
  const uint32_t elapsedSeconds = (now - manager->lastSecondTick) / 1000;
  manager->seconds += elapsedSeconds;
  // Advances by whole seconds, so the rest is not lost: after 2500 ms the counter gains 2 and 500
  // ms count toward the next second.
  manager->lastSecondTick += elapsedSeconds * 1000;
  // Time without a ping adds up: 350 ms since the last one allow 3 pings in this call.
  uint32_t budget = (now - manager->lastPingTick) / kLobbyPingPaceMs;

  // The index is advanced in the body, since a dropped entry's slot is refilled with the last
  // entry and has to be looked at again.
  for (int32_t i = 0; i < manager->count;) {
    LobbyPingEntry& entry = manager->entries[i];
    if (entry.addressText[0] == '\0') {
      ++i;
      continue;
    }
    if (Age(manager, entry.stampSecond) >= kLobbyPingMarkSeconds) {
      // An entry whose stamp is 255 seconds old is pinged again if it was asked for within the
      // last 60 seconds, else dropped.
      if (Age(manager, entry.usedSecond) < kLobbyPingUseWindow) {
        entry.status = static_cast<uint16_t>(entry.status | kLobbyPingPending);
        entry.stampSecond = Stamp(manager);
      } else {
        FailPendingCallback(manager, entry);
        entry = manager->entries[--manager->count];
        continue;
      }
    }
    if ((entry.status & kLobbyPingPending) != 0 && budget > 0) {
      // A refused request leaves the entry pending and ends the pass; the next update tries it
      // again.
      if (ProtoPingRequest(manager->ping, entry.addressText, nullptr, 0, 0, 0) < 0) break;
      entry.status = static_cast<uint16_t>((entry.status & ~kLobbyPingPending) | kLobbyPingSent);
      entry.stampSecond = Stamp(manager);
      manager->lastPingTick = now;
      --budget;
    }
    ++i;
  }
  TakeResults(manager);
}

// Only marks the entries: the pings go out at the pace of later updates, and the old times stay
// readable until new answers replace them.
void LobbyPingRefreshAll(LobbyPing* manager) {
  if (manager == nullptr) return;
  for (int32_t i = 0; i < manager->count; ++i) {
    LobbyPingEntry& entry = manager->entries[i];
    if (entry.addressText[0] != '\0') entry.status = static_cast<uint16_t>(entry.status | kLobbyPingPending);
  }
}

// The entries stay and go on being pinged; just their callbacks are told that no answer comes.
void LobbyPingCancel(LobbyPing* manager, const char* addressText) {
  if (manager == nullptr) return;
  for (int32_t i = 0; i < manager->count; ++i) {
    LobbyPingEntry& entry = manager->entries[i];
    if (addressText == nullptr || Same(entry, addressText)) FailPendingCallback(manager, entry);
  }
}
