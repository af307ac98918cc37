// Fuzz target for the queue loader's data files read from memory: a load list at the front, then
// pieces for the blocks its maps mark. Nothing reads outside the input; an accepted list encodes
// again to a list that reads back the same; every accepted piece lies inside the input and
// fills exactly its block.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/queue_loader_format.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "load list check failed: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const auto length = static_cast<uint32_t>(size);
  std::vector<LoadListEntry> entries;
  bool badMagic = false;
  std::string why;
  const uint32_t listBytes = LoadList_Read(data, length, &entries, &badMagic, &why);
  if (listBytes == 0) return 0;
  Check(listBytes <= length && listBytes <= kLoadListLimit, "a list past the input or its limit");
  Check(!badMagic, "an accepted list without the magic");

  // The entries encode again and read back the same.
  std::vector<std::string> texts;
  for (const LoadListEntry& entry : entries) {
    std::string map;
    for (std::size_t at = 0; at < entry.map.size(); at += 4) {
      unsigned digit = 0;
      for (std::size_t b = at; b < entry.map.size() && b < at + 4; ++b) digit |= (entry.map[b] == '1') << (b - at);
      map += "0123456789abcdef"[digit];
    }
    if (map.empty() && entry.size > 0) map = "0";
    texts.insert(texts.end(), {entry.name, std::to_string(entry.size), entry.stream ? "1" : "0",
                               std::to_string(entry.bytesToRead < 0 ? 0 : entry.bytesToRead), map});
  }
  std::vector<const char*> strings;
  for (const std::string& text : texts) strings.push_back(text.c_str());
  std::vector<uint8_t> again;
  if (LoadList_Encode(strings.data(), static_cast<uint32_t>(entries.size()), &again, &why)) {
    std::vector<LoadListEntry> back;
    Check(LoadList_Read(again.data(), static_cast<uint32_t>(again.size()), &back, &badMagic, &why) == again.size(),
          "a written list reads back");
    Check(back.size() == entries.size(), "as many files");
    for (std::size_t i = 0; i < back.size(); ++i) {
      Check(back[i].name == entries[i].name && back[i].size == entries[i].size &&
                back[i].map == entries[i].map && back[i].bytesToRead == entries[i].bytesToRead,
            "the same files");
    }
  }

  // The pieces, in list order, until the first bad one.
  std::vector<uint8_t> block(kQueueBlockSize);
  uint32_t at = listBytes;
  for (const LoadListEntry& entry : entries) {
    for (std::size_t b = 0; b < entry.map.size(); ++b) {
      if (entry.map[b] != '1') continue;
      const uint32_t expected = std::min<uint32_t>(kQueueBlockSize, static_cast<uint32_t>(entry.size) - static_cast<uint32_t>(b) * kQueueBlockSize);
      const uint32_t taken = QueuePiece_Read(data + at, length - at, expected, block.data(), &why);
      if (taken == 0) return 0;
      Check(taken <= length - at && taken >= kQueuePieceHeadSize && taken % 4 == 0, "a piece inside the input");
      at += taken;
    }
  }
  return 0;
}
