/*
 * Runs a client session with a lobby server: it asks a redirector where the server is, connects
 * there, exchanges a key, and then carries tagged-text requests and replies. The work happens in
 * LobbyApiUpdate, which takes frames from the transport and passes them to HandleFrame and, while
 * the state is 'rdir', on to OnRedirector. The state normally runs 'init', 'rdir', 'conn', 'skey',
 * 'idle', 'auth', 'acct', and LobbyApiDisconnect brings it to 'offl'. Results reach the program
 * through a table of callbacks by kind and through a callback per request. Callbacks run inside
 * these calls and may disconnect or destroy the API, so the state is tested again after them.
 */
#include "online/lobby/lobby_api.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "online/core/four_cc.h"
#include "online/lobby/lobby_cipher.h"
#include "online/core/lobby_hash.h"
#include "online/lobby/lobby_list.h"
#include "online/lobby/lobby_list_store.h"
#include "online/lobby/lobby_ping_manager.h"
#include "online/lobby/lobby_push.h"
#include "online/lobby/lobby_transport.h"
#include "online/core/online_hooks.h"
#include "online/core/sdk_core.h"
#include "online/core/sdk_memgroup.h"
#include "online/core/sdk_time.h"
#include "online/services/tag_field.h"
#include "platform/tick_time.h"
#include "platform/secret_wipe.h"

const uint8_t kLobbyApiSkeyRequest[10] = {0x41, 0x47, 0x46, 0x58, 0x2D, 0x53, 0x4B, 0x45, 0x59, 0x31};

namespace {

void PollUserPings(LobbyApi* api);

constexpr uint32_t kApiTag = FourCC("lapi");
static_assert(std::is_trivially_destructible<LobbyApi>::value, "the record is freed without a destructor");
constexpr int32_t kTransportBuffer = 8192;
constexpr int32_t kPingEntries = 128;
constexpr int32_t kCipherRounds = 16;
constexpr int32_t kMaxPassword = 30;


// True from the moment the lobby server has been chosen; 'init', 'rdir' and 'offl' do not count.
// Suspend and resume use it to decide whether there is a server to inform.
bool Connected(uint32_t state) {
  return state == FourCC("conn") || state == FourCC("skey") || state == FourCC("idle") ||
         state == FourCC("auth") || state == FourCC("acct");
}

// Calls every callback of the kind; the table may change under each call.
void Tell(LobbyApi* api, int32_t kind, const LobbyApiMessage& message) {
  for (int32_t i = 0; i < kLobbyApiCallbacks; ++i) {
    LobbyApiCallbackEntry& entry = api->callbacks[i];
    if (entry.kind != kind || entry.function == nullptr) continue;
    const LobbyApiCallbackFn function = entry.function;
    void* ref = entry.ref;
    // A one-time entry is cleared before its function runs, so the callback can register itself
    // again and may be given the same slot. Function and ref were copied above because the entry
    // no longer holds them at the call.
    if (entry.once) {
      entry.kind = -1;
      entry.once = 0;
      entry.function = nullptr;
      entry.ref = nullptr;
    }
    function(api, &message, ref);
  }
}

// The core calls back with its own pointer, and the cast back to the API is right only while the
// core is the first member of LobbyApi.
void ApiDeliver(LobbyCore* core, int32_t category, uint32_t type, int32_t result, const char* text) {
  LobbyApi* api = reinterpret_cast<LobbyApi*>(core);
  const int32_t kind = category == kLobbyDeliverChat ? kLobbyApiKindChat : kLobbyApiKindNotice;
  Tell(api, kind, LobbyApiMessage{0, kind, type, result, text, 0});
}

// The lists are allocated in the group given at creation. The push must be matched by the pop on
// every path, or later allocations would land in the wrong group.
bool OpenLists(LobbyApi* api) {
  SdkMemGroupPush(api->memGroup);
  LobbyData* data = LobbyDataCreate(&api->core);
  if (data != nullptr) {
    for (int32_t kind = 0; kind < kLobbyDataKinds; ++kind) LobbyDataOpen(&api->core, kind, nullptr, nullptr);
  }
  SdkMemGroupPop();
  return data != nullptr;
}

void CloseLists(LobbyApi* api) {
  if (api->core.data != nullptr) LobbyDataDestroy(&api->core);
  api->core.data = nullptr;
}

bool OpenPing(LobbyApi* api) {
  SdkMemGroupPush(api->memGroup);
  api->ping = LobbyPingCreate(kPingEntries);
  SdkMemGroupPop();
  return api->ping != nullptr;
}

// A round trip of -1 means that none has been measured, and EchoPing then sends no TIME field.
// With pingDue at 0, ServerPing stays quiet until SchedulePingNow is called.
void ClearPingState(LobbyApi* api) {
  api->pingDue = 0;
  api->pingInFlight = 0;
  api->nextPing = 0;
  api->roundTrip = -1;
  api->pingFailures = 0;
  api->userPingCursor = 0;
}

// Makes the server ping due at the next update. Clearing pingInFlight means that an answer to an
// earlier ping is ignored if it comes before the next one is sent. pingDue stays set after an
// answer; from then on nextPing alone does the timing.
void SchedulePingNow(LobbyApi* api) {
  api->pingDue = 1;
  api->pingInFlight = 0;
  api->nextPing = GetSdkTick();
}

void OnServerPing(LobbyPing*, const PingResponseRecord* result, int32_t time, void* userData) {
  LobbyApi* api = static_cast<LobbyApi*>(userData);
  // No ping is awaited, because it was cancelled, rescheduled or already answered, so the result
  // must not touch the timing.
  if (!api->pingInFlight) return;
  api->pingInFlight = 0;
  const uint32_t now = GetSdkTick();
  // The ping module reports a time-out as a result with no round trip, and an ICMP error
  // (unreachable, time exceeded) as a result of another type: neither is an answer.
  if (result != nullptr && time >= 1 && result->type == 0) {
    api->roundTrip = time;
    api->pingFailures = 0;
    api->nextPing = now + kLobbyApiPingInterval;
  } else if (++api->pingFailures >= kLobbyApiPingTries) {
    api->pingFailures = 0;
    api->nextPing = api->pingSent + kLobbyApiPingInterval;
  } else {
    api->nextPing = now;
  }
}

// An ident of 0 marks the entry as free, and a send order of -1 keeps it out of OldestSent. The
// count must fall with it, because LobbyApiRequest refuses new requests by that count.
void DropRequest(LobbyApi* api, LobbyApiRequestEntry* entry) {
  std::memset(entry, 0, sizeof *entry);
  entry->sendOrder = -1;
  --api->requestCount;
}

// Replies carry no ident, so they are matched by order: the entry with the lowest sendOrder is the
// one the next reply may belong to.
LobbyApiRequestEntry* OldestSent(LobbyApi* api) {
  LobbyApiRequestEntry* oldest = nullptr;
  for (LobbyApiRequestEntry& entry : api->requests) {
    if (entry.ident == 0 || entry.sendOrder < 0) continue;
    if (oldest == nullptr || entry.sendOrder < oldest->sendOrder) oldest = &entry;
  }
  return oldest;
}

// Idents run from 1 to kLobbyApiMaxIdent and then start at 1 again; 0 is left out because it marks
// a free entry. They must also stay clear of kLobbyApiHandleBit, by which LobbyApiCancel tells a
// callback handle from an ident.
int32_t NextIdent(LobbyApi* api) {
  const int32_t ident = api->nextIdent;
  api->nextIdent = ident >= kLobbyApiMaxIdent ? 1 : ident + 1;
  return ident;
}

// Queues a sent request. Transport full: -3 and no entry.
int32_t ApiSend(LobbyApi* api, uint32_t command, const char* text, LobbyApiCallbackFn callback, void* ref) {
  LobbyApiRequestEntry* free = nullptr;
  for (LobbyApiRequestEntry& entry : api->requests) {
    if (entry.ident == 0) {
      free = &entry;
      break;
    }
  }
  // The slot is looked for before sending: a frame that went out without an entry would get a
  // reply that no request could claim.
  if (free == nullptr) return kLobbyApiQueueFull;
  if (LobbyTransportSend(api->transport, command, 0, text, -1) != 0) return kLobbyApiRefused;
  // The entry is filled only after the transport has taken the frame, so a refused send uses up
  // neither an ident nor a send order.
  free->ident = NextIdent(api);
  free->command = command;
  free->queued = GetSdkTick();
  free->sendOrder = api->sendCounter++;
  free->callback = callback;
  free->ref = ref;
  ++api->requestCount;
  return free->ident;
}

void OnNews(LobbyApi* api, const LobbyApiMessage* message, void*) {
  if (message->result == 0 && message->text != nullptr) {
    TagFieldCopy(api->serviceConfig, sizeof api->serviceConfig, message->text);
  } else {
    api->serviceConfig[0] = '\0';
  }
  // This is the 'conn' message that a callback given to LobbyApiConnect waits for. It is sent when
  // the configuration reply arrives, not when the socket connects, and a failed reply is announced
  // too, with its result and an empty text.
  Tell(api, kLobbyApiKindConnection,
       LobbyApiMessage{message->ident, kLobbyApiKindConnection, FourCC("conn"), message->result,
                       api->serviceConfig, 0});
}

// First step on a new lobby connection. 'addr' and 'skey' go straight to the transport and get no
// request entry, so their replies reach callbacks with ident 0. 'news' goes through ApiSend
// because OnNews needs its reply. The state stays 'skey' until OnReplyRules sees a successful
// 'skey' or 'sele'.
void SendSkeyAndAddress(LobbyApi* api) {
  char text[256] = "";
  TagFieldSetAddress(text, sizeof text, "ADDR", api->localAddress);
  TagFieldSetNumber(text, sizeof text, "PORT",
                    static_cast<int32_t>(LobbyTransportStatus(api->transport, FourCC("lprt"))));
  LobbyTransportSend(api->transport, FourCC("addr"), 0, text, -1);
  text[0] = '\0';
  TagFieldSetBinary(text, sizeof text, "SKEY", kLobbyApiSkeyRequest, sizeof kLobbyApiSkeyRequest);
  LobbyTransportSend(api->transport, FourCC("skey"), 0, text, -1);
  api->more = 1;
  api->state = FourCC("skey");
  ApiSend(api, FourCC("news"), "NAME=client.cfg", OnNews, nullptr);
}

// Handles a redirector frame; true when the update is to end.
bool OnRedirector(LobbyApi* api, uint32_t command, uint32_t status, const char* text, int32_t length) {
  if (command == kLobbySyntheticCommand) {
    if (status == kLobbyStatusConnected) {
      // The ticket request goes out before the directory request, since the answer to '@dir' makes
      // the client close this connection.
      LobbyTransportSend(api->transport, FourCC("@tic"), 0, "RC4+MD5-V2", -1);
      LobbyTransportSend(api->transport, FourCC("@dir"), 0, api->config, -1);
      return false;
    }
    if (status == kLobbyStatusLost) {
      // Only a loss after a presented ticket is worth a retry without it; anything else
      // would loop for ever against a redirector that accepts and closes.
      if (api->ticketPresented) {
        LobbyTransportSetTicket(api->transport, nullptr, 0);
        LobbyTransportDisconnect(api->transport);
        api->ticketPresented = 0;
        api->state = FourCC("init");
      } else {
        LobbyApiDisconnect(api, static_cast<int32_t>(FourCC("rdir")));
      }
      return true;
    }
    return false;
  }
  if (command == FourCC("@tic")) {
    // The ticket is handed to the transport for later connections; LobbyApiUpdate notes in
    // ticketPresented whether one was held when an attempt began.
    if (status == 0) LobbyTransportSetTicket(api->transport, reinterpret_cast<const uint8_t*>(text), length);
    return false;
  }
  if (command != FourCC("@dir")) return false;
  // Both addresses are read while the redirector connection still stands, because the transport is
  // disconnected a few steps below.
  api->localAddress = static_cast<uint32_t>(LobbyTransportStatus(api->transport, FourCC("ladr")));
  const uint32_t redirector = static_cast<uint32_t>(LobbyTransportStatus(api->transport, FourCC("addr")));
  if (TagFieldFind(text, "DIRECT") != nullptr) {
    // The lobby server is the redirector's host at the configured port.
    api->lobbyAddress = redirector;
    api->lobbyPort = api->serverPort;
  } else {
    api->lobbyAddress = TagFieldGetAddress(TagFieldFind(text, "ADDR"), 0);
    api->lobbyPort = TagFieldGetNumber(TagFieldFind(text, "PORT"), 0);
  }
  api->sessionNumber = TagFieldGetNumber(TagFieldFind(text, "SESS"), 0);
  TagFieldGetString(TagFieldFind(text, "MASK"), api->mask, sizeof api->mask, "");
  // The reply text lies in the API's own frame buffer, not in the transport, so the DOWN field can
  // still be read after this.
  LobbyTransportDisconnect(api->transport);
  // No address means that the redirector named no server. The reason is then 'down', and the
  // redirector's DOWN text, if any, goes to the connection callbacks.
  if (api->lobbyAddress == 0) {
    char down[256];
    TagFieldGetString(TagFieldFind(text, "DOWN"), down, sizeof down, "");
    LobbyApiDisconnect(api, static_cast<int32_t>(FourCC("down")), down);
    return true;
  }
  // A missing PORT field reads as 0 and ends here as well, so a connection is tried only with a
  // port from 1 to 65535.
  if (api->lobbyPort < 1 || api->lobbyPort > 65535) {
    LobbyApiDisconnect(api, static_cast<int32_t>(FourCC("rdir")));
    return true;
  }
  api->state = FourCC("conn");
  SchedulePingNow(api);
  LobbyTransportConnect(api->transport, nullptr, api->lobbyAddress, api->lobbyPort);
  LobbyTransportSecure(api->transport, 0);
  return true;
}

// Answers the server's keep-alive with its own fields, except that TIME is replaced by the round
// trip measured here, or left out when none is known. A REF field also resets the server clock; it
// is read before TagFieldDelete changes the buffer it points into.
void EchoPing(LobbyApi* api, const char* text) {
  char echo[1024] = "";
  TagFieldCopy(echo, sizeof echo, text);
  const char* ref = TagFieldFind(echo, "REF");
  if (ref != nullptr) api->serverTime = TagFieldGetDate(ref, api->serverTime);
  TagFieldDelete(echo, "TIME");
  if (api->roundTrip >= 0) TagFieldSetNumber(echo, sizeof echo, "TIME", api->roundTrip);
  LobbyTransportSend(api->transport, FourCC("~png"), 0, echo, -1);
}

// Applies what a reply means for the session, after the callbacks have seen it. It may disconnect,
// so HandleFrame tests for 'offl' when it returns.
void OnReplyRules(LobbyApi* api, uint32_t command, int32_t result, const char* text) {
  if (command == FourCC("skey") && result == 0) {
    // One byte more than the key needs, so that a longer value cannot be cut to 16 bytes and pass
    // for a good key.
    uint8_t key[17];
    const int got = TagFieldGetBinary(TagFieldFind(text, "SKEY"), key, sizeof key);
    if (got != 16) {
      WipeSecret(key, sizeof key);
      LobbyApiDisconnect(api, static_cast<int32_t>(FourCC("serv")));
      return;
    }
    std::memcpy(api->sessionKey, key, 16);
    WipeSecret(key, sizeof key);
    api->sessionKeyKnown = 1;
    TagFieldGetString(TagFieldFind(text, "DP"), api->dpValue, sizeof api->dpValue, "");
  }
  // The key reply, or an accepted 'sele', opens the session for normal use. The state test keeps a
  // later 'sele' from pulling an 'auth' or 'acct' session back to 'idle'.
  if (api->state == FourCC("skey") && result == 0 && (command == FourCC("skey") || command == FourCC("sele"))) {
    api->state = FourCC("idle");
    SchedulePingNow(api);
  }
  if (command == FourCC("auth")) {
    // The reply is kept even when the login failed, so that its fields can still be read through
    // 'autd'; the state moves on only for a result of 0.
    TagFieldCopy(api->authReply, sizeof api->authReply, text);
    if (result == 0) {
      api->state = FourCC("auth");
      TagFieldGetString(TagFieldFind(text, "NAME"), api->accountName, sizeof api->accountName, "");
      api->externalAddress = TagFieldGetAddress(TagFieldFind(text, "ADDR"), 0);
    }
  } else if (command == FourCC("acct")) {
    if (result == 0) api->state = FourCC("acct");
  } else if (command == FourCC("snap")) {
    // Only the reply that brings the count to 0 sets the channel. With two snapshots open, the
    // first reply lowers the count to 1 and changes nothing, and the second lowers it to 0 and its
    // CHAN is taken.
    if (api->pendingSnaps > 0) --api->pendingSnaps;
    if (api->pendingSnaps == 0 && result == 0) {
      api->chatChannel = TagFieldGetNumber(TagFieldFind(text, "CHAN"), 0);
    }
  } else if (command == FourCC("pers")) {
    TagFieldCopy(api->persReply, sizeof api->persReply, text);
    if (result == 0) {
      LobbyDecodeUser(&api->core.ownUser, text);
      // The name is set again from PERS after the record has been decoded from the same reply, so
      // the persona name wins over whatever the decoding put there.
      TagFieldGetString(TagFieldFind(text, "PERS"), api->core.ownUser.name, sizeof api->core.ownUser.name, "");
      api->core.ownUser.flags |= kLobbyUserSelf;
      TagFieldGetString(TagFieldFind(text, "LKEY"), api->loginKey, sizeof api->loginKey, "");
      const int32_t idle = TagFieldGetNumber(TagFieldFind(text, "IDLE"), 0);
      // The server may set the idle limit but not below kLobbyApiMinIdle. A missing, zero or
      // negative IDLE leaves the present limit. The new value takes effect with the next frame,
      // which sets the deadline.
      if (idle > 0) api->idleTimeout = std::max(idle, kLobbyApiMinIdle);
      SchedulePingNow(api);
    }
  } else if (command == FourCC("sele") && result == 0) {
    // The present value is passed as the default, so a reply without MORE or SLOTS changes
    // neither.
    api->more = TagFieldGetNumber(TagFieldFind(text, "MORE"), api->more);
    api->slots = TagFieldGetNumber(TagFieldFind(text, "SLOTS"), api->slots);
    const char* stats = TagFieldFind(text, "STATS");
    if (stats != nullptr) {
      if (TagFieldGetNumber(stats, 0) == 0) {
        api->statsFlag = 0;
        std::memset(api->core.serverCounters, 0, sizeof api->core.serverCounters);
      } else {
        // The counters are cleared only when statistics switch from off to on; a repeated non-zero
        // STATS keeps the numbers gathered so far.
        if (!api->statsFlag) std::memset(api->core.serverCounters, 0, sizeof api->core.serverCounters);
        api->statsFlag = 1;
      }
    }
  }
}

// Takes one frame through a fixed order: keep-alive, callbacks, session rules, then pushes, room
// lists and notices. Callbacks run before the session rules, so during a reply they still see the
// state from before it.
void HandleFrame(LobbyApi* api, uint32_t command, uint32_t status, const char* text, int32_t length) {
  const uint32_t now = GetSdkTick();
  // Each frame moves the deadline, including keep-alives and the transport's own synthetic events.
  // The first frame of an attempt thereby replaces the longer connect timeout with the idle
  // timeout.
  api->idleDeadline = now + static_cast<uint32_t>(api->idleTimeout);
  const int32_t result = static_cast<int32_t>(status);
  if (command == FourCC("~png")) {
    EchoPing(api, text);
    return;
  }
  if (command != kLobbySyntheticCommand) {
    LobbyApiMessage message{0, kLobbyApiKindReply, command, result, text, 0};
    LobbyApiCallbackFn own = nullptr;
    void* ref = nullptr;
    LobbyApiRequestEntry* oldest = OldestSent(api);
    // Only the oldest open request can claim a reply, and only when the commands are equal. With
    // 'news' open, a 'skey' reply leaves that entry waiting and is told with ident 0.
    if (oldest != nullptr && oldest->command == command) {
      message.ident = oldest->ident;
      own = oldest->callback;
      ref = oldest->ref;
      // The entry is released before the callbacks run, so they may send a new request into it.
      // The ident, function and ref are already in local copies.
      DropRequest(api, oldest);
    }
    Tell(api, kLobbyApiKindReply, message);
    if (own != nullptr) own(api, &message, ref);
    if (api->state == FourCC("offl")) return;
  }
  if (api->state == FourCC("rdir")) return;  // handled by the caller
  if (command == kLobbySyntheticCommand) {
    if (status == kLobbyStatusConnected) {
      SendSkeyAndAddress(api);
    } else if (status == kLobbyStatusLost && api->state != FourCC("conn")) {
      LobbyApiDisconnect(api, static_cast<int32_t>(FourCC("serv")));
    }
    return;
  }
  OnReplyRules(api, command, result, text);
  if (api->state == FourCC("offl")) return;
  // The first character of a command is its top byte. '+' marks pushed list data and '$' a notice;
  // either may come without a request.
  const char first = static_cast<char>(command >> 24);
  if (first == '+') {
    if (api->core.data != nullptr) LobbyPushDispatch(&api->core, text, command, result);
  } else if ((command == FourCC("move") || command == FourCC("room")) && result == 0) {
    if (api->core.data != nullptr) LobbyOnRoomList(&api->core, text);
  } else if (first == '$') {
    Tell(api, kLobbyApiKindNotice, LobbyApiMessage{0, kLobbyApiKindNotice, command, result, text, 0});
  }
  (void)length;
}

// Copies the ping of one listed user per update, which spreads the work over a long list. With
// three users the cursor takes 0, 1 and 2, then starts again at 0; the same test brings it back
// when the list has shrunk.
void RefreshOneUserPing(LobbyApi* api) {
  if (api->core.data == nullptr || api->ping == nullptr) return;
  LobbyList* users = LobbyDataList(&api->core, kLobbyKindUsers);
  if (users == nullptr) return;
  const int32_t count = LobbyListCount(users);
  if (count <= 0) return;
  if (api->userPingCursor >= count) api->userPingCursor = 0;
  // The cursor moves on before the user is checked, so an entry without an address, or the
  // player's own, cannot hold up the rest.
  LobbyListNode* node = LobbyListNodeAt(users, api->userPingCursor++);
  auto* user = node != nullptr ? static_cast<LobbyUserRecord*>(node->record) : nullptr;
  if (user == nullptr || user->machineAddress[0] == '\0') return;
  if (LobbyNameCompare(user->name, api->core.ownUser.name) == 0) return;
  const int32_t time = LobbyPingGet(api->ping, user->machineAddress, nullptr, nullptr);
  if (time < 1) return;
  char text[12];
  std::snprintf(text, sizeof text, "%d", std::min(time, 9999999));  // at most 7 characters
  // The list is marked as changed only when the text differs, so a steady ping causes no needless
  // refresh.
  if (std::strcmp(text, user->pingText) != 0) {
    TagFieldCopy(user->pingText, sizeof user->pingText, text);
    LobbyListMarkChanged(users, 1);
  }
}

void ServerPing(LobbyApi* api) {
  if (!api->pingDue || api->pingInFlight || api->ping == nullptr || api->lobbyAddress == 0) return;
  const uint32_t now = GetSdkTick();
  if (!TickReached(now, api->nextPing)) return;
  // Set before the ping is sent, because OnServerPing discards a result that comes while it is
  // clear.
  api->pingInFlight = 1;
  api->pingSent = now;
  // A refused ping gets no answer: it stays due for the next update instead of waiting for
  // ever.
  if (LobbyPingServer(api->ping, api->lobbyAddress, OnServerPing, api) != 0) api->pingInFlight = 0;
}

// Returns a pointer into the list's own record, so it must not be kept across an update or a
// disconnect. Null when the lists are closed, as they are during a suspension.
const LobbyUserRecord* FindListedUser(LobbyApi* api, const char* persona) {
  LobbyList* users = api->core.data != nullptr ? LobbyDataList(&api->core, kLobbyKindUsers) : nullptr;
  const int32_t count = users != nullptr ? LobbyListCount(users) : 0;
  for (int32_t i = 0; i < count; ++i) {
    LobbyListNode* node = LobbyListNodeAt(users, i);
    const auto* user = node != nullptr ? static_cast<const LobbyUserRecord*>(node->record) : nullptr;
    if (user != nullptr && LobbyNameCompare(user->name, persona) == 0) return user;
  }
  return nullptr;
}

void FreeApi(LobbyApi* api) {
  CloseLists(api);
  // The manager is shared and may outlive this API: it must not call back into it.
  LobbyPingServerCancel(api->ping, api);
  if (api->ping != nullptr) LobbyPingDestroy(api->ping);
  if (api->transport != nullptr) LobbyTransportDestroy(api->transport);
  // Read before the wipe: the group is a field of the record, and the free needs it after the
  // record's content is gone.
  const uint32_t group = api->callerMemGroup;
  WipeSecret(api, sizeof *api);
  P2PNet_MemFree(api, kApiTag, group);
}

}  // namespace

// Builds a record that is offline but ready for LobbyApiConnect. Null when the record, the
// transport, the ping manager or the lists cannot be made; the parts already built are then
// released by FreeApi.
LobbyApi* LobbyApiCreate(const char* text, LobbyApiCallbackFn callback, void* ref, uint32_t memGroup) {
  // The record lives in the caller's group; what it creates, in the group it is given.
  const uint32_t callerGroup = SdkMemGroupCurrent();
  void* memory = P2PNet_MemAlloc(sizeof(LobbyApi), kApiTag, callerGroup);
  if (memory == nullptr) return nullptr;
  LobbyApi* api = new (memory) LobbyApi;
  std::memset(api, 0, sizeof *api);
  LobbyCoreInit(&api->core);
  api->core.deliver = ApiDeliver;
  api->memGroup = memGroup;
  api->callerMemGroup = callerGroup;
  const char* given = text != nullptr ? text : "";
  // A text without '=' is taken as a bare version and becomes the VERS field; one with '=' is
  // taken as ready-made tagged fields. Null counts as an empty version.
  if (std::strchr(given, '=') == nullptr) {
    TagFieldSetString(api->config, sizeof api->config, "VERS", given);
  } else {
    TagFieldCopy(api->config, sizeof api->config, given);
  }
  char version[32];
  std::snprintf(version, sizeof version, "%d.%d.%d.%d", 4, 7, 0, 0);
  TagFieldSetString(api->config, sizeof api->config, "SDKVERS", version);
  TagFieldSetString(api->config, sizeof api->config, "BUILDDATE", "Jul 25 2006");
  SdkMemGroupPush(memGroup);
  api->transport = LobbyTransportCreate(kTransportBuffer);
  SdkMemGroupPop();
  if (api->transport == nullptr || !OpenPing(api) || !OpenLists(api)) {
    FreeApi(api);
    return nullptr;
  }
  // Milliseconds: two minutes to connect, one minute of silence, half a minute for a request.
  api->connectTimeout = 120000;
  api->idleTimeout = 60000;
  api->requestTimeout = 30000;
  // Register looks for a kind of -1 to find a free slot. After the memset the kinds are 0, so
  // without this loop the table would seem full.
  for (LobbyApiCallbackEntry& entry : api->callbacks) entry.kind = -1;
  for (LobbyApiRequestEntry& entry : api->requests) entry.sendOrder = -1;
  api->state = FourCC("init");  // so that the disconnection below runs through
  LobbyApiDisconnect(api, 0);
  api->serverTime = SdkTime();
  api->serverTimeTick = GetSdkTick();
  if (callback != nullptr) LobbyApiAddCallback(api, kLobbyApiKindReply, callback, ref);
  return api;
}

// Null is allowed. The connection callbacks hear a 'disc' with the reason 'term' if the session
// was not already offline. Called from a callback within an update, it only marks the record,
// which must live until LobbyApiUpdate has finished with it.
void LobbyApiDestroy(LobbyApi* api) {
  if (api == nullptr) return;
  LobbyApiDisconnect(api, static_cast<int32_t>(FourCC("term")));
  if (api->inUpdate) {
    api->destroyPending = 1;  // the update frees it when it returns
    return;
  }
  FreeApi(api);
}

// Only prepares an attempt; the transport is first used in the next LobbyApiUpdate, which finds
// the state 'init'. Returns 0, or a negative value when the name is null or over 63 characters or
// no callback slot is free.
int32_t LobbyApiConnect(LobbyApi* api, const char* server, int32_t port, LobbyApiCallbackFn callback, void* ref,
                        int32_t connectTimeout) {
  if (server == nullptr || std::strlen(server) > 63) return -1;
  // A connection that stands, or is being made, ends first (its owners hear the 'disc'): the
  // transport holds one connection, and an attempt over it waited in 'rdir' on the old one.
  if (api->state != FourCC("offl") && api->state != FourCC("init")) LobbyApiDisconnect(api, kLobbyApiReasonReconnect);
  api->connectTimeout = std::max(connectTimeout, kLobbyApiMinConnectTimeout);
  api->lobbyAddress = 0;
  api->lobbyPort = 0;
  api->sessionNumber = 0;
  api->mask[0] = '\0';
  for (LobbyApiRequestEntry& entry : api->requests) {
    std::memset(&entry, 0, sizeof entry);
    entry.sendOrder = -1;
  }
  api->requestCount = 0;
  ClearPingState(api);
  if (callback != nullptr) {
    // Registered after the old session has ended, so that the new callback does not take that
    // session's 'disc' for its own answer. As a one-time entry it hears the first connection
    // message, whether 'conn' or 'disc'.
    const int32_t handle = LobbyApiOnce(api, kLobbyApiKindConnection, callback, ref);
    if (handle < 0) return handle;
  }
  TagFieldCopy(api->serverName, sizeof api->serverName, server);
  api->serverPort = port;
  api->state = FourCC("init");
  // Restarts the gap measurement. Otherwise the time since the last update before this call could
  // count as a pause and lengthen the new deadline.
  api->previousUpdate = GetSdkTick();
  api->previousUpdateKnown = 1;
  return 0;
}

// Ends the session and clears what belonged to it. It may be called when already offline: then no
// message is sent, but the clearing is done again.
void LobbyApiDisconnect(LobbyApi* api, int32_t reason, const char* text) {
  if (api->state != FourCC("offl")) {
    // Set before the callbacks are told, so that one which disconnects again does not cause a
    // second 'disc'.
    api->state = FourCC("offl");
    Tell(api, kLobbyApiKindConnection,
         LobbyApiMessage{0, kLobbyApiKindConnection, FourCC("disc"), reason, text != nullptr ? text : "", 0});
  }
  if (api->transport != nullptr) LobbyTransportDisconnect(api->transport);
  if (api->core.data != nullptr) LobbyDataEmpty(&api->core, -1);
  // Open requests are dropped without calling their callbacks, and user pings below likewise; the
  // 'disc' message is the only sign their owners get.
  for (LobbyApiRequestEntry& entry : api->requests) {
    std::memset(&entry, 0, sizeof entry);
    entry.sendOrder = -1;
  }
  api->requestCount = 0;
  ClearPingState(api);
  for (LobbyApiUserPing& ping : api->userPings) std::memset(&ping, 0, sizeof ping);
  api->pendingPings = 0;
  std::memset(&api->core.ownUser, 0, sizeof api->core.ownUser);
  api->nextIdent = 1;
  WipeSecret(api->sessionKey, sizeof api->sessionKey);
  api->sessionKeyKnown = 0;
}

// Returns a positive ident for a sent request, 0 when it was answered here, or a negative code
// when it was not sent. The callback of a request answered here runs before the call returns.
int32_t LobbyApiRequest(LobbyApi* api, uint32_t command, const char* text, LobbyApiCallbackFn callback,
                        void* ref) {
  if (text == nullptr) text = "";
  // An address lookup for a user already in the list is answered from the list, in any state and
  // without the server. If the persona is not found, the request goes through the normal checks
  // and is sent.
  if (command == FourCC("madr") && callback != nullptr && api->core.data != nullptr) {
    char persona[16];
    TagFieldGetString(TagFieldFind(text, "PERS"), persona, sizeof persona, "");
    // The users list is keyed by user number, so the persona is looked for by walking it.
    const LobbyUserRecord* user = persona[0] != '\0' ? FindListedUser(api, persona) : nullptr;
    if (user != nullptr) {
      char answer[128] = "";
      TagFieldSetString(answer, sizeof answer, "MADDR", user->machineAddress);
      const LobbyApiMessage message{0, 0, FourCC("madr"), 0, answer, 0};
      callback(api, &message, ref);
      return 0;
    }
  }
  const uint32_t state = api->state;
  if (state != FourCC("idle") && state != FourCC("auth") && state != FourCC("acct") && state != FourCC("skey")) {
    return kLobbyApiNotReady;
  }
  if (api->requestCount >= kLobbyApiRequests) return kLobbyApiQueueFull;
  if (command == FourCC("auth") || command == FourCC("acct") || command == FourCC("pass")) {
    // The password is encoded with the session key, so these commands must wait for the 'skey'
    // reply.
    if (!api->sessionKeyKnown) return kLobbyApiNotReady;
    char merged[kLobbyApiMergeSize];
    // Room for 31 characters and the terminator, one character over the limit, so that an overlong
    // password is noticed and refused instead of being shortened.
    char plain[kMaxPassword + 2];
    int32_t id = kLobbyApiRefused;
    TagFieldCopy(merged, sizeof merged, api->config);
    // The caller's fields are merged over a copy of the configuration, so these commands carry the
    // version fields too. If they do not fit, id stays at kLobbyApiRefused and nothing is sent.
    if (TagFieldMerge(merged, sizeof merged, text) >= 0) {
      const char* pass = TagFieldFind(merged, "PASS");
      bool fits = true;
      if (pass != nullptr) {
        const int length = TagFieldGetString(pass, plain, sizeof plain, "");
        fits = length >= 0 && length <= kMaxPassword;
        for (int i = 0; fits && i < length; ++i) {
          const auto c = static_cast<unsigned char>(plain[i]);
          // Only printable ASCII, 0x20 to 0x7E, is accepted; another byte refuses the whole
          // request.
          fits = c >= 0x20 && c <= 0x7E;
        }
        if (fits) {
          // The encoded password follows a leading '~' and replaces the plain PASS field in the
          // merged text. If it does not fit, the request is refused, so the plain value is not
          // sent in its place.
          char field[kLobbyPasswordFieldSize + 1];
          field[0] = '~';
          LobbyPasswordEncode(field + 1, kLobbyPasswordFieldSize, plain, api->sessionKey,
                              sizeof api->sessionKey, kCipherRounds);
          fits = TagFieldSetString(merged, sizeof merged, "PASS", field) >= 0;
          WipeSecret(field, sizeof field);
        }
      }
      if (fits) id = ApiSend(api, command, merged, callback, ref);
    }
    // Both buffers have held the password in plain form and are wiped on the refused path as well
    // as the sent one.
    WipeSecret(merged, sizeof merged);
    WipeSecret(plain, sizeof plain);
    return id;
  }
  if (command == FourCC("snap")) {
    const int32_t chan = TagFieldGetNumber(TagFieldFind(text, "CHAN"), 0);
    // A ranking list is emptied before its new snapshot is asked for, so that old and new rows do
    // not mix. It stays empty if the send is then refused.
    if (chan >= kLobbyKindRankingFirst && chan <= kLobbyKindRankingLast && api->core.data != nullptr) {
      LobbyDataEmpty(&api->core, chan);
    }
    const int32_t id = ApiSend(api, command, text, callback, ref);
    if (id > 0) {
      api->chatChannel = 0;
      ++api->pendingSnaps;
    }
    return id;
  }
  if (command == FourCC("move") && api->core.data != nullptr) {
    char name[36];
    TagFieldGetString(TagFieldFind(text, "NAME"), name, sizeof name, "");
    LobbyList* rooms = LobbyDataList(&api->core, kLobbyKindRooms);
    const int32_t count = rooms != nullptr && name[0] != '\0' ? LobbyListCount(rooms) : 0;
    for (int32_t i = 0; i < count; ++i) {
      LobbyListNode* node = LobbyListNodeAt(rooms, i);
      const auto* room = node != nullptr ? static_cast<const LobbyRoomRecord*>(node->record) : nullptr;
      // When the named room is in the local list, its number is added as IDENT to a copy of the
      // text. A name that is not listed is sent as the caller gave it.
      if (room != nullptr && LobbyNameCompare(room->name, name) == 0) {
        char copy[kLobbyApiMergeSize];
        TagFieldCopy(copy, sizeof copy, text);
        if (TagFieldSetNumber(copy, sizeof copy, "IDENT", room->ident) < 0) return kLobbyApiRefused;
        return ApiSend(api, command, copy, callback, ref);
      }
    }
  }
  return ApiSend(api, command, text, callback, ref);
}

// Drives the session and must be called regularly. The order is: start an attempt, check the
// timeouts, advance the clock, run transport and pings, handle the waiting frames, refresh the
// lists. The update callbacks come last and are called even when offline.
void LobbyApiUpdate(LobbyApi* api) {
  if (api == nullptr || api->transport == nullptr) return;
  api->inUpdate = 1;
  const uint32_t now = GetSdkTick();
  if (api->state == FourCC("init")) {
    const char* name = api->serverName;
    int32_t port = api->serverPort;
    int32_t secure = 0;
    // A leading '*' asks for a secure redirector connection on the next port: "*host" with port
    // 5000 connects to "host" at 5001. Only the local copies change, so a DIRECT reply still uses
    // 5000 for the lobby server.
    if (name[0] == '*') {
      ++name;
      ++port;
      secure = 1;
    }
    api->ticketPresented = api->transport->hasTicket;
    if (LobbyTransportConnect(api->transport, name, 0, port) != 0) {
      // Nothing would ever answer this attempt.
      LobbyApiDisconnect(api, static_cast<int32_t>(FourCC("rdir")));
    } else {
      LobbyTransportSecure(api->transport, secure);
      api->state = FourCC("rdir");
      // The first deadline uses the connect timeout, as no frame has come yet to set the idle one.
      api->idleDeadline = now + static_cast<uint32_t>(api->connectTimeout);
    }
  }
  if (api->state != FourCC("offl")) {
    // A pause between two updates (a level load, a stopped process) is not the service's
    // silence: the deadline moves by the gap.
    if (api->previousUpdateKnown) {
      const int32_t gap = TicksSince(now, api->previousUpdate);
      if (gap > kLobbyApiGapMs) api->idleDeadline += static_cast<uint32_t>(gap);
    }
    // TicksSince gives a signed difference, negative while the deadline lies ahead. With a
    // deadline of 60000, tick 60000 gives 0 and is still in time; 60001 gives 1 and is late.
    bool late = TicksSince(now, api->idleDeadline) > 0;
    for (const LobbyApiRequestEntry& entry : api->requests) {
      // One request left unanswered for too long ends the whole connection with the reason 'time',
      // not just that request.
      if (entry.ident != 0 && TicksSince(now, entry.queued) > api->requestTimeout) late = true;
    }
    if (late) LobbyApiDisconnect(api, static_cast<int32_t>(FourCC("time")));
  }
  api->previousUpdate = now;
  api->previousUpdateKnown = 1;
  // The remainder under a second is carried, so short updates do not lose time. With 900 ms
  // carried and 1250 ms passed, 2150 adds 2 seconds and carries 150.
  const uint32_t elapsed = now - api->serverTimeTick + api->serverTimeCarry;
  api->serverTime += elapsed / 1000;
  api->serverTimeCarry = elapsed % 1000;
  api->serverTimeTick = now;

  LobbyTransportUpdate(api->transport);
  if (api->ping != nullptr) LobbyPingUpdate(api->ping);
  if (api->pendingPings > 0 && api->ping != nullptr) PollUserPings(api);
  if (api->state != FourCC("offl") && !api->destroyPending) {
    RefreshOneUserPing(api);
    // Takes frames until none is left. Both conditions are tested each time, because a callback
    // run for the last frame may have disconnected or asked for destruction.
    while (api->state != FourCC("offl") && !api->destroyPending) {
      uint32_t command = 0;
      uint32_t status = 0;
      const int32_t length = LobbyTransportRecv(api->transport, &command, &status, api->frame, sizeof api->frame);
      if (length < 0) break;
      // The frame's length may exceed the buffer, so what is passed on is limited to the buffer
      // less one byte for the terminator.
      const int32_t stored = std::min<int32_t>(length, static_cast<int32_t>(sizeof api->frame) - 1);
      // Noted before HandleFrame runs, because its callbacks can change the state; only a frame
      // that arrived in 'rdir' may go to OnRedirector.
      const bool redirector = api->state == FourCC("rdir");
      HandleFrame(api, command, status, api->frame, stored);
      if (redirector && api->state != FourCC("offl") &&
          OnRedirector(api, command, status, api->frame, stored)) {
        // The redirector connection has been closed or replaced, so the remaining work waits for
        // the next update.
        break;
      }
    }
  }
  if (api->state != FourCC("offl") && !api->destroyPending) {
    if (api->core.data != nullptr) LobbyDataRefresh(&api->core);
    ServerPing(api);
  }
  if (!api->destroyPending) Tell(api, kLobbyApiKindUpdate, LobbyApiMessage{0, kLobbyApiKindUpdate, 0, 0, "", 0});
  api->inUpdate = 0;
  // Carries out a destruction that a callback asked for. It has to be the last step, since the
  // record is gone afterwards.
  if (api->destroyPending) FreeApi(api);
}

intptr_t LobbyApiStatus(LobbyApi* api, uint32_t selector) {
  switch (selector) {
    case FourCC("extn"): return api->externalAddress;
    case FourCC("host"): return LobbyTransportStatus(api->transport, FourCC("addr"));
    case FourCC("inat"):
      // 1 only when both addresses are known and differ, which means that the server sees the
      // client under another address than its own; 0 also covers the case where one is still
      // unknown.
      return api->externalAddress != 0 && api->localAddress != 0 && api->externalAddress != api->localAddress;
    case FourCC("lcnt"): {
      // With statistics on, the player count is the sum of the server's counters. Otherwise it is
      // added up from the users of each listed room, and is -1 when there is no list or it is
      // empty.
      if (api->statsFlag) {
        intptr_t sum = 0;
        for (int32_t counter : api->core.serverCounters) sum += counter;
        return sum;
      }
      LobbyList* rooms = api->core.data != nullptr ? LobbyDataList(&api->core, kLobbyKindRooms) : nullptr;
      if (rooms == nullptr || LobbyListCount(rooms) == 0) return -1;
      intptr_t sum = 0;
      for (int32_t i = 0; i < LobbyListCount(rooms); ++i) {
        LobbyListNode* node = LobbyListNodeAt(rooms, i);
        if (node != nullptr && node->record != nullptr) sum += static_cast<const LobbyRoomRecord*>(node->record)->users;
      }
      return sum;
    }
    case FourCC("locl"): return api->localAddress;
    case FourCC("logn"): return api->core.ownUser.name[0] != '\0';
    case FourCC("more"): return api->more;
    case FourCC("rflg"): return api->core.roomFlags;
    case FourCC("room"): return api->core.roomIdent;
    case FourCC("secu"): return LobbyTransportStatus(api->transport, FourCC("secu"));
    case FourCC("sock"): return LobbyTransportStatus(api->transport, FourCC("sock"));
    case FourCC("slot"): return api->slots;
    case FourCC("stat"): return api->state;
    case FourCC("stim"): return api->serverTime;
    case FourCC("susp"): return api->suspended;
    case FourCC("tick"): return GetSdkTick();
    default: return -1;
  }
}

const void* LobbyApiGetData(LobbyApi* api, uint32_t selector) {
  // Shared by 'slus' and 'vers', so each such call overwrites the last result on the same thread.
  // Other selectors point into the API itself, where the content can change with an update or a
  // disconnect.
  static thread_local char value[256];
  switch (selector) {
    case FourCC("acct"):
    case FourCC("user"): return api->accountName;
    case FourCC("autd"): return api->authReply;
    case FourCC("conf"): return api->serviceConfig;
    case FourCC("list"): return api->core.data;
    case FourCC("lkey"): return api->loginKey[0] != '\0' ? api->loginKey : nullptr;
    case FourCC("part"): return api->dpValue;
    case FourCC("perd"): return api->persReply;
    case FourCC("pers"): return api->core.ownUser.name;
    case FourCC("room"): return api->core.roomName;
    case FourCC("self"): return &api->core.ownUser;
    case FourCC("serv"): return api->core.serverCounters;
    case FourCC("slus"):
      TagFieldGetString(TagFieldFind(api->config, "SLUS"), value, sizeof value, "");
      return value;
    case FourCC("vers"):
      TagFieldGetString(TagFieldFind(api->config, "VERS"), value, sizeof value, "");
      return value;
    default: return nullptr;
  }
}

intptr_t LobbyApiControl(LobbyApi* api, uint32_t selector, intptr_t value) {
  if (selector == FourCC("dobj")) {
    api->core.dataObjects = static_cast<int32_t>(value);
    return 0;
  }
  // Sets the request timeout in milliseconds and returns the previous one, so that a caller can
  // restore it. Other selectors return 0, whether known or not.
  if (selector == FourCC("rtim")) {
    const intptr_t previous = api->requestTimeout;
    api->requestTimeout = static_cast<int32_t>(value);
    return previous;
  }
  return 0;
}

namespace {
int32_t Register(LobbyApi* api, int32_t kind, LobbyApiCallbackFn function, void* ref, int32_t once) {
  if (function == nullptr) return -1;
  for (int32_t i = 0; i < kLobbyApiCallbacks; ++i) {
    LobbyApiCallbackEntry& entry = api->callbacks[i];
    if (entry.kind != -1) continue;
    entry = LobbyApiCallbackEntry{kind, once, function, ref};
    // The handle is the slot number with the handle bit set, so slot 0 also gives a non-zero
    // handle. It carries nothing else: once the slot is freed, the same handle can mean a later
    // registration and must not be used again.
    return i | kLobbyApiHandleBit;
  }
  return -1;
}
}  // namespace

int32_t LobbyApiAddCallback(LobbyApi* api, int32_t kind, LobbyApiCallbackFn function, void* ref) {
  return Register(api, kind, function, ref, 0);
}

int32_t LobbyApiOnce(LobbyApi* api, int32_t kind, LobbyApiCallbackFn function, void* ref) {
  return Register(api, kind, function, ref, 1);
}

int32_t LobbyApiDelCallback(LobbyApi* api, int32_t handle) {
  if ((handle & kLobbyApiHandleBit) == 0) return 0;
  const int32_t index = handle & ~kLobbyApiHandleBit;
  if (index < 0 || index >= kLobbyApiCallbacks || api->callbacks[index].kind == -1) return 0;
  api->callbacks[index] = LobbyApiCallbackEntry{-1, 0, nullptr, nullptr};
  return 1;
}

void LobbyApiNotify(LobbyApi* api, int32_t kind, uint32_t command, int32_t result, const char* text) {
  if (kind < 0 || kind > 5) return;
  Tell(api, kind, LobbyApiMessage{0, kind, command, result, text, 0});
}

int32_t LobbyApiCancel(LobbyApi* api, int32_t identOrHandle) {
  // -1 has every bit set and would pass for a handle, so it is excluded first; it stands for all
  // requests. A handle is accepted here only for a one-time callback.
  if (identOrHandle != -1 && (identOrHandle & kLobbyApiHandleBit) != 0) {
    const int32_t index = identOrHandle & ~kLobbyApiHandleBit;
    if (index < 0 || index >= kLobbyApiCallbacks || !api->callbacks[index].once) return 0;
    return LobbyApiDelCallback(api, identOrHandle);
  }
  int32_t cancelled = 0;
  for (LobbyApiRequestEntry& entry : api->requests) {
    if (entry.ident == 0 || entry.callback == nullptr) continue;
    if (identOrHandle == -1 || entry.ident == identOrHandle) {
      // Only the callback is removed. The entry has to stay, because the reply will still come and
      // is matched to the oldest entry; without it, the reply could be given to a later request
      // with the same command.
      entry.callback = nullptr;
      entry.ref = nullptr;
      cancelled = 1;
    }
  }
  return cancelled;
}

namespace {
void SendSele(LobbyApi* api, int32_t ingame) {
  char text[256] = "";
  TagFieldFormat(text, sizeof text,
                 "INGAME=%d MESGS=%d MESGTYPES=%f USERS=%d GAMES=%d MYGAME=%d ROOMS=%d ASYNC=%d USERSETS=%d STATS=%d",
                 {ingame, 1, 0x2010080u, 0, 0, 0, 0, 0, 0, 0});
  ApiSend(api, FourCC("sele"), text, nullptr, nullptr);
}
}  // namespace

// Gives up the lists and the ping manager while the connection stays up, for example during a
// game. Pending user pings end without their callbacks. Updates go on, and the parts that need
// lists or pings skip their work while those pointers are null.
void LobbyApiSuspend(LobbyApi* api) {
  if (api->suspended) return;
  if (Connected(api->state)) SendSele(api, 1);
  for (LobbyApiUserPing& ping : api->userPings) std::memset(&ping, 0, sizeof ping);
  api->pendingPings = 0;
  LobbyPingServerCancel(api->ping, api);
  if (api->ping != nullptr) LobbyPingDestroy(api->ping);
  api->ping = nullptr;
  CloseLists(api);
  ClearPingState(api);
  api->suspended = 1;
}

// Reverses a suspension: the lists and the ping manager are made anew and start empty, and the
// server is told with INGAME=0. Does nothing when not suspended.
void LobbyApiResume(LobbyApi* api) {
  if (!api->suspended) return;
  SchedulePingNow(api);
  OpenLists(api);
  OpenPing(api);
  if (Connected(api->state)) {
    char text[32] = "";
    TagFieldSetNumber(text, sizeof text, "INGAME", 0);
    ApiSend(api, FourCC("sele"), text, nullptr, nullptr);
  }
  api->suspended = 0;
}

namespace {
void EndUserPing(LobbyApiUserPing* slot, int32_t result, int32_t time) {
  LobbyApi* api = slot->api;
  const LobbyApiCallbackFn callback = slot->callback;
  void* ref = slot->ref;
  char text[160] = "";
  TagFieldSetString(text, sizeof text, "NAME", slot->name);
  TagFieldSetString(text, sizeof text, "ADDR", slot->address);
  TagFieldSetNumber(text, sizeof text, "PING", time);
  // The slot is freed before the callback runs, so the callback may start another ping in it. The
  // reply text and the function were taken from the slot beforehand.
  std::memset(slot, 0, sizeof *slot);
  if (api->pendingPings > 0) --api->pendingPings;
  if (callback != nullptr) {
    const LobbyApiMessage message{0, 0, FourCC("ping"), result, text, 0};
    callback(api, &message, ref);
  }
}


// User pings are read from the manager on every update rather than through its callbacks: an
// address it already holds keeps its first callback, and an entry it evicts or drops for
// another address would otherwise leave the ping (and the pending count) waiting for ever.
void PollUserPings(LobbyApi* api) {
  for (LobbyApiUserPing& slot : api->userPings) {
    // Tested for each slot, because a callback may end the rest of the work. One that suspends the
    // API clears the slots along with the ping manager, so the loop then finds none in use and
    // does not reach the null manager.
    if (!slot.used || api->destroyPending) continue;
    const int32_t time = LobbyPingPeek(api->ping, slot.address);
    // -1 means that the manager is still waiting; the slot is looked at again in the next update.
    if (time == -1) continue;
    if (time > 0) {
      EndUserPing(&slot, 0, time);
    } else {
      EndUserPing(&slot, -1, 0);  // failed, or the manager let the entry go
    }
  }
}
}  // namespace

// Returns 0 once the ping has been accepted, even if it fails straight away; the outcome comes
// only through the callback. That call may come before this function returns, when the manager
// already has an answer. -1 means that nothing was started and no callback will follow.
int32_t LobbyApiPingUser(LobbyApi* api, const char* name, const char* address, LobbyApiCallbackFn callback,
                         void* ref) {
  const uint32_t state = api->state;
  if (state != FourCC("conn") && state != FourCC("idle") && state != FourCC("auth") && state != FourCC("acct")) {
    return -1;
  }
  if (api->ping == nullptr || api->core.data == nullptr || address == nullptr || address[0] == '\0') return -1;
  if (api->pendingPings >= kLobbyApiUserPings) return -1;
  LobbyApiUserPing* slot = nullptr;
  for (LobbyApiUserPing& candidate : api->userPings) {
    if (!candidate.used) {
      slot = &candidate;
      break;
    }
  }
  if (slot == nullptr) return -1;
  *slot = LobbyApiUserPing{api, 1, {}, {}, callback, ref};
  TagFieldCopy(slot->name, sizeof slot->name, name != nullptr ? name : "");
  TagFieldCopy(slot->address, sizeof slot->address, address);
  ++api->pendingPings;
  // Asks with the slot's copy of the address, the same text that PollUserPings looks up later; the
  // caller's longer text could name another entry if the copy was cut.
  const int32_t time = LobbyPingGet(api->ping, slot->address, nullptr, nullptr);
  if (time >= 0) {
    EndUserPing(slot, 0, time);
  } else if (time == -2) {
    EndUserPing(slot, -1, 0);
  }
  return 0;
}

// Ends the pings under that name, or all of them when the name is null. Their callbacks are not
// called.
void LobbyApiCancelPing(LobbyApi* api, const char* name) {
  for (LobbyApiUserPing& slot : api->userPings) {
    if (!slot.used || (name != nullptr && LobbyNameCompare(slot.name, name) != 0)) continue;
    std::memset(&slot, 0, sizeof slot);
    if (api->pendingPings > 0) --api->pendingPings;
  }
}

bool LobbyApiRoomFilterPasses(LobbyApi* api, const LobbyFilter* roomFilter) {
  // Without a filter, a current room or a logged-in persona there is nothing to compare, and the
  // answer is false.
  if (roomFilter == nullptr || api->core.roomIdent == -1 || api->core.ownUser.name[0] == '\0') return false;
  int32_t failing = 0;
  return LobbyFilterMatch(roomFilter, api->core.attributes, kLobbyCustomNumbers, &failing);
}

// Null or an empty name gives the player's own record. A user found in the list is also copied to
// lastUser, so LobbyApiFindLastUser can still return the details after that user has left the
// list; a failed search keeps the earlier copy.
const LobbyUserRecord* LobbyApiFindUser(LobbyApi* api, const char* persona) {
  if (persona == nullptr || persona[0] == '\0') return &api->core.ownUser;
  const LobbyUserRecord* user = FindListedUser(api, persona);
  if (user != nullptr) api->lastUser = *user;
  return user;
}

const LobbyUserRecord* LobbyApiFindLastUser(LobbyApi* api, const char* persona) {
  if (persona == nullptr || api->lastUser.name[0] == '\0') return nullptr;
  return LobbyNameCompare(api->lastUser.name, persona) == 0 ? &api->lastUser : nullptr;
}

// Passes when the masked bits of the first value agree and each condition holds. On false,
// failingIndex gives the first condition that failed, or stays -1 when the mask test failed or the
// input was unusable.
bool LobbyFilterMatch(const LobbyFilter* filter, const int32_t* values, int32_t valueCount, int32_t* failingIndex) {
  if (failingIndex != nullptr) *failingIndex = -1;
  if (filter == nullptr || values == nullptr || valueCount < 1) return false;
  // Only bits set in the mask count: with mask 0x0F and filter value 0x03, a first value of 0x13
  // agrees.
  if ((filter->value & filter->mask) != (values[0] & filter->mask)) return false;
  for (int32_t i = 0; i < filter->count; ++i) {
    // The low two bits choose the comparison and the rest is the operand. 42 is 10 * 4 + 2, so it
    // asks for a value of at most 10; -4 gives operand -1 and comparison 0, a value equal to -1.
    const int32_t condition = filter->conditions[i];
    const int32_t operand = condition >> 2;  // the upper 30 bits, signed
    // Condition 0 tests the fourth value, condition 1 the fifth, and so on. A value beyond the end
    // of the array counts as 0 and is still compared.
    const int32_t index = i + 3;
    const int32_t value = index < valueCount ? values[index] : 0;
    bool holds = false;
    switch (condition & 3) {
      case 0: holds = value == operand; break;
      case 1: holds = value != operand; break;
      case 2: holds = value <= operand; break;
      default: holds = value >= operand; break;
    }
    if (!holds) {
      if (failingIndex != nullptr) *failingIndex = i;
      return false;
    }
  }
  return true;
}
