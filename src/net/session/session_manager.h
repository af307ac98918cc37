#pragma once

#include <cstdint>

#include "net/link/game_connection.h"
#include "net/objects/net_id_table.h"
#include "net/objects/net_object.h"
#include "net/session/relay_limiter.h"
#include "net/wire/bit_stream.h"
#include "net/wire/node_pool.h"

// The session manager: the connections of the joined players, the session list of every
// registered networked object, and the network tick (merge, pack and send on send ticks, clear,
// receive and dispatch). Main thread only.
class SessionManager : public NetObjectLists, public PlayerConnections {
 public:
  static constexpr int kConnectionSlots = 32;
  static constexpr uint32_t kNoConnection = 0xFFFFFFFF;

  // What a lost connection asks of the server application, which installs these at start-up
  // (the network layer cannot reach it). Unset hooks do nothing.
  struct LostConnectionHooks {
    // Queues the score report of the player at that index.
    void (*queueScoreReport)(int32_t playerIndex) = nullptr;
    // The player at that index is gone (his counters with him).
    void (*playerRemoved)(int32_t playerIndex) = nullptr;
    // Rewrites the statistics file with the players still present.
    void (*writeStats)() = nullptr;
  };
  static void SetLostConnectionHooks(const LostConnectionHooks& hooks);
  // A player whose message channel had to be stopped (messages he still needed were dropped
  // to make room) is sent away through the lobby: (remote id, account), which then reports
  // him gone. Null: he is removed here at once.
  using StalledPeerHook = void (*)(uint32_t remoteId, const char* persona);
  static void SetStalledPeerHook(StalledPeerHook hook);
  static StalledPeerHook GetStalledPeerHook();
  static const LostConnectionHooks& GetLostConnectionHooks();

  // A game connection in the first free slot, its list starting with every registered object
  // (its initial mask pending, its base priority). Its id counts up from 0 and is never
  // reused; kNoConnection when all 32 slots are in use.
  uint32_t AddConnection(const PeerLinkRecord& peer, uint32_t remoteId);
  // As above, with the player index set (tests and tools without a session info).
  uint32_t AddConnection(const PeerLinkRecord& peer, uint32_t remoteId, int32_t playerIndex);
  // The connection of that id, or null (none, or closed).
  GameConnection* FindConnection(uint32_t connectionId);
  GameConnection* FindGameConnection(uint32_t connectionId) { return FindConnection(connectionId); }
  GameConnection* FindByPlayerIndex(uint8_t playerIndex) override;
  GameConnection* FindByRemoteId(uint32_t remoteId);
  // Deletes the connection; the slot keeps its id until it is used again. A connection whose
  // packet is being handled goes once the packet's handlers are done.
  void CloseConnection(uint32_t connectionId);
  bool HasConnection(uint32_t connectionId) { return FindConnection(connectionId) != nullptr; }
  int ConnectionCount() const;

  // A player left (the lobby's remote id of his connection): his report is queued and he is
  // removed when a connection has that remote id; in every case the statistics file is
  // written again.
  void OnConnectionLost(uint32_t remoteId);

  // The network tick.
  void Update();
  // The send tick is "more than the send interval since the last one" on the online
  // library's millisecond tick; none has happened yet after a reset.
  bool HasHadSendTick() const { return hasSendTick_; }
  uint32_t LastSendTick() const { return lastSendTick_; }

  // --- the session list ----------------------------------------------------------------------
  static constexpr const char* kSessionListName = "SessionManager::ObjectList";
  // The object at the front of the session list, its id in the in-use table, a copy at the
  // front of every connection's list. False (nothing changed) when the list is full, the
  // network is not active or the id is already live.
  bool RegisterObject(NetObject* object, uint32_t initialMask, uint8_t priority) override;
  // Out of the in-use table, the session list, every connection's list and send records.
  void UnregisterObject(NetObject* object) override;
  // The network was torn down: every object is forgotten (none is told to unregister later).
  void ForgetObjects() override;
  NodePool<SessionEntry>& Objects() { return objects_; }

  // What each player may make the server relay; it ticks with the network tick, and a closed
  // connection's player index starts afresh.
  RelayLimiter& Limiter() { return limiter_; }

  // The session's message sender, passed to every connection (those made later too). Null
  // for none.
  void SetMessageSender(NetObject* object, ReliableBlockState* state);
  const MessageSenderLink& MessageSender() const { return sender_; }

  // The one stream and frame buffer of every packet.
  BitStream& PacketStream() { return stream_; }
  uint8_t (&FrameBuffer())[kGameFrameBytes] { return frame_; }

  // Every slot free, ids from 0 again, no send tick yet (a new session manager).
  void Reset();

  SessionManager();
  ~SessionManager() override;
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

 private:
  struct Slot {
    uint32_t id = kNoConnection;
    GameConnection* connection = nullptr;
  };
  static void DeleteConnection(GameConnection* connection);
  void RemoveStalledPeers();
  void ReceiveFrom(Slot& slot);

  Slot slots_[kConnectionSlots];
  uint32_t nextConnectionId_ = 0;
  MessageSenderLink sender_;
  NodePool<SessionEntry> objects_;
  BitStream stream_;
  uint8_t frame_[kGameFrameBytes] = {};
  bool hasSendTick_ = false;
  uint32_t lastSendTick_ = 0;
  RelayLimiter limiter_;
  // The connection whose packet is being handled, and whether a handler closed it.
  GameConnection* receiving_ = nullptr;
  bool receivingClosed_ = false;
};

SessionManager& GetSessionManager();
