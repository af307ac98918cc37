#include "net/net_driver.h"

// TODO(pending): the game network driver and session manager.
void DestroyNetDriver() {}
