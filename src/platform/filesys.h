#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/critical_section.h"
#include "platform/event.h"
#include "platform/host_file.h"
#include "platform/locked_list.h"
#include "platform/thread.h"

// All file access goes through an operation queue: every operation is a record from a fixed
// pool, queued on one of 32 devices and run by that device's own thread, one at a time, in
// priority order (0 most urgent). The caller gets an operation id at once and then polls,
// waits, installs a callback, cancels, and finally reaps the operation exactly once with
// FILESYS_completeop. "archive|file" names a file inside a mounted bigfile archive. Misuse of
// the queue is fatal; failures of the host are reported per operation.

constexpr int kFileDeviceCount = 32;
constexpr uint32_t kFileDeviceMask = 31;
constexpr uint32_t kFilePriorityDefault = 100;
constexpr uint32_t kFilePriorityLeast = 255;
constexpr int32_t kFilesysDefaultCount = 64;
constexpr uint32_t kFilesysBlockFlags = 256;
// A wait on the main thread runs the tick tasks at least this often (in timer ticks).
constexpr uint32_t kFileMainThreadWaitTicks = 1;

// Operation status as reported.
constexpr int32_t kFileStatusPending = 0;
constexpr int32_t kFileStatusDone = 1;
constexpr int32_t kFileStatusCancelled = -1;
constexpr int32_t kFileStatusFailed = -2;
constexpr int32_t kFileStatusUnknown = -3;

enum FileOpType : uint32_t {
  kFileOpOpen = 0,
  kFileOpClose = 1,
  kFileOpRead = 2,
  kFileOpWrite = 3,
  kFileOpSize = 4,
  kFileOpSetEnd = 5,
  kFileOpExists = 6,
  kFileOpDelete = 7,
  kFileOpSync = 8,
  kFileOpMount = 9,
  kFileOpUnmount = 10,
};

// FileOp flag bits.
constexpr uint32_t kFileOpOwnsName = 1u << 0;
constexpr uint32_t kFileOpCancelled = 1u << 1;
constexpr uint32_t kFileOpWantsCallback = 1u << 2;
constexpr uint32_t kFileOpCallbackDelivered = 1u << 3;

// Called with the operation id, its status (-1 when cancelled) and the user data.
using FileOpCallback = void (*)(uint32_t id, int32_t status, uintptr_t userData);

struct BigfileMount {
  ListNode link;
  int32_t id;            // negative: -1, -2, ... in mount order
  uint32_t device;
  int32_t archiveHandle;  // 0 until opened
  uint8_t* contentsBase;  // null until opened
  uint32_t contentsSize;
  bool unmounting;  // an unmount is queued
  char name[260];
};

struct FileOp {
  ListNode link;
  uint32_t id;  // 0 while free
  uint32_t type;
  std::atomic<uint32_t> flags;
  int8_t status;
  uint8_t priority;
  uint32_t lastError;
  int32_t handle;
  uintptr_t userData;
  FileOpCallback callback;
  uint32_t arg;    // open mode; position of read and write; the size; exists 1 or 0
  uint32_t count;  // bytes asked, then moved; the position of set end
  void* buffer;    // data; the owned name; the BigfileMount of mount and unmount
  Event finished;  // manual reset: set when the operation leaves the queue
};

struct FileDevice {
  std::atomic<uint32_t> running;
  PlatformThread thread;
  FileOp* current;
  LockedList pending;    // sorted by (priority << 24) | sequence; its lock is the device lock
  LockedList completed;  // newest first
  Event workEvent;
  CriticalSection atomicLock;
  std::atomic<int32_t> atomicDepth;  // sections holding atomicLock
  Event doneEvent;  // manual reset: set at start and after every operation
  uint32_t sequence;
  std::atomic<int32_t> priorityLimit;
};

// Set-up and shutdown. The hooks are installed before FILESYS_init (null: the C runtime's).
void FILESYS_sethooks(FilesysAllocHook allocate, FilesysFreeHook release);
// Whether the program's hooks are set, not the C runtime's (start-up checks it).
bool FILESYS_hashooks();
bool FILESYS_init(int32_t hostFileCount, int32_t ignored, int32_t opCount);
std::size_t FILESYS_memsize(int32_t hostFileCount, int32_t ignored, int32_t opCount);
bool FILESYS_initmem(int32_t hostFileCount, int32_t ignored, int32_t opCount, void* block);
// Also an exit callback. Called on a device thread (a fatal error there), it does not wait
// for that device; during a fatal ending it only marks the file system as down.
void FILESYS_shutdown();

// Queueing; each returns the operation id, or 0.
uint32_t FILE_open(const char* name, uint32_t mode, uint32_t priority, uintptr_t userData);
uint32_t FILE_close(int32_t handle, uint32_t priority, uintptr_t userData);
uint32_t FILE_read(int32_t handle, uint32_t position, void* buffer, uint32_t count,
                   uint32_t priority, uintptr_t userData);
uint32_t FILE_write(int32_t handle, uint32_t position, const void* buffer, uint32_t count,
                    uint32_t priority, uintptr_t userData);
uint32_t FILE_size(int32_t handle, uint32_t priority, uintptr_t userData);
uint32_t FILE_truncate(int32_t handle, uint32_t position, uint32_t priority, uintptr_t userData);
uint32_t FILE_exists(const char* name, uint32_t priority, uintptr_t userData);
uint32_t FILE_delete(const char* name, uint32_t priority, uintptr_t userData);
uint32_t FILE_sync(int32_t device, uint32_t priority, uintptr_t userData);
uint32_t FILE_mountbigfile(const char* archiveName, uint32_t allocFlags, uint32_t priority,
                           uintptr_t userData);
uint32_t FILE_unmountbigfile(int32_t mountId, uint32_t priority, uintptr_t userData);

FileOp* FILE_allocateop(uint32_t type, uint32_t priority, uintptr_t userData, uint32_t device);
void FILE_queueop(FileOp* op);

// Following an operation.
int32_t FILESYS_statusop(uint32_t id);
int32_t FILESYS_waitop(uint32_t id);
void FILESYS_callbackop(uint32_t id, FileOpCallback callback);
// The result of the operation (see the table of types); the record goes back to the pool.
uint32_t FILESYS_completeop(uint32_t id);
void FILESYS_cancelop(uint32_t id);
uint32_t FILESYS_priorityop(uint32_t id, uint32_t priority);
uint32_t FILESYS_errorop(uint32_t id);
uint32_t FILESYS_deviceop(uint32_t id);

// Runs function(priority, argument) on the calling thread while the device runs only
// operations of that priority or more urgent ones.
using FilesysAtomicFunction = intptr_t (*)(uint32_t priority, void* argument);
intptr_t FILESYS_atomic(FilesysAtomicFunction function, int32_t device, uint32_t priority,
                        void* argument);

// Names and handles.
uint32_t FILE_devicefor(const char* name);
bool FILE_fullpath(const char* path, char* out);
// Opens on the calling thread: a host file, else (with search) a file of a mounted archive.
int32_t FILE_resolveopen(const char* name, uint32_t mode, bool search);
bool FILE_sizebyname(const char* name, uint32_t mode, uint32_t* outSize);
