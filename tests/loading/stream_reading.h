#pragma once

// Drives a resource stream reader as the loader's loading loop does.

#include <functional>
#include <thread>

#include "engine/resource_manager.h"

namespace streamtest {

// Updates the reader until it is done; `afterUpdate` sees the number of each update. A reader
// that never finishes leaves the test to the test runner's time-out.
inline void UpdateUntilDone(RQ::ResourceManager* reader,
                            const std::function<void(int)>& afterUpdate = {}) {
  for (int update = 0; !RQ::ResourceManager::IsDone(reader); ++update) {
    RQ::ResourceManager::Update(reader);
    if (afterUpdate) afterUpdate(update);
    // The reads run on the file device's thread.
    std::this_thread::yield();
  }
}

}  // namespace streamtest
