#pragma once

#include <cstdint>

struct NetGameLink;

// The game network's peers as far as the server needs them before the session manager
// exists: which lobby client and account each remote player index stands for. Index 0 is
// the server's own player, so peers take 1 to 31.
struct NetPeer {
  bool used = false;
  // The ConnApi client id: with the tunnel off every tunnel port is 0, so only this tells
  // two clients apart.
  uint16_t clientId = 0;
  char persona[32] = {};
  NetGameLink* link = nullptr;
};

class NetPeerTable {
 public:
  static constexpr int32_t kPeers = 32;

  // The player index given to the peer; -1 when the table is full. A client id already in
  // the table keeps its index and takes the new account and link.
  int32_t Add(uint16_t clientId, const char* persona, NetGameLink* link);
  // The player index the client had, -1 when it had none.
  int32_t RemoveByClientId(uint16_t clientId);
  // Null for an index without a peer.
  const NetPeer* Find(int32_t playerIndex) const;
  void Clear();

 private:
  NetPeer peers_[kPeers];
};

NetPeerTable& GetNetPeerTable();

// A client's game link came up.
int32_t AddPeerConnection(uint16_t clientId, const char* persona, NetGameLink* link);
// The lobby account of a player's peer; null when the index has none.
const char* FindPeerPersona(int32_t playerIndex);
