#pragma once

// Serves the entries of one Rez archive ("BRGR"): a file (possibly inside a larger one) holding
// many data blocks, each stored or packed with one of two codecs, found by global index or by
// the upper-case CRC-32 of its name. The directory is read once and checked whole; entries load
// synchronously with a reference count (users share one copy), or asynchronously through 32
// request slots read in pieces of at most 64 KB and decoded on the fly on the device thread.
//
// Slots, transfer and counts are under the manager's lock; user callbacks run outside it, each
// queued request gets exactly one, and none comes after CancelRequest or Unload returns.
// Synchronous loads and Wait belong to the main thread.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "loading/rez_decode.h"

constexpr int kRezSlots = 32;
constexpr uint32_t kRezPiece = 65536;
constexpr uint32_t kRezSmallestStaging = 1024;
constexpr int32_t kRezRefused = 66;
constexpr uint32_t kRezCodecCount = 4;

// A loaded entry's bytes: {data, size} followed by the data, in one SYSTEM-pool block.
struct RezBufferRecord {
  uint8_t* data;
  uint32_t size;
};

// Called with (destination, bytes, 1) on success and (null, 0, 0) on failure or cancellation.
using RezCallback = void (*)(void* destination, uint32_t bytes, uint32_t ok, void* owner);
// A transfer's chunk callback: (start of the chunk, bytes, argument); (null, 0) when it ended
// by cancellation or failure.
using RezChunkCallback = void (*)(const uint8_t* chunk, uint32_t bytes, void* argument);

enum class RezState : uint32_t { kIdle = 0, kOpening = 1, kReading = 2, kClosing = 3, kCancelling = 4, kError = 5 };
enum class RezResult : uint32_t { kOk = 0, kNotFound = 2, kError = 3 };

class StreamManager {
 public:
  StreamManager() = default;
  ~StreamManager() { Unload(); }
  StreamManager(const StreamManager&) = delete;
  StreamManager& operator=(const StreamManager&) = delete;

  // 0 on success, 1 on failure (the manager then empty and closed; one alert line).
  int32_t Load(const char* name, uint32_t archiveOffset);
  // Unload, Load at 0, and on success the two codecs installed.
  bool Init(const char* name);
  void Unload();
  void SetDecoder(uint32_t codec, RezDecoderFactory decoder);
  bool IsLoaded() const;

  // Look-ups.
  int32_t GetIndexByHash(uint32_t hash) const;
  bool Exists(uint32_t hash) const;
  uint32_t GetSizeByHash(uint32_t hash) const;
  // 0 when copied (cut to capacity - 1 characters), 1 when the entry or its name is missing
  // (buffer emptied).
  int32_t GetNameByIndex(int32_t index, char* buffer, uint32_t capacity) const;
  int32_t GetNameCount() const;
  int32_t GetGroupCount() const;
  // Every global index, in order.
  std::vector<int32_t> GetIndices() const;
  uint32_t GetSizeByIndex(int32_t index) const;
  // The index of a named entry (case-insensitive), or -1.
  int32_t GetIndexByName(const char* name) const;

  // Counted loads. Without a destination the entry's shared record (one reference more);
  // with one, the unpacked bytes go there (capacity permitting) and no reference is taken.
  // Null on failure, which adds no reference.
  const RezBufferRecord* LoadEntry(int32_t index, void* destination = nullptr, uint32_t capacity = 0,
                                   uint32_t* outLoaded = nullptr);
  const RezBufferRecord* LoadByHash(uint32_t hash, uint32_t* outLoaded = nullptr);
  // Drops one reference; the data goes when the count reaches 0. At 0 nothing happens.
  void Release(uint32_t hash);
  // The same by index; frees only when FreeOnLastRelease is set.
  void ReleaseIndex(int32_t index);
  void SetFreeOnLastRelease(bool on);
  // Loads and drops the reference again; the data stays.
  bool Touch(uint32_t hash);
  // 0 when the whole entry fitted, 1 otherwise.
  int32_t CopyEntry(int32_t index, void* buffer, uint32_t capacity);
  void ForceFree(uint32_t hash);
  void ForceFreeIndex(int32_t index);
  uint32_t GetReferenceCount(int32_t index) const;
  bool IsEntryLoaded(int32_t index) const;

  // Asynchronous reads: 0 queued, 66 refused (no such entry, no data, no free slot, no
  // decoder, no destination or too little room).
  int32_t QueueRead(int32_t index, void* destination, uint32_t capacity, RezCallback callback,
                    void* owner = nullptr);
  void CancelRequest(int32_t index);
  void ProcessRequests();
  int32_t PendingRequests() const;

  // Transfer primitives on the open archive.
  bool Open(const char* name);
  void Close();
  bool ReadChunked(void* buffer, uint32_t size, uint32_t position, RezChunkCallback chunkCallback,
                   void* argument, uint32_t maxChunk);
  void CancelRead();
  RezResult Wait();
  int32_t GetStatus() const;
  RezState state() const;

 private:
  struct Entry {
    RezBufferRecord* buffer = nullptr;
    uint64_t dataOffset = 0;  // from the file's start; 0: no data
    uint32_t unpackedSize = 0;
    uint32_t nameOffset = 0;  // into names_; 0: unnamed
    uint32_t codec = 0;
    uint32_t packedSize = 0;
    uint32_t references = 0;
    bool hasData = false;
  };
  struct Group {
    uint32_t first;
    uint32_t count;
    uint32_t start;  // into entries_
  };
  struct Request {
    bool inUse = false;
    bool reading = false;
    int32_t index = 0;
    uint8_t* destination = nullptr;
    uint32_t unpackedSize = 0;
    uint32_t codec = 0;
    uint64_t fileOffset = 0;
    uint32_t packedSize = 0;
    uint32_t packedDone = 0;
    RezCallback callback = nullptr;
    void* owner = nullptr;
    std::unique_ptr<RezDecodeState> decoder;
    uint8_t* staging = nullptr;
    uint32_t stagingSize = 0;
  };
  struct Transfer {
    uint32_t opId = 0;
    uint32_t position = 0;
    uint8_t* buffer = nullptr;
    uint32_t chunk = 0;
    uint32_t total = 0;
    uint32_t done = 0;
    uint32_t maxChunk = 0;
    RezChunkCallback callback = nullptr;
    void* argument = nullptr;
  };
  struct Deferred {
    RezCallback callback;
    void* destination;
    uint32_t bytes;
    uint32_t ok;
    void* owner;
  };
  class Locked;

  Entry* EntryAt(int32_t index);
  const Entry* EntryAt(int32_t index) const;
  void Clear();
  void FreeData(Entry* entry);
  RezBufferRecord* ReadEntry(const Entry& entry, uint8_t* destination);
  bool ReadBlocking(uint64_t position, void* buffer, uint32_t size);
  void Defer(const Deferred& call);
  void RunDeferred(std::unique_lock<std::recursive_mutex>& lock);
  void WaitForCallbacks(std::unique_lock<std::recursive_mutex>& lock);
  void WaitForTransfer(std::unique_lock<std::recursive_mutex>& lock);
  void FailRequest(Request* request);
  void FinishRequest(Request* request, bool ok);
  void StartRequest(Request* request);
  void QueuePiece();
  void ProcessLocked();
  void CancelTransferLocked(std::unique_lock<std::recursive_mutex>& lock);
  static void OnTransfer(uint32_t id, int32_t status, uintptr_t userData);
  static void OnRequestChunk(const uint8_t* chunk, uint32_t bytes, void* argument);

  mutable std::recursive_mutex lock_;
  std::condition_variable_any changed_;
  std::vector<Deferred> deferred_;
  int runningCallbacks_ = 0;
  int lockDepth_ = 0;
  bool syncBusy_ = false;

  int32_t archive_ = 0;
  Transfer transfer_;
  RezState state_ = RezState::kIdle;
  RezResult result_ = RezResult::kOk;
  Request slots_[kRezSlots];
  Request* current_ = nullptr;
  RezDecoderFactory decoders_[kRezCodecCount] = {};

  std::vector<Group> groups_;
  std::vector<Entry> entries_;
  std::string names_;  // the name table; offsets as in the directory
  std::vector<std::pair<uint32_t, uint32_t>> nameIndex_;  // {name offset, global index}
  std::vector<std::pair<uint32_t, uint32_t>> crcIndex_;   // {upper-case CRC-32, global index}
  bool loaded_ = false;
  bool freeOnLastRelease_ = false;
};

// The program's manager (the compartment streaming's archive).
StreamManager& GetStreamManager();

// The global forms.
const void* StreamManager_LoadByHash(uint32_t hash, uint32_t* outLoaded);
// Adds 1 to the index it is given (the generator numbers entries from 1).
int32_t StreamManager_GetNameByIndex(int32_t index, char* buffer, uint32_t capacity);
// Queues by hash; when that is refused, the callback is called at once with (destination, 0, 0).
void StreamManager_ReadByHash(uint32_t hash, void* destination, uint32_t capacity, RezCallback callback,
                              void* owner = nullptr);
