/*
 * Connects the lobby's events to the ban list and the game network. OnEvent receives each event: a
 * peer change goes to OnPeerChanged, while the rest pass through the connection report and the
 * pending bans and then on to ServiceLobby. OnPeerChanged turns a ConnApi status change into a
 * join or a leave and acts on it through hooks_, whose defaults, set in the constructor, use the
 * session manager. UpdateBans has to be called regularly, because the pending bans get their time
 * from it.
 */
#include "server/online/server_lobby.h"

#include "host/time_source.h"
#include "net/link/game_connection.h"
#include "net/session/session_info.h"
#include "net/session/session_manager.h"
#include "online/links/conn_api.h"
#include "online/core/four_cc.h"
#include "online/core/sdk_core.h"
#include "server/base/server_log.h"
#include "server/game_network/net_host_callbacks.h"
#include "server/stats/score_counters.h"

// pending_ keeps the address of bans_ and two callbacks that capture this, so the lobby must stay
// at one address for its whole life. bans_ is declared before pending_ in the class and is
// therefore constructed first.
ServerLobby::ServerLobby(const EasyLobbyServices* services)
    : ServiceLobby(services),
      pending_(&bans_, {[this](const char* name) {
                          const char* names[1] = {name};
                          SubmitBanList(0, names, 1);
                        },
                        [this](const char* name) { RequestUserInfo(name, false); }}) {
  hooks_.removeClient = [](ConnApiRef* connApi, const char* persona) {
    ConnApiRemoveClient(connApi, persona, -1);
  };
  // The ConnApi client id is the connection's remote id: with the tunnel off every tunnel
  // port is 0, so only it tells two clients apart. The player's counters carry the lobby
  // account, never a name the client chose.
  hooks_.addPeer = [](const ConnApiClient& client) {
    PeerLinkRecord peer;
    peer.link = client.link;
    peer.remoteId = client.info.clientId;
    const uint32_t id = AddPeerConnection(peer, client.info.clientId, client.info.persona);
    // A failed add shows up as an id that finds no connection. The count then gives the reason:
    // with kConnectionSlots or more connections no slot was free, with fewer it was memory.
    GameConnection* connection = GetSessionManager().FindConnection(id);
    if (connection == nullptr) {
      return GetSessionManager().ConnectionCount() >= SessionManager::kConnectionSlots
                 ? PeerJoin::kNoSlot
                 : PeerJoin::kNoMemory;
    }
    // Counters that cannot be created do not stop the join; the player is still reported as
    // kAdded.
    if (ScoreCounters* counters = GetScoreCounterTable().Create(connection->PlayerIndex())) {
      counters->SetName(client.info.persona);
    }
    return PeerJoin::kAdded;
  };
  hooks_.removePeer = [](uint16_t clientId) { GetSessionManager().OnConnectionLost(clientId); };
}

// An empty addPeer, removePeer or removeClient keeps the hook already in place, so a caller can
// replace just one of them. lostService is not carried over: leaving it empty clears it. The empty
// ones must be filled before the move, which overwrites all of hooks_.
void ServerLobby::SetHooks(Hooks hooks) {
  if (!hooks.removeClient) hooks.removeClient = hooks_.removeClient;
  if (!hooks.addPeer) hooks.addPeer = hooks_.addPeer;
  if (!hooks.removePeer) hooks.removePeer = hooks_.removePeer;
  hooks_ = std::move(hooks);
}

namespace {

time_t ServerLobbyCalendarNow() { return static_cast<time_t>(CurrentTimeSource().UtcSeconds()); }

}  // namespace

bool ServerLobby::QueueBan(const char* name, uint32_t days) {
  return pending_.Queue(name, days, GetSdkTick());
}

void ServerLobby::UpdateBans() { pending_.Update(ServerLobbyCalendarNow(), GetSdkTick()); }

void ServerLobby::Refuse(ConnApiRef* connApi, const ConnApiClient& client, const char* format) {
  GetServerLog().Log(kLogWarning, format, client.info.persona);
  if (hooks_.removeClient) hooks_.removeClient(connApi, client.info.persona);
}

// Erases the entry it finds, so one refusal swallows one leave. If client id 4 is refused and a
// later client on the same ConnApi gets id 4 and joins, that client's leave is logged and relayed
// as usual.
bool ServerLobby::TakeRefused(ConnApiRef* connApi, uint16_t clientId) {
  for (auto at = refused_.begin(); at != refused_.end(); ++at) {
    if (at->connApi == connApi && at->clientId == clientId) {
      refused_.erase(at);
      return true;
    }
  }
  return false;
}

void ServerLobby::OnPeerChanged() {
  const ConnApiCbInfo* event = PeerEvent();
  if (!event) return;
  const ClientStatusChange change =
      ClassifyClientStatus(event->type, event->oldStatus, event->newStatus);
  ConnApiRef* connApi = Conn();
  const EasyLobbyServices& s = services();
  const ConnApiClientList* list = s.connClients ? s.connClients(connApi) : nullptr;
  // The event carries only an index into the client list, so it is checked against the current
  // count before use.
  if (!list || event->clientIndex < 0 || event->clientIndex >= list->count) return;
  const ConnApiClient& client = list->clients[event->clientIndex];
  if (change == ClientStatusChange::kNone) {
    // A link that this side could not even set up: without the refusal the console would
    // wait for a link that never comes.
    if (event->type == CONNAPI_CBTYPE_GAMEEVENT && event->newStatus == CONNAPI_STATUS_DISC &&
        (client.flags & kConnApiClientNoResources) != 0) {
      Refuse(connApi, client,
             "Player '%s' could not join the server: no memory or socket for its link\n");
    }
    return;
  }
  // The callback must also run for links that a removal closes.
  if (s.connControl) s.connControl(connApi, FourCC("rcbk"), 1, 0, nullptr);
  if (change == ClientStatusChange::kJoined) {
    // The ban check comes before addPeer, so a banned client gets no peer connection and no
    // counters.
    if (bans_.IsBanned(client.info.persona, ServerLobbyCalendarNow())) {
      GetServerLog().Log(kLogPlayer, "Player '%s' has been kicked from the server\n",
                         client.info.persona);
      if (hooks_.removeClient) hooks_.removeClient(connApi, client.info.persona);
      return;
    }
    // With no addPeer hook the client counts as added, so the join is still logged.
    const PeerJoin joined = hooks_.addPeer ? hooks_.addPeer(client) : PeerJoin::kAdded;
    if (joined == PeerJoin::kAdded) {
      GetServerLog().Log(kLogPlayer, "Player '%s' has joined the server\n", client.info.persona);
      return;
    }
    // Its removal closes a live link; that is no leave of a player who never joined.
    if (refused_.size() >= kRefusedKept) refused_.erase(refused_.begin());
    // The entry is stored before Refuse asks for the removal, so a leave reported from inside that
    // call would already find it.
    refused_.push_back({connApi, client.info.clientId});
    Refuse(connApi, client,
           joined == PeerJoin::kNoSlot
               ? "No player slot is free for '%s'\n"
               : "Player '%s' could not join the server: no memory for its game connection\n");
    return;
  }
  // Only a leave gets this far. For a refused client it ends here, since the game network has no
  // peer to remove.
  if (TakeRefused(connApi, client.info.clientId)) return;
  GetServerLog().Log(kLogPlayer, "Player '%s' has left the server\n", client.info.persona);
  if (hooks_.removePeer) hooks_.removePeer(client.info.clientId);
}

void ServerLobby::OnEvent(int32_t event) {
  if (event == kEventPeerChanged) {
    OnPeerChanged();
    return;
  }
  // Our own log-out loses nothing.
  if (event == 1 && hooks_.lostService && !report_.Silenced()) hooks_.lostService();
  report_.OnEvent(event);
  switch (event) {
    case kEventBanFailed:
    case kEventBanAccepted:
      // State() must be read before ServiceLobby::OnEvent runs below: that call moves state 16 to
      // 17 or 29, and the answer to the start's ban list would then look like the answer to a
      // single ban.
      pending_.OnBanListChanged(State() == kStateSubmittingStartBans);
      break;
    case kEventUserInfoFailed:
      pending_.OnUserInfoFailed(GetSdkTick());
      break;
    case kEventUserInfo:
      // Without a received record the ban is only dropped.
      if (UserInfo()) {
        pending_.OnUserInfo(ServerLobbyCalendarNow(), GetSdkTick());
      } else {
        pending_.OnUserInfoFailed(GetSdkTick());
      }
      break;
    default:
      break;
  }
  ServiceLobby::OnEvent(event);
}
