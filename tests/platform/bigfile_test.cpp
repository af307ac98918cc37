/*
 * Checks the archive look-ups against tables built byte by byte in memory, so each header field
 * and entry can be chosen or damaged at will. MakeArchive turns a list of Entry values into a
 * header and a table with nothing after it, which is why many tests can use the archive's length
 * as the table's end. The look-up tests give offsets that point at no real data, since
 * BIGFILE_find only reports what the table says. The whole-table check does compare entries with
 * the archive's length, so its test appends data first.
 */
#include "platform/bigfile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// One table row as a test states it. MakeArchive stores only as many low bytes of the offset and
// size as the kind has room for, so a value too wide for its kind loses its high bytes.
struct Entry {
  uint64_t offset;
  uint32_t size;
  std::string name;
};

// Appends the highest byte first: 0x102 at width 3 becomes 00 01 02, and width 0 appends nothing.
// Widths above 8 get leading zeros, because shifting a 64-bit value by 64 or more is undefined.
void PutBigEndian(std::vector<uint8_t>* out, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out->push_back(i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0);
}

// An archive of the given kind ('F' or a digit for "BIG"; 0 for the 0xC0 0xFB kind) with its
// table of contents and an optional trailer; the table end is stored as the format says.
std::vector<uint8_t> MakeArchive(char kind, const std::vector<Entry>& entries, const char* trailer = nullptr) {
  // Built before the header, which has to state where the table ends.
  std::vector<uint8_t> table;
  const int offsetWidth = kind == 0 ? 3 : kind == 'F' ? 4 : kind - '0';
  // Sizes are as wide as offsets up to four bytes: '3' has 3 and 3, '6' has 6 and 4, and '0'
  // stores neither.
  const int sizeWidth = kind == 0 ? 3 : std::min(offsetWidth, 4);
  for (const Entry& entry : entries) {
    PutBigEndian(&table, entry.offset, offsetWidth);
    PutBigEndian(&table, entry.size, sizeWidth);
    table.insert(table.end(), entry.name.begin(), entry.name.end());
    table.push_back(0);
  }
  // Copies exactly eight bytes, so the text needs seven characters plus its terminator, as
  // "V007xyz" has.
  if (trailer) table.insert(table.end(), trailer, trailer + 8);
  std::vector<uint8_t> archive;
  if (kind == 0) {
    archive = {0xC0, 0xFB};
    // This kind stores the table's end less 4. One entry named "a" takes 3 + 3 + 2 = 8 bytes, so
    // the table ends at 14 and 10 is stored.
    PutBigEndian(&archive, table.size() + 6 - 4, 2);
    PutBigEndian(&archive, entries.size(), 2);
  } else {
    archive = {'B', 'I', 'G', static_cast<uint8_t>(kind)};
    PutBigEndian(&archive, 0, 4);
    PutBigEndian(&archive, entries.size(), 4);
    // The "BIG" kinds store the end itself, counted from the archive's start and so including the
    // 16-byte header.
    PutBigEndian(&archive, table.size() + 16, 4);
  }
  archive.insert(archive.end(), table.begin(), table.end());
  return archive;
}

uint32_t Length(const std::vector<uint8_t>& archive) { return static_cast<uint32_t>(archive.size()); }

TEST(Bigfile, KindsAndTableEnds) {
  const std::vector<Entry> one = {{100, 5, "a"}};
  const struct {
    char kind;
    int32_t expected;
  } kinds[] = {{0, 1}, {'F', 2}, {'0', 3}, {'3', 3}, {'9', 3}};
  for (const auto& c : kinds) {
    const std::vector<uint8_t> archive = MakeArchive(c.kind, one);
    EXPECT_EQ(BIGFILE_kind(archive.data(), Length(archive)), c.expected) << c.kind;
    EXPECT_EQ(BIGFILE_tocend(archive.data(), Length(archive)), Length(archive)) << c.kind;
  }
  const uint8_t kindOne[] = {0xC0, 0xFB, 0x00, 0x10, 0, 0};
  // 0x10 + 4 = 20, though only 6 bytes are passed: for this kind the stored end is not held
  // against the length.
  EXPECT_EQ(BIGFILE_tocend(kindOne, sizeof kindOne), 20u);
  const uint8_t notOne[] = {'B', 'I', 'G', 'x'};
  EXPECT_EQ(BIGFILE_kind(notOne, sizeof notOne), 0);
  EXPECT_EQ(BIGFILE_tocend(notOne, sizeof notOne), 0u);
  const uint8_t tooShort[] = {'B', 'I', 'G', 'F', 0, 0, 0, 0};
  // The kind needs only the first four bytes, while the table's end is stored at bytes 12 to 15,
  // past these eight.
  EXPECT_EQ(BIGFILE_kind(tooShort, sizeof tooShort), 2);
  EXPECT_EQ(BIGFILE_tocend(tooShort, sizeof tooShort), 0u) << "the table end lies past the bytes";
  EXPECT_EQ(BIGFILE_kind(nullptr, 100), 0);
}

TEST(Bigfile, EntryWidthsFollowTheKind) {
  const struct {
    char kind;
    uint64_t offset;
    uint32_t expectedOffset;
  } cases[] = {
      {0, 0xABCDEF, 0xABCDEF},
      {'F', 0x89ABCDEF, 0x89ABCDEF},
      {'3', 0x123456, 0x123456},
      {'6', 0x0102'0304'0506, 0x03040506},  // six bytes, the low 32 bits kept
  };
  for (const auto& c : cases) {
    // The entry looked for comes second, so a wrong width for the first one's numbers would make
    // the search start in the wrong place.
    const std::vector<uint8_t> archive = MakeArchive(c.kind, {{7, 9, "x"}, {c.offset, 0x30201, "Sound\\Bank.bnk"}});
    uint32_t offset = 1;
    uint32_t size = 1;
    const char* name = BIGFILE_find(archive.data(), Length(archive), "SOUND\\bank.BNK", 0, &offset, &size);
    ASSERT_NE(name, nullptr) << c.kind;
    // The name returned is the archive's own spelling, not the caller's.
    EXPECT_STREQ(name, "Sound\\Bank.bnk");
    EXPECT_EQ(offset, c.expectedOffset) << c.kind;
    EXPECT_EQ(size, 0x30201u);
  }
}

TEST(Bigfile, LookUpsByNameAndIndex) {
  const std::vector<uint8_t> archive = MakeArchive('F', {{16, 1, "one"}, {17, 2, "two"}, {19, 3, "three"}});
  uint32_t offset = 0;
  // A null name makes the look-up go by index. Either output pointer may be null as well.
  EXPECT_STREQ(BIGFILE_find(archive.data(), Length(archive), nullptr, 2, &offset, nullptr), "three");
  EXPECT_EQ(offset, 19u);
  uint32_t size = 9;
  EXPECT_EQ(BIGFILE_find(archive.data(), Length(archive), nullptr, 3, &offset, &size), nullptr)
      << "an index equal to the count";
  // A miss sets both outputs to zero, replacing the 19 and the 9 they held.
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(BIGFILE_find(archive.data(), Length(archive), "tw", 0, nullptr, nullptr), nullptr)
      << "a prefix is no match";
  EXPECT_EQ(BIGFILE_find(archive.data(), Length(archive), "twos", 0, nullptr, nullptr), nullptr);
  // True means equal here, the reverse of a strcmp-style result.
  EXPECT_TRUE(BIGFILE_namecompare("ABC", "abc"));
  EXPECT_FALSE(BIGFILE_namecompare("ab", "abc"));
}

TEST(Bigfile, ATrailerIsNoEntry) {
  // The trailer's bytes, read as an entry, would name "007xyz".
  const std::vector<uint8_t> archive = MakeArchive('F', {{16, 1, "one"}}, "V007xyz");
  EXPECT_EQ(BIGFILE_find(archive.data(), Length(archive), nullptr, 1, nullptr, nullptr), nullptr);
  EXPECT_NE(BIGFILE_find(archive.data(), Length(archive), "one", 0, nullptr, nullptr), nullptr);
  // A last name that happens to look like a trailer in that place is taken for one.
  const std::vector<uint8_t> lookalike = MakeArchive('F', {{16, 1, "one"}, {0x00413132, 0x33000000, ""}});
  EXPECT_EQ(BIGFILE_find(lookalike.data(), Length(lookalike), nullptr, 1, nullptr, nullptr), nullptr);
}

TEST(Bigfile, ABadTableIsNeverReadPastItsBytes) {
  std::vector<uint8_t> archive = MakeArchive('F', {{16, 1, "one"}, {17, 2, "two"}});
  // The stored table end claims far more than there is.
  archive[12] = 0x7F;
  EXPECT_NE(BIGFILE_find(archive.data(), Length(archive), "two", 0, nullptr, nullptr), nullptr);
  // A name without its terminator inside the bytes ends the look-up.
  archive.pop_back();
  EXPECT_EQ(BIGFILE_find(archive.data(), Length(archive), "two", 0, nullptr, nullptr), nullptr);
  // Numbers cut off by the end.
  const std::vector<uint8_t> cut(archive.begin(), archive.begin() + 16 + 5);
  EXPECT_EQ(BIGFILE_find(cut.data(), Length(cut), nullptr, 0, nullptr, nullptr), nullptr);
}

// Archives whose entries' data lies inside them, then damaged one way each.
TEST(Bigfile, TheTableChecksWholeOrNamesItsFault) {
  auto withData = [](char kind, const std::vector<Entry>& entries, const char* trailer = nullptr) {
    std::vector<uint8_t> archive = MakeArchive(kind, entries, trailer);
    // The 64 added bytes leave room for the ranges used below, such as offset 3 with size 60,
    // however short the table is.
    archive.resize(archive.size() + 64, 'd');
    return archive;
  };
  auto checks = [](const std::vector<uint8_t>& archive, std::string* why) {
    return BIGFILE_checktable(archive.data(), Length(archive), why);
  };
  std::string why;
  for (char kind : {char{0}, 'F', '0', '3', '6', '9'}) {
    SCOPED_TRACE(kind);
    // These offsets point into the header and still pass: an entry's range has to end inside the
    // archive, not start after the table.
    EXPECT_TRUE(checks(withData(kind, {{1, 2, "a"}, {3, 60, "Sub\\b.txt"}}), &why)) << why;
    EXPECT_TRUE(checks(withData(kind, {{1, 2, "a"}}, "V007xyz"), &why)) << why;
    EXPECT_TRUE(checks(withData(kind, {}), &why)) << "an empty table: " << why;
  }
  // Entries start at 16 and 28, the table ends at 40 and the archive at 104. The damaged copies
  // below rely on these positions.
  const std::vector<uint8_t> sound = withData('F', {{16, 4, "one"}, {20, 8, "two"}});
  const uint32_t data = Length(sound) - 64;
  // Bytes 12 to 15 hold the table's end; each entry has its offset in its bytes 0 to 3 and its
  // size in 4 to 7. Setting byte 6 of entry 1 makes its size 0x108 = 264, far past 104. An offset
  // of data + 65 = 105 is just beyond the end. A size of 0xFFFFFFFF at offset 16 would add up to
  // 15 in 32 bits and seem to fit.
  const struct {
    const char* name;
    std::vector<uint8_t> archive;
    const char* fault;
  } damaged[] = {
      {"no archive", {'B', 'I', 'G', 'x', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16}, "no bigfile"},
      {"a kind-1 header cut short", {0xC0, 0xFB, 0}, "passes the archive's end"},
      {"a table end past the bytes", [&] { auto a = sound; a[12] = 0x7F; return a; }(), "passes the archive's end"},
      {"a table end inside the header", [&] { auto a = sound; a[15] = 15; return a; }(), "inside its header"},
      {"a name cut by the table end", [&] { auto a = sound; a[15] = 16 + 8 + 2; return a; }(), "entry 0 runs past"},
      {"a size past the end", [&] { auto a = sound; a[16 + 12 + 6] = 1; return a; }(), "entry 1"},
      {"an offset past the end", [&] { auto a = sound; a[16 + 3] = static_cast<uint8_t>(data + 65); return a; }(),
       "entry 0"},
      {"a size that wraps past the end", [&] { auto a = sound; for (int i = 4; i < 8; ++i) a[16 + i] = 0xFF; return a; }(),
       "entry 0"},
  };
  for (const auto& c : damaged) {
    // Emptied so that the text searched below can only come from this call.
    why.clear();
    EXPECT_FALSE(checks(c.archive, &why)) << c.name;
    EXPECT_NE(why.find(c.fault), std::string::npos) << c.name << ": " << why;
  }
  // The fault text is optional: a null pointer for it is accepted.
  EXPECT_FALSE(BIGFILE_checktable(nullptr, 0, nullptr));
}

}  // namespace
