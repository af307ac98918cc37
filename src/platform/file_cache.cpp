/*
 * Keeps copies of installed files in a cache folder, with a sorted database telling which copies
 * are complete. The queue calls add jobs and wake a writer thread, which streams each file through
 * one temporary file; CacheDataFile writes data at hand without the queue. Lookups consult only
 * the records in memory, which are saved after each wake of the writer and at shutdown.
 * FCACHE_init must run before names can be queued or copied. gLock guards the database and is the
 * innermost of the mutexes here: the stream, save and life mutexes are taken before it.
 */
#include "platform/file_cache.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/data_path.h"
#include "platform/file_blocking.h"
#include "platform/file_cache_disk.h"
#include "platform/file_load.h"
#include "platform/filesys.h"
#include "platform/host_file.h"
#include "platform/print.h"
#include "platform/sync_task.h"

namespace {

constexpr int kChannel = kPrintChannelFile;
constexpr int32_t kWriterPriority = -3;
constexpr uint32_t kLargestListNumber = 0xFFFFFF;
constexpr uint32_t kReadNoCache = kHostModeReadOnly | kHostModeNoCache;
// The cache's own files are never looked up in the cache.
constexpr uint32_t kWriteExisting = kHostModeNoCache;
constexpr uint32_t kWriteTruncated = kHostModeTruncate | kHostModeNoCache;
constexpr uint32_t kWriteCreated = kHostModeCreate | kHostModeTruncate | kHostModeNoCache;

struct CopyJob {
  // Must stay the first member: JobKey, WriterPass and FreeJobs treat a node's address as that of
  // its job.
  ListNode link;
  char name[kCacheJobNameLength];
  uint32_t listNumber;
  uint32_t priority;
};

// The cache lock: the database and its dirty flag. Never held across a file operation.
std::mutex gLock;
// False until a database is loaded or something is first entered. While it is false nothing is
// saved, so a database file that could not be parsed is not replaced by an empty one.
bool gHaveDatabase = false;
CacheDatabase gDatabase;
bool gDirty = false;

// One temporary file serves every copy, so copies run one at a time.
std::mutex gStreamMutex;
// Saves run one at a time, so that an earlier image never lands after a later one.
std::mutex gSaveMutex;
// FCACHE_init and FCACHE_shutdown.
std::mutex gLifeMutex;

// gStarted opens the entry points and gLookups lets HOSTFILE_iscached answer. gStop ends the
// writer and cuts a copy short, whereas gPaused only ends the present pass over the queue.
std::atomic<bool> gStarted{false};
std::atomic<bool> gLookups{false};
std::atomic<bool> gStop{false};
std::atomic<bool> gPaused{false};
// The writer is running while it has not finished a pass begun after the latest kick.
std::atomic<uint32_t> gKicks{0};
std::atomic<uint32_t> gKicksServed{0};
PlatformThread gWriter{};
Event gWake{};
LockedList gQueue{};

// A leading "./" names the same file.
const char* SkipCurrentFolder(const char* name) {
  while (name[0] == '.' && HOSTFILE_isseparator(name[1])) name += 2;
  return name;
}

const FileLayerConfig& Config() { return HOSTFILE_config(); }

std::string CachePath(const char* name) {
  // Folder and name are joined as they are, so the configured folder must bring its own trailing
  // separator: "cache" and "a.dat" would give "cachea.dat". InstallPath adds one when it is
  // missing.
  const char* folder = Config().cacheDirectory;
  return std::string(folder ? folder : "") + name;
}

std::string InstallPath(const char* name) {
  std::string path = Config().installDirectory ? Config().installDirectory : "";
  if (!path.empty() && !HOSTFILE_isseparator(path.back())) path += '\\';
  return path + name;
}

void CopyName(char* field, std::size_t length, const char* name) {
  // Clears the whole field first, so that no bytes of an older, longer name remain behind the
  // terminator. A name that does not fit is cut and still terminated.
  std::memset(field, 0, length);
  std::snprintf(field, length, "%s", name);
}

// Under gLock: the record of the name, or null.
CacheRecord* FindLocked(const char* name) {
  if (!gHaveDatabase) return nullptr;
  auto& records = gDatabase.records;
  // The binary search needs the records sorted by FCACHE_comparenames; FindOrAddLocked keeps that
  // order by inserting at the same lower bound.
  auto at = std::lower_bound(records.begin(), records.end(), name,
                             [](const CacheRecord& record, const char* key) {
                               return FCACHE_comparenames(record.path, key) < 0;
                             });
  if (at == records.end() || FCACHE_comparenames(at->path, name) != 0) return nullptr;
  // Points into the vector, so it holds only until the next insertion and only while gLock is
  // held.
  return &*at;
}

// Under gLock: the record of a good name, added in its place when missing (a database is
// begun when there is none); null when the database cannot take another record.
CacheRecord* FindOrAddLocked(const char* name) {
  if (CacheRecord* found = FindLocked(name)) return found;
  auto& records = gDatabase.records;
  // Tested after the lookup, so that a full database still finds the names it has.
  if (records.size() >= kCacheMaxRecords) return nullptr;
  gHaveDatabase = true;
  auto at = std::lower_bound(records.begin(), records.end(), name,
                             [](const CacheRecord& record, const char* key) {
                               return FCACHE_comparenames(record.path, key) < 0;
                             });
  // A new record starts with `complete` at 0, so lookups pass over it until the copy is finished.
  CacheRecord record{};
  CopyName(record.path, sizeof record.path, name);
  gDirty = true;
  return &*records.insert(at, record);
}

// Needs gLock. Callers use the result without a test and so rely on PRINT_raise not returning when
// the database is full.
CacheRecord* FindOrAddOrDie(const char* name) {
  CacheRecord* record = FindOrAddLocked(name);
  if (record == nullptr) PRINT_raise("%s", kCacheInstallerMessage);
  return record;
}

// Under gLock: whether `size` more bytes fit the cache's limits.
bool HasRoomLocked(uint64_t size) {
  const FileLayerConfig& config = Config();
  const uint64_t total = gHaveDatabase ? gDatabase.totalBytes : 0;
  // The size is tested first so that the subtraction cannot wrap. The sum must stay below the
  // limit: with a limit of 100 and a size of 30, a total of 69 passes and 70 does not.
  if (size >= config.maxCacheSize || total >= config.maxCacheSize - size) return false;
  // A negative minimum switches the free-space test off.
  if (config.minimumFreeSpace < 0) return true;
  const uint64_t free = FCACHE_freespace(config.cacheDirectory);
  // Brought into signed range, so that the difference below can go negative: 50 bytes free and a
  // size of 80 give -30 instead of a huge unsigned number.
  const int64_t available = static_cast<int64_t>(std::min<uint64_t>(free, INT64_MAX / 2));
  return available - static_cast<int64_t>(size) > config.minimumFreeSpace;
}

bool HasRoom(uint64_t size) {
  std::lock_guard<std::mutex> lock(gLock);
  return HasRoomLocked(size);
}

void AddToTotal(uint64_t size) {
  std::lock_guard<std::mutex> lock(gLock);
  gHaveDatabase = true;
  gDatabase.totalBytes += size;
  gDirty = true;
}

void MarkComplete(const char* name) {
  std::lock_guard<std::mutex> lock(gLock);
  // Comes only after the file stands under its final name; marked earlier, a lookup could hand out
  // a partial copy.
  FindOrAddOrDie(name)->complete = 1;
  gDirty = true;
}

bool Ready() { return gStarted.load(); }

uint32_t JobKey(ListNode* node, void*) {
  const auto* job = reinterpret_cast<const CopyJob*>(node);
  // A smaller list number gives a larger key: 2 gives 0xFFFFFD and 5 gives 0xFFFFFA. Numbers above
  // the limit are clamped to key 0 instead of wrapping, and files queued without a list have
  // number 0, hence the largest key.
  return kLargestListNumber - std::min(job->listNumber, kLargestListNumber);
}

bool QueueJob(const char* name, uint32_t listNumber, uint32_t priority) {
  // The queue owns the job from the insertion on; WriterPass frees it after the copy, or FreeJobs
  // at shutdown. The name is copied, so the caller's string need not outlive the call.
  auto* job = static_cast<CopyJob*>(HOSTFILE_allocate("queued file", sizeof(CopyJob), 0));
  if (job == nullptr) return false;
  std::memset(job, 0, sizeof *job);
  CopyName(job->name, sizeof job->name, name);
  job->listNumber = listNumber;
  job->priority = priority;
  LIST_insertsorted(&gQueue, &job->link);
  return true;
}

// The size of a file in the cache folder; false when it is not there.
bool CachedFileSize(const char* name, uint32_t* size) {
  return FILE_sizebyname(CachePath(name).c_str(), kReadNoCache, size);
}

// A name of a queue or a list that is already in the cache folder is entered in the database.
bool EnterExisting(const char* name) {
  uint32_t size = 0;
  if (!CachedFileSize(name, &size)) return false;
  PRINT_print(kChannel, "Already in cache, updating database.\n");
  std::lock_guard<std::mutex> lock(gLock);
  FindOrAddOrDie(name)->complete = 1;
  gDatabase.totalBytes += size;
  gDirty = true;
  return true;
}

// Whether the temporary file holds exactly `length` bytes whose CRC-16 is `crc`.
bool TemporaryMatches(const std::string& temporary, uint32_t length, uint16_t crc,
                      uint32_t priority) {
  int32_t handle = 0;
  if (!FILE_openblocking(temporary.c_str(), kReadNoCache, priority, &handle)) return false;
  uint32_t size = 0;
  // The size must match exactly, so a temporary file with bytes beyond the recorded length is
  // refused before its content is read.
  bool matches = FILE_querysizeblocking(handle, priority, &size) && size == length;
  std::vector<uint8_t> piece(kCacheCopyPiece);
  uint32_t sum = kCacheCrc16Start;
  for (uint32_t at = 0; matches && at < length;) {
    const uint32_t want = std::min(kCacheCopyPiece, length - at);
    const uint32_t got = FILE_readblocking(handle, at, piece.data(), want, priority);
    // A short read also ends the loop, which would otherwise never advance on a read of 0 bytes.
    if (got != want) matches = false;
    sum = FCACHE_crc16(piece.data(), got, sum);
    at += got;
  }
  FILE_closeblocking(handle, priority);
  return matches && sum == crc;
}

// What became of a copy: `stopped` when gStop cut it short, `failed` when a read or write went
// wrong. In both cases length and crc are what a later call needs to resume.
struct CopyOutcome {
  bool stopped = false;
  bool failed = false;
  uint32_t length = 0;  // bytes in the temporary file, good so far
  uint32_t crc = 0;     // their CRC-16
};

// Copies the source from `start` into the temporary file at the same position, reading ahead
// one piece: the next read is queued before the present piece is written.
CopyOutcome CopyStream(int32_t source, int32_t target, uint32_t start, uint32_t crc,
                       uint32_t priority) {
  CopyOutcome outcome;
  outcome.length = start;
  outcome.crc = crc;
  // Stopped before the first read, the copy reports the start and checksum it was given, so an
  // earlier resume point carries over unchanged.
  if (gStop.load()) {
    outcome.stopped = true;
    return outcome;
  }
  std::vector<uint8_t> buffers(2 * kCacheCopyPiece);
  // One buffer is written while the other is being filled; they change places after each piece.
  uint8_t* piece = buffers.data();
  uint8_t* next = piece + kCacheCopyPiece;
  uint32_t position = start;
  uint32_t reading = FILE_read(source, position, piece, kCacheCopyPiece, priority, 0);
  if (reading == 0) outcome.failed = true;
  while (reading != 0) {
    const int32_t status = FILESYS_waitop(reading);
    const uint32_t got = FILESYS_completeop(reading);
    reading = 0;
    if (status != kFileStatusDone) {
      PRINT_print(kChannel, "FCACHE_copystream - a read failed at %u.\n", position);
      outcome.failed = true;
      break;
    }
    // A short piece marks the end of the file. A file that is an exact multiple of the piece size
    // takes one more read, which brings 0 bytes and skips the write.
    const bool last = got < kCacheCopyPiece;
    if (!last && !gStop.load()) {
      reading = FILE_read(source, position + got, next, kCacheCopyPiece, priority, 0);
      // The present piece is still written and counted before the loop ends on this failure.
      if (reading == 0) outcome.failed = true;
    }
    if (got > 0) {
      const uint32_t writing = FILE_write(target, position, piece, got, priority, 0);
      const int32_t written = FILESYS_waitop(writing);
      // Asked before FILESYS_completeop reaps the operation. A write that was not queued has id 0
      // and is not reaped; its `put` of 0 differs from `got`, so it counts as failed.
      const uint32_t error = FILESYS_errorop(writing);
      const uint32_t put = writing ? FILESYS_completeop(writing) : 0;
      if (written != kFileStatusDone || put != got) {
        HOSTFILE_printerror(error != 0 ? error : EIO);
        outcome.failed = true;
        break;
      }
      // Checksum and length advance together, and only after the whole piece was written, so they
      // keep describing the same good bytes when a later piece fails.
      outcome.crc = FCACHE_crc16(piece, got, outcome.crc);
      position += got;
      outcome.length = position;
    }
    if (last || outcome.failed) break;
    // The file goes on but no read is queued: gStop was seen above, and the present piece has been
    // written since.
    if (reading == 0) {
      outcome.stopped = true;
      break;
    }
    std::swap(piece, next);
  }
  if (reading != 0) {
    // The read queued ahead is not wanted any more, but every operation is reaped.
    FILESYS_waitop(reading);
    FILESYS_completeop(reading);
  }
  return outcome;
}

void WriterPass() {
  while (!gStop.load() && !gPaused.load()) {
    auto* job = reinterpret_cast<CopyJob*>(LIST_popback(&gQueue));
    if (job == nullptr) break;
    PRINT_print(kChannel, "Caching file %s... ", job->name);
    // The same name may have been queued twice or cached by another thread meanwhile; copying it
    // again would add its size to the total a second time.
    if (HOSTFILE_iscached(job->name)) {
      PRINT_print(kChannel, "Already cached.\n");
    } else {
      FCACHE_cachefilestream(job->name, job->priority);
    }
    // Freed whether or not the copy succeeded: a failed file is not queued again.
    HOSTFILE_free(job);
  }
}

void WriterThread(void*) {
  for (;;) {
    if (!gStop.load()) EVENT_wait(&gWake);
    if (gStop.load()) break;
    // Sampled before the pass, so that a kick during it stays unserved: with 3 sampled and a
    // fourth arriving, 3 are marked served, FCACHE_writerstate still reports 2, and the event
    // starts another pass.
    const uint32_t kicks = gKicks.load();
    if (!gPaused.load()) WriterPass();
    FCACHE_savedatabase();
    // A pause lasts for one wake only: it cuts or skips that pass, and the next kick takes up the
    // queue again.
    gPaused = false;
    gKicksServed = kicks;
  }
  FCACHE_savedatabase();
}

void FreeJobs() {
  while (ListNode* node = LIST_popfront(&gQueue)) HOSTFILE_free(node);
}

}  // namespace

bool FCACHE_init() {
  std::lock_guard<std::mutex> life(gLifeMutex);
  if (gStarted.load()) return true;
  if (Config().cacheDirectory == nullptr) {
    PRINT_alert("FCACHE_init - no cache folder is set\n");
    return false;
  }
  if (!FCACHE_hashesinstalled()) {
    PRINT_alert("FCACHE_init - the cache's checksums are not installed\n");
    return false;
  }
  // FCACHE_shutdown leaves gStop and gPaused set. They must be cleared before the thread is
  // created, or the new writer would end at once.
  gStop = false;
  gPaused = false;
  gKicks = 0;
  gKicksServed = 0;
  {
    std::lock_guard<std::mutex> lock(gLock);
    gHaveDatabase = false;
    gDatabase = CacheDatabase{};
    gDirty = false;
  }
  LIST_init(&gQueue, JobKey, nullptr);
  // Each failure from here on undoes the steps before it, so that FCACHE_init can be called again.
  if (!EVENT_create(&gWake)) {
    PRINT_alert("FCACHE_init - no event for the cache writer\n");
    LIST_delete(&gQueue);
    return false;
  }
  if (!THREAD_createex(&gWriter, WriterThread, nullptr, nullptr, 0, kWriterPriority)) {
    PRINT_alert("FCACHE_init - the cache writer did not start\n");
    EVENT_close(&gWake);
    LIST_delete(&gQueue);
    return false;
  }
  gStarted = true;
  gLookups = true;

  const std::string path = CachePath(kCacheDatabaseName);
  uint32_t size = 0;
  auto* bytes = static_cast<uint8_t*>(FILE_loadsizequiet(path.c_str(), &size, 0));
  if (bytes != nullptr) {
    CacheDatabase database;
    const char* reason = nullptr;
    // Parsed into a local object, so a file that is refused leaves the empty database in place;
    // the cache then starts empty and init still succeeds.
    if (FCACHE_parsedatabase(bytes, size, &database, &reason)) {
      std::lock_guard<std::mutex> lock(gLock);
      gDatabase = std::move(database);
      gHaveDatabase = true;
    } else {
      PRINT_alert("FCACHE_init - %s ignored: %s\n", path.c_str(), reason);
    }
    HOSTFILE_free(bytes);
  }
  return true;
}

void FCACHE_shutdown() {
  std::lock_guard<std::mutex> life(gLifeMutex);
  if (!gStarted.load()) return;
  // Set before the wake, so that the writer finds it when EVENT_wait returns.
  gStop = true;
  // A copy in progress stops after its present piece; the writer then takes no further job.
  gPaused = true;
  EVENT_set(&gWake);
  const bool onMain = THREAD_iscurrent(nullptr);
  // Waits in short steps, so that the main thread can run its tasks while the writer finishes its
  // present piece and its last save.
  while (!THREAD_wait(&gWriter, 1)) {
    if (onMain) SYNCTASK_run(0);
  }
  THREAD_close(&gWriter);
  EVENT_close(&gWake);
  // Only now that the writer has ended, since it takes jobs from the same queue.
  FreeJobs();
  LIST_delete(&gQueue);
  gLookups = false;
  // Picks up changes other threads made after the writer's own last save, before the database is
  // dropped from memory.
  FCACHE_savedatabase();
  {
    std::lock_guard<std::mutex> lock(gLock);
    gHaveDatabase = false;
    gDatabase = CacheDatabase{};
    gDirty = false;
  }
  gStarted = false;
}

bool FCACHE_isstarted() { return gStarted.load(); }

bool HOSTFILE_iscached(const char* name) {
  if (!gLookups.load() || name == nullptr) return false;
  // Records hold names relative to the data root, so an absolute name or one with a drive cannot
  // match.
  if (HOSTFILE_isseparator(name[0]) || DataPath_HasDrive(name)) return false;
  name = SkipCurrentFolder(name);
  std::lock_guard<std::mutex> lock(gLock);
  const CacheRecord* record = FindLocked(name);
  return record != nullptr && record->complete != 0;
}

bool FCACHE_cachedcopy(const char* name, std::string* path, uint32_t* device) {
  if (!HOSTFILE_iscached(name)) return false;
  if (path) *path = CachePath(SkipCurrentFolder(name));
  if (device) *device = HOSTFILE_drivedevice(Config().cacheDirectory);
  return true;
}

bool FCACHE_register(const char* name) {
  if (!Ready() || !FCACHE_isgoodname(name)) return false;
  name = SkipCurrentFolder(name);
  {
    std::lock_guard<std::mutex> lock(gLock);
    FindOrAddOrDie(name);
  }
  uint32_t size = 0;
  // The record exists by now and stays even when this fails; the call does not touch its complete
  // mark.
  if (!CachedFileSize(name, &size)) return false;
  AddToTotal(size);
  return true;
}

int32_t FCACHE_queuefiles(const char (*names)[kCacheQueueEntryLength], int32_t count) {
  if (!Ready() || names == nullptr) return 0;
  int32_t queued = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char* entry = names[i];
    // The entry is a fixed-size field, so the length-bound test comes first; the name test does
    // not run on an entry it refuses.
    if (!FCACHE_endswithin(entry, kCacheQueueEntryLength) || !FCACHE_isgoodname(entry)) {
      PRINT_print(kChannel, "FCACHE_queuefiles - entry %d skipped: not a cacheable name.\n", i);
      continue;
    }
    const char* name = SkipCurrentFolder(entry);
    if (HOSTFILE_iscached(name) || EnterExisting(name)) continue;
    if (QueueJob(name, 0, kCacheCopyPriority)) ++queued;
  }
  // Kicks even when nothing was queued, so that the writer saves the records EnterExisting may
  // have changed.
  FCACHE_kick();
  return queued;
}

int32_t FCACHE_queuelist(const char* listFile) {
  if (!Ready() || listFile == nullptr) return 0;
  uint32_t size = 0;
  char* text = static_cast<char*>(FILE_loadsizequiet(listFile, &size, 0));
  if (text == nullptr) return 0;
  // Built with the explicit size, so the text needs no terminator and the loaded buffer can be
  // freed at once.
  const std::string list(text, size);
  HOSTFILE_free(text);
  int32_t queued = 0;
  std::size_t lineNumber = 0;
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // number,list number,name
    const std::size_t first = line.find(',');
    // Only the first two commas separate fields, so a name may contain more: "7,3,a,b.dat" gives
    // list number 3 and the name "a,b.dat". The first field is not read.
    const std::size_t second = first == std::string::npos ? first : line.find(',', first + 1);
    char* numberEnd = nullptr;
    unsigned long listNumber = 0;
    if (second != std::string::npos) {
      const std::string field = line.substr(first + 1, second - first - 1);
      errno = 0;
      listNumber = std::strtoul(field.c_str(), &numberEnd, 10);
      // strtoul takes an empty field as 0 and wraps "-1" to a huge number, hence the extra tests.
      // After this block numberEnd is only a flag, null for a refused line, as the string it
      // points into is gone.
      if (field.empty() || *numberEnd != '\0' || errno != 0 || field[0] == '-') numberEnd = nullptr;
    }
    const std::string name = second == std::string::npos ? "" : line.substr(second + 1);
    if (numberEnd == nullptr || !FCACHE_isgoodname(name.c_str())) {
      PRINT_print(kChannel, "FCACHE_queuelist - %s line %zu skipped.\n", listFile, lineNumber);
      continue;
    }
    const char* relative = SkipCurrentFolder(name.c_str());
    if (HOSTFILE_iscached(relative) || EnterExisting(relative)) continue;
    const uint32_t number = static_cast<uint32_t>(std::min<unsigned long>(listNumber, UINT32_MAX));
    // Files with list number 0 or 1 are entered when already present, but not queued.
    if (number > 1 && QueueJob(relative, number, kCacheCopyPriority)) ++queued;
  }
  if (queued > 0) FCACHE_kick();
  return queued;
}

bool CacheDataFile(const char* name, const void* data, uint32_t size, uint32_t priority) {
  if (!Ready()) return false;
  PRINT_print(kChannel, "Caching file %s... ", name ? name : "");
  if (!FCACHE_isgoodname(name)) {
    PRINT_print(kChannel, "not a cacheable name.\n");
    return false;
  }
  name = SkipCurrentFolder(name);
  if (HOSTFILE_iscached(name)) {
    PRINT_print(kChannel, "Already cached.\n");
    return true;
  }
  // Without data the content comes from the installed file instead.
  if (data == nullptr) return FCACHE_cachefilestream(name, priority);
  if (!HasRoom(size)) return false;
  const std::string target = CachePath(name);
  FCACHE_makedirs(target.c_str());
  int32_t handle = 0;
  if (!FILE_openblocking(target.c_str(), kWriteTruncated, priority, &handle)) {
    PRINT_print(kChannel, "CacheDataFile - first open attempt failed on file %s.\n", target.c_str());
    if (!FILE_openblocking(target.c_str(), kWriteCreated, priority, &handle)) return false;
  }
  PRINT_print(kChannel, "CacheDataFile - Writing file %s to disk cache.\n", target.c_str());
  {
    std::lock_guard<std::mutex> lock(gLock);
    FindOrAddOrDie(name);
  }
  const uint32_t written = FILE_writeblocking(handle, 0, data, size, priority);
  const bool closed = FILE_closeblocking(handle, priority);
  if (written == size && closed) {
    std::lock_guard<std::mutex> lock(gLock);
    // Room is tested again because gLock was free during the write, and another thread may have
    // added to the total since the first test.
    if (HasRoomLocked(size)) {
      gDatabase.totalBytes += size;
      FindOrAddOrDie(name)->complete = 1;
      gDirty = true;
      return true;
    }
  }
  // Reached after a short write, a failed close or lack of room. The file goes, the total was not
  // raised, and the record stays without its complete mark.
  FILE_deleteblocking(target.c_str(), priority);
  return false;
}

bool FCACHE_cachefilestream(const char* name, uint32_t priority) {
  if (!Ready() || !FCACHE_isgoodname(name)) return false;
  name = SkipCurrentFolder(name);
  std::lock_guard<std::mutex> stream(gStreamMutex);
  const std::string sourceName = InstallPath(name);
  int32_t source = 0;
  if (!FILE_openblocking(sourceName.c_str(), kReadNoCache, priority, &source)) return false;
  uint32_t size = 0;
  // The query tells failure from a size of 0, so an empty file can be cached too.
  if (!FILE_querysizeblocking(source, priority, &size) || !HasRoom(size)) {
    FILE_closeblocking(source, priority);
    return false;
  }
  const std::string target = CachePath(name);
  const std::string temporary = CachePath(kCacheTemporaryName);
  FCACHE_makedirs(target.c_str());

  // The interrupted copy is taken out of the database whatever happens to it now.
  uint32_t resumeLength = 0;
  uint16_t resumeCrc = 0;
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (gDatabase.interruptedName[0] != '\0' &&
        FCACHE_comparenames(gDatabase.interruptedName, name) == 0) {
      resumeLength = gDatabase.interruptedLength;
      resumeCrc = gDatabase.interruptedCrc;
    }
    if (gDatabase.interruptedName[0] != '\0' || gDatabase.interruptedLength != 0) gDirty = true;
    std::memset(gDatabase.interruptedName, 0, sizeof gDatabase.interruptedName);
    gDatabase.interruptedLength = 0;
    gDatabase.interruptedCrc = 0;
  }
  int32_t copy = 0;
  uint32_t start = 0;
  uint32_t crc = kCacheCrc16Start;
  // Resumes only when the recorded length fits the source and the temporary file holds exactly
  // those bytes. With 100000 good bytes recorded, copying goes on at position 100000 with their
  // CRC; otherwise it starts again at 0.
  if (resumeLength > 0 && resumeLength <= size &&
      TemporaryMatches(temporary, resumeLength, resumeCrc, priority)) {
    // Opened without truncation, which would drop the bytes just verified.
    if (!FILE_openblocking(temporary.c_str(), kWriteExisting, priority, &copy)) {
      PRINT_raise("%s", kCacheInstallerMessage);
    }
    start = resumeLength;
    crc = resumeCrc;
  } else if (!FILE_openblocking(temporary.c_str(), kWriteTruncated, priority, &copy)) {
    PRINT_print(kChannel, "FCACHE_cachefilestream - first open attempt failed on file %s.\n",
                temporary.c_str());
    if (!FILE_openblocking(temporary.c_str(), kWriteCreated, priority, &copy)) {
      FILE_closeblocking(source, priority);
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> lock(gLock);
    FindOrAddOrDie(name);
  }
  const CopyOutcome outcome = CopyStream(source, copy, start, crc, priority);
  FILE_closeblocking(copy, priority);
  FILE_closeblocking(source, priority);

  if (outcome.stopped || outcome.failed) {
    std::lock_guard<std::mutex> lock(gLock);
    // The temporary file stays on disk and this entry describes it. A copy of another name clears
    // the entry and truncates the file, so only the latest interrupted copy can resume.
    gDatabase.interruptedLength = outcome.length;
    CopyName(gDatabase.interruptedName, sizeof gDatabase.interruptedName, name);
    gDatabase.interruptedCrc = static_cast<uint16_t>(outcome.crc);
    gHaveDatabase = true;
    gDirty = true;
    return false;
  }
  bool counted = false;
  {
    std::lock_guard<std::mutex> lock(gLock);
    // Test and addition share one hold of the lock, so a CacheDataFile on another thread cannot
    // count on the same room. The size is taken back below when the replace fails.
    if (HasRoomLocked(outcome.length)) {
      gDatabase.totalBytes += outcome.length;
      gDirty = true;
      counted = true;
    }
  }
  // The copy's temporary file keeps its one fixed name, where the safe file writer makes a
  // new one each time: an interrupted copy resumes from it, by that name, at the next start.
  // Its commit is the writer's own.
  if (counted && HOSTFILE_replace(temporary.c_str(), target.c_str())) {
    MarkComplete(name);
    return true;
  }
  if (counted) {
    std::lock_guard<std::mutex> lock(gLock);
    gDatabase.totalBytes -= outcome.length;
  }
  FILE_deleteblocking(temporary.c_str(), priority);
  return false;
}

bool FCACHE_savedatabase() {
  std::lock_guard<std::mutex> saving(gSaveMutex);
  std::vector<uint8_t> image;
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (!gHaveDatabase || !gDirty) return true;
    // The image is made and the flag cleared in one hold of the lock, and the file is written
    // without it. A change during the write sets the flag again and goes out with the next save.
    image = FCACHE_imagedatabase(gDatabase);
    gDirty = false;
  }
  const char* folder = Config().cacheDirectory;
  if (folder) FCACHE_makedirs(folder);
  const std::string path = CachePath(kCacheDatabaseName);
  if (FCACHE_hashesinstalled() &&
      FILE_save(path.c_str(), image.data(), static_cast<uint32_t>(image.size()))) {
    return true;
  }
  PRINT_print(kChannel, "FCACHE_savedatabase - %s could not be written.\n", path.c_str());
  std::lock_guard<std::mutex> lock(gLock);
  // Raised again so that the next save retries, even if nothing changes until then.
  gDirty = true;
  return false;
}

bool FCACHE_snapshot(CacheDatabase* out) {
  std::lock_guard<std::mutex> lock(gLock);
  if (!gHaveDatabase) return false;
  if (out) *out = gDatabase;
  return true;
}

int32_t FCACHE_queuedcount() { return Ready() ? LIST_count(&gQueue) : 0; }

// Gives 2 while a kick is unserved, otherwise 1. Testing for inequality keeps this right when the
// counters wrap.
int32_t FCACHE_writerstate() { return gKicks.load() != gKicksServed.load() ? 2 : 1; }

// Seen by the writer between jobs; a copy under way runs on, since CopyStream looks only at gStop.
void FCACHE_pause() { gPaused = true; }

void FCACHE_kick() {
  if (!Ready()) return;
  // Counted before the wake: in the other order the writer could sample the old count, and the
  // state would stay at 2 until another kick.
  ++gKicks;
  EVENT_set(&gWake);
}

