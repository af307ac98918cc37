// Fuzz target for tag-field records: the finder, every reader, divide, merge and the structure
// reader over records as a peer might send them, and the writers with their promises (what
// was written is what is found; a refused write leaves the record as it was).
//
// Input: one options byte, then the parts record, key, text and format, separated by zero
// bytes. Options: bits 0-1 choose the divider, bits 2-7 the spare room given to writers.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "online/services/tag_field.h"

namespace {

// Aborting is what makes the fuzzer keep the input as a crash; unlike assert, the check stays in
// builds with NDEBUG.
void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "tag-field check failed: %s\n", what);
    abort();
  }
}

// Bytes 06 'a' 00 'b' give options 6, record "a", key "b", and leave text and format empty. No
// part can hold a zero byte, so c_str() always shows a part whole and size() equals its C length.
struct Input {
  uint8_t options = 0;
  std::string record, key, text, format;

  Input(const uint8_t* data, size_t size) {
    if (size == 0) return;
    options = data[0];
    std::string* parts[] = {&record, &key, &text, &format};
    size_t part = 0;
    for (size_t i = 1; i < size; ++i) {
      if (data[i] == 0) {
        // The fourth zero byte ends the input; going on would index past parts[3].
        if (++part == 4) break;
      } else {
        parts[part]->push_back(static_cast<char>(data[i]));
      }
    }
  }
};

// A heap buffer of exactly the given size, so that AddressSanitizer sees any write past it.
std::vector<char> Buffer(const std::string& text, size_t spare) {
  // The one extra byte is the terminator. The spare room is filled with a nonzero byte so that a
  // writer that forgets its terminator is not rescued by a zero already lying there.
  std::vector<char> buffer(text.size() + 1 + spare, '\x55');
  memcpy(buffer.data(), text.c_str(), text.size() + 1);
  return buffer;
}

std::string ReadString(const char* value) {
  // The first call, with no buffer, only measures. The second must report the same length when
  // given exactly that room plus the terminator.
  const int length = TagFieldGetString(value, nullptr, 0, nullptr);
  if (length < 0) return "<absent>";
  std::vector<char> text(static_cast<size_t>(length) + 1);
  Check(TagFieldGetString(value, text.data(), length + 1, nullptr) == length, "string length");
  return std::string(text.data(), static_cast<size_t>(length));
}

void ReadEverything(const char* value, const std::string& format) {
  // Seven bytes cut most longer values short, while 300 let ordinary ones through whole, so both
  // the truncating and the complete path run.
  std::vector<char> small(7);
  std::vector<char> big(300);
  for (std::vector<char>* out : {&small, &big}) {
    const int size = static_cast<int>(out->size());
    // The bound is strict because the terminator needs a byte too; a negative result for an absent
    // value also passes.
    Check(TagFieldGetString(value, out->data(), size, "d") < size, "string bound");
    Check(TagFieldGetRaw(value, out->data(), size, "d") < size, "raw bound");
    for (int index = 0; index < 4; ++index) {
      TagFieldGetDelim(value, out->data(), size, "d", index, ',');
      TagFieldGetDelim(value, out->data(), size, "d", index, ' ');
    }
  }
  ReadString(value);
  TagFieldGetRaw(value, nullptr, 0, nullptr);
  TagFieldGetNumber(value, 1);
  TagFieldGetNumber64(value, 1);
  TagFieldGetFlags(value, 1);
  TagFieldGetAddress(value, 1);
  TagFieldGetToken(value, 1);
  TagFieldGetDate(value, 1);
  int year = 0;
  TagFieldGetDateParts(value, &year, nullptr, nullptr, nullptr, nullptr, nullptr, -86400);
  TagFieldGetFloat(value, 1);

  std::vector<unsigned char> bytes(5);
  // The measuring call and the real read must agree on whether the value is binary at all, though
  // the read may be cut to five bytes.
  const int length = TagFieldGetBinary(value, nullptr, 0);
  const int read = TagFieldGetBinary(value, bytes.data(), static_cast<int>(bytes.size()));
  Check(read <= static_cast<int>(bytes.size()) && (read < 0) == (length < 0), "binary bound");

  for (size_t blockSize : {size_t{0}, size_t{5}, size_t{64}}) {
    std::vector<unsigned char> block(blockSize);
    // Size 0 goes in with a null pointer, so the reader must not touch the block before looking at
    // its size.
    const int filled = TagFieldGetStructure(value, block.empty() ? nullptr : block.data(),
                                            static_cast<int>(blockSize), format.c_str());
    Check(filled <= static_cast<int>(blockSize), "structure bound");
  }
  // With size -1 there is no block to bound the result, so a fixed ceiling is checked instead.
  Check(TagFieldGetStructure(value, nullptr, -1, format.c_str()) <= 65535, "structure count");
}

// A write either changes the record into a terminated text inside its buffer, or leaves it.
template <typename Write>
int CheckedWrite(std::vector<char>& buffer, Write&& write) {
  // The copy ends at the first terminator, so bytes beyond it may change even when a write is
  // refused.
  const std::string before = buffer.data();
  const int result = write(buffer.data(), static_cast<int>(buffer.size()));
  // This must come before the comparison below, which reads the buffer as a C string and would run
  // off its end without a terminator.
  Check(memchr(buffer.data(), 0, buffer.size()) != nullptr, "terminated");
  if (result < 0) Check(before == buffer.data(), "refused write left the record as it was");
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Input in(data, size);
  // Four entries cover each value of the two low option bits, newline twice. Options 6 picks the
  // tab here and leaves 6 >> 2 = 1 spare byte; the spare room ranges from 0 to 63.
  static const char kDividers[] = {'\n', ' ', '\t', '\n'};
  TagFieldDivider(kDividers[in.options & 3]);
  const size_t spare = in.options >> 2;
  const char* key = in.key.c_str();
  const char* text = in.text.c_str();
  const char* format = in.format.c_str();

  // Reading, as a record from a peer.
  std::vector<char> record = Buffer(in.record, 0);
  // A finder gives null for a missing key, and that null is passed on deliberately: every reader
  // has to accept it.
  ReadEverything(TagFieldFind(record.data(), key), in.format);
  ReadEverything(TagFieldFind(record.data(), text), in.format);
  ReadEverything(TagFieldFindIdx(record.data(), key, in.options), in.format);
  ReadEverything(TagFieldFind2(record.data(), key, text), in.format);
  ReadEverything(TagFieldGetUnnamed(record.data(), nullptr), in.format);
  std::vector<char> firstKey(9);
  ReadEverything(TagFieldFirstField(record.data(), firstKey.data(), 9), in.format);
  Check(TagFieldGetFirstKey(record.data(), firstKey.data(), 9) < 9, "first key bound");
  // The record and the text also go in directly as values, so the readers meet positions no finder
  // chose.
  ReadEverything(record.data(), in.format);
  ReadEverything(text, in.format);
  TagFieldStructItem items[8];
  Check(TagFieldStructLayout(format, items, 8) <= 8, "layout bound");

  // Writing: what is written is what is found.
  std::vector<char> w = Buffer(in.record, spare);
  // A refusal is a valid outcome, for instance when the spare room is too small, so only accepted
  // writes are read back. The same buffer serves all writes down to the delete, each meeting what
  // the earlier ones left.
  if (CheckedWrite(w, [&](char* r, int n) { return TagFieldSetString(r, n, key, text); }) >= 0) {
    Check(ReadString(TagFieldFind(w.data(), key)) == in.text, "string written is found");
  }
  uint32_t code = 0;
  // Text shorter than four bytes leaves the rest of the code zero, and an empty text gives code 0.
  memcpy(&code, in.text.c_str(), std::min<size_t>(in.text.size(), 4));
  if (CheckedWrite(w, [&](char* r, int n) { return TagFieldSetToken(r, n, key, code); }) >= 0) {
    // The default is the complement of the code, so a missing field can never pass for a match.
    Check(TagFieldGetToken(TagFieldFind(w.data(), key), ~code) == code, "code written is found");
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const int count = static_cast<int>(in.text.size());
  for (bool sevenBit : {false, true}) {
    const int written = CheckedWrite(w, [&](char* r, int n) {
      return sevenBit ? TagFieldSetBinary7(r, n, key, bytes, count)
                      : TagFieldSetBinary(r, n, key, bytes, count);
    });
    if (written >= 0) {
      // One byte more than was written keeps the buffer non-null for an empty text, and lets a
      // reader that returns a byte too many show up in the count.
      std::vector<unsigned char> back(in.text.size() + 1);
      const int read = TagFieldGetBinary(TagFieldFind(w.data(), key), back.data(),
                                         static_cast<int>(back.size()));
      Check(read == count && memcmp(back.data(), bytes, in.text.size()) == 0,
            "binary written is found");
    }
  }
  // From here to the date, the written values are not read back; only the promises in CheckedWrite
  // are tested.
  CheckedWrite(w, [&](char* r, int n) { return TagFieldSetStructure(r, n, key, bytes, count, format); });
  CheckedWrite(w, [&](char* r, int n) { return TagFieldSetRaw(r, n, key, text); });
  // The shift carries the 32-bit code up to 49 bits, so values beyond 32 bits are written too.
  CheckedWrite(w, [&](char* r, int n) { return TagFieldSetNumber64(r, n, key, static_cast<int64_t>(code) << 17); });
  CheckedWrite(w, [&](char* r, int n) { return TagFieldSetFloat(r, n, key, code / 7.0); });
  // Setting the low bit keeps the date from being zero.
  CheckedWrite(w, [&](char* r, int n) { return TagFieldSetDate(r, n, key, code | 1); });
  if (CheckedWrite(w, [&](char* r, int n) { return TagFieldRename(r, n, key, text); }) == 0) {
    Check(TagFieldFind(w.data(), text) != nullptr, "renamed key is found");
  }
  CheckedWrite(w, [&](char* r, int n) { return TagFieldMerge(r, n, text); });
  TagFieldDelete(w.data(), key);
  // This must hold whether the key was still there, had been renamed or was never written.
  Check(TagFieldFind(w.data(), key) == nullptr, "deleted key is gone");

  // Merge and divide of the record as it came.
  std::vector<char> merged = Buffer(in.record, spare);
  CheckedWrite(merged, [&](char* r, int n) { return TagFieldMerge(r, n, text); });
  std::vector<char> divided = Buffer(in.record, 0);
  // Here the divider comes from option bits 2-3, so it can differ from the one set above. The
  // buffer has no spare room: the result may not outgrow the record, and the length is checked
  // before it is used as an index.
  const int length = TagFieldDivide(divided.data(), kDividers[(in.options >> 2) & 3]);
  Check(length >= 0 && static_cast<size_t>(length) <= in.record.size() &&
            divided[static_cast<size_t>(length)] == '\0',
        "divide stays in place");

  // The formatter, with a format from outside and values of every kind.
  std::vector<char> formatted = Buffer(in.record, spare);
  // The values come in a fixed order whatever the format asks for, so its specifiers may not match
  // them in kind or number.
  const int written = TagFieldFormat(formatted.data(), static_cast<int>(formatted.size()), format,
                                     {text, static_cast<int32_t>(code), in.record.c_str(), key,
                                      code, "NAME", text});
  Check(written >= 0 && memchr(formatted.data(), 0, formatted.size()) != nullptr,
        "format stays inside its buffer");
  // The divider is library state that outlasts the call, so it is set back to the newline.
  TagFieldDivider('\n');
  return 0;
}
