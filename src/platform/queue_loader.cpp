/*
 * Serves file reads from memory blocks that a background thread fills in load list order, from a
 * packed data file or from the files themselves; it also records which blocks a run reads and
 * writes load lists and data files. Starting a playback builds the records and requests a pass.
 * RunPass links filled blocks into the records, and QueueLoader_Service copies from them or turns
 * to the host file for a block that will not come. QueueLoader_Init must precede playback and
 * recording, and QueueLoader_Stop must end each before another of its kind begins.
 */
#include "platform/queue_loader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_fields.h"
#include "platform/print.h"
#include "platform/queue_loader_format.h"
#include "platform/queue_loader_names.h"

namespace {

using std::chrono::milliseconds;

// One 16 KB piece of a file. The data lies in the caller's playback memory. A block is on the free
// list, in one record's chain, or in the pass's hands between the two, so a single link is enough.
struct Block {
  uint8_t* data;
  Block* next;
  uint32_t fileOffset;
};

// A listed file while playing back.
struct Record {
  // The map has one character per block, '1' for a block the pass is to load. A size of -1 stands
  // for a file recorded as missing.
  LoadListEntry entry;
  // Compared before the name in QueueLoader_Open, which spares most of the text comparisons.
  uint32_t hash = 0;
  // The fields below are the block lock's.
  int32_t bytesToRead = -1;
  Block* head = nullptr;  // in file order
  Block* tail = nullptr;
  bool done = false;
};

enum SlotKind : uint8_t {
  kSlotPlain = 0,      // a host file after QueueLoader_Stop
  kSlotStream = 1,     // served from the stream's blocks
  kSlotHost = 2,       // an ordinary host file
  kSlotHostLater = 3,  // a host file opened on its next read
};

struct Slot {
  // Held by the one thread that uses the slot at a time, and by whoever claims, frees or
  // converts it (together with the table's lock).
  std::mutex use;
  bool inUse = false;
  uint8_t kind = kSlotPlain;
  // An index into Loader::records, or -1 for a file that is not on the list.
  int32_t record = -1;
  // 0 while no host file is open, as for a listed file served from blocks.
  int32_t host = 0;
  uint32_t position = 0;
  std::string name;
  // The read in hand.
  bool pending = false;
  uint8_t* destination = nullptr;
  uint32_t count = 0;
};

// Ties a host handle to its name, so that LoadList_RecordRead, which is given only a handle, can
// find the entry to mark.
struct TrackSlot {
  bool inUse = false;
  int32_t host = 0;
  char name[kQueueNameLength + 1] = {};
};

// A file seen by a recording run.
struct RecordingEntry {
  std::string name;
  uint8_t opens = 1;
  int32_t size = -1;
  uint32_t position = 0;
  uint8_t firstBlock = 1;  // cleared when a read goes back before the last block read
  uint32_t lastBlock = 0;
  uint32_t bytesRead = 0;
  std::vector<uint8_t> blocks;  // 1 when read
};

struct Loader {
  // The modes are atomics so that tests such as QueueLoader_IsPlaying can read them without a
  // lock.
  std::atomic<bool> initialised{false};
  std::atomic<bool> tracking{false};
  std::atomic<bool> playing{false};
  std::atomic<bool> recording{false};
  std::atomic<bool> streaming{false};
  std::atomic<bool> writing{false};
  std::atomic<bool> fromDataFile{false};
  std::atomic<bool> stop{false};

  // The loader thread and its wake-up.
  std::thread thread;
  std::mutex wakeMutex;
  std::condition_variable wake;
  bool passRequested = false;
  bool quit = false;

  // Handle slots; lock order: slotsMutex, then a slot's use, then blockLock.
  std::mutex slotsMutex;
  std::unique_ptr<Slot[]> slots;
  int32_t slotCount = 0;

  std::mutex trackMutex;
  TrackSlot tracks[kQueueTrackSlots];

  // Playback: the records, the blocks and the pass's progress.
  std::mutex blockLock;
  std::vector<Record> records;
  std::vector<Block> blocks;
  Block* freeBlocks = nullptr;
  uint32_t freeCount = 0;
  // Set while the pass finds no free block. Readers then stop waiting for missing blocks, because
  // the pass cannot go on until one of them gives a block back.
  bool waitingForBlock = false;
  // The block the pass gives next: blocks before it have been given or passed over.
  uint32_t progressRecord = 0;
  uint32_t progressBlock = 0;

  // The pass's own (only the loader thread touches them while streaming).
  int32_t dataHandle = 0;
  // Lies at the top of the playback memory, above the blocks. The bytes from parse up to
  // windowFilled have been read from the data file but not used yet.
  uint8_t* window = nullptr;
  uint32_t windowFilled = 0;
  uint32_t parse = 0;
  // Holds one block as read from a listed file: the top of the playback memory for
  // QueueLoader_StartFromList, ownReadBuffer for QueueLoader_WriteLoadList.
  uint8_t* readBuffer = nullptr;
  std::vector<uint8_t> ownReadBuffer;  // "Queue Load List Read Buffer" when allocated apart
  int32_t writeHandle = 0;
  std::string writeName;
  std::vector<uint8_t> piece;  // "Queue Load List Compress Buffer"
  uint64_t unpackedTotal = 0;
  uint64_t packedTotal = 0;

  // Recording.
  std::mutex recordMutex;
  std::vector<RecordingEntry> list;
  // Bytes counted against kQueueListAreaSize. The first entry that would pass the limit sets
  // listFull, and no file is added after it.
  uint32_t listUsed = 0;
  bool listFull = false;
  int32_t listHandle = 0;
  std::vector<std::string> excluded;
};

// Never destroyed: the host layer may ask the mode tests during the program's exit.
Loader& L() {
  // A function's static is initialised once even when several threads make the first call
  // together.
  static Loader* loader = new Loader;
  return *loader;
}

void SleepMs(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

std::string Slashed(const char* name) {
  std::string text = name ? name : "";
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

bool WriteAll(int32_t handle, const void* bytes, std::size_t size) {
  return HOSTFILE_write(handle, bytes, static_cast<uint32_t>(size)) == size;
}

// --- the loader thread ---------------------------------------------------------------------

// Under blockLock: whether the pass has gone past block `block` of record `record`.
bool PassedLocked(const Loader& l, uint32_t record, uint32_t block) {
  // Without a running pass nothing more will come, so each block counts as passed. Otherwise
  // progressBlock is the next one to give: at record 2, block 5, block 4 of that record is passed
  // and block 5 is not.
  if (!l.streaming.load()) return true;
  return l.progressRecord > record || (l.progressRecord == record && l.progressBlock > block);
}

void SetProgress(Loader& l, uint32_t record, uint32_t block) {
  // Both values change under one lock, so a reader cannot pair the new record with the old block
  // index.
  std::lock_guard<std::mutex> lock(l.blockLock);
  l.progressRecord = record;
  l.progressBlock = block;
}

// Under blockLock: gives the blocks of a chain before `limit` (file offset) back.
void ReleaseBeforeLocked(Loader& l, Record& record, uint64_t limit) {
  // The chain is in file order, so the loop can end at the first block at or past the limit. A
  // limit of UINT64_MAX empties the chain.
  while (record.head && record.head->fileOffset < limit) {
    Block* block = record.head;
    record.head = block->next;
    block->next = l.freeBlocks;
    l.freeBlocks = block;
    ++l.freeCount;
  }
  // A tail left behind would point to a block on the free list, and RunPass would link the next
  // block to it instead of setting a new head.
  if (record.head == nullptr) record.tail = nullptr;
}

// A free block, waiting for one in 5 ms steps; null when the pass is asked to stop first.
Block* TakeFreeBlock(Loader& l) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(l.blockLock);
      if (l.freeBlocks) {
        Block* block = l.freeBlocks;
        l.freeBlocks = block->next;
        --l.freeCount;
        block->next = nullptr;
        l.waitingForBlock = false;
        return block;
      }
      // Readers that see the flag turn to the host file for missing blocks, so pass and reader do
      // not wait for each other.
      l.waitingForBlock = true;
      if (l.stop.load()) {
        l.waitingForBlock = false;
        return nullptr;
      }
    }
    // Sleeps without the lock, so that readers can give blocks back in the meantime.
    SleepMs(5);
  }
}

// For a block that was taken but never linked into a record; linked blocks return through
// ReleaseBeforeLocked.
void GiveBack(Loader& l, Block* block) {
  std::lock_guard<std::mutex> lock(l.blockLock);
  block->next = l.freeBlocks;
  l.freeBlocks = block;
  ++l.freeCount;
}

// Makes `bytes` bytes at the parse position present in the window, moving what is left of it to
// the front and reading the data file behind it. False when the file ends first.
bool EnsureWindow(Loader& l, uint32_t bytes) {
  // parse never passes windowFilled, so the difference is the number of unused bytes. With 100
  // left and 500 needed, the 100 move to the front and the file is read in behind them.
  if (l.windowFilled - l.parse >= bytes) return true;
  std::memmove(l.window, l.window + l.parse, l.windowFilled - l.parse);
  l.windowFilled -= l.parse;
  l.parse = 0;
  // Reads until the window is full, not just until `bytes` are there, so that later pieces may
  // need no read at all.
  while (l.windowFilled < kQueueWindowSize) {
    const uint32_t got = HOSTFILE_read(l.dataHandle, l.window + l.windowFilled,
                                       kQueueWindowSize - l.windowFilled, true);
    if (got == 0) break;
    l.windowFilled += got;
  }
  return l.windowFilled >= bytes;
}

// Fills `block` with the next piece of the data file for a block of `size` bytes. False (the
// data file is of no further use) for a bad or missing piece.
bool NextPiece(Loader& l, Block* block, uint32_t size, const std::string& name) {
  std::string why;
  uint32_t taken = 0;
  // The head must be in the window before its stored size can be read.
  if (!EnsureWindow(l, kQueuePieceHeadSize)) {
    why = "the data file ends";
  } else {
    const uint8_t* head = l.window + l.parse;
    const uint32_t stored = ReadLittleEndian32(head + 8);
    // The size is checked first, so that a damaged one cannot ask for more than a block.
    // EnsureWindow may move the window's bytes, which makes `head` stale; the piece is therefore
    // addressed afresh from the parse position.
    if (stored > kQueueBlockSize || !EnsureWindow(l, kQueuePieceHeadSize + stored)) {
      why = stored > kQueueBlockSize ? "a stored size of " + std::to_string(stored) : "the data file ends";
    } else {
      taken = QueuePiece_Read(l.window + l.parse, l.windowFilled - l.parse, size, block->data, &why);
    }
  }
  if (taken == 0) {
    PRINT_alert("QueueLoader: the data file's piece of '%s' at block %u is bad (%s); reads go to the files\n",
                name.c_str(), block->fileOffset / kQueueBlockSize, why.c_str());
    return false;
  }
  // The next head follows directly, so the position moves only when the piece was good and its
  // length is known.
  l.parse += taken;
  return true;
}

// Appends a block's piece to the data file being written.
bool WritePiece(Loader& l, uint32_t size) {
  // clear() keeps the capacity, so the memory reserved by QueueLoader_WriteLoadList serves each
  // block in turn.
  l.piece.clear();
  const uint32_t kept = QueuePiece_Append(l.readBuffer, size, &l.piece);
  l.unpackedTotal += size;
  l.packedTotal += kept;
  return WriteAll(l.writeHandle, l.piece.data(), l.piece.size());
}

// Runs on the loader thread and walks the records in list order and the marked blocks in file
// order. Each block is fetched, packed into the data file when one is being written, and linked
// into its record when playing. It reads the records' entries without a lock, so the records must
// stay in place until streaming is cleared at the end.
void RunPass(Loader& l) {
  l.unpackedTotal = 0;
  l.packedTotal = 0;
  const bool fromData = l.fromDataFile.load();
  const bool writing = l.writing.load();
  const bool playing = l.playing.load();
  bool ended = false;     // the pass stops here
  bool writeFailed = false;
  const auto recordCount = static_cast<uint32_t>(l.records.size());
  for (uint32_t r = 0; r < recordCount && !ended; ++r) {
    Record& record = l.records[r];
    const LoadListEntry& entry = record.entry;
    SetProgress(l, r, 0);
    int32_t file = 0;
    if (entry.size > 0) {
      if (writing) PRINT_print(kPrintChannelGeneral, "Writing to data file: %s\n", entry.name.c_str());
      if (!fromData && !HOSTFILE_open(entry.name.c_str(), kHostModeReadOnly, &file, true)) {
        if (writing) {
          PRINT_alert("QueueLoader: '%s' cannot be opened; the data file is not written\n", entry.name.c_str());
          writeFailed = ended = true;
        }
        // In a playback the block loop is then skipped and the progress moves on, so readers of
        // this file fall back to the host file.
        file = 0;
      }
    }
    const auto blockCount = static_cast<uint32_t>(entry.map.size());
    for (uint32_t i = 0; i < blockCount && !ended && (fromData || file != 0); ++i) {
      // Settles the blocks before i: one whose read failed in the round before counts as passed
      // from here, and a reader waiting for it turns to the file.
      SetProgress(l, r, i);
      if (l.stop.load()) {
        ended = true;
        break;
      }
      if (entry.map[i] != '1') continue;
      const uint32_t offset = i * kQueueBlockSize;
      // The last block may be short: a file of 40000 bytes has blocks of 16384, 16384 and 7232
      // bytes.
      const uint32_t size = std::min(kQueueBlockSize, static_cast<uint32_t>(entry.size) - offset);
      if (!fromData) {
        if (HOSTFILE_seekread(file, l.readBuffer, offset, size, true) != size) {
          if (writing) {
            PRINT_alert("QueueLoader: '%s' is shorter than its %d listed bytes; the data file is not written\n",
                        entry.name.c_str(), entry.size);
            writeFailed = ended = true;
          }
          continue;  // a block that cannot be read: its reads go to the file
        }
        if (writing && !WritePiece(l, size)) {
          PRINT_alert("QueueLoader: the data file '%s' cannot be written\n", l.writeName.c_str());
          writeFailed = ended = true;
        }
      }
      // A pass that only writes a data file hands out no blocks, so it never waits for a free one.
      if (!playing || ended) continue;
      Block* block = TakeFreeBlock(l);
      if (block == nullptr) {
        ended = true;
        break;
      }
      block->fileOffset = offset;
      if (fromData) {
        // Each piece is found by the length of the one before it, so after a bad piece the later
        // ones cannot be located and the pass ends.
        if (!NextPiece(l, block, size, entry.name)) {
          GiveBack(l, block);
          ended = true;
          break;
        }
      } else {
        std::memcpy(block->data, l.readBuffer, size);
      }
      // Linking the block and moving the progress share one lock. Otherwise a reader could see the
      // block as passed before it is in the chain, and fall back for nothing.
      std::lock_guard<std::mutex> lock(l.blockLock);
      if (record.tail) record.tail->next = block;
      else record.head = block;
      record.tail = block;
      l.progressBlock = i + 1;
    }
    if (file != 0) HOSTFILE_close(file);
    std::lock_guard<std::mutex> lock(l.blockLock);
    record.done = true;
  }
  if (writing) {
    HOSTFILE_close(l.writeHandle);
    l.writeHandle = 0;
    // A partial file would hold fewer pieces than its list promises, so it is deleted.
    if (writeFailed) {
      HOSTFILE_delete(l.writeName.c_str());
    } else {
      PRINT_print(kPrintChannelGeneral, "Created Data File: %llu bytes -> %llu bytes through compression\n",
                  static_cast<unsigned long long>(l.unpackedTotal), static_cast<unsigned long long>(l.packedTotal));
    }
    // Assigning an empty vector gives the memory back, which clear() would not do.
    l.piece = std::vector<uint8_t>();
  }
  l.ownReadBuffer = std::vector<uint8_t>();
  std::lock_guard<std::mutex> lock(l.blockLock);
  l.progressRecord = recordCount;
  l.progressBlock = 0;
  // writing is cleared before streaming: WaitForPass polls streaming without a lock, and whoever
  // sees it false must find the rest of the pass finished.
  l.writing = false;
  l.streaming = false;
}

void ThreadMain() {
  Loader& l = L();
  std::unique_lock<std::mutex> lock(l.wakeMutex);
  for (;;) {
    // The condition is tested before the wait, so a request made while no one was waiting is not
    // lost.
    l.wake.wait_for(lock, milliseconds(100), [&l] { return l.quit || l.passRequested; });
    if (l.quit) return;
    if (!l.passRequested) continue;
    l.passRequested = false;
    // The lock is given up for the length of the pass, since QueueLoader_Service and
    // QueueLoader_Shutdown take wakeMutex too.
    lock.unlock();
    RunPass(l);
    lock.lock();
  }
}

// Starts a pass over the records now in place.
void StartPass(Loader& l) {
  // The flag may still be set from the last QueueLoader_Stop and would end the new pass at its
  // first block.
  l.stop = false;
  {
    std::lock_guard<std::mutex> lock(l.blockLock);
    l.progressRecord = 0;
    l.progressBlock = 0;
    l.waitingForBlock = false;
    // Set here and not by the loader thread: a reader that comes before the thread wakes would
    // otherwise take every block for passed and read the host file.
    l.streaming = true;
  }
  std::lock_guard<std::mutex> lock(l.wakeMutex);
  l.passRequested = true;
  l.wake.notify_all();
}

// The caller must not hold blockLock, which RunPass needs before it can clear streaming.
void WaitForPass(Loader& l) {
  while (l.streaming.load()) SleepMs(5);
}

// --- playback set-up ---------------------------------------------------------------------

bool Idle(const Loader& l, const char* what) {
  if (!l.initialised.load()) {
    PRINT_alert("QueueLoader: %s before QueueLoader_Init; refused\n", what);
    return false;
  }
  // Playing stays set after the pass has ended, until QueueLoader_Stop, because slots still refer
  // to the records and blocks that a new start would replace.
  if (l.playing.load() || l.streaming.load() || l.writing.load()) {
    PRINT_alert("QueueLoader: %s while a pass runs; refused\n", what);
    return false;
  }
  return true;
}

void BuildRecords(Loader& l, std::vector<LoadListEntry>&& entries) {
  l.records.clear();
  l.records.resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Record& record = l.records[i];
    record.entry = std::move(entries[i]);
    record.hash = QueueLoader_NameHash(record.entry.name.c_str());
    // QueueLoader_Read counts this copy down; the entry keeps the listed number.
    record.bytesToRead = record.entry.bytesToRead;
  }
}

// Cuts the memory below `top` into 16 KB blocks on the free list.
void CutBlocks(Loader& l, uint8_t* memory, std::size_t bytes) {
  // Bytes behind the last whole block stay unused. The vector gets its full size at once and does
  // not grow afterwards, so pointers to its blocks stay good.
  const std::size_t count = bytes / kQueueBlockSize;
  l.blocks.assign(count, Block{});
  l.freeBlocks = nullptr;
  // Built from the last block backwards, so that the free list starts with the lowest address.
  for (std::size_t i = count; i-- > 0;) {
    l.blocks[i] = Block{memory + i * kQueueBlockSize, l.freeBlocks, 0};
    l.freeBlocks = &l.blocks[i];
  }
  l.freeCount = static_cast<uint32_t>(count);
}

// --- reads -------------------------------------------------------------------------------

Slot* SlotOf(Loader& l, int32_t handle) {
  // A handle is kQueueTrackHandleFirst plus the slot's index. The slot returned may be free, so
  // callers test inUse once they hold its lock.
  if (!QueueLoader_IsTrackHandle(handle) || !l.slots) return nullptr;
  const int32_t index = handle - kQueueTrackHandleFirst;
  return index < l.slotCount ? &l.slots[index] : nullptr;
}

// Under the slot's use: the read served by the slot's host file.
bool ServeFromHost(Loader& l, Slot& slot, uint32_t* outBytes, bool keepMedium) {
  // With keepMedium the read may be put off: false leaves it pending, and the caller tries again.
  // Without a free block, or while the pass waits for one, the stream has nothing to read and the
  // host file may be used at once.
  if (keepMedium && l.streaming.load()) {
    bool blocksToFill;
    {
      std::lock_guard<std::mutex> lock(l.blockLock);
      blocksToFill = l.freeCount > 0 && !l.waitingForBlock;
    }
    // The stream keeps the medium while it has blocks to fill.
    if (blocksToFill) return false;
  }
  if (slot.kind == kSlotHostLater) {
    int32_t host = 0;
    // The kind becomes kSlotHost even when the open fails. The host handle is 0 then, and each
    // read ends with 0 bytes instead of trying the open again.
    slot.host = HOSTFILE_open(slot.name.c_str(), kHostModeReadOnly, &host, true) ? host : 0;
    slot.kind = kSlotHost;
  }
  const uint32_t got = slot.host ? HOSTFILE_seekread(slot.host, slot.destination, slot.position, slot.count, true) : 0;
  // A short read, as at the end of the file, moves the position by what arrived and still
  // completes the request.
  slot.position += got;
  slot.pending = false;
  if (outBytes) *outBytes = got;
  return true;
}

// Under the slot's use and blockLock: copies the read from the record's blocks when all are
// there. `fallBack` is set when one of them will never come.
bool ServeFromBlocksLocked(Loader& l, Slot& slot, bool* fallBack) {
  Record& record = l.records[static_cast<std::size_t>(slot.record)];
  const uint32_t first = slot.position / kQueueBlockSize;
  // The count is at least 1 here, as QueueLoader_Service ends an empty read itself; count - 1
  // would wrap otherwise. A read of 100 bytes at 16350 covers blocks 0 and 1.
  const uint32_t last = (slot.position + slot.count - 1) / kQueueBlockSize;
  std::vector<Block*> found;
  Block* block = record.head;
  for (uint32_t b = first; b <= last; ++b) {
    while (block && block->fileOffset < b * kQueueBlockSize) block = block->next;
    if (block && block->fileOffset == b * kQueueBlockSize) {
      found.push_back(block);
      continue;
    }
    // A missing block can still come when the list marks it, the pass has not gone by, and the
    // pass is not waiting for memory. Nothing has been copied up to here, so after a fallback the
    // host file can serve the whole read.
    const bool canCome = b < record.entry.map.size() && record.entry.map[b] == '1' &&
                         !PassedLocked(l, static_cast<uint32_t>(slot.record), b) && !l.waitingForBlock;
    if (!canCome) *fallBack = true;
    return false;
  }
  uint32_t copied = 0;
  for (Block* piece : found) {
    // Cuts the read to this block. In the read of 100 bytes at 16350, block 0 gives its last 34
    // bytes and block 1 its first 66.
    const uint32_t from = std::max(slot.position, piece->fileOffset);
    const uint32_t to = std::min(slot.position + slot.count, piece->fileOffset + kQueueBlockSize);
    std::memcpy(slot.destination + copied, piece->data + (from - piece->fileOffset), to - from);
    copied += to - from;
  }
  // For a stream entry the blocks before the last one touched go back at once. The last is kept
  // because the next read may go on inside it. A later read that goes back finds the released
  // blocks passed and uses the host file.
  if (record.entry.stream) ReleaseBeforeLocked(l, record, uint64_t{last} * kQueueBlockSize);
  return true;
}

void ReleaseWhenReadLocked(Loader& l, Slot& slot) {
  Record& record = l.records[static_cast<std::size_t>(slot.record)];
  // Once all listed bytes have been asked for, the whole chain goes back to the pass. A negative
  // count never gets to 0, since QueueLoader_Read counts down only from a positive one.
  if (record.bytesToRead == 0) ReleaseBeforeLocked(l, record, UINT64_MAX);
}

// --- recording ---------------------------------------------------------------------------

RecordingEntry* FindEntryLocked(Loader& l, const char* name) {
  for (RecordingEntry& entry : l.list) {
    if (QueueLoader_NameEqual(entry.name.c_str(), name)) return &entry;
  }
  return nullptr;
}

// One hexadecimal digit stands for four blocks, the first block in the lowest bit. For six blocks
// of which 0, 1 and 5 were read, the map is "32".
std::string HexMap(const RecordingEntry& entry) {
  std::string map;
  for (std::size_t at = 0; at < entry.blocks.size(); at += 4) {
    unsigned digit = 0;
    for (std::size_t b = at; b < std::min(at + 4, entry.blocks.size()); ++b) {
      if (entry.blocks[b]) digit |= 1u << (b - at);
    }
    map += "0123456789ABCDEF"[digit];
  }
  return map;
}

// A name as a C text: quotes and backslashes never end up unescaped.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Writes C source with five texts per file: name, size, the firstBlock mark, bytes read and block
// map, then the position as a comment. The caller holds recordMutex, so the entries stand still
// meanwhile.
void WriteListText(Loader& l) {
  PRINT_print(kPrintChannelGeneral, "Start Creating Load List.\n");
  std::string text = "\nstatic const char* loadList[] = {\n";
  for (const RecordingEntry& entry : l.list) {
    char counts[96];
    std::snprintf(counts, sizeof counts, ", \"%d\", \"%u\", \"%u\", ", entry.size, entry.firstBlock,
                  entry.bytesRead);
    text += "    " + Quoted(Slashed(entry.name.c_str())) + counts + Quoted(HexMap(entry)) +
            ", // LBA: " + std::to_string(entry.position) + "\n";
  }
  text += "};\n";
  if (!WriteAll(l.listHandle, text.data(), text.size())) {
    PRINT_alert("QueueLoader: the load list could not be written whole\n");
  }
  HOSTFILE_close(l.listHandle);
  l.listHandle = 0;
  PRINT_print(kPrintChannelGeneral, "End Creating Load List.\n");
}

}  // namespace

void QueueLoader_Init(int32_t handleCount) {
  Loader& l = L();
  // A second call starts afresh: the running thread is joined before its std::thread object is
  // assigned again, since assigning to a joinable one ends the program.
  if (l.initialised.load()) QueueLoader_Shutdown();
  {
    std::lock_guard<std::mutex> lock(l.slotsMutex);
    // A count of 0 or less still gives one slot.
    l.slotCount = std::clamp(handleCount, 1, kQueueHandleSlotsMost);
    l.slots.reset(new Slot[static_cast<std::size_t>(l.slotCount)]);
  }
  {
    std::lock_guard<std::mutex> lock(l.trackMutex);
    for (TrackSlot& track : l.tracks) track = TrackSlot{};
  }
  {
    std::lock_guard<std::mutex> lock(l.wakeMutex);
    // After an earlier QueueLoader_Shutdown this is still set, and the new thread would return at
    // once.
    l.quit = false;
    l.passRequested = false;
  }
  // A thread of the system's default stack: the pass's frames and the sanitizers' need more
  // than a few kilobytes.
  l.thread = std::thread(ThreadMain);
  l.initialised = true;
  l.tracking = true;
}

void QueueLoader_Shutdown() {
  Loader& l = L();
  if (!l.initialised.load()) return;
  // Has to come before the join: RunPass does not look at quit, and a pass waiting for a free
  // block would keep the thread from ending.
  QueueLoader_Stop();
  {
    std::lock_guard<std::mutex> lock(l.wakeMutex);
    // Set under wakeMutex, so that the thread cannot miss it between testing its condition and
    // going to sleep.
    l.quit = true;
    l.wake.notify_all();
  }
  if (l.thread.joinable()) l.thread.join();
  l.tracking = false;
  l.initialised = false;
  std::lock_guard<std::mutex> lock(l.slotsMutex);
  for (int32_t i = 0; i < l.slotCount; ++i) {
    Slot& slot = l.slots[i];
    // Handles the callers still hold lose their host files here, and with the table gone SlotOf
    // gives null for them.
    if (slot.inUse && slot.host) HOSTFILE_close(slot.host);
  }
  l.slots.reset();
  l.slotCount = 0;
}

bool QueueLoader_IsTracking() { return L().tracking.load(); }
bool QueueLoader_IsPlaying() { return L().playing.load(); }
bool QueueLoader_IsRecording() { return L().recording.load(); }
bool QueueLoader_IsStreaming() { return L().streaming.load(); }

bool QueueLoader_IsTrackHandle(int32_t handle) {
  return handle >= kQueueTrackHandleFirst && handle <= kQueueTrackHandleLast;
}

void QueueLoader_TrackHandle(int32_t hostHandle, const char* name) {
  Loader& l = L();
  std::lock_guard<std::mutex> lock(l.trackMutex);
  for (TrackSlot& track : l.tracks) {
    if (track.inUse) continue;
    track.inUse = true;
    track.host = hostHandle;
    // A longer name is cut at kQueueNameLength characters. QueueLoader_RecordOpen cuts its entry
    // at the same length.
    std::snprintf(track.name, sizeof track.name, "%s", name ? name : "");
    return;
  }
  PRINT_raise("Queue Loader: Out of Track Handles!\n");
}

void QueueLoader_UntrackHandle(int32_t hostHandle) {
  Loader& l = L();
  std::lock_guard<std::mutex> lock(l.trackMutex);
  for (TrackSlot& track : l.tracks) {
    // Clears each place that holds the handle; an unknown handle changes nothing.
    if (track.inUse && track.host == hostHandle) track = TrackSlot{};
  }
}

bool QueueLoader_BeginRecord(const char* listFileName, const char* const* excluded, int32_t count) {
  Loader& l = L();
  if (!l.initialised.load() || l.recording.load()) {
    PRINT_alert("QueueLoader: a recording cannot begin now\n");
    return false;
  }
  PRINT_print(kPrintChannelGeneral, "Begin Creating Load List.\n");
  int32_t handle = 0;
  // The file is created now, although QueueLoader_Stop writes it, so that a bad name is reported
  // before the run and not after it.
  if (!HOSTFILE_open(Slashed(listFileName).c_str(), kHostModeCreate | kHostModeTruncate, &handle, true)) {
    PRINT_alert("QueueLoader: the load list '%s' cannot be created\n", listFileName ? listFileName : "");
    return false;
  }
  std::lock_guard<std::mutex> lock(l.recordMutex);
  l.list.clear();
  l.listUsed = 0;
  l.listFull = false;
  l.listHandle = handle;
  l.excluded.clear();
  for (int32_t i = 0; excluded && i < count; ++i) {
    if (excluded[i]) l.excluded.emplace_back(excluded[i]);
  }
  // Switched on last and under recordMutex. QueueLoader_RecordOpen and LoadList_RecordRead test it
  // under the same lock, so they meet a cleared list.
  l.recording = true;
  return true;
}

void QueueLoader_RecordOpen(const char* name, int32_t size, uint32_t position) {
  Loader& l = L();
  if (name == nullptr) return;
  std::lock_guard<std::mutex> lock(l.recordMutex);
  if (!l.recording.load() || l.listFull) return;
  for (const std::string& skip : l.excluded) {
    if (QueueLoader_NameEqual(skip.c_str(), name)) return;
  }
  if (RecordingEntry* entry = FindEntryLocked(l, name)) {
    // The count is one byte and stays at 255 instead of wrapping to 0.
    if (entry->opens < 255) ++entry->opens;
    return;
  }
  RecordingEntry entry;
  entry.name.assign(name, std::min<std::size_t>(std::strlen(name), kQueueNameLength));
  entry.size = size;
  entry.position = position;
  entry.blocks.assign(QueueBlocksOf(size), 0);
  // The entry's bytes in the list area: name, NUL, open count, five words, the block marks.
  const uint32_t bytes = static_cast<uint32_t>(entry.name.size() + 2 + 5 * 4 + entry.blocks.size());
  // A name of 10 characters with 3 blocks counts 10 + 2 + 20 + 3 = 35 bytes. The subtraction
  // cannot wrap, as listUsed never passes the area's size.
  if (bytes > kQueueListAreaSize - l.listUsed) {
    l.listFull = true;
    PRINT_alert("QueueLoader: the load list is full at '%s'; recording stops\n", name);
    return;
  }
  PRINT_print(kPrintChannelGeneral, "Adding to queue: %s  size: %d  lba: %u\n", name, size, position);
  l.listUsed += bytes;
  l.list.push_back(std::move(entry));
}

void LoadList_RecordRead(int32_t handle, uint32_t position, uint32_t count) {
  Loader& l = L();
  char name[kQueueNameLength + 1] = {};
  bool tracked = false;
  {
    std::lock_guard<std::mutex> lock(l.trackMutex);
    for (const TrackSlot& track : l.tracks) {
      if (track.inUse && track.host == handle) {
        // The name is copied so that trackMutex can be released before recordMutex is taken; the
        // two are not held together.
        std::memcpy(name, track.name, sizeof name);
        tracked = true;
        break;
      }
    }
  }
  if (!tracked) PRINT_raise("Error: Cannot write to load list when handle isn't opened. Possible library error.\n");
  std::lock_guard<std::mutex> lock(l.recordMutex);
  if (!l.recording.load()) return;
  RecordingEntry* entry = FindEntryLocked(l, name);
  // An excluded file, or one opened after the list was full, has no entry, and its reads leave no
  // mark.
  if (entry == nullptr || count == 0) return;
  const uint32_t first = position / kQueueBlockSize;
  // The sum is made in 64 bits, so a read near the 4 GB limit does not wrap. The last block is the
  // one with the last byte: 16384 bytes at 0 touch block 0 alone.
  const auto last = static_cast<uint32_t>((uint64_t{position} + count - 1) / kQueueBlockSize);
  // Reading block 3 and then block 1 clears the mark; reading block 3 twice does not.
  if (first < entry->lastBlock) entry->firstBlock = 0;
  // Blocks beyond the size given at the open are not marked.
  for (uint64_t b = first; b <= last && b < entry->blocks.size(); ++b) entry->blocks[b] = 1;
  entry->lastBlock = last;
  entry->bytesRead += count;
}

void QueueLoader_Stop() {
  Loader& l = L();
  if (l.playing.load()) {
    // A pass that waits for a free block would wait for ever: it is stopped from a list too.
    l.stop = true;
    WaitForPass(l);
    std::lock_guard<std::mutex> tableLock(l.slotsMutex);
    // Cleared under slotsMutex, which QueueLoader_Open holds throughout, so no new slot can be
    // tied to a record that is about to go.
    l.playing = false;
    for (int32_t i = 0; i < l.slotCount; ++i) {
      Slot& slot = l.slots[i];
      std::lock_guard<std::mutex> useLock(slot.use);
      if (!slot.inUse) continue;
      // These slots may have no host file yet. Opening one now keeps the callers' handles working:
      // position and pending read are kept, and the next QueueLoader_Service serves them as a
      // plain file.
      if (slot.kind == kSlotStream || slot.kind == kSlotHostLater) {
        int32_t host = 0;
        slot.host = HOSTFILE_open(slot.name.c_str(), kHostModeReadOnly, &host, true) ? host : 0;
      }
      slot.kind = kSlotPlain;
      slot.record = -1;
    }
    std::lock_guard<std::mutex> lock(l.blockLock);
    // The slots in use have given up their record indexes by now, and the pass has ended, so
    // nothing refers to the records or blocks any more.
    l.records.clear();
    l.blocks.clear();
    l.freeBlocks = nullptr;
    l.freeCount = 0;
    if (l.dataHandle) HOSTFILE_close(l.dataHandle);
    l.dataHandle = 0;
    // Both pointers may lead into the caller's playback memory, which the loader must not touch
    // once this call returns.
    l.window = nullptr;
    l.readBuffer = nullptr;
    l.fromDataFile = false;
  }
  if (l.writing.load()) {
    // A data file being written is finished: its pass never waits for a block.
    WaitForPass(l);
  }
  std::lock_guard<std::mutex> lock(l.recordMutex);
  if (l.recording.load()) {
    // Written while recordMutex is held and before recording is switched off, so that no open or
    // read changes the list in between.
    WriteListText(l);
    l.list.clear();
    l.recording = false;
  }
}

bool QueueLoader_WriteLoadList(const char* dataFileName, const char* const* strings, int32_t fileCount) {
  Loader& l = L();
  if (!Idle(l, "a data file") || strings == nullptr || fileCount < 0) return false;
  std::vector<uint8_t> list;
  std::vector<LoadListEntry> entries;
  std::string why;
  const auto files = static_cast<uint32_t>(fileCount);
  // Both conversions come before the file is created, so a refused list leaves an existing data
  // file as it was.
  if (!LoadList_Encode(strings, files, &list, &why) || !LoadList_BuildEntries(strings, files, &entries, &why)) {
    PRINT_alert("QueueLoader: the load list is refused: %s\n", why.c_str());
    return false;
  }
  const std::string name = Slashed(dataFileName);
  int32_t handle = 0;
  if (!HOSTFILE_open(name.c_str(), kHostModeCreate | kHostModeTruncate, &handle, true)) {
    PRINT_alert("QueueLoader: the data file '%s' cannot be created\n", name.c_str());
    return false;
  }
  // The encoded list leads the data file, and RunPass appends the pieces behind it.
  if (!WriteAll(handle, list.data(), list.size())) {
    PRINT_alert("QueueLoader: the data file '%s' cannot be written\n", name.c_str());
    HOSTFILE_close(handle);
    HOSTFILE_delete(name.c_str());
    return false;
  }
  BuildRecords(l, std::move(entries));
  l.writeHandle = handle;
  l.writeName = name;
  l.ownReadBuffer.assign(kQueueBlockSize, 0);
  l.readBuffer = l.ownReadBuffer.data();
  l.piece.reserve(kQueuePieceHeadSize + kQueueBlockSize + 64);
  // The mode must be set before the pass starts, because RunPass reads it once at its beginning.
  // The call returns while the file is still being written; QueueLoader_Stop waits for it.
  l.writing = true;
  StartPass(l);
  return true;
}

bool QueueLoader_StartPlayback(const char* dataFileName, void* memory, std::size_t memorySize) {
  Loader& l = L();
  if (!Idle(l, "a playback")) return false;
  // The window and at least one block must fit. The loader works in this memory until
  // QueueLoader_Stop, so it must stay allocated until then.
  if (memory == nullptr || memorySize < kQueueWindowSize + kQueueBlockSize) {
    PRINT_alert("QueueLoader: %zu bytes of playback memory hold no block besides the window\n", memorySize);
    return false;
  }
  int32_t handle = 0;
  if (!HOSTFILE_open(dataFileName, kHostModeReadOnly, &handle, true)) {
    PRINT_alert("QueueLoader: the data file '%s' cannot be opened\n", dataFileName ? dataFileName : "");
    return false;
  }
  auto* base = static_cast<uint8_t*>(memory);
  l.dataHandle = handle;
  l.window = base + memorySize - kQueueWindowSize;
  l.windowFilled = 0;
  l.parse = 0;
  // The result is not needed: a small data file may end before the limit and still hold a whole
  // list, which LoadList_Read judges from the bytes that are there.
  EnsureWindow(l, kLoadListLimit);
  std::vector<LoadListEntry> entries;
  bool badMagic = false;
  std::string why;
  const uint32_t listBytes = LoadList_Read(l.window, l.windowFilled, &entries, &badMagic, &why);
  if (badMagic) {
    PRINT_alert("QueueLoadList Error: Invalid Data File Header!\n");
    PRINT_raise("HALTING CODE!!!\n");
  }
  if (listBytes == 0) {
    PRINT_alert("QueueLoader: the load list of '%s' is refused: %s\n", dataFileName, why.c_str());
    HOSTFILE_close(handle);
    l.dataHandle = 0;
    l.window = nullptr;
    return false;
  }
  // The pieces begin right behind the list, some of them already in the window.
  l.parse = listBytes;
  {
    std::lock_guard<std::mutex> lock(l.blockLock);
    BuildRecords(l, std::move(entries));
    CutBlocks(l, base, memorySize - kQueueWindowSize);
  }
  l.fromDataFile = true;
  // Set once records and blocks are in place, because this flag makes QueueLoader_Open search the
  // records.
  l.playing = true;
  StartPass(l);
  return true;
}

bool QueueLoader_StartFromList(const char* const* strings, int32_t fileCount, void* memory,
                               std::size_t memorySize) {
  Loader& l = L();
  if (!Idle(l, "a playback") || strings == nullptr || fileCount < 0) return false;
  // One block's worth of memory becomes the read buffer, so two are the least that leave a block
  // to fill.
  if (memory == nullptr || memorySize < 2 * kQueueBlockSize) {
    PRINT_alert("QueueLoader: %zu bytes of playback memory hold no block besides the read buffer\n", memorySize);
    return false;
  }
  std::vector<LoadListEntry> entries;
  std::string why;
  if (!LoadList_BuildEntries(strings, static_cast<uint32_t>(fileCount), &entries, &why)) {
    PRINT_alert("QueueLoader: the load list is refused: %s\n", why.c_str());
    return false;
  }
  auto* base = static_cast<uint8_t*>(memory);
  l.readBuffer = base + memorySize - kQueueBlockSize;
  {
    std::lock_guard<std::mutex> lock(l.blockLock);
    BuildRecords(l, std::move(entries));
    CutBlocks(l, base, memorySize - kQueueBlockSize);
  }
  l.fromDataFile = false;
  l.playing = true;
  StartPass(l);
  return true;
}

int32_t QueueLoader_Open(const char* name) {
  Loader& l = L();
  if (name == nullptr) return 0;
  std::lock_guard<std::mutex> tableLock(l.slotsMutex);
  int32_t found = -1;
  if (l.playing.load()) {
    const uint32_t hash = QueueLoader_NameHash(name);
    std::lock_guard<std::mutex> lock(l.blockLock);
    for (std::size_t i = 0; i < l.records.size(); ++i) {
      if (l.records[i].hash == hash && QueueLoader_NameEqual(l.records[i].entry.name.c_str(), name)) {
        found = static_cast<int32_t>(i);
        break;
      }
    }
    if (found >= 0 && l.records[static_cast<std::size_t>(found)].entry.size == -1) {
      HOSTFILE_seterror(ENOENT);  // recorded as missing
      return 0;
    }
  }
  int32_t host = 0;
  // A listed file is not opened on the host: its slot starts with host 0 and gets a file only when
  // a read has to fall back or the playback stops.
  if (found < 0 && !HOSTFILE_open(name, kHostModeReadOnly, &host, true)) return 0;
  for (int32_t i = 0; i < l.slotCount; ++i) {
    Slot& slot = l.slots[i];
    std::lock_guard<std::mutex> useLock(slot.use);
    if (slot.inUse) continue;
    slot.inUse = true;
    slot.kind = found >= 0 ? kSlotStream : kSlotHost;
    slot.record = found;
    slot.host = host;
    slot.position = 0;
    slot.name = name;
    slot.pending = false;
    // The handle carries the slot's index, which SlotOf takes out again.
    return kQueueTrackHandleFirst + i;
  }
  // Every slot is in use: a plain host file, which never waits for the stream.
  if (found >= 0 && !HOSTFILE_open(name, kHostModeReadOnly, &host, true)) return 0;
  return host;
}

bool QueueLoader_Read(int32_t handle, void* buffer, uint32_t count) {
  Loader& l = L();
  Slot* slot = SlotOf(l, handle);
  if (slot == nullptr) return false;
  std::lock_guard<std::mutex> useLock(slot->use);
  if (!slot->inUse) return false;
  // Only notes the request; QueueLoader_Service moves the bytes. A slot holds one read, so a
  // second call before the first is served replaces it.
  slot->destination = static_cast<uint8_t*>(buffer);
  // A null buffer makes an empty read, which completes with 0 bytes.
  slot->count = buffer ? count : 0;
  slot->pending = true;
  if (slot->kind == kSlotStream) {
    std::lock_guard<std::mutex> lock(l.blockLock);
    Record& record = l.records[static_cast<std::size_t>(slot->record)];
    const auto size = static_cast<uint32_t>(std::max(record.entry.size, 0));
    slot->position = std::min(slot->position, size);
    // Cuts the read at the end of the file: with size 1000 and position 900, a count of 200
    // becomes 100.
    slot->count = std::min(slot->count, size - slot->position);
    // Counted when asked for and not when served, so that the release after the last read already
    // includes it. The smaller of the two numbers is taken, which keeps the count from going below
    // 0.
    if (record.bytesToRead > 0) {
      record.bytesToRead -= static_cast<int32_t>(std::min<uint32_t>(slot->count, static_cast<uint32_t>(record.bytesToRead)));
    }
  }
  return true;
}

// One polling step for the read in hand. True means that nothing is left to wait for, which
// includes an unknown handle or no pending read; false asks the caller to call again. The bytes
// served go to outBytes, 0 until then.
bool QueueLoader_Service(int32_t handle, uint32_t* outBytes) {
  Loader& l = L();
  if (outBytes) *outBytes = 0;
  Slot* slot = SlotOf(l, handle);
  if (slot == nullptr) return true;
  {
    std::unique_lock<std::mutex> useLock(slot->use);
    if (!slot->inUse || !slot->pending) return true;
    switch (slot->kind) {
      case kSlotPlain:
        return ServeFromHost(l, *slot, outBytes, false);
      case kSlotHost:
      case kSlotHostLater:
        if (ServeFromHost(l, *slot, outBytes, true)) return true;
        break;
      default: {
        if (slot->count == 0) {
          slot->pending = false;
          return true;
        }
        bool fallBack = false;
        {
          std::lock_guard<std::mutex> lock(l.blockLock);
          if (ServeFromBlocksLocked(l, *slot, &fallBack)) {
            slot->position += slot->count;
            slot->pending = false;
            if (outBytes) *outBytes = slot->count;
            // Comes after the copy, since released blocks may be filled anew by the pass.
            ReleaseWhenReadLocked(l, *slot);
            return true;
          }
          // This slot will not use the chain again. If its bytes have all been asked for, the
          // blocks go back now, which can also free a pass that waits for one.
          if (fallBack) ReleaseWhenReadLocked(l, *slot);
        }
        if (fallBack) {
          // The block will not come: this file is read directly from now on.
          slot->kind = kSlotHostLater;
          // The read does not yield to the stream here, because its block has already been given
          // up.
          return ServeFromHost(l, *slot, outBytes, false);
        }
        break;
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(l.wakeMutex);
    l.wake.notify_all();
  }
  // The slot's lock is free by now, so QueueLoader_Stop can convert the slot between two polls.
  // The short sleep keeps a polling caller from spinning.
  SleepMs(1);
  return false;
}

bool QueueLoader_Seek(int32_t handle, int64_t position) {
  Loader& l = L();
  Slot* slot = SlotOf(l, handle);
  if (slot == nullptr) return false;
  uint32_t size = 0;
  // Must run before the lock below is taken: QueueLoader_GetSize locks the same mutex, which is
  // not recursive. The slot may be closed in between, so inUse is tested again.
  if (!QueueLoader_GetSize(handle, &size)) return false;
  std::lock_guard<std::mutex> useLock(slot->use);
  if (!slot->inUse) return false;
  // A position before the start becomes 0 and one past the end becomes the size.
  slot->position = static_cast<uint32_t>(std::clamp<int64_t>(position, 0, size));
  return true;
}

int32_t QueueLoader_Tell(int32_t handle) {
  Loader& l = L();
  Slot* slot = SlotOf(l, handle);
  if (slot == nullptr) return 0;
  std::lock_guard<std::mutex> useLock(slot->use);
  // A closed handle gives 0, the same as a file at its start.
  return slot->inUse ? static_cast<int32_t>(slot->position) : 0;
}

bool QueueLoader_GetSize(int32_t handle, uint32_t* outSize) {
  Loader& l = L();
  if (outSize) *outSize = 0;
  Slot* slot = SlotOf(l, handle);
  if (slot == nullptr) return false;
  std::lock_guard<std::mutex> useLock(slot->use);
  if (!slot->inUse) return false;
  // The listed size answers without opening the host file, also for a slot that has fallen back
  // but not opened its file yet. A negative listed size is reported as 0.
  if (slot->kind == kSlotStream || (slot->kind == kSlotHostLater && slot->record >= 0)) {
    std::lock_guard<std::mutex> lock(l.blockLock);
    if (outSize) *outSize = static_cast<uint32_t>(std::max(l.records[static_cast<std::size_t>(slot->record)].entry.size, 0));
    return true;
  }
  return slot->host != 0 && HOSTFILE_getsize(slot->host, nullptr, outSize);
}

bool QueueLoader_Close(int32_t handle) {
  Loader& l = L();
  // The table's lock comes before the slot's, the same order as in QueueLoader_Open and
  // QueueLoader_Stop; the other order could deadlock with them.
  std::lock_guard<std::mutex> tableLock(l.slotsMutex);
  Slot* slot = SlotOf(l, handle);
  if (slot == nullptr) return false;
  std::lock_guard<std::mutex> useLock(slot->use);
  if (!slot->inUse) return false;
  if (slot->host) HOSTFILE_close(slot->host);
  // Blocks still in the record's chain stay there, so a later open of the same file can be served
  // from them.
  slot->inUse = false;
  slot->kind = kSlotPlain;
  slot->record = -1;
  slot->host = 0;
  slot->pending = false;
  return true;
}
