/*
 * Turns load lists and data-file pieces from bytes into checked results and back. Reading a list
 * goes from the header checks through unpacking to a table of string pointers, which
 * LoadList_BuildEntries converts into entries. Encoding runs the same converter first, so strings
 * it refuses are not written. Pieces are handled one block at a time. The functions share no
 * state; a refusal comes back as false or 0, with the reason in why.
 */
#include "platform/queue_loader_format.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/align.h"
#include "platform/byte_fields.h"
#include "platform/queue_codec.h"

namespace {

constexpr uint8_t kMagic[4] = {'L', 'Q', 'E', 0};

void AppendLittleEndian32(std::vector<uint8_t>* out, uint32_t value) {
  uint8_t field[4];
  WriteLittleEndian32(field, value);
  out->insert(out->end(), field, field + 4);
}

// Stored sizes are whole words.
uint32_t WordAligned(uint32_t size) { return static_cast<uint32_t>(AlignUp(size, 4)); }

// A whole decimal number within [least, most]; nothing else around it.
bool ParseDecimal(const char* text, long long least, long long most, long long* out) {
  if (text == nullptr || *text == '\0') return false;
  const char* digits = text[0] == '-' ? text + 1 : text;
  // strtoll alone would accept leading spaces, a plus sign or trailing text, so the digits are
  // checked first. A lone minus is refused too.
  if (*digits == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits)) return false;
  // strtoll reports overflow through errno; an error left from an earlier call would otherwise
  // refuse a good number.
  errno = 0;
  const long long value = std::strtoll(text, nullptr, 10);
  if (errno != 0 || value < least || value > most) return false;
  *out = value;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Yields false so that a bool function can return it directly. Functions that return a size write
// "Refuse(...), 0", where the comma drops the false. A null why loses only the text.
bool Refuse(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return false;
}

}  // namespace

uint32_t QueueBlocksOf(int32_t size) {
  // The unsigned sum cannot overflow, even for INT32_MAX. A size of 16385 gives 32768 / 16384 = 2
  // blocks; 0 and -1 give none.
  return size > 0 ? (static_cast<uint32_t>(size) + kQueueBlockSize - 1) / kQueueBlockSize : 0;
}

// Stops at the first bad file and leaves the entries before it in out, so the return value decides
// whether they count. The entries own their names and maps, so the strings need not outlive them.
bool LoadList_BuildEntries(const char* const* strings, uint32_t fileCount,
                           std::vector<LoadListEntry>* out, std::string* why) {
  out->clear();
  out->reserve(fileCount);
  for (uint32_t file = 0; file < fileCount; ++file) {
    const char* const* s = strings + std::size_t{file} * kQueueStringsPerFile;
    for (uint32_t i = 0; i < kQueueStringsPerFile; ++i) {
      if (s[i] == nullptr) return Refuse(why, "a missing string in file " + std::to_string(file));
    }
    LoadListEntry entry;
    entry.name = s[0];
    if (entry.name.empty() || entry.name.size() > kQueueNameLength) {
      return Refuse(why, "a name of " + std::to_string(entry.name.size()) + " characters");
    }
    long long size = 0;
    long long bytes = 0;
    if (!ParseDecimal(s[1], -1, INT32_MAX, &size)) return Refuse(why, "size '" + std::string(s[1]) + "'");
    // Compares the whole string, so "01" and an empty flag are refused and the first character is
    // enough further down.
    if (std::strcmp(s[2], "0") != 0 && std::strcmp(s[2], "1") != 0) {
      return Refuse(why, "stream flag '" + std::string(s[2]) + "'");
    }
    if (!ParseDecimal(s[3], 0, INT32_MAX, &bytes)) return Refuse(why, "bytes read '" + std::string(s[3]) + "'");
    entry.size = static_cast<int32_t>(size);
    entry.stream = s[2][0] == '1';
    entry.bytesToRead = bytes == 0 ? -1 : static_cast<int32_t>(bytes);
    const uint32_t fileBlocks = QueueBlocksOf(entry.size);
    const char* map = s[4];
    const std::size_t digits = std::strlen(map);
    for (std::size_t i = 0; i < digits; ++i) {
      if (HexValue(map[i]) < 0) return Refuse(why, "block map '" + std::string(map) + "'");
    }
    // An empty map stands for every block; bits past the file's end are ignored.
    const uint32_t blocks = digits == 0 ? fileBlocks : static_cast<uint32_t>(std::min<std::size_t>(fileBlocks, digits * 4));
    // For an empty map this is already the result.
    entry.map.assign(blocks, '1');
    if (digits != 0) {
      for (uint32_t b = 0; b < blocks; ++b) {
        // Each digit covers four blocks, lowest bit first. For a file of 40000 bytes, which is 3
        // blocks, the map "5" (binary 0101) gives "101". The index stays inside the map because
        // blocks is at most digits * 4.
        entry.map[b] = (HexValue(map[b / 4]) >> (b % 4)) & 1 ? '1' : '0';
      }
    }
    out->push_back(std::move(entry));
  }
  return true;
}

uint32_t LoadList_Read(const uint8_t* data, uint32_t length, std::vector<LoadListEntry>* out,
                       bool* badMagic, std::string* why) {
  out->clear();
  if (badMagic) *badMagic = false;
  // Too short to hold a magic is a cut file, not a wrong one: refused, never fatal.
  if (length < 4) return Refuse(why, "a data file of " + std::to_string(length) + " bytes, shorter than its magic"), 0;
  if (std::memcmp(data, kMagic, 4) != 0) {
    if (badMagic) *badMagic = true;
    Refuse(why, "no load list magic");
    return 0;
  }
  // After this, one bound on packed enforces both the list limit and the real end of the data.
  length = std::min(length, kLoadListLimit);
  if (length < kLoadListHeaderSize) return Refuse(why, "a list header cut short"), 0;
  const uint32_t count = ReadLittleEndian32(data + 8);
  const uint32_t packed = ReadLittleEndian32(data + 12);
  if (count % kQueueStringsPerFile != 0) return Refuse(why, "a string count of " + std::to_string(count)), 0;
  // length is at least the header size here, so the subtraction cannot wrap; adding the header
  // size to packed could.
  if (packed % 4 != 0 || packed > length - kLoadListHeaderSize) {
    return Refuse(why, "a packed string block of " + std::to_string(packed) + " bytes"), 0;
  }
  const uint8_t* stream = data + kLoadListHeaderSize;
  const uint32_t size = QueueUnpack_GetSize(stream, packed);
  // This size is taken from the data, so it is bounded before the buffer is allocated.
  if (size > kLoadListStringsLimit) return Refuse(why, "strings of " + std::to_string(size) + " bytes"), 0;
  std::vector<uint8_t> strings(size);
  // An unpacked size of 0 passes only with a count of 0, and nothing is unpacked then.
  if (size == 0 ? count != 0 : QueueUnpack(stream, packed, strings.data(), size) != size) {
    return Refuse(why, "a string block that does not unpack"), 0;
  }
  // Every string holds at least its NUL: a larger count cannot be met, and would only make
  // the list's pointers ask for up to 32 GB.
  if (count > size) return Refuse(why, "fewer strings than the count of " + std::to_string(count)), 0;
  std::vector<const char*> pointers;
  pointers.reserve(count);
  uint32_t at = 0;
  while (pointers.size() < count) {
    // Each string must find its NUL inside the buffer, or strlen in LoadList_BuildEntries could
    // run past it. Bytes after the last counted string are ignored.
    const void* end = at < size ? std::memchr(strings.data() + at, 0, size - at) : nullptr;
    if (end == nullptr) return Refuse(why, "fewer strings than the count of " + std::to_string(count)), 0;
    pointers.push_back(reinterpret_cast<const char*>(strings.data() + at));
    at = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - strings.data()) + 1;
  }
  if (!LoadList_BuildEntries(pointers.data(), count / kQueueStringsPerFile, out, why)) return 0;
  return kLoadListHeaderSize + packed;
}

bool LoadList_Encode(const char* const* strings, uint32_t fileCount, std::vector<uint8_t>* out,
                     std::string* why) {
  out->clear();
  std::vector<LoadListEntry> entries;
  // At most 65536 / 5 = 13107 files, which also keeps the string count below from overflowing.
  if (fileCount > kLoadListStringsLimit / kQueueStringsPerFile) return Refuse(why, "too many files");
  // The entries are built for their checks alone and then dropped. Success also means that no
  // string is null, which the strlen below relies on.
  if (!LoadList_BuildEntries(strings, fileCount, &entries, why)) return false;
  std::vector<uint8_t> block;
  for (uint32_t i = 0; i < fileCount * kQueueStringsPerFile; ++i) {
    const std::size_t length = std::strlen(strings[i]);
    block.insert(block.end(), strings[i], strings[i] + length + 1);
  }
  if (block.size() > kLoadListStringsLimit) return Refuse(why, "strings beyond 64 KB");
  const auto size = static_cast<uint32_t>(block.size());
  // Measures without an output buffer; the later call gets exactly this many bytes.
  const uint32_t measured = QueueCompress(block.data(), size, nullptr, 0);
  if (kLoadListHeaderSize + AlignUp(measured, 4) > kLoadListLimit) {
    return Refuse(why, "a list of " + std::to_string(kLoadListHeaderSize + AlignUp(measured, 4)) +
                           " bytes, beyond 32768");
  }
  out->insert(out->end(), kMagic, kMagic + 4);
  AppendLittleEndian32(out, 0);
  AppendLittleEndian32(out, fileCount * kQueueStringsPerFile);
  AppendLittleEndian32(out, WordAligned(measured));
  const std::size_t at = out->size();
  // The resize zeroes the padding: 10 packed bytes take 12, and the last two stay 0.
  out->resize(at + WordAligned(measured), 0);
  QueueCompress(block.data(), size, out->data() + at, measured);
  return true;
}

uint32_t QueuePiece_Read(const uint8_t* at, uint32_t available, uint32_t expected, uint8_t* out,
                         std::string* why) {
  if (available < kQueuePieceHeadSize) return Refuse(why, "a piece head cut short"), 0;
  const uint32_t flag = ReadLittleEndian32(at);
  const uint32_t unpacked = ReadLittleEndian32(at + 4);
  const uint32_t stored = ReadLittleEndian32(at + 8);
  if (flag > 1) return Refuse(why, "piece flag " + std::to_string(flag)), 0;
  if (expected == 0 || expected > kQueueBlockSize || unpacked != expected) {
    return Refuse(why, "a piece of " + std::to_string(unpacked) + " bytes for a block of " +
                           std::to_string(expected)), 0;
  }
  // A raw block of 16382 bytes must state 16384. A packed size cannot be derived from expected, so
  // it is only bounded.
  const bool sized = flag == 0 ? stored == WordAligned(expected)
                               : stored % 4 == 0 && stored > 0 && stored <= kQueueBlockSize;
  if (!sized) return Refuse(why, "a stored size of " + std::to_string(stored)), 0;
  if (stored > available - kQueuePieceHeadSize) return Refuse(why, "a piece cut short"), 0;
  const uint8_t* bytes = at + kQueuePieceHeadSize;
  if (flag == 0) {
    // Leaves the padding behind, but the returned size includes it, so at plus that size lies just
    // past the piece.
    std::memcpy(out, bytes, expected);
  } else if (QueueUnpack(bytes, stored, out, expected) != expected) {
    return Refuse(why, "a packed piece that does not unpack"), 0;
  }
  return kQueuePieceHeadSize + stored;
}

uint32_t QueuePiece_Append(const uint8_t* data, uint32_t size, std::vector<uint8_t>* out) {
  std::vector<uint8_t> packed(size + 64);
  const uint32_t packedSize = QueueCompress(data, size, packed.data(), static_cast<uint32_t>(packed.size()));
  // Nine tenths of the size, truncated.
  const bool pack = packedSize != 0 && packedSize < size * 9 / 10;
  const uint32_t kept = pack ? packedSize : size;
  AppendLittleEndian32(out, pack ? 1 : 0);
  AppendLittleEndian32(out, size);
  AppendLittleEndian32(out, WordAligned(kept));
  AppendLittleEndian32(out, 0);
  const uint8_t* bytes = pack ? packed.data() : data;
  out->insert(out->end(), bytes, bytes + kept);
  out->resize(out->size() + (WordAligned(kept) - kept), 0);
  // Excludes the head and padding, unlike the size QueuePiece_Read returns.
  return kept;
}
