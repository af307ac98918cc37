#pragma once

#include <string>

#include "platform/ascii.h"

// Names of the data files, mapped onto the Linux file system. The data were made on a
// case-insensitive system with '\' as separator: '\' is read as '/', every component is found
// regardless of letter case, and a name is always relative to the data root (the working
// directory): leading separators are dropped, and a name that leads out of the root through
// ".." or names a drive ("C:...") is refused.

enum class DataPathUse {
  kExistingFile,  // a regular file that exists
  kFileToCreate,  // an existing regular file, or a new one in an existing folder
  kCanonical,     // any name: the components that exist take their spelling on disk
};

// Resolves `name` to a path relative to the data root ("." for the root itself). Returns 0, or
// the error code: EACCES for a name outside the root, ENOENT for a missing file or folder,
// EISDIR for a folder where a file is expected, EINVAL for anything else that is no regular
// file, ENAMETOOLONG for a path longer than the system takes.
int DataPath_Resolve(const char* name, DataPathUse use, std::string* out);

// Whether the name begins with a drive letter and ':'.
bool DataPath_HasDrive(const char* name);

// A character of a data-file name as names compare: a letter without its case (A-Z as a-z),
// '/' as '\', every other byte as it is. Lists of names kept sorted ("cache.dat") keep this
// order.
constexpr char DataPath_FoldChar(char c) { return c == '/' ? '\\' : AsciiToLower(c); }

// <0, 0, >0 as name a sorts before, equals or sorts after name b, by DataPath_FoldChar (the
// folded bytes compared unsigned).
int DataPath_CompareNames(const char* a, const char* b);
