/*
 * Reads a Rez archive's directory into tables, answers look-ups by name, hash and global index,
 * and brings entries in by two routes. LoadEntry reads and unpacks on the calling thread, into a
 * reference-counted pool record or the caller's memory. QueueRead fills a slot that ProcessLocked
 * starts, and OnTransfer then drives it chunk by chunk through OnRequestChunk. Both routes share
 * one archive handle and take turns by way of transfer_, current_ and syncBusy_, guarded by one
 * recursive lock. User callbacks are queued by Defer and run with the lock released, when the
 * outermost Locked of a thread ends.
 */
#include "loading/stream_manager.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/image/image_view.h"
#include "engine/name_hash.h"
#include "platform/ascii.h"
#include "platform/byte_fields.h"
#include "platform/file_blocking.h"
#include "platform/filesys.h"
#include "platform/host_file.h"
#include "platform/print.h"
#include "platform/sync_task.h"
#include "platform/thread.h"
#include "system/memory_manager.h"

namespace {

constexpr uint8_t kMagic[4] = {'B', 'R', 'G', 'R'};
// Of these 24 bytes Load uses the magic at 0, the group count at 4 and the directory size at 8;
// the directory follows directly.
constexpr uint32_t kHeaderSize = 24;
constexpr uint32_t kGroupHeaderSize = 8;
constexpr uint32_t kEntrySize = 16;
// An entry's flags word holds the name offset in bits 0-18 and the codec in bits 19-20: 0x00080020
// is name offset 0x20 with codec 1.
constexpr uint32_t kNameMask = 0x7FFFF;
constexpr uint32_t kCodecShift = 19;
constexpr uint32_t kCodecMask = 3;
constexpr uint32_t kPriority = 100;
constexpr char kRecordTag[] = "StreamManager::AllocAPointer";
constexpr char kStagingTag[] = "StreamManager::Staging";
// A record's data after its head, which keeps the data aligned.
constexpr uint32_t kRecordHead = 16;
static_assert(sizeof(RezBufferRecord) <= kRecordHead, "record head");
// The pool takes its size as int32_t, so head and data together must stay within INT32_MAX.
constexpr uint64_t kLargestRecord = INT32_MAX - kRecordHead;

// The managers whose callbacks this thread is running (a callback may call its own manager).
thread_local std::vector<const void*> tRunningFor;

// Orders names without regard to ASCII case, as unsigned bytes. The sort in Load and the search in
// GetIndexByName must both use this order, or the binary search misses names.
int CompareNames(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int ca = static_cast<uint8_t>(AsciiToUpper(*a));
    const int cb = static_cast<uint8_t>(AsciiToUpper(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

// Returns null for zero bytes as well as for too many, so a caller that may ask for an empty block
// has to tell that case from a failed allocation.
void* PoolBlock(const char* tag, uint64_t bytes) {
  if (bytes == 0 || bytes > INT32_MAX) return nullptr;
  return PoolAlloc(kPoolSystem, tag, static_cast<int32_t>(bytes), 0, 16);
}

}  // namespace

// Holds the manager's lock; when the outermost hold of this thread ends, the user callbacks
// queued meanwhile run outside it.
class StreamManager::Locked {
 public:
  // The depth is shared by all threads but changed only with the lock held, so it counts the holds
  // of the thread that owns the lock. The const_cast lets const look-ups lock too.
  explicit Locked(const StreamManager* manager)
      : manager_(const_cast<StreamManager*>(manager)), lock_(manager_->lock_) {
    ++manager_->lockDepth_;
  }
  // The body runs before lock_ is destroyed, so RunDeferred starts with the lock held. The depth
  // is already 0 by then, which makes a call into the manager from a user callback an outermost
  // hold of its own.
  ~Locked() {
    if (--manager_->lockDepth_ == 0) manager_->RunDeferred(lock_);
  }
  std::unique_lock<std::recursive_mutex>& lock() { return lock_; }

 private:
  // Declared before lock_, because the constructor reaches the mutex through it.
  StreamManager* manager_;
  std::unique_lock<std::recursive_mutex> lock_;
};

namespace {

// Waits on the manager's condition with the lock given up (this thread holds it once), running
// the tick tasks meanwhile on the main thread.
template <typename Predicate>
void WaitWithLock(std::condition_variable_any& changed, std::unique_lock<std::recursive_mutex>& lock,
                  int& depth, Predicate done) {
  // The depth is zeroed for the wait, since other threads count their own holds in it meanwhile;
  // left at 1, their outermost hold would look nested and their callbacks would not run. It is
  // restored once the lock is back.
  const int saved = depth;
  depth = 0;
  const bool onMainThread = THREAD_iscurrent(nullptr);
  while (!done()) {
    // The short timeout makes the predicate be tested again even without a notification, and gives
    // the main thread its turn to run tasks.
    changed.wait_for(lock, std::chrono::milliseconds(2));
    if (onMainThread && !done()) {
      // Tasks run without the lock, so a task may use the manager and other threads can make the
      // progress being waited for.
      lock.unlock();
      SYNCTASK_run(0);
      lock.lock();
    }
  }
  depth = saved;
}

}  // namespace

// Called with the lock held and returns with it held. Each round takes the whole queue, releases
// the lock for the calls, then looks again for calls queued in the meantime.
void StreamManager::RunDeferred(std::unique_lock<std::recursive_mutex>& lock) {
  while (!deferred_.empty()) {
    std::vector<Deferred> calls;
    calls.swap(deferred_);
    // The batch is counted before the lock is released, so a thread in WaitForCallbacks also waits
    // for calls that have not begun yet.
    runningCallbacks_ += static_cast<int>(calls.size());
    lock.unlock();
    tRunningFor.push_back(this);
    for (const Deferred& call : calls) {
      if (call.callback) call.callback(call.destination, call.bytes, call.ok, call.owner);
    }
    tRunningFor.pop_back();
    lock.lock();
    runningCallbacks_ -= static_cast<int>(calls.size());
    changed_.notify_all();
  }
}

// Needs the lock. Code deep inside a transfer step can end a request through this without running
// user code under the lock.
void StreamManager::Defer(const Deferred& call) {
  if (call.callback) deferred_.push_back(call);
}

void StreamManager::WaitForCallbacks(std::unique_lock<std::recursive_mutex>& lock) {
  const auto own = static_cast<int>(std::count(tRunningFor.begin(), tRunningFor.end(), this));
  // In a nested hold the wait would release only one level of the recursive lock, and no other
  // thread could move on, so there is no wait at all.
  if (lockDepth_ != 1) return;
  WaitWithLock(changed_, lock, lockDepth_, [&] { return runningCallbacks_ <= own; });
}

// Waits until no request is current, no operation is in flight and no synchronous load runs. A
// nested hold returns at once, which is why LoadEntry tests the same conditions again afterwards.
void StreamManager::WaitForTransfer(std::unique_lock<std::recursive_mutex>& lock) {
  if (lockDepth_ != 1) return;
  WaitWithLock(changed_, lock, lockDepth_, [&] { return current_ == nullptr && transfer_.opId == 0 && !syncBusy_; });
}

// ---- archive ----

void StreamManager::FreeData(Entry* entry) {
  if (entry->buffer) PoolFree(kPoolSystem, entry->buffer);
  entry->buffer = nullptr;
}

// Frees the loaded records whatever their reference counts, so pointers handed out by LoadEntry
// end here.
void StreamManager::Clear() {
  for (Entry& entry : entries_) FreeData(&entry);
  entries_.clear();
  groups_.clear();
  names_.clear();
  nameIndex_.clear();
  crcIndex_.clear();
  loaded_ = false;
}

// Returns 0 on success and 1 on a fault. Each check runs only if the ones before it passed, and
// every fault leaves by one exit that closes the file and drops half-built tables; archive_ is set
// only after that point.
int32_t StreamManager::Load(const char* name, uint32_t archiveOffset) {
  // Called before the lock is taken, because Unload waits for running work only in an outermost
  // hold.
  Unload();
  Locked hold(this);
  const char* fault = nullptr;
  int32_t file = 0;
  uint32_t fileSize = 0;
  uint8_t header[kHeaderSize];
  std::vector<uint8_t> directory;
  if (!FILE_openblocking(name, kFileModeRead, kPriority, &file)) {
    fault = "cannot be opened";
  } else if (!FILE_querysizeblocking(file, kPriority, &fileSize)) {
    fault = "has no size";
  } else if (uint64_t{archiveOffset} + kHeaderSize > fileSize ||
             FILE_readblocking(file, archiveOffset, header, kHeaderSize, kPriority) != kHeaderSize) {
    fault = "is shorter than its header";
  } else if (std::memcmp(header, kMagic, 4) != 0) {
    fault = "is no Rez archive";
  } else {
    const uint32_t directorySize = ReadLittleEndian32(header + 8);
    // The sum is made in 64 bits: a directory size of 4294967295 plus 24 would wrap to 23 in 32
    // bits and pass.
    if (uint64_t{archiveOffset} + kHeaderSize + directorySize > fileSize) {
      fault = "has a directory past its end";
    } else {
      directory.resize(directorySize);
      bool failed = false;
      if (directorySize != 0 &&
          FILE_transferblocking(file, archiveOffset + kHeaderSize, directory.data(), directorySize, kPriority,
                                false, &failed) != directorySize) {
        fault = "has a directory that cannot be read";
      }
    }
  }
  if (fault == nullptr) {
    const uint32_t groupCount = ReadLittleEndian32(header + 4);
    const ImageView dir(directory.data(), directory.size());
    uint64_t at = 0;
    for (uint32_t g = 0; g < groupCount && fault == nullptr; ++g) {
      const auto first = dir.Get<uint32_t>(at);
      const auto count = dir.Get<uint32_t>(at + 4);
      // The check covers all entries of the group at once, which is what lets the loop below
      // dereference its fields untested. An inflated group count also ends here, since each group
      // uses up at least 8 bytes of the directory.
      if (!first || !count || !dir.Contains(at + kGroupHeaderSize, uint64_t{*count} * kEntrySize)) {
        fault = "has a group past its directory";
        break;
      }
      // Global indices are handed out as int32_t with -1 for "not found". With first 2147483640, a
      // count of 7 passes and a count of 8 is refused.
      if (uint64_t{*first} + *count > uint64_t{INT32_MAX}) {
        fault = "has global indices beyond their range";
        break;
      }
      // Empty groups are left out, so the search in EntryAt cannot land on one. The start is a
      // position in entries_, which keeps directory order even after groups_ is sorted.
      if (*count != 0) groups_.push_back(Group{*first, *count, static_cast<uint32_t>(entries_.size())});
      at += kGroupHeaderSize;
      for (uint32_t i = 0; i < *count; ++i, at += kEntrySize) {
        Entry entry;
        const uint32_t data = *dir.Get<uint32_t>(at);
        entry.unpackedSize = *dir.Get<uint32_t>(at + 4);
        const uint32_t flags = *dir.Get<uint32_t>(at + 8);
        entry.packedSize = *dir.Get<uint32_t>(at + 12);
        entry.nameOffset = flags & kNameMask;
        entry.codec = (flags >> kCodecShift) & kCodecMask;
        // A data offset of zero marks an entry without data: its size and name can be looked up,
        // but LoadEntry and QueueRead refuse it.
        entry.hasData = data != 0;
        // Offsets in the directory count from the start of the archive, which may itself lie
        // inside a larger file.
        entry.dataOffset = uint64_t{archiveOffset} + data;
        entries_.push_back(entry);
      }
    }
    // Names follow the last group, but their offsets count from the start of the directory. That
    // is why names_ takes the whole directory, and why offset 0, inside the first group header,
    // can stand for "no name".
    const uint64_t nameTable = at;
    names_.assign(reinterpret_cast<const char*>(directory.data()), directory.size());
    for (const Entry& entry : entries_) {
      if (fault) break;
      if (entry.nameOffset != 0 && (entry.nameOffset < nameTable || dir.CString(entry.nameOffset) == nullptr)) {
        fault = "has a name outside its name table";
      } else {
        // Sizes are checked for entries without data too: their sizes are answered all the same.
        const uint64_t stored = entry.codec == 0 ? entry.unpackedSize : entry.packedSize;
        // Stored entries go by their unpacked size, packed ones by their packed size. Staying
        // within a 32-bit file size also means the later casts of file offsets to uint32_t lose
        // nothing.
        if (entry.dataOffset + stored > fileSize) {
          fault = entry.hasData ? "has data past its end" : "has an entry without data larger than the archive";
        } else if (entry.codec != 0 && entry.unpackedSize > RezCodecReach(entry.codec, entry.packedSize)) {
          fault = "has an unpacked size its codec cannot reach";
        } else if (entry.unpackedSize > kLargestRecord) {
          fault = "has an entry too large to hold";
        }
      }
    }
    // EntryAt searches by first index, so the order is required; it also lets the overlap check
    // compare neighbours only. A group at 10 with 5 entries ends before 15: a next group at 14 is
    // refused, one at 15 is accepted.
    std::sort(groups_.begin(), groups_.end(), [](const Group& a, const Group& b) { return a.first < b.first; });
    for (std::size_t g = 1; g < groups_.size() && fault == nullptr; ++g) {
      if (uint64_t{groups_[g - 1].first} + groups_[g - 1].count > groups_[g].first && groups_[g - 1].count != 0) {
        fault = "has overlapping index ranges";
      }
    }
  }
  if (fault) {
    PRINT_alert("StreamManager: the archive \"%s\" %s\n", name ? name : "", fault);
    if (file) FILE_closeblocking(file, kPriority);
    Clear();
    return 1;
  }
  archive_ = file;
  for (const Group& group : groups_) {
    for (uint32_t i = 0; i < group.count; ++i) {
      const Entry& entry = entries_[group.start + i];
      if (entry.nameOffset == 0) continue;
      // Both indexes hold pairs ending in the global index; this one starts with the name's
      // offset, the other with the hash of the upper-cased name.
      nameIndex_.emplace_back(entry.nameOffset, group.first + i);
      crcIndex_.emplace_back(Crc32StringUpper(names_.c_str() + entry.nameOffset), group.first + i);
    }
  }
  std::sort(nameIndex_.begin(), nameIndex_.end(), [this](const auto& a, const auto& b) {
    return CompareNames(names_.c_str() + a.first, names_.c_str() + b.first) < 0;
  });
  // Pairs sort by hash, then by index, so GetIndexByHash finds the lowest index when several
  // entries share a hash.
  std::sort(crcIndex_.begin(), crcIndex_.end());
  loaded_ = true;
  return 0;
}

// The directory loads without any decoder; an entry whose codec has none is refused only when it
// is to be read, so the decoders can follow Load.
bool StreamManager::Init(const char* name) {
  Unload();
  if (Load(name, 0) != 0) return false;
  SetDecoder(1, MakeRezDecodeLz);
  SetDecoder(2, MakeRezDecodeRle);
  return true;
}

void StreamManager::Unload() {
  Locked hold(this);
  auto& lock = hold.lock();
  // A synchronous load uses archive_ without the lock and looks its entry up again afterwards, so
  // neither the handle nor the tables may go until it has ended.
  if (lockDepth_ == 1) WaitWithLock(changed_, lock, lockDepth_, [&] { return !syncBusy_; });
  CancelTransferLocked(lock);
  for (Request& request : slots_) {
    if (!request.inUse) continue;
    // Each unfinished request still gets its callback, with a null destination and ok 0. The call
    // is queued before the slot is reset, because it needs the slot's fields.
    Defer(Deferred{request.callback, nullptr, 0, 0, request.owner});
    if (request.staging) PoolFree(kPoolSystem, request.staging);
    request = Request{};
  }
  current_ = nullptr;
  // No operation uses the handle any more: it is closed here rather than through the queue,
  // which a device held for urgent work (or already shut down) would not serve.
  if (archive_) HOSTFILE_close(archive_);
  archive_ = 0;
  state_ = RezState::kIdle;
  result_ = RezResult::kOk;
  Clear();
  WaitForCallbacks(lock);
}

void StreamManager::SetDecoder(uint32_t codec, RezDecoderFactory decoder) {
  Locked hold(this);
  // Codec 0 is stored data and is read without a decoder, so it cannot be given one.
  if (codec >= 1 && codec < kRezCodecCount) decoders_[codec] = decoder;
}

bool StreamManager::IsLoaded() const {
  Locked hold(this);
  return loaded_;
}

// ---- look-ups ----

const StreamManager::Entry* StreamManager::EntryAt(int32_t index) const {
  // Also takes the -1 of a failed look-up, so callers can pass the result of GetIndexByHash
  // straight in.
  if (index < 0) return nullptr;
  const auto key = static_cast<uint32_t>(index);
  // Finds the first group starting after the key; the one before it is the only candidate. With
  // groups at 10 (5 entries) and 100 (3 entries), key 12 lands in the first at position 2, while
  // key 50 is 40 past its start and gives null.
  auto after = std::upper_bound(groups_.begin(), groups_.end(), key,
                                [](uint32_t k, const Group& g) { return k < g.first; });
  if (after == groups_.begin()) return nullptr;
  const Group& group = *std::prev(after);
  if (key - group.first >= group.count) return nullptr;
  return &entries_[group.start + (key - group.first)];
}

StreamManager::Entry* StreamManager::EntryAt(int32_t index) {
  return const_cast<Entry*>(static_cast<const StreamManager*>(this)->EntryAt(index));
}

int32_t StreamManager::GetIndexByHash(uint32_t hash) const {
  Locked hold(this);
  // Index 0 sorts before any other index with the same hash, so the search stops at the first
  // match.
  auto found = std::lower_bound(crcIndex_.begin(), crcIndex_.end(), std::make_pair(hash, 0u));
  if (found == crcIndex_.end() || found->first != hash) return -1;
  return static_cast<int32_t>(found->second);
}

int32_t StreamManager::GetIndexByName(const char* name) const {
  Locked hold(this);
  if (name == nullptr) return -1;
  auto found = std::lower_bound(nameIndex_.begin(), nameIndex_.end(), name, [this](const auto& e, const char* n) {
    return CompareNames(names_.c_str() + e.first, n) < 0;
  });
  if (found == nameIndex_.end() || CompareNames(names_.c_str() + found->first, name) != 0) return -1;
  return static_cast<int32_t>(found->second);
}

bool StreamManager::Exists(uint32_t hash) const { return GetIndexByHash(hash) >= 0; }

// Returns 0 for an unknown hash and for an empty entry alike; Exists tells them apart.
uint32_t StreamManager::GetSizeByHash(uint32_t hash) const {
  Locked hold(this);
  const Entry* entry = EntryAt(GetIndexByHash(hash));
  return entry ? entry->unpackedSize : 0;
}

// Returns 0 on success and 1 on failure, which leaves an empty string if the buffer has room for
// one. A name that is too long is cut and still counts as success: "ABCDE" with capacity 4 gives
// "ABC".
int32_t StreamManager::GetNameByIndex(int32_t index, char* buffer, uint32_t capacity) const {
  Locked hold(this);
  if (buffer == nullptr || capacity == 0) return 1;
  buffer[0] = '\0';
  const Entry* entry = EntryAt(index);
  if (entry == nullptr || entry->nameOffset == 0) return 1;
  const char* name = names_.c_str() + entry->nameOffset;
  const std::size_t length = std::min<std::size_t>(std::strlen(name), capacity - 1);
  std::memcpy(buffer, name, length);
  buffer[length] = '\0';
  return 0;
}

// Counts entries that have a name, which can be fewer than GetIndices returns.
int32_t StreamManager::GetNameCount() const {
  Locked hold(this);
  return static_cast<int32_t>(nameIndex_.size());
}

// The indices come out ascending because groups_ is sorted and free of overlaps; entries without a
// name or data are included.
std::vector<int32_t> StreamManager::GetIndices() const {
  Locked hold(this);
  std::vector<int32_t> indices;
  for (const Group& group : groups_) {
    for (uint32_t i = 0; i < group.count; ++i) indices.push_back(static_cast<int32_t>(group.first + i));
  }
  return indices;
}

uint32_t StreamManager::GetSizeByIndex(int32_t index) const {
  Locked hold(this);
  const Entry* entry = EntryAt(index);
  return entry ? entry->unpackedSize : 0;
}

int32_t StreamManager::GetGroupCount() const {
  Locked hold(this);
  return static_cast<int32_t>(groups_.size());
}

// ---- synchronous loads ----

bool StreamManager::ReadBlocking(uint64_t position, void* buffer, uint32_t size) {
  if (size == 0) return true;
  // The file layer takes 32-bit positions, so a range ending beyond them is refused rather than
  // cut.
  if (position + size > UINT32_MAX) return false;
  bool failed = false;
  const uint32_t moved = FILE_transferblocking(archive_, static_cast<uint32_t>(position), buffer, size, kPriority,
                                               false, &failed);
  return moved == size && !failed;
}

// Runs without the manager's lock, under the claim of syncBusy_. With a null destination the
// result is a new pool record that the caller owns. Otherwise the returned pointer is the
// destination itself and only means success: it must not be read as a record.
RezBufferRecord* StreamManager::ReadEntry(const Entry& entry, uint8_t* destination) {
  RezBufferRecord* record = nullptr;
  uint8_t* out = destination;
  if (out == nullptr) {
    // Head and data share one block, so a single PoolFree releases both. An empty entry still gets
    // the 16 bytes of the head and therefore a record that is not null.
    auto* block = static_cast<uint8_t*>(PoolBlock(kRecordTag, uint64_t{kRecordHead} + entry.unpackedSize));
    if (block == nullptr) return nullptr;
    record = reinterpret_cast<RezBufferRecord*>(block);
    record->data = block + kRecordHead;
    record->size = entry.unpackedSize;
    out = record->data;
  }
  bool ok;
  if (entry.codec == 0) {
    ok = ReadBlocking(entry.dataOffset, out, entry.unpackedSize);
  } else {
    std::unique_ptr<RezDecodeState> decoder = decoders_[entry.codec]();
    decoder->Begin(out, entry.unpackedSize);
    const uint32_t stagingSize = std::min(entry.packedSize, kRezPiece);
    auto* staging = static_cast<uint8_t*>(PoolBlock(kStagingTag, stagingSize));
    // PoolBlock returns null for an empty packed entry, which is no failure here; Finish then
    // accepts it only if the unpacked size is 0 too.
    ok = staging != nullptr || entry.packedSize == 0;
    for (uint32_t done = 0; ok && done < entry.packedSize;) {
      const uint32_t piece = std::min(stagingSize, entry.packedSize - done);
      // A piece may end anywhere, even inside a token, since the decoder carries its state over to
      // the next one.
      ok = ReadBlocking(entry.dataOffset + done, staging, piece) && decoder->Feed(staging, piece);
      done += piece;
    }
    ok = ok && decoder->Finish();
    if (staging) PoolFree(kPoolSystem, staging);
  }
  // A record made here is freed again, but a caller's destination can be left partly written.
  if (!ok) {
    if (record) PoolFree(kPoolSystem, record);
    return nullptr;
  }
  return record ? record : reinterpret_cast<RezBufferRecord*>(destination);
}

const RezBufferRecord* StreamManager::LoadEntry(int32_t index, void* destination, uint32_t capacity,
                                                uint32_t* outLoaded) {
  if (outLoaded) *outLoaded = 0;
  Locked hold(this);
  auto& lock = hold.lock();
  Entry* entry = EntryAt(index);
  if (entry == nullptr || !entry->hasData || archive_ == 0) return nullptr;
  if (entry->codec != 0 && decoders_[entry->codec] == nullptr) return nullptr;
  if (destination && capacity < entry->unpackedSize) return nullptr;
  // A record already in memory is shared: another reference, no read. Loads into a caller's
  // destination take no reference and do not look at the record.
  if (destination == nullptr && entry->buffer) {
    ++entry->references;
    if (outLoaded) *outLoaded = 1;
    return entry->buffer;
  }
  // The transfer is taken between requests.
  WaitForTransfer(lock);
  // Reached with work still pending when the hold is nested. The read below has to give the lock
  // up completely, which a nested hold cannot do, so the load is refused.
  if (lockDepth_ != 1 || current_ != nullptr || transfer_.opId != 0 || syncBusy_) return nullptr;
  // Claims the archive while the lock is released: ProcessLocked starts nothing, and
  // WaitForTransfer keeps waiting.
  syncBusy_ = true;
  // ReadEntry works on a copy, because the table may only be touched under the lock.
  const Entry copy = *entry;
  const int saved = lockDepth_;
  lockDepth_ = 0;
  lock.unlock();
  RezBufferRecord* result = ReadEntry(copy, static_cast<uint8_t*>(destination));
  lock.lock();
  lockDepth_ = saved;
  syncBusy_ = false;
  changed_.notify_all();
  entry = EntryAt(index);
  if (result && destination == nullptr) {
    entry->buffer = result;
    ++entry->references;
  }
  if (result && outLoaded) *outLoaded = 1;
  // Requests queued during the load found syncBusy_ set and were not started, so they get their
  // turn now.
  ProcessLocked();
  return result;
}

const RezBufferRecord* StreamManager::LoadByHash(uint32_t hash, uint32_t* outLoaded) {
  return LoadEntry(GetIndexByHash(hash), nullptr, 0, outLoaded);
}

// Frees the record with the last reference, whatever freeOnLastRelease_ says. A release without a
// matching reference does nothing.
void StreamManager::Release(uint32_t hash) {
  Locked hold(this);
  Entry* entry = EntryAt(GetIndexByHash(hash));
  if (entry == nullptr || entry->references == 0) return;
  if (--entry->references == 0) FreeData(entry);
}

// Unlike Release, this keeps the record at zero references when freeOnLastRelease_ is off; a later
// LoadEntry then returns it without reading, and ForceFree or Clear frees it.
void StreamManager::ReleaseIndex(int32_t index) {
  Locked hold(this);
  Entry* entry = EntryAt(index);
  if (entry == nullptr || entry->references == 0) return;
  if (--entry->references == 0 && freeOnLastRelease_) FreeData(entry);
}

void StreamManager::SetFreeOnLastRelease(bool on) {
  Locked hold(this);
  freeOnLastRelease_ = on;
}

// These load without holding the lock, so that the load may wait for the transfer.
bool StreamManager::Touch(uint32_t hash) {
  const int32_t index = GetIndexByHash(hash);
  if (LoadEntry(index) == nullptr) return false;
  Locked hold(this);
  // The reference is dropped by hand, because Release would free the record at zero; this way it
  // stays in memory with its count unchanged.
  if (Entry* entry = EntryAt(index); entry && entry->references > 0) --entry->references;
  return true;
}

// Returns 0 only if the whole entry fits. With a size of 100 and a capacity of 64, the first 64
// bytes are copied and the result is 1.
int32_t StreamManager::CopyEntry(int32_t index, void* buffer, uint32_t capacity) {
  const RezBufferRecord* record = LoadEntry(index);
  if (record == nullptr) return 1;
  const uint32_t size = record->size;
  if (buffer) std::memcpy(buffer, record->data, std::min(capacity, size));
  ReleaseIndex(index);
  return buffer && size <= capacity ? 0 : 1;
}

void StreamManager::ForceFree(uint32_t hash) { ForceFreeIndex(GetIndexByHash(hash)); }

// Ends the record whatever its count, so pointers to it die with it. The count goes to 0, which
// turns later releases into no-ops.
void StreamManager::ForceFreeIndex(int32_t index) {
  Locked hold(this);
  Entry* entry = EntryAt(index);
  if (entry == nullptr) return;
  FreeData(entry);
  entry->references = 0;
}

uint32_t StreamManager::GetReferenceCount(int32_t index) const {
  Locked hold(this);
  const Entry* entry = EntryAt(index);
  return entry ? entry->references : 0;
}

bool StreamManager::IsEntryLoaded(int32_t index) const {
  Locked hold(this);
  const Entry* entry = EntryAt(index);
  return entry && entry->buffer;
}

// ---- asynchronous reads ----

int32_t StreamManager::QueueRead(int32_t index, void* destination, uint32_t capacity, RezCallback callback,
                                 void* owner) {
  // Returns 0 once the request has a slot, and later failures go to the callback. On kRezRefused
  // the callback is not called. The destination must stay valid until the request ends.
  Locked hold(this);
  const Entry* entry = EntryAt(index);
  if (entry == nullptr || !entry->hasData || destination == nullptr || capacity < entry->unpackedSize ||
      archive_ == 0) {
    return kRezRefused;
  }
  if (entry->codec != 0 && decoders_[entry->codec] == nullptr) return kRezRefused;
  Request* slot = nullptr;
  for (Request& request : slots_) {
    if (!request.inUse) {
      slot = &request;
      break;
    }
  }
  if (slot == nullptr) return kRezRefused;
  slot->inUse = true;
  slot->reading = false;
  slot->index = index;
  slot->destination = static_cast<uint8_t*>(destination);
  slot->unpackedSize = entry->unpackedSize;
  slot->codec = entry->codec;
  slot->fileOffset = entry->dataOffset;
  slot->packedSize = entry->packedSize;
  slot->packedDone = 0;
  slot->callback = callback;
  slot->owner = owner;
  slot->decoder = entry->codec ? decoders_[entry->codec]() : nullptr;
  // Starts the request at once if the archive is free. An empty entry can finish right here, so
  // the callback may run before QueueRead returns.
  ProcessLocked();
  return 0;
}

int32_t StreamManager::PendingRequests() const {
  Locked hold(this);
  return static_cast<int32_t>(std::count_if(std::begin(slots_), std::end(slots_), [](const Request& r) { return r.inUse; }));
}

void StreamManager::ProcessRequests() {
  Locked hold(this);
  ProcessLocked();
}

// Loops because StartRequest can finish a request immediately, for instance an empty one, leaving
// the archive free for the next.
void StreamManager::ProcessLocked() {
  while (current_ == nullptr && !syncBusy_ && archive_ != 0 && transfer_.opId == 0) {
    Request* next = nullptr;
    // Slots are served in array order, not by arrival: a request put into a freed slot 0 goes
    // ahead of one already waiting in slot 1.
    for (Request& request : slots_) {
      if (request.inUse && !request.reading) {
        next = &request;
        break;
      }
    }
    if (next == nullptr) return;
    StartRequest(next);
  }
}

// Queues the callback first, since the reset clears the fields it needs. The slot is free
// afterwards, so callers return without touching the request, and starting the next one is left to
// ProcessLocked.
void StreamManager::FinishRequest(Request* request, bool ok) {
  Defer(Deferred{request->callback, ok ? request->destination : nullptr, ok ? request->unpackedSize : 0,
                 ok ? 1u : 0u, request->owner});
  if (request->staging) PoolFree(kPoolSystem, request->staging);
  if (current_ == request) current_ = nullptr;
  *request = Request{};
  changed_.notify_all();
}

void StreamManager::StartRequest(Request* request) {
  request->reading = true;
  current_ = request;
  if (request->codec == 0) {
    // ReadChunked refuses a size of zero, so an empty entry is completed here without a read.
    if (request->unpackedSize == 0) return FinishRequest(request, true);
    if (!ReadChunked(request->destination, request->unpackedSize, static_cast<uint32_t>(request->fileOffset),
                     OnRequestChunk, this, kRezPiece)) {
      FinishRequest(request, false);
    }
    return;
  }
  request->decoder->Begin(request->destination, request->unpackedSize);
  // With nothing to feed, this succeeds only if the unpacked size is 0 as well.
  if (request->packedSize == 0) return FinishRequest(request, request->decoder->Finish());
  // A staging block that fits memory, halved down to the smallest; without one the request
  // fails (nothing else is in flight that could free memory).
  for (uint32_t size = std::min(request->packedSize, kRezPiece); size >= 1 && request->staging == nullptr;) {
    request->staging = static_cast<uint8_t*>(PoolBlock(kStagingTag, size));
    if (request->staging) {
      request->stagingSize = size;
    } else if (size <= kRezSmallestStaging) {
      break;
    } else {
      size /= 2;
    }
  }
  if (request->staging == nullptr ||
      !ReadChunked(request->staging, std::min(request->stagingSize, request->packedSize),
                   static_cast<uint32_t>(request->fileOffset), OnRequestChunk, this, kRezPiece)) {
    FinishRequest(request, false);
  }
}

// Called by OnTransfer with the lock held. Stored entries land in the destination directly; packed
// ones are decoded from staging, and each round asks for the next piece itself. A null chunk means
// the read failed or was cancelled.
void StreamManager::OnRequestChunk(const uint8_t* chunk, uint32_t bytes, void* argument) {
  auto* manager = static_cast<StreamManager*>(argument);
  Request* request = manager->current_;
  if (request == nullptr) return;
  if (chunk == nullptr) return manager->FinishRequest(request, false);
  if (request->codec == 0) {
    // OnTransfer leaves kReading before it delivers the last chunk, so that state means more
    // chunks are coming.
    if (manager->state_ != RezState::kReading) manager->FinishRequest(request, true);
    return;
  }
  const bool fed = request->decoder->Feed(chunk, bytes);
  request->packedDone += bytes;
  if (!fed) return manager->FinishRequest(request, false);
  if (request->packedDone >= request->packedSize) {
    return manager->FinishRequest(request, request->decoder->Finish());
  }
  // A piece never exceeds the staging block or kRezPiece, so each ReadChunked delivers it as one
  // chunk. The next read, which overwrites staging, starts only after Feed has used the bytes.
  const uint32_t piece = std::min(request->stagingSize, request->packedSize - request->packedDone);
  if (!manager->ReadChunked(request->staging, piece, static_cast<uint32_t>(request->fileOffset + request->packedDone),
                            OnRequestChunk, manager, kRezPiece)) {
    manager->FinishRequest(request, false);
  }
}

void StreamManager::CancelRequest(int32_t index) {
  Locked hold(this);
  auto& lock = hold.lock();
  for (Request& request : slots_) {
    // Only the first matching slot is cancelled when the same index is queued more than once.
    if (!request.inUse || request.index != index) continue;
    if (&request == current_) {
      // Stops the read before its buffers are given up. current_ stays set during the wait, which
      // keeps ProcessLocked from starting another request.
      CancelTransferLocked(lock);
      // Another thread may have ended it meanwhile.
      if (!request.inUse || request.index != index) break;
    }
    Request* cancelled = &request;
    Defer(Deferred{cancelled->callback, nullptr, 0, 0, cancelled->owner});
    if (cancelled->staging) PoolFree(kPoolSystem, cancelled->staging);
    if (current_ == cancelled) current_ = nullptr;
    *cancelled = Request{};
    changed_.notify_all();
    break;
  }
  ProcessLocked();
  WaitForCallbacks(lock);
}

// ---- transfer primitives ----

bool StreamManager::Open(const char* name) {
  // Replaces only the handle; the directory tables stay as they are. The old file is closed after
  // the new one has opened, so a failed open keeps it, with state_ at kError.
  Locked hold(this);
  WaitForTransfer(hold.lock());
  state_ = RezState::kOpening;
  int32_t file = 0;
  if (FILE_openblocking(name, kFileModeRead, kPriority, &file)) {
    if (archive_) FILE_closeblocking(archive_, kPriority);
    archive_ = file;
    state_ = RezState::kIdle;
    result_ = RezResult::kOk;
    return true;
  }
  state_ = RezState::kError;
  result_ = RezResult::kNotFound;
  return false;
}

// Gives up only the handle: look-ups still answer from the tables, but LoadEntry and QueueRead
// refuse while archive_ is 0.
void StreamManager::Close() {
  Locked hold(this);
  CancelTransferLocked(hold.lock());
  if (archive_) FILE_closeblocking(archive_, kPriority);
  archive_ = 0;
  state_ = RezState::kIdle;
}

void StreamManager::QueuePiece() {
  // The last chunk takes what is left: 100 bytes with a maxChunk of 40 go as 40, 40 and 20.
  transfer_.chunk = std::min(transfer_.total - transfer_.done, transfer_.maxChunk);
  const uint32_t id = FILE_read(archive_, transfer_.position, transfer_.buffer, transfer_.chunk, kPriority,
                                reinterpret_cast<uintptr_t>(this));
  // Set before the completion callback is attached, because OnTransfer ignores an id that does not
  // match opId.
  transfer_.opId = id;
  if (id != 0) FILESYS_callbackop(id, OnTransfer);
}

bool StreamManager::ReadChunked(void* buffer, uint32_t size, uint32_t position, RezChunkCallback chunkCallback,
                                void* argument, uint32_t maxChunk) {
  Locked hold(this);
  // A caller from outside waits for the previous transfer; a chunk callback never finds one.
  if (transfer_.opId != 0 && lockDepth_ == 1) {
    WaitWithLock(changed_, hold.lock(), lockDepth_, [&] { return transfer_.opId == 0; });
  }
  // True means only that the transfer has started; how it ends is reported to chunkCallback. The
  // buffer must stay valid until then.
  if (transfer_.opId != 0 || archive_ == 0 || size == 0 || buffer == nullptr) return false;
  transfer_ = Transfer{};
  transfer_.position = position;
  transfer_.buffer = static_cast<uint8_t*>(buffer);
  transfer_.total = size;
  // A maxChunk of zero would produce empty pieces that never reach the total.
  transfer_.maxChunk = std::max<uint32_t>(maxChunk, 1);
  transfer_.callback = chunkCallback;
  transfer_.argument = argument;
  state_ = RezState::kReading;
  result_ = RezResult::kOk;
  QueuePiece();
  // An opId of 0 alone does not prove failure: if the completion has already run inside
  // QueuePiece, state_ has left kReading.
  if (transfer_.opId == 0 && state_ == RezState::kReading) {
    state_ = RezState::kError;
    result_ = RezResult::kError;
    return false;
  }
  return true;
}

void StreamManager::OnTransfer(uint32_t id, int32_t status, uintptr_t userData) {
  auto* manager = reinterpret_cast<StreamManager*>(userData);
  Locked hold(manager);
  Transfer& transfer = manager->transfer_;
  // The operation is completed before its id is compared, so one that no longer matches transfer_
  // is retired as well.
  const uint32_t moved = FILESYS_completeop(id);
  if (transfer.opId != id) return;
  // Cleared before the chunk callback runs, because the callback may start the next transfer with
  // ReadChunked, which refuses while an operation is set.
  transfer.opId = 0;
  manager->changed_.notify_all();
  // Copied out, since a ReadChunked from within the callback overwrites transfer_.
  const RezChunkCallback callback = transfer.callback;
  void* argument = transfer.argument;
  if (manager->state_ == RezState::kCancelling || status == kFileStatusCancelled) {
    manager->state_ = RezState::kIdle;
    transfer.callback = nullptr;
    if (callback) callback(nullptr, 0, argument);
    manager->ProcessLocked();
    return;
  }
  if (status != kFileStatusDone || moved < transfer.chunk) {
    // A failed or short read: the archive ends before its directory said.
    manager->state_ = RezState::kError;
    manager->result_ = RezResult::kError;
    if (callback) callback(nullptr, 0, argument);
    manager->ProcessLocked();
    return;
  }
  uint8_t* start = transfer.buffer;
  transfer.done += moved;
  transfer.position += moved;
  transfer.buffer += moved;
  if (transfer.done >= transfer.total) {
    // Set before the callback, which recognises the last chunk by it.
    manager->state_ = RezState::kIdle;
    if (callback) callback(start, moved, argument);
    manager->ProcessLocked();
    return;
  }
  // The next piece is queued first, so reading goes on while the callback handles this chunk. The
  // two do not collide, because pieces go to successive addresses.
  manager->QueuePiece();
  if (callback) callback(start, moved, argument);
  manager->ProcessLocked();
}

void StreamManager::CancelTransferLocked(std::unique_lock<std::recursive_mutex>& lock) {
  const uint32_t id = transfer_.opId;
  if (id == 0) return;
  state_ = RezState::kCancelling;
  // The canceller deals with the consequences itself, so OnTransfer must not report this end to
  // the chunk callback.
  transfer_.callback = nullptr;
  FILESYS_cancelop(id);
  if (lockDepth_ == 1) {
    // Compares with the cancelled id rather than 0, because another transfer may have begun before
    // this thread wakes.
    WaitWithLock(changed_, lock, lockDepth_, [&] { return transfer_.opId != id; });
  }
}

void StreamManager::CancelRead() {
  Locked hold(this);
  CancelTransferLocked(hold.lock());
}

// Returns the result of the latest transfer. In a nested hold it does not wait and gives the
// result as it stands.
RezResult StreamManager::Wait() {
  Locked hold(this);
  if (lockDepth_ == 1) WaitWithLock(changed_, hold.lock(), lockDepth_, [&] { return transfer_.opId == 0; });
  return result_;
}

// Returns 1 while work is under way and 0 when idle or after an error, so a failure has to be read
// from state() or Wait().
int32_t StreamManager::GetStatus() const {
  Locked hold(this);
  return transfer_.opId != 0 || (state_ != RezState::kIdle && state_ != RezState::kError) ? 1 : 0;
}

RezState StreamManager::state() const {
  Locked hold(this);
  return state_;
}

// ---- the program's manager ----

StreamManager& GetStreamManager() {
  static StreamManager manager;
  return manager;
}

// Hands out the data rather than the record. The call takes a reference, which the caller gives
// back with Release on the same hash.
const void* StreamManager_LoadByHash(uint32_t hash, uint32_t* outLoaded) {
  const RezBufferRecord* record = GetStreamManager().LoadByHash(hash, outLoaded);
  return record ? record->data : nullptr;
}

int32_t StreamManager_GetNameByIndex(int32_t index, char* buffer, uint32_t capacity) {
  // Numbering here is one lower than the archive's: index 0 asks for global index 1.
  return GetStreamManager().GetNameByIndex(index + 1, buffer, capacity);
}

void StreamManager_ReadByHash(uint32_t hash, void* destination, uint32_t capacity, RezCallback callback,
                              void* owner) {
  StreamManager& manager = GetStreamManager();
  // QueueRead does not call back on a refusal, so it is done here, on the calling thread, with 0
  // bytes and ok 0. The destination is passed unchanged, whereas an accepted request that fails
  // reports null.
  if (manager.QueueRead(manager.GetIndexByHash(hash), destination, capacity, callback, owner) != 0 && callback) {
    callback(destination, 0, 0, owner);
  }
}
