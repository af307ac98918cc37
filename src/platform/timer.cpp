#include "platform/timer.h"

// TODO(pending): platform timer thread.
int32_t TIMER_init(int32_t frequency) { return frequency == 0 ? 100 : frequency; }
void TIMER_shutdown() {}
