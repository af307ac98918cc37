// Fuzz target for "ban.txt" as an operator may leave it: every accepted entry holds a name the
// list may send on (1 to 16 allowed bytes) that stands whole at the end of its line, never
// the first word of a longer text; the list never passes 400 entries; what is written reads
// back entry for entry; and writing what was read back gives the same file again, so the
// lines that could not be read stay in it unchanged.
//
// Input: the file's bytes.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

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

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool IsBlankByte(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// An accepted line, read by the file's own rules (its text ends at a carriage return), ends
// with a blank and the name, and then nothing but blanks.
void CheckNameIsTheRestOfItsLine(std::string_view line, const char* name) {
  line = line.substr(0, std::min(line.find('\r'), line.size()));
  while (!line.empty() && IsBlankByte(line.back())) line.remove_suffix(1);
  const size_t length = std::strlen(name);
  Check(line.size() > length && line.substr(line.size() - length) == name,
        "the name ends its line");
  Check(IsBlankByte(line[line.size() - length - 1]), "the name is a whole word");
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

  // Line by line, every accepted line holds its whole name.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    BanListEntry entry{};
    if (line.size() <= static_cast<size_t>(kBanFileLineMax) &&
        ParseBanLine(line, 0, &entry) == kBanLineAccepted) {
      CheckNameIsTheRestOfItsLine(line, entry.name);
    }
    start = end + 1;
  }

  Check(list.Write(out.c_str()), "write");
  const std::string written = ReadAll(out);
  BanList back;
  Check(back.Read(out.c_str(), 0) == count, "written list reads back whole");
  const BanListEntry* again[BanList::kCapacity];
  Check(back.Collect(again, BanList::kCapacity) == count, "same count");
  for (int i = 0; i < count; ++i) {
    Check(std::strcmp(again[i]->name, entries[i]->name) == 0, "same name");
    Check(again[i]->expiry == entries[i]->expiry, "same expiry");
  }
  Check(back.KeptLines() == list.KeptLines(), "the same lines kept");
  Check(back.Write(out.c_str()), "second write");
  Check(ReadAll(out) == written, "a rewrite of what was read back changes nothing");
  return 0;
}
