// Fuzz target for the stream manager: the input is a Rez archive, loaded through the file
// system. A loaded archive's entries are then read both ways (counted loads and queued reads
// with both codecs installed); each read gives its entry's size or fails, and every queued
// read is called back exactly once.

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "loading/stream_manager.h"
#include "platform/filesys.h"
#include "platform/host_file.h"
#include "platform/thread.h"
#include "system/memory_manager.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "rez archive check failed: %s\n", what);
    abort();
  }
}

std::string gFolder;
void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(gFolder, ignored);
}

bool SetUp() {
  // Refusals print on standard output; the fuzzer's own output goes to standard error.
  Check(freopen("/dev/null", "w", stdout) != nullptr, "quiet standard output");
  MemoryManager_Startup();
  char pattern[] = "/tmp/agfx-fuzz-rez-XXXXXX";
  Check(mkdtemp(pattern) != nullptr, "temporary folder");
  gFolder = pattern;
  atexit(RemoveFolder);
  setdirectory(gFolder.c_str());
  FILESYS_init(0, 1500, 0);
  return true;
}

struct Answer {
  std::atomic<int> calls{0};
  uint32_t bytes = 0;
  uint32_t ok = 0;
};

void Answered(void*, uint32_t bytes, uint32_t ok, void* owner) {
  auto* answer = static_cast<Answer*>(owner);
  answer->bytes = bytes;
  answer->ok = ok;
  ++answer->calls;
}

constexpr std::size_t kEntriesTried = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = SetUp();
  (void)ready;
  FILE* out = fopen("archive.rez", "wb");
  Check(out != nullptr, "archive file");
  if (size > 0) fwrite(data, 1, size, out);
  fclose(out);

  StreamManager manager;
  if (!manager.Init("archive.rez")) {
    Check(!manager.IsLoaded() && manager.GetNameCount() == 0, "a refused archive leaves the manager empty");
    return 0;
  }
  std::vector<int32_t> indices = manager.GetIndices();
  if (indices.size() > kEntriesTried) indices.resize(kEntriesTried);
  for (int32_t index : indices) {
    const RezBufferRecord* record = manager.LoadEntry(index);
    if (record) {
      Check(record->size == manager.GetSizeByIndex(index), "a loaded entry has its size");
      Check(manager.GetReferenceCount(index) == 1, "one reference");
      manager.ReleaseIndex(index);
    } else {
      Check(manager.GetReferenceCount(index) == 0, "a failed load adds no reference");
    }
    char name[16];
    manager.GetNameByIndex(index, name, sizeof name);
  }
  std::vector<Answer> answers(indices.size());
  std::vector<std::vector<uint8_t>> buffers(indices.size());
  std::size_t queued = 0;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    buffers[k].resize(manager.GetSizeByIndex(indices[k]) + 1);
    if (manager.QueueRead(indices[k], buffers[k].data(), static_cast<uint32_t>(buffers[k].size()), Answered,
                          &answers[k]) == 0) {
      ++queued;
    } else {
      ++answers[k].calls;
    }
  }
  for (long wait = 0; wait < 100000; ++wait) {
    std::size_t done = 0;
    for (const Answer& answer : answers) done += answer.calls.load() > 0;
    if (done == answers.size()) break;
    THREAD_sleepms(1);
  }
  for (std::size_t k = 0; k < indices.size(); ++k) {
    Check(answers[k].calls.load() == 1, "one callback per request");
    Check(answers[k].ok == 0 || answers[k].bytes == manager.GetSizeByIndex(indices[k]), "a read gives the size");
  }
  manager.Unload();
  return 0;
}
