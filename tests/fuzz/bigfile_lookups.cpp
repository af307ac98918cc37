// Fuzz target for the bigfile look-ups: over any bytes every look-up stays inside them, and
// what a look-up finds lies inside the archive. A table that passes the mount's check has the
// data of every entry it holds inside the archive.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/bigfile.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "bigfile check failed: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // An exact-size copy, so that the sanitizers see any read past the archive.
  std::vector<uint8_t> bytes(data, data + size);
  const uint8_t* archive = bytes.empty() ? nullptr : bytes.data();
  const auto length = static_cast<uint32_t>(size);
  BIGFILE_kind(archive, length);
  BIGFILE_filecount(archive, length);
  const int32_t version = BIGFILE_trailerversion(archive, length);
  Check(version >= 0 && version <= 999, "trailer version");
  const bool sound = BIGFILE_checktable(archive, length, nullptr);
  char name[64];
  for (int32_t index = 0; index < 64; ++index) {
    uint32_t found = 0;
    const uint8_t* member = BIGFILE_databyindex(archive, length, index, &found);
    if (member != nullptr) Check(member >= archive && found <= length - (member - archive), "data inside");
    if (sound && BIGFILE_find(archive, length, nullptr, index, nullptr, nullptr) != nullptr) {
      Check(member != nullptr, "a checked table's entry has its data");
    }
    if (BIGFILE_namebyindex(archive, length, index, name, sizeof name) == nullptr) {
      Check(name[0] == '\0', "empty name on failure");
      continue;
    }
    Check(std::strlen(name) < sizeof name, "name fits");
    const uint8_t* byName = BIGFILE_databyname(archive, length, name);
    if (byName != nullptr) Check(byName >= archive && byName <= archive + length, "by name inside");
  }
  const uint8_t* list[4];
  BIGFILE_datalist(archive, length, "a,b,,c", list, 4);
  return 0;
}
