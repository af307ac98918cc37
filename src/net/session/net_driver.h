#pragma once

// The game network driver: made once per run when the online server starts, started right
// after, and ticked every frame of a session (and by the level loading's keep-alive).
class NetDriver {
 public:
  virtual ~NetDriver();
  // Makes the driver's link part the active link; a second start changes nothing.
  virtual void Start();
  // The engine clock, the session manager's tick once started, then the server's part (the
  // online server, the vote and the kicks).
  virtual void Tick();
  bool IsStarted() const { return started_ != 0; }

 private:
  unsigned char started_ = 0;
};

class NetSender;

// The driver, the active flag, the session manager's in-use table, the session info and the
// message sender, in this order. A second call keeps the first (once per run).
NetDriver* CreateNetDriver();
// None before the online server has created it.
NetDriver* GetNetDriver();
bool HasNetDriver();
// The started driver's link part: packets are sent and received only while there is one.
bool HasActiveLink();
// The session's message sender: null before the driver is created and after it is destroyed.
NetSender* GetNetSender();

// Deletes the driver, the session info and the message sender, the in-use table, and empties
// the session manager.
void DestroyNetDriver();

// The server's part of every network tick. The network layer cannot call up into the
// server, so the application installs it; null runs nothing.
void SetNetTickHook(void (*hook)());
void (*GetNetTickHook())();
// The engine clock's update at the start of every tick (installed by the application; null
// runs nothing).
void SetNetClockHook(void (*hook)());
