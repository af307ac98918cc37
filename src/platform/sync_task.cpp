#include "platform/sync_task.h"

// TODO(pending): tick-task table; nothing in the program adds a task, so running does nothing.
void SYNCTASK_init() {}
int32_t SYNCTASK_run(int32_t) { return 0; }
