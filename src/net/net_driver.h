#pragma once

// The game network driver, as far as the server needs it yet: one per run, made when the
// online server starts, and its network tick, which the frames of a session and the level
// loading's keep-alive run. The session manager's packet work is not here yet.

class NetDriver {
 public:
  virtual ~NetDriver() = default;
  // The network tick: what the server installed (the online server, the vote and the kicks).
  virtual void Tick();
};

// Makes the driver once; a second call keeps the first.
NetDriver* CreateNetDriver();
// None before the online server has created it.
NetDriver* GetNetDriver();

// Deletes the network driver and tears down the session manager.
void DestroyNetDriver();

// The server's part of every network tick. The network layer cannot call up into the
// server, so the application installs it; null runs nothing.
void SetNetTickHook(void (*hook)());
