#include "server/main_loop.h"

// TODO(pending): main loop. Until it exists the program goes straight to its shutdown.
void RunMainLoop() {}
