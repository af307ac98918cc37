#pragma once

#include <cstdint>

// The game network's session manager, as far as the server needs it yet: the connections of
// the joined players (remote id and player index) and what a lost connection does. The
// packet work of the network tick is not here yet.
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

  // Every slot free, ids from 0 again (a new session manager).
  void Reset();

 private:
  struct Slot {
    uint32_t id = kNoConnection;
    bool used = false;
    uint32_t remoteId = 0;
    int32_t playerIndex = -1;
  };
  Slot slots_[kConnectionSlots];
  uint32_t nextConnectionId_ = 0;
};

SessionManager& GetSessionManager();
