#pragma once

// TODO(pending): the game network driver and session manager; declared for the start-up and
// shutdown lists and the frame.

class NetDriver {
 public:
  virtual ~NetDriver() = default;
  // The network tick: engine clock, session manager, online server, votes.
  virtual void Tick();
};

// None before the online server has created it.
NetDriver* GetNetDriver();

// Deletes the network driver and tears down the session manager.
void DestroyNetDriver();
