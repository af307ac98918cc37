// Round-trip properties: whatever a writer puts into a record, the matching reader gives back,
// whatever the other fields of the record hold and in every divider mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "online/services/tag_field.h"
#include "tag_field_test_util.h"

namespace tag_field_roundtrip_test {
namespace {

using Bytes = std::vector<unsigned char>;

// A seeded source of test data. The same seed repeats the same draws with the same standard
// library, so a failure can be run again; adding or moving a draw changes the ones after it.
class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  // Gives 0 to n - 1. n must be at least 1, because 0 - 1 wraps to the largest 32-bit value.
  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(engine_); }
  uint32_t Word() { return static_cast<uint32_t>(engine_()); }
  uint64_t Word64() { return (static_cast<uint64_t>(Word()) << 32) | Word(); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }

  // Any bytes but 0, with the characters that matter to records often.
  std::string Text(size_t maxLength) {
    static const char kSpecial[] = " ,\"=%\t\n\r\x7f\x80\xff$^#~";
    // The + 1 makes maxLength itself a possible length; 0 is possible too.
    std::string text(Below(static_cast<uint32_t>(maxLength) + 1), 'x');
    for (char& c : text) {
      // sizeof counts the literal's terminator, so the - 1 keeps a 0 from being picked, which
      // would end the text early. The other branch gives 1 to 255 for the same reason.
      c = OneIn(2) ? kSpecial[Below(sizeof kSpecial - 1)] : static_cast<char>(1 + Below(255));
    }
    return text;
  }

  // A raw value: printable, no blanks or quotes outside one quoted part.
  std::string RawText() {
    std::string text;
    const size_t length = Below(12);
    for (size_t i = 0; i < length; ++i) {
      // 33 + 0..93 covers the printable characters from '!' to '~', so no blank can end the value.
      // A lone quote would open a quoted part, hence the swap to '#' below.
      char c = static_cast<char>(33 + Below(94));
      if (c == '"') c = '#';
      text += c;
    }
    // Inside quotes a blank and a '=' belong to the value. With at most 11 characters before it,
    // this part brings the text to 30, which fits the 64-byte buffer in Mismatch.
    if (OneIn(2)) text += "\"in quotes, =blank\"";
    return text;
  }

  // Unlike Text, the data may hold zero bytes; it may also be empty.
  Bytes Data(size_t maxLength) {
    Bytes data(Below(static_cast<uint32_t>(maxLength) + 1));
    for (auto& b : data) b = static_cast<unsigned char>(Below(256));
    return data;
  }

 private:
  std::mt19937 engine_;
};

// kCount is the number of kinds and must stay last, since RandomValue draws below it. A new kind
// also needs a case in RandomValue, Write and Mismatch.
enum class Kind { kString, kRaw, kNumber, kNumber64, kFlags, kAddress, kToken, kDate, kFloat,
                  kBinary, kBinary7, kCount };

// The kind decides which field counts: text for strings and raw values, fraction for floats, bytes
// for the two binary forms and number for the rest. An int64_t holds the unsigned 32-bit kinds
// without loss, and casting back to uint32_t restores them.
struct Value {
  Kind kind = Kind::kString;
  std::string text;
  int64_t number = 0;
  double fraction = 0;
  Bytes bytes;
};

Value RandomValue(Random& random) {
  Value v;
  v.kind = static_cast<Kind>(random.Below(static_cast<uint32_t>(Kind::kCount)));
  switch (v.kind) {
    case Kind::kString: v.text = random.Text(24); break;
    case Kind::kRaw: v.text = random.RawText(); break;
    case Kind::kNumber: v.number = static_cast<int32_t>(random.Word()); break;
    case Kind::kNumber64:
      // Numbers of up to four digits are written in decimal and longer ones in hexadecimal. A
      // random 64-bit word is hardly ever that short, so a third of the draws come from -10000 to
      // 9999 to reach the decimal form.
      v.number = random.OneIn(3) ? static_cast<int64_t>(random.Below(20000)) - 10000
                                 : static_cast<int64_t>(random.Word64());
      break;
    case Kind::kFlags:
    case Kind::kAddress:
    case Kind::kToken: v.number = random.Word(); break;
    // The date writer takes 0 as the current time, which would not read back as 0, so the range
    // starts at 1 and ends at UINT32_MAX.
    case Kind::kDate: v.number = 1 + random.Below(UINT32_MAX); break;
    case Kind::kFloat:
      // Gives -1048576 up to just below 1048576 in steps of 1/2048. Such a step needs more than
      // four decimals, so the writer has to round many of these values.
      v.fraction = (static_cast<double>(random.Word()) - 2147483648.0) / 2048.0;
      break;
    case Kind::kBinary:
    case Kind::kBinary7: v.bytes = random.Data(40); break;
    case Kind::kCount: break;
  }
  return v;
}

// Calls the writer for the value's kind and passes on its result: the length of the whole record,
// or a negative number when the write is refused.
int Write(char* record, int size, const char* key, const Value& v) {
  const uint32_t bits = static_cast<uint32_t>(v.number);
  const int length = static_cast<int>(v.bytes.size());
  switch (v.kind) {
    case Kind::kString: return TagFieldSetString(record, size, key, v.text.c_str());
    case Kind::kRaw: return TagFieldSetRaw(record, size, key, v.text.c_str());
    case Kind::kNumber: return TagFieldSetNumber(record, size, key, static_cast<int32_t>(v.number));
    case Kind::kNumber64: return TagFieldSetNumber64(record, size, key, v.number);
    case Kind::kFlags: return TagFieldSetFlags(record, size, key, bits);
    case Kind::kAddress: return TagFieldSetAddress(record, size, key, bits);
    case Kind::kToken: return TagFieldSetToken(record, size, key, bits);
    case Kind::kDate: return TagFieldSetDate(record, size, key, bits);
    case Kind::kFloat: return TagFieldSetFloat(record, size, key, v.fraction);
    case Kind::kBinary: return TagFieldSetBinary(record, size, key, v.bytes.data(), length);
    case Kind::kBinary7: return TagFieldSetBinary7(record, size, key, v.bytes.data(), length);
    case Kind::kCount: break;
  }
  return -1;
}

// Reads the value back and reports a difference, or "" when it matches.
std::string Mismatch(const char* found, const Value& v) {
  if (found == nullptr) return "absent";
  const uint32_t bits = static_cast<uint32_t>(v.number);
  switch (v.kind) {
    case Kind::kString:
      return ReadString(found) == v.text ? "" : "string " + ReadString(found);
    case Kind::kRaw: {
      char buffer[64];
      TagFieldGetRaw(found, buffer, sizeof buffer, nullptr);
      return buffer == v.text ? "" : std::string("raw ") + buffer;
    }
    case Kind::kNumber: return TagFieldGetNumber(found, 1) == v.number ? "" : "number";
    case Kind::kNumber64: return TagFieldGetNumber64(found, 1) == v.number ? "" : "number64";
    case Kind::kFlags: return TagFieldGetFlags(found, 1) == bits ? "" : "flags";
    case Kind::kAddress: return TagFieldGetAddress(found, 1) == bits ? "" : "address";
    case Kind::kToken: return TagFieldGetToken(found, 1) == bits ? "" : "token";
    case Kind::kDate: return TagFieldGetDate(found, 1) == bits ? "" : "date";
    case Kind::kFloat:
      // The writer keeps four decimals, so rounding may move a value by 0.00005; the little extra
      // allows for the inexactness of doubles. The default of 1e300 is far outside the values
      // drawn, so it cannot pass for one.
      return std::fabs(TagFieldGetFloat(found, 1e300) - v.fraction) <= 0.0000501 ? "" : "float";
    case Kind::kBinary:
    case Kind::kBinary7: {
      // The extra byte gives an empty value a buffer of size 1, as the reader refuses a real
      // buffer of size 0. It also lets a value that reads back too long show itself.
      Bytes out(v.bytes.size() + 1);
      // Without a buffer the reader only counts; that count must agree with the bytes the second
      // call delivers.
      const int length = TagFieldGetBinary(found, nullptr, 0);
      const int read = TagFieldGetBinary(found, out.data(), static_cast<int>(out.size()));
      // A failed read returns -1, which would become a huge size in the cast.
      out.resize(static_cast<size_t>(std::max(read, 0)));
      return length == read && out == v.bytes ? "" : "binary";
    }
    case Kind::kCount: break;
  }
  return "kind";
}

// Keys that are prefixes and suffixes of each other, so that only whole keys may match.
const char* const kKeys[] = {"A", "AB", "B", "NAME", "XNAME", "K1", "K10", "PERS", "ID", "X"};

std::string Lower(const char* key) {
  std::string text = key;
  // tolower is undefined for negative values, which a plain char may have, hence the cast through
  // unsigned char.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// Looks up all of kKeys, not just those in the model, so a write that damages another field or a
// delete that leaves a copy behind is noticed.
void CheckModel(const char* record, const std::map<std::string, Value>& model,
                const std::string& context) {
  for (const char* key : kKeys) {
    const auto it = model.find(key);
    // The lookup is in lower case while the keys are mostly written in capitals, so it relies on
    // the finder folding case.
    const char* found = TagFieldFind(record, Lower(key).c_str());
    if (it == model.end()) {
      EXPECT_EQ(found, nullptr) << context << " key " << key;
    } else {
      EXPECT_EQ(Mismatch(found, it->second), "") << context << " key " << key;
    }
  }
}

// Writes `count` random fields under random keys (in lower case when asked) into a roomy
// record and notes them in the model.
void WriteRandomFields(Random& random, std::vector<char>& record, int count,
                       std::map<std::string, Value>* model, bool lowerCaseKeys) {
  // A key may be drawn more than once; the later value then replaces the earlier one in the record
  // and in the model alike.
  for (int i = 0; i < count; ++i) {
    const char* key = kKeys[random.Below(sizeof kKeys / sizeof kKeys[0])];
    const Value value = RandomValue(random);
    // Only the record gets the lower-case spelling. The model keeps the one from kKeys, which
    // CheckModel looks up.
    const std::string written = lowerCaseKeys ? Lower(key) : key;
    EXPECT_GT(Write(record.data(), static_cast<int>(record.size()), written.c_str(), value), 0);
    (*model)[key] = value;
  }
}

class TagFieldRoundTrip : public testing::TestWithParam<char> {
 protected:
  void SetUp() override { TagFieldDivider(GetParam()); }
  // The divider is a setting that outlasts the test, so the newline is put back for whichever test
  // runs next.
  void TearDown() override { TagFieldDivider('\n'); }
};

// Random writes, replacements and deletions into records of random sizes, checked against a
// model after each step; a write that is refused must leave the record as it was.
TEST_P(TagFieldRoundTrip, RecordsKeepEveryFieldWritten) {
  // The divider's character code is added to the seed, so newline gives 1010, blank 1032 and tab
  // 1009, each with its own sequence.
  Random random(1000 + static_cast<uint32_t>(GetParam()));
  for (int round = 0; round < 60; ++round) {
    const bool roomy = round % 2 == 0;
    // Even rounds have ample room; odd rounds get 24 to 223 bytes, so that writes are also
    // refused. The zero fill makes the buffer an empty record.
    std::vector<char> buffer(roomy ? 4096 : 24 + random.Below(200), '\0');
    const int size = static_cast<int>(buffer.size());
    std::map<std::string, Value> model;
    for (int step = 0; step < 40; ++step) {
      const char* key = kKeys[random.Below(sizeof kKeys / sizeof kKeys[0])];
      // Taken before the step, so a failure message shows the record the step started from.
      const std::string context = "round " + std::to_string(round) + " step " +
                                  std::to_string(step) + " record [" + buffer.data() + "]";
      if (random.OneIn(8)) {
        // erase returns how many entries it removed, so the delete must report 0 for a key that
        // was there and -1 for one that was not.
        EXPECT_EQ(TagFieldDelete(buffer.data(), key), model.erase(key) ? 0 : -1) << context;
      } else {
        const Value value = RandomValue(random);
        const std::string before = buffer.data();
        const int length = Write(buffer.data(), size, key, value);
        if (length < 0) {
          // A refusal is an error in a roomy record. The longest field drawn is 40 bytes in
          // hexadecimal under XNAME, 6 + 81 + 1 = 88 characters, so ten keys stay far below 4096.
          EXPECT_FALSE(roomy) << context;
          EXPECT_EQ(buffer.data(), before) << context;
        } else {
          // The writer returns the length of the whole record, not of the field it added.
          EXPECT_EQ(static_cast<size_t>(length), strlen(buffer.data())) << context;
          model[key] = value;
        }
      }
      CheckModel(buffer.data(), model, context);
      // Stops at the first bad step, since the steps after it would only report the same damage
      // again.
      if (HasFailure()) return;
    }
  }
}

// Merging two records gives the fields of the second and those of the first it does not have.
TEST_P(TagFieldRoundTrip, MergeKeepsTheSecondRecordsValues) {
  Random random(2000 + static_cast<uint32_t>(GetParam()));
  for (int round = 0; round < 200; ++round) {
    std::vector<char> first(2048, '\0');
    std::vector<char> second(1024, '\0');
    std::map<std::string, Value> model;
    std::map<std::string, Value> secondModel;
    WriteRandomFields(random, first, 6, &model, false);
    // The second record's keys are in lower case and the first's in capitals, so the merge must
    // recognise a shared key without regard to case.
    WriteRandomFields(random, second, 4, &secondModel, true);
    for (const auto& [key, value] : secondModel) model[key] = value;
    ASSERT_EQ(TagFieldMerge(first.data(), 2048, second.data()), 1);
    CheckModel(first.data(), model, "merged [" + std::string(first.data()) + "]");
    if (HasFailure()) return;
  }
}

// Re-dividing a record with another control character keeps every field readable.
TEST_P(TagFieldRoundTrip, DivideKeepsFields) {
  if (GetParam() == ' ') return;  // blank-divided records hold no control characters to change
  Random random(3000 + static_cast<uint32_t>(GetParam()));
  for (int round = 0; round < 200; ++round) {
    std::vector<char> record(2048, '\0');
    std::map<std::string, Value> model;
    WriteRandomFields(random, record, 6, &model, false);
    // Newline becomes tab and tab becomes newline, so the divider really changes. Control
    // characters inside text values are written as escapes and are not taken for dividers.
    TagFieldDivide(record.data(), GetParam() == '\n' ? '\t' : '\n');
    CheckModel(record.data(), model, "divided [" + std::string(record.data()) + "]");
    if (HasFailure()) return;
  }
}

// The formatter's text values come back through the finder as they went in.
TEST_P(TagFieldRoundTrip, FormattedTextsReadBack) {
  Random random(4000 + static_cast<uint32_t>(GetParam()));
  for (int round = 0; round < 500; ++round) {
    const std::string name = random.Text(20);
    const std::string game = random.Text(20);
    const uint32_t code = random.Word();
    // Twenty characters can grow to 60 when escaped, plus two quotes. NAME and GAME then take 68
    // each and CODE 5 + 12 + 1 = 18, so 154 and the terminator fit.
    char record[256];
    TagFieldFormat(record, sizeof record, "NAME=%s GAME=%s CODE=%t", {name.c_str(), game.c_str(), code});
    EXPECT_EQ(ReadString(TagFieldFind(record, "NAME")), name) << record;
    EXPECT_EQ(ReadString(TagFieldFind(record, "GAME")), game) << record;
    EXPECT_EQ(TagFieldGetToken(TagFieldFind(record, "CODE"), 0), code) << record;
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Dividers, TagFieldRoundTrip, testing::Values('\n', ' ', '\t'),
                         [](const testing::TestParamInfo<char>& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // dividers are spelled out.
                           return info.param == '\n' ? "Newline"
                                  : info.param == ' ' ? "Blank"
                                                      : "Tab";
                         });

// A random format over a random block: what the reader gives back is the block with the bytes
// the format cannot carry cleared (text after its first zero, skipped bytes, the rest).
TEST(TagFieldStructureRoundTrip, BlocksComeBack) {
  Random random(5000);
  for (int round = 0; round < 2000; ++round) {
    std::string format = random.OneIn(4) ? "#label=" : "";
    Bytes expected;
    // Each item's type and its total size in bytes, kept so that the block can be built and
    // compared piece by piece.
    std::vector<std::pair<char, size_t>> items;
    const int count = 1 + static_cast<int>(random.Below(8));
    for (int i = 0; i < count; ++i) {
      const char type = "bwlsa"[random.Below(5)];
      const size_t repeat = random.Below(4);
      const size_t width = type == 'w' ? 2 : type == 'l' ? 4 : 1;  // s and a count bytes
      // A repeat of 0 stands for a type written without a count, which is one item: "w" takes 2
      // bytes and "3w" takes 6.
      const size_t bytes = (repeat == 0 ? 1 : repeat) * width;
      format += (repeat == 0 ? "" : std::to_string(repeat)) + type;
      items.emplace_back(type, bytes);
    }
    const bool tail = random.OneIn(3);
    // The star repeats the item to the end of the block, so nothing could follow it and it is
    // added last.
    if (tail) format += "l*";

    Bytes block;
    for (const auto& [type, bytes] : items) {
      Bytes part(bytes);
      for (auto& b : part) b = static_cast<unsigned char>(random.Below(256));
      Bytes kept = part;
      // Only the expected bytes are cleared. The block keeps its random ones, so a writer that
      // failed to skip them would be caught.
      if (type == 'a') std::fill(kept.begin(), kept.end(), 0);
      if (type == 's') {
        // Random bytes seldom include a zero, so half of the texts get one on purpose.
        if (random.OneIn(2) && !part.empty()) part[random.Below(static_cast<uint32_t>(part.size()))] = 0;
        const auto zero = std::find(part.begin(), part.end(), 0);
        kept = part;
        // Bytes 61 00 62 are expected back as 61 00 00, while the block still holds the 62.
        // Without a zero, find returns the end and nothing is cleared.
        std::fill(kept.begin() + (zero - part.begin()), kept.end(), 0);
      }
      block.insert(block.end(), part.begin(), part.end());
      expected.insert(expected.end(), kept.begin(), kept.end());
    }
    if (tail) {
      // None to four whole words, so the repeated item is also tried with nothing left to take.
      const size_t words = random.Below(5);
      for (size_t i = 0; i < words * 4; ++i) {
        const unsigned char b = static_cast<unsigned char>(random.Below(256));
        block.push_back(b);
        expected.push_back(b);
      }
    }

    char record[2048] = "";
    ASSERT_GT(TagFieldSetStructure(record, sizeof record, "S", block.data(),
                                   static_cast<int>(block.size()), format.c_str()),
              0)
        << format;
    // The fill is not zero, so a byte the reader should have cleared but left alone does not pass
    // for a zero.
    Bytes read(block.size(), 0xEE);
    TagFieldGetStructure(TagFieldFind(record, "S"), read.data(), static_cast<int>(read.size()),
                         format.c_str());
    // Skipped bytes are left as they were in the target, so compare those as cleared too.
    size_t offset = 0;
    // Walks the items in the order the block was built; offset must advance for each type, not
    // just the skipped ones, to stay in step.
    for (const auto& [type, bytes] : items) {
      if (type == 'a') std::fill(read.begin() + offset, read.begin() + offset + bytes, 0);
      offset += bytes;
    }
    EXPECT_EQ(read, expected) << format << " [" << record << "]";
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace tag_field_roundtrip_test
