/*
 * Assigns each lobby client a player index from 1 to 31 and keeps its account name and link there.
 * The free functions share one table, which lives until the process ends.
 */
#include "net/peer_table.h"

#include <cstdio>

// The search goes on past a free slot, because the client may sit further up: with 3 free and the
// client at 5, the answer is 5.
int32_t NetPeerTable::Add(uint16_t clientId, const char* persona, NetGameLink* link) {
  int32_t slot = -1;
  for (int32_t i = 1; i < kPeers; ++i) {
    if (peers_[i].used && peers_[i].clientId == clientId) {
      slot = i;
      break;
    }
    if (!peers_[i].used && slot < 0) slot = i;
  }
  if (slot < 0) return -1;
  NetPeer& peer = peers_[slot];
  peer.used = true;
  peer.clientId = clientId;
  // Cuts the name to 31 characters plus the terminator. A null name is stored as empty, which
  // FindPeerPersona reports as null.
  std::snprintf(peer.persona, sizeof peer.persona, "%s", persona != nullptr ? persona : "");
  peer.link = link;
  return slot;
}

int32_t NetPeerTable::RemoveByClientId(uint16_t clientId) {
  for (int32_t i = 1; i < kPeers; ++i) {
    if (peers_[i].used && peers_[i].clientId == clientId) {
      peers_[i] = NetPeer{};
      return i;
    }
  }
  return -1;
}

const NetPeer* NetPeerTable::Find(int32_t playerIndex) const {
  if (playerIndex < 1 || playerIndex >= kPeers || !peers_[playerIndex].used) return nullptr;
  return &peers_[playerIndex];
}

void NetPeerTable::Clear() {
  for (NetPeer& peer : peers_) peer = NetPeer{};
}

NetPeerTable& GetNetPeerTable() {
  static NetPeerTable table;
  return table;
}

int32_t AddPeerConnection(uint16_t clientId, const char* persona, NetGameLink* link) {
  return GetNetPeerTable().Add(clientId, persona, link);
}

const char* FindPeerPersona(int32_t playerIndex) {
  const NetPeer* peer = GetNetPeerTable().Find(playerIndex);
  return peer != nullptr && peer->persona[0] != '\0' ? peer->persona : nullptr;
}
