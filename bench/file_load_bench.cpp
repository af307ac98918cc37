// A whole-file load of 64 MB through FILE_load (8192-byte chunks, each a queued operation on
// the device thread, inside an atomic section) against a plain read() loop into a malloc'd
// buffer. Each run times one load of each; "ratio" is FILE_load / read loop (above 1: the
// file system is slower). The file stays in the page cache, so this measures the layer's own
// cost, not the disk's.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_load.h"
#include "platform/filesys.h"

namespace {

constexpr std::size_t kFileSize = 64u << 20;
constexpr const char* kFileName = "load_bench.bin";

// A data root in a temporary folder holding the file, with the file system running.
struct BenchRoot {
  BenchRoot() {
    char pattern[] = "/tmp/agfx-load-bench-XXXXXX";
    path = mkdtemp(pattern);
    setdirectory(path.c_str());
    std::vector<char> bytes(kFileSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    std::ofstream(kFileName, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FILESYS_init(0, 1500, 0);
  }
  ~BenchRoot() {
    FILESYS_shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ReadLoop() {
  const auto start = std::chrono::steady_clock::now();
  const int fd = open(kFileName, O_RDONLY | O_CLOEXEC);
  struct stat info;
  fstat(fd, &info);
  auto* buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(info.st_size)));
  std::size_t done = 0;
  while (done < static_cast<std::size_t>(info.st_size)) {
    const ssize_t got = read(fd, buffer + done, static_cast<std::size_t>(info.st_size) - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  close(fd);
  benchmark::DoNotOptimize(buffer);
  std::free(buffer);
  return Seconds(start);
}

double FileLoad() {
  const auto start = std::chrono::steady_clock::now();
  void* buffer = FILE_loadquiet(kFileName, 0);
  benchmark::DoNotOptimize(buffer);
  HOSTFILE_free(buffer);
  return Seconds(start);
}

void FileLoadAgainstReadLoop(benchmark::State& state) {
  BenchRoot root;
  ReadLoop();  // into the page cache
  double fileLoad = 0;
  double readLoop = 0;
  for (auto _ : state) {
    fileLoad += FileLoad();
    readLoop += ReadLoop();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["file_load_ms"] = fileLoad / runs * 1e3;
  state.counters["read_loop_ms"] = readLoop / runs * 1e3;
  state.counters["ratio"] = fileLoad / readLoop;
}

BENCHMARK(FileLoadAgainstReadLoop)->Unit(benchmark::kMillisecond);

}  // namespace
