#pragma once

#include <cstdint>

#include "net/link/game_connection.h"
#include "net/objects/net_object.h"

// The session info: tells each player his player index, learns how far each player has come
// (his connection's level) and keeps the table of player slots, which also says which lobby
// client and account each player index stands for. One per run, made with the network driver.
class SessionInfo : public NetObject {
 public:
  static constexpr uint32_t kClassId = 0;
  static constexpr int kPlayers = 32;
  static constexpr uint32_t kNoConnection = 0xFFFFFFFF;
  static constexpr uint8_t kSlotInUse = 4;

  struct PlayerSlot {
    uint32_t connectionId = kNoConnection;
    uint8_t inUse = 0;
    uint32_t remoteId = 0;
    char persona[32] = {};
  };

  SessionInfo();

  // This side serves the session: local index 0, state 1.
  void SetServer();
  bool IsServer() const { return state_ == 1; }
  // Never on this server.
  bool IsClient() const { return false; }
  uint8_t LocalPlayerIndex() const { return localPlayerIndex_; }

  // A connection for the peer in the first free player slot: its connection id, or
  // kNoConnection when no connection slot or no player slot is free (nothing stays behind).
  uint32_t AddPeer(const PeerLinkRecord& peer, uint32_t remoteId, const char* persona);
  // The player-removed hook, then his connection is closed and his slot freed.
  void RemovePeer(uint8_t playerIndex, uint32_t remoteId, uint32_t reason);
  // Every player's connection is deleted (no hook) and his slot freed.
  void DisconnectAll();
  // Null outside 0-31.
  const PlayerSlot* GetPlayerSlot(int32_t playerIndex) const;
  // The player index of a lobby client, -1 when he has none.
  int32_t FindByRemoteId(uint32_t remoteId) const;
  // The first word of a player's connection timing (his send interval); false without one.
  bool GetConnectionTiming(int32_t playerIndex, uint32_t* block) const;

  // --- as a networked object -----------------------------------------------------------------
  uint32_t PackUpdate(uint8_t peerIndex, BitStream& stream, uint32_t pending, bool flag) override;
  uint32_t GetRequiredLevel() override { return 0; }
  uint32_t ResetDirtyMask() override {
    dirtyMask = 0;
    return 0;
  }
  NetMessageHandler GetHandler() override;

  // The session-info message of player p: ask again for the index, or a new level.
  void HandleMessage(uint8_t sender, BitStream& stream, bool apply);

 private:
  uint32_t serverConnection_ = kNoConnection;
  uint8_t state_ = 0;
  uint8_t localPlayerIndex_ = kNetOwnerNobody;
  PlayerSlot players_[kPlayers];
};

void SessionInfoMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);

// Null before the network driver is created and after it is destroyed.
SessionInfo* GetSessionInfo();

// A joining peer {link, the lobby's client id as remote id, account}: AddPeer, and the link
// parameters {w, b} on his connection. The connection id, kNoConnection when refused.
uint32_t AddPeerConnection(const PeerLinkRecord& peer, uint32_t remoteId, const char* persona,
                           uint8_t b = 0, uint16_t w = 0);
// The lobby account of a player; null when the index has none.
const char* FindPeerPersona(int32_t playerIndex);

// On the server nobody but the server is local, and the server is never a player:
// a player owns only what he made (not made here) under his index.
bool IsOwnedBy(const NetObject& object, int32_t playerIndex);
bool IsRemoteOwned(const NetObject& object);
