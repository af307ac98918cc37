/*
 * Keeps game and voice links to the other clients of a session and moves them through the states
 * INIT, CONN, ACTV, MNGL and DISC. ConnApiCreate makes the record, ConnApiOnline brings up the
 * helper modules, and ConnApiHost or ConnApiConnect fills the client list. From then on
 * ConnApiUpdate, called by the idle hook or by the owner, does the work. A connect that fails goes
 * to MNGL when demangling is on; there one lookup, shared by the links in turn, finds a new
 * address and port and sends the link back to INIT. State changes reach the owner through Notify,
 * and a removal or disconnect asked for inside that callback waits as a flag until the walk over
 * the list can bear it.
 */
#include "online/links/conn_api.h"

#include <cstring>
#include <new>

#include "online/links/comm_module.h"
#include "online/links/conn_api_internal.h"
#include "online/core/four_cc.h"
#include "online/core/lobby_hash.h"
#include "online/links/net_game_link.h"
#include "online/links/net_game_util.h"
#include "online/sockets/netconn_idle.h"
#include "online/core/online_hooks.h"
#include "online/core/sdk_core.h"
#include "online/core/sdk_memgroup.h"
#include "online/core/sdk_string.h"
#include "online/sockets/socket_address.h"
#include "platform/tick_time.h"

namespace {

// ConnApiCreate allocates with this tag and ConnApiDestroy frees with it, so the two must stay the
// same.
constexpr uint32_t kConnApiTag = FourCC("conn");
constexpr uint32_t kUtilListenUdp = kNetGameUtilListen | kNetGameUtilUdp;    // 0x101
constexpr uint32_t kUtilConnectUdp = kNetGameUtilConnect | kNetGameUtilUdp;  // 0x102
// Advertisements of a full game fit; a cut list only loses the last lines.
constexpr int32_t kLanQuerySize = 4096;

// ConnApiCreate copies this table into the record, so a later ConnApiSetModules changes new
// records and leaves existing ones on the modules they started with.
ConnApiModules gModules = ConnApiLibraryModules();

// Switches the group in for the creations of one call and back at its end.
class MemGroupScope {
 public:
  explicit MemGroupScope(uint32_t group) { SdkMemGroupPush(group); }
  ~MemGroupScope() { SdkMemGroupPop(); }
  // A copy would pop the group a second time, so copying is ruled out.
  MemGroupScope(const MemGroupScope&) = delete;
  MemGroupScope& operator=(const MemGroupScope&) = delete;
};

// Wrap-safe "more than `limit` ms have passed since `since`".

int32_t DemangleTime(const ConnApiRef* c) {
  // The product is formed in 64 bits because the timeout comes unchecked from 'dtim' and could
  // overflow 32. It allows one lookup's time per list place: 8 places at 10000 give 80000, then
  // cut to the maximum. A negative timeout gives 0.
  const int64_t time = static_cast<int64_t>(c->list.max) * c->demangleTimeout;
  if (time > kConnApiDemangleTimeoutMax) return kConnApiDemangleTimeoutMax;
  return time < 0 ? 0 : static_cast<int32_t>(time);
}

// Does no range check. The index must be below list.max, not list.count, since a new client is
// written to the place at count before the count grows. RemoveMarked moves records down, so a
// pointer from here must not be kept across a removal.
ConnApiClient* ClientAt(ConnApiRef* c, int32_t index) { return &c->list.clients[index]; }

// The old inCallback value is put back rather than cleared, so an event raised while another is
// being delivered does not end the outer one's protection. While the flag is set,
// ConnApiDisconnect and ConnApiRemoveClient just record the request.
void Notify(ConnApiRef* c, int32_t index, int32_t type, uint16_t oldStatus, uint16_t newStatus) {
  if (c->callback == nullptr) return;
  const ConnApiCbInfo event{index, type, oldStatus, newStatus};
  const bool outer = c->inCallback;
  c->inCallback = true;
  c->callback(c, &event, c->userData);
  c->inCallback = outer;
}

// The first matching persona wins, and -1 means this side is not in the list. RemoveMarked runs it
// after each removal because the records behind the removed one change index.
void FindOwnIndex(ConnApiRef* c) {
  c->ownIndex = -1;
  for (int32_t i = 0; i < c->list.count; ++i) {
    if (LobbyNameCompare(c->list.clients[i].info.persona, c->persona) == 0) {
      c->ownIndex = i;
      return;
    }
  }
}

const char* OwnAddressName(const ConnApiRef* c) {
  return c->ownIndex >= 0 ? c->list.clients[c->ownIndex].info.addressName : "";
}

// The game bit is taken off only on the joined side: a host is client 0 itself and links
// with every member.
void RefreshLinkTypes(ConnApiRef* c) {
  // Runs at the start of every update, so a new 'type' value reaches clients already in the list;
  // GameStep and VoiceStep then close links whose bit has gone. On the joined side without peer
  // mode, client 0 alone keeps the game bit.
  for (int32_t i = 0; i < c->list.count; ++i) {
    ConnApiClient* client = ClientAt(c, i);
    client->linkTypes = c->linkTypes;
    if (!c->peer && c->mode == kConnApiModeJoined && i != 0) {
      client->linkTypes = static_cast<uint16_t>(client->linkTypes & ~kConnApiLinkGame);
    }
  }
}

void InitClient(ConnApiRef* c, ConnApiClient* client, const ConnApiClientInfo* info) {
  std::memset(client, 0, sizeof *client);
  client->info = *info;
  // The names come from the caller's record and are compared and printed as C strings later, so
  // the last byte is forced to zero.
  client->info.persona[kConnApiNameSize - 1] = '\0';
  client->info.addressName[kConnApiNameSize - 1] = '\0';
  // An id of 0 asks for one from the counter. The counter itself skips 0 when it wraps, so a
  // given-out id is never mistaken for "none".
  if (client->info.clientId == 0) {
    if (c->nextClientId == 0) c->nextClientId = 1;
    client->info.clientId = c->nextClientId++;
  }
  // A client without a name gets one from its addresses: public 0x0A000001 and private 0xC0A80002
  // give "$0a000001$c0a80002". It is formed once; later changes to the addresses leave it alone,
  // so the choices in Listens and LinkName stay the same for the life of the record.
  if (client->info.addressName[0] == '\0') {
    SdkSnprintf(client->info.addressName, kConnApiNameSize, "$%08x$%08x",
                client->info.publicAddress, client->info.privateAddress);
  }
  client->gameStatus = CONNAPI_STATUS_INIT;
  client->voiceStatus = CONNAPI_STATUS_INIT;
  // The caller may choose the local ports, while the remote ones start at the defaults and change
  // when DemangleStep learns the real port.
  client->localGamePort = info->localGamePort != 0 ? info->localGamePort : c->gamePort;
  client->remoteGamePort = c->gamePort;
  client->localVoicePort = info->localVoicePort != 0 ? info->localVoicePort : kConnApiVoicePort;
  client->remoteVoicePort = kConnApiVoicePort;
  // Voice ids start at 0, so "none" is -1 here; for tunnels "none" is 0.
  client->voiceId = -1;
  client->tunnelId = 0;
  client->linkTypes = c->linkTypes;
}

// An advertisement names its persona without proof, so its address only fills a private
// address that the lobby left unknown.
void TakeLanAddresses(ConnApiRef* c) {
  if (c->utility == nullptr || c->gameName[0] == '\0') return;
  char* text = new (std::nothrow) char[kLanQuerySize];
  if (text == nullptr) return;
  if (NetGameUtilQuery(c->utility, c->gameName, text, kLanQuerySize) > 0) {
    for (char* line = text; *line != '\0';) {
      char* end = std::strchr(line, '\n');
      if (end != nullptr) *end = '\0';
      char* tab = std::strchr(line, '\t');
      char* tab2 = tab != nullptr ? std::strchr(tab + 1, '\t') : nullptr;
      if (tab2 != nullptr) {
        *tab = '\0';
        // "KIND:a.b.c.d:port"
        char* address = std::strchr(tab2 + 1, ':');
        char* port = address != nullptr ? std::strchr(address + 1, ':') : nullptr;
        if (port != nullptr) {
          *port = '\0';
          const uint32_t host = SocketInTextGetAddr(address + 1);
          // A host of 0 is not a usable address, so the walk over the clients is skipped. There is
          // no break on a match: each client with that persona and no private address gets it.
          for (int32_t i = 0; host != 0 && i < c->list.count; ++i) {
            ConnApiClient* client = ClientAt(c, i);
            if (client->info.privateAddress == 0 &&
                LobbyNameCompare(client->info.persona, line) == 0) {
              client->info.privateAddress = host;
            }
          }
        }
      }
      // The last line may come without a newline; there is then nothing behind it to step to.
      if (end == nullptr) break;
      line = end + 1;
    }
  }
  delete[] text;
}

// A game server address set with 'gsrv' overrides everything. Otherwise two clients with the same
// public address are taken to sit behind the same router and use the private one; if this side is
// not in the list, the public address is used.
uint32_t ChooseAddress(const ConnApiRef* c, const ConnApiClient* client) {
  if (c->gameServer != 0) return c->gameServer;
  if (c->ownIndex >= 0 &&
      client->info.publicAddress == c->list.clients[c->ownIndex].info.publicAddress) {
    return client->info.privateAddress;
  }
  return client->info.publicAddress;
}

// In peer mode both ends compare the same two address names from opposite sides, so with different
// names exactly one of them listens. For "b" and "a", the client named "b" listens and "a"
// connects. Without peer mode the host listens and the joined side connects.
bool Listens(const ConnApiRef* c, const ConnApiClient* client) {
  if (!c->peer) return c->mode == kConnApiModeHost;
  return std::strcmp(OwnAddressName(c), client->info.addressName) > 0;
}

// Two full address names and the dash.
constexpr int kLinkNameSize = 2 * kConnApiNameSize;

// The listener's name comes first on both ends, so they arrive at the same text without talking to
// each other: with "b" listening, both sides build "b-a".
void LinkName(const ConnApiRef* c, const ConnApiClient* client, bool listens, char* name) {
  const char* own = OwnAddressName(c);
  SdkSnprintf(name, kLinkNameSize, "%s-%s", listens ? own : client->info.addressName,
              listens ? client->info.addressName : own);
}

void OpenTunnel(ConnApiRef* c, ConnApiClient* client, uint32_t address) {
  // Game and voice share one tunnel per client. Whichever step comes first opens it, and the
  // tunnelId test makes the second call do nothing.
  if (!c->tunnelOn || c->tunnel == nullptr || client->tunnelId != 0) return;
  TunnelInfo info{};
  info.remoteAddress = address;
  info.remotePort = 0;
  info.ports[0] = c->gamePort;
  info.ports[1] = kConnApiVoicePort;
  info.portFlags[0] = kProtoTunnelEncrypt;
  // Peers open their tunnels with the empty key, so the key text of 'tunl' is not used.
  const int32_t id = c->modules.tunnel.alloc(c->tunnel, &info, "");
  // A failed allocation leaves the id at 0, so CloseClient has nothing to free and a later INIT
  // step may try again.
  if (id > 0) client->tunnelId = static_cast<int16_t>(id);
}

// The socket of a client's link while it is up, or null.
SocketRecord* LinkSocket(const ConnApiClient* client) {
  // The status test matters as much as the link pointer: callers of CloseGame change gameStatus
  // after the call, so that this still finds the socket being closed.
  if (client->gameStatus != CONNAPI_STATUS_ACTV || client->link == nullptr) return nullptr;
  const CommModule* module = NetGameLinkModule(client->link);
  return module != nullptr ? module->socket : nullptr;
}

// A socket of a link that is up now. None is kept across passes: a link's socket is closed
// and freed when the last record on its port ends.
SocketRecord* LiveGameSocket(const ConnApiRef* c) {
  for (int32_t i = 0; i < c->list.count; ++i) {
    if (SocketRecord* socket = LinkSocket(&c->list.clients[i])) return socket;
  }
  return nullptr;
}

SocketRecord* LiveVoiceSocket(const ConnApiRef* c) {
  // The voice module hands out one socket for all its links, so it is enough that one client's
  // voice link is up. The socket call is optional in the module table.
  if (c->voice == nullptr || c->modules.voice.socket == nullptr) return nullptr;
  for (int32_t i = 0; i < c->list.count; ++i) {
    if (c->list.clients[i].voiceStatus == CONNAPI_STATUS_ACTV) return c->modules.voice.socket(c->voice);
  }
  return nullptr;
}

// The running lookup sends from its own sockets from now on.
void ReleaseLookupSocket(ConnApiRef* c) {
  // Must run before the borrowed socket is closed, or the lookup would go on using a socket that
  // no longer exists.
  if (c->lookupSocket != nullptr && c->mangler != nullptr && c->modules.mangle.control != nullptr) {
    c->modules.mangle.control(c->mangler, FourCC("sock"), 0);
  }
  c->lookupSocket = nullptr;
}

void CloseGame(ConnApiRef* c, ConnApiClient* client) {
  // Read before the link is destroyed, since the socket is reached through the link's module.
  SocketRecord* socket = LinkSocket(client);
  if (socket != nullptr && socket == c->lookupSocket) {
    // Another live link on the same socket keeps it open; without one it goes with this link.
    bool shared = false;
    for (int32_t i = 0; i < c->list.count && !shared; ++i) {
      const ConnApiClient* other = &c->list.clients[i];
      shared = other != client && LinkSocket(other) == socket;
    }
    if (!shared) ReleaseLookupSocket(c);
  }
  // Both pointers are cleared after their objects go, so a second call, as when CloseClient
  // follows a failed GameStep, does nothing.
  if (client->link != nullptr) NetGameLinkDestroy(client->link);
  client->link = nullptr;
  if (client->utility != nullptr) NetGameUtilDestroy(client->utility);
  client->utility = nullptr;
}

void CloseVoice(ConnApiRef* c, ConnApiClient* client) {
  // The id is set to -1 afterwards, so a repeated close does not disconnect an id that may by then
  // belong to another client.
  if (client->voiceId >= 0 && c->voice != nullptr) {
    c->modules.voice.disconnect(c->voice, client->voiceId);
  }
  client->voiceId = -1;
}

// The links go before the tunnel they may run through. The status fields are left as they were,
// because RemoveMarked still needs the old values for its events.
void CloseClient(ConnApiRef* c, ConnApiClient* client) {
  CloseGame(c, client);
  CloseVoice(c, client);
  if (client->tunnelId != 0 && c->tunnel != nullptr) {
    c->modules.tunnel.free(c->tunnel, client->tunnelId);
  }
  client->tunnelId = 0;
}

// 'mngl' can be switched on after ConnApiOnline, when no mangler was created, so the switch alone
// is not enough.
bool Demangling(const ConnApiRef* c) { return c->demangling && c->mangler != nullptr; }

// Callers pass 0 when the address found by the lookup led to a connection and 1 when it did not.
// Until ConnApiUpdate sees the report complete, reportPending keeps DemangleStep from starting
// another lookup on the same module.
void Report(ConnApiRef* c, int32_t outcome) {
  if (c->mangler == nullptr) return;
  c->modules.mangle.report(c->mangler, outcome, -1);
  c->reportPending = true;
}

// Takes at most one branch per call and compares the status before and after, so there is a single
// event at the end. Nothing touches the client after Notify, because the callback may change the
// list.
void GameStep(ConnApiRef* c, int32_t index) {
  ConnApiClient* client = ClientAt(c, index);
  const uint16_t before = client->gameStatus;
  const uint32_t now = GetSdkTick();
  if ((client->linkTypes & kConnApiLinkGame) == 0) {
    // A link that never started stays in INIT, so that giving the bit back later lets it connect.
    if (client->gameStatus != CONNAPI_STATUS_INIT && client->gameStatus != CONNAPI_STATUS_DISC) {
      CloseGame(c, client);
      client->gameStatus = CONNAPI_STATUS_DISC;
    }
  } else if (client->gameStatus == CONNAPI_STATUS_INIT) {
    const uint32_t address = ChooseAddress(c, client);
    OpenTunnel(c, client, address);
    {
      MemGroupScope group(c->memGroup);
      client->utility = NetGameUtilCreate();
    }
    if (client->utility == nullptr) {
      client->flags |= kConnApiClientNoResources;
      client->gameStatus = CONNAPI_STATUS_DISC;
    } else {
      // Zero means the owner set nothing, and the utility keeps its own value. These must be set
      // before NetGameUtilConnect makes use of them.
      if (c->minp != 0) NetGameUtilControl(client->utility, FourCC("minp"), c->minp);
      if (c->mout != 0) NetGameUtilControl(client->utility, FourCC("mout"), c->mout);
      if (c->mwid != 0) NetGameUtilControl(client->utility, FourCC("mwid"), c->mwid);
      const bool listens = Listens(c, client);
      char name[kLinkNameSize];
      LinkName(c, client, listens, name);
      // Address, two ports and the link name.
      char text[16 + 2 * 6 + 2 + kLinkNameSize];
      SdkSnprintf(text, sizeof text, "%s:%d:%d#%s", SocketInAddrToText(address),
                  client->localGamePort, client->remoteGamePort, name);
      int32_t started = 0;
      {
        MemGroupScope group(c->memGroup);
        started =
            NetGameUtilConnect(client->utility, listens ? kUtilListenUdp : kUtilConnectUdp, text);
      }
      if (started < 0) {
        // No module or socket could be had for it: nothing would ever answer this attempt,
        // and a demangled address would meet the same lack.
        CloseGame(c, client);
        client->flags |= kConnApiClientNoResources;
        client->gameStatus = CONNAPI_STATUS_DISC;
      } else {
        client->gameStatus = CONNAPI_STATUS_CONN;
        client->connectTick = now;
      }
    }
  } else if (client->gameStatus == CONNAPI_STATUS_CONN) {
    // Null means the connection is still being made; the time-out below is then checked.
    CommModule* module = NetGameUtilComplete(client->utility);
    if (module != nullptr) {
      {
        MemGroupScope group(c->memGroup);
        client->link = NetGameLinkCreate(module, true, c->linkBuffer);
      }
      // The module has come out of the utility and no link has taken it, so it must be destroyed
      // here before the rest is closed.
      if (client->link == nullptr) {
        module->destroy(module);
        CloseGame(c, client);
        client->flags |= kConnApiClientNoResources;
        client->gameStatus = CONNAPI_STATUS_DISC;
      } else {
        // The flag shows that this connection used a looked-up address. Clearing it after the
        // report lets another link have the lookup.
        if (client->gameDemangle != 0) {
          Report(c, 0);
          client->gameDemangle = 0;
        }
        client->gameStatus = CONNAPI_STATUS_ACTV;
        client->connectTick = now;  // the silence watch starts here
      }
    } else if (TicksSince(now, client->connectTick) > kConnApiConnectTimeout) {
      CloseGame(c, client);
      // A set flag means this was already the try with the looked-up address, so the link ends. A
      // first failure has the flag at 0 and may go to MNGL instead, which limits each link to one
      // lookup per attempt.
      if (client->gameDemangle != 0) {
        Report(c, 1);
        client->gameDemangle = 0;
        client->gameStatus = CONNAPI_STATUS_DISC;
      } else {
        client->gameStatus = Demangling(c) ? CONNAPI_STATUS_MNGL : CONNAPI_STATUS_DISC;
      }
    }
  } else if (client->gameStatus == CONNAPI_STATUS_ACTV) {
    const NetGameLinkStats stats = NetGameLinkStatus(client->link);
    // A receive before the link came up does not count.
    uint32_t last = client->connectTick;
    if (TicksSince(stats.lastReceiveTick, last) > 0) last = stats.lastReceiveTick;
    // The silence is counted from the later of the two ticks. Up at 5000, last receive at 9000 and
    // a limit of 10000: the link is closed from tick 19001 on.
    if (stats.alive == 0 || TicksSince(now, last) > c->linkTimeout) {
      CloseGame(c, client);
      client->gameStatus = CONNAPI_STATUS_DISC;
    }
  }
  if (client->gameStatus != before) {
    Notify(c, index, CONNAPI_CBTYPE_GAMEEVENT, before, client->gameStatus);
  }
}

// Follows GameStep's states, but keeps no clock of its own: the voice module reports failure
// through its flags, and it is given the time-out through its 'time' control. The caller makes
// sure that c->voice is set.
void VoiceStep(ConnApiRef* c, int32_t index) {
  ConnApiClient* client = ClientAt(c, index);
  const ConnApiVoiceOps& ops = c->modules.voice;
  const uint16_t before = client->voiceStatus;
  if ((client->linkTypes & kConnApiLinkVoice) == 0) {
    if (client->voiceStatus != CONNAPI_STATUS_INIT &&
        client->voiceStatus != CONNAPI_STATUS_DISC) {
      CloseVoice(c, client);
      client->voiceStatus = CONNAPI_STATUS_DISC;
    }
  } else if (client->voiceStatus == CONNAPI_STATUS_INIT) {
    const uint32_t address = ChooseAddress(c, client);
    OpenTunnel(c, client, address);
    // The address name identifies the client to the voice module, which knows this side by the
    // name BuildList passed to setLocalName.
    const int32_t id = ops.connect(c->voice, client->info.addressName, address,
                                   client->localVoicePort, client->remoteVoicePort);
    if (id < 0) {
      client->voiceStatus = CONNAPI_STATUS_DISC;
    } else {
      client->voiceId = static_cast<int16_t>(id);
      client->voiceStatus = CONNAPI_STATUS_CONN;
    }
  } else if (client->voiceStatus == CONNAPI_STATUS_CONN) {
    const uint32_t flags = ops.flags(c->voice, client->voiceId);
    // Connected is tested first, so a link that shows both flags becomes ACTV and the next pass
    // closes it.
    if ((flags & kConnApiVoiceConnected) != 0) {
      if (client->voiceDemangle != 0) {
        Report(c, 0);
        client->voiceDemangle = 0;
      }
      client->voiceStatus = CONNAPI_STATUS_ACTV;
    } else if ((flags & kConnApiVoiceFailed) != 0) {
      // The voice id is given up here in either case; a retry after the lookup gets a new one from
      // INIT.
      CloseVoice(c, client);
      if (client->voiceDemangle != 0) {
        Report(c, 1);
        client->voiceDemangle = 0;
        client->voiceStatus = CONNAPI_STATUS_DISC;
      } else {
        client->voiceStatus = Demangling(c) ? CONNAPI_STATUS_MNGL : CONNAPI_STATUS_DISC;
      }
    }
  } else if (client->voiceStatus == CONNAPI_STATUS_ACTV) {
    if ((ops.flags(c->voice, client->voiceId) & kConnApiVoiceFailed) != 0) {
      CloseVoice(c, client);
      client->voiceStatus = CONNAPI_STATUS_DISC;
    }
  }
  if (client->voiceStatus != before) {
    Notify(c, index, CONNAPI_CBTYPE_VOIPEVENT, before, client->voiceStatus);
  }
}

// A set flag marks the link that holds the one lookup, from its start through the retried connect
// until success or failure. At most one link should hold it at a time.
bool AnyDemangleFlag(const ConnApiRef* c) {
  for (int32_t i = 0; i < c->list.count; ++i) {
    if (c->list.clients[i].gameDemangle != 0 || c->list.clients[i].voiceDemangle != 0) return true;
  }
  return false;
}

// Looks at both kinds of link, so a game lookup also waits for a connecting voice link and the
// reverse.
bool AnyConnecting(const ConnApiRef* c) {
  for (int32_t i = 0; i < c->list.count; ++i) {
    if (c->list.clients[i].gameStatus == CONNAPI_STATUS_CONN ||
        c->list.clients[i].voiceStatus == CONNAPI_STATUS_CONN) {
      return true;
    }
  }
  return false;
}

// The session text becomes an HTTP cookie; a persona with a control byte in it is not sent.
bool Printable(const char* text) {
  // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8 names, pass; as signed
  // values they would be negative and count as control bytes.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p < 0x20 || *p == 0x7F) return false;
  }
  return true;
}

// One link in MNGL; false when the pass must wait for a connecting link.
bool DemangleStep(ConnApiRef* c, int32_t index, bool voice) {
  ConnApiClient* client = ClientAt(c, index);
  // The references let one body serve both kinds of link; writes to status and flag go straight
  // into the client record.
  uint16_t& status = voice ? client->voiceStatus : client->gameStatus;
  uint16_t& flag = voice ? client->voiceDemangle : client->gameDemangle;
  if (status != CONNAPI_STATUS_MNGL) return true;
  if ((client->linkTypes & (voice ? kConnApiLinkVoice : kConnApiLinkGame)) == 0) return true;
  // Returning true lets the walk go on, because the link that holds the lookup may come later in
  // the list and must still be served.
  if (c->reportPending || (flag == 0 && AnyDemangleFlag(c))) return true;
  if (AnyConnecting(c)) return false;

  const uint16_t before = status;
  const ConnApiMangleOps& ops = c->modules.mangle;
  // With a tunnel both links of a client reach it at one port. If the other link's lookup has
  // already replaced the addresses, copying its port is enough and no second lookup is needed.
  if (c->tunnelOn && (client->flags & kConnApiClientLearned) != 0) {
    if (voice) {
      client->remoteVoicePort = client->remoteGamePort;
    } else {
      client->remoteGamePort = client->remoteVoicePort;
    }
    status = CONNAPI_STATUS_INIT;
  } else if (flag == 0 || ops.status(c->mangler, FourCC("idle")) == 1) {
    // Claims the lookup before starting it; each path below that does not start one gives the
    // claim back.
    flag = 1;
    const ConnApiClient* self = c->ownIndex >= 0 ? ClientAt(c, c->ownIndex) : nullptr;
    const char* own = self != nullptr ? self->info.persona : c->persona;
    const char* other = client->info.persona;
    // The lower index is named first, so two sides with the same list order build the same session
    // text. With "ann" at 1, "bob" at 3 and session 0x2a, both get "ann-bob-game-0000002a".
    const bool ownFirst = c->ownIndex < index;
    if (!Printable(own) || !Printable(other)) {
      flag = 0;
      status = CONNAPI_STATUS_DISC;
    } else {
      SdkSnprintf(c->session, sizeof c->session, "%s-%s-%s-%08x", ownFirst ? own : other,
                  ownFirst ? other : own, voice ? "voip" : "game", c->sessionId);
      SocketRecord* socket = voice ? LiveVoiceSocket(c) : LiveGameSocket(c);
      int32_t started = 0;
      // Where a link of this kind is already up, the lookup borrows its socket. It is remembered
      // once the start succeeded, so CloseGame can tell when closing a link would take the socket
      // from under the lookup.
      if (socket != nullptr && ops.connectSocket != nullptr) {
        started = ops.connectSocket(c->mangler, socket, c->session);
        if (started >= 0) c->lookupSocket = socket;
      } else {
        started = ops.connect(c->mangler, voice ? kConnApiVoicePort : c->gamePort, c->session);
      }
      // A lookup that did not start would leave this link waiting for ever, and every other
      // link behind it: this attempt ends.
      if (started < 0) {
        flag = 0;
        status = CONNAPI_STATUS_DISC;
      }
    }
  } else {
    // The lookup is running. Complete gives 0 while there is no answer, a positive value with an
    // address and port, and a negative one on failure.
    ops.update(c->mangler);
    uint32_t address = 0;
    int32_t port = 0;
    const int32_t result = ops.complete(c->mangler, &address, &port);
    // A finished lookup has let its sockets go.
    if (result != 0) c->lookupSocket = nullptr;
    if (result > 0) {
      // Both addresses are replaced, so ChooseAddress returns the new one whether it picks the
      // public or the private side. The flag stays set on purpose: the retried connect has to
      // report its outcome.
      client->info.publicAddress = address;
      client->info.privateAddress = address;
      if (voice) {
        client->remoteVoicePort = static_cast<uint16_t>(port);
      } else {
        client->remoteGamePort = static_cast<uint16_t>(port);
      }
      if (c->tunnelOn) client->flags |= kConnApiClientLearned;
      status = CONNAPI_STATUS_INIT;
    } else if (result < 0) {
      // Gives the lookup free for the next waiting link.
      flag = 0;
      status = CONNAPI_STATUS_DISC;
    }
  }
  if (status != before) {
    Notify(c, index, voice ? CONNAPI_CBTYPE_VOIPEVENT : CONNAPI_CBTYPE_GAMEEVENT, before, status);
  }
  return true;
}

// Goes through the game links first and then the voice links, so game links get the lookup
// earlier. A false from DemangleStep ends the whole pass, not just the current kind.
void DemangleSteps(ConnApiRef* c) {
  if (!Demangling(c)) return;
  for (int voice = 0; voice < 2; ++voice) {
    for (int32_t i = 0; i < c->list.count; ++i) {
      if (i == c->ownIndex) continue;
      if (!DemangleStep(c, i, voice != 0)) return;
    }
  }
}

// Closes everything without raising events. Setting the mode back to none is what allows BuildList
// to start a new session on the same record.
void DisconnectNow(ConnApiRef* c) {
  // Cleared even when there is no session, since a set flag makes ConnApiUpdate skip its steps.
  c->disconnectPending = false;
  if (c->mode == kConnApiModeNone) return;
  // Done first, while the sockets are still open; CloseGame then finds nothing borrowed.
  ReleaseLookupSocket(c);
  for (int32_t i = 0; i < c->list.count; ++i) CloseClient(c, ClientAt(c, i));
  c->list.count = 0;
  c->ownIndex = -1;
  c->mode = kConnApiModeNone;
}

// Frees the marked clients and closes the gaps. The index is not advanced after a removal, because
// the next record has moved into the same place.
void RemoveMarked(ConnApiRef* c) {
  for (int32_t i = 0; i < c->list.count;) {
    ConnApiClient* client = ClientAt(c, i);
    if ((client->flags & kConnApiClientRemove) == 0) {
      ++i;
      continue;
    }
    CloseClient(c, client);
    client->flags = static_cast<uint8_t>(client->flags & ~kConnApiClientRemove);
    if (c->removeCallbacks) {
      // The events name the record at its old place, before the later ones move down.
      const uint16_t types = client->linkTypes;
      // A link already in DISC had its event when it got there, so it gets no second one.
      if ((types & kConnApiLinkGame) != 0 && client->gameStatus != CONNAPI_STATUS_DISC) {
        const uint16_t before = client->gameStatus;
        client->gameStatus = CONNAPI_STATUS_DISC;
        Notify(c, i, CONNAPI_CBTYPE_GAMEEVENT, before, CONNAPI_STATUS_DISC);
      }
      client = ClientAt(c, i);
      if ((types & kConnApiLinkVoice) != 0 && client->voiceStatus != CONNAPI_STATUS_DISC) {
        const uint16_t before = client->voiceStatus;
        client->voiceStatus = CONNAPI_STATUS_DISC;
        Notify(c, i, CONNAPI_CBTYPE_VOIPEVENT, before, CONNAPI_STATUS_DISC);
      }
      // The callback may have emptied the list; a removal it asked for is marked and
      // handled on this walk or the next.
      if (i >= c->list.count) break;
    }
    // With 4 clients and index 1 going, 4 - 1 - 1 = 2 records move down. For the last client the
    // size is 0 and nothing moves.
    std::memmove(ClientAt(c, i), ClientAt(c, i + 1),
                 sizeof(ConnApiClient) * static_cast<size_t>(c->list.count - i - 1));
    --c->list.count;
    FindOwnIndex(c);
  }
}

// What a callback asked for that could not be done inside it.
void RunDeferred(ConnApiRef* c) {
  // ConnApiRemoveClient can end up here while an outer callback is still running; the request then
  // stays set for the caller further out.
  if (c->inCallback) return;
  if (c->disconnectPending) DisconnectNow(c);
}

// Starts a session only when none is running; to replace one, ConnApiDisconnect must have finished
// first. A null list or a negative count gives an empty session, to be filled by ConnApiAddClient,
// and clients beyond list.max are dropped.
void BuildList(ConnApiRef* c, const ConnApiClientInfo* clients, int32_t count, uint32_t sessionId,
               int32_t mode) {
  if (c->mode != kConnApiModeNone) return;
  if (count < 0 || clients == nullptr) count = 0;
  if (count > c->list.max) count = c->list.max;
  c->sessionId = sessionId;
  c->mode = mode;
  c->list.count = 0;
  c->ownIndex = -1;
  for (int32_t i = 0; i < count; ++i) {
    InitClient(c, ClientAt(c, i), &clients[i]);
    // The count grows with each finished record, so it never covers one that is not set up.
    c->list.count = i + 1;
    if (c->ownIndex < 0 && LobbyNameCompare(clients[i].persona, c->persona) == 0) {
      c->ownIndex = i;
      std::memcpy(c->block, clients[i].block, sizeof c->block);
    }
  }
  // Has to follow the loop, as the name comes from this side's own record.
  if (c->voice != nullptr && c->modules.voice.setLocalName != nullptr) {
    c->modules.voice.setLocalName(c->voice, OwnAddressName(c));
  }
  RefreshLinkTypes(c);
  TakeLanAddresses(c);
}

}  // namespace

void ConnApiSetModules(const ConnApiModules* modules) {
  gModules = modules != nullptr ? *modules : ConnApiLibraryModules();
}

const ConnApiModules& ConnApiGetModules() { return gModules; }

// One block holds the record and its client array, so the capacity is fixed for life and the
// clients never move to new memory. The block is zeroed first, which is why just the fields that
// need another value are set below.
ConnApiRef* ConnApiCreate(int32_t gamePort, int32_t maxClients, ConnApiCallbackFn callback,
                          void* userData) {
  if (maxClients < 1) maxClients = 1;
  const uint32_t group = SdkMemGroupCurrent();
  const size_t size = sizeof(ConnApiRef) + sizeof(ConnApiClient) * static_cast<size_t>(maxClients);
  void* memory = P2PNet_MemAlloc(size, kConnApiTag, group);
  if (memory == nullptr) return nullptr;
  std::memset(memory, 0, size);
  ConnApiRef* c = static_cast<ConnApiRef*>(memory);
  c->callback = callback;
  c->userData = userData;
  c->memGroup = group;
  c->nextClientId = 1;
  c->gamePort = static_cast<uint16_t>(gamePort);
  c->linkTypes = kConnApiLinkGame | kConnApiLinkVoice;
  c->linkBuffer = kConnApiLinkBuffer;
  c->tunnelPort = kConnApiTunnelPort;
  ConnApiDefaultMangleHost(c->mangleHost, sizeof c->mangleHost);
  c->ownIndex = -1;
  c->linkTimeout = kConnApiLinkTimeout;
  c->demangleTimeout = kConnApiDemangleTimeout;
  c->demangling = true;
  c->upnpOn = true;
  c->voiceOn = true;
  c->autoUpdate = true;
  c->list.max = maxClients;
  // The client records begin directly behind the record itself, in the room counted into size
  // above.
  c->list.clients = reinterpret_cast<ConnApiClient*>(c + 1);
  c->modules = gModules;
  // Registered last, when the record is complete, because the idle hook runs ConnApiUpdate on it.
  NetConnIdleAdd(ConnApiIdle, c);
  return c;
}

void ConnApiOnline(ConnApiRef* c, const char* gameName, const char* persona,
                   const uint8_t* block) {
  // The utility pointer doubles as the "already online" mark, so a second call changes nothing.
  // Modules are chosen here by the switches, so those must be set with ConnApiControl beforehand.
  if (c == nullptr || c->utility != nullptr) return;
  if (gameName == nullptr) gameName = "";
  if (persona == nullptr) persona = "";
  MemGroupScope group(c->memGroup);
  const ConnApiModules& m = c->modules;
  if (c->upnpOn) {
    // Here and below, a module that cannot be had turns its switch off and the rest goes on
    // without it.
    c->upnp = m.upnp.reference != nullptr ? m.upnp.reference() : nullptr;
    if (c->upnp != nullptr) {
      m.upnp.control(c->upnp, FourCC("port"), c->gamePort, 0, nullptr);
      m.upnp.control(c->upnp, FourCC("spam"), 1, 0, nullptr);
      m.upnp.control(c->upnp, FourCC("macr"), FourCC("addp"), 0, nullptr);
    } else {
      c->upnpOn = false;
    }
  }
  c->utility = NetGameUtilCreate();
  if (c->utility == nullptr) return;
  if (c->demangling) {
    c->mangler = m.mangle.create != nullptr
                     ? m.mangle.create(c->mangleHost, kConnApiManglePort, gameName, "")
                     : nullptr;
    if (c->mangler == nullptr) c->demangling = false;
  }
  if (c->tunnelOn) {
    // This side needs no tunnel to itself, so one less than the list size is asked for; the voice
    // module is sized the same way.
    c->tunnel = m.tunnel.create != nullptr ? m.tunnel.create(c->list.max - 1, c->tunnelPort)
                                           : nullptr;
    if (c->tunnel == nullptr) c->tunnelOn = false;
  }
  if (c->voiceOn) {
    c->voice = m.voice.reference != nullptr ? m.voice.reference() : nullptr;
    // A voice module that already exists is shared and left alone at the end. One created here is
    // marked as owned, and ConnApiDestroy destroys it.
    if (c->voice == nullptr && m.voice.create != nullptr) {
      c->voice = m.voice.create(c->list.max - 1);
      c->ownsVoice = c->voice != nullptr;
    }
    if (c->voice != nullptr) m.voice.control(c->voice, FourCC("time"), c->linkTimeout, nullptr);
  }
  // The time depends on list.max as well as on the timeout; 'dtim' sends it again when the timeout
  // changes.
  if (c->mangler != nullptr) m.mangle.control(c->mangler, FourCC("time"), DemangleTime(c));
  SdkStrNCopy(c->gameName, gameName, sizeof c->gameName);
  SdkStrNCopy(c->persona, persona, sizeof c->persona);
  if (block != nullptr) std::memcpy(c->block, block, sizeof c->block);
  NetGameUtilAdvert(c->utility, c->gameName, c->persona, "");
}

// Differs from ConnApiConnect in the mode alone. Without peer mode it makes this side listen and
// link with every other client, where the joined side links with client 0.
void ConnApiHost(ConnApiRef* c, const ConnApiClientInfo* clients, int32_t count,
                 uint32_t sessionId) {
  if (c != nullptr) BuildList(c, clients, count, sessionId, kConnApiModeHost);
}

void ConnApiConnect(ConnApiRef* c, const ConnApiClientInfo* clients, int32_t count,
                    uint32_t sessionId) {
  if (c != nullptr) BuildList(c, clients, count, sessionId, kConnApiModeJoined);
}

// Needs a running session, and a full list ignores the client without telling the caller. The new
// record starts in INIT, so the next update opens its links.
void ConnApiAddClient(ConnApiRef* c, const ConnApiClientInfo* client) {
  if (c == nullptr || client == nullptr || c->mode == kConnApiModeNone) return;
  if (c->list.count >= c->list.max) return;
  const int32_t index = c->list.count;
  InitClient(c, ClientAt(c, index), client);
  c->list.count = index + 1;
  RefreshLinkTypes(c);
  TakeLanAddresses(c);
}

void ConnApiRemoveClient(ConnApiRef* c, const char* persona, int32_t index) {
  if (c == nullptr) return;
  if (persona != nullptr) {
    // A persona takes precedence over the index. Resetting the index makes an unknown name remove
    // nothing, instead of the client at the number passed in.
    index = -1;
    for (int32_t i = 0; i < c->list.count; ++i) {
      if (LobbyNameCompare(c->list.clients[i].info.persona, persona) == 0) {
        index = i;
        break;
      }
    }
  }
  if (index < 0 || index >= c->list.count) return;
  // Without peer mode client 0 is the host, which the session cannot do without. This side's own
  // record cannot be removed in any mode.
  if (index == 0 && !c->peer) return;
  if (index == c->ownIndex) return;
  ClientAt(c, index)->flags |= kConnApiClientRemove;
  // The walk that raised the event still counts on the record positions, so the mark is left for
  // RemoveMarked to find later.
  if (c->inCallback) return;
  RemoveMarked(c);
  RunDeferred(c);
}

void ConnApiDisconnect(ConnApiRef* c) {
  if (c == nullptr) return;
  // From inside the callback the walk that called it still reads the records.
  if (c->inCallback || c->inUpdate) {
    c->disconnectPending = true;
    return;
  }
  DisconnectNow(c);
}

void ConnApiUpdate(ConnApiRef* c) {
  // Stops a callback that calls ConnApiUpdate from starting a second walk inside the first.
  if (c == nullptr || c->inUpdate) return;
  c->inUpdate = true;
  const ConnApiModules& m = c->modules;
  RefreshLinkTypes(c);
  if (c->upnp != nullptr) m.upnp.update(c->upnp);
  if (c->reportPending && c->mangler != nullptr) {
    m.mangle.update(c->mangler);
    uint32_t address = 0;
    int32_t port = 0;
    // Any result other than 0 ends the report, whether it went through or failed, and frees the
    // module for the next lookup.
    if (m.mangle.complete(c->mangler, &address, &port) != 0) c->reportPending = false;
  }
  // The count is read again after every step: the callback may add or remove.
  for (int32_t i = 0; i < c->list.count && !c->disconnectPending; ++i) {
    if (i == c->ownIndex) continue;
    // A host at index 0 with 4 clients steps 1, 2 and 3; a joined client at index 2 steps 0 alone.
    // Peer mode steps everyone but itself.
    if (!c->peer && c->mode != kConnApiModeHost && i != 0) continue;
    GameStep(c, i);
  }
  if (c->voice != nullptr) {
    for (int32_t i = 0; i < c->list.count && !c->disconnectPending; ++i) {
      if (i != c->ownIndex) VoiceStep(c, i);
    }
  }
  // Comes after the steps, so a link that failed in this pass can start its lookup at once if no
  // other link is connecting.
  if (!c->disconnectPending) DemangleSteps(c);
  if (c->tunnel != nullptr) m.tunnel.update(c->tunnel);
  // Removal waits until all the loops are done, so indices stay put while they run.
  if (!c->disconnectPending) RemoveMarked(c);
  c->inUpdate = false;
  RunDeferred(c);
}

void ConnApiIdle(void* reference, uint32_t tick) {
  (void)tick;
  // With 'auto' switched off the hook stays registered but does nothing, and the owner has to call
  // ConnApiUpdate.
  ConnApiRef* c = static_cast<ConnApiRef*>(reference);
  if (c != nullptr && c->autoUpdate) ConnApiUpdate(c);
}

// Gives the live list, not a copy. Indices and contents change with updates and removals, so they
// should be read afresh after those calls.
const ConnApiClientList* ConnApiGetClientList(ConnApiRef* c) {
  return c != nullptr ? &c->list : nullptr;
}

void ConnApiDestroy(ConnApiRef* c) {
  if (c == nullptr) return;
  const ConnApiModules& m = c->modules;
  if (c->upnp != nullptr) m.upnp.control(c->upnp, FourCC("dprt"), c->gamePort, 0, nullptr);
  c->inCallback = false;
  c->inUpdate = false;
  // The voice module's socket may be the lookup's, and the voice module goes first.
  ReleaseLookupSocket(c);
  // The links are closed while the voice, tunnel and lookup modules they call still exist.
  DisconnectNow(c);
  // Must come before the memory is freed, or the idle hook would be called with a dead record.
  NetConnIdleDel(ConnApiIdle, c);
  if (c->voice != nullptr && c->ownsVoice) m.voice.destroy(c->voice);
  c->voice = nullptr;
  if (c->utility != nullptr) NetGameUtilDestroy(c->utility);
  if (c->tunnel != nullptr) m.tunnel.destroy(c->tunnel);
  if (c->mangler != nullptr) m.mangle.destroy(c->mangler);
  if (c->upnp != nullptr) m.upnp.release(c->upnp);
  // The client array goes with the record, being part of the same block. The tag and group are
  // those of the allocation.
  P2PNet_MemFree(c, kConnApiTag, c->memGroup);
}

// Returns 0 or the module's own result, and -1 for an unknown selector, a bad argument or a module
// that is not there. Several settings are read just once, in ConnApiOnline or when a link starts,
// and do not touch links already up.
int32_t ConnApiControl(ConnApiRef* c, uint32_t selector, int32_t value, int32_t value2,
                       void* pointer) {
  if (c == nullptr) return -1;
  const ConnApiModules& m = c->modules;
  switch (selector) {
    case FourCC("auto"): c->autoUpdate = value != 0; return 0;
    case FourCC("cbfp"):
      c->callback = reinterpret_cast<ConnApiCallbackFn>(pointer);
      return 0;
    case FourCC("cbup"): c->userData = pointer; return 0;
    case FourCC("dist"):
      if (value < 0 || value >= c->list.count) return -1;
      // The pointer is stored in the client record, so it moves along with the client when a
      // removal shifts the list.
      ClientAt(c, value)->distance = pointer;
      return 0;
    case FourCC("dsrv"):
      if (pointer == nullptr) return -1;
      // Read when ConnApiOnline creates the mangler; a later change does not reach one already
      // made.
      SdkStrNCopy(c->mangleHost, static_cast<const char*>(pointer), sizeof c->mangleHost);
      return 0;
    case FourCC("dtim"):
      c->demangleTimeout = value;
      if (c->mangler != nullptr) m.mangle.control(c->mangler, FourCC("time"), DemangleTime(c));
      return 0;
    case FourCC("gsrv"): c->gameServer = static_cast<uint32_t>(value); return 0;
    case FourCC("lbuf"): c->linkBuffer = value; return 0;
    case FourCC("minp"): c->minp = value; return 0;
    case FourCC("mout"): c->mout = value; return 0;
    case FourCC("mwid"): c->mwid = value; return 0;
    case FourCC("mngl"): c->demangling = value != 0; return 0;
    case FourCC("peer"): c->peer = value != 0; return 0;
    case FourCC("rcbk"): c->removeCallbacks = value != 0; return 0;
    case FourCC("time"):
      c->linkTimeout = value;
      if (c->voice != nullptr) m.voice.control(c->voice, FourCC("time"), value, nullptr);
      return 0;
    // Passes through to the tunnel module: value is that module's selector and value2 its
    // argument. 'voip' does the same for voice.
    case FourCC("tctl"):
      if (c->tunnel == nullptr) return -1;
      return m.tunnel.control(c->tunnel, static_cast<uint32_t>(value), value2);
    case FourCC("tunl"):
      // Each part can be left alone: a negative value keeps the switch, a value2 of 0 or less the
      // port, and a null pointer the key. So -1 with 3660 and null changes the port alone.
      if (value >= 0) c->tunnelOn = value != 0;
      if (value2 > 0) c->tunnelPort = static_cast<uint16_t>(value2);
      if (pointer != nullptr) {
        SdkStrNCopy(c->tunnelKey, static_cast<const char*>(pointer), sizeof c->tunnelKey);
      }
      return 0;
    case FourCC("type"): c->linkTypes = static_cast<uint16_t>(value); return 0;
    case FourCC("upnp"): c->upnpOn = value != 0; return 0;
    case FourCC("voip"):
      if (c->voice == nullptr) return -1;
      return m.voice.control(c->voice, static_cast<uint32_t>(value), value2, pointer);
    case FourCC("vset"):
      c->voiceOn = value != 0;
      // Dropping the voice bit makes VoiceStep close the voice links on the next update. Switching
      // voice on again does not bring the bit back; 'type' has to set it.
      if (!c->voiceOn) c->linkTypes = kConnApiLinkGame;
      return 0;
    default: return -1;
  }
}

int32_t ConnApiStatus(ConnApiRef* c, uint32_t selector, void* buffer, int32_t length) {
  if (c == nullptr) return -1;
  switch (selector) {
    case FourCC("cbfp"):
    case FourCC("cbup"): {
      // The pointer is copied out as bytes, so the buffer needs the size of a pointer but no
      // special alignment.
      if (buffer == nullptr || length < static_cast<int32_t>(sizeof(void*))) return -1;
      if (selector == FourCC("cbfp")) {
        std::memcpy(buffer, &c->callback, sizeof c->callback);
      } else {
        std::memcpy(buffer, &c->userData, sizeof c->userData);
      }
      return 0;
    }
    case FourCC("dtim"): return c->demangleTimeout;
    case FourCC("lbuf"): return c->linkBuffer;
    case FourCC("minp"): return c->minp;
    case FourCC("mout"): return c->mout;
    case FourCC("mwid"): return c->mwid;
    case FourCC("type"): return c->linkTypes;
    case FourCC("mngl"): return c->demangling ? 1 : 0;
    case FourCC("peer"): return c->peer ? 1 : 0;
    case FourCC("tunl"): return c->tunnelOn ? 1 : 0;
    case FourCC("ingm"): return c->mode != kConnApiModeNone ? 1 : 0;
    case FourCC("host"):
      if (c->list.count > 0 && buffer != nullptr && length > 0) {
        // The copy and the result are independent: the buffer gets client 0's persona on either
        // side, and the return value says whether this side is the host.
        SdkStrNCopy(static_cast<char*>(buffer), c->list.clients[0].info.persona, length);
      }
      return c->mode == kConnApiModeHost ? 1 : 0;
    // Here -1 means that this side is not in the list, the same value an unknown selector gives.
    case FourCC("self"): return c->ownIndex;
    case FourCC("sess"):
      if (buffer != nullptr && length > 0) {
        // This is the text DemangleStep built for the latest lookup, and it is empty until the
        // first one.
        SdkStrNCopy(static_cast<char*>(buffer), c->session, length);
      }
      return 0;
    default: return -1;
  }
}
