#include "support/datagen_runner.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kDescriptionName = ".description.json";

uint64_t Fnv1a(uint64_t hash, const std::string& bytes) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file of the generator, by name and content: a change to any of them makes new keys.
uint64_t GeneratorFingerprint() {
  static const uint64_t fingerprint = [] {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(fs::path(AGFX_TOOLS_DIR) / "datagen", error), end;
         !error && it != end; it.increment(error)) {
      const fs::path& path = it->path();
      if (path.filename() == "__pycache__") {
        it.disable_recursion_pending();
      } else if (it->is_regular_file(error)) {
        files.push_back(path);
      }
    }
    std::sort(files.begin(), files.end());
    uint64_t hash = 14695981039346656037ull;
    for (const fs::path& file : files) {
      hash = Fnv1a(hash, file.lexically_relative(AGFX_TOOLS_DIR).string());
      hash = Fnv1a(hash, ReadWhole(file));
    }
    return hash;
  }();
  return fingerprint;
}

fs::path CacheRoot() {
  if (const char* root = std::getenv("AGFX_DATAGEN_CACHE"); root != nullptr && *root != '\0') {
    return root;
  }
  return fs::path(AGFX_TEST_CACHE_DIR) / "datagen";
}

bool Generate(const fs::path& description, const fs::path& folder) {
  const std::string command = "cd '" + std::string(AGFX_TOOLS_DIR) +
                              "' && /usr/bin/python3 -m datagen files '" + description.string() +
                              "' '" + folder.string() + "'";
  return std::system(command.c_str()) == 0;
}

}  // namespace

bool RunDataGenerator(const std::string& description, const fs::path& target) {
  const fs::path folder = fs::absolute(target);
  std::error_code error;
  fs::create_directories(folder, error);
  std::ofstream(folder / kDescriptionName) << description;

  char key[32];
  std::snprintf(key, sizeof key, "%016llx",
                static_cast<unsigned long long>(Fnv1a(GeneratorFingerprint(), description)));
  const fs::path entry = CacheRoot() / key;
  if (!fs::is_directory(entry, error)) {
    // Written beside the cache and renamed into place whole, so that shards running side by
    // side never copy a half-written entry; of two that race, the first rename stands.
    static std::atomic<unsigned> serial{0};
    const fs::path staging = CacheRoot() / (std::string(key) + ".part." + std::to_string(::getpid()) +
                                            "." + std::to_string(serial++));
    fs::create_directories(staging, error);
    if (error) return Generate(folder / kDescriptionName, folder);
    std::ofstream(staging / kDescriptionName) << description;
    if (!Generate(staging / kDescriptionName, staging)) {
      fs::remove_all(staging, error);
      // Refused: run it again where the test looks, so that what it leaves there is as before.
      return Generate(folder / kDescriptionName, folder);
    }
    fs::rename(staging, entry, error);
    if (error) fs::remove_all(staging, error);
  }
  fs::copy(entry, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
           error);
  return !error;
}
