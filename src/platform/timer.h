#pragma once

#include <cstdint>

// TODO(pending): the 100 Hz platform timer.
int32_t TIMER_init(int32_t frequency);
void TIMER_shutdown();
