/*
 * Reads the table of contents of an archive held in memory and finds entries by name or number.
 * LayoutOf turns the archive's kind into field widths, HasTrailer finds where the entries stop,
 * and BIGFILE_find walks them one by one, since each name has its own length. The data getters are
 * built on that walk and then check the entry's range against the archive. Nothing is cached, so
 * each look-up starts again from the first entry.
 */
#include "platform/bigfile.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/byte_fields.h"

namespace {

// An entry is its offset, its size and a NUL-terminated name, packed without padding. With widths
// 4 and 4, an entry named "a.txt" takes 4 + 4 + 6 = 14 bytes, so one at 16 is followed by one at
// 30.
struct Layout {
  uint32_t firstEntry;
  int32_t offsetWidth;
  int32_t sizeWidth;
};

bool LayoutOf(const uint8_t* archive, uint32_t length, Layout* layout) {
  switch (BIGFILE_kind(archive, length)) {
    case 1:
      *layout = {6, 3, 3};
      return true;
    case 2:
      *layout = {16, 4, 4};
      return true;
    case 3: {
      // The digit is the offset width, and sizes never take more than 4 bytes: "BIG3" has 3-byte
      // offsets and sizes, "BIG5" 5-byte offsets and 4-byte sizes.
      const int32_t digits = archive[3] - '0';
      *layout = {16, digits, std::min(digits, 4)};
      return true;
    }
    default:
      return false;
  }
}

// Wider offsets keep their low 32 bits.
uint32_t ReadOffset(const uint8_t* bytes, int32_t width) {
  return static_cast<uint32_t>(ReadBigEndianOfWidth(bytes, width));
}

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t BIGFILE_kind(const uint8_t* archive, uint32_t length) {
  if (archive == nullptr || length < 2) return 0;
  if (archive[0] == 0xC0 && archive[1] == 0xFB) return 1;
  // The length is tested before the comparison, so that archive[3] can be read below.
  if (length < 4 || std::memcmp(archive, "BIG", 3) != 0) return 0;
  if (archive[3] == 'F') return 2;
  return IsDigit(archive[3]) ? 3 : 0;
}

uint32_t BIGFILE_tocend(const uint8_t* archive, uint32_t length) {
  switch (BIGFILE_kind(archive, length)) {
    case 1:
      // This kind stores the table's length counted from byte 4, so a stored 256 means an end at
      // 260. The other kinds store the end itself.
      return length < 4 ? 0 : BIGFILE_readbe(archive + 2, 2) + 4;
    case 2:
    case 3:
      return length < 16 ? 0 : BIGFILE_readbe(archive + 12, 4);
    default:
      return 0;
  }
}

uint32_t BIGFILE_readbe(const uint8_t* bytes, int32_t width) {
  if (width < 1 || width > 4) return 0;
  return ReadOffset(bytes, width);
}

bool BIGFILE_namecompare(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

namespace {

// The table's end for the scan: the trailer's 8 bytes are not entries.
bool HasTrailer(const uint8_t* archive, uint32_t length, const Layout& layout, uint32_t* end) {
  *end = std::min(BIGFILE_tocend(archive, length), length);
  // The end is set even when the answer is false, and is never past the archive. This test also
  // covers an end of 0, where stepping back 8 bytes would leave the archive.
  if (*end < layout.firstEntry + kBigfileTrailerLength) return false;
  const uint8_t* trailer = archive + *end - kBigfileTrailerLength;
  // One letter and three digits mark a trailer; its last four bytes are not looked at.
  return IsLetter(trailer[0]) && IsDigit(trailer[1]) && IsDigit(trailer[2]) && IsDigit(trailer[3]);
}

const uint8_t* DataInside(const uint8_t* archive, uint32_t length, uint32_t offset, uint32_t size,
                          uint32_t* outSize) {
  if (outSize) *outSize = 0;
  // Compared by subtraction because offset + size can wrap: 0xFFFFFFF0 + 0x20 gives 0x10. In an
  // archive of 100 bytes, offset 90 with size 10 passes and with size 11 does not.
  if (offset > length || size > length - offset) return nullptr;
  if (outSize) *outSize = size;
  return archive + offset;
}

}  // namespace

bool BIGFILE_checktable(const uint8_t* archive, uint32_t length, std::string* why) {
  auto refuse = [why](std::string fault) {
    if (why) *why = std::move(fault);
    return false;
  };
  Layout layout;
  if (!LayoutOf(archive, length, &layout)) return refuse("it is no bigfile archive");
  const uint32_t tocEnd = BIGFILE_tocend(archive, length);
  // A recognised archive too short for its header fields has a table end of 0 and is refused here
  // as well.
  if (tocEnd == 0 || tocEnd > length) return refuse("its table of contents passes the archive's end");
  if (tocEnd < layout.firstEntry) return refuse("its table of contents ends inside its header");
  uint32_t end = 0;
  if (HasTrailer(archive, length, layout, &end)) end -= kBigfileTrailerLength;
  const uint32_t numbers = static_cast<uint32_t>(layout.offsetWidth + layout.sizeWidth);
  // The same walk as BIGFILE_find's, which stops where too few bytes are left for an entry.
  uint32_t index = 0;
  // More than the number bytes must be left, so there is at least one byte for the name. Testing
  // position < end first keeps the subtraction from wrapping, and a shorter remainder is ignored.
  for (uint32_t position = layout.firstEntry; position < end && end - position > numbers; ++index) {
    const uint8_t* name = archive + position + numbers;
    const void* terminator = std::memchr(name, 0, end - position - numbers);
    if (terminator == nullptr) {
      return refuse("the name of entry " + std::to_string(index) + " runs past the table of contents");
    }
    const uint32_t offset = ReadOffset(archive + position, layout.offsetWidth);
    const uint32_t size = BIGFILE_readbe(archive + position + layout.offsetWidth, layout.sizeWidth);
    if (offset > length || size > length - offset) {
      return refuse("the data of entry " + std::to_string(index) + " (\"" +
                    reinterpret_cast<const char*>(name) + "\") passes the archive's end");
    }
    position = static_cast<uint32_t>(static_cast<const uint8_t*>(terminator) - archive) + 1;
  }
  return true;
}

uint32_t BIGFILE_filecount(const uint8_t* archive, uint32_t length) {
  switch (BIGFILE_kind(archive, length)) {
    case 1:
      return length < 6 ? 0 : BIGFILE_readbe(archive + 4, 2);
    case 2:
    case 3:
      return length < 12 ? 0 : BIGFILE_readbe(archive + 8, 4);
    default:
      return 0;
  }
}

int32_t BIGFILE_trailerversion(const uint8_t* archive, uint32_t length) {
  Layout layout;
  uint32_t end = 0;
  if (!LayoutOf(archive, length, &layout) || !HasTrailer(archive, length, layout, &end)) return 0;
  // The end still includes the trailer here, so this points just past its letter. A trailer that
  // starts with "A123" gives 100 + 20 + 3 = 123.
  const uint8_t* digits = archive + end - kBigfileTrailerLength + 1;
  return (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
}

uint32_t BIGFILE_offsetof(const uint8_t* archive, uint32_t length, const char* name) {
  uint32_t offset = 0;
  // BIGFILE_find takes a null name as a request for an entry number, so without this check a null
  // would answer with entry 0.
  if (name == nullptr) return 0;
  BIGFILE_find(archive, length, name, 0, &offset, nullptr);
  return offset;
}

const uint8_t* BIGFILE_databyname(const uint8_t* archive, uint32_t length, const char* name,
                                  uint32_t* outSize) {
  uint32_t offset = 0;
  uint32_t size = 0;
  if (name == nullptr || BIGFILE_find(archive, length, name, 0, &offset, &size) == nullptr) {
    if (outSize) *outSize = 0;
    return nullptr;
  }
  return DataInside(archive, length, offset, size, outSize);
}

const uint8_t* BIGFILE_databyindex(const uint8_t* archive, uint32_t length, int32_t index,
                                   uint32_t* outSize) {
  uint32_t offset = 0;
  uint32_t size = 0;
  // Entries are counted from 0, so a negative index could never match; it is refused without
  // walking the table.
  if (index < 0 || BIGFILE_find(archive, length, nullptr, index, &offset, &size) == nullptr) {
    if (outSize) *outSize = 0;
    return nullptr;
  }
  return DataInside(archive, length, offset, size, outSize);
}

// Each comma or the final NUL ends a name, so "a,b" counts 2, "a," also 2 with an empty last name,
// and an empty text 1. Spaces stay part of the name.
uint32_t BIGFILE_datalist(const uint8_t* archive, uint32_t length, const char* names,
                          const uint8_t** out, uint32_t outCount) {
  if (names == nullptr) return 0;
  uint32_t count = 0;
  std::string name;
  for (const char* at = names;; ++at) {
    if (*at != ',' && *at != '\0') {
      name.push_back(*at);
      continue;
    }
    // Names past outCount are still counted but not looked up, so a call with a null out just
    // counts them.
    if (out && count < outCount) out[count] = BIGFILE_databyname(archive, length, name.c_str());
    ++count;
    name.clear();
    if (*at == '\0') return count;
  }
}

char* BIGFILE_namebyindex(const uint8_t* archive, uint32_t length, int32_t index, char* buffer,
                          uint32_t bufferSize) {
  if (buffer == nullptr || bufferSize == 0) return nullptr;
  buffer[0] = '\0';
  if (index < 0) return nullptr;
  const char* name = BIGFILE_find(archive, length, nullptr, index, nullptr, nullptr);
  if (name == nullptr) return nullptr;
  const size_t size = std::strlen(name);
  // The NUL needs room too: "a.txt" fits a buffer of 6 bytes but not one of 5. The buffer was
  // emptied above, so a refusal leaves an empty text.
  if (size >= bufferSize) return nullptr;
  std::memcpy(buffer, name, size + 1);
  return buffer;
}

uint64_t BIGFILE_readbe64(const uint8_t* bytes, int32_t width) {
  if (width < 1 || width > 8) return 0;
  return ReadBigEndianOfWidth(bytes, width);
}

const char* BIGFILE_find(const uint8_t* archive, uint32_t length, const char* name, int32_t index,
                         uint32_t* outOffset, uint32_t* outSize) {
  if (outOffset) *outOffset = 0;
  if (outSize) *outSize = 0;
  Layout layout;
  if (!LayoutOf(archive, length, &layout)) return nullptr;
  uint32_t end = 0;
  // Without this the trailer's bytes would be read as one more entry.
  if (HasTrailer(archive, length, layout, &end)) end -= kBigfileTrailerLength;
  const uint32_t numbers = static_cast<uint32_t>(layout.offsetWidth + layout.sizeWidth);
  int32_t at = 0;
  for (uint32_t position = layout.firstEntry; position < end && end - position > numbers; ++at) {
    const char* entryName = reinterpret_cast<const char*>(archive + position + numbers);
    // The NUL is looked for inside the table first, so the name comparison below cannot run past
    // it.
    const void* terminator = std::memchr(entryName, 0, end - position - numbers);
    if (terminator == nullptr) return nullptr;  // a name that runs past the table
    // With a name the index is ignored, and the first match ends the walk, so later entries of the
    // same name are not reached.
    const bool match = name ? BIGFILE_namecompare(entryName, name) : at == index;
    if (match) {
      if (outOffset) *outOffset = ReadOffset(archive + position, layout.offsetWidth);
      if (outSize) *outSize = BIGFILE_readbe(archive + position + layout.offsetWidth, layout.sizeWidth);
      return entryName;
    }
    position = static_cast<uint32_t>(static_cast<const uint8_t*>(terminator) - archive) + 1;
  }
  return nullptr;
}
