#pragma once

#include <cstddef>
#include <cstdint>

// TODO(pending): the background worker thread.
class SysThread {
 public:
  bool Start(int32_t jobCount, std::size_t stackSize);
  bool Stop();
};

// The game-flow object's "Background" worker.
SysThread& GetBackgroundWorker();
