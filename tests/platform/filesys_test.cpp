/*
 * Queues operations on the file system's devices and checks the order they run in, how they are
 * waited for, cancelled and reaped, and how archives are mounted and read. An operation is
 * followed by its id: it is queued, waited for, then reaped with FILESYS_completeop, which returns
 * its result and makes the id unknown. Callbacks write to one shared list under a mutex, since
 * they may run on a device thread or on the caller's. Tests that need operations to stay pending
 * queue them from inside an atomic section that holds the device. Misuse that ends the process is
 * run in child processes.
 */
#include "platform/filesys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/exit_callbacks.h"
#include "platform/print.h"
#include "platform/sync_task.h"
#include "file_test_data.h"
#include "run_in_child.h"
#include "support/data_root.h"

namespace filesys_test {
namespace {

constexpr int32_t kDataDevice = 3;  // the device of every data-file name

// The wait has to come first, because reaping an operation that is still pending is fatal. The
// value returned is the operation's result, such as a handle, a byte count or 1 for success; the
// id cannot be used afterwards.
uint32_t Reap(uint32_t id) {
  FILESYS_waitop(id);
  return FILESYS_completeop(id);
}

// Turns the untyped argument of FILESYS_atomic back into the function object. WhileHeld passes the
// address of its own parameter, so the body has to run before FILESYS_atomic returns.
intptr_t RunBody(uint32_t, void* body) {
  (*static_cast<std::function<void()>*>(body))();
  return 0;
}

// Runs `body` while the device runs nothing less urgent than priority 0, so that what it
// queues stays pending until it returns.
void WhileHeld(int32_t device, std::function<void()> body) { FILESYS_atomic(RunBody, device, 0, &body); }

// What the callbacks saw, in the order they ran.
struct Delivery {
  uint32_t id;
  int32_t status;
  uintptr_t userData;
  // Tells a callback run by the device thread from one run inside the call that installed it or
  // cancelled the operation.
  std::thread::id thread;
};
// Held only to append or copy, never while waiting, so device threads can always deliver.
std::mutex gDeliveriesMutex;
std::vector<Delivery> gDeliveries;

// The callback most tests install. It leaves its operation unreaped, so the test still has to
// complete the id.
void Record(uint32_t id, int32_t status, uintptr_t userData) {
  std::lock_guard<std::mutex> lock(gDeliveriesMutex);
  gDeliveries.push_back({id, status, userData, std::this_thread::get_id()});
}

std::vector<Delivery> Deliveries() {
  std::lock_guard<std::mutex> lock(gDeliveriesMutex);
  return gDeliveries;
}

// A wait ends when the operation leaves the queue; its callback follows on the device thread.
std::vector<Delivery> WaitForDeliveries(std::size_t count) {
  // Spins without a limit, so the count must be one that the queued callbacks will reach.
  for (;;) {
    std::vector<Delivery> deliveries = Deliveries();
    if (deliveries.size() >= count) return deliveries;
    std::this_thread::yield();
  }
}

// Gives each test an empty delivery list and its own data root; the list is global, so entries
// from the test before would otherwise be counted.
class FilesysTest : public testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> lock(gDeliveriesMutex);
    gDeliveries.clear();
  }

  // Reaps the open, so the caller is left with only the handle and has to close it.
  int32_t OpenFile(const char* name, uint32_t mode = kHostModeReadOnly) {
    const uint32_t id = FILE_open(name, mode, kFilePriorityDefault, 0);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(FILESYS_waitop(id), kFileStatusDone) << name;
    return static_cast<int32_t>(FILESYS_completeop(id));
  }

  // Reads from offset 0 and cuts the string to the count the operation returned, so a file shorter
  // than the size asked for gives just its own bytes.
  std::string ReadAll(int32_t handle, uint32_t size) {
    std::string bytes(size, '\0');
    const uint32_t id = FILE_read(handle, 0, bytes.data(), size, kFilePriorityDefault, 0);
    EXPECT_EQ(FILESYS_waitop(id), kFileStatusDone);
    bytes.resize(FILESYS_completeop(id));
    return bytes;
  }

  TemporaryDataRoot root_;
};

// A lower number is more urgent, and equal numbers keep their queueing order. Tag 7 at priority 0
// runs first, then 3 and 6 at 50, then 1, 2 and 4 at 100, then the sync, tag 8, which was queued
// last at 100, and finally 5 at 200.
TEST_F(FilesysTest, OperationsRunByPriorityThenInTheOrderTheyWereQueued) {
  root_.Write("f.bin", "12345");
  const int32_t handle = OpenFile("f.bin");
  std::vector<uint32_t> ids;
  WhileHeld(kDataDevice, [&] {
    const std::pair<uint32_t, uintptr_t> queued[] = {{100, 1}, {100, 2}, {50, 3}, {200, 5}, {50, 6}, {100, 4}};
    for (const auto& [priority, tag] : queued) {
      ids.push_back(FILE_size(handle, priority, tag));
      // Installed while the device is held, so the callback is in place before its operation can
      // run.
      FILESYS_callbackop(ids.back(), Record);
    }
    // A sync completes after what is at least as urgent and was queued before it.
    ids.push_back(FILE_sync(kDataDevice, 100, 8));
    FILESYS_callbackop(ids.back(), Record);
    ids.push_back(FILE_size(handle, 0, 7));  // as urgent as the section: it runs at once
    FILESYS_callbackop(ids.back(), Record);
    EXPECT_EQ(FILESYS_statusop(ids[0]), kFileStatusPending);
  });
  for (uint32_t id : ids) {
    EXPECT_EQ(id & kFileDeviceMask, static_cast<uint32_t>(kDataDevice));
    EXPECT_EQ(FILESYS_waitop(id), kFileStatusDone);
  }
  std::vector<uintptr_t> order;
  for (const Delivery& delivery : WaitForDeliveries(ids.size())) {
    order.push_back(delivery.userData);
    // The urgent one may be done before its callback is installed, and then gets it at once.
    if (delivery.userData != 7) {
      EXPECT_NE(delivery.thread, std::this_thread::get_id()) << "callbacks run on the device thread";
    }
    EXPECT_EQ(delivery.status, kFileStatusDone);
  }
  EXPECT_EQ(order, (std::vector<uintptr_t>{7, 3, 6, 1, 2, 4, 8, 5}));
  // Covers the first seven ids. Index 6 is the sync, whose result is 0; the others are sizes of
  // the 5-byte file.
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
    EXPECT_EQ(FILESYS_completeop(ids[i]), ids[i] == ids[6] ? 0u : 5u) << i;
  }
  EXPECT_EQ(FILESYS_completeop(ids.back()), 5u);
  EXPECT_EQ(FILESYS_statusop(ids[0]), kFileStatusUnknown) << "reaped";
  HOSTFILE_close(handle);
}

// Calls on an id that names no operation return "unknown" or 0 and do not block. Queueing on a
// device outside the range, such as 40 or -1, gives the id 0, which is never a real operation.
TEST_F(FilesysTest, UnknownOperationsAndDevices) {
  EXPECT_EQ(FILESYS_statusop(0), kFileStatusUnknown);
  EXPECT_EQ(FILESYS_waitop(0), kFileStatusUnknown);
  // Built like a real id, 20 | 32 = 52: the first operation of device 20, on which nothing has
  // been queued.
  const uint32_t neverStarted = 20 | 1u << 5;
  EXPECT_EQ(FILESYS_statusop(neverStarted), kFileStatusUnknown);
  EXPECT_EQ(FILESYS_waitop(neverStarted), kFileStatusUnknown);
  EXPECT_EQ(FILESYS_errorop(neverStarted), 0u);
  EXPECT_EQ(FILESYS_deviceop(neverStarted), 0u);
  EXPECT_EQ(FILESYS_priorityop(neverStarted, 1), 0u);
  EXPECT_EQ(FILE_sync(40, 100, 0), 0u);
  EXPECT_EQ(FILE_sync(-1, 100, 0), 0u);
  EXPECT_EQ(FILE_unmountbigfile(-1, 100, 0), 0u);

  // A second set-up changes nothing: the queued operation is still there to be reaped.
  const uint32_t id = FILE_sync(5, 100, 0);
  EXPECT_TRUE(FILESYS_init(0, 1500, 0));
  EXPECT_EQ(FILESYS_waitop(id), kFileStatusDone);
  EXPECT_EQ(FILESYS_deviceop(id), 5u);
  EXPECT_EQ(FILESYS_completeop(id), 0u);
}

// The low five bits hold the device and the rest a count: 9 | 1 << 5 is 41, and 9 | 2 << 5 is 73.
// The test needs a device that nothing was queued on since the numbering began.
TEST_F(FilesysTest, OperationIdsCountPerDeviceFromOne) {
  const uint32_t first = FILE_sync(9, 100, 0);
  const uint32_t second = FILE_sync(9, 100, 0);
  EXPECT_EQ(first, 9u | 1u << 5);
  EXPECT_EQ(second, 9u | 2u << 5);
  Reap(first);
  Reap(second);
}

TEST_F(FilesysTest, ACallbackOnACompletedOperationIsCalledAtOnce) {
  const uint32_t id = FILE_sync(kDataDevice, 100, 42);
  ASSERT_EQ(FILESYS_waitop(id), kFileStatusDone);
  FILESYS_callbackop(id, Record);
  // Read without waiting, because the callback ran inside FILESYS_callbackop, on this thread.
  const std::vector<Delivery> deliveries = Deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].id, id);
  EXPECT_EQ(deliveries[0].status, kFileStatusDone);
  EXPECT_EQ(deliveries[0].userData, 42u);
  EXPECT_EQ(deliveries[0].thread, std::this_thread::get_id());
  FILESYS_completeop(id);
}

// A callback may reap its own operation and queue the next.
std::atomic<int> gChainLeft{0};
std::atomic<uint32_t> gChainReaped{0};
// Each link carries its device in the user data, which lets it queue the next sync there. The
// reaped count is raised before gChainLeft drops, so once the test sees 0 left, all the additions
// have been made.
void Chain(uint32_t id, int32_t status, uintptr_t userData) {
  gChainReaped += FILESYS_completeop(id) == 0 && status == kFileStatusDone;
  if (--gChainLeft > 0) FILESYS_callbackop(FILE_sync(static_cast<int32_t>(userData), 100, userData), Chain);
}

TEST_F(FilesysTest, CallbacksMayReapTheirOperationAndQueueMore) {
  gChainLeft = 10;
  gChainReaped = 0;
  FILESYS_callbackop(FILE_sync(kDataDevice, 100, kDataDevice), Chain);
  while (gChainLeft > 0) std::this_thread::yield();
  EXPECT_EQ(gChainReaped, 10u);
}

// The section keeps the operations pending, so the cancel meets them before they start. A
// cancelled operation runs its callback on the cancelling thread, before FILESYS_cancelop returns,
// and it still has to be reaped.
TEST_F(FilesysTest, CancellingAPendingOperationCompletesItAtOnce) {
  root_.Write("f.bin", "abc");
  const int32_t handle = OpenFile("f.bin");
  // A separate handle for the close that cannot be cancelled; it really closes, while the first
  // handle is left for the end of the test.
  const int32_t second = OpenFile("f.bin");
  char byte = 0;
  uint32_t read = 0;
  uint32_t close = 0;
  uint32_t open = 0;
  WhileHeld(kDataDevice, [&] {
    read = FILE_read(handle, 0, &byte, 1, 100, 9);
    FILESYS_callbackop(read, Record);
    FILESYS_cancelop(read);
    const std::vector<Delivery> deliveries = Deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].status, kFileStatusCancelled);
    EXPECT_EQ(deliveries[0].thread, std::this_thread::get_id());
    EXPECT_EQ(FILESYS_statusop(read), kFileStatusCancelled);
    EXPECT_EQ(FILESYS_waitop(read), kFileStatusCancelled);

    close = FILE_close(second, 100, 0);
    FILESYS_cancelop(close);
    EXPECT_EQ(FILESYS_statusop(close), kFileStatusPending) << "a close is never cancelled";
    open = FILE_open("f.bin", kHostModeReadOnly, 100, 0);
    FILESYS_cancelop(open);
  });
  EXPECT_EQ(FILESYS_completeop(read), 0u) << "a cancelled read reaps no bytes";
  // The buffer is untouched, so the read never ran.
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(Reap(close), 1u);
  EXPECT_EQ(FILESYS_statusop(open), kFileStatusCancelled);
  EXPECT_EQ(FILESYS_completeop(open), 0u);
  HOSTFILE_close(handle);
}

// A cancel may come when the file is already open. The result is then 0 and the caller has no
// handle to close, so the reaping has to do it. With 300 rounds and 64 records, handles left open
// would run the table out.
TEST_F(FilesysTest, ReapingACancelledOpenClosesWhatItOpened) {
  root_.Write("f.bin", "abc");
  int cancelled = 0;
  for (int i = 0; i < 300; ++i) {
    const uint32_t id = FILE_open("f.bin", kHostModeReadOnly, 100, 0);
    FILESYS_cancelop(id);  // pending, running or done: each is settled at the reaping
    const int32_t status = FILESYS_waitop(id);
    // The status has to be taken before this call, since reaping makes the id unknown.
    const auto handle = static_cast<int32_t>(FILESYS_completeop(id));
    if (status == kFileStatusCancelled) {
      ++cancelled;
      EXPECT_EQ(handle, 0);
    } else {
      ASSERT_EQ(status, kFileStatusDone);
      EXPECT_TRUE(HOSTFILE_close(handle));
    }
  }
  EXPECT_GT(cancelled, 0);
  // No record is left behind: the whole table opens.
  std::vector<int32_t> handles;
  int32_t handle = 0;
  while (HOSTFILE_open("f.bin", kHostModeReadOnly, &handle, false)) handles.push_back(handle);
  EXPECT_EQ(handles.size(), 64u);
  for (int32_t open : handles) HOSTFILE_close(open);
}

// Both syncs are queued at 100. Moving the second to 10 puts it ahead of the first, and the call
// returns the id, or 0 if there is no such operation.
TEST_F(FilesysTest, APriorityChangeMovesAPendingOperation) {
  uint32_t first = 0;
  uint32_t second = 0;
  WhileHeld(kDataDevice, [&] {
    first = FILE_sync(kDataDevice, 100, 1);
    second = FILE_sync(kDataDevice, 100, 2);
    FILESYS_callbackop(first, Record);
    FILESYS_callbackop(second, Record);
    EXPECT_EQ(FILESYS_priorityop(second, 10), second);
  });
  Reap(first);
  Reap(second);
  const std::vector<Delivery> deliveries = WaitForDeliveries(2);
  EXPECT_EQ(deliveries[0].userData, 2u);
  EXPECT_EQ(FILESYS_priorityop(second, 10), 0u) << "reaped";
}

// A failed operation is completed like any other: it keeps its error until it is reaped, its
// result is 0, and afterwards the error reads 0 too.
TEST_F(FilesysTest, HostFailuresCompleteTheOperationWithTheirError) {
  const uint32_t open = FILE_open("missing.bin", kHostModeReadOnly, 100, 0);
  EXPECT_EQ(FILESYS_waitop(open), kFileStatusFailed);
  EXPECT_EQ(FILESYS_errorop(open), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(FILESYS_deviceop(open), static_cast<uint32_t>(kDataDevice));
  EXPECT_EQ(FILESYS_completeop(open), 0u);
  EXPECT_EQ(FILESYS_errorop(open), 0u);

  const uint32_t read = FILE_read(-7, 0, nullptr, 10, 100, 0);
  EXPECT_EQ(FILESYS_waitop(read), kFileStatusFailed);
  EXPECT_EQ(FILESYS_errorop(read), kHostErrorInvalidHandle);
  EXPECT_EQ(FILESYS_completeop(read), 0u);
  EXPECT_EQ(Reap(FILE_close(-7, 100, 0)), 0u);
}

TEST_F(FilesysTest, ExistsDeleteTruncateAndSize) {
  root_.Write("Data/Present.txt", "0123456789");
  root_.Write("Data/Folder/x", "");
  EXPECT_EQ(Reap(FILE_exists("data\\present.txt", 100, 0)), 1u);
  for (const char* name : {"data\\absent.txt", "data\\folder", "..\\x", static_cast<const char*>(nullptr)}) {
    const uint32_t id = FILE_exists(name, 100, 0);
    // A folder, a name outside the root and a null name all count as "does not exist", not as an
    // error, so the caller need only look at the result.
    EXPECT_EQ(FILESYS_waitop(id), kFileStatusDone) << "an exists never fails";
    EXPECT_EQ(FILESYS_completeop(id), 0u);
  }
  uint32_t size = 0;
  EXPECT_TRUE(FILE_sizebyname("DATA/PRESENT.TXT", kHostModeReadOnly, &size));
  EXPECT_EQ(size, 10u);
  EXPECT_FALSE(FILE_sizebyname("data/absent.txt", kHostModeReadOnly, &size));
  EXPECT_EQ(size, 0u);

  // Opened with mode 0 and not as read-only, because the handle is truncated below.
  const int32_t handle = OpenFile("data/present.txt", 0);
  char bytes[4];
  EXPECT_EQ(Reap(FILE_read(handle, 2, bytes, 4, 100, 0)), 4u);
  // The read began at offset 2 and took 4 bytes, so the transfer ended at 6 and the file is cut
  // there, to "012345".
  EXPECT_EQ(Reap(FILE_truncate(handle, 1, 100, 0)), 1u);
  EXPECT_EQ(Reap(FILE_size(handle, 100, 0)), 6u) << "ended after the last transfer";
  EXPECT_EQ(Reap(FILE_close(handle, 100, 0)), 1u);
  EXPECT_EQ(root_.Read("Data/Present.txt"), "012345");

  EXPECT_EQ(Reap(FILE_delete("data/PRESENT.txt", 100, 0)), 1u);
  EXPECT_FALSE(root_.Exists("Data/Present.txt"));
  EXPECT_EQ(Reap(FILE_delete("data/PRESENT.txt", 100, 0)), 0u);
  EXPECT_EQ(Reap(FILE_delete("data/folder", 100, 0)), 0u);
  EXPECT_TRUE(root_.Exists("Data/Folder"));
}

// A '|' marks a file inside an archive and selects device 0; other names, null included, go to
// device 3.
TEST_F(FilesysTest, DevicesOfNames) {
  EXPECT_EQ(FILE_devicefor("archive.big|file"), 0u);
  EXPECT_EQ(FILE_devicefor("data\\game.xml"), 3u);
  EXPECT_EQ(FILE_devicefor(nullptr), 3u);
  char full[260];
  EXPECT_TRUE(FILE_fullpath("x", full));
  EXPECT_EQ(std::string(full), root_.PathOf("x"));
}

// Adds an archive with a nested archive, and a decoy host file whose name contains '|'. Nothing is
// mounted yet, so each test chooses what to mount and in what order.
class ArchiveTest : public FilesysTest {
 protected:
  void SetUp() override {
    // Has to come first, since the base class clears the deliveries.
    FilesysTest::SetUp();
    root_.Write("Pack.big", MakeBigfile({{"inner.txt", "hello"},
                                         {"Sub\\Nested.big", MakeBigfile({{"deep.txt", "deeper"}})},
                                         {"shared.txt", "from pack"}}));
    root_.Write("plain.txt", "host file");
    // '|' is an ordinary character on Linux: this host file must never be opened by the name.
    root_.Write("Other.big|inner.txt", "wrong");
  }

  // Returns the mount id, a negative number that counts down from -1.
  int32_t Mount(const char* name) {
    const uint32_t id = FILE_mountbigfile(name, 0, 100, 0);
    EXPECT_EQ(FILESYS_waitop(id), kFileStatusDone) << name;
    return static_cast<int32_t>(FILESYS_completeop(id));
  }

  // The opened file's bytes, or "<none>".
  std::string Load(const char* name, uint32_t mode = kHostModeReadOnly) {
    const uint32_t id = FILE_open(name, mode, 100, 0);
    const int32_t status = FILESYS_waitop(id);
    // Reaped before the status is looked at, so a failed open does not keep its place in the
    // operation table.
    const auto handle = static_cast<int32_t>(FILESYS_completeop(id));
    if (status != kFileStatusDone) return "<none>";
    // The limit of 100 is enough for the short contents used here; longer ones would come back
    // cut.
    const std::string bytes = ReadAll(handle, 100);
    Reap(FILE_close(handle, 100, 0));
    return bytes;
  }
};

// A name with '|' is looked up in the named archive alone. A plain name tries the host file first
// and then, for read-only opens, the mounted archives.
TEST_F(ArchiveTest, NamesReachFilesInsideMountedArchives) {
  EXPECT_EQ(Load("inner.txt"), "<none>");
  EXPECT_EQ(Mount("Pack.big"), -1);
  EXPECT_EQ(Load("Pack.big|inner.txt"), "hello");
  EXPECT_EQ(Load("Pack.big|INNER.TXT"), "hello") << "the table is read regardless of case";
  EXPECT_EQ(Load("INNER.TXT"), "hello") << "a plain name without a host file";
  EXPECT_EQ(Load("plain.txt"), "host file");
  EXPECT_EQ(Load("pack.big|inner.txt"), "<none>") << "archive names compare exactly";
  EXPECT_EQ(Load("Other.big|inner.txt"), "<none>") << "never the host file of that name";
  EXPECT_EQ(Load("inner.txt", 0), "<none>") << "only reading opens search the archives";
  EXPECT_EQ(Reap(FILE_exists("inner.txt", 100, 0)), 1u);

  // An archive inside an archive; a plain name goes to the first archive that holds it.
  EXPECT_EQ(Mount("Pack.big|Sub\\Nested.big"), -2);
  EXPECT_EQ(Load("deep.txt"), "deeper");
  EXPECT_EQ(Load("Pack.big|Sub\\Nested.big|deep.txt"), "<none>") << "only the first '|' splits";
  EXPECT_EQ(Load("Pack.big|deep.txt"), "<none>") << "the named archive decides alone";
  EXPECT_EQ(Load("shared.txt"), "from pack");
}

// The open file keeps the archive's data alive after the unmount has completed. The name stops
// working at once, and a later mount gets a new id, so an old id is not taken for the new mount.
TEST_F(ArchiveTest, AnUnmountedArchiveStaysReadableThroughFilesStillOpen) {
  ASSERT_EQ(Mount("Pack.big"), -1);
  const int32_t inner = OpenFile("Pack.big|inner.txt");
  EXPECT_TRUE(FILE_ismemoryhandle(inner));
  EXPECT_EQ(FILE_handledevice(inner), static_cast<uint32_t>(kDataDevice));
  uint32_t second = 1;
  const uint32_t first = FILE_unmountbigfile(-1, 100, 0);
  second = FILE_unmountbigfile(-1, 100, 0);
  // The id is refused whether the first unmount is still queued or has already run, so the check
  // does not depend on timing.
  EXPECT_EQ(second, 0u) << "an unmount already queued";
  EXPECT_EQ(Reap(first), 1u);
  EXPECT_EQ(FILE_unmountbigfile(-1, 100, 0), 0u);
  EXPECT_EQ(ReadAll(inner, 100), "hello");
  EXPECT_EQ(Reap(FILE_close(inner, 100, 0)), 1u);
  EXPECT_EQ(Load("Pack.big|inner.txt"), "<none>");
  EXPECT_EQ(Mount("Pack.big"), -2) << "mount ids keep counting down";
}

// The operation is built by hand, because FILE_unmountbigfile takes a mount id and could not name
// a record that is off the list. The record lives on the stack, so freeing it would be an error.
TEST_F(ArchiveTest, AnUnmountOfARecordOffTheMountedListFailsAndFreesNothing) {
  // As a record looks once the shutdown has taken every mount off the list.
  BigfileMount taken{};
  FileOp* op = FILE_allocateop(kFileOpUnmount, 100, 0, kDataDevice);
  op->buffer = &taken;
  FILE_queueop(op);
  // Readable after queueing because an operation stays in place until it is reaped.
  const uint32_t id = op->id;
  EXPECT_EQ(FILESYS_waitop(id), kFileStatusFailed);
  EXPECT_EQ(FILESYS_errorop(id), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(FILESYS_completeop(id), 0u) << "the record is left alone";
}

TEST_F(ArchiveTest, MountsThatFailFreeWhatTheyTook) {
  root_.Write("empty.big", "");
  std::string outside = MakeBigfile({{"far.txt", "x"}});
  // Byte 16 is the top byte of the first entry's offset, right after the header. The true offset
  // of 32 becomes 0x70000020.
  outside[16] = 0x70;  // the entry's offset points far past the archive
  root_.Write("outside.big", outside);
  for (const char* name : {"missing.big", "empty.big", "outside.big"}) {
    // The mount is queued even for a missing file, so the failure shows in the status; only a name
    // that is too long is turned down right away, with the id 0.
    const uint32_t id = FILE_mountbigfile(name, 0, 100, 0);
    EXPECT_EQ(FILESYS_waitop(id), kFileStatusFailed) << name;
    EXPECT_NE(FILESYS_errorop(id), 0u);
    EXPECT_EQ(FILESYS_completeop(id), 0u);
  }
  EXPECT_EQ(FILE_mountbigfile(std::string(300, 'x').c_str(), 0, 100, 0), 0u) << "a name too long";
  const uint32_t id = FILE_open("far.txt", kHostModeReadOnly, 100, 0);
  EXPECT_EQ(FILESYS_waitop(id), kFileStatusFailed);
  FILESYS_completeop(id);
  // Every failed mount closed its archive.
  std::vector<int32_t> handles;
  // Opens until the table is full. Fewer than 64 successes would mean that a failed mount still
  // holds its archive open.
  int32_t handle = 0;
  while (HOSTFILE_open("plain.txt", kHostModeReadOnly, &handle, false)) handles.push_back(handle);
  EXPECT_EQ(handles.size(), 64u) << "every host file record is free again";
  for (int32_t open : handles) HOSTFILE_close(open);
}

// A damaged table is refused at the mount, with one line that names the archive, instead of
// mounting and then hiding entries or failing their opens without a word.
TEST_F(ArchiveTest, DamagedTablesAreRefusedAtTheMountWithOneLine) {
  // The entries take 8 + 9 + 1 = 18 and 8 + 10 + 1 = 19 bytes, so the table ends at 16 + 18 + 19 =
  // 53. With 6 bytes of data the archive is 59 bytes long; the cases below are placed by these
  // numbers.
  const std::string sound = MakeBigfile({{"first.txt", "one"}, {"second.txt", "two"}});
  const struct {
    const char* name;
    // Offset 12 is the table's end, 16 the first entry's data offset, and 16 + 8 + 10 + 4 = 38 the
    // second entry's size. For example, a table end of 28 leaves just four letters of "first.txt".
    uint32_t at;     // the big-endian word of the archive to replace
    uint32_t value;
    const char* fault;
  } cases[] = {
      {"a first name cut by the table's end, hiding the second", 12, 16 + 8 + 4, "entry 0 runs past"},
      {"a last name cut by the table's end", 12, 16 + 8 + 10 + 8 + 5, "entry 1 runs past"},
      {"data past the archive's end", 16 + 8 + 10 + 4, 100, "entry 1 (\"second.txt\")"},
      {"data offset past the archive's end", 16, 0x10000000, "entry 0 (\"first.txt\")"},
      {"a table end past the archive's end", 12, 4096, "passes the archive's end"},
      {"a table end inside the header", 12, 8, "inside its header"},
      {"no archive at all", 0, 0x42494778, "no bigfile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = sound;
    // Writes the word top byte first: 28 goes in as 00 00 00 1c.
    for (int i = 0; i < 4; ++i) damaged[c.at + i] = static_cast<char>(c.value >> (24 - 8 * i));
    root_.Write("damaged.big", damaged);
    testing::internal::CaptureStdout();
    const uint32_t id = FILE_mountbigfile("damaged.big", 0, 100, 0);
    const int32_t status = FILESYS_waitop(id);
    const uint32_t error = FILESYS_errorop(id);
    const uint32_t mountId = FILESYS_completeop(id);
    // Taken after the operation is reaped, so the line printed during the mount is already in the
    // capture.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, kFileStatusFailed);
    EXPECT_EQ(error, static_cast<uint32_t>(EINVAL));
    EXPECT_EQ(mountId, 0u);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    // rfind with position 0 can only match at the start, so this checks the beginning of the line.
    EXPECT_EQ(out.rfind("FILE_mountbigfile - damaged.big is refused: ", 0), 0u) << out;
    EXPECT_NE(out.find(c.fault), std::string::npos) << out;
    EXPECT_EQ(Load("second.txt"), "<none>");
  }
  // The same name with undamaged bytes has to mount, which shows that the refusals came from the
  // contents and left nothing behind that blocks the name.
  root_.Write("damaged.big", sound);
  EXPECT_LT(Mount("damaged.big"), 0) << "the sound archive mounts";
  EXPECT_EQ(Load("second.txt"), "two");
}

// Two threads enter 50 sections each on one device. If a second thread were inside, inside++ would
// return something other than 0 and count as an overlap.
TEST_F(FilesysTest, AtomicSectionsExcludeEachOtherAndNest) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  auto section = [&] {
    for (int i = 0; i < 50; ++i) {
      WhileHeld(kDataDevice, [&] {
        overlaps += inside++ != 0;
        WhileHeld(kDataDevice, [] {});  // nested at the same priority
        // Gives the other thread a chance to run while this one holds the device, so a missing
        // exclusion would show.
        std::this_thread::yield();
        --inside;
      });
    }
  };
  std::thread other(section);
  section();
  other.join();
  EXPECT_EQ(overlaps, 0);
}

// Bumps a counter each time the main thread's waits run the tick tasks.
std::atomic<int> gTaskRuns{0};
uint32_t CountRun(uintptr_t, uint32_t) {
  ++gTaskRuns;
  return 0;
}

// The holder keeps the device until the tasks have run three times, and only this thread's wait
// runs them. If the wait did not, both threads would be stuck.
TEST_F(FilesysTest, TheMainThreadRunsTheTickTasksWhileItWaits) {
  SYNCTASK_init();
  SYNCTASK_add(CountRun, kSyncTaskEveryRun, 0);
  gTaskRuns = 0;
  std::atomic<bool> held{false};
  std::thread holder([&] {
    WhileHeld(kDataDevice, [&] {
      held = true;
      while (gTaskRuns < 3) std::this_thread::yield();
    });
  });
  while (!held) std::this_thread::yield();
  // Queued only once the holder is inside its section, so the sync is certain to be pending when
  // the wait starts.
  const uint32_t id = FILE_sync(kDataDevice, 100, 0);
  EXPECT_EQ(FILESYS_waitop(id), kFileStatusDone);
  holder.join();
  EXPECT_GE(gTaskRuns, 3);
  FILESYS_completeop(id);
  SYNCTASK_remove(CountRun);
}

// Eight threads mix opens, reads, callbacks, cancels and closes at changing priorities, on host
// files and archive members with the same contents. Failures are counted in an atomic, and one
// check at the end covers them all.
TEST_F(FilesysTest, ManyThreadsQueueAtOnce) {
  std::vector<std::string> contents;
  for (int i = 0; i < 8; ++i) {
    // Lengths run from 1 to 21001 bytes and each file has its own letter, so bytes from a wrong
    // file or a short read show up.
    contents.push_back(std::string(static_cast<std::size_t>(i) * 3000 + 1, static_cast<char>('a' + i)));
    root_.Write("file" + std::to_string(i), contents.back());
  }
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 0; i < 4; ++i) members.push_back({"member" + std::to_string(i), contents[i]});
  root_.Write("set.big", MakeBigfile(members));
  ASSERT_EQ(Reap(FILE_mountbigfile("set.big", 0, 100, 0)), static_cast<uint32_t>(-1));

  std::atomic<int> wrong{0};
  auto work = [&](int thread) {
    for (int round = 0; round < 40; ++round) {
      const int which = (thread + round) % 8;
      // Just the first four contents were put in the archive, so the others have to come from host
      // files.
      const bool inArchive = round % 3 == 0 && which < 4;
      const std::string name = inArchive ? "set.big|member" + std::to_string(which) : "file" + std::to_string(which);
      const uint32_t priority = static_cast<uint32_t>((thread * 37 + round * 11) % 256);
      const uint32_t open = FILE_open(name.c_str(), kHostModeReadOnly, priority, 0);
      if (round % 5 == 0) FILESYS_callbackop(open, Record);
      if (FILESYS_waitop(open) != kFileStatusDone) {
        ++wrong;
        FILESYS_completeop(open);
        continue;
      }
      const auto handle = static_cast<int32_t>(FILESYS_completeop(open));
      // Ten bytes more than the file holds, so the count that comes back shows where the file
      // really ended.
      std::string bytes(contents[which].size() + 10, '\0');
      const uint32_t read = FILE_read(handle, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), priority, 0);
      if (round % 7 == 0) {
        // At the least urgent priority used here the sync is likely still pending, but the cancel
        // may also find it done; the reaping accepts both.
        const uint32_t sync = FILE_sync(kDataDevice, 255, 0);
        FILESYS_cancelop(sync);
        Reap(sync);
      }
      if (FILESYS_waitop(read) != kFileStatusDone) ++wrong;
      bytes.resize(FILESYS_completeop(read));
      if (bytes != contents[which]) ++wrong;
      Reap(FILE_close(handle, priority, 0));
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < 8; ++i) threads.emplace_back(work, i);
  work(0);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// Misuse of the queue ends the process with its message.
struct FatalCase {
  const char* name;
  // Runs in the child after the file system has been set up, and is expected not to return
  // normally: the process should end inside it.
  std::function<void()> misuse;
  const char* message;
};

void RaiseOnDeviceThread(uint32_t, int32_t, uintptr_t) { PRINT_raise("FILE_test - ON A DEVICE THREAD\n"); }

std::atomic<bool> gDeviceThreadStuck{false};

// Holds its device thread for good, as a host call that never returns would.
void BlockDeviceThread(uint32_t, int32_t, uintptr_t) {
  // Set before blocking, so that the main thread raises its error only once the device thread is
  // really held.
  gDeviceThreadStuck = true;
  for (;;) pause();
}

TEST(FilesysFatal, MisuseIsFatalWithItsMessage) {
  const FatalCase cases[] = {
      {"null callback", [] { FILESYS_callbackop(FILE_sync(3, 100, 0), nullptr); },
       "FILESYS_callbackop - can not specify a NULL callback.\n"},
      {"callback on an unknown operation",
       [] {
         // Reaped first, so the id was valid once and is now unknown.
         const uint32_t id = FILE_sync(3, 100, 0);
         FILESYS_waitop(id);
         FILESYS_completeop(id);
         FILESYS_callbackop(id, Record);
       },
       "FILESYS_callbackop - UNKNOWN FILEOP.\n"},
      {"reaping twice",
       [] {
         const uint32_t id = FILE_sync(3, 100, 0);
         Reap(id);
         FILESYS_completeop(id);
       },
       "FILESYS_completeop - OPERATION NOT FOUND IN COMPLETED LIST.\n"},
      {"reaping what is still pending",
       [] { WhileHeld(3, [] { FILESYS_completeop(FILE_sync(3, 100, 0)); }); },
       "FILESYS_completeop - OPERATION NOT FOUND IN COMPLETED LIST.\n"},
      {"atomic before set-up",
       [] {
         // The child was set up just before, so the shutdown is what brings back the state without
         // a file system.
         FILESYS_shutdown();
         WhileHeld(3, [] {});
       },
       "FILESYS_atomic - FILE SYSTEM NOT INITIALIZED, CALL FILESYS_init().\n"},
      {"atomic on device 32", [] { WhileHeld(32, [] {}); },
       "FILESYS_atomic - CALLED WITH ILLEGAL FILE DEVICE (32).\n"},
      {"atomic less urgent inside a section",
       [] {
         // 100 is a larger number than the section's 0 and so less urgent; nesting is allowed at
         // the same priority.
         WhileHeld(3, [] { FILESYS_atomic(RunBody, 3, 100, nullptr); });
       },
       "FILESYS_atomic - CALLED AT PRIORITY (100) LOWER THAN CURRENT DEVICE PRIORITY (0).\n"},
      {"no operation left",
       [] {
         WhileHeld(3, [] {
           // The device is held, so none of the 65 syncs can complete, and the supply of
           // operations runs out within the loop.
           for (int i = 0; i <= 64; ++i) FILE_sync(3, 100, 0);
         });
       },
       "FILE_allocateop - NO FREE OPS LEFT TO ALLOCATE.\n"},
      // The shutdown of the exit callbacks must not wait for the device that raised.
      {"fatal error on a device thread",
       [] {
         // Installed inside the section, while the sync is pending. On a completed operation the
         // callback would run on the calling thread and miss the case.
         WhileHeld(3, [] { FILESYS_callbackop(FILE_sync(3, 100, 0), RaiseOnDeviceThread); });
         // Keeps the main thread out of the way until the device thread ends the process; pause()
         // can return after a signal, so it is called in a loop.
         for (;;) pause();
       },
       "FILE_test - ON A DEVICE THREAD\n"},
      {"fatal error while a device thread is stuck",
       [] {
         WhileHeld(3, [] { FILESYS_callbackop(FILE_sync(3, 100, 0), BlockDeviceThread); });
         while (!gDeviceThreadStuck) std::this_thread::yield();
         PRINT_raise("FILE_test - WHILE A DEVICE IS STUCK\n");
       },
       "FILE_test - WHILE A DEVICE IS STUCK\n"},
  };
  for (const FatalCase& c : cases) {
    const ChildResult result = RunInChild([&] {
      alarm(20);  // a hang ends the child without an exit code
      EXIT_callall();
      FILESYS_init(0, 1500, 0);
      c.misuse();
    });
    // The exit code shows that the process ended by the fatal path and not by the alarm, and the
    // output shows that it was for the expected reason.
    EXPECT_EQ(result.exitCode, kExitCodeFatalError) << c.name << ": " << result.err;
    EXPECT_NE(result.out.find(std::string("ERROR: ") + c.message), std::string::npos) << c.name << ": " << result.out;
  }
}

}  // namespace
}  // namespace filesys_test
