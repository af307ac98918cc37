/*
 * Turns queued file operations into calls that return when the work is done. Simple calls queue
 * one operation, wait for its id and reap it. A transfer is a chain instead: QueueChunk starts a
 * chunk with FILE_chunkdone as its callback, which reaps it, advances the ChunkTransfer and queues
 * the next, until the last one wakes the caller. The record lives on the caller's stack, so
 * FILE_transferblocking must not return while a chunk is under way.
 */
#include "platform/file_blocking.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "host/time_source.h"
#include "platform/sync_task.h"
#include "platform/thread.h"
#include "platform/timer.h"

namespace {

// A chunked transfer. Its chunks run one after another, each queued by the completion of the
// one before on the device thread, so only `finished` is shared with the waiting caller.
struct ChunkTransfer {
  uint32_t priority;
  int32_t handle;
  uint32_t position;
  uint32_t remaining;
  uint32_t done;
  uint32_t chunk;
  uint8_t* buffer;
  bool write;
  bool failed;
  std::mutex mutex;
  std::condition_variable changed;
  bool finished;  // under mutex
};

void FILE_chunkdone(uint32_t id, int32_t status, uintptr_t userData);

// Queues the next chunk, with the record's address as user data for the callback: 20000 bytes go
// as 8192, 8192 and 3616. A size of 0 still queues one empty chunk. False means that nothing was
// queued, so no callback will follow.
bool QueueChunk(ChunkTransfer* transfer) {
  transfer->chunk = std::min(transfer->remaining, kFileChunkSize);
  const auto userData = reinterpret_cast<uintptr_t>(transfer);
  const uint32_t id =
      transfer->write
          ? FILE_write(transfer->handle, transfer->position, transfer->buffer, transfer->chunk,
                       transfer->priority, userData)
          : FILE_read(transfer->handle, transfer->position, transfer->buffer, transfer->chunk,
                      transfer->priority, userData);
  if (id == 0) return false;
  FILESYS_callbackop(id, FILE_chunkdone);
  return true;
}

void FILE_chunkdone(uint32_t id, int32_t status, uintptr_t userData) {
  auto* transfer = reinterpret_cast<ChunkTransfer*>(userData);
  const uint32_t moved = FILESYS_completeop(id);
  if (status == kFileStatusDone) {
    // Reading 20000 bytes from a file of 10000 moves 8192, then 1808 of the 8192 asked for, and
    // ends with `done` at 10000.
    transfer->position += moved;
    transfer->done += moved;
    transfer->buffer += moved;
    // A short chunk is the end of the file (or a full disk).
    transfer->remaining = moved < transfer->chunk ? 0 : transfer->remaining - moved;
  } else {
    // Bytes of the failed chunk are not counted; those of the chunks before it stay in `done`.
    transfer->remaining = 0;
    transfer->failed = true;
  }
  if (transfer->remaining > 0 && QueueChunk(transfer)) return;
  // The notify happens inside the lock, so the waiter cannot see `finished` and destroy the
  // record, condition variable included, before notify_all has returned.
  std::lock_guard<std::mutex> lock(transfer->mutex);
  transfer->finished = true;
  transfer->changed.notify_all();
}

// On the main thread the tick tasks run at least once a tick while the chunks move.
void WaitUntilFinished(ChunkTransfer* transfer) {
  std::unique_lock<std::mutex> lock(transfer->mutex);
  auto finished = [transfer] { return transfer->finished; };
  if (!THREAD_iscurrent(nullptr)) {
    transfer->changed.wait(lock, finished);
    return;
  }
  while (!transfer->finished) {
    // Tasks run without the lock: held across them, it would block the device thread in
    // FILE_chunkdone.
    lock.unlock();
    SYNCTASK_run(0);
    lock.lock();
    TimeSource& clock = CurrentTimeSource();
    // Returns as soon as the transfer finishes, or at the deadline to give the tasks another turn.
    clock.WaitUntil(lock, transfer->changed,
                    clock.MonotonicNanoseconds() + TIMER_tickstonanoseconds(kFileMainThreadWaitTicks),
                    finished);
  }
}

// Waits for one operation and reaps it; false when nothing was queued.
bool WaitAndReap(uint32_t id, int32_t* outStatus, uint32_t* outResult) {
  *outStatus = kFileStatusUnknown;
  *outResult = 0;
  // The outputs are preset, so for id 0 the caller reads an unknown status and a result of 0,
  // which the calls below report as failure.
  if (id == 0) return false;
  *outStatus = FILESYS_waitop(id);
  *outResult = FILESYS_completeop(id);
  return true;
}

uint32_t ResultOf(uint32_t id) {
  int32_t status;
  uint32_t result;
  WaitAndReap(id, &status, &result);
  return result;
}

}  // namespace

uint32_t FILE_transferblocking(int32_t handle, uint32_t position, void* buffer, uint32_t size,
                               uint32_t priority, bool write, bool* outFailed) {
  ChunkTransfer transfer;
  transfer.priority = priority;
  transfer.handle = handle;
  transfer.position = position;
  transfer.remaining = size;
  transfer.done = 0;
  transfer.chunk = 0;
  transfer.buffer = static_cast<uint8_t*>(buffer);
  transfer.write = write;
  transfer.failed = false;
  transfer.finished = false;
  // Without a first chunk no callback would ever set `finished`, so waiting here would not end.
  if (!QueueChunk(&transfer)) {
    if (outFailed) *outFailed = true;
    return 0;
  }
  WaitUntilFinished(&transfer);
  if (outFailed) *outFailed = transfer.failed;
  return transfer.done;
}

bool FILE_openblocking(const char* name, uint32_t mode, uint32_t priority, int32_t* outHandle) {
  int32_t status;
  uint32_t result;
  WaitAndReap(FILE_open(name, mode, priority, 0), &status, &result);
  if (outHandle) *outHandle = static_cast<int32_t>(result);
  // Reaping closed a file whose open was cancelled.
  return status == kFileStatusDone;
}

uint32_t FILE_readblocking(int32_t handle, uint32_t position, void* buffer, uint32_t size,
                           uint32_t priority) {
  return FILE_transferblocking(handle, position, buffer, size, priority, false, nullptr);
}

uint32_t FILE_writeblocking(int32_t handle, uint32_t position, const void* buffer, uint32_t size,
                            uint32_t priority) {
  // The shared path takes a mutable buffer, but with `write` true the pointer goes only to
  // FILE_write, not to FILE_read.
  return FILE_transferblocking(handle, position, const_cast<void*>(buffer), size, priority, true,
                               nullptr);
}

bool FILE_closeblocking(int32_t handle, uint32_t priority) {
  return ResultOf(FILE_close(handle, priority, 0)) != 0;
}

uint32_t FILE_sizeblocking(int32_t handle, uint32_t priority) {
  return ResultOf(FILE_size(handle, priority, 0));
}

bool FILE_querysizeblocking(int32_t handle, uint32_t priority, uint32_t* outSize) {
  int32_t status;
  uint32_t size;
  const bool known = WaitAndReap(FILE_size(handle, priority, 0), &status, &size) &&
                     status == kFileStatusDone;
  *outSize = known ? size : 0;
  return known;
}

bool FILE_truncateblocking(int32_t handle, uint32_t position, uint32_t priority) {
  return ResultOf(FILE_truncate(handle, position, priority, 0)) != 0;
}

bool FILE_deleteblocking(const char* name, uint32_t priority) {
  return ResultOf(FILE_delete(name, priority, 0)) != 0;
}

bool FILE_mountbigfileblocking(const char* archiveName, uint32_t allocFlags, uint32_t priority,
                               int32_t* outMountId) {
  int32_t status;
  uint32_t result;
  WaitAndReap(FILE_mountbigfile(archiveName, allocFlags, priority, 0), &status, &result);
  if (outMountId) *outMountId = static_cast<int32_t>(result);
  // A mount id of 0 counts as failure even when the operation itself ended as done.
  return status == kFileStatusDone && result != 0;
}

bool FILE_unmountbigfileblocking(int32_t mountId, uint32_t priority) {
  return ResultOf(FILE_unmountbigfile(mountId, priority, 0)) != 0;
}

int32_t FILE_existsblockingat(const char* name, uint32_t priority) {
  return ResultOf(FILE_exists(name, priority, 0)) ? 1 : 0;
}

int32_t FILE_existsblocking(const char* name) {
  return FILE_existsblockingat(name, kFilePriorityDefault);
}
