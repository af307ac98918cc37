#pragma once

#include <cstdint>

#include "net/bit_stream.h"
#include "net/game_connection.h"
#include "net/net_id_table.h"
#include "net/node_pool.h"

class NetObject;

// The game network's session manager, as far as the server needs it yet: the connections of
// the joined players (remote id and player index, and their game connection when the peer's
// link is known), what a lost connection does, and the session list of every registered
// networked object. The network tick is not here yet.
class SessionManager {
 public:
  static constexpr int kConnectionSlots = 32;
  static constexpr uint32_t kNoConnection = 0xFFFFFFFF;

  // What a lost connection asks of the server application, which installs these at start-up
  // (the network layer cannot reach it). Unset hooks do nothing.
  struct LostConnectionHooks {
    // Queues the score report of the player at that index.
    void (*queueScoreReport)(int32_t playerIndex) = nullptr;
    // The player at that index is gone (his network part and counters with him).
    void (*playerRemoved)(int32_t playerIndex) = nullptr;
    // Rewrites the statistics file with the players still present.
    void (*writeStats)() = nullptr;
  };
  static void SetLostConnectionHooks(const LostConnectionHooks& hooks);
  static const LostConnectionHooks& GetLostConnectionHooks();

  // Takes the first free slot for a joined player's connection; its id (counting up from 0,
  // never reused), or kNoConnection when all 32 slots are in use.
  uint32_t AddConnection(uint32_t remoteId, int32_t playerIndex);
  // The slot of that id is free again; an unknown id is ignored.
  void CloseConnection(uint32_t connectionId);
  bool HasConnection(uint32_t connectionId) const;
  int ConnectionCount() const;

  // A player left (the lobby's remote id of his connection): his report is queued and he is
  // removed when a connection has that remote id; in every case the statistics file is
  // written again.
  void OnConnectionLost(uint32_t remoteId);

  // As above, with a game connection on the peer's link whose list starts with every
  // registered object (its initial mask pending, its base priority).
  uint32_t AddConnection(const PeerLinkRecord& peer, uint32_t remoteId, int32_t playerIndex);
  // The game connection of that id, or null (no such connection, or one without a link).
  GameConnection* FindGameConnection(uint32_t connectionId);

  // --- the session list ----------------------------------------------------------------------
  static constexpr const char* kSessionListName = "SessionManager::ObjectList";
  // The object at the front of the session list, its id in the in-use table, a copy at the
  // front of every connection's list. False (nothing changed) when the list is full, the
  // network is not active or the id is already live.
  bool RegisterObject(NetObject* object, uint32_t initialMask, uint8_t priority);
  // Out of the in-use table, the session list, every connection's list and send records.
  void UnregisterObject(NetObject* object);
  // The network was torn down: every object is forgotten (none is told to unregister later).
  void ForgetObjects();
  NodePool<SessionEntry>& Objects() { return objects_; }

  // The one stream and frame buffer of every packet.
  BitStream& PacketStream() { return stream_; }
  uint8_t (&FrameBuffer())[kGameFrameBytes] { return frame_; }

  // Every slot free, ids from 0 again (a new session manager).
  void Reset();

  SessionManager();
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

 private:
  struct Slot {
    uint32_t id = kNoConnection;
    bool used = false;
    uint32_t remoteId = 0;
    int32_t playerIndex = -1;
    GameConnection* connection = nullptr;
  };
  static void DeleteConnection(Slot& slot);

  Slot slots_[kConnectionSlots];
  uint32_t nextConnectionId_ = 0;
  NodePool<SessionEntry> objects_;
  BitStream stream_;
  uint8_t frame_[kGameFrameBytes] = {};
};

SessionManager& GetSessionManager();
