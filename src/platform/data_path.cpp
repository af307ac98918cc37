/*
 * Maps a data-file name onto a path below the working directory. The name is first reduced to
 * components by its text alone, so one that climbs out of the root is refused before the disk is
 * touched. DataPath_Resolve then tries the spelling as given, and only on a miss walks down folder
 * by folder, scanning each for the spelling it has on disk. No state is kept between calls.
 */
#include "platform/data_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/host_file.h"

namespace {

// The components of the name; false when ".." leads above the root.
bool SplitName(const char* name, std::vector<std::string>* components) {
  std::string component;
  // Ends one component. Empty ones (from leading, doubled or trailing separators) and "." vanish,
  // and ".." removes the component before it: "a//b/../c" leaves a and c, while "a/../../b" fails
  // at its second "..".
  auto finish = [&]() {
    if (component.empty() || component == ".") {
    } else if (component == "..") {
      if (components->empty()) return false;
      components->pop_back();
    } else {
      components->push_back(component);
    }
    component.clear();
    return true;
  };
  for (const char* at = name;; ++at) {
    // The terminator ends a component too, so the last one is finished before the loop returns.
    if (*at == '\0' || HOSTFILE_isseparator(*at)) {
      if (!finish()) return false;
      if (*at == '\0') return true;
    } else {
      component += *at;
    }
  }
}

std::string Join(const std::string& folder, const std::string& component) {
  return folder == "." ? component : folder + "/" + component;
}

enum class EntryKind { kMissing, kFile, kFolder, kOther };

EntryKind KindOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return EntryKind::kMissing;
  if (S_ISREG(info.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(info.st_mode)) return EntryKind::kFolder;
  return EntryKind::kOther;
}

// The entry of `folder` whose name equals `component` ignoring case; the first in byte order
// when several do, so that the choice does not depend on the order of the directory.
bool FindIgnoringCase(const std::string& folder, const std::string& component, std::string* found) {
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return false;
  bool any = false;
  while (const dirent* entry = readdir(directory)) {
    if (DataPath_CompareNames(component.c_str(), entry->d_name) != 0) continue;
    if (!any || std::strcmp(entry->d_name, found->c_str()) < 0) *found = entry->d_name;
    any = true;
  }
  closedir(directory);
  return any;
}

int CheckLength(const std::string& path) {
  return path.size() >= PATH_MAX ? ENAMETOOLONG : 0;
}

}  // namespace

int DataPath_CompareNames(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const auto x = static_cast<unsigned char>(DataPath_FoldChar(*a));
    const auto y = static_cast<unsigned char>(DataPath_FoldChar(*b));
    // A name that is the beginning of another sorts first, since its terminator is below every
    // other byte.
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

bool DataPath_HasDrive(const char* name) {
  if (name == nullptr) return false;
  const char letter = name[0];
  return ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) && name[1] == ':';
}

int DataPath_Resolve(const char* name, DataPathUse use, std::string* out) {
  out->clear();
  if (name == nullptr) name = "";
  if (DataPath_HasDrive(name)) return EACCES;
  std::vector<std::string> components;
  if (!SplitName(name, &components)) return EACCES;

  // The spelling as given is what almost every name of the data uses.
  std::string path = ".";
  for (const std::string& component : components) path = Join(path, component);
  if (int error = CheckLength(path)) return error;
  // A name without components leaves ".", a folder: canonical use returns it, the two file uses
  // get EISDIR.
  const EntryKind direct = KindOf(path);
  const bool wantsFile = use != DataPathUse::kCanonical;
  if (direct != EntryKind::kMissing) {
    if (wantsFile && direct == EntryKind::kFolder) return EISDIR;
    if (wantsFile && direct == EntryKind::kOther) return EINVAL;
    *out = path;
    return 0;
  }

  path = ".";
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    std::string spelling = components[i];
    // The exact spelling wins over a variant in other case; only a miss costs a scan of the
    // folder. "Maps/A.dat" becomes "maps/a.dat" when those are the names on disk.
    EntryKind kind = KindOf(Join(path, spelling));
    if (kind == EntryKind::kMissing) {
      std::string found;
      if (FindIgnoringCase(path, spelling, &found)) {
        spelling = found;
        kind = KindOf(Join(path, spelling));
      }
    }
    path = Join(path, spelling);
    if (int error = CheckLength(path)) return error;
    if (!last) {
      if (kind == EntryKind::kFolder) continue;
      if (use != DataPathUse::kCanonical) return kind == EntryKind::kMissing ? ENOENT : ENOTDIR;
      // Nothing below a missing folder exists: the rest keeps its spelling.
      for (++i; i < components.size(); ++i) path = Join(path, components[i]);
      *out = path;
      return CheckLength(path);
    }
    if (use == DataPathUse::kCanonical) break;
    if (kind == EntryKind::kFolder) return EISDIR;
    if (kind == EntryKind::kOther) return EINVAL;
    // A missing last component fails only where the file must exist; a file to create keeps the
    // name as given.
    if (kind == EntryKind::kMissing && use == DataPathUse::kExistingFile) return ENOENT;
  }
  *out = path;
  return 0;
}
