// Runs one fuzz target over the files given on the command line (folders are read file by
// file) outside libFuzzer, so that the normal build tests every target on its seed inputs:
//   fuzz_seeds TARGET SEED-FILE-OR-FOLDER...

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

struct FuzzTarget {
  const char* name;
  int (*run)(const uint8_t* data, size_t size);
};

#include "fuzz_target_table.inc"

void RunFile(const FuzzTarget& target, const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  const FuzzTarget* target = nullptr;
  for (const FuzzTarget& candidate : kFuzzTargets) {
    if (argc > 1 && std::strcmp(candidate.name, argv[1]) == 0) target = &candidate;
  }
  if (target == nullptr) {
    std::fprintf(stderr, "usage: fuzz_seeds TARGET SEEDS...; targets:");
    for (const FuzzTarget& candidate : kFuzzTargets) std::fprintf(stderr, " %s", candidate.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  target->run(nullptr, 0);
  size_t inputs = 0;
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (!entry.is_regular_file()) continue;
        RunFile(*target, entry.path());
        ++inputs;
      }
    } else {
      RunFile(*target, path);
      ++inputs;
    }
  }
  std::printf("%zu seed inputs ran\n", inputs);
  return inputs > 0 ? 0 : 1;  // no seeds means a wrong path, not a pass
}
