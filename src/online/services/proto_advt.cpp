/*
 * Announces services by UDP broadcast and keeps a table of those that other senders announce. The
 * work is done in passes of UpdateLocked, started by the socket callback or by ProtoAdvtUpdate: it
 * reads waiting packets into the table, frees expired slots, sends and removes withdrawn
 * announcements, then sends those that are due. Announce and Cancel edit the announcement list,
 * while Locate, Query and Snapshot read the table, under the module's lock; a cancellation
 * therefore reaches the network in a later pass. ProtoAdvtCreate comes before the other calls, and
 * each successful one needs its own ProtoAdvtDestroy.
 */
#include "online/services/proto_advt.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "online/core/four_cc.h"
#include "online/core/online_hooks.h"
#include "online/core/sdk_core.h"
#include "online/core/sdk_memgroup.h"
#include "online/sockets/socket_layer.h"
#include "online/sockets/socket_lookup.h"
#include "platform/tick_time.h"
#include "platform/byte_fields.h"

namespace {

constexpr uint32_t kProtoAdvtTag = FourCC("padv");
constexpr uint32_t kUpdateInterval = 100;

// Guards gAdvtModule and its user count; the module's own lock cannot guard the pointer through
// which it is found.
std::mutex gModuleMutex;
ProtoAdvtState* gAdvtModule = nullptr;


// Copies within the field and pads it with zeros, as strncpy would (without its warning).
void CopyText(char* field, int size, const char* text) {
  const char* source = text != nullptr ? text : "";
  // At most size - 1 bytes are taken, so the cleared field keeps a terminator: a 40-character name
  // in the 32-byte field keeps its first 31.
  const size_t length = strnlen(source, static_cast<size_t>(size - 1));
  std::memset(field, 0, static_cast<size_t>(size));
  std::memcpy(field, source, length);
}

void AdvtReadText(char* out, const uint8_t* field, int size) {
  std::memcpy(out, field, static_cast<size_t>(size - 1));
  out[size - 1] = '\0';
}

// A null or empty wanted text accepts everything; otherwise letter case is ignored.
bool Matches(const char* wanted, const char* have) {
  return wanted == nullptr || wanted[0] == '\0' || strcasecmp(wanted, have) == 0;
}

void SendPacket(ProtoAdvtState* module, const uint8_t* packet) {
  if (module->socket == nullptr) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kProtoAdvtPort);
  to.sin_addr.s_addr = htonl(module->broadcastAddress);
  // Without a route for the broadcast (a loopback-only host) the send fails; receiving goes on.
  SocketSendto(module->socket, packet, kProtoAdvtPacketSize, 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
}

// A query is an otherwise zero packet of kind "?"; its empty name keeps it out of a receiver's
// table.
void SendQuery(ProtoAdvtState* module) {
  uint8_t packet[kProtoAdvtPacketSize] = {};
  std::memcpy(packet, "gTB", 3);
  packet[8] = '?';
  SendPacket(module, packet);
}

void Receive(ProtoAdvtState* module, const uint8_t* packet, int32_t length, const sockaddr_in& source) {
  const uint32_t now = GetSdkTick();
  AdvtPacketView view;
  if (!ProtoAdvtParse(packet, length, &view)) return;
  if (std::strcmp(view.kind, "?") == 0) {
    for (AdvtAnnouncement* a = module->announcements; a != nullptr; a = a->next) {
      // Sends are moved up but not pushed back: one due in 20 seconds becomes due in 1, one due in
      // 300 ms stays. Repeated queries therefore cannot hold an announcement back.
      if (!TickReached(now + 1000, a->nextSend)) a->nextSend = now + 1000;
    }
    return;
  }
  // An empty name marks a free slot, so a nameless packet cannot be stored.
  if (view.name[0] == '\0') return;
  sockaddr_in local{};
  SocketHostAddress(reinterpret_cast<sockaddr*>(&local), sizeof local,
                    reinterpret_cast<const sockaddr*>(&source), sizeof source);
  const uint32_t sourceAddress = ntohl(source.sin_addr.s_addr);
  const uint32_t localAddress = ntohl(local.sin_addr.s_addr);
  const bool self = ntohs(source.sin_port) == kProtoAdvtPort && sourceAddress == localAddress;

  AdvtSeenService* entry = nullptr;
  for (int i = 0; i < module->seenCount && entry == nullptr; ++i) {
    AdvtSeenService& e = module->seen[i];
    // The stamp is part of the identity, so a service announced anew under the same kind and name
    // gets its own slot.
    if (e.name[0] != '\0' && e.stamp == view.stamp && strcasecmp(e.kind, view.kind) == 0 &&
        strcasecmp(e.name, view.name) == 0) {
      entry = &e;
    }
  }
  if (entry == nullptr) {
    for (int i = 0; i < module->seenCount && entry == nullptr; ++i) {
      if (module->seen[i].name[0] == '\0') entry = &module->seen[i];
    }
    if (entry == nullptr) return;  // full
    std::memset(entry, 0, sizeof *entry);
    entry->stamp = view.stamp;
    CopyText(entry->kind, kProtoAdvtKindSize, view.kind);
    CopyText(entry->name, kProtoAdvtNameSize, view.name);
    ++module->changeCounter;
  }
  // Replaced even when empty: that is how a withdrawal arrives, and the sweep later in the pass
  // frees the slot.
  CopyText(entry->endpoints, kProtoAdvtEndpointsSize, view.endpoints);
  CopyText(entry->description, kProtoAdvtDescriptionSize, view.description);
  // Two intervals and a second of grace: interval 30 gives 30 * 2000 + 1000 = 61000 ms, so one
  // lost packet does not drop the service.
  entry->expiry = now + static_cast<uint32_t>(view.interval) * 2000 + 1000;
  entry->self = self ? 1 : 0;
  entry->address = sourceAddress;
  in_addr text{};
  text.s_addr = source.sin_addr.s_addr;
  inet_ntop(AF_INET, &text, entry->addressText, sizeof entry->addressText);
  entry->localAddress = localAddress;
  // Refreshes count too, so ProtoAdvtSnapshot copies again after any accepted service packet.
  ++module->changeCounter;
}

// One pass; the caller holds the lock. Receiving comes first, so a refresh that is already waiting
// saves its slot from the expiry check.
void UpdateLocked(ProtoAdvtState* module) {
  if (module->socket != nullptr) {
    if (module->queryPending) {
      module->queryPending = false;
      SendQuery(module);
    }
    for (;;) {
      // One byte more than a packet, so that a longer datagram is told from one that fits.
      uint8_t packet[kProtoAdvtPacketSize + 1];
      sockaddr_in source{};
      int32_t sourceLength = sizeof source;
      const int32_t length = SocketRecvfrom(module->socket, packet, sizeof packet, 0,
                                            reinterpret_cast<sockaddr*>(&source), &sourceLength);
      if (length <= 0) break;
      Receive(module, packet, length, source);
    }
  }
  const uint32_t now = GetSdkTick();
  for (int i = 0; i < module->seenCount; ++i) {
    AdvtSeenService& e = module->seen[i];
    if (e.name[0] == '\0') continue;
    if (e.endpoints[0] == '\0' || TickReached(now, e.expiry)) {
      e.kind[0] = '\0';
      e.name[0] = '\0';
      ++module->changeCounter;
    }
  }
  AdvtAnnouncement** link = &module->announcements;
  while (*link != nullptr) {
    AdvtAnnouncement* a = *link;
    if (!a->withdrawn) {
      link = &a->next;
      continue;
    }
    *link = a->next;
    // Empty endpoints make the stored packet a withdrawal; stamp, kind and name stay, so receivers
    // find the same slot.
    std::memset(a->packet + 264, 0, kProtoAdvtEndpointsSize);
    SendPacket(module, a->packet);
    P2PNet_MemFree(a, kProtoAdvtTag, module->memGroup);
  }
  for (AdvtAnnouncement* a = module->announcements; a != nullptr; a = a->next) {
    if (!TickReached(now, a->nextSend)) continue;
    SendPacket(module, a->packet);
    a->nextSend = now + static_cast<uint32_t>(a->packet[3]) * 1000;
  }
}

// Goes through the try-lock of ProtoAdvtUpdate, so the callback does not wait behind a caller that
// holds the lock.
int32_t SocketUpdate(SocketRecord*, int32_t, void* userData) {
  ProtoAdvtUpdate(static_cast<ProtoAdvtState*>(userData));
  return 0;
}

}  // namespace

// After the 3-byte mark come the interval at 3, a big-endian stamp at 4, kind at 8, name at 40,
// description at 72 and endpoints at 264; 264 + 120 makes the 384. On false the view is left
// untouched.
bool ProtoAdvtParse(const uint8_t* packet, int32_t length, AdvtPacketView* view) {
  if (packet == nullptr || length != kProtoAdvtPacketSize || std::memcmp(packet, "gTB", 3) != 0) return false;
  view->interval = packet[3];
  view->stamp = ReadBigEndian32(packet + 4);
  AdvtReadText(view->kind, packet + 8, kProtoAdvtKindSize);
  AdvtReadText(view->name, packet + 40, kProtoAdvtNameSize);
  AdvtReadText(view->description, packet + 72, kProtoAdvtDescriptionSize);
  AdvtReadText(view->endpoints, packet + 264, kProtoAdvtEndpointsSize);
  return true;
}

// The mutex stays held through the setup, so two first callers cannot both try to bind the port.
// Only the first caller's slot count takes effect; later callers share the table as it is.
ProtoAdvtState* ProtoAdvtCreate(int32_t slots) {
  std::lock_guard<std::mutex> guard(gModuleMutex);
  if (gAdvtModule != nullptr) {
    ++gAdvtModule->users;
    return gAdvtModule;
  }
  SocketRecord* socket = SocketOpen(AF_INET, kSocketDatagram, 0);
  if (socket == nullptr) return nullptr;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(kProtoAdvtPort);
  if (SocketBind(socket, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    // Another program of this host holds the port: no adverts here.
    SocketClose(socket);
    return nullptr;
  }
  const uint32_t group = SdkMemGroupCurrent();
  const int count = slots > kProtoAdvtMinSlots ? slots : kProtoAdvtMinSlots;
  void* memory = P2PNet_MemAlloc(sizeof(ProtoAdvtState), kProtoAdvtTag, group);
  void* table = P2PNet_MemAlloc(sizeof(AdvtSeenService) * static_cast<size_t>(count), kProtoAdvtTag, group);
  if (memory == nullptr || table == nullptr) {
    if (memory != nullptr) P2PNet_MemFree(memory, kProtoAdvtTag, group);
    if (table != nullptr) P2PNet_MemFree(table, kProtoAdvtTag, group);
    SocketClose(socket);
    return nullptr;
  }
  // Built in place in tagged memory, so ProtoAdvtDestroy has to run the destructor itself before
  // freeing.
  auto* module = new (memory) ProtoAdvtState{};
  SdkLockInit(&module->lock);
  module->seen = static_cast<AdvtSeenService*>(table);
  std::memset(table, 0, sizeof(AdvtSeenService) * static_cast<size_t>(count));
  module->seenCount = count;
  module->memGroup = group;
  module->queryPending = true;
  module->broadcastAddress = 0xFFFFFFFF;
  module->changeCounter = 1;
  module->users = 1;
  // The module must be complete before SocketCallback, as a callback may run from there on.
  module->socket = socket;
  gAdvtModule = module;
  SocketCallback(socket, kSocketCallbackOnArrival, kUpdateInterval, module, &SocketUpdate);
  SdkLockEnter(&module->lock);
  module->queryPending = false;
  SendQuery(module);
  SdkLockLeave(&module->lock);
  return module;
}

// Only the last user takes the module down. The pointer is cleared under the mutex first, so no
// new caller picks up a module being freed.
void ProtoAdvtDestroy(ProtoAdvtState* module) {
  if (module == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(gModuleMutex);
    if (--module->users > 0) return;
    gAdvtModule = nullptr;
  }
  SdkLockEnter(&module->lock);
  // The pass below then tells receivers at once instead of leaving them to expire; it must run
  // while the socket is still set.
  for (AdvtAnnouncement* a = module->announcements; a != nullptr; a = a->next) a->withdrawn = true;
  UpdateLocked(module);  // the withdrawals go out
  SocketRecord* socket = module->socket;
  module->socket = nullptr;
  SdkLockLeave(&module->lock);
  // Returns once a running update callback has ended; it finds no socket and stops.
  SocketClose(socket);
  SdkLockDestroy(&module->lock);
  const uint32_t group = module->memGroup;
  P2PNet_MemFree(module->seen, kProtoAdvtTag, group);
  module->~ProtoAdvtState();
  P2PNet_MemFree(module, kProtoAdvtTag, group);
}

// Sends a new announcement at once, or updates the texts of a live one with the same kind and
// name. An update keeps the stamp, so receivers refresh their slot, and leaves the stored interval
// alone.
int32_t ProtoAdvtAnnounce(ProtoAdvtState* module, const char* kind, const char* name,
                          const char* description, const char* endpoints, int32_t interval) {
  if (module == nullptr) return -1;
  if (kind == nullptr || kind[0] == '\0') return -1;
  if (name == nullptr || name[0] == '\0') return -2;
  if (description == nullptr) return -3;
  if (endpoints == nullptr) return -4;
  // In seconds: 0 means 30, and the limits of 2 and 250 keep the value within the packet's single
  // byte; 600 becomes 250.
  if (interval == 0) interval = 30;
  if (interval < 2) interval = 2;
  if (interval > 250) interval = 250;
  const uint32_t now = GetSdkTick();
  SdkLockEnter(&module->lock);
  for (AdvtAnnouncement* a = module->announcements; a != nullptr; a = a->next) {
    char haveKind[kProtoAdvtKindSize];
    char haveName[kProtoAdvtNameSize];
    AdvtReadText(haveKind, a->packet + 8, kProtoAdvtKindSize);
    AdvtReadText(haveName, a->packet + 40, kProtoAdvtNameSize);
    // A withdrawn announcement is passed over: its last packet is still to go out, and the service
    // gets a new one.
    if (a->withdrawn || strcasecmp(haveKind, kind) != 0 || strcasecmp(haveName, name) != 0) continue;
    char field[kProtoAdvtDescriptionSize] = {};
    CopyText(field, kProtoAdvtDescriptionSize, description);
    bool changed = std::memcmp(field, a->packet + 72, sizeof field) != 0;
    std::memcpy(a->packet + 72, field, sizeof field);
    char list[kProtoAdvtEndpointsSize] = {};
    CopyText(list, kProtoAdvtEndpointsSize, endpoints);
    changed = changed || std::memcmp(list, a->packet + 264, sizeof list) != 0;
    std::memcpy(a->packet + 264, list, sizeof list);
    // Already past, so the next pass sends the new texts without waiting for the interval.
    if (changed) a->nextSend = now - 1;
    SdkLockLeave(&module->lock);
    return 0;
  }
  auto* a = static_cast<AdvtAnnouncement*>(P2PNet_MemAlloc(sizeof(AdvtAnnouncement), kProtoAdvtTag, module->memGroup));
  if (a == nullptr) {
    SdkLockLeave(&module->lock);
    return -1;
  }
  std::memset(a, 0, sizeof *a);
  std::memcpy(a->packet, "gTB", 3);
  a->packet[3] = static_cast<uint8_t>(interval);
  WriteBigEndian32(a->packet + 4, now);
  CopyText(reinterpret_cast<char*>(a->packet + 8), kProtoAdvtKindSize, kind);
  CopyText(reinterpret_cast<char*>(a->packet + 40), kProtoAdvtNameSize, name);
  CopyText(reinterpret_cast<char*>(a->packet + 72), kProtoAdvtDescriptionSize, description);
  CopyText(reinterpret_cast<char*>(a->packet + 264), kProtoAdvtEndpointsSize, endpoints);
  SendPacket(module, a->packet);
  // One early repeat makes up for a lost first packet; after it the interval applies.
  a->nextSend = now + 250;
  a->next = module->announcements;
  module->announcements = a;
  SdkLockLeave(&module->lock);
  return 0;
}

// Marks the newest live match, as new announcements go to the head of the list; the next pass
// sends the withdrawal and frees it. A null kind or name fits any, but an empty one fits none,
// unlike in Matches.
int32_t ProtoAdvtCancel(ProtoAdvtState* module, const char* kind, const char* name) {
  if (module == nullptr) return -1;
  int32_t result = -1;
  SdkLockEnter(&module->lock);
  for (AdvtAnnouncement* a = module->announcements; a != nullptr; a = a->next) {
    char haveKind[kProtoAdvtKindSize];
    char haveName[kProtoAdvtNameSize];
    AdvtReadText(haveKind, a->packet + 8, kProtoAdvtKindSize);
    AdvtReadText(haveName, a->packet + 40, kProtoAdvtNameSize);
    if (a->withdrawn || (kind != nullptr && strcasecmp(kind, haveKind) != 0) ||
        (name != nullptr && strcasecmp(name, haveName) != 0)) {
      continue;
    }
    a->withdrawn = true;
    result = 0;
    break;
  }
  SdkLockLeave(&module->lock);
  return result;
}

// Gives the host-order address of the first fitting service that is not our own, else fallback
// with *localAddress left as it was.
uint32_t ProtoAdvtLocate(ProtoAdvtState* module, const char* kind, const char* name,
                         uint32_t* localAddress, uint32_t fallback) {
  if (module == nullptr) return fallback;
  uint32_t result = fallback;
  SdkLockEnter(&module->lock);
  for (int i = 0; i < module->seenCount; ++i) {
    const AdvtSeenService& e = module->seen[i];
    if (e.name[0] == '\0' || e.self != 0 || e.address == 0) continue;
    if (!Matches(kind, e.kind) || !Matches(name, e.name)) continue;
    if (localAddress != nullptr) *localAddress = e.localAddress;
    result = e.address;
    break;
  }
  SdkLockLeave(&module->lock);
  return result;
}

int32_t ProtoAdvtQuery(ProtoAdvtState* module, const char* kind, const char* typeFilter,
                       char* buffer, int32_t size, int32_t includeOwn) {
  if (module == nullptr || buffer == nullptr || size < 5) return -1;
  std::string out;
  const size_t room = static_cast<size_t>(size) - 1;  // the terminator
  int32_t lines = 0;
  bool full = false;
  SdkLockEnter(&module->lock);
  for (int i = 0; i < module->seenCount && !full; ++i) {
    const AdvtSeenService& e = module->seen[i];
    if (e.name[0] == '\0' || (e.self != 0 && includeOwn == 0) || !Matches(kind, e.kind)) continue;
    const std::string list = e.endpoints;
    size_t start = 0;
    while (start <= list.size() && !full) {
      size_t end = list.find('\t', start);
      if (end == std::string::npos) end = list.size();
      const std::string entry = list.substr(start, end - start);
      start = end + 1;
      // Wants a three-character type, a colon and at least one character more; other entries, and
      // those holding "~2", are left out.
      if (entry.size() < 5 || entry[3] != ':' || entry.find("~2") != std::string::npos) continue;
      if (typeFilter != nullptr && typeFilter[0] != '\0' &&
          std::strstr(typeFilter, entry.substr(0, 3).c_str()) == nullptr) {
        continue;
      }
      std::string value;
      for (size_t k = 0; k < entry.size(); ++k) {
        // "~1" stands for the sender's address: "tcp:~1:80" gives "tcp:", the address text and
        // ":80".
        if (entry[k] == '~' && k + 1 < entry.size() && entry[k + 1] == '1') {
          value += e.addressText;
          ++k;
        } else {
          value += entry[k];
        }
      }
      const std::string line = std::string(e.name) + "\t" + e.description + "\t" + value + "\n";
      // Keeps 5 bytes free for the marker line: size 64 gives a room of 63, and lines are taken up
      // to 58 bytes in all. The marker is not counted in the result.
      if (out.size() + line.size() + 5 > room) {
        // "..." fits: the room is at least 4 and a line is only added with 5 to spare.
        out += "...\n";
        full = true;
        break;
      }
      out += line;
      ++lines;
    }
  }
  SdkLockLeave(&module->lock);
  if (out.size() > room) out.resize(room);
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return lines;
}

// The counter starts at 1 in the module, so a caller that starts with 0 gets the table on its
// first call. Free slots are copied as well and show an empty name.
int32_t ProtoAdvtSnapshot(ProtoAdvtState* module, uint32_t* counter, void* buffer, int32_t size) {
  if (module == nullptr || counter == nullptr) return 0;
  SdkLockEnter(&module->lock);
  int32_t bytes = 0;
  if (*counter != module->changeCounter) {
    *counter = module->changeCounter;
    int whole = size > 0 ? size / static_cast<int32_t>(sizeof(AdvtSeenService)) : 0;
    if (whole > module->seenCount) whole = module->seenCount;
    if (buffer != nullptr && whole > 0) {
      bytes = whole * static_cast<int32_t>(sizeof(AdvtSeenService));
      std::memcpy(buffer, module->seen, static_cast<size_t>(bytes));
    }
  }
  SdkLockLeave(&module->lock);
  return bytes;
}

// Does not wait: a pass skipped because the lock is taken is made up by a later one.
void ProtoAdvtUpdate(ProtoAdvtState* module) {
  if (module == nullptr || SdkLockTry(&module->lock) == 0) return;
  UpdateLocked(module);
  SdkLockLeave(&module->lock);
}
