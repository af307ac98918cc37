/*
 * Runs file work on one thread for each device. A call such as FILE_read takes a record from a
 * shared free list, gives it an id and puts it in its device's sorted pending list; the device
 * thread runs it and moves it to the completed list. The caller can wait, ask for the status or
 * set a callback, and then reaps the operation with FILESYS_completeop, which gives the result and
 * returns the record. Each device's pending lock guards the move between its lists. Mounted
 * archives form one shared list that name look-ups walk after the host's own files.
 */
#include "platform/filesys.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/bigfile.h"
#include "platform/exit_callbacks.h"
#include "platform/print.h"
#include "platform/sync_task.h"

namespace {

// Twenty-four bits, so that a sequence number and an eight-bit priority fit one 32-bit sort key.
constexpr uint32_t kOpSequenceMask = 0xFFFFFF;
// The bits of an id below this shift hold the device number, so an id alone is enough to find its
// device.
constexpr uint32_t kOpSequenceShift = 5;
// Counts the terminator: an archive name before the bar can have at most 255 characters.
constexpr std::size_t kArchiveNameLength = 256;
struct FileSystem {
  // Set as the last step of FILESYS_initmem and cleared as the last step of a full shutdown, so
  // the entry points that test it do not touch the tables while they are half built.
  std::atomic<bool> initialized{false};
  std::atomic<bool> shutdown{false};
  FileDevice* devices = nullptr;
  FileOp* ops = nullptr;
  int32_t opCount = 0;
  void* block = nullptr;
  // True when FILESYS_init allocated the block; a block handed to FILESYS_initmem stays the
  // caller's to free.
  bool ownsBlock = false;
  LockedList freeList{};  // its lock also serialises device start-ups
  LockedList mounted{};   // in mount order
  CriticalSection globalLock{};
  // Counts down from -1, so a mount id returned as an unsigned result differs from the 0 that
  // means failure.
  int32_t nextMountId = -1;
};

FileSystem gFs;
// The device a device thread runs, -1 on every other thread.
thread_local int32_t tDeviceOfThread = -1;

// Rounds up to the strictest basic alignment, so that the next table carved from the block starts
// aligned. With an alignment of 16, 20 bytes become (20 + 15) / 16 * 16 = 32.
std::size_t Aligned(std::size_t bytes) {
  constexpr std::size_t kAlign = alignof(std::max_align_t);
  return (bytes + kAlign - 1) / kAlign * kAlign;
}

int32_t CountOrDefault(int32_t count) { return count <= 0 ? kFilesysDefaultCount : count; }

// The limit is applied before the narrowing: a plain cast would turn 256 into 0, the most urgent
// priority.
uint8_t ClampPriority(uint32_t priority) {
  return static_cast<uint8_t>(std::min(priority, kFilePriorityLeast));
}

// The cast holds only while the link is the first thing in the record. A null node gives a null
// record, which the callers rely on when a list is empty or a search finds nothing.
FileOp* OpOf(ListNode* node) { return reinterpret_cast<FileOp*>(node); }
BigfileMount* MountOf(ListNode* node) { return reinterpret_cast<BigfileMount*>(node); }

// Sort key of the pending list: priority in the top byte, then the sequence number, so equal
// priorities run in the order their ids were given. Priority 100 with sequence 3 gives 100 *
// 16777216 + 3; a smaller number is more urgent.
uint32_t PendingKey(ListNode* node, void*) {
  const FileOp* op = OpOf(node);
  return uint32_t{op->priority} << 24 | ((op->id >> kOpSequenceShift) & kOpSequenceMask);
}

int MatchesId(ListNode* node, void* id) { return OpOf(node)->id == *static_cast<uint32_t*>(id); }

FileDevice* DeviceOf(uint32_t id) { return &gFs.devices[id & kFileDeviceMask]; }

// A device that has been started (and the file system set up); null otherwise.
FileDevice* RunningDevice(uint32_t id) {
  if (id == 0 || !gFs.initialized.load()) return nullptr;
  FileDevice* device = DeviceOf(id);
  return device->running.load() ? device : nullptr;
}

// The flag is separate from the status, because a cancel can arrive while the device thread is
// still writing the status of the running step.
bool IsCancelled(const FileOp* op) { return op->flags.load() & kFileOpCancelled; }

int32_t ReportedStatus(const FileOp* op) { return IsCancelled(op) ? kFileStatusCancelled : op->status; }

// Under the device lock.
FileOp* FindQueued(FileDevice* device, uint32_t id) {
  // The running operation is in neither list, so it has to be checked apart. To callers it still
  // counts as queued.
  if (device->current && device->current->id == id) return device->current;
  return OpOf(LIST_find(&device->pending, MatchesId, &id));
}

FileOp* FindCompleted(FileDevice* device, uint32_t id) {
  return OpOf(LIST_find(&device->completed, MatchesId, &id));
}

void ReturnToFreeList(FileOp* op) {
  // An id of 0 marks a free record; shutdown uses it to tell which records still own something. It
  // is cleared before the push, since another thread may take the record as soon as it is on the
  // list.
  op->id = 0;
  LIST_pushback(&gFs.freeList, &op->link);
}

// The record was built by placement new in hook memory, so its destructor is called by hand. The
// mapped contents belong to the archive handle, so the record must be off the mounted list before
// this runs.
void FreeMount(BigfileMount* mount) {
  if (mount->archiveHandle) HOSTFILE_close(mount->archiveHandle);
  mount->~BigfileMount();
  HOSTFILE_free(mount);
}

char* CopyName(const char* name) {
  const std::size_t length = std::strlen(name) + 1;
  char* copy = static_cast<char*>(HOSTFILE_allocate(name, length, kFilesysBlockFlags));
  if (copy) std::memcpy(copy, name, length);
  return copy;
}

// Makes sure a failure carries a nonzero code: when the host layer left no error, the fallback
// stands in for it.
uint32_t HostErrorOr(uint32_t fallback) {
  const uint32_t error = HOSTFILE_geterror();
  return error ? error : fallback;
}

void SetOutcome(FileOp* op, bool succeeded) {
  op->status = succeeded ? kFileStatusDone : kFileStatusFailed;
  op->lastError = succeeded ? 0 : HostErrorOr(EIO);
}

// Opens the archive mapped and checks its table. Success needs the mapping, since look-ups read
// the contents straight from memory. On failure the handle stays in the record, and FreeMount
// closes it when the operation is reaped. The archive joins the mounted list in
// FILESYS_completeop, not here.
void RunMount(FileOp* op) {
  auto* mount = static_cast<BigfileMount*>(op->buffer);
  const int32_t handle = FILE_resolveopen(mount->name, kHostModeReadOnly | kHostModeMap, true);
  // Taken right after the open, before the size query or the table check can change the host
  // error.
  const uint32_t error = HostErrorOr(ENOENT);
  mount->archiveHandle = handle;
  uint32_t mode = 0;
  uint32_t size = 0;
  std::string fault;
  if (handle && HOSTFILE_getsize(handle, &mode, &size) && (mode & kHostModeMap)) {
    mount->contentsBase = HOSTFILE_mappedbase(handle);
    mount->contentsSize = size;
  }
  if (mount->contentsBase && !BIGFILE_checktable(mount->contentsBase, mount->contentsSize, &fault)) {
    // Refused whole: a damaged table would hide entries or fail their opens without a word.
    PRINT_alert("FILE_mountbigfile - %s is refused: %s.\n", mount->name, fault.c_str());
    mount->contentsBase = nullptr;
    mount->contentsSize = 0;
    op->status = kFileStatusFailed;
    op->lastError = EINVAL;
  } else if (mount->contentsBase) {
    op->status = kFileStatusDone;
    op->lastError = 0;
  } else {
    op->status = kFileStatusFailed;
    op->lastError = error;
  }
}

// The step of one operation on its device thread.
void RunStep(FileOp* op) {
  // Clears what an earlier step left behind; the read and write case treats a nonzero error as its
  // own failure.
  HOSTFILE_seterror(0);
  switch (op->type) {
    case kFileOpOpen: {
      const auto* name = static_cast<const char*>(op->buffer);
      op->handle = FILE_resolveopen(name, op->arg, op->arg & kHostModeReadOnly);
      op->status = op->handle ? kFileStatusDone : kFileStatusFailed;
      op->lastError = op->handle ? 0 : HostErrorOr(ENOENT);
      break;
    }
    // Nothing is done to the file here. The step only holds a place in the queue; the handle of a
    // close is released in FILESYS_completeop.
    case kFileOpClose:
    case kFileOpSync:
      op->status = kFileStatusDone;
      op->lastError = 0;
      break;
    case kFileOpRead:
    case kFileOpWrite: {
      if (!HOSTFILE_seek(op->handle, op->arg)) {
        op->count = 0;
        SetOutcome(op, false);
        break;
      }
      // The count changes meaning here, from bytes asked for to bytes moved. A short transfer
      // without a host error still counts as done, so the caller has to compare the counts.
      op->count = op->type == kFileOpRead ? HOSTFILE_read(op->handle, op->buffer, op->count, false)
                                          : HOSTFILE_write(op->handle, op->buffer, op->count);
      // An error fails the step even when bytes were moved.
      const uint32_t error = HOSTFILE_geterror();
      op->status = error ? kFileStatusFailed : kFileStatusDone;
      op->lastError = error;
      break;
    }
    case kFileOpSize: {
      uint32_t size = 0;
      const bool known = HOSTFILE_getsize(op->handle, nullptr, &size);
      // The argument field carries the answer back to FILESYS_completeop, 0 when the size is not
      // known.
      op->arg = known ? size : 0;
      SetOutcome(op, known);
      break;
    }
    case kFileOpSetEnd:
      SetOutcome(op, HOSTFILE_setend(op->handle, op->count));
      break;
    case kFileOpExists: {
      // Existence is tested by opening, so a name inside a mounted archive counts too. A missing
      // file is an answer of 0, not a failed operation.
      const int32_t handle = FILE_resolveopen(static_cast<const char*>(op->buffer), kHostModeReadOnly, true);
      if (handle) HOSTFILE_close(handle);
      op->arg = handle ? 1 : 0;
      op->status = kFileStatusDone;
      op->lastError = 0;
      break;
    }
    case kFileOpDelete:
      SetOutcome(op, HOSTFILE_delete(static_cast<const char*>(op->buffer)));
      break;
    case kFileOpMount:
      RunMount(op);
      break;
    // Taking the record off the list stops new look-ups from finding the archive; its memory and
    // handle are released later, when the operation is reaped.
    case kFileOpUnmount: {
      // A record the shutdown already took off the list (and freed) is not this one's to free.
      const bool removed = LIST_remove(&gFs.mounted, &static_cast<BigfileMount*>(op->buffer)->link) != 0;
      op->status = removed ? kFileStatusDone : kFileStatusFailed;
      op->lastError = removed ? 0 : ENOENT;
      break;
    }
    default:
      PRINT_raise("FILE_devicethread - UNKNOWN TYPE OF OPERATION %d.\n", static_cast<int>(op->type));
  }
}

// The loop of one device. It takes the front of the pending list, runs it without the lock, then
// files it as completed. Operations still pending when the shutdown flag is seen are not run.
void FILE_devicethread(void* argument) {
  const auto number = static_cast<int32_t>(reinterpret_cast<uintptr_t>(argument));
  FileDevice* device = &gFs.devices[number];
  tDeviceOfThread = number;
  // Set before the event, because FILE_startdevice returns once the event fires and its callers
  // then expect the device to count as running.
  device->running = 1;
  EVENT_set(&device->doneEvent);
  while (!gFs.shutdown.load()) {
    LIST_lock(&device->pending);
    FileOp* op = OpOf(LIST_popfront(&device->pending));
    if (op && op->priority > device->priorityLimit.load()) {
      // An atomic section holds the device for more urgent work.
      LIST_insertsorted(&device->pending, &op->link);
      op = nullptr;
    }
    // Set under the same lock as the pop, so a look-up by id cannot fall between the pending list
    // and the running slot.
    device->current = op;
    LIST_unlock(&device->pending);
    if (!op) {
      // Woken by a new operation, a changed priority, the end of an atomic section or the
      // shutdown. The loop then looks at the front of the list again, so a wake with nothing to do
      // is harmless.
      EVENT_wait(&device->workEvent);
      continue;
    }

    // A cancel can land between the pop and this test. The step is then skipped, but the record
    // still goes to the completed list so that it can be reaped.
    if (!IsCancelled(op)) RunStep(op);

    // What the callback gets is taken while the record is still this thread's: once it is on
    // the completed list it may be reaped and reused.
    LIST_lock(&device->pending);
    const FileOpCallback callback = op->callback;
    const uint32_t id = op->id;
    const int32_t status = ReportedStatus(op);
    const uintptr_t userData = op->userData;
    if (callback) op->flags |= kFileOpCallbackDelivered;
    LIST_pushfront(&device->completed, &op->link);
    // Cleared under the lock that covers the push, so the operation is seen in one place at a
    // time.
    device->current = nullptr;
    EVENT_set(&op->finished);
    LIST_unlock(&device->pending);

    // Runs on the device thread with the lock released. The device does no other work until the
    // callback returns.
    if (callback) callback(id, status, userData);
    EVENT_set(&device->doneEvent);
  }
  device->running = 0;
}

// Starts a device on first use and does nothing when it is already running, so callers need not
// check. The free list's lock is held throughout, so two threads cannot both start the same
// device.
void FILE_startdevice(uint32_t number) {
  FileDevice* device = &gFs.devices[number];
  LIST_lock(&gFs.freeList);
  if (!device->running.load()) {
    device->current = nullptr;
    LIST_init(&device->pending, PendingKey, nullptr);
    LIST_init(&device->completed, nullptr, nullptr);
    EVENT_create(&device->workEvent, false);
    EVENT_create(&device->doneEvent, true);
    CRIT_init(&device->atomicLock);
    device->atomicDepth = 0;
    // Starts at 1: with sequence 0, device 0 would hand out id 0, which stands for no operation.
    device->sequence = 1;
    device->priorityLimit = kFilePriorityLeast;
    if (!THREAD_createex(&device->thread, FILE_devicethread, reinterpret_cast<void*>(uintptr_t{number}),
                         nullptr, 0, 0)) {
      LIST_unlock(&gFs.freeList);
      PRINT_raise("FILE_startdevice - FAILED TO START THREAD FOR FILE SYSTEM DEVICE.\n");
    }
    // Waits for the thread to report itself running; otherwise an id handed out at once could be
    // answered as unknown. The event is reset for its later use.
    EVENT_wait(&device->doneEvent);
    EVENT_reset(&device->doneEvent);
  }
  LIST_unlock(&gFs.freeList);
}

// Joins a device thread and releases its events and lists. The shutdown flag must be set first, or
// the woken thread would go back to waiting and the loop below would not end.
void StopDevice(int32_t number) {
  FileDevice* device = &gFs.devices[number];
  // Not its running flag: a thread that saw the shutdown flag early has cleared it already.
  if (device->thread.handle == nullptr) return;
  // A fatal error on this device's own thread: that thread never returns to its loop.
  if (number == tDeviceOfThread) return;
  EVENT_set(&device->workEvent);
  while (device->running.load()) THREAD_sleep(0);
  THREAD_kill(&device->thread);  // it has ended; this joins it
  EVENT_close(&device->workEvent);
  EVENT_set(&device->doneEvent);
  EVENT_close(&device->doneEvent);
  LIST_delete(&device->pending);
  LIST_delete(&device->completed);
  // A section still holds it when its function raised the fatal error that ends the process.
  if (device->atomicDepth.load() == 0) CRIT_delete(&device->atomicLock);
}

// Queues an operation on a name; the record owns a copy of the name.
uint32_t QueueNamed(uint32_t type, const char* name, uint32_t arg, uint32_t priority,
                    uintptr_t userData) {
  if (name == nullptr) name = "";
  // The operation runs after this call returns, when the caller's string may be gone.
  char* copy = CopyName(name);
  if (copy == nullptr) return 0;
  FileOp* op = FILE_allocateop(type, priority, userData, FILE_devicefor(name));
  // Has to follow FILE_allocateop, which clears this flag. It tells the reaping and the shutdown
  // to free the name.
  op->flags |= kFileOpOwnsName;
  op->buffer = copy;
  op->arg = arg;
  FILE_queueop(op);
  return op->id;
}

// Queues an operation on an open handle, on the device that handle belongs to. The buffer is not
// copied: it stays the caller's and must live until the operation has finished.
uint32_t QueueOnHandle(uint32_t type, int32_t handle, uint32_t arg, uint32_t count, void* buffer,
                       uint32_t priority, uintptr_t userData) {
  FileOp* op = FILE_allocateop(type, priority, userData, FILE_handledevice(handle));
  op->handle = handle;
  op->arg = arg;
  op->count = count;
  op->buffer = buffer;
  // Fields are filled in before this call, since the device thread may run the operation as soon
  // as it is queued.
  FILE_queueop(op);
  return op->id;
}

// Close, set-end, delete and unmount fall to the default, so a request to cancel one of them
// leaves it in the queue to run.
bool IsCancellable(uint32_t type) {
  switch (type) {
    case kFileOpOpen:
    case kFileOpRead:
    case kFileOpWrite:
    case kFileOpSize:
    case kFileOpExists:
    case kFileOpSync:
    case kFileOpMount:
      return true;
    default:
      return false;
  }
}

struct ArchiveLookup {
  const char* archive;  // empty: any mounted archive
  const char* name;
  // Stays 0 unless an archive supplies the entry.
  int32_t handle;
};

// A mounted-list walk that stops at the archive that decides the look-up.
int LookUpInArchive(ListNode* node, void* context) {
  auto* lookup = static_cast<ArchiveLookup*>(context);
  const BigfileMount* mount = MountOf(node);
  // With an archive named, the others are passed over; returning 0 moves the walk on to the next
  // mount.
  if (lookup->archive[0] != '\0' && std::strcmp(mount->name, lookup->archive) != 0) return 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  if (mount->contentsBase &&
      BIGFILE_find(mount->contentsBase, mount->contentsSize, lookup->name, 0, &offset, &size)) {
    // Subtracting keeps the test from overflowing. In an archive of 1000 bytes, offset 900 with
    // size 200 fails because 200 > 100. A sum could wrap: 16 + 4294967290 gives 10 in 32 bits and
    // would pass.
    if (offset <= mount->contentsSize && size <= mount->contentsSize - offset) {
      HOSTFILE_openmemory(mount->contentsBase + offset, static_cast<int32_t>(size), mount->device,
                          &lookup->handle, mount->archiveHandle);
    } else {
      HOSTFILE_seterror(EINVAL);  // an entry beyond the archive's end
    }
    // The first archive that lists the name ends the walk, even when its entry was refused; later
    // mounts are not tried.
    return 1;
  }
  // A named archive that lacks the entry also ends the walk. Without a name, the next mounted
  // archive is tried.
  return lookup->archive[0] != '\0';
}

}  // namespace

void FILESYS_sethooks(FilesysAllocHook allocate, FilesysFreeHook release) {
  FileLayerConfig config{};
  config.size = sizeof config;
  // The present settings are read first, so that changing the two hooks leaves the rest of the
  // configuration as it was.
  HOSTFILE_getconfig(&config);
  config.allocate = allocate;
  config.release = release;
  HOSTFILE_setconfig(&config);
}

bool FILESYS_hashooks() { return HOSTFILE_hasallochooks(); }

// Gives the bytes FILESYS_initmem needs for the same counts: devices, then operations, then the
// host file layer. The sum must match the way that function carves up the block. The middle
// argument has no effect, and a count of 0 or less takes the default.
std::size_t FILESYS_memsize(int32_t hostFileCount, int32_t, int32_t opCount) {
  return Aligned(sizeof(FileDevice) * kFileDeviceCount) +
         Aligned(sizeof(FileOp) * static_cast<std::size_t>(CountOrDefault(opCount))) +
         HOSTFILE_memsize(CountOrDefault(hostFileCount));
}

// A second call returns true at once and ignores its counts; the tables keep the size they were
// first given.
bool FILESYS_init(int32_t hostFileCount, int32_t ignored, int32_t opCount) {
  if (gFs.initialized.load()) return true;
  void* block = HOSTFILE_allocate("File System", FILESYS_memsize(hostFileCount, ignored, opCount),
                                  kFilesysBlockFlags);
  if (block == nullptr) return false;
  FILESYS_initmem(hostFileCount, ignored, opCount, block);
  // Must come after FILESYS_initmem, which marks the block as the caller's.
  gFs.ownsBlock = true;
  return true;
}

// Builds the file system inside a block of at least FILESYS_memsize bytes, which must stay valid
// until shutdown. Device records are built here, but their threads start on first use.
bool FILESYS_initmem(int32_t hostFileCount, int32_t, int32_t opCount, void* block) {
  if (gFs.initialized.load()) return true;
  hostFileCount = CountOrDefault(hostFileCount);
  opCount = CountOrDefault(opCount);
  THREAD_init();
  gFs.shutdown = false;
  gFs.block = block;
  gFs.ownsBlock = false;
  LIST_init(&gFs.freeList, nullptr, nullptr);
  LIST_init(&gFs.mounted, nullptr, nullptr);

  auto* bytes = static_cast<uint8_t*>(block);
  gFs.devices = reinterpret_cast<FileDevice*>(bytes);
  for (int i = 0; i < kFileDeviceCount; ++i) new (&gFs.devices[i]) FileDevice();
  bytes += Aligned(sizeof(FileDevice) * kFileDeviceCount);
  gFs.ops = reinterpret_cast<FileOp*>(bytes);
  gFs.opCount = opCount;
  for (int32_t i = 0; i < opCount; ++i) {
    FileOp* op = new (&gFs.ops[i]) FileOp();
    // One event for each record, kept for the life of the file system; FILE_allocateop resets it
    // on every reuse.
    EVENT_create(&op->finished, true);
    LIST_pushback(&gFs.freeList, &op->link);
  }
  bytes += Aligned(sizeof(FileOp) * static_cast<std::size_t>(opCount));

  CRIT_init(&gFs.globalLock);
  gFs.nextMountId = -1;
  HOSTFILE_initall(hostFileCount, bytes);
  EXIT_add(FILESYS_shutdown);
  gFs.initialized = true;
  return true;
}

// Undoes the set-up in a fixed order: mounts, device threads, host files, unreaped operations,
// then the tables. The threads must end before the files are closed and the records destroyed,
// because a running step uses both.
void FILESYS_shutdown() {
  if (!gFs.initialized.load()) return;
  if (EXIT_fatalending()) {
    // A device thread may be the one raising, or blocked in the host: waiting could hang the
    // ending. The process ends next, so the loops are only told to stop and their threads are
    // let go unjoined.
    gFs.shutdown = true;
    for (int32_t number = 0; number < kFileDeviceCount; ++number) THREAD_close(&gFs.devices[number].thread);
    return;
  }
  while (ListNode* node = LIST_popfront(&gFs.mounted)) FreeMount(MountOf(node));
  gFs.shutdown = true;
  for (int32_t number = 0; number < kFileDeviceCount; ++number) StopDevice(number);
  HOSTFILE_closeall();
  for (int32_t i = 0; i < gFs.opCount; ++i) {
    FileOp* op = &gFs.ops[i];
    // A nonzero id means the record is in use: queued, completed but not reaped, or allocated and
    // not yet queued.
    if (op->id != 0) {
      // Never reaped: what it owns goes with it.
      if (op->flags.load() & kFileOpOwnsName) HOSTFILE_free(op->buffer);
      // Finds mount records that the mounted list did not own when it was emptied above: those of
      // unreaped mounts, and of unmounts whose step had already removed them. An unmount that had
      // not run left its record on the list, where it was freed, so freeing it here would be a
      // second time.
      const bool mountOffTheList = op->type == kFileOpMount ||
                                   (op->type == kFileOpUnmount && op->status == kFileStatusDone);
      if (mountOffTheList && op->buffer) {
        auto* mount = static_cast<BigfileMount*>(op->buffer);
        mount->archiveHandle = 0;  // closed with every host file above
        FreeMount(mount);
      }
    }
    // Wakes a thread still waiting, before the event goes.
    EVENT_set(&op->finished);
    EVENT_close(&op->finished);
    op->~FileOp();
  }
  LIST_delete(&gFs.freeList);
  LIST_delete(&gFs.mounted);
  for (int i = 0; i < kFileDeviceCount; ++i) gFs.devices[i].~FileDevice();
  if (gFs.ownsBlock) HOSTFILE_free(gFs.block);
  gFs.block = nullptr;
  gFs.devices = nullptr;
  gFs.ops = nullptr;
  gFs.opCount = 0;
  CRIT_delete(&gFs.globalLock);
  // Cleared last; a later FILESYS_init can then build everything anew.
  gFs.initialized = false;
}

// Takes a record from the free list, starts its device if needed and gives it a fresh id. An empty
// free list raises a fatal error instead of returning null, so callers do not test the result.
// Operations left unreaped keep their records and use up this supply.
FileOp* FILE_allocateop(uint32_t type, uint32_t priority, uintptr_t userData, uint32_t device) {
  FileOp* op = gFs.initialized.load() ? OpOf(LIST_popfront(&gFs.freeList)) : nullptr;
  if (op == nullptr) PRINT_raise("FILE_allocateop - NO FREE OPS LEFT TO ALLOCATE.\n");
  device &= kFileDeviceMask;
  FILE_startdevice(device);
  op->type = type;
  op->priority = ClampPriority(priority);
  op->userData = userData;
  op->flags &= ~(kFileOpOwnsName | kFileOpCancelled | kFileOpWantsCallback | kFileOpCallbackDelivered);
  op->status = kFileStatusPending;
  op->lastError = 0;
  op->handle = 0;
  op->callback = nullptr;
  op->arg = 0;
  op->count = 0;
  op->buffer = nullptr;
  // The record's last use left the event set; a waiter would otherwise return before the new
  // operation had run.
  EVENT_reset(&op->finished);
  FileDevice* record = &gFs.devices[device];
  LIST_lock(&record->pending);
  // Device 1 with sequence 3 gives 1 | 3 << 5 = 97. The device lock keeps two threads from taking
  // the same sequence number.
  op->id = device | record->sequence << kOpSequenceShift;
  // After 0xFFFFFF the count goes back to 1, skipping 0 so that an id stays nonzero.
  record->sequence = record->sequence >= kOpSequenceMask ? 1 : record->sequence + 1;
  LIST_unlock(&record->pending);
  return op;
}

// Hands the record to the device thread. The id must already be set, since both the device and the
// sort key come from it.
void FILE_queueop(FileOp* op) {
  if (gFs.devices == nullptr) {
    PRINT_raise("FILE_queueop - ATTEMPT TO QUEUE FILEOP ON NON-EXISTANT DEVICE.\n");
  }
  FileDevice* device = DeviceOf(op->id);
  LIST_insertsorted(&device->pending, &op->link);
  EVENT_set(&device->workEvent);
}

// Returns the id of the operation, not a file handle. The handle is the result of
// FILESYS_completeop.
uint32_t FILE_open(const char* name, uint32_t mode, uint32_t priority, uintptr_t userData) {
  return QueueNamed(kFileOpOpen, name, mode, priority, userData);
}

// The host file is closed when this operation is reaped, so a close that is not reaped leaves the
// file open.
uint32_t FILE_close(int32_t handle, uint32_t priority, uintptr_t userData) {
  return QueueOnHandle(kFileOpClose, handle, 0, 0, nullptr, priority, userData);
}

uint32_t FILE_read(int32_t handle, uint32_t position, void* buffer, uint32_t count,
                   uint32_t priority, uintptr_t userData) {
  return QueueOnHandle(kFileOpRead, handle, position, count, buffer, priority, userData);
}

uint32_t FILE_write(int32_t handle, uint32_t position, const void* buffer, uint32_t count,
                    uint32_t priority, uintptr_t userData) {
  return QueueOnHandle(kFileOpWrite, handle, position, count, const_cast<void*>(buffer), priority,
                       userData);
}

uint32_t FILE_size(int32_t handle, uint32_t priority, uintptr_t userData) {
  return QueueOnHandle(kFileOpSize, handle, 0, 0, nullptr, priority, userData);
}

uint32_t FILE_truncate(int32_t handle, uint32_t position, uint32_t priority, uintptr_t userData) {
  // The new end travels in the count field, where the set-end step looks for it.
  return QueueOnHandle(kFileOpSetEnd, handle, 0, position, nullptr, priority, userData);
}

uint32_t FILE_exists(const char* name, uint32_t priority, uintptr_t userData) {
  return QueueNamed(kFileOpExists, name, 0, priority, userData);
}

uint32_t FILE_delete(const char* name, uint32_t priority, uintptr_t userData) {
  return QueueNamed(kFileOpDelete, name, 0, priority, userData);
}

// Does no file work of its own; it gives a caller something to wait on behind the operations
// sorted ahead of it. A device number out of range gives 0.
uint32_t FILE_sync(int32_t device, uint32_t priority, uintptr_t userData) {
  if (device < 0 || device >= kFileDeviceCount) return 0;
  FileOp* op = FILE_allocateop(kFileOpSync, priority, userData, static_cast<uint32_t>(device));
  FILE_queueop(op);
  return op->id;
}

// The id returned belongs to the mount operation. The mount id that FILE_unmountbigfile needs
// comes from reaping it, and until then names are not looked up in the archive.
uint32_t FILE_mountbigfile(const char* archiveName, uint32_t allocFlags, uint32_t priority,
                           uintptr_t userData) {
  if (archiveName == nullptr) archiveName = "";
  // A longer name would be cut, and the cut name could be another file.
  if (std::strlen(archiveName) >= sizeof(BigfileMount::name)) return 0;
  void* memory = HOSTFILE_allocate("bigfile", sizeof(BigfileMount), allocFlags);
  if (memory == nullptr) return 0;
  auto* mount = new (memory) BigfileMount{};
  {
    CriticalSectionGuard guard(&gFs.globalLock);
    mount->id = gFs.nextMountId--;
  }
  mount->device = FILE_devicefor(archiveName);
  std::strcpy(mount->name, archiveName);
  FileOp* op = FILE_allocateop(kFileOpMount, priority, userData, mount->device);
  op->buffer = mount;
  FILE_queueop(op);
  return op->id;
}

// Finds the archive by mount id and marks it under the list lock. It stays on the list, and can
// still serve look-ups, until the device thread runs the step. An unknown id, or one already being
// unmounted, gives 0.
uint32_t FILE_unmountbigfile(int32_t mountId, uint32_t priority, uintptr_t userData) {
  if (!gFs.initialized.load()) return 0;
  BigfileMount* mount = nullptr;
  LIST_lock(&gFs.mounted);
  for (ListNode* node = gFs.mounted.head; node; node = node->next) {
    BigfileMount* candidate = MountOf(node);
    // A second unmount of one archive would free its record twice.
    if (candidate->id == mountId && !candidate->unmounting) {
      mount = candidate;
      mount->unmounting = true;
      break;
    }
  }
  LIST_unlock(&gFs.mounted);
  if (mount == nullptr) return 0;
  FileOp* op = FILE_allocateop(kFileOpUnmount, priority, userData, FILE_handledevice(mount->archiveHandle));
  op->buffer = mount;
  FILE_queueop(op);
  return op->id;
}

// Reports without reaping. An operation that has been reaped is in neither list and reads as
// unknown.
int32_t FILESYS_statusop(uint32_t id) {
  FileDevice* device = RunningDevice(id);
  if (device == nullptr) return kFileStatusUnknown;
  LIST_lock(&device->pending);
  int32_t status = kFileStatusUnknown;
  if (FindQueued(device, id)) {
    status = kFileStatusPending;
  } else if (FileOp* op = FindCompleted(device, id)) {
    status = ReportedStatus(op);
  }
  LIST_unlock(&device->pending);
  return status;
}

// Blocks until the operation has left the queue, then gives its status. It does not reap, so
// FILESYS_completeop is still needed afterwards.
int32_t FILESYS_waitop(uint32_t id) {
  FileDevice* device = RunningDevice(id);
  if (device == nullptr) return kFileStatusUnknown;
  const bool onMainThread = THREAD_iscurrent(nullptr);
  for (;;) {
    LIST_lock(&device->pending);
    FileOp* op = FindQueued(device, id);
    LIST_unlock(&device->pending);
    if (op == nullptr) break;
    // The record's event is set when it leaves the queue. Should the record be reaped and
    // reused meanwhile, the look-up above no longer finds this id and the wait ends.
    if (onMainThread) {
      // The main thread runs pending sync tasks and waits for a limited time on each pass, so
      // tasks meant for it still get their turn during a long operation.
      SYNCTASK_run(0);
      EVENT_waitticks(&op->finished, kFileMainThreadWaitTicks);
    } else {
      EVENT_wait(&op->finished);
    }
  }
  return FILESYS_statusop(id);
}

// Sets the callback for a queued operation, which the device thread calls later, or calls it at
// once on this thread when the operation is complete. The lock spans both look-ups, so a
// completion cannot slip between them. In the second case the callback runs with the device lock
// held.
void FILESYS_callbackop(uint32_t id, FileOpCallback callback) {
  if (callback == nullptr) PRINT_raise("FILESYS_callbackop - can not specify a NULL callback.\n");
  FileDevice* device = RunningDevice(id);
  if (device == nullptr) PRINT_raise("FILESYS_callbackop - UNKNOWN FILEOP.\n");
  LIST_lock(&device->pending);
  if (FileOp* op = FindQueued(device, id)) {
    op->flags |= kFileOpWantsCallback;
    op->callback = callback;
  } else if (FileOp* done = FindCompleted(device, id)) {
    done->flags |= kFileOpWantsCallback | kFileOpCallbackDelivered;
    callback(id, ReportedStatus(done), done->userData);
  } else {
    LIST_unlock(&device->pending);
    PRINT_raise("FILESYS_callbackop - UNKNOWN FILEOP.\n");
  }
  LIST_unlock(&device->pending);
}

// Reaps a completed operation: gives its result, releases what it owned and frees the record. It
// must be called once, after the operation has completed; a queued, unknown or already reaped id
// raises a fatal error. Read the status or error code before this call, since afterwards the id is
// no longer found.
uint32_t FILESYS_completeop(uint32_t id) {
  FileDevice* device = RunningDevice(id);
  FileOp* op = device ? OpOf(LIST_takefind(&device->completed, MatchesId, &id)) : nullptr;
  if (op == nullptr) PRINT_raise("FILESYS_completeop - OPERATION NOT FOUND IN COMPLETED LIST.\n");
  const bool cancelled = IsCancelled(op);
  const bool done = op->status == kFileStatusDone;
  uint32_t result = 0;
  switch (op->type) {
    case kFileOpOpen:
      if (op->handle && cancelled) {
        // A cancel may come after the open has already succeeded. The caller gets 0, so the handle
        // has to be closed here or it would leak.
        HOSTFILE_close(op->handle);
      } else if (done) {
        result = static_cast<uint32_t>(op->handle);
      }
      break;
    case kFileOpClose:
      result = HOSTFILE_close(op->handle) ? 1 : 0;
      break;
    case kFileOpRead:
    case kFileOpWrite:
      // A cancelled transfer reports 0 even when some bytes were moved. A failed one still reports
      // its count, so the count alone does not prove success.
      result = cancelled ? 0 : op->count;
      break;
    case kFileOpSize:
    case kFileOpExists:
      result = op->arg;
      break;
    case kFileOpSetEnd:
    case kFileOpDelete:
      result = done ? 1 : 0;
      break;
    case kFileOpMount: {
      auto* mount = static_cast<BigfileMount*>(op->buffer);
      if (done && !cancelled) {
        // From here on name look-ups can find the archive. Adding at the back keeps mount order,
        // which decides which archive answers first.
        LIST_pushback(&gFs.mounted, &mount->link);
        result = static_cast<uint32_t>(mount->id);
      } else {
        FreeMount(mount);
      }
      break;
    }
    case kFileOpUnmount:
      if (done) {
        // Freed only after a successful removal; a record that was not on the list is not this
        // operation's to free.
        FreeMount(static_cast<BigfileMount*>(op->buffer));
        result = 1;
      }
      break;
    default:
      break;
  }
  if (op->flags.load() & kFileOpOwnsName) HOSTFILE_free(op->buffer);
  ReturnToFreeList(op);
  return result;
}

// Cancels a queued operation by moving it straight to the completed list, and a running one by
// flagging it for its device thread to finish. Either way it must still be reaped. For a queued
// operation, the callback runs here with the device lock held.
void FILESYS_cancelop(uint32_t id) {
  FileDevice* device = RunningDevice(id);
  if (device == nullptr) return;
  LIST_lock(&device->pending);
  if (device->current && device->current->id == id) {
    FileOp* op = device->current;
    if (IsCancellable(op->type)) {
      // Asks the host layer to break off a transfer already under way; other running steps are
      // left to finish and are then reported as cancelled.
      if (op->type == kFileOpRead || op->type == kFileOpWrite) HOSTFILE_cancel(op->handle);
      op->flags |= kFileOpCancelled;
    }
  } else if (FileOp* op = OpOf(LIST_find(&device->pending, MatchesId, &id))) {
    if (IsCancellable(op->type)) {
      op->flags |= kFileOpCancelled;
      LIST_remove(&device->pending, &op->link);
      LIST_pushfront(&device->completed, &op->link);
      EVENT_set(&op->finished);
      if (FileOpCallback callback = op->callback) {
        op->flags |= kFileOpCallbackDelivered;
        callback(id, kFileStatusCancelled, op->userData);
      }
    }
  }
  LIST_unlock(&device->pending);
}

// Moves a waiting operation to a new place in the queue. A running or completed one is not found,
// and the result is 0.
uint32_t FILESYS_priorityop(uint32_t id, uint32_t priority) {
  FileDevice* device = RunningDevice(id);
  if (device == nullptr) return 0;
  LIST_lock(&device->pending);
  FileOp* op = OpOf(LIST_find(&device->pending, MatchesId, &id));
  if (op) {
    LIST_remove(&device->pending, &op->link);
    // Changed while off the list, because the priority is part of the sort key. The sequence
    // number stays, so the operation keeps its age among equals.
    op->priority = ClampPriority(priority);
    LIST_insertsorted(&device->pending, &op->link);
    // The device may be asleep with this operation held back by an atomic section; its new
    // priority may now be let through.
    EVENT_set(&device->workEvent);
  }
  LIST_unlock(&device->pending);
  return op ? id : 0;
}

uint32_t FILESYS_errorop(uint32_t id) {
  FileDevice* device = RunningDevice(id);
  if (device == nullptr) return 0;
  LIST_lock(&device->pending);
  // A queued operation has no error yet (and the device thread may be writing it).
  FileOp* op = FindQueued(device, id) ? nullptr : FindCompleted(device, id);
  const uint32_t error = op ? op->lastError : 0;
  LIST_unlock(&device->pending);
  return error;
}

// A result of 0 can mean an unknown operation as well as device 0.
uint32_t FILESYS_deviceop(uint32_t id) {
  FileDevice* device = RunningDevice(id);
  if (device == nullptr) return 0;
  LIST_lock(&device->pending);
  const bool known = FindQueued(device, id) || FindCompleted(device, id);
  LIST_unlock(&device->pending);
  return known ? id & kFileDeviceMask : 0;
}

// Runs the function on the calling thread while the device holds back operations less urgent than
// the given priority. At priority 100, one queued at 100 or 99 runs and one at 101 waits. A step
// already running is not interrupted. The function must queue its own work within the limit, or
// waiting for that work would not end.
intptr_t FILESYS_atomic(FilesysAtomicFunction function, int32_t device, uint32_t priority,
                        void* argument) {
  if (!gFs.initialized.load()) {
    PRINT_raise("FILESYS_atomic - FILE SYSTEM NOT INITIALIZED, CALL FILESYS_init().\n");
  }
  if (device < 0 || device >= kFileDeviceCount) {
    PRINT_raise("FILESYS_atomic - CALLED WITH ILLEGAL FILE DEVICE (%d).\n", device);
  }
  FILE_startdevice(static_cast<uint32_t>(device));
  FileDevice* record = &gFs.devices[device];
  CRIT_enter(&record->atomicLock);
  ++record->atomicDepth;
  // Kept so that a section nested inside another puts back the outer limit rather than opening the
  // device fully.
  const int32_t limit = record->priorityLimit.load();
  const int32_t asked = ClampPriority(priority);
  // A nested section may be as urgent as the outer one or more so. Inside a section at 100, asking
  // for 100 or 99 passes and asking for 120 raises the error.
  if (limit < asked) {
    --record->atomicDepth;
    CRIT_leave(&record->atomicLock);
    PRINT_raise("FILESYS_atomic - CALLED AT PRIORITY (%d) LOWER THAN CURRENT DEVICE PRIORITY (%d).\n",
                asked, limit);
  }
  record->priorityLimit = asked;
  const intptr_t result = function(static_cast<uint32_t>(asked), argument);
  record->priorityLimit = limit;
  // The thread may have gone to sleep on an operation the section held back; without this wake it
  // would stay there until something else was queued.
  EVENT_set(&record->workEvent);
  --record->atomicDepth;
  CRIT_leave(&record->atomicLock);
  return result;
}

// Names with a bar, which point inside an archive, go to device 0. Others go to the device of
// their drive, and null counts as the current directory.
uint32_t FILE_devicefor(const char* name) {
  if (name && std::strchr(name, '|')) return 0;
  return HOSTFILE_drivedevice(name ? name : ".");
}

// The output buffer must have room for 260 characters.
bool FILE_fullpath(const char* path, char* out) { return HOSTFILE_fullpath(path, out, 260); }

// Opens a name on the calling thread and returns a handle, or 0 with the host error set. A plain
// name is tried as a host file first, then in the mounted archives when search is true. A name
// such as "a.big|maps/one" skips the host file and looks for "maps/one" in the mounted archive
// "a.big".
int32_t FILE_resolveopen(const char* name, uint32_t mode, bool search) {
  if (name == nullptr) name = "";
  char archive[kArchiveNameLength] = "";
  const char* inner = name;
  if (const char* bar = std::strchr(name, '|')) {
    const std::size_t length = static_cast<std::size_t>(bar - name);
    if (length >= kArchiveNameLength) {
      HOSTFILE_seterror(ENAMETOOLONG);
      return 0;
    }
    std::memcpy(archive, name, length);
    archive[length] = '\0';
    inner = bar + 1;
    // No host open was tried on this path, so an older error must not be taken for its result
    // below.
    HOSTFILE_seterror(0);
  } else {
    int32_t handle = 0;
    // A handle without the mapping asked for is still the caller's to use and close.
    HOSTFILE_open(name, mode, &handle, false);
    if (handle) return handle;
  }
  if (!search || !gFs.initialized.load()) return 0;
  // Saved before the error is cleared, so that a failed look-up can still report why the host open
  // failed.
  const uint32_t hostError = HOSTFILE_geterror();
  ArchiveLookup lookup{archive, inner, 0};
  HOSTFILE_seterror(0);
  LIST_find(&gFs.mounted, LookUpInArchive, &lookup);
  if (lookup.handle == 0) {
    const uint32_t archiveError = HOSTFILE_geterror();
    // An error from the archive search is the most specific and comes first, then the host's, then
    // a plain "not found".
    HOSTFILE_seterror(archiveError ? archiveError : hostError ? hostError : ENOENT);
  }
  return lookup.handle;
}

// Works at once on the calling thread, without queueing an operation. The result says whether the
// name could be opened, and the size is 0 when it could not.
bool FILE_sizebyname(const char* name, uint32_t mode, uint32_t* outSize) {
  if (outSize) *outSize = 0;
  const int32_t handle = FILE_resolveopen(name, mode, mode & kHostModeReadOnly);
  if (!handle) return false;
  HOSTFILE_getsize(handle, nullptr, outSize);
  HOSTFILE_close(handle);
  return true;
}
