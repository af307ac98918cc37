#include "platform/async_file.h"

void ASYNCFILE_init(int32_t, int32_t) {}  // TODO(pending): asynchronous file requests
