/*
 * Checks whole-file loads, loads into a caller's buffer, load lists, archive tables of contents
 * and saves against real files in a temporary data root. The fixture installs an allocation hook
 * that logs each request under a mutex, and tests read that log back by tag to see what size and
 * flags a load asked for. Set-up must clear the log and the refusal flags first, since both are
 * globals that outlive a test. Tests that end the process, limit it or need two of them fork
 * children, after shutting the parent's file system down; each child sets up its own and reports
 * through its exit code or output.
 */
#include "platform/file_load.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bigfile.h"
#include "platform/exit_callbacks.h"
#include "platform/file_blocking.h"
#include "file_test_data.h"
#include "run_in_child.h"
#include "support/data_root.h"

namespace {

// The allocation hook of these tests: records each request, and refuses those with the flags
// asked for.
struct Allocation {
  // Holds the name given to the load, spelled as the caller spelled it; a null tag is stored as an
  // empty string.
  std::string tag;
  std::size_t size;
  uint32_t flags;
};
// Guards the log, because loads on several threads reach the hook at once.
std::mutex gAllocationsMutex;
std::vector<Allocation> gAllocations;
// Zero refuses nothing. Any other value refuses the requests whose flags equal it exactly; it is
// not tested bit by bit, so 0x4000 does not refuse 0x4040.
uint32_t gRefusedFlags = 0;
constexpr uint32_t kRefuse = 0x4000;

// Logs the request before deciding on it, so a refused one is in the log as well. A size of 0
// becomes 1 because malloc(0) may return null, which a load could not tell from a refusal; the
// empty-file test needs a buffer here.
void* RecordingAllocate(const char* tag, std::size_t size, uint32_t flags) {
  std::lock_guard<std::mutex> lock(gAllocationsMutex);
  gAllocations.push_back({tag ? tag : "", size, flags});
  if (gRefusedFlags != 0 && flags == gRefusedFlags) return nullptr;
  return std::malloc(size ? size : 1);
}

// Owns the data root and the hooks for one test. TearDown runs before root_ is destroyed, so the
// hooks are already taken out by then.
class FileLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> lock(gAllocationsMutex);
    gAllocations.clear();
    gRefusedFlags = 0;
    // The two hooks go in as a pair: what the hook takes from malloc has to go back through free.
    FILESYS_sethooks(RecordingAllocate, std::free);
  }
  void TearDown() override { FILESYS_sethooks(nullptr, nullptr); }

  // The allocations whose tag is the name.
  std::vector<Allocation> AllocationsFor(const std::string& name) {
    // Returns copies, so the caller can look at them after the lock is gone. Tags compare exactly,
    // with case and slashes: a load of "data\\level.str" is not found under "Data/Level.str".
    std::lock_guard<std::mutex> lock(gAllocationsMutex);
    std::vector<Allocation> found;
    for (const Allocation& allocation : gAllocations) {
      if (allocation.tag == name) found.push_back(allocation);
    }
    return found;
  }

  TemporaryDataRoot root_;
};

// The names differ from the file on disk in case and in the kind of slash, so each load here also
// goes through the name lookup.
TEST_F(FileLoadTest, LoadsGiveTheWholeFileInANewBuffer) {
  const std::string bytes = Pattern(20000);
  root_.Write("Data/Level.str", bytes);
  uint32_t size = 0;
  char* loaded = static_cast<char*>(FILE_loadsize("data\\level.str", &size, 0x300));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(size, 20000u);
  EXPECT_EQ(std::string(loaded, size), bytes);
  HOSTFILE_free(loaded);
  const std::vector<Allocation> allocations = AllocationsFor("data\\level.str");
  // back() on an empty vector is undefined, so the test has to stop here if the hook was never
  // asked.
  ASSERT_FALSE(allocations.empty());
  EXPECT_EQ(allocations.back().size, 20000u);
  EXPECT_EQ(allocations.back().flags, 0x300u) << "the caller's flags go to the hook";

  loaded = static_cast<char*>(FILE_load("DATA/LEVEL.STR", 0));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(std::memcmp(loaded, bytes.data(), bytes.size()), 0);
  HOSTFILE_free(loaded);

  root_.Write("empty.bin", "");
  loaded = static_cast<char*>(FILE_loadsizequiet("empty.bin", &size, 0));
  EXPECT_NE(loaded, nullptr) << "an empty file loads as an empty buffer";
  EXPECT_EQ(size, 0u);
  HOSTFILE_free(loaded);
  EXPECT_EQ(FILE_getsize("data/level.str"), 20000u);
  EXPECT_EQ(FILE_getsize("missing"), 0u);
}

// 3000 bytes need two blocks of 2048, so the request is for 4096, while the reported size stays
// 3000. Callers can therefore still find the end of the data.
TEST_F(FileLoadTest, FlagBitSixRoundsTheBufferUpTo2048Bytes) {
  const std::string bytes = Pattern(3000);
  root_.Write("r.bin", bytes);
  uint32_t size = 0;
  char* loaded = static_cast<char*>(FILE_loadsize("r.bin", &size, kFileLoadRounded));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(size, 3000u);
  EXPECT_EQ(AllocationsFor("r.bin").back().size, 4096u);
  EXPECT_EQ(std::string(loaded, 3000), bytes);
  HOSTFILE_free(loaded);
}

// Covers three ways to fail, a missing file, a refused allocation and a name that leaves the root,
// and expects null with nothing printed for each of them.
TEST_F(FileLoadTest, QuietLoadsFailSilently) {
  root_.Write("present.bin", "x");
  gRefusedFlags = kRefuse;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Starts at 5 so that the 0 expected below can only come from the failed load.
  uint32_t size = 5;
  EXPECT_EQ(FILE_loadquiet("missing.bin", 0), nullptr);
  EXPECT_EQ(FILE_loadsizequiet("missing.bin", &size, 0), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(FILE_loadquiet("present.bin", kRefuse), nullptr) << "no memory for it";
  EXPECT_EQ(FILE_loadquiet("..\\outside.bin", 0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A whole-file load trusts the reported size and fails when fewer bytes arrive, whereas
// FILE_loadinto takes the end of the file as an ordinary stop and returns what it got.
TEST_F(FileLoadTest, AShortReadIsAFailure) {
  // The kernel reports 4096 bytes for this file and delivers a few.
  const char* source = "/sys/devices/system/cpu/online";
  if (access(source, R_OK) != 0) GTEST_SKIP() << "no " << source;
  // The link puts the kernel's file inside the data root, where names are looked up.
  ASSERT_EQ(symlink(source, root_.PathOf("short").c_str()), 0);
  ASSERT_EQ(FILE_getsize("short"), 4096u);
  uint32_t size = 5;
  EXPECT_EQ(FILE_loadsizequiet("short", &size, 0), nullptr);
  EXPECT_EQ(size, 0u);
  char buffer[100];
  EXPECT_GT(FILE_loadinto("short", buffer, sizeof buffer), 0u) << "the end of a file is no failure";
}

// The return value is the byte count, so 0 stands for a missing file, a null buffer, and a
// capacity of zero or less alike.
TEST_F(FileLoadTest, LoadIntoReadsUpToTheCapacityAndRefusesNone) {
  root_.Write("ten.bin", "0123456789");
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(FILE_loadinto("ten.bin", buffer, 0), 0u);
  EXPECT_EQ(FILE_loadinto("ten.bin", buffer, -1), 0u);
  EXPECT_EQ(buffer[0], '#') << "nothing written without a capacity";
  EXPECT_EQ(FILE_loadinto("ten.bin", buffer, 4), 4u);
  // Five characters are compared after a read of four: the '#' left at index 4 shows that nothing
  // was written past the capacity.
  EXPECT_EQ(std::string(buffer, 5), "0123#");
  EXPECT_EQ(FILE_loadinto("ten.bin", buffer, sizeof buffer), 10u);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_EQ(FILE_loadinto("missing.bin", buffer, sizeof buffer), 0u);
  EXPECT_EQ(FILE_loadinto("ten.bin", nullptr, 10), 0u);
}

// A failure in the middle does not stop the list: its slot is null, the later names still load,
// and the result is false. The caller owns the buffers that did load, even then. A list of no
// names also gives false.
TEST_F(FileLoadTest, ALoadListLoadsWhatItCanAndSaysWhetherAllLoaded) {
  root_.Write("a", "aa");
  root_.Write("b", "bbb");
  const char* names[] = {"a", "missing", "b"};
  void* results[3] = {};
  EXPECT_FALSE(FILE_loadlist(3, names, results, 0));
  ASSERT_NE(results[0], nullptr);
  EXPECT_EQ(results[1], nullptr);
  ASSERT_NE(results[2], nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(results[2]), 3), "bbb");
  HOSTFILE_free(results[0]);
  HOSTFILE_free(results[2]);
  const char* both[] = {"a", "b"};
  EXPECT_TRUE(FILE_loadlist(2, both, results, 0));
  HOSTFILE_free(results[0]);
  HOSTFILE_free(results[1]);
  EXPECT_FALSE(FILE_loadlist(0, both, results, 0));
}

TEST_F(FileLoadTest, BigfileTablesOfContents) {
  // Archives whose entries hold one byte each; only their tables matter here.
  auto archiveOf = [](const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : names) files.push_back({name, "d"});
    return MakeBigfile(files);
  };
  // A small archive comes in the first read.
  const std::string small = archiveOf({"one", "two"});
  root_.Write("small.big", small);
  auto* toc = static_cast<uint8_t*>(FILE_loadbigfiletoc("small.big", 0));
  ASSERT_NE(toc, nullptr);
  EXPECT_EQ(AllocationsFor("small.big").back().size, kBigfileTocFirstRead);
  // The entry is stored as "two", so the search has to ignore case.
  EXPECT_NE(BIGFILE_find(toc, BIGFILE_tocend(toc, 16), "TWO", 0, nullptr, nullptr), nullptr);
  HOSTFILE_free(toc);

  // A table larger than the first read is read in two parts.
  std::vector<std::string> names;
  // Entries take 22, 23 or 24 bytes by the digits in their number: 16 + 10 * 22 + 90 * 23 + 200 *
  // 24 = 7106 bytes of table.
  for (int i = 0; i < 300; ++i) names.push_back("folder\\entry" + std::to_string(i));
  const std::string large = archiveOf(names);
  const uint32_t tocEnd = BIGFILE_tocend(reinterpret_cast<const uint8_t*>(large.data()), 16);
  // Guards the test itself: if the first read ever grew past this table, the two-part path would
  // no longer be exercised.
  ASSERT_GT(tocEnd, kBigfileTocFirstRead);
  root_.Write("large.big", large);
  toc = static_cast<uint8_t*>(FILE_loadbigfiletoc("large.big", 0));
  ASSERT_NE(toc, nullptr);
  EXPECT_EQ(AllocationsFor("large.big").back().size, tocEnd);
  EXPECT_EQ(std::memcmp(toc, large.data(), tocEnd), 0);
  EXPECT_NE(BIGFILE_find(toc, tocEnd, "folder\\entry299", 0, nullptr, nullptr), nullptr);
  HOSTFILE_free(toc);

  // Headers whose table lies past the file, and files that are no archives.
  std::string beyond = large.substr(0, 5000);
  root_.Write("beyond.big", beyond);
  std::string huge = small;
  // Byte 12 is the top byte of the big-endian table end, so 40 (0x00000028) becomes 0x7f000028.
  huge[12] = '\x7f';  // a table end of nearly 2 GB
  root_.Write("huge.big", huge);
  std::string cut = small.substr(0, 30);  // its table ends at 40
  root_.Write("cut.big", cut);
  root_.Write("plain.txt", std::string(3000, 'p'));
  root_.Write("tiny", "BI");
  for (const char* name : {"beyond.big", "huge.big", "cut.big", "plain.txt", "tiny", "missing.big"}) {
    EXPECT_EQ(FILE_loadbigfiletoc(name, 0), nullptr) << name;
    // A refused archive may have cost the first read's buffer, or none at all. A larger request
    // would mean that the header's number was used before it was compared with the file's size.
    for (const Allocation& allocation : AllocationsFor(name)) {
      EXPECT_LE(allocation.size, kBigfileTocFirstRead) << name << ": sized from the header unchecked";
    }
  }
}

// The new contents are shorter or longer than the old in turn, so leftover bytes or a cut would
// show. The name is matched to the existing file without regard to case, and no second file may
// appear beside it.
TEST_F(FileLoadTest, SavesReplaceTheFileWhole) {
  root_.Write("Saves/Ban.txt", "old contents that are longer");
  const std::string bytes = Pattern(30000);
  EXPECT_TRUE(FILE_save("saves\\BAN.TXT", bytes.data(), static_cast<uint32_t>(bytes.size())));
  EXPECT_EQ(root_.Read("Saves/Ban.txt"), bytes) << "the file on disk, whatever the case of the name";
  EXPECT_FALSE(root_.Exists("Saves/BAN.TXT"));
  EXPECT_FALSE(root_.Exists("Saves/BAN.TXT.tmp"));
  EXPECT_TRUE(FILE_save("new.txt", "", 0));
  EXPECT_TRUE(root_.Exists("new.txt"));
  EXPECT_EQ(root_.Read("new.txt"), "");
  EXPECT_TRUE(FILE_save("new.txt", "abc", 3));
  EXPECT_EQ(root_.Read("new.txt"), "abc");

  EXPECT_FALSE(FILE_save("saves", "x", 1)) << "a folder";
  EXPECT_FALSE(FILE_save("nofolder\\x.txt", "x", 1));
  EXPECT_FALSE(FILE_save("..\\x.txt", "x", 1));
  // Null data with a size fails before anything is created, as the next check on the folder shows.
  EXPECT_FALSE(FILE_save("y.txt", nullptr, 5));
  EXPECT_FALSE(root_.Exists("y.txt"));
  EXPECT_FALSE(FILE_save(nullptr, "x", 1));
}

// Keeps the permission, set-id and sticky bits and drops the file type. It uses EXPECT because
// gtest's ASSERT macros return without a value and do not compile in a function that returns one.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives no fixed order, so comparisons need the sort.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FileLoadTest, ASaveKeepsTheModeOfTheFileItReplaces) {
  const struct {
    const char* what;
    int oldMode;  // -1: no file before
    mode_t expected;
  } cases[] = {{"new file", -1, 0644}, {"private", 0600, 0600}, {"group writable", 0664, 0664},
               {"read only", 0444, 0444}};
  // The mode does not come from the process's mask either.
  const mode_t oldMask = umask(077);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root_.PathOf("Saves"));
    if (c.oldMode >= 0) {
      root_.Write("Saves/Ban.txt", "old contents that are longer");
      ASSERT_EQ(chmod(root_.PathOf("Saves/Ban.txt").c_str(), static_cast<mode_t>(c.oldMode)), 0);
    } else {
      std::filesystem::create_directory(root_.PathOf("Saves"));
    }
    // The second save replaces the file that the first one made, so the mode has to survive being
    // carried over more than once.
    for (const char* bytes : {"new", "again"}) {
      ASSERT_TRUE(FILE_save("saves\\Ban.txt", bytes, static_cast<uint32_t>(std::strlen(bytes))));
      EXPECT_EQ(root_.Read("Saves/Ban.txt"), bytes);
      EXPECT_EQ(ModeOf(root_.PathOf("Saves/Ban.txt")), c.expected);
    }
    EXPECT_EQ(NamesIn(root_.PathOf("Saves")), std::vector<std::string>{"Ban.txt"});
  }
  umask(oldMask);
}

// The children set the file system up for themselves: the parent's device threads are not
// forked with them.
TEST(FileSave, TwoProcessesSavingOneNameAtOnceEachReplaceTheFileWhole) {
  TemporaryDataRoot root;
  FILESYS_shutdown();
  root.Write("shared.txt", "old");
  constexpr int kProcesses = 2;
  constexpr int kRounds = 40;
  constexpr std::size_t kBytes = 64 * 1024;
  // Both start together when the parent closes the pipe.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int process = 0; process < kProcesses; ++process) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A child that hangs is killed by SIGALRM, and the parent then sees that it did not exit
      // normally.
      alarm(60);
      // The child's own copy of the write end has to go, or its read below would never see the end
      // of the pipe.
      close(start[1]);
      EXIT_callall();
      FILESYS_init(0, 1500, 0);
      char byte;
      (void)!read(start[0], &byte, 1);
      int failed = 0;
      for (int round = 0; round < kRounds; ++round) {
        // Each save's bytes are its own, so that a mix of two shows.
        const std::string bytes(kBytes, static_cast<char>('A' + process * kRounds + round));
        if (!FILE_save("shared.txt", bytes.data(), static_cast<uint32_t>(bytes.size()))) ++failed;
      }
      // Ends the child without destructors or atexit handlers, so its copies of the parent's
      // objects, root among them, are not torn down.
      _exit(failed == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(start[0]);
  close(start[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed: " << status;
  }
  const std::string saved = root.Read("shared.txt");
  ASSERT_EQ(saved.size(), kBytes);
  // Which save came last is open; the test only needs all 65536 bytes to equal the first.
  EXPECT_EQ(saved.find_first_not_of(saved[0]), std::string::npos) << "one save's bytes, whole";
  EXPECT_EQ(NamesIn(root.path()), std::vector<std::string>{"shared.txt"});
}

// The children set the file system up for themselves: the parent's device threads are not
// forked with them.
TEST(FileSave, TheOldFileSurvivesAFailedWrite) {
  TemporaryDataRoot root;
  FILESYS_shutdown();
  root.Write("keep.txt", "old");
  const ChildResult result = RunInChild([&] {
    alarm(20);
    EXIT_callall();
    FILESYS_init(0, 1500, 0);
    // Writing past this limit fails (EFBIG) instead of raising a signal.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{10000, 10000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string bytes(20000, 'n');
    const bool saved = FILE_save("keep.txt", bytes.data(), static_cast<uint32_t>(bytes.size()));
    // The child's memory is its own, so the result travels back to the parent as text.
    std::printf("saved=%d\n", saved);
  });
  EXPECT_EQ(result.out, "saved=0\n") << result.err;
  EXPECT_EQ(root.Read("keep.txt"), "old");
  EXPECT_FALSE(root.Exists("keep.txt.tmp"));
  EXPECT_EQ(NamesIn(root.path()), std::vector<std::string>{"keep.txt"}) << "no temporary left";
}

// Loads without "quiet" in their name print a message and exit instead of returning null, so each
// case needs a child of its own.
TEST(FileLoadFatal, TheReportingFormsEndTheProcess) {
  TemporaryDataRoot root;
  FILESYS_shutdown();
  root.Write("present.bin", "x");
  const struct {
    const char* name;
    uint32_t flags;
    const char* message;
  } cases[] = {
      {"missing.bin", 0, "ERROR: FILE_load - unable to open file missing.bin\n"},
      {"present.bin", kRefuse, "ERROR: FILE_load - unable to reserve memory for file present.bin\n"},
  };
  for (const auto& c : cases) {
    const ChildResult result = RunInChild([&] {
      alarm(20);
      EXIT_callall();
      FILESYS_init(0, 1500, 0);
      // Set in the child, so the parent's value stays as it was. The missing-file case passes
      // flags of 0 and is not touched by the refusal.
      gRefusedFlags = kRefuse;
      FILESYS_sethooks(RecordingAllocate, std::free);
      FILE_load(c.name, c.flags);
    });
    EXPECT_EQ(result.exitCode, kExitCodeFatalError) << c.name;
    EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
  }
}

// Each thread saves and reloads a file of its own, so any mismatch comes from state shared inside
// the file system or the hook, not from two writers of one name.
TEST_F(FileLoadTest, ThreadsLoadAndSaveAtOnce) {
  std::atomic<int> wrong{0};
  auto work = [&](int thread) {
    const std::string name = "file" + std::to_string(thread);
    for (int round = 0; round < 20; ++round) {
      // Sizes run from 1 byte (thread 0, round 0) to 22001 (thread 3, round 19) and grow by 1000 a
      // round, so contents left from the round before never match.
      const std::string bytes = Pattern(static_cast<std::size_t>(1000 * (round + thread) + 1));
      if (!FILE_save(name.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()))) ++wrong;
      uint32_t size = 0;
      char* loaded = static_cast<char*>(FILE_loadsizequiet(name.c_str(), &size, 0));
      if (loaded == nullptr || std::string(loaded, size) != bytes) ++wrong;
      HOSTFILE_free(loaded);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < 4; ++i) threads.emplace_back(work, i);
  work(0);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
