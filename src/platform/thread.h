#pragma once

// TODO(pending): the thread module; records the main thread.
void THREAD_init();
