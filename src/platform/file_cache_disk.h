#pragma once

#include <cstdint>

// The disk under the file cache's folders: room left, drive letters, folders made on the way.

// Free bytes for the caller on the volume of a name under the data root (of its nearest
// existing folder); 0 when unknown.
uint64_t FCACHE_freespace(const char* path);
// The drive letter of a name, as HOSTFILE_driveletter gives it.
char FCACHE_driveof(const char* path);
// Creates each folder along the name (each part followed by a separator); failures other
// than an existing folder go to the debugger output. True when every folder exists.
bool FCACHE_makedirs(const char* path);
