#pragma once

#include <cstdint>

// TODO(pending): the tick-task table.
void SYNCTASK_init();
int32_t SYNCTASK_run(int32_t argument);
