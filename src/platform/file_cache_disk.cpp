/*
 * Asks the file system about cache folders, or creates them, after DataPath_Resolve has turned
 * each name into a host path.
 */
#include "platform/file_cache_disk.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/debug_output.h"
#include "platform/data_path.h"
#include "platform/host_file.h"

uint64_t FCACHE_freespace(const char* path) {
  std::string folder;
  if (DataPath_Resolve(path ? path : "", DataPathUse::kCanonical, &folder) != 0) return 0;
  // Climbs while the path doesn't exist yet: "data/cache/x" falls back to "data/cache", then
  // "data", then ".". Errors other than a missing path end the search with 0.
  for (;;) {
    struct statvfs volume;
    if (statvfs(folder.c_str(), &volume) == 0) {
      return static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
    }
    if (errno != ENOENT && errno != ENOTDIR) return 0;
    if (folder == ".") return 0;
    const std::size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : folder.substr(0, slash);
  }
}

char FCACHE_driveof(const char* path) { return HOSTFILE_driveletter(path); }

bool FCACHE_makedirs(const char* path) {
  if (path == nullptr) return false;
  const std::string name = path;
  bool made = true;
  for (std::size_t at = 0; at < name.size(); ++at) {
    // Only parts before a separator count: "a/b/c.dat" makes "a", then "a/b", never "c.dat".
    // Parents must come first, since mkdir creates one level.
    if (!HOSTFILE_isseparator(name[at]) || at == 0) continue;
    std::string folder;
    const std::string prefix = name.substr(0, at);
    if (int error = DataPath_Resolve(prefix.c_str(), DataPathUse::kCanonical, &folder)) {
      const std::string text = "FCACHE_makedirs - " + prefix + ": " + std::strerror(error);
      HostDebugOutput(text.c_str());
      return false;
    }
    if (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) continue;
    const std::string text = "FCACHE_makedirs - " + folder + ": " + std::strerror(errno);
    HostDebugOutput(text.c_str());
    // A failed mkdir lets later parts be tried, whereas an unresolvable prefix returns at once.
    made = false;
  }
  return made;
}
