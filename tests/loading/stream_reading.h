#pragma once

// Drives a resource stream reader as the loader's loading loop does.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "engine/resource_manager.h"
#include "platform/file_blocking.h"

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

// Reads the named stream file through a resource reader, as a level load does; what the reader
// prints goes to `output` when one is given. False (and a test failure) when the file or its
// reader cannot be opened; false when the reader failed.
inline bool ReadStreamFile(const char* name, std::string* output = nullptr) {
  int32_t file = 0;
  if (!FILE_openblocking(name, kFileModeRead, kFilePriorityDefault, &file)) {
    ADD_FAILURE() << "cannot open " << name;
    return false;
  }
  RQ::ResourceManager* reader = RQ::ResourceManager::Open(file);
  if (reader == nullptr) {
    ADD_FAILURE() << "no reader for " << name;
    FILE_closeblocking(file, kFilePriorityDefault);
    return false;
  }
  if (output != nullptr) testing::internal::CaptureStdout();
  UpdateUntilDone(reader);
  if (output != nullptr) *output = testing::internal::GetCapturedStdout();
  const bool ok = !reader->Failed();
  RQ::ResourceManager::Destroy(reader);
  FILE_closeblocking(file, kFilePriorityDefault);
  return ok;
}

}  // namespace streamtest
