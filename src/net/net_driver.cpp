#include "net/net_driver.h"

// TODO(pending): the game network driver and session manager.
void NetDriver::Tick() {}
NetDriver* GetNetDriver() { return nullptr; }
void DestroyNetDriver() {}
