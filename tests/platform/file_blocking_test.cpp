/*
 * Checks the blocking file calls against real files in a temporary data root: transfers in chunks,
 * sizes, truncation, deletion, archive mounts and failures. The calls are built on queued device
 * operations, so some tests look below them, counting operations through their sequence numbers or
 * occupying the device with a function of their own. The last two tests cover waiting and
 * concurrency: the main thread has to keep the tick tasks running while it waits, and several
 * threads transfer at once.
 */
#include "platform/file_blocking.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "file_test_data.h"
#include "platform/sync_task.h"
#include "support/data_root.h"

namespace file_blocking_test {
namespace {

constexpr int32_t kDataDevice = 3;

// The sequence number the next operation on the device will get.
uint32_t NextSequence(int32_t device) {
  // An empty sync operation serves as a probe. Its id carries the sequence number above the low 5
  // bits, hence the shift. Each probe uses up one number itself, which callers have to allow for.
  const uint32_t id = FILE_sync(device, 100, 0);
  FILESYS_waitop(id);
  FILESYS_completeop(id);
  return (id >> 5) + 1;
}

class FileBlockingTest : public testing::Test {
 protected:
  // A failed open is recorded as a test failure but does not stop the test, which then goes on
  // with the handle the call left behind.
  int32_t Open(const char* name, uint32_t mode = kFileModeRead) {
    int32_t handle = 0;
    EXPECT_TRUE(FILE_openblocking(name, mode, kFilePriorityDefault, &handle)) << name;
    return handle;
  }

  TemporaryDataRoot root_;
};

TEST_F(FileBlockingTest, TransfersAreCutIntoChunksOfAtMost8192Bytes) {
  const std::string bytes = Pattern(30000);
  root_.Write("big.bin", bytes);
  root_.Write("small.bin", bytes.substr(0, 10000));
  const int32_t big = Open("big.bin");
  const int32_t small = Open("small.bin");
  // A transfer ends when the requested size has been moved or when a chunk comes back short. The
  // small file gives 8192 + 1808 bytes, so a request for 20000 stops after two operations although
  // a third chunk was still to come. A request for 16384 from the big file is exactly two full
  // chunks, with no empty one after them.
  struct Case {
    int32_t handle;
    uint32_t position;
    uint32_t size;
    uint32_t moved;
    uint32_t operations;
  } cases[] = {
      {big, 0, 20000, 20000, 3},    // 8192 + 8192 + 3616
      {big, 25000, 8192, 5000, 1},  // one short chunk
      {small, 0, 20000, 10000, 2},  // the second chunk comes back short
      {small, 0, 16384, 10000, 2},
      {big, 0, 16384, 16384, 2},
      {big, 0, 0, 0, 1},            // still one operation, of 0 bytes
  };
  for (const Case& c : cases) {
    std::string buffer(c.size, '\0');
    const uint32_t before = NextSequence(kDataDevice);
    EXPECT_EQ(FILE_readblocking(c.handle, c.position, buffer.data(), c.size, kFilePriorityDefault), c.moved);
    // The extra 1 takes out the second probe. If the first probe is number 10, before is 11; three
    // chunks take 11 to 13, the second probe is 14 and returns 15, and 15 - 11 - 1 = 3.
    EXPECT_EQ(NextSequence(kDataDevice) - before - 1, c.operations) << c.size << " at " << c.position;
    // The conditional yields a temporary string in both cases, and binding it to the reference
    // keeps it alive to the end of the loop body.
    const std::string& source = c.handle == big ? bytes : bytes.substr(0, 10000);
    EXPECT_EQ(buffer.substr(0, c.moved), source.substr(c.position, c.moved));
  }
  EXPECT_TRUE(FILE_closeblocking(big, kFilePriorityDefault));
  EXPECT_TRUE(FILE_closeblocking(small, kFilePriorityDefault));
  EXPECT_FALSE(FILE_closeblocking(big, kFilePriorityDefault)) << "closed already";
}

TEST_F(FileBlockingTest, WritesSizesTruncationsAndDeletes) {
  const std::string bytes = Pattern(20000);
  const int32_t handle = Open("out.bin", kHostModeCreate | kHostModeTruncate);
  EXPECT_EQ(FILE_writeblocking(handle, 0, bytes.data(), 20000, kFilePriorityDefault), 20000u);
  EXPECT_EQ(FILE_sizeblocking(handle, kFilePriorityDefault), 20000u);
  EXPECT_EQ(FILE_writeblocking(handle, 5, "xyz", 3, kFilePriorityDefault), 3u);
  // The file is cut where the last write ended, at 5 + 3 = 8 bytes, and not at offset 0.
  EXPECT_TRUE(FILE_truncateblocking(handle, 0, kFilePriorityDefault));
  EXPECT_EQ(FILE_sizeblocking(handle, kFilePriorityDefault), 8u);
  EXPECT_TRUE(FILE_closeblocking(handle, kFilePriorityDefault));
  EXPECT_EQ(root_.Read("out.bin"), bytes.substr(0, 5) + "xyz");
  EXPECT_EQ(FILE_sizeblocking(handle, kFilePriorityDefault), 0u) << "a closed handle";
  // A size of 0 from FILE_sizeblocking() can mean a closed handle or an empty file; the result of
  // FILE_querysizeblocking() tells them apart. Starting from 7 shows that the call writes 0 even
  // when it fails.
  uint32_t size = 7;
  EXPECT_FALSE(FILE_querysizeblocking(handle, kFilePriorityDefault, &size)) << "a closed handle";
  EXPECT_EQ(size, 0u);
  const int32_t empty = Open("empty.bin", kHostModeCreate | kHostModeTruncate);
  size = 7;
  EXPECT_TRUE(FILE_querysizeblocking(empty, kFilePriorityDefault, &size)) << "an empty file";
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(FILE_closeblocking(empty, kFilePriorityDefault));

  EXPECT_EQ(FILE_existsblocking("OUT.BIN"), 1);
  EXPECT_TRUE(FILE_deleteblocking("out.bin", kFilePriorityDefault));
  EXPECT_EQ(FILE_existsblocking("out.bin"), 0);
  EXPECT_FALSE(FILE_deleteblocking("out.bin", kFilePriorityDefault));
  int32_t missing = 5;
  EXPECT_FALSE(FILE_openblocking("out.bin", kFileModeRead, kFilePriorityDefault, &missing));
  EXPECT_EQ(missing, 0);
}

TEST_F(FileBlockingTest, AFailedChunkEndsTheTransferAsAFailure) {
  // Reading the process's own memory at address 0 fails with an input/output error.
  ASSERT_EQ(symlink("/proc/self/mem", root_.PathOf("mem").c_str()), 0);
  const int32_t handle = Open("mem", kHostModeReadOnly | kHostModeNoCache);
  char buffer[100];
  bool failed = false;
  // The count is 0 for an error as well as at the end of a file, so only the failed flag shows the
  // difference.
  EXPECT_EQ(FILE_transferblocking(handle, 0, buffer, sizeof buffer, kFilePriorityDefault, false, &failed), 0u);
  EXPECT_TRUE(failed);
  EXPECT_EQ(FILE_readblocking(handle, 0, buffer, sizeof buffer, kFilePriorityDefault), 0u);
  // The same read as a bare operation gives the status and the error number behind the flag. Both
  // are fetched before FILESYS_completeop() finishes with the id.
  const uint32_t id = FILE_read(handle, 0, buffer, sizeof buffer, kFilePriorityDefault, 0);
  EXPECT_EQ(FILESYS_waitop(id), kFileStatusFailed);
  EXPECT_EQ(FILESYS_errorop(id), static_cast<uint32_t>(EIO));
  FILESYS_completeop(id);
  FILE_closeblocking(handle, kFilePriorityDefault);

  root_.Write("fine.bin", "abc");
  const int32_t fine = Open("fine.bin");
  // The flag is still true from the failed read above, so this also shows that a good transfer
  // clears it.
  EXPECT_EQ(FILE_transferblocking(fine, 0, buffer, sizeof buffer, kFilePriorityDefault, false, &failed), 3u);
  EXPECT_FALSE(failed) << "the end of the file is no failure";
  FILE_closeblocking(fine, kFilePriorityDefault);
}

TEST_F(FileBlockingTest, MountsAndArchiveMembersThroughTheBlockingCalls) {
  root_.Write("set.big", MakeBigfile({{"a.txt", "archived"}}));
  int32_t mountId = 0;
  ASSERT_TRUE(FILE_mountbigfileblocking("set.big", 0, kFilePriorityDefault, &mountId));
  EXPECT_EQ(mountId, -1);
  // While the archive is mounted its member is found by its bare name, in any letter case. After
  // the unmount the same name is gone.
  EXPECT_EQ(FILE_existsblockingat("A.TXT", 10), 1);
  const int32_t handle = Open("set.big|a.txt");
  char buffer[20] = {};
  // 20 bytes are asked for and the member's 8 arrive; the zeroed rest of the buffer ends the
  // string for the comparison.
  EXPECT_EQ(FILE_readblocking(handle, 0, buffer, sizeof buffer, kFilePriorityDefault), 8u);
  EXPECT_STREQ(buffer, "archived");
  FILE_closeblocking(handle, kFilePriorityDefault);
  EXPECT_TRUE(FILE_unmountbigfileblocking(mountId, kFilePriorityDefault));
  EXPECT_FALSE(FILE_unmountbigfileblocking(mountId, kFilePriorityDefault));
  EXPECT_EQ(FILE_existsblocking("a.txt"), 0);
  EXPECT_FALSE(FILE_mountbigfileblocking("nothing.big", 0, kFilePriorityDefault, &mountId));
  EXPECT_EQ(mountId, 0);
}

// Counts the runs of the tick tasks.
std::atomic<int> gTaskRuns{0};
uint32_t CountRun(uintptr_t, uint32_t) {
  ++gTaskRuns;
  return 0;
}

// Occupies the device until the tick tasks have run three times. The read queued behind it cannot
// finish before that, so if the waiting thread did not run the tasks, the test would hang rather
// than report a failure.
intptr_t HoldUntilTasksRan(uint32_t, void* held) {
  *static_cast<std::atomic<bool>*>(held) = true;
  while (gTaskRuns < 3) std::this_thread::yield();
  return 0;
}

TEST_F(FileBlockingTest, AMainThreadTransferRunsTheTickTasksWhileItWaits) {
  root_.Write("f.bin", Pattern(20000));
  const int32_t handle = Open("f.bin");
  SYNCTASK_init();
  SYNCTASK_add(CountRun, kSyncTaskEveryRun, 0);
  gTaskRuns = 0;
  // The read may start only once the holder has the device. Otherwise it could finish at once,
  // without a wait in which the tasks run.
  std::atomic<bool> held{false};
  std::thread holder([&] { FILESYS_atomic(HoldUntilTasksRan, kDataDevice, 0, &held); });
  while (!held) std::this_thread::yield();
  std::string buffer(20000, '\0');
  EXPECT_EQ(FILE_readblocking(handle, 0, buffer.data(), 20000, kFilePriorityDefault), 20000u);
  holder.join();
  EXPECT_GE(gTaskRuns, 3);
  SYNCTASK_remove(CountRun);
  FILE_closeblocking(handle, kFilePriorityDefault);
}

TEST_F(FileBlockingTest, ThreadsTransferAtOnce) {
  std::vector<std::string> contents;
  for (int i = 0; i < 6; ++i) contents.push_back(Pattern(static_cast<std::size_t>(i) * 7000 + 100));
  std::atomic<int> wrong{0};
  // Each thread has a file of its own and rewrites it in every round with the next of six
  // contents, 100 to 35100 bytes long. Since the sizes go down as well as up, the truncating open
  // matters. Mistakes are counted in an atomic and judged once, after all threads have been
  // joined.
  auto work = [&](int thread) {
    const std::string name = "thread" + std::to_string(thread);
    for (int round = 0; round < 15; ++round) {
      const std::string& bytes = contents[(thread + round) % contents.size()];
      int32_t handle = 0;
      if (!FILE_openblocking(name.c_str(), kHostModeCreate | kHostModeTruncate, 100, &handle)) {
        ++wrong;
        continue;
      }
      const auto size = static_cast<uint32_t>(bytes.size());
      if (FILE_writeblocking(handle, 0, bytes.data(), size, 100) != size) ++wrong;
      std::string back(size, '\0');
      if (FILE_readblocking(handle, 0, back.data(), size, static_cast<uint32_t>(round * 17)) != size) ++wrong;
      if (back != bytes) ++wrong;
      if (!FILE_closeblocking(handle, 100)) ++wrong;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < 6; ++i) threads.emplace_back(work, i);
  work(0);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace file_blocking_test
