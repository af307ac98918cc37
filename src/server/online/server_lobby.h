#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

#include "server/online/ban_list.h"
#include "server/online/online_server.h"
#include "server/online/service_lobby.h"

struct ConnApiClient;

// The server's lobby: the service lobby with the ban list and the pending bans, the
// failure lines of the service connection, and the relay of players' joins and leaves to
// the game network.
class ServerLobby : public ServiceLobby {
 public:
  // State 16: the ban list of the game start is being submitted.
  static constexpr int32_t kStateSubmittingStartBans = 16;

  // What the game network made of a client whose link came up.
  enum class PeerJoin { kAdded, kNoSlot, kNoMemory };

  struct Hooks {
    // A client's link came up: the game network adds its peer. The remote id is the
    // ConnApi client id (with the tunnel off every tunnel port is 0).
    std::function<PeerJoin(const ConnApiClient& client)> addPeer;
    // The client of this ConnApi client id left.
    std::function<void(uint16_t clientId)> removePeer;
    // Event 1: the session's lost-service operation.
    std::function<void()> lostService;
    // Removes a banned or refused client from the game (ConnApiRemoveClient by default).
    std::function<void(ConnApiRef* connApi, const char* persona)> removeClient;
  };

  explicit ServerLobby(const EasyLobbyServices* services = nullptr);

  void OnEvent(int32_t event) override;

  // Appends a pending ban; the only one goes to the service at once.
  bool QueueBan(const char* name, uint32_t days);
  // Records an unanswered pending ban after its time-out. Bans run on the program's time
  // source: its calendar time, and the online library's millisecond tick.
  void UpdateBans();

  void SetHooks(Hooks hooks);
  BanList& Bans() { return bans_; }
  PendingBans& Pending() { return pending_; }
  ServiceConnectionReport& ConnectionReport() { return report_; }

 private:
  // A client the server could not take: one WARNING, and it leaves the game.
  void Refuse(ConnApiRef* connApi, const ConnApiClient& client, const char* format);
  // True (once) for the leave of a client that was refused when its link came up.
  bool TakeRefused(ConnApiRef* connApi, uint16_t clientId);

  void OnPeerChanged();

  // Clients refused after their link came up, whose removal is still to come; as many as a
  // hosted game holds.
  static constexpr size_t kRefusedKept = 33;
  struct RefusedClient {
    ConnApiRef* connApi;
    uint16_t clientId;
  };
  std::vector<RefusedClient> refused_;
  Hooks hooks_;
  BanList bans_;
  PendingBans pending_;
  ServiceConnectionReport report_;
};
