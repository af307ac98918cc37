/*
 * Runs one connection attempt over several communication modules at once and hands the first one
 * ready to the caller. NetGameUtilConnect stores the text and flags and starts the modules;
 * NetGameUtilComplete is then polled until one slot has been online long enough, whereupon the
 * others are destroyed. In find mode no module exists until polling has located the peer's
 * announcement, which also settles who connects and who listens. A second advertiser, created by
 * the first NetGameUtilAdvert, serves announcing, locating and listing services. Modules and
 * advertisers belong to the utility record until they are handed over or destroyed, and are
 * created in the memory group that was current when the record was made.
 */
#include "online/links/net_game_util.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "online/links/comm_modem.h"
#include "online/links/comm_srp.h"
#include "online/links/comm_tcp.h"
#include "online/links/comm_udp.h"
#include "online/core/four_cc.h"
#include "online/core/online_hooks.h"
#include "online/services/proto_advt.h"
#include "online/core/sdk_memgroup.h"
#include "platform/tick_time.h"

// One comm module the utility tries, and since when it has been online. A type of the
// utility's own record, so not file-local.
struct NetGameUtilSlot {
  // Owned by the slot until NetGameUtilComplete hands it out or DestroySlots destroys it.
  CommModule* module = nullptr;
  bool online = false;  // onlineTick is valid
  uint32_t onlineTick = 0;
  uint32_t delay = 0;  // milliseconds online before it may win
};

namespace {

constexpr uint32_t kNetGameUtilTag = FourCC("ngut");
constexpr int32_t kAnnounceSlots = 16;
constexpr int32_t kFindSlots = 8;
constexpr int32_t kAddressTextSize = 256;
constexpr int32_t kKindSize = 32;

// The order matters: NetGameUtilComplete scans slots upward, so when two are ready in the same
// pass the lower index wins.
enum SlotIndex { kSlotUdp = 0, kSlotReliableUdp = 1, kSlotTcp = 2, kSlotModem = 3 };

const NetGameUtilConstructors kBuiltIn = {&CommUdpConstruct, &CommSrpConstruct,
                                          &CommTcpConstruct, &CommModemConstruct};
// Shared by all utilities and read when modules are built, so a change affects later starts and
// leaves existing modules alone.
NetGameUtilConstructors gConstructors = kBuiltIn;

// Pairs each push with a pop on every way out of the scope. Copying is disabled because a copy
// would pop a second time.
class InGroup {
 public:
  explicit InGroup(uint32_t group) { SdkMemGroupPush(group); }
  ~InGroup() { SdkMemGroupPop(); }
  InGroup(const InGroup&) = delete;
  InGroup& operator=(const InGroup&) = delete;
};

// The result is terminated and cut to size - 1 characters; a null source gives an empty text.
void CopyText(char* to, size_t size, const char* from) {
  std::snprintf(to, size, "%s", from != nullptr ? from : "");
}

// The scan stops at the first zero byte or at `size`, so a field that fills its whole array is
// handled, and strchr is never asked for the terminator, which it would always find.
bool HasAny(const char* text, size_t size, const char* characters) {
  const size_t length = strnlen(text, size);
  for (size_t i = 0; i < length; ++i) {
    if (std::strchr(characters, text[i]) != nullptr) return true;
  }
  return false;
}

}  // namespace

struct NetGameUtilRef {
  uint32_t memGroup = 0;
  // Last kind given to NetGameUtilAdvert; NetGameUtilLocate and NetGameUtilQuery fall back to it
  // when passed null.
  char kind[kKindSize] = {};
  char address[kAddressTextSize] = {};
  ProtoAdvtState* advertiser = nullptr;  // announces and lists
  ProtoAdvtState* finder = nullptr;      // advertise-and-find mode
  int32_t joining = 0;
  // This and the next four fields are copied from the winning module, so NetGameUtilStatus can
  // still answer once the caller owns that module. A reset does not clear them.
  uint32_t localAddress = 0;
  uint16_t localPort = 0;
  uint32_t peerAddress = 0;
  uint16_t peerPort = 0;
  SocketRecord* socket = nullptr;
  uint32_t mode = 0;   // of the running attempt; 0 before the first
  uint32_t kinds = 0;  // the attempt flags without the mode bits
  int32_t packetSize = kNetGameUtilPacketSize;
  int32_t receiveQueue = kNetGameUtilQueueLength;
  int32_t sendQueue = kNetGameUtilQueueLength;
  int32_t advertInterval = 0;
  NetGameUtilSlot slots[kNetGameUtilSlots];
};

namespace {

// Clears every slot but spares the module `keep`, which thereby leaves the utility's ownership.
// Null destroys them all.
void DestroySlots(NetGameUtilRef* u, const CommModule* keep) {
  for (NetGameUtilSlot& slot : u->slots) {
    if (slot.module != nullptr && slot.module != keep) slot.module->destroy(slot.module);
    slot = NetGameUtilSlot{};
  }
}

// Nulling the pointers makes a repeated call harmless and lets the next announcement create a new
// advertiser.
void DestroyAdvertisers(NetGameUtilRef* u) {
  if (u->advertiser != nullptr) ProtoAdvtDestroy(u->advertiser);
  if (u->finder != nullptr) ProtoAdvtDestroy(u->finder);
  u->advertiser = nullptr;
  u->finder = nullptr;
}

bool AnySlot(const NetGameUtilRef* u) {
  for (const NetGameUtilSlot& slot : u->slots) {
    if (slot.module != nullptr) return true;
  }
  return false;
}

// Constructs the chosen kinds and starts each in listen or connect mode with the text.
int32_t StartModules(NetGameUtilRef* u, uint32_t mode, const char* address) {
  // The slots must be empty on entry, since building overwrites their pointers. Storing the role
  // here also replaces find mode, so NetGameUtilComplete stops searching and the host and join
  // selectors report the role chosen.
  u->mode = mode;
  u->joining = mode == kNetGameUtilConnect ? 1 : 0;
  const NetGameUtilConstructors& make = gConstructors;
  {
    InGroup group(u->memGroup);
    auto build = [&](CommConstructFn construct) -> CommModule* {
      return construct != nullptr ? construct(u->packetSize, u->receiveQueue, u->sendQueue)
                                  : nullptr;
    };
    if ((u->kinds & kNetGameUtilUdp) != 0) u->slots[kSlotUdp].module = build(make.udp);
    if ((u->kinds & kNetGameUtilReliableUdp) != 0) {
      u->slots[kSlotReliableUdp].module = build(make.reliableUdp);
    }
    if ((u->kinds & kNetGameUtilTcp) != 0) {
      u->slots[kSlotTcp].module = build(make.tcp);
      // Judged by the modules actually built, not by the flags, so the datagram kinds must be
      // built first. If their constructors gave null, TCP has nothing to wait for and may win at
      // once.
      const bool datagramKind = u->slots[kSlotUdp].module != nullptr ||
                                u->slots[kSlotReliableUdp].module != nullptr;
      u->slots[kSlotTcp].delay = datagramKind ? kNetGameUtilTcpDelay : 0;
    }
    if ((u->kinds & kNetGameUtilModem) != 0) u->slots[kSlotModem].module = build(make.modem);
  }
  // With no module at all the attempt could never complete: say so instead of answering 0.
  if (!AnySlot(u)) return kCommNotSupported;
  int32_t result = 0;
  // The first negative result ends the loop and is returned. Modules already built stay in their
  // slots until DestroySlots runs.
  for (NetGameUtilSlot& slot : u->slots) {
    CommModule* m = slot.module;
    if (m == nullptr) continue;
    result = mode == kNetGameUtilConnect ? m->connect(m, address) : m->listen(m, address);
    if (result < 0) break;
  }
  return result;
}

// Advertise-and-find mode: once the peer's announcement is seen, the side with the lower
// address toward it connects and the other listens.
void TryFind(NetGameUtilRef* u) {
  // The finder is gone after a reset, while the mode still says find.
  if (u->finder == nullptr) return;
  uint32_t local = 0;
  const uint32_t peer = ProtoAdvtLocate(u->finder, kNetGameUtilFindKind, u->address, &local, 0);
  // No announcement seen yet; the next poll looks again.
  if (peer == 0) return;
  if (local < peer) {
    char text[kAddressTextSize + 16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u%s", (peer >> 24) & 0xFF, (peer >> 16) & 0xFF,
                  (peer >> 8) & 0xFF, peer & 0xFF, u->address);
    StartModules(u, kNetGameUtilConnect, text);
  } else {
    StartModules(u, kNetGameUtilListen, u->address);
  }
}

// A null or empty filter matches everything; otherwise letter case is ignored.
bool Matches(const char* wanted, const char* have) {
  return wanted == nullptr || wanted[0] == '\0' || strcasecmp(wanted, have) == 0;
}

}  // namespace

// The table is copied, so the caller need not keep it; null restores the built-in one.
void NetGameUtilSetConstructors(const NetGameUtilConstructors* constructors) {
  gConstructors = constructors != nullptr ? *constructors : kBuiltIn;
}

// A constructor that yields no module drops its kind from the attempt. If no other kind was
// chosen, starting fails with kCommNotSupported.
CommModule* NetGameUtilNoReliableUdp(int32_t, int32_t, int32_t) { return nullptr; }
CommModule* NetGameUtilNoModem(int32_t, int32_t, int32_t) { return nullptr; }

NetGameUtilRef* NetGameUtilCreate() {
  const uint32_t group = SdkMemGroupCurrent();
  void* block = P2PNet_MemAlloc(sizeof(NetGameUtilRef), kNetGameUtilTag, group);
  if (block == nullptr) return nullptr;
  auto* u = new (block) NetGameUtilRef;
  u->memGroup = group;
  return u;
}

void NetGameUtilDestroy(NetGameUtilRef* utility) {
  if (utility == nullptr) return;
  NetGameUtilReset(utility);
  // Read before the destructor runs, because the free needs the same group as the allocation.
  const uint32_t group = utility->memGroup;
  utility->~NetGameUtilRef();
  P2PNet_MemFree(utility, kNetGameUtilTag, group);
}

// Drops modules and advertisers but keeps the sizes, queue lengths and address text.
void NetGameUtilReset(NetGameUtilRef* utility) {
  if (utility == nullptr) return;
  DestroySlots(utility, nullptr);
  DestroyAdvertisers(utility);
}

// Sizes and queue lengths are read when modules are built, and the interval when an announcement
// is made, so set them before NetGameUtilConnect. Unknown selectors and out-of-range values give
// -1 and change nothing.
int32_t NetGameUtilControl(NetGameUtilRef* utility, uint32_t selector, int32_t value) {
  if (utility == nullptr) return -1;
  switch (selector) {
    case FourCC("mwid"):
      if (value < 1 || value > kNetGameUtilMaxWidth) return -1;
      utility->packetSize = value + kNetGameUtilPacketOverhead;
      return 0;
    // A queue of no slots would leave the modules dividing by zero.
    case FourCC("minp"):
      if (value < 1) return -1;
      utility->receiveQueue = value;
      return 0;
    case FourCC("mout"):
      if (value < 1) return -1;
      utility->sendQueue = value;
      return 0;
    case FourCC("advf"):
      utility->advertInterval = value;
      return 0;
    default:
      return -1;
  }
}

// All arguments are checked before any state changes, so a rejected call leaves a running attempt
// as it was.
int32_t NetGameUtilConnect(NetGameUtilRef* utility, uint32_t flags, const char* address) {
  if (utility == nullptr) return -1;
  const uint32_t mode = flags & kNetGameUtilModeMask;
  const uint32_t kinds = flags & kNetGameUtilKindMask;
  if (mode == 0 || kinds == 0) return -1;
  if (address == nullptr || std::strlen(address) >= sizeof utility->address) {
    return kCommBadAddress;
  }
  // The text is the announcement's name there: a longer one would be cut and never found.
  if (mode == kNetGameUtilFind &&
      std::strlen(address) >= static_cast<size_t>(kProtoAdvtNameSize)) {
    return kCommBadAddress;
  }
  // Kept because find mode needs the text again in later polls, both as the announced name and as
  // the address suffix.
  CopyText(utility->address, sizeof utility->address, address);
  utility->kinds = flags & ~kNetGameUtilModeMask;
  utility->joining = (flags >> 1) & 1;
  DestroySlots(utility, nullptr);
  if (mode != kNetGameUtilFind) return StartModules(utility, mode, utility->address);

  utility->mode = kNetGameUtilFind;
  if (utility->finder == nullptr) {
    InGroup group(utility->memGroup);
    utility->finder = ProtoAdvtCreate(kFindSlots);
  }
  // Without the advertiser the peer can never be found: a failure, not a started attempt.
  if (utility->finder == nullptr) return kNetGameUtilNoAdvertiser;
  const int32_t announced = ProtoAdvtAnnounce(utility->finder, kNetGameUtilFindKind,
                                              utility->address, "", kNetGameUtilEndpoints,
                                              utility->advertInterval);
  // Only failures pass through; any other announce result becomes 0, meaning the attempt has
  // started.
  return announced < 0 ? announced : 0;
}

// Meant to be polled: null means nothing has won yet. The module returned belongs to the caller,
// and the slots are empty afterwards.
CommModule* NetGameUtilComplete(NetGameUtilRef* utility) {
  if (utility == nullptr) return nullptr;
  if (utility->mode == kNetGameUtilFind && !AnySlot(utility)) TryFind(utility);

  // Read once, from the first module present, so all slots in a pass are judged against the same
  // tick.
  uint32_t now = 0;
  bool haveNow = false;
  for (NetGameUtilSlot& slot : utility->slots) {
    CommModule* m = slot.module;
    if (m == nullptr) continue;
    if (!haveNow) {
      now = m->tick(m);
      haveNow = true;
    }
    if (m->status(m) != kCommStatusOnline) {
      // One that fell back offline must start its wait anew, never be handed over dead.
      slot.online = false;
      continue;
    }
    if (!slot.online) {
      slot.online = true;
      slot.onlineTick = now;
    }
    // With onlineTick 5000 and a delay of 300 the slot is passed over until tick 5300, which gives
    // a module without delay time to come online and win.
    if (!TickReached(now, slot.onlineTick + slot.delay)) continue;
    utility->localAddress = m->localAddress;
    utility->localPort = m->localPort;
    utility->peerAddress = m->peerAddress;
    utility->peerPort = m->peerPort;
    utility->socket = m->socket;
    DestroySlots(utility, m);
    // This also ends announcements made through NetGameUtilAdvert; until it is called again,
    // locating gives 0 and a query gives -1.
    DestroyAdvertisers(utility);
    return m;
  }
  return nullptr;
}

int32_t NetGameUtilStatus(NetGameUtilRef* utility, uint32_t selector, void* buffer,
                          int32_t length) {
  if (utility == nullptr) return -1;
  switch (selector) {
    case FourCC("host"): return utility->mode == kNetGameUtilListen ? 1 : 0;
    case FourCC("join"): return utility->mode == kNetGameUtilConnect ? 1 : 0;
    case FourCC("hoip"): return static_cast<int32_t>(utility->localAddress);
    case FourCC("hprt"): return utility->localPort;
    case FourCC("peip"): return static_cast<int32_t>(utility->peerAddress);
    case FourCC("pprt"): return utility->peerPort;
    case FourCC("sock"):
      if (buffer == nullptr || length < static_cast<int32_t>(sizeof utility->socket)) return -1;
      // Copies the pointer, not the record it points to, so the buffer needs room for one pointer.
      std::memcpy(buffer, &utility->socket, sizeof utility->socket);
      return static_cast<int32_t>(sizeof utility->socket);
    default:
      return -1;
  }
}

int32_t NetGameUtilAdvert(NetGameUtilRef* utility, const char* kind, const char* name,
                          const char* description) {
  if (utility == nullptr) return -1;
  // Null becomes an empty kind and a long one is cut to 31 characters; the stored form is what
  // gets announced.
  CopyText(utility->kind, sizeof utility->kind, kind);
  if (utility->advertiser == nullptr) {
    InGroup group(utility->memGroup);
    utility->advertiser = ProtoAdvtCreate(kAnnounceSlots);
  }
  if (utility->advertiser == nullptr) return kNetGameUtilNoAdvertiser;
  return ProtoAdvtAnnounce(utility->advertiser, utility->kind, name, description,
                           kNetGameUtilEndpoints, utility->advertInterval);
}

int32_t NetGameUtilWithdraw(NetGameUtilRef* utility, const char* kind, const char* name) {
  if (utility == nullptr || utility->advertiser == nullptr) return -1;
  return ProtoAdvtCancel(utility->advertiser, kind, name);
}

// 0 stands both for a service not found and for a utility that has no advertiser.
uint32_t NetGameUtilLocate(NetGameUtilRef* utility, const char* kind, const char* name) {
  if (utility == nullptr || utility->advertiser == nullptr) return 0;
  return ProtoAdvtLocate(utility->advertiser, kind != nullptr ? kind : utility->kind, name,
                         nullptr, 0);
}

// Writes one line per endpoint: name, tab, description, tab, endpoint. Returns the number of such
// lines, not counting the "..." that marks a cut listing. Five bytes is the least that holds this
// marker and the terminator.
int32_t NetGameUtilQuery(NetGameUtilRef* utility, const char* kind, char* buffer, int32_t size) {
  if (utility == nullptr || buffer == nullptr || size < 5) return -1;
  buffer[0] = '\0';
  if (utility->advertiser == nullptr) return -1;
  if (kind == nullptr) kind = utility->kind;

  std::vector<AdvtSeenService> seen(static_cast<size_t>(utility->advertiser->seenCount));
  const int32_t bytes = static_cast<int32_t>(seen.size() * sizeof(AdvtSeenService));
  uint32_t counter = 0;
  int32_t copied = ProtoAdvtSnapshot(utility->advertiser, &counter, seen.data(), bytes);
  // Nothing copied with the counter still 0 can mean an empty list or a counter equal to the one
  // passed in, so a different value is tried.
  if (copied == 0 && counter == 0) {
    counter = 1;  // the change counter happened to be 0
    copied = ProtoAdvtSnapshot(utility->advertiser, &counter, seen.data(), bytes);
  }
  // Shrinks to the records really copied, so no blank entries are walked.
  seen.resize(static_cast<size_t>(copied) / sizeof(AdvtSeenService));

  std::string out;
  const size_t room = static_cast<size_t>(size) - 1;  // the terminator
  int32_t lines = 0;
  bool full = false;
  for (const AdvtSeenService& e : seen) {
    if (full) break;
    const std::string name(e.name, strnlen(e.name, sizeof e.name));
    const std::string haveKind(e.kind, strnlen(e.kind, sizeof e.kind));
    // Leaves out unnamed services, the utility's own announcements and other kinds.
    if (name.empty() || e.self != 0 || !Matches(kind, haveKind.c_str())) continue;
    // The listing is read back line by line and field by field: a service whose texts carry
    // the separators could forge entries of its own.
    if (HasAny(e.name, sizeof e.name, "\t\r\n") ||
        HasAny(e.description, sizeof e.description, "\t\r\n") ||
        HasAny(e.endpoints, sizeof e.endpoints, "\r\n")) {
      continue;
    }
    const std::string description(e.description, strnlen(e.description, sizeof e.description));
    const std::string address(e.addressText, strnlen(e.addressText, sizeof e.addressText));
    const std::string list(e.endpoints, strnlen(e.endpoints, sizeof e.endpoints));
    // Tabs separate the endpoints here, which is why the check above permits them in this field
    // alone. An empty list still makes one pass, with an empty entry that the length check
    // rejects.
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find('\t', start);
      if (end == std::string::npos) end = list.size();
      const std::string entry = list.substr(start, end - start);
      start = end + 1;
      // An entry needs three characters, a colon and at least one more; entries holding "~2" are
      // left out.
      if (entry.size() < 5 || entry[3] != ':' || entry.find("~2") != std::string::npos) continue;
      std::string value;
      for (size_t k = 0; k < entry.size(); ++k) {
        if (entry[k] == '~' && k + 1 < entry.size() && entry[k + 1] == '1') {
          value += address;
          ++k;
        } else {
          value += entry[k];
        }
      }
      const std::string line = name + "\t" + description + "\t" + value + "\n";
      // Each accepted line leaves 5 bytes spare, so the 4-byte marker fits later. With size 100,
      // room is 99, and a 20-byte line is taken only while at most 74 bytes are used.
      if (out.size() + line.size() + 5 > room) {
        out += "...\n";
        full = true;
        break;
      }
      out += line;
      ++lines;
    }
  }
  if (out.size() > room) out.resize(room);
  // The extra byte is the terminator, which `room` set aside.
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return lines;
}
