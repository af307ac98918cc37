#pragma once

#include <cstdint>

// TODO(pending): asynchronous file requests.
void ASYNCFILE_init(int32_t requestCount, int32_t flags);
