/*
 * Drives the host file layer against real files: a test writes files under a TemporaryDataRoot,
 * works on them through integer handles and HOSTFILE_ calls, then reads them back from disk to
 * compare. Calls report success by their return value and leave a code for HOSTFILE_geterror,
 * which has to be read before a later call replaces it. Some tests expect exact handle values, or
 * count the opens that fit, and so rely on starting with an empty record table. The later groups
 * cover path helpers, the working directory and the configuration block, which is shared state and
 * is therefore saved first and put back at the end.
 */
#include "platform/host_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "file_test_data.h"
#include "run_in_child.h"
#include "support/data_root.h"

namespace {

// Host files of a temporary data root; the table comes with the file system.
class HostFileTest : public testing::Test {
 protected:
  // A helper that returns a value cannot use ASSERT, so a failed open is reported and the test
  // goes on with whatever handle the call left.
  int32_t Open(const char* name, uint32_t mode) {
    int32_t handle = 0;
    EXPECT_TRUE(HOSTFILE_open(name, mode, &handle, false)) << name << " " << HOSTFILE_geterror();
    return handle;
  }

  // GoogleTest builds a new fixture for each test, so names can be used again from test to test
  // without meeting older files.
  TemporaryDataRoot root_;
};

// A handle is the bitwise complement of its record's index: record 0 gives ~0 = -1 and record 1
// gives ~1 = -2. Zero can thus stand for no handle.
TEST_F(HostFileTest, HandlesAreComplementsOfRecordsAndInvalidOnesFail) {
  root_.Write("a.bin", "abc");
  const int32_t first = Open("a.bin", kHostModeReadOnly);
  // The other spelling finds the same file, and a second open takes a record of its own instead of
  // sharing the first.
  const int32_t second = Open("A.BIN", kHostModeReadOnly);
  EXPECT_EQ(first, -1);
  EXPECT_EQ(second, -2);
  EXPECT_EQ(FILE_handledevice(first), 3u) << "data files use the device of drive C";
  EXPECT_FALSE(FILE_ismemoryhandle(first));
  EXPECT_TRUE(HOSTFILE_close(first));
  EXPECT_EQ(Open("a.bin", kHostModeReadOnly), -1) << "a freed record is taken again";

  char byte;
  // 0 and 5 are not negative and so are the complement of no index; first - 100 is -101, the
  // complement of index 100, beyond a table of 64; INT32_MIN is the complement of INT32_MAX.
  for (int32_t bad : {0, 5, first - 100, kQueueTrackHandleFirst, INT32_MIN}) {
    // Cleared on each turn, so that the code seen after the read was set by that read and not left
    // by the previous one.
    HOSTFILE_seterror(0);
    EXPECT_EQ(HOSTFILE_read(bad, &byte, 1, false), 0u);
    EXPECT_EQ(HOSTFILE_geterror(), kHostErrorInvalidHandle) << bad;
    EXPECT_FALSE(HOSTFILE_close(bad));
  }
}

// Create alone demands a new file, truncate alone an existing one, and the two together accept
// either.
TEST_F(HostFileTest, OpenModesCreateTruncateOrRefuse) {
  root_.Write("old.txt", "old contents");
  int32_t handle = 0;
  // Create only when new.
  EXPECT_FALSE(HOSTFILE_open("OLD.TXT", kHostModeCreate, &handle, false));
  // Names are compared without regard to case, so OLD.TXT counts as existing although the disk has
  // old.txt. Failures of the host come through as errno values.
  EXPECT_EQ(HOSTFILE_geterror(), static_cast<uint32_t>(EEXIST));
  handle = Open("fresh.txt", kHostModeCreate);
  EXPECT_EQ(HOSTFILE_write(handle, "new", 3), 3u);
  HOSTFILE_close(handle);
  EXPECT_EQ(root_.Read("fresh.txt"), "new");
  // Truncate an existing file, and a missing one is no file to truncate.
  handle = Open("old.txt", kHostModeTruncate);
  HOSTFILE_close(handle);
  EXPECT_EQ(root_.Read("old.txt"), "");
  EXPECT_FALSE(HOSTFILE_open("nothing.txt", kHostModeTruncate, &handle, false));
  // Create or replace, in the spelling already on disk.
  root_.Write("Case.txt", "x");
  handle = Open("CASE.TXT", kHostModeCreate | kHostModeTruncate);
  HOSTFILE_write(handle, "replaced", 8);
  HOSTFILE_close(handle);
  EXPECT_EQ(root_.Read("Case.txt"), "replaced");
  // Where the file system tells case apart, the two spellings could be two files; this shows that
  // the open replaced the one present and added none.
  EXPECT_FALSE(root_.Exists("CASE.TXT"));
  // A read-only file cannot be truncated, nor written.
  EXPECT_FALSE(HOSTFILE_open("Case.txt", kHostModeReadOnly | kHostModeTruncate, &handle, false));
  handle = Open("Case.txt", kHostModeReadOnly);
  EXPECT_EQ(HOSTFILE_write(handle, "z", 1), 0u);
  // A count of 0 does not by itself tell a refusal from an empty transfer, so a caller has to look
  // at the error as well.
  EXPECT_NE(HOSTFILE_geterror(), 0u);
  HOSTFILE_close(handle);
  // Folders and names outside the root are no files.
  EXPECT_FALSE(HOSTFILE_open(".", kHostModeReadOnly, &handle, false));
  EXPECT_EQ(HOSTFILE_geterror(), static_cast<uint32_t>(EISDIR));
  EXPECT_FALSE(HOSTFILE_open("../x", kHostModeCreate | kHostModeTruncate, &handle, false));
  EXPECT_EQ(HOSTFILE_geterror(), static_cast<uint32_t>(EACCES));
  // The variable still held the value of the read-only handle closed above, so a zero here shows
  // that a refused open overwrites it.
  EXPECT_EQ(handle, 0);
}

// The leading separator does not mean the root of the host's file system: \data\x.bin is
// data/x.bin under the data root, with either kind of separator.
TEST_F(HostFileTest, ANameBeginningWithASeparatorIsOpenedRelativeToTheRoot) {
  root_.Write("data/x.bin", "x");
  const int32_t handle = Open("\\data\\x.bin", kHostModeReadOnly);
  EXPECT_TRUE(HOSTFILE_close(handle));
}

// From position 15000 of 30000 bytes, a request for 20000 can give 15000. Both modes in the loop
// must agree on the count, the bytes and the position afterwards.
TEST_F(HostFileTest, ReadsAreClippedAtTheSizeUnlessModeSixtyFour) {
  const std::string bytes = Pattern(30000);
  root_.Write("f.bin", bytes);
  std::vector<char> buffer(20000);
  for (uint32_t mode : {kHostModeReadOnly, kHostModeReadOnly | kHostModeNoCache}) {
    const int32_t handle = Open("f.bin", mode);
    ASSERT_TRUE(HOSTFILE_seek(handle, 15000));
    EXPECT_EQ(HOSTFILE_read(handle, buffer.data(), 20000, false), 15000u) << mode;
    EXPECT_EQ(std::string(buffer.data(), 15000), bytes.substr(15000));
    EXPECT_EQ(HOSTFILE_tell(handle), 30000);
    EXPECT_EQ(HOSTFILE_read(handle, buffer.data(), 10, false), 0u) << "at the end";
    // Reading at the end is no failure: zero bytes come with error 0, which sets it apart from a
    // read on a bad handle.
    EXPECT_EQ(HOSTFILE_geterror(), 0u);
    HOSTFILE_close(handle);
  }
  const int32_t handle = Open("f.bin", kHostModeReadOnly);
  // Seek and read in one call: the handle was just opened, yet the five bytes come from offset
  // 100.
  EXPECT_EQ(HOSTFILE_seekread(handle, buffer.data(), 100, 5, false), 5u);
  EXPECT_EQ(std::string(buffer.data(), 5), bytes.substr(100, 5));
  HOSTFILE_close(handle);
}

TEST_F(HostFileTest, SeeksClampToTheFileAndWritesGrowIt) {
  const int32_t handle = Open("grow.bin", kHostModeCreate | kHostModeTruncate);
  EXPECT_EQ(HOSTFILE_write(handle, Pattern(20000).data(), 20000), 20000u);
  uint32_t mode = 0;
  uint32_t size = 0;
  ASSERT_TRUE(HOSTFILE_getsize(handle, &mode, &size));
  EXPECT_EQ(size, 20000u);
  EXPECT_EQ(mode, kHostModeCreate | kHostModeTruncate);
  // A seek outside the file still returns true and stops at the nearer end, -5 at 0 and 1000000 at
  // 20000. A caller that needs the exact position must ask for it with HOSTFILE_tell.
  EXPECT_TRUE(HOSTFILE_seek(handle, -5));
  EXPECT_EQ(HOSTFILE_tell(handle), 0);
  EXPECT_TRUE(HOSTFILE_seek(handle, 1'000'000));
  EXPECT_EQ(HOSTFILE_tell(handle), 20000);
  // Set end cuts at the end of the last transfer, then moves to the position given.
  ASSERT_TRUE(HOSTFILE_seek(handle, 100));
  // The three bytes fill offsets 100 to 102, so the transfer ends at 103 and that becomes the
  // length. The 50 passed below is just the next position, not a length.
  EXPECT_EQ(HOSTFILE_write(handle, "abc", 3), 3u);
  EXPECT_TRUE(HOSTFILE_setend(handle, 50));
  // A null pointer leaves out a value that the caller does not want, here the mode and further
  // down the size.
  HOSTFILE_getsize(handle, nullptr, &size);
  EXPECT_EQ(size, 103u);
  EXPECT_EQ(HOSTFILE_tell(handle), 50);
  HOSTFILE_close(handle);
  EXPECT_EQ(root_.Read("grow.bin").size(), 103u);
}

TEST_F(HostFileTest, MemoryFilesReadTheirRangeCutWritesAndRefuseSetEnd) {
  std::string memory = "0123456789";
  int32_t handle = 0;
  // The handle works on the caller's bytes in place: offset 2 and size 6 make positions 0 to 5 the
  // digits 2 to 7. The memory has to stay valid until the handle is closed.
  ASSERT_TRUE(HOSTFILE_openmemory(reinterpret_cast<uint8_t*>(memory.data()) + 2, 6, 7, &handle));
  EXPECT_TRUE(FILE_ismemoryhandle(handle));
  EXPECT_EQ(FILE_handledevice(handle), 7u);
  char buffer[16] = {};
  // The request for 16 gives 6; the zeros the buffer started with end the text for the comparison
  // below.
  EXPECT_EQ(HOSTFILE_read(handle, buffer, sizeof buffer, false), 6u);
  EXPECT_STREQ(buffer, "234567");
  ASSERT_TRUE(HOSTFILE_seek(handle, 4));
  // Two bytes are left between position 4 and size 6, so "ab" lands on the digits 6 and 7, while 8
  // and 9, outside the range, keep their values.
  EXPECT_EQ(HOSTFILE_write(handle, "abcdef", 6), 2u) << "cut at the size";
  EXPECT_EQ(memory, "012345ab89");
  EXPECT_FALSE(HOSTFILE_setend(handle, 0));
  uint32_t mode = 0;
  HOSTFILE_getsize(handle, &mode, nullptr);
  EXPECT_EQ(mode, kHostModeMap);
  EXPECT_TRUE(HOSTFILE_close(handle));
}

TEST_F(HostFileTest, MappedFilesAndTheirViewsStayMappedUntilTheLastIsClosed) {
  const std::string bytes = Pattern(10000);
  root_.Write("archive.big", bytes);
  int32_t archive = Open("archive.big", kHostModeReadOnly | kHostModeMap);
  uint8_t* base = HOSTFILE_mappedbase(archive);
  // Fatal, because the comparison below would read through a null pointer.
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(std::memcmp(base, bytes.data(), bytes.size()), 0);
  int32_t view = 0;
  // Passing the archive's handle last ties the view to its mapping, so the mapping has to outlast
  // the archive's own close. The view covers 50 bytes from offset 1000.
  ASSERT_TRUE(HOSTFILE_openmemory(base + 1000, 50, 3, &view, archive));
  // A view of a read-only mapping refuses writes rather than faulting on them.
  EXPECT_EQ(HOSTFILE_write(view, "x", 1), 0u);
  EXPECT_EQ(HOSTFILE_write(archive, "x", 1), 0u);
  // If this close unmapped the file at once, the read from the view below would touch addresses
  // that are no longer mapped.
  EXPECT_TRUE(HOSTFILE_close(archive));
  char buffer[50];
  EXPECT_EQ(HOSTFILE_read(view, buffer, sizeof buffer, false), 50u) << "the view outlives the close";
  EXPECT_EQ(std::string(buffer, 50), bytes.substr(1000, 50));
  EXPECT_TRUE(HOSTFILE_close(view));
  EXPECT_EQ(Open("archive.big", kHostModeReadOnly), archive) << "both records are free again";

  // An empty file cannot be mapped: the handle comes back without the mapping.
  root_.Write("empty.big", "");
  int32_t empty = 0;
  EXPECT_FALSE(HOSTFILE_open("empty.big", kHostModeReadOnly | kHostModeMap, &empty, false));
  // Unlike the refused opens above, this false return leaves an open record behind. The caller has
  // to look at the handle too, and close it, or the record stays taken.
  ASSERT_NE(empty, 0);
  uint32_t mode = 0;
  HOSTFILE_getsize(empty, &mode, nullptr);
  EXPECT_EQ(mode & kHostModeMap, 0u);
  EXPECT_TRUE(HOSTFILE_close(empty));
}

TEST_F(HostFileTest, AReadWriteMappingWritesThroughToTheFile) {
  root_.Write("rw.bin", "aaaa");
  // Map without the read-only bit gives a writable mapping. From position 1 of 4 bytes, three of
  // the six fit, so "aaaa" becomes "abbb" and the length stays 4.
  const int32_t handle = Open("rw.bin", kHostModeMap);
  ASSERT_TRUE(HOSTFILE_seek(handle, 1));
  EXPECT_EQ(HOSTFILE_write(handle, "bbbbbb", 6), 3u);
  EXPECT_FALSE(HOSTFILE_setend(handle, 0)) << "a mapped file keeps its length";
  HOSTFILE_close(handle);
  EXPECT_EQ(root_.Read("rw.bin"), "abbb");
}

TEST_F(HostFileTest, AFullTableRefusesTheOpenWithoutTouchingRecordsBeyondIt) {
  root_.Write("f", "1");
  std::vector<int32_t> handles;
  int32_t handle = 0;
  while (HOSTFILE_open("f", kHostModeReadOnly, &handle, false)) handles.push_back(handle);
  EXPECT_EQ(handles.size(), 64u);
  // The open that ended the loop set this code: 64 records were taken and the 65th was refused.
  EXPECT_EQ(HOSTFILE_geterror(), static_cast<uint32_t>(EMFILE));
  EXPECT_EQ(handle, 0);
  uint8_t byte = 0;
  // Memory files take records from the same table, so they are refused as well when it is full.
  EXPECT_FALSE(HOSTFILE_openmemory(&byte, 1, 0, &handle));
  for (int32_t open : handles) EXPECT_TRUE(HOSTFILE_close(open));
}

TEST_F(HostFileTest, CancellingAReadStopsItAfterItsPresentChunk) {
  // The 64 MiB make the read last many chunks, which gives the other thread time to cancel it part
  // of the way through.
  std::vector<uint8_t> memory(64u << 20, 1);
  std::vector<uint8_t> buffer(memory.size());
  int32_t handle = 0;
  ASSERT_TRUE(HOSTFILE_openmemory(memory.data(), static_cast<int32_t>(memory.size()), 0, &handle));
  // Ends the other thread's loop should the read finish before a cancel takes effect; without it
  // that thread could spin on and the join would never return.
  std::atomic<bool> reading{true};
  std::thread canceller([&] {
    while (reading && HOSTFILE_cancel(handle) == 0) std::this_thread::yield();
  });
  const uint32_t read = HOSTFILE_read(handle, buffer.data(), static_cast<uint32_t>(buffer.size()), false);
  reading = false;
  canceller.join();
  EXPECT_LT(read, buffer.size());
  // The chunk in progress is completed before the read stops. The count and the position then
  // agree, so a caller could carry on from there.
  EXPECT_EQ(read % kHostChunkSize, 0u) << "whole chunks only";
  EXPECT_EQ(HOSTFILE_tell(handle), static_cast<int32_t>(read));
  HOSTFILE_close(handle);
}

// The first name given to HOSTFILE_replace is the source and the second the target. The result
// keeps the target's spelling on disk, Ban.txt, and the source is gone because it took that place.
TEST_F(HostFileTest, DeleteAndReplaceFindTheirFilesRegardlessOfCase) {
  root_.Write("Saves/Ban.txt", "old");
  root_.Write("Saves/ban.txt.tmp", "new");
  EXPECT_TRUE(HOSTFILE_replace("SAVES/BAN.TXT.TMP", "saves\\BAN.TXT"));
  EXPECT_EQ(root_.Read("Saves/Ban.txt"), "new");
  EXPECT_FALSE(root_.Exists("Saves/ban.txt.tmp"));
  EXPECT_TRUE(HOSTFILE_delete("SAVES\\BAN.TXT"));
  EXPECT_FALSE(root_.Exists("Saves/Ban.txt"));
  EXPECT_FALSE(HOSTFILE_delete("saves/ban.txt"));
  EXPECT_EQ(HOSTFILE_geterror(), static_cast<uint32_t>(ENOENT));
  EXPECT_FALSE(HOSTFILE_delete("saves")) << "a folder";
  EXPECT_TRUE(root_.Exists("Saves"));
}

// The disk cache's copies end this way: as the safe file writer's commit, the mode of the
// file replaced stays, and a temporary that cannot take the name's place goes.
TEST_F(HostFileTest, AReplaceKeepsTheOldModeAndAFailedOneLeavesNoTemporary) {
  root_.Write("Saves/Ban.txt", "old");
  // Under the common umask of 022 a new file would get 0644, so finding 0640 afterwards shows that
  // the mode was carried over from the old file.
  ASSERT_EQ(chmod(root_.PathOf("Saves/Ban.txt").c_str(), 0640), 0);
  root_.Write("Saves/ban.txt.tmp", "new");
  EXPECT_TRUE(HOSTFILE_replace("saves/ban.txt.tmp", "SAVES/BAN.TXT"));
  EXPECT_EQ(root_.Read("Saves/Ban.txt"), "new");
  struct stat info {};
  ASSERT_EQ(stat(root_.PathOf("Saves/Ban.txt").c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions with the setuid, setgid and sticky
  // bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  const struct {
    const char* what;
    const char* target;
    uint32_t error;
  } failures[] = {{"a folder in the way", "saves", EISDIR},
                  {"no such folder", "gone/ban.txt", ENOENT},
                  {"outside the data root", "../ban.txt", EACCES}};
  for (const auto& c : failures) {
    // Written again on each turn, because the failed replace is expected to remove it.
    root_.Write("Saves/ban.txt.tmp", "newer");
    EXPECT_FALSE(HOSTFILE_replace("saves/ban.txt.tmp", c.target)) << c.what;
    EXPECT_EQ(HOSTFILE_geterror(), c.error) << c.what;
    EXPECT_FALSE(root_.Exists("Saves/ban.txt.tmp")) << c.what;
    EXPECT_EQ(root_.Read("Saves/Ban.txt"), "new") << c.what;
  }
}

// A '|' gives 0 for both the letter and the device, even after a drive as in d:\x|y. Otherwise a
// path without a drive, or a null one, counts as drive C. The device is the letter's place in the
// alphabet, C = 3 and Z = 26.
TEST(HostFilePaths, DriveLettersDevicesAndVolumeRoots) {
  EXPECT_EQ(HOSTFILE_driveletter("archive|file"), 0);
  EXPECT_EQ(HOSTFILE_driveletter("d:\\x|y"), 0);
  EXPECT_EQ(HOSTFILE_driveletter("data\\game.xml"), 'C');
  EXPECT_EQ(HOSTFILE_driveletter(nullptr), 'C');
  EXPECT_EQ(HOSTFILE_driveletter("d:\\x"), 'D');
  EXPECT_EQ(HOSTFILE_drivedevice("data\\game.xml"), 3u);
  EXPECT_EQ(HOSTFILE_drivedevice("z:x"), 26u);
  EXPECT_EQ(HOSTFILE_drivedevice("a|b"), 0u);
  EXPECT_TRUE(HOSTFILE_isseparator('/'));
  EXPECT_TRUE(HOSTFILE_isseparator('\\'));
  EXPECT_FALSE(HOSTFILE_isseparator(':'));

  // The root runs through the first separator after a drive, or through the one after the share
  // for a network path. A share with nothing behind it, or a relative path, comes back whole.
  const std::pair<const char*, const char*> roots[] = {
      {"C:\\games\\agfx\\data", "C:\\"},
      {"\\\\server\\share\\folder\\file", "\\\\server\\share\\"},
      {"//server/share", "//server/share"},
      {"/home/agfx", "/"},
      {"relative", "relative"},
  };
  for (const auto& [path, root] : roots) {
    char out[260];
    HOSTFILE_volumeroot(path, out);
    EXPECT_STREQ(out, root) << path;
  }
  // The call is given no buffer size. 400 characters are cut to 259, which with the terminator
  // fill the 260 bytes exactly.
  const std::string longPath(400, 'x');
  char out[260];
  HOSTFILE_volumeroot(longPath.c_str(), out);
  EXPECT_EQ(std::strlen(out), 259u);
}

TEST(HostFilePaths, FullPathsTakeTheSpellingOnDiskUnderTheRoot) {
  TemporaryDataRoot root;
  root.Write("Data/Game.xml", "");
  char out[260];
  EXPECT_TRUE(HOSTFILE_fullpath("DATA\\GAME.XML", out, sizeof out));
  EXPECT_EQ(std::string(out), root.path() + "/Data/Game.xml");
  // Parts found on disk take its spelling, so data becomes Data; from the first missing part on,
  // the caller's spelling stays, with the separators turned.
  EXPECT_TRUE(HOSTFILE_fullpath("data\\new\\File", out, sizeof out));
  EXPECT_EQ(std::string(out), root.path() + "/Data/new/File");
  EXPECT_FALSE(HOSTFILE_fullpath("..\\outside", out, sizeof out));
  // After a failure the buffer holds the text as it was given, so just the return value tells that
  // it is no full path.
  EXPECT_STREQ(out, "..\\outside");
  // The root's path with the name does not fit in 8 bytes, but the name alone does, and that is
  // what comes back.
  char tiny[8];
  EXPECT_FALSE(HOSTFILE_fullpath("data", tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "data");
}

TEST(HostFileDirectory, SetAndGetTheWorkingDirectory) {
  TemporaryDataRoot root;
  root.Write("Sub/x", "");
  setdirectory("Sub");
  char directory[kDirectoryBufferSize];
  getdirectory(directory);
  EXPECT_EQ(std::string(directory), root.path() + "/Sub");
  setdirectory(root.path().c_str());

  // A failing setdirectory ends the process with code 1, so it runs in a child; here it would end
  // the whole test program.
  const ChildResult failed = RunInChild([] { setdirectory("/nonexistent/agfx"); });
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_NE(failed.out.find("ERROR: setdirectory - FAILED ON '/nonexistent/agfx'\n"), std::string::npos)
      << failed.out;
}

TEST(HostFileConfig, TheBlockKeepsItsOwnCopiesOfItsTexts) {
  FileLayerConfig saved{};
  // The size has to be filled in before the call, since HOSTFILE_getconfig writes no further than
  // it says.
  saved.size = sizeof saved;
  HOSTFILE_getconfig(&saved);

  // A writable array, so that a change made in place would show in the comparison below.
  char cache[] = "d:\\cache";
  FileLayerConfig config{};
  config.size = sizeof config;
  config.cacheDirectory = cache;
  config.installDirectory = "e:\\install";
  config.maxCacheSize = 5;
  HOSTFILE_setconfig(&config);
  EXPECT_STREQ(cache, "d:\\cache") << "the caller's text is not changed";
  // The stored copy has its drive letter in upper case and a backslash added at the end; the
  // install directory gets the upper case alone.
  EXPECT_STREQ(HOSTFILE_config().cacheDirectory, "D:\\cache\\");
  EXPECT_STREQ(HOSTFILE_config().installDirectory, "E:\\install");
  EXPECT_NE(HOSTFILE_config().allocate, nullptr) << "missing hooks are the runtime's";

  // A block of only the first words clears the rest.
  FileLayerConfig small{};
  small.size = offsetof(FileLayerConfig, cacheDirectory);
  HOSTFILE_setconfig(&small);
  EXPECT_EQ(HOSTFILE_config().cacheDirectory, nullptr);
  EXPECT_EQ(HOSTFILE_config().maxCacheSize, 0u);

  FileLayerConfig out{};
  out.size = offsetof(FileLayerConfig, cacheDirectory);
  out.maxCacheSize = 77;
  HOSTFILE_getconfig(&out);
  EXPECT_EQ(out.maxCacheSize, 77u) << "beyond the caller's size nothing is written";
  EXPECT_EQ(out.size, offsetof(FileLayerConfig, cacheDirectory));

  // A larger block of a later layout: what follows the known words is cleared.
  struct LargerBlock {
    FileLayerConfig config;
    uint64_t later[3];
  } larger{};
  // 56 known bytes and three words of 8 make 80. The call fills the first part, zeroes the rest
  // and leaves the caller's size as it was.
  larger.config.size = sizeof larger;
  for (uint64_t& word : larger.later) word = 0x5555555555555555u;
  HOSTFILE_getconfig(&larger.config);
  EXPECT_EQ(larger.config.size, sizeof larger);
  EXPECT_EQ(larger.config.allocate, HOSTFILE_config().allocate);
  for (uint64_t word : larger.later) EXPECT_EQ(word, 0u);
  HOSTFILE_setconfig(&saved);
}

// These hooks really allocate and free, because the accepted sizes below install them. They differ
// from the saved ones, so a hook taken from a refused block would show.
void* OtherAllocate(const char*, std::size_t size, uint32_t) { return std::malloc(size); }
void OtherFree(void* address) { std::free(address); }

// The 64-bit layout: size 0..3 (then padding to 8), the two hooks at 8 and 16, the cache
// directory at 24, its size at 32, the install directory at 40, the free-space word at 48.
TEST(HostFileConfig, BlockSizesThatEndInsideAFieldAreRefused) {
  static_assert(sizeof(FileLayerConfig) == 56, "the sizes below follow this layout");
  FileLayerConfig saved{};
  saved.size = sizeof saved;
  HOSTFILE_getconfig(&saved);

  char cache[] = "c:\\cache";
  FileLayerConfig known{};
  known.size = sizeof known;
  known.cacheDirectory = cache;
  known.maxCacheSize = 5;
  known.minimumFreeSpace = 9;

  struct SizeCase {
    uint32_t size;
    bool accepted;
  };
  // A size is accepted when it ends between fields, in the padding or beyond the known layout. 6
  // lies in the padding from 4 to 7, while 12 would cut the first hook and 44 the install
  // directory. 1 and 3 cut the size field itself.
  const SizeCase cases[] = {
      {0, true},   {1, false},  {3, false},  {4, true},   {6, true},   {8, true},
      {9, false},  {12, false}, {15, false}, {16, true},  {20, false}, {24, true},
      {25, false}, {31, false}, {32, true},  {36, false}, {40, true},  {44, false},
      {48, true},  {49, false}, {55, false}, {56, true},  {64, true},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.size);
    // Set again for each size, because an accepted block replaces these values and the checks
    // after a refusal compare with them.
    ASSERT_TRUE(HOSTFILE_setconfig(&known));
    // The caller's block of a later layout is larger; take it from a buffer of that size.
    alignas(FileLayerConfig) unsigned char block[64] = {};
    FileLayerConfig probe{};
    probe.size = c.size;
    probe.allocate = OtherAllocate;
    probe.release = OtherFree;
    probe.maxCacheSize = 77;
    std::memcpy(block, &probe, sizeof probe);

    testing::internal::CaptureStdout();
    const bool accepted = HOSTFILE_setconfig(reinterpret_cast<const FileLayerConfig*>(block));
    // Fetched before the expectations, since a failure message printed during the capture would
    // end up in this text.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(accepted, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(out, "");
      continue;
    }
    EXPECT_EQ(out, "HOSTFILE_setconfig - a block of " + std::to_string(c.size) +
                       " bytes ends inside a field; refused\n");
    // Nothing of the refused block was taken.
    EXPECT_EQ(HOSTFILE_config().maxCacheSize, 5u);
    EXPECT_EQ(HOSTFILE_config().minimumFreeSpace, 9);
    EXPECT_STREQ(HOSTFILE_config().cacheDirectory, "C:\\cache\\");
    EXPECT_EQ(HOSTFILE_config().allocate, saved.allocate);
    EXPECT_EQ(HOSTFILE_config().release, saved.release);
  }
  HOSTFILE_setconfig(&saved);
}

}  // namespace
