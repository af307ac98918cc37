// Structure values: a block of memory written as one value and read back, driven by a format
// such as "#label=l2bw16s*".

#include <algorithm>
#include <cstring>

#include "online/services/tag_field.h"
#include "online/services/tag_field_internal.h"

using namespace tag_field_internal;

namespace {

constexpr size_t kCountingBlock = 65535;  // what a null data block with no size may take
constexpr size_t kMaxCount = 1u << 20;    // larger counts than any block can hold

struct StructItem {
  char type = 0;       // 'b', 'w', 'l', 's' or 'a'
  size_t count = 1;    // values of b/w/l, bytes of s/a
  bool repeat = false; // '*': again until the block is used up
};

size_t Width(char type) { return type == 'b' ? 1 : type == 'w' ? 2 : type == 'l' ? 4 : 0; }

// The items of a format, in order; other characters are passed over.
class StructFormat {
 public:
  explicit StructFormat(const char* format) : p_(format) {
    if (*p_ == '#') {
      const char* label = strchr(p_, '=');
      p_ = label != nullptr ? label + 1 : p_ + strlen(p_);
    }
  }

  bool Next(StructItem* item) {
    while (*p_ != '\0') {
      size_t count = 0;
      bool counted = false;
      for (; SdkIsDigit(static_cast<unsigned char>(*p_)); ++p_) {
        count = std::min(kMaxCount, count * 10 + static_cast<size_t>(*p_ - '0'));
        counted = true;
      }
      const char type = *p_;
      if (type == '\0') return false;
      ++p_;
      if (strchr("bwlsa", type) == nullptr) continue;
      item->type = type;
      item->count = counted ? count : 1;
      item->repeat = *p_ == '*';
      if (item->repeat) ++p_;
      return true;
    }
    return false;
  }

 private:
  const char* p_;
};

// Bytes one pass of the item takes from the block.
size_t ItemBytes(const StructItem& item) {
  const size_t width = Width(item.type);
  return width != 0 ? width * item.count : item.count;
}

// Runs `visit(item)` for every pass of every item; `visit` returns false to stop. A repeated
// item that takes no bytes runs once, since it would never use the block up.
template <typename Visit>
void ForEachPass(const char* format, Visit&& visit) {
  StructFormat items(format);
  StructItem item;
  while (items.Next(&item)) {
    do {
      if (!visit(item)) return;
    } while (item.repeat && ItemBytes(item) > 0);
  }
}

uint32_t LoadValue(const unsigned char* at, size_t width) {
  uint8_t b = 0;
  uint16_t w = 0;
  uint32_t l = 0;
  switch (width) {
    case 1: memcpy(&b, at, 1); return b;
    case 2: memcpy(&w, at, 2); return w;
    default: memcpy(&l, at, 4); return l;
  }
}

void StoreValue(unsigned char* at, size_t width, uint32_t value) {
  const uint8_t b = static_cast<uint8_t>(value);
  const uint16_t w = static_cast<uint16_t>(value);
  switch (width) {
    case 1: memcpy(at, &b, 1); break;
    case 2: memcpy(at, &w, 2); break;
    default: memcpy(at, &value, 4); break;
  }
}

// Writes the structure text. Commas are held back until something follows them, so that the
// trailing ones fall away.
class StructWriter {
 public:
  explicit StructWriter(TextSink& out) : out_(out) {}

  void Number(uint32_t value, size_t width) {
    if (width == 4 && value > 0xFFFF0000u) {
      Put('-');
      value = 0u - value;
    }
    char digits[8];
    size_t count = 0;
    for (; value != 0; value >>= 4) digits[count++] = kSdkHexDigits[value & 15];
    const bool shortNumber = count < width * 2;
    while (count > 0) Put(digits[--count]);
    if (shortNumber) ++pendingCommas_;  // a short number needs its end marked
  }

  void Text(const unsigned char* text, size_t count) {
    for (size_t i = 0; i < count && text[i] != 0; ++i) {
      if (Classes(text[i]) & kStructEscape) {
        Flush();
        out_.PutEscape(text[i]);
      } else {
        Put(static_cast<char>(text[i]));
      }
    }
    ++pendingCommas_;
  }

 private:
  void Put(char c) {
    Flush();
    out_.Put(c);
  }
  void Flush() {
    for (; pendingCommas_ > 0; --pendingCommas_) out_.Put(',');
  }

  TextSink& out_;
  size_t pendingCommas_ = 0;
};

}  // namespace

int TagFieldSetStructure(char* record, int size, const char* key, const void* data,
                         int dataSize, const char* format) {
  // A negative size would mean "as far as the format goes": refused, so that nothing reads
  // past the caller's data.
  if (format == nullptr || dataSize < 0 || (data == nullptr && dataSize > 0)) return -1;
  const auto* bytes = static_cast<const unsigned char*>(data);
  const size_t blockSize = static_cast<size_t>(dataSize);
  return WriteField(record, size, key, [&](TextSink& out) {
    StructWriter writer(out);
    size_t offset = 0;
    ForEachPass(format, [&](const StructItem& item) {
      const size_t width = Width(item.type);
      if (width == 0) {
        if (item.count > blockSize - offset) return false;
        if (item.type == 's') writer.Text(bytes + offset, item.count);
        offset += item.count;
        return true;
      }
      for (size_t i = 0; i < item.count; ++i, offset += width) {
        if (width > blockSize - offset) return false;
        writer.Number(LoadValue(bytes + offset, width), width);
      }
      return true;
    });
  });
}

int TagFieldGetStructure(const char* value, void* data, int dataSize, const char* format) {
  if (format == nullptr) return 0;
  if (dataSize < 0 && data != nullptr) return -1;  // would write past the caller's block
  if (value == nullptr) return 0;
  auto* bytes = static_cast<unsigned char*>(data);
  const size_t blockSize = dataSize < 0 ? kCountingBlock : static_cast<size_t>(dataSize);
  const char* p = value;
  size_t offset = 0;

  auto readNumber = [&](size_t width) {
    const bool negative = *p == '-';
    if (negative) ++p;
    uint32_t number = 0;
    size_t digits = 0;
    for (; digits < width * 2 && SdkHexValue(Byte(p, 0)) >= 0; ++digits, ++p) {
      number = number * 16 + static_cast<uint32_t>(SdkHexValue(Byte(p, 0)));
    }
    // Only a short number has a comma of its own; after a full-width one, a comma belongs to
    // the next item (an empty text or a zero).
    if (digits < width * 2 && *p == ',') ++p;
    return negative ? 0u - number : number;
  };
  auto readText = [&](unsigned char* field, size_t count) {
    size_t filled = 0;
    while (filled < count) {
      unsigned char c = 0;
      const size_t taken = DecodeEscape(p, &c);
      if (taken == 1 && Byte(p, 0) < '0') break;  // a plain character below '0' ends it
      if (field) field[filled] = c;
      ++filled;
      p += taken;
    }
    if (field) memset(field + filled, 0, count - filled);
    if (*p == ',') ++p;
  };

  ForEachPass(format, [&](const StructItem& item) {
    const size_t width = Width(item.type);
    if (width == 0) {
      if (Byte(p, 0) <= ' ' || item.count > blockSize - offset) return false;
      if (item.type == 's') readText(bytes ? bytes + offset : nullptr, item.count);
      offset += item.count;
      return true;
    }
    for (size_t i = 0; i < item.count; ++i, offset += width) {
      if (Byte(p, 0) <= ' ' || width > blockSize - offset) return false;
      const uint32_t number = readNumber(width);
      if (bytes) StoreValue(bytes + offset, width, number);
    }
    return true;
  });
  if (bytes) memset(bytes + offset, 0, blockSize - offset);
  return static_cast<int>(offset);
}

int TagFieldStructLayout(const char* format, TagFieldStructItem* list, int count) {
  if (format == nullptr || list == nullptr || count < 1) return 0;
  int filled = 0;
  size_t offset = 0;
  ForEachPass(format, [&](const StructItem& item) {
    const size_t width = Width(item.type);
    const size_t values = width != 0 ? item.count : (item.type == 's' ? 1 : 0);
    for (size_t i = 0; i < values; ++i) {
      if (filled == count) return false;
      list[filled++] = {item.type, static_cast<int>(offset)};
      if (width != 0) offset += width;
    }
    if (width == 0) offset += item.count;
    return !item.repeat;  // a repeated item's length depends on a block that is not given
  });
  return filled;
}
