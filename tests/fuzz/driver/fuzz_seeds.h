#pragma once

// Committed seeds read as fixtures, for the targets that build on generated data (a bank, a
// skeleton) rather than writing its layout again. The folder holding the seed folders comes
// from a seed given on the command line (as CTest and scripts/fuzz run a target), else
// AGFX_FUZZ_SEEDS, else the source tree's (the build names it).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fuzz_seeds {

inline std::string& Root() {
  static std::string root;
  return root;
}

// From LLVMFuzzerInitialize: the first path argument (an input file or folder, never an option
// such as -artifact_prefix=...) that lies in the target's own seed folder, where the folder
// beside it holds `probe` (a seed path such as "skeleton_block/rig.skl").
inline void FindRoot(int argc, char** argv, const char* target, const char* probe) {
  const std::string folder = std::string("/") + target;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.empty() || arg[0] == '-') continue;
    const size_t at = arg.rfind(folder);
    if (at == std::string::npos) continue;
    const std::string root = arg.substr(0, at);
    if (std::ifstream(root + "/" + probe).good()) {
      Root() = root;
      return;
    }
  }
}

// The seed's bytes; a seed that cannot be read ends the run, as no input could be tried.
inline std::vector<uint8_t> Read(const char* target, const char* name) {
  std::string root = Root();
  if (root.empty() && std::getenv("AGFX_FUZZ_SEEDS") != nullptr) root = std::getenv("AGFX_FUZZ_SEEDS");
  if (root.empty()) root = AGFX_FUZZ_SEEDS_DIR;
  const std::string path = root + "/" + target + "/" + name;
  std::ifstream file(path, std::ios::binary);
  if (!file.good()) {
    fprintf(stderr, "fuzz: cannot read the seed %s (set AGFX_FUZZ_SEEDS)\n", path.c_str());
    abort();
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace fuzz_seeds
