// Fuzz target for "ban.txt" as an operator may leave it: every accepted entry holds a name the
// list may send on (1 to 16 allowed bytes), the list never passes 400 entries, and what is
// written reads back entry for entry.
//
// Input: the file's bytes.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/online/ban_list.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "ban_list: %s\n", what);
    std::abort();
  }
}

std::string Folder() {
  static const std::string folder = [] {
    setenv("TZ", "UTC", 1);
    tzset();
    char pattern[] = "/tmp/fuzz_ban_listXXXXXX";
    const char* made = mkdtemp(pattern);
    Check(made != nullptr, "temporary folder");
    return std::string(made);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = Folder() + "/in.txt";
  const std::string out = Folder() + "/ban.txt";
  FILE* file = std::fopen(in.c_str(), "wb");
  Check(file != nullptr, "input file");
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);

  BanList list;
  const int read = list.Read(in.c_str(), 0);
  Check(read >= 0 && read <= BanList::kCapacity, "count within the capacity");
  const BanListEntry* entries[BanList::kCapacity];
  const int count = list.Collect(entries, BanList::kCapacity);
  Check(count == read, "every accepted line is one entry");
  for (int i = 0; i < count; ++i) {
    const size_t length = std::strlen(entries[i]->name);
    Check(length >= 1 && length <= static_cast<size_t>(kBanFileNameMax), "name length");
    for (size_t k = 0; k < length; ++k) {
      const unsigned char c = static_cast<unsigned char>(entries[i]->name[k]);
      Check(c > 32 && c < 127 && !std::strchr(",\"=%", c), "name bytes");
    }
  }

  Check(list.Write(out.c_str()), "write");
  BanList back;
  Check(back.Read(out.c_str(), 0) == count, "written list reads back whole");
  const BanListEntry* again[BanList::kCapacity];
  Check(back.Collect(again, BanList::kCapacity) == count, "same count");
  for (int i = 0; i < count; ++i) {
    Check(std::strcmp(again[i]->name, entries[i]->name) == 0, "same name");
    Check(again[i]->expiry == entries[i]->expiry, "same expiry");
  }
  return 0;
}
