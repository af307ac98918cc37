// Archives written by the data-set generator (which knows the format on its own), read by
// the look-ups and mounted through the file system.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "loading/datagen_files.h"
#include "platform/bigfile.h"
#include "platform/filesys.h"
#include "support/data_root.h"

namespace bigfile_archive_test {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every kind: 0xC0 0xFB, "BIGF" and "BIG" with each digit; with and without a trailer.
std::vector<std::string> Kinds() {
  std::vector<std::string> kinds = {"C0FB", "F"};
  for (char digit = '0'; digit <= '9'; ++digit) kinds.push_back(std::string(1, digit));
  return kinds;
}

// Builds the generator's JSON with three members: a plain name, one with a folder and mixed case,
// and one with no data. The raw string keeps both backslashes, so JSON reads "Sub\\Second.DAT" as
// a name with one. The text opens three objects before the "files" list and the final "}}}" closes
// them, so the optional trailer must be added before that, beside "files".
std::string Description(const std::string& kind, bool trailer) {
  std::string json = R"({"Pack.big": {"bigfile": {"kind": ")" + kind + R"(", "files": [)"
                     R"({"name": "first.txt", "data": {"text": "hello"}},)"
                     R"({"name": "Sub\\Second.DAT", "data": {"text": "world!"}},)"
                     R"({"name": "empty", "data": {"text": ""}}])";
  if (trailer) json += R"(, "trailer": {"letter": "v", "version": 417, "value": 3735928559})";
  return json + "}}}";
}

// Fixture whose archives are all written as Pack.big in root_. Each Generate call therefore
// replaces the one before it, and a test has to finish with one archive, unmounting included,
// before it asks for the next.
class GeneratedArchive : public testing::Test {
 protected:
  std::string Generate(const std::string& kind, bool trailer) {
    // A failed write is reported but does not stop the test. ReadFile then returns whatever is on
    // disk, or an empty string when the file can't be opened.
    EXPECT_TRUE(datagen::WriteFiles(Description(kind, trailer), root_.path())) << kind;
    return ReadFile(root_.PathOf("Pack.big"));
  }

  // The opened file's bytes, or "<none>".
  std::string Load(const char* name) {
    // Each file call here only returns a request id. FILESYS_waitop blocks until that request ends
    // and gives its status, and FILESYS_completeop hands over its result: a handle for an open, a
    // byte count for a read.
    const uint32_t id = FILE_open(name, kHostModeReadOnly, kFilePriorityDefault, 0);
    const int32_t status = FILESYS_waitop(id);
    const auto handle = static_cast<int32_t>(FILESYS_completeop(id));
    // Tested only after FILESYS_completeop, so a failed open has its request completed too and not
    // left behind.
    if (status != kFileStatusDone) return "<none>";
    std::string bytes(64, '\0');
    const uint32_t read = FILE_read(handle, 0, bytes.data(), 64, kFilePriorityDefault, 0);
    FILESYS_waitop(read);
    // The read asks for 64 bytes, more than any member here holds, so the completed count is the
    // member's real length: "hello" shrinks the buffer to 5. A longer member would come back cut
    // to 64.
    bytes.resize(FILESYS_completeop(read));
    const uint32_t close = FILE_close(handle, kFilePriorityDefault, 0);
    FILESYS_waitop(close);
    FILESYS_completeop(close);
    return bytes;
  }

  TemporaryDataRoot root_;
};

TEST_F(GeneratedArchive, EveryKindAnswersEveryLookUp) {
  for (const std::string& kind : Kinds()) {
    for (const bool trailer : {false, true}) {
      SCOPED_TRACE(kind + (trailer ? " with trailer" : ""));
      const std::string bytes = Generate(kind, trailer);
      const auto* archive = reinterpret_cast<const uint8_t*>(bytes.data());
      const auto length = static_cast<uint32_t>(bytes.size());
      // The two-byte 0xC0 0xFB header is kind 1, "BIGF" is kind 2, and "BIG" with any digit is
      // kind 3, whatever the digit.
      EXPECT_EQ(BIGFILE_kind(archive, length), kind == "C0FB" ? 1 : kind == "F" ? 2 : 3);
      EXPECT_EQ(BIGFILE_filecount(archive, length), 3u);
      EXPECT_EQ(BIGFILE_trailerversion(archive, length), trailer ? 417 : 0);

      // Width 0 keeps no offsets or sizes: every entry reads as the archive's start, empty.
      const bool widthless = kind == "0";
      const struct {
        const char* name;
        std::string data;
      } members[] = {{"first.txt", "hello"}, {"Sub\\Second.DAT", "world!"}, {"empty", ""}};
      char name[32];
      for (int32_t index = 0; index < 3; ++index) {
        const std::string expected = widthless ? "" : members[index].data;
        // Starts at a value no member has, so a look-up that left the size unwritten would show
        // up, even for the empty member that expects 0.
        uint32_t size = 99;
        const uint8_t* data = BIGFILE_databyindex(archive, length, index, &size);
        // Fatal, because the next line builds a string from this pointer.
        ASSERT_NE(data, nullptr) << index;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), expected);
        // The look-ups by name and by index must give the very same address, not just equal bytes.
        // The offset look-up must then equal that address's distance from the archive's start.
        EXPECT_EQ(BIGFILE_databyname(archive, length, members[index].name), data);
        EXPECT_EQ(BIGFILE_offsetof(archive, length, members[index].name),
                  static_cast<uint32_t>(data - archive));
        EXPECT_STREQ(BIGFILE_namebyindex(archive, length, index, name, sizeof name), members[index].name);
      }
      EXPECT_EQ(BIGFILE_databyindex(archive, length, 3), nullptr) << "an index equal to the count";
      EXPECT_EQ(BIGFILE_namebyindex(archive, length, 3, name, sizeof name), nullptr);
      // The buffer still held "empty" from the last pass of the loop, so finding it blank shows
      // that the failed call cleared it.
      EXPECT_STREQ(name, "");
      EXPECT_EQ(BIGFILE_databyname(archive, length, "SUB\\second.dat"),
                BIGFILE_databyindex(archive, length, 1))
          << "names compare regardless of case";
      EXPECT_EQ(BIGFILE_databyname(archive, length, "first"), nullptr) << "a prefix is no match";
    }
  }
}

TEST_F(GeneratedArchive, EveryKindMountsAndItsMembersOpenByBothNames) {
  for (const std::string& kind : Kinds()) {
    if (kind == "0") continue;  // no offsets: nothing to read
    for (const bool trailer : {false, true}) {
      SCOPED_TRACE(kind + (trailer ? " with trailer" : ""));
      // Only the file on disk matters here; the returned bytes are not used.
      Generate(kind, trailer);
      const uint32_t mount = FILE_mountbigfile("Pack.big", 0, kFilePriorityDefault, 0);
      ASSERT_EQ(FILESYS_waitop(mount), kFileStatusDone);
      // The completed mount's result is the id that FILE_unmountbigfile needs below.
      const auto mountId = static_cast<int32_t>(FILESYS_completeop(mount));
      // The part before '|' names the mounted archive and the part after it the member.
      EXPECT_EQ(Load("Pack.big|first.txt"), "hello");
      EXPECT_EQ(Load("Pack.big|sub\\second.dat"), "world!");
      EXPECT_EQ(Load("SUB\\SECOND.DAT"), "world!") << "the plain name, no host file of it";
      EXPECT_EQ(Load("Pack.big|missing"), "<none>");
      // Unmounted before the next round, because Generate writes the next archive under the same
      // name.
      const uint32_t unmount = FILE_unmountbigfile(mountId, kFilePriorityDefault, 0);
      ASSERT_NE(unmount, 0u);
      FILESYS_waitop(unmount);
      EXPECT_EQ(FILESYS_completeop(unmount), 1u);
    }
  }
}

TEST(BigfileLookUps, DataListsTakeCommaSeparatedNamesAndLeaveTheTextAlone) {
  const std::string bytes = [] {
    std::string archive = "BIG2";
    // The explicit length is needed because the text holds zero bytes, which would otherwise end
    // it at once. The last two big-endian numbers are the entry count, 2, and the table's end,
    // 0x1E = 30.
    archive += std::string("\0\0\0\0\0\0\0\2\0\0\0\x1E", 12);
    // "BIG2" gives two bytes to each offset and size. The entries are "a" at 30 with 1 byte and
    // "bb" at 31 with 2, so with "xyz" put at 30, "a" is "x" and "bb" is "yz". The 16-byte header
    // and these 13 bytes make 29.
    archive += std::string("\0\x1E\0\1" "a\0" "\0\x1F\0\2" "bb\0", 13);
    archive.resize(30);  // the table ends at 29 + 1 padding byte
    return archive + "xyz";
  }();
  const auto* archive = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<uint32_t>(bytes.size());
  // Five fields: a repeated name, an unknown one, one in the other case and an empty one. Each
  // field takes an output slot, found or not, so slots line up with the list.
  const char names[] = "bb,nothing,A,,bb";
  const uint8_t* out[5] = {};
  EXPECT_EQ(BIGFILE_datalist(archive, length, names, out, 5), 5u);
  EXPECT_EQ(out[0], archive + 31);
  EXPECT_EQ(out[1], nullptr);
  EXPECT_EQ(out[2], archive + 30);
  EXPECT_EQ(out[3], nullptr) << "an empty name";
  EXPECT_EQ(out[4], archive + 31);
  EXPECT_STREQ(names, "bb,nothing,A,,bb");
  const uint8_t* two[2] = {};
  // The result is the number of names in the list, still 5, although just two slots are written.
  EXPECT_EQ(BIGFILE_datalist(archive, length, names, two, 2), 5u) << "only what the output holds";
  EXPECT_EQ(two[1], nullptr);

  // The data must lie inside the archive: a cut archive gives null for the entry that left it.
  EXPECT_EQ(BIGFILE_databyname(archive, 32, "a"), archive + 30);
  // "a" ends at 31 and fits in 32 bytes; "bb" covers 31 and 32, so it needs an archive of 33.
  EXPECT_EQ(BIGFILE_databyname(archive, 32, "bb"), nullptr);
  // "bb" needs three bytes with its terminator. A name that does not fit is refused whole, not
  // cut.
  char small[2];
  EXPECT_EQ(BIGFILE_namebyindex(archive, length, 1, small, sizeof small), nullptr) << "no room";
  EXPECT_STREQ(small, "");
}

// A width of 6 takes the first six bytes as one number. A width of 9 gives 0, unlike
// ReadBigEndianOfWidth, which keeps the low 64 bits.
TEST(BigfileLookUps, WideNumbersReadBigEndian) {
  const uint8_t bytes[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x55};
  const struct {
    int32_t width;
    uint64_t expected;
  } cases[] = {{0, 0}, {1, 0x01}, {4, 0x01234567}, {6, 0x0123456789AB}, {8, 0x0123456789ABCDEF}, {9, 0}};
  for (const auto& c : cases) EXPECT_EQ(BIGFILE_readbe64(bytes, c.width), c.expected) << c.width;
}

}  // namespace
}  // namespace bigfile_archive_test
