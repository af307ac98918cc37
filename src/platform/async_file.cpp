/*
 * Runs file jobs from a fixed array of request records, where the completion of one file operation
 * queues the next until Finish marks the request finished and calls its callback. One operation of
 * a request is in flight at a time, so the completions move its cursor and counts without the
 * lock, while the free list, opId and the cancelled and finished flags are guarded by it. The
 * record's address travels through the file system as user data, so a record is freed only when no
 * operation of its chain can still use it.
 */
#include "platform/async_file.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>

#include "platform/critical_section.h"
#include "platform/exit_callbacks.h"
#include "platform/filesys.h"
#include "platform/host_file.h"
#include "platform/print.h"
#include "platform/sync_task.h"
#include "platform/thread.h"

namespace {

// The record index takes the low 8 bits of a handle, which is why there can be at most 256
// records. The sequence counts in steps of 0x100 above it.
constexpr int32_t kIndexMask = 0xFF;
constexpr int32_t kSequenceStep = 0x100;
constexpr int32_t kAsyncSequenceMask = 0x7FFFFF00;  // bits 8-30: a handle is never negative
constexpr uint32_t kFirstPriority = 100;
constexpr uint32_t kChainPriority = 99;
constexpr uint32_t kOpenMode = kHostModeReadOnly;

// The kind decides the chain: kLoad runs open, size, reads, close; kLoadAt leaves out the size;
// kRead only reads, on a file it neither opens nor closes.
enum class Kind : uint8_t { kLoad, kLoadAt, kRead };

struct AsyncRequest {
  int32_t handle;  // a free record holds only its index
  int32_t next;    // free list link, -1 at the end
  // Bytes read so far. The cursor advances by the same amounts, so cursor - done gives the start
  // of the data.
  uint32_t done;
  bool released;
  bool cancelled;
  bool failed;
  bool inUse;
  bool finished;   // the chain has ended (status 1)
  bool settled;    // and its callback, if any, has returned
  Kind kind;
  void* buffer;    // a whole-file load's own buffer
  AsyncFileCallback callback;
  // The operation a release waits for or a cancel stops; 0 before the first one is recorded and
  // again once the chain has ended.
  uint32_t opId;
  int32_t file;
  bool fileOpen;   // file is ours to close
  uint32_t position;
  uint32_t remaining;
  uint8_t* cursor;
  int32_t allocFlags;
  // Set only while Finish runs the callback, so that a release made from inside it can be
  // recognised.
  std::thread::id callbackThread;
};

struct Module {
  // Atomic because it is read before the lock is entered: the lock itself exists only between init
  // and shutdown.
  std::atomic<bool> initialized{false};
  AsyncRequest* records = nullptr;
  int32_t count = 0;
  int32_t freeHead = -1;
  int32_t freeTail = -1;
  int32_t sequence = 0;
  CriticalSection lock{};
};

Module gAsync;

const char* JobName(Kind kind) {
  switch (kind) {
    case Kind::kLoad: return "ASYNCFILE_load";
    case Kind::kLoadAt: return "ASYNCFILE_loadat";
    default: return "ASYNCFILE_read";
  }
}

// Under the lock.
AsyncRequest* Find(int32_t handle) {
  // Free records hold a bare index, below 0x100, so such values are refused before any record is
  // looked at.
  if (!gAsync.initialized.load() || handle < kSequenceStep) return nullptr;
  const int32_t index = handle & kIndexMask;
  if (index >= gAsync.count) return nullptr;
  AsyncRequest* request = &gAsync.records[index];
  // The whole handle is compared, not just the index: once record 3 is reused, its earlier handle
  // carries another sequence and finds nothing.
  return request->inUse && request->handle == handle ? request : nullptr;
}

// Under the lock.
AsyncRequest* Take(Kind kind) {
  const int32_t index = gAsync.freeHead;
  if (index < 0) {
    // The lock is left first, so that the raise does not run with it held.
    CRIT_leave(&gAsync.lock);
    PRINT_raise("%s - out of async request blocks\n", JobName(kind));
  }
  AsyncRequest* request = &gAsync.records[index];
  gAsync.freeHead = request->next;
  if (gAsync.freeHead < 0) gAsync.freeTail = -1;
  gAsync.sequence = (gAsync.sequence + kSequenceStep) & kAsyncSequenceMask;
  if (gAsync.sequence == 0) gAsync.sequence = kSequenceStep;
  *request = AsyncRequest{};
  // After init the first request takes record 0 with sequence 0x100, giving handle 0x100; the next
  // takes record 1 and gets 0x201.
  request->handle = gAsync.sequence | index;
  request->next = -1;
  request->inUse = true;
  request->kind = kind;
  return request;
}

// Under the lock. The record's sequence bits are cleared, so stale handles match nothing.
void Free(AsyncRequest* request, bool freeBuffer) {
  if (freeBuffer && request->buffer) HOSTFILE_free(request->buffer);
  const auto index = static_cast<int32_t>(request - gAsync.records);
  *request = AsyncRequest{};
  request->handle = index;
  request->next = -1;
  // Freed records join the tail while Take removes the head, so a record is reused only after
  // those freed before it.
  if (gAsync.freeTail >= 0) {
    gAsync.records[gAsync.freeTail].next = index;
  } else {
    gAsync.freeHead = index;
  }
  gAsync.freeTail = index;
}

void OnOpen(uint32_t id, int32_t status, uintptr_t userData);
void OnSize(uint32_t id, int32_t status, uintptr_t userData);
void OnRead(uint32_t id, int32_t status, uintptr_t userData);
void OnClose(uint32_t id, int32_t status, uintptr_t userData);

// Records the operation as the one in flight and installs its completion (which may run at
// once when the operation has ended already).
void Follow(AsyncRequest* request, uint32_t id, FileOpCallback callback) {
  CRIT_enter(&gAsync.lock);
  // Stored before the callback is installed. The completion may run inside FILESYS_callbackop and
  // follow the next operation, whose id a later store would overwrite with this older one.
  request->opId = id;
  CRIT_leave(&gAsync.lock);
  FILESYS_callbackop(id, callback);
}

uintptr_t UserData(AsyncRequest* request) { return reinterpret_cast<uintptr_t>(request); }

void Finish(AsyncRequest* request) {
  CRIT_enter(&gAsync.lock);
  request->opId = 0;
  request->finished = true;
  // A cancelled request has no release to come, so the record and any load buffer are freed here
  // and the callback is skipped. If a release is already waiting, the record is left for it to
  // free.
  if (request->cancelled && !request->released) {
    Free(request, true);
    CRIT_leave(&gAsync.lock);
    return;
  }
  // Read under the same lock that sets finished, so a callback installed earlier is run here and
  // one installed later is run by ASYNCFILE_setcallback, never both.
  const AsyncFileCallback callback = request->cancelled ? nullptr : request->callback;
  const int32_t handle = request->handle;
  if (callback) request->callbackThread = std::this_thread::get_id();
  CRIT_leave(&gAsync.lock);
  if (callback) callback(handle);
  CRIT_enter(&gAsync.lock);
  // The callback may have released the request (and the record been taken again).
  if (request->inUse && request->handle == handle) {
    // Only from here may a release on another thread free the record: finished alone would let it
    // go while the callback still runs.
    request->settled = true;
    request->callbackThread = std::thread::id();
    // Cancelled while its callback ran: nobody will release it now.
    if (request->cancelled && !request->released) Free(request, true);
  }
  CRIT_leave(&gAsync.lock);
}

void QueueClose(AsyncRequest* request) {
  request->fileOpen = false;
  const uint32_t id = FILE_close(request->file, kChainPriority, UserData(request));
  if (id == 0) PRINT_raise("%s - unable to initiate file close\n", JobName(request->kind));
  Follow(request, id, OnClose);
}

// Ends the chain: through a close when the request opened the file.
void Wind(AsyncRequest* request) {
  if (request->fileOpen) {
    QueueClose(request);
  } else {
    Finish(request);
  }
}

void QueueRead(AsyncRequest* request, uint32_t priority) {
  // 20000 bytes are read as 8192, 8192 and 3616. With nothing remaining the read asks for 0 bytes,
  // and its completion ends the chain.
  const uint32_t count = std::min(request->remaining, kAsyncFileChunk);
  const uint32_t id = FILE_read(request->file, request->position, request->cursor, count, priority,
                                UserData(request));
  if (id == 0) PRINT_raise("%s - unable to initiate file read\n", JobName(request->kind));
  Follow(request, id, OnRead);
}

bool Cancelled(AsyncRequest* request) {
  CriticalSectionGuard guard(&gAsync.lock);
  return request->cancelled;
}

AsyncRequest* RequestOf(uintptr_t userData) { return reinterpret_cast<AsyncRequest*>(userData); }

void OnOpen(uint32_t id, int32_t status, uintptr_t userData) {
  AsyncRequest* request = RequestOf(userData);
  // Each completion collects its operation's result first, whatever the status: the file for an
  // open, a byte count for a size or a read.
  const auto file = static_cast<int32_t>(FILESYS_completeop(id));
  if (status != kFileStatusDone || file == 0) {
    request->failed = status != kFileStatusCancelled;
    Finish(request);
    return;
  }
  request->file = file;
  request->fileOpen = true;
  // A cancel can arrive just as the open succeeds. The file is ours by then, so the chain still
  // has to go through a close.
  if (Cancelled(request)) {
    QueueClose(request);
  } else if (request->kind == Kind::kLoad) {
    const uint32_t sizeId = FILE_size(file, kChainPriority, userData);
    if (sizeId == 0) PRINT_raise("ASYNCFILE_load - unable to initiate file size get\n");
    Follow(request, sizeId, OnSize);
  } else {
    QueueRead(request, kChainPriority);
  }
}

void OnSize(uint32_t id, int32_t status, uintptr_t userData) {
  AsyncRequest* request = RequestOf(userData);
  const uint32_t size = FILESYS_completeop(id);
  if (status != kFileStatusDone || Cancelled(request)) {
    // A cancelled size operation is not marked as a failure; the chain closes the file either way.
    request->failed = status == kFileStatusFailed;
    QueueClose(request);
    return;
  }
  // One byte more than the file so that an empty file has a buffer too.
  void* buffer = HOSTFILE_allocate("ASYNCFILEBUF", std::size_t{size} + 1,
                                   static_cast<uint32_t>(request->allocFlags));
  if (buffer == nullptr) {
    request->failed = true;
    QueueClose(request);
    return;
  }
  request->buffer = buffer;
  request->cursor = static_cast<uint8_t*>(buffer);
  request->remaining = size;
  QueueRead(request, kChainPriority);
}

void OnRead(uint32_t id, int32_t status, uintptr_t userData) {
  AsyncRequest* request = RequestOf(userData);
  const uint32_t moved = FILESYS_completeop(id);
  if (status == kFileStatusFailed) request->failed = true;
  // Only a completed read moves the cursor, so the bytes of a failed or cancelled one are not
  // counted.
  const uint32_t n = status == kFileStatusDone ? moved : 0;
  request->cursor += n;
  request->done += n;
  // A read shorter than a full chunk means the end of the file or of the wanted range. A file of
  // exactly 8192 bytes therefore takes a second read, of 0 bytes, before the chain ends.
  const bool more = status == kFileStatusDone && n >= kAsyncFileChunk && !Cancelled(request);
  if (more) {
    request->remaining -= n;
    request->position += n;
    // A range read keeps the first priority for all its chunks, while the loads continue at the
    // chain priority they took after the open.
    QueueRead(request, request->kind == Kind::kRead ? kFirstPriority : kChainPriority);
    return;
  }
  Wind(request);
}

void OnClose(uint32_t id, int32_t, uintptr_t userData) {
  FILESYS_completeop(id);
  Finish(RequestOf(userData));
}

void RequireInitialized(Kind kind) {
  if (!gAsync.initialized.load()) PRINT_raise("%s - out of async request blocks\n", JobName(kind));
}

int32_t StartOpen(Kind kind, const char* name, AsyncRequest* request) {
  const uint32_t id = FILE_open(name, kOpenMode, kFirstPriority, UserData(request));
  if (id == 0) {
    // No operation was queued, so no completion will ever free the record; it goes back before the
    // raise.
    CRIT_enter(&gAsync.lock);
    Free(request, false);
    CRIT_leave(&gAsync.lock);
    PRINT_raise("%s - unable to initiate file open\n", JobName(kind));
  }
  // Copied before Follow, because from there on the chain may run, and even end, on another
  // thread.
  const int32_t handle = request->handle;
  Follow(request, id, OnOpen);
  return handle;
}

// Blocks until the chain and its callback are over. The caller has set released beforehand, which
// keeps Finish and ASYNCFILE_cancel from freeing the record during the wait.
void WaitForSettled(AsyncRequest* request) {
  const bool onMainThread = THREAD_iscurrent(nullptr);
  for (;;) {
    CRIT_enter(&gAsync.lock);
    // A release made from the request's own callback would wait for itself, since settled is set
    // only after the callback returns. For that thread finished is enough.
    const bool ownCallback = request->callbackThread == std::this_thread::get_id();
    const bool settled = request->settled || (request->finished && ownCallback);
    const uint32_t opId = request->opId;
    CRIT_leave(&gAsync.lock);
    if (settled) return;
    if (opId != 0) {
      // This waits for one operation only; its completion may have queued another, so the loop
      // looks at the request again.
      FILESYS_waitop(opId);
    } else {
      // No operation is recorded, so a callback is running or the next operation is about to be
      // stored. The main thread keeps running sync tasks meanwhile instead of just sleeping.
      if (onMainThread) SYNCTASK_run(0);
      THREAD_sleep(0);
    }
  }
}

}  // namespace

void ASYNCFILE_init(int32_t requestCount, int32_t allocFlags) {
  if (gAsync.initialized.load()) PRINT_raise("ASYNCFILE_init - already initialized\n");
  if (requestCount > kAsyncFileMaxRequests) {
    PRINT_raise("ASYNCFILE_init - too many async requests specified (max 256)\n");
  }
  const int32_t count = std::max(requestCount, 0);
  // Room for at least one record is asked for even with a count of 0, so that a null block means a
  // failed allocation.
  void* block = HOSTFILE_allocate("ASYNCFILE", sizeof(AsyncRequest) * std::max(count, 1),
                                  static_cast<uint32_t>(allocFlags));
  if (block == nullptr) PRINT_raise("ASYNCFILE_init - out of async request blocks\n");
  gAsync.records = static_cast<AsyncRequest*>(block);
  gAsync.count = count;
  gAsync.freeHead = -1;
  gAsync.freeTail = -1;
  gAsync.sequence = 0;
  CRIT_init(&gAsync.lock);
  // Freeing each record in turn builds the free list in index order. The lock is not needed yet,
  // because the other entry points turn callers away until initialized is set.
  for (int32_t i = 0; i < count; ++i) {
    new (&gAsync.records[i]) AsyncRequest{};
    Free(&gAsync.records[i], false);
  }
  // Set last, so that a thread which sees it true also finds the lock and the free list ready.
  gAsync.initialized = true;
  EXIT_add(ASYNCFILE_shutdown);
}

int32_t ASYNCFILE_load(const char* name, int32_t allocFlags) {
  RequireInitialized(Kind::kLoad);
  CRIT_enter(&gAsync.lock);
  AsyncRequest* request = Take(Kind::kLoad);
  request->allocFlags = allocFlags;
  CRIT_leave(&gAsync.lock);
  return StartOpen(Kind::kLoad, name, request);
}

int32_t ASYNCFILE_loadat(const char* name, void* buffer, uint32_t capacity) {
  RequireInitialized(Kind::kLoadAt);
  CRIT_enter(&gAsync.lock);
  AsyncRequest* request = Take(Kind::kLoadAt);
  request->cursor = static_cast<uint8_t*>(buffer);
  // The capacity bounds the reads: with 10000 bytes a longer file is read as 8192 and 1808, and
  // the rest is left out. A null buffer reads nothing.
  request->remaining = buffer ? capacity : 0;
  CRIT_leave(&gAsync.lock);
  return StartOpen(Kind::kLoadAt, name, request);
}

int32_t ASYNCFILE_read(int32_t file, uint32_t position, void* buffer, uint32_t count) {
  RequireInitialized(Kind::kRead);
  CRIT_enter(&gAsync.lock);
  AsyncRequest* request = Take(Kind::kRead);
  // fileOpen stays false, so the chain ends without closing the caller's file.
  request->file = file;
  request->position = position;
  request->cursor = static_cast<uint8_t*>(buffer);
  request->remaining = buffer ? count : 0;
  const int32_t handle = request->handle;
  CRIT_leave(&gAsync.lock);
  // The first chunk is queued here and not through QueueRead, which would raise without giving the
  // record back.
  const uint32_t id = FILE_read(file, position, buffer, std::min(request->remaining, kAsyncFileChunk),
                                kFirstPriority, UserData(request));
  if (id == 0) {
    CRIT_enter(&gAsync.lock);
    Free(request, false);
    CRIT_leave(&gAsync.lock);
    PRINT_raise("ASYNCFILE_read - unable to initiate file read\n");
  }
  Follow(request, id, OnRead);
  return handle;
}

void ASYNCFILE_setcallback(int32_t handle, AsyncFileCallback callback) {
  if (!gAsync.initialized.load()) PRINT_raise("ASYNCFILE_setcallback - unknown request handle\n");
  CRIT_enter(&gAsync.lock);
  AsyncRequest* request = Find(handle);
  if (request == nullptr) {
    CRIT_leave(&gAsync.lock);
    PRINT_raise("ASYNCFILE_setcallback - unknown request handle\n");
  }
  if (request->callback) {
    CRIT_leave(&gAsync.lock);
    PRINT_raise("ASYNCFILE_setcallback - callback already installed\n");
  }
  request->callback = callback;
  // Decided under the lock together with the store above. On a finished request the callback runs
  // at once on the calling thread; on a running one it is left to Finish.
  const bool now = request->finished && !request->cancelled;
  CRIT_leave(&gAsync.lock);
  if (now && callback) callback(handle);
}

int32_t ASYNCFILE_status(int32_t handle) {
  if (!gAsync.initialized.load()) return -1;
  CriticalSectionGuard guard(&gAsync.lock);
  const AsyncRequest* request = Find(handle);
  if (request == nullptr) return -1;
  // A failed chain answers 1 as well, and so does one whose callback is still running; only the
  // release tells success from failure.
  return request->finished ? 1 : 0;
}

int32_t ASYNCFILE_release(int32_t handle, void** outBuffer, uint32_t* outSize) {
  if (outBuffer) *outBuffer = nullptr;
  if (outSize) *outSize = 0;
  if (!gAsync.initialized.load()) return -1;
  CRIT_enter(&gAsync.lock);
  AsyncRequest* request = Find(handle);
  if (request == nullptr || request->cancelled) {
    CRIT_leave(&gAsync.lock);
    return -1;
  }
  // Reached when another release of the same handle is still waiting, since a completed one has
  // freed the record and Find no longer matches it.
  if (request->released) {
    CRIT_leave(&gAsync.lock);
    PRINT_raise("ASYNCFILE_release - release called more than once for this request\n");
  }
  request->released = true;
  CRIT_leave(&gAsync.lock);
  // Until the chain ends a completion may still use the record.
  WaitForSettled(request);
  CriticalSectionGuard guard(&gAsync.lock);
  // A cancel may have come in during the wait, so the flag is looked at again; the result is then
  // -1 and the data is dropped.
  const bool failed = request->failed || request->cancelled;
  if (!failed) {
    if (outBuffer) *outBuffer = request->cursor ? request->cursor - request->done : nullptr;
    if (outSize) *outSize = request->done;
  }
  // On success a load's buffer passes to the caller and only the record is freed. The buffer field
  // is set by whole-file loads alone, so memory given to ASYNCFILE_loadat or ASYNCFILE_read is not
  // freed here.
  Free(request, failed);
  return failed ? -1 : 1;
}

int32_t ASYNCFILE_cancel(int32_t handle) {
  if (!gAsync.initialized.load()) return -1;
  CRIT_enter(&gAsync.lock);
  AsyncRequest* request = Find(handle);
  if (request == nullptr || request->cancelled) {
    CRIT_leave(&gAsync.lock);
    return -1;
  }
  // The flag alone is enough to stop the chain: each later completion checks it and winds down,
  // even if no operation id was recorded at this moment.
  request->cancelled = true;
  const uint32_t opId = request->opId;
  // A finished request is freed at once; one whose callback still runs, when it returns.
  if (request->settled && !request->released) Free(request, true);
  CRIT_leave(&gAsync.lock);
  // Outside the lock: a queued operation's completion runs inside the cancel.
  if (opId != 0) FILESYS_cancelop(opId);
  return 1;
}

void ASYNCFILE_shutdown() {
  if (!gAsync.initialized.load()) return;
  EXIT_remove(ASYNCFILE_shutdown);
  // A fatal ending may come from a device thread: nothing is waited for.
  if (EXIT_fatalending()) {
    // The records and the lock stay in place, because other threads may still be using them.
    gAsync.initialized = false;
    return;
  }
  for (int32_t i = 0; i < gAsync.count; ++i) {
    CRIT_enter(&gAsync.lock);
    const bool inUse = gAsync.records[i].inUse;
    const int32_t handle = gAsync.records[i].handle;
    CRIT_leave(&gAsync.lock);
    // The handle may have gone stale since the lock was left; the cancel then matches nothing and
    // returns -1.
    if (inUse) ASYNCFILE_cancel(handle);
  }
  const bool onMainThread = THREAD_iscurrent(nullptr);
  for (;;) {
    bool busy = false;
    CRIT_enter(&gAsync.lock);
    for (int32_t i = 0; i < gAsync.count; ++i) {
      const AsyncRequest& request = gAsync.records[i];
      if (request.inUse && !request.settled) busy = true;  // its chain or callback still runs
    }
    CRIT_leave(&gAsync.lock);
    if (!busy) break;
    // A completion or callback still under way may depend on sync tasks, so the main thread goes
    // on running them.
    if (onMainThread) SYNCTASK_run(0);
    THREAD_sleep(0);
  }
  gAsync.initialized = false;
  HOSTFILE_free(gAsync.records);
  gAsync.records = nullptr;
  gAsync.count = 0;
  CRIT_delete(&gAsync.lock);
}
