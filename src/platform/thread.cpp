#include "platform/thread.h"

void THREAD_init() {}  // TODO(pending): thread module
