/*
 * Runs asynchronous file requests against real files in a temporary data root and checks their
 * bytes, results, callbacks and handles. A request gives back a handle, and releasing it waits for
 * the end, hands over the buffer and makes the handle stale. Where timing matters, a test holds
 * the device with FILESYS_atomic so that the request's queued steps cannot start too early.
 * Sequence numbers taken before and after a load show how many device operations it used. Misuse
 * that ends the process is run in child processes.
 */
#include "platform/async_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "file_test_data.h"
#include "platform/exit_callbacks.h"
#include "platform/file_blocking.h"
#include "platform/filesys.h"
#include "platform/host_file.h"
#include "platform/thread.h"
#include "run_in_child.h"
#include "support/data_root.h"

namespace async_file_test {
namespace {

// The sequence number the next operation on the device will get, so that a test can count the
// operations a chain queued.
uint32_t NextSequence(uint32_t device) {
  // The sequence number sits above the low five bits of an operation id. The probe uses up a
  // number itself: if this sync gets 10 the result is 11, a load of 4 operations takes 11 to 14,
  // and the next probe gets 15 and returns 16. The difference is 5, one more than the load used.
  const uint32_t id = FILE_sync(static_cast<int32_t>(device), 100, 0);
  FILESYS_waitop(id);
  FILESYS_completeop(id);
  return (id >> 5) + 1;
}

// Waits (with a generous overall limit, never a timing claim) until the request finished.
bool WaitFinished(int32_t handle) {
  // Status 0 means still running, so both success and failure end the wait, and so does a stale
  // handle. The limit is at least 200 seconds of sleep.
  for (int i = 0; i < 200000; ++i) {
    if (ASYNCFILE_status(handle) != 0) return true;
    THREAD_sleepms(1);
  }
  return false;
}

// Releases the request, which waits for it if need be, and returns a copy of its bytes. The
// outputs start with junk values so that a failed release is seen to reset them to null and 0.
// Pass own as false when the buffer is the caller's, or it would be freed here.
std::string Take(int32_t handle, int32_t* result, bool own = true) {
  void* buffer = reinterpret_cast<void*>(1);
  uint32_t size = 77;
  *result = ASYNCFILE_release(handle, &buffer, &size);
  std::string bytes = buffer ? std::string(static_cast<const char*>(buffer), size) : "";
  if (*result != 1) {
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0u);
  }
  if (own) HOSTFILE_free(buffer);
  return bytes;
}

// Starts the service with six request blocks for each test. The data root is a member, so its
// files outlast the shutdown in TearDown.
class AsyncFileTest : public testing::Test {
 protected:
  void SetUp() override { ASYNCFILE_init(6, 0); }
  void TearDown() override { ASYNCFILE_shutdown(); }

  uint32_t Device(const char* name) { return FILE_devicefor(name); }

  TemporaryDataRoot root_;
};

// A read shorter than 8192 bytes ends the chain. 100000 bytes take 12 full reads and one of 1696,
// which with open, size and close makes 16 operations. An exact multiple needs one more read to
// learn that the file has ended.
TEST_F(AsyncFileTest, WholeFileLoadsReadInChunksOf8192ThenClose) {
  struct Case {
    std::size_t size;
    uint32_t operations;  // open, size, reads, close
  } cases[] = {
      {20000, 6},  // 8192, 8192, 3616
      {16384, 6},  // a third read of 0 bytes
      {8191, 4},
      {0, 4},
      {100000, 16},
  };
  for (const Case& c : cases) {
    const std::string bytes = Pattern(c.size);
    root_.Write("data.bin", bytes);
    const uint32_t before = NextSequence(Device("data.bin"));
    const int32_t handle = ASYNCFILE_load("data.bin", 0);
    EXPECT_GE(handle, 256);
    ASSERT_TRUE(WaitFinished(handle));
    EXPECT_EQ(ASYNCFILE_status(handle), 1);
    int32_t result = 0;
    EXPECT_EQ(Take(handle, &result), bytes) << c.size;
    EXPECT_EQ(result, 1);
    // The extra 1 is the second probe's own sync.
    EXPECT_EQ(NextSequence(Device("data.bin")) - before, c.operations + 1) << c.size;
    EXPECT_EQ(ASYNCFILE_status(handle), -1);  // the record went back
  }
}

TEST_F(AsyncFileTest, LoadsIntoAGivenBufferStopAtItsCapacity) {
  const std::string bytes = Pattern(20000);
  root_.Write("data.bin", bytes);
  struct Case {
    uint32_t capacity;
    std::size_t expected;
  } cases[] = {{30000, 20000}, {10000, 10000}, {16384, 16384}, {0, 0}};
  for (const Case& c : cases) {
    // The 16 spare bytes hold a known pattern, so a write past the capacity shows up in the first
    // of them. They also keep the buffer from being empty when the capacity is 0.
    std::vector<char> buffer(c.capacity + 16, '\x5a');
    const int32_t handle = ASYNCFILE_loadat("data.bin", buffer.data(), c.capacity);
    int32_t result = 0;
    // There is no wait before this, as the release does the waiting. A file cut off at the
    // capacity still counts as a success: 10000 of 20000 bytes give result 1.
    EXPECT_EQ(Take(handle, &result, false), bytes.substr(0, c.expected)) << c.capacity;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(buffer[c.capacity], '\x5a') << "wrote past the capacity " << c.capacity;
  }
}

TEST_F(AsyncFileTest, RangeReadsUseTheCallersOpenFile) {
  const std::string bytes = Pattern(30000);
  root_.Write("data.bin", bytes);
  int32_t file = 0;
  ASSERT_TRUE(FILE_openblocking("data.bin", kFileModeRead, 100, &file));
  std::vector<char> buffer(20000);
  const int32_t handle = ASYNCFILE_read(file, 1000, buffer.data(), 20000);
  int32_t result = 0;
  EXPECT_EQ(Take(handle, &result, false), bytes.substr(1000, 20000));
  EXPECT_EQ(result, 1);
  // Past the end a short chunk finishes the request.
  const int32_t tail = ASYNCFILE_read(file, 25000, buffer.data(), 20000);
  EXPECT_EQ(Take(tail, &result, false), bytes.substr(25000));
  // The close succeeds because range reads leave the caller's file open.
  EXPECT_TRUE(FILE_closeblocking(file, 100));
}

// These are atomic because the callback may run on another thread while the test reads them.
std::atomic<int> gCalls{0};
std::atomic<int32_t> gCalledWith{0};
void CountCall(int32_t handle) {
  gCalledWith = handle;
  ++gCalls;
}

TEST_F(AsyncFileTest, ACallbackRunsOnceWhetherInstalledBeforeOrAfterTheEnd) {
  root_.Write("data.bin", Pattern(9000));
  gCalls = 0;
  const int32_t early = ASYNCFILE_load("data.bin", 0);
  ASYNCFILE_setcallback(early, CountCall);
  ASSERT_TRUE(WaitFinished(early));
  // The callback is waited for separately: the test does not count on it having run by the time
  // the status reads finished.
  for (int i = 0; i < 100000 && gCalls.load() == 0; ++i) THREAD_sleepms(1);
  EXPECT_EQ(gCalls.load(), 1);
  EXPECT_EQ(gCalledWith.load(), early);
  int32_t result = 0;
  Take(early, &result);

  const int32_t late = ASYNCFILE_load("data.bin", 0);
  ASSERT_TRUE(WaitFinished(late));
  ASYNCFILE_setcallback(late, CountCall);
  EXPECT_EQ(gCalls.load(), 2);  // called at once, on this thread
  EXPECT_EQ(gCalledWith.load(), late);
  EXPECT_EQ(Take(late, &result).size(), 9000u);
}

TEST_F(AsyncFileTest, AMissingFileFailsItsRequestAndStaleHandlesMatchNothing) {
  const int32_t handle = ASYNCFILE_load("missing.bin", 0);
  ASSERT_TRUE(WaitFinished(handle));
  int32_t result = 0;
  Take(handle, &result);
  EXPECT_EQ(result, -1);
  std::vector<char> buffer(16);
  const int32_t into = ASYNCFILE_loadat("missing.bin", buffer.data(), 16);
  Take(into, &result, false);
  EXPECT_EQ(result, -1);
  // The first two were valid until their release, which gives the record back after a failure too.
  // The others were never handed out in this test.
  for (int32_t stale : {handle, into, 0, -5, 255, 256 | 200}) {
    EXPECT_EQ(ASYNCFILE_status(stale), -1) << stale;
    EXPECT_EQ(ASYNCFILE_cancel(stale), -1) << stale;
    Take(stale, &result);
    EXPECT_EQ(result, -1) << stale;
  }
}

// With six blocks, 600 requests reuse the same records again and again. Each handle must still
// differ from the one before it, or a stale handle could match the next request.
TEST_F(AsyncFileTest, HandlesStayPositiveAndDistinctAcrossManyRequests) {
  root_.Write("data.bin", "x");
  int32_t previous = 0;
  for (int i = 0; i < 600; ++i) {
    const int32_t handle = ASYNCFILE_load("data.bin", 0);
    EXPECT_GE(handle, 256);
    EXPECT_NE(handle, previous);
    previous = handle;
    int32_t result = 0;
    Take(handle, &result);
    ASSERT_EQ(result, 1);
  }
}

TEST_F(AsyncFileTest, CancellingAQueuedOpenFreesTheRequestWithoutItsCallback) {
  root_.Write("data.bin", Pattern(100));
  gCalls = 0;
  struct Held {
    int32_t handle;
    int32_t cancelled;
  } held{};
  // While the device runs only urgent work the open stays queued.
  FILESYS_atomic(
      [](uint32_t, void* argument) -> intptr_t {
        auto* h = static_cast<Held*>(argument);
        h->handle = ASYNCFILE_load("data.bin", 0);
        ASYNCFILE_setcallback(h->handle, CountCall);
        h->cancelled = ASYNCFILE_cancel(h->handle);
        return 0;
      },
      static_cast<int32_t>(Device("data.bin")), 0, &held);
  EXPECT_EQ(held.cancelled, 1);
  EXPECT_EQ(ASYNCFILE_status(held.handle), -1);
  // Runs a sync through the device before the count is read, so that a callback wrongly left
  // behind has a chance to show.
  NextSequence(Device("data.bin"));
  EXPECT_EQ(gCalls.load(), 0);
}

// Cancels the request from inside the buffer allocation, which runs between the size step and
// the first read: the chain then stops after that read and closes the file.
std::atomic<int32_t> gCancelOnAlloc{0};
std::atomic<int> gBuffersAllocated{0};
std::atomic<int> gBuffersFreed{0};
std::atomic<void*> gLastBuffer{nullptr};
// Allocation hook that sees the file layer's other blocks too, so it picks out the request's
// buffer by its tag. The exchange with 0 disarms the trigger, so the cancel is made once. A size
// of 0 becomes 1 because malloc(0) may return null.
void* CancellingAllocate(const char* tag, std::size_t size, uint32_t) {
  void* block = std::malloc(size ? size : 1);
  if (std::strcmp(tag, "ASYNCFILEBUF") == 0) {
    ++gBuffersAllocated;
    gLastBuffer = block;
    if (int32_t handle = gCancelOnAlloc.exchange(0)) {
      EXPECT_EQ(ASYNCFILE_cancel(handle), 1);
    }
  }
  return block;
}
void CountingFree(void* block) {
  // Compared before the block is freed, while the address still belongs to it.
  if (block == gLastBuffer.load()) ++gBuffersFreed;
  std::free(block);
}

TEST_F(AsyncFileTest, CancellingMidChainWindsDownThroughAClose) {
  root_.Write("data.bin", Pattern(100000));
  // The configuration is saved before the hooks are replaced and put back at the end, so that
  // later tests do not run with the cancelling allocator.
  FileLayerConfig saved{};
  saved.size = sizeof saved;
  HOSTFILE_getconfig(&saved);
  FILESYS_sethooks(CancellingAllocate, CountingFree);
  gCalls = 0;
  gBuffersAllocated = 0;
  gBuffersFreed = 0;
  const uint32_t before = NextSequence(Device("data.bin"));
  // Started while the device is held, so that the hook knows the handle before it runs.
  int32_t handle = 0;
  FILESYS_atomic(
      [](uint32_t, void* argument) -> intptr_t {
        auto* h = static_cast<int32_t*>(argument);
        *h = ASYNCFILE_load("data.bin", 0);
        gCancelOnAlloc = *h;
        ASYNCFILE_setcallback(*h, CountCall);
        return 0;
      },
      static_cast<int32_t>(Device("data.bin")), 0, &handle);
  // WaitFinished would also accept a request that completed. This loop waits for -1, the sign that
  // the cancelled chain has wound down and given its record back.
  for (int i = 0; i < 200000 && ASYNCFILE_status(handle) != -1; ++i) THREAD_sleepms(1);
  EXPECT_EQ(ASYNCFILE_status(handle), -1);
  // open, size, one read, close (and the sync that counts them).
  EXPECT_EQ(NextSequence(Device("data.bin")) - before, 5u);
  EXPECT_EQ(gBuffersAllocated.load(), 1);
  // Nobody can release a cancelled request, so its buffer has to be freed by the chain itself.
  EXPECT_EQ(gBuffersFreed.load(), 1);
  EXPECT_EQ(gCalls.load(), 0);
  int32_t result = 0;
  Take(handle, &result);
  EXPECT_EQ(result, -1);
  HOSTFILE_setconfig(&saved);
}

// 300000 bytes take 37 reads, so a release right after the load usually finds the chain still
// under way. The bytes must be complete all the same, in each of the 20 rounds.
TEST_F(AsyncFileTest, ReleasingAnUnfinishedRequestWaitsForTheWholeChain) {
  const std::string bytes = Pattern(300000);
  root_.Write("data.bin", bytes);
  for (int i = 0; i < 20; ++i) {
    const int32_t handle = ASYNCFILE_load("data.bin", 0);
    int32_t result = 0;
    EXPECT_EQ(Take(handle, &result), bytes);
    EXPECT_EQ(result, 1);
  }
}

TEST(AsyncFileFatal, MisuseEndsTheProcessWithItsMessage) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture anything. This is why the buffers
    // they use are static.
    void (*misuse)();
    const char* message;
  } cases[] = {
      {"init twice", [] { ASYNCFILE_init(6, 0); ASYNCFILE_init(6, 0); },
       "ASYNCFILE_init - already initialized\n"},
      {"too many", [] { ASYNCFILE_init(257, 0); },
       "ASYNCFILE_init - too many async requests specified (max 256)\n"},
      {"a seventh request", [] {
         // Six blocks are set up and none is released. A request keeps its block even after it has
         // finished, so the seventh load finds none free.
         ASYNCFILE_init(6, 0);
         for (int i = 0; i < 7; ++i) ASYNCFILE_load("nothing.bin", 0);
       }, "ASYNCFILE_load - out of async request blocks\n"},
      {"a seventh loadat", [] {
         ASYNCFILE_init(6, 0);
         static char buffer[4];
         for (int i = 0; i < 7; ++i) ASYNCFILE_loadat("nothing.bin", buffer, 4);
       }, "ASYNCFILE_loadat - out of async request blocks\n"},
      {"a seventh read", [] {
         ASYNCFILE_init(6, 0);
         static char buffer[4];
         for (int i = 0; i < 7; ++i) ASYNCFILE_read(0, 0, buffer, 4);
       }, "ASYNCFILE_read - out of async request blocks\n"},
      {"release twice", [] {
         ASYNCFILE_init(6, 0);
         static char buffer[4];
         // With the device held the read stays unfinished, so both releases wait on it and
         // whichever comes second is fatal.
         FILESYS_atomic(
             [](uint32_t, void*) -> intptr_t {
               const int32_t handle = ASYNCFILE_read(0, 0, buffer, 4);
               std::thread([handle] {
                 void* o = nullptr;
                 uint32_t s = 0;
                 ASYNCFILE_release(handle, &o, &s);
               }).detach();
               void* out = nullptr;
               uint32_t size = 0;
               ASYNCFILE_release(handle, &out, &size);
               return 0;
             },
             static_cast<int32_t>(FILE_handledevice(0)), 0, nullptr);
       }, "ASYNCFILE_release - release called more than once for this request\n"},
      {"unknown handle", [] {
         ASYNCFILE_init(6, 0);
         ASYNCFILE_setcallback(12345, CountCall);
       }, "ASYNCFILE_setcallback - unknown request handle\n"},
      {"second callback", [] {
         // The second install is fatal even if the missing file has already ended the request and
         // the first callback has run.
         ASYNCFILE_init(6, 0);
         const int32_t handle = ASYNCFILE_load("nothing.bin", 0);
         ASYNCFILE_setcallback(handle, CountCall);
         ASYNCFILE_setcallback(handle, CountCall);
       }, "ASYNCFILE_setcallback - callback already installed\n"},
  };
  for (const Case& c : cases) {
    const ChildResult result = RunInChild([&] {
      // A child that hangs is ended by the alarm signal after 20 seconds. It then lacks the
      // expected exit code and the case fails instead of blocking the run.
      alarm(20);
      // The exit callbacks run first to shut down what the child inherited, and the file system is
      // then started anew before the misuse.
      EXIT_callall();
      FILESYS_init(0, 1500, 0);
      c.misuse();
    });
    EXPECT_EQ(result.exitCode, kExitCodeFatalError) << c.name << ": " << result.err;
    EXPECT_NE(result.out.find(std::string("ERROR: ") + c.message), std::string::npos)
        << c.name << ": " << result.out;
  }
}

}  // namespace
}  // namespace async_file_test
