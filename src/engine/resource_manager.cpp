/*
 * Parses a resource file as it arrives through a window in memory and passes its entries, fields
 * and list chunks to type handlers. Update reaps a finished read, adds its bytes to the window and
 * runs parse steps until one needs another read, a handler holds the stream up or the stream ends.
 * A step calls Ensure before it moves the parse on, because a step that had to queue a read runs
 * again from its start. readPointer_ and dataEnd_ bound the unread bytes, and streamOffset_ is the
 * file position of the first of them.
 */
#include "engine/resource_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/byte_fields.h"
#include "platform/file_blocking.h"
#include "platform/filesys.h"
#include "platform/print.h"
#include "system/memory_manager.h"

namespace RQ {

namespace {

constexpr uint32_t kSummaryItemSize = 8;
constexpr uint32_t kBufferBytes = ResourceManager::kCarrySize + ResourceManager::kWindowSize;
constexpr const char* kTag = "RQ::ResourceManager";

}  // namespace

ResourceManager::ResourceManager(int32_t file, uint8_t* buffer)
    : file_(file),
      readPointer_(buffer + kCarrySize),
      dataEnd_(buffer + kCarrySize),
      windowStart_(buffer + kCarrySize),
      windowEnd_(buffer + kCarrySize + kWindowSize),
      buffer_(buffer) {}

// A first read that cannot be queued still gives a reader, one that is already done and answers
// true to Failed.
ResourceManager* ResourceManager::Open(int32_t file) {
  void* memory = PoolAlloc(kPoolSystem, kTag, sizeof(ResourceManager), 0, alignof(ResourceManager));
  if (memory == nullptr) return nullptr;
  auto* buffer = static_cast<uint8_t*>(PoolAlloc(kPoolSystem, kTag, kBufferBytes, 0, 128));
  if (buffer == nullptr) {
    PoolFree(kPoolSystem, memory);
    return nullptr;
  }
  auto* reader = new (memory) ResourceManager(file, buffer);
  // What holds the stream bounds every size it declares, before a handler allocates for it.
  reader->fileSize_ = FILE_sizeblocking(file, kReadPriority);
  reader->QueueRead(reader->windowStart_, kWindowSize);
  return reader;
}

void ResourceManager::Destroy(ResourceManager* reader) {
  if (reader == nullptr) return;
  // The device thread must not write into the window after it is freed.
  if (reader->readOp_ != 0 && FILESYS_waitop(reader->readOp_) != kFileStatusUnknown) {
    FILESYS_completeop(reader->readOp_);
  }
  PoolFree(kPoolSystem, reader->buffer_);
  // The object was built in pool memory with placement new, so its destructor is called by hand,
  // after buffer_ has been read from it.
  reader->~ResourceManager();
  PoolFree(kPoolSystem, reader);
}

bool ResourceManager::IsDone(const ResourceManager* reader) {
  // Null counts as done, so a loading loop ends at once when no reader could be made.
  return reader == nullptr || reader->state_ == kDone;
}

int32_t ResourceManager::GetBytesRemaining(const ResourceManager* reader) {
  return reader != nullptr ? reader->bytesRemaining_ : 0;
}

uint32_t ResourceManager::GetBufferedBytes(const ResourceManager* reader) {
  return reader != nullptr ? reader->Buffered() : 0;
}

void ResourceManager::Update(ResourceManager* reader) {
  if (reader == nullptr || reader->state_ == kDone) return;
  if (reader->readOp_ != 0) {
    const int32_t status = FILESYS_statusop(reader->readOp_);
    if (status == kFileStatusPending) return;
    const uint32_t result =
        status == kFileStatusUnknown ? 0 : FILESYS_completeop(reader->readOp_);
    reader->readOp_ = 0;
    if (status != kFileStatusDone) {
      // A failed or cancelled read ends the stream; no handler is told.
      reader->failed_ = 1;
      reader->Finish();
      return;
    }
    reader->Account(result);
  }
  // Also reached with no read outstanding, when a handler held the stream in StepListBegin at the
  // last update.
  reader->Run();
}

// --- window -------------------------------------------------------------------------------------

void ResourceManager::QueueRead(uint8_t* target, uint32_t size) {
  readTarget_ = target;
  readSize_ = size;
  readOp_ = FILE_read(file_, filePosition_, target, size, kReadPriority,
                      reinterpret_cast<uintptr_t>(this));
  if (readOp_ == 0) {
    failed_ = 1;
    Finish();
  }
}

// Adds a finished read to the window, directly behind the bytes Ensure kept, since the read was
// aimed at their end. A file that ends exactly on a read's last byte is noticed only by the next
// read, which brings 0.
void ResourceManager::Account(uint32_t delivered) {
  delivered = std::min(delivered, readSize_);
  dataEnd_ = readTarget_ + delivered;
  filePosition_ += delivered;
  bytesRead_ += delivered;
  // Turns negative once more has been read than the header's total: a total of 1000 with 1200
  // bytes read gives -200.
  if (headerRead_) bytesRemaining_ = static_cast<int32_t>(header_.totalSize - bytesRead_);
  // A short read is the end of the file: nothing beyond what it brought is valid.
  if (delivered < readSize_) atEnd_ = true;
}

bool ResourceManager::Ensure(uint32_t n) {
  if (Buffered() >= n) return true;
  if (atEnd_ || n > windowSize_) {
    Refuse(atEnd_ ? "the stream ends before its counts say" : "a record does not fit the window");
    return false;
  }
  // The unconsumed bytes move into the carry-over area so that they end where the next read
  // begins: new data always lands at the window start's offset modulo 128.
  const uint32_t kept = Buffered();
  // With 300 bytes kept, 300 % 128 = 44: they start 44 bytes before the window and end 256 bytes
  // into it, and 32512 bytes are read behind them. The start never lies behind the window start,
  // so a request of up to a full window fits. Old and new place can overlap, hence memmove.
  uint8_t* start = windowStart_ - (kept % kCarrySize);
  std::memmove(start, readPointer_, kept);
  readPointer_ = start;
  dataEnd_ = start + kept;
  QueueRead(dataEnd_, static_cast<uint32_t>(windowEnd_ - dataEnd_));
  return false;
}

// Bytes that are not buffered are passed over by moving the file position: with 100 buffered, a
// skip of 1000 moves the position on by 900 and the stream offset by 1000. The answer is true
// although a new read is queued, so the calling step does not run again and skip twice.
bool ResourceManager::Skip(uint64_t n) {
  const uint32_t buffered = Buffered();
  if (n <= buffered) {
    Consume(static_cast<uint32_t>(n));
    return true;
  }
  streamOffset_ += n;
  readPointer_ = dataEnd_ = windowStart_;
  // Past the end of the file nothing more is read; a later need for bytes refuses the stream.
  if (atEnd_) return true;
  const uint64_t position = static_cast<uint64_t>(filePosition_) + (n - buffered);
  if (position > UINT32_MAX) {
    Refuse("a skip runs past the largest stream");
    return false;
  }
  filePosition_ = static_cast<uint32_t>(position);
  QueueRead(windowStart_, kWindowSize);
  return true;
}

// Only the pointer and the offset move; the bytes stay readable until Ensure moves the rest or a
// new read is queued.
void ResourceManager::Consume(uint32_t n) {
  readPointer_ += n;
  streamOffset_ += n;
}

void ResourceManager::Refuse(const char* what) {
  PRINT_alert("RQ::ResourceManager - resource stream refused: %s (at byte %llu)\n", what,
              static_cast<unsigned long long>(streamOffset_));
  failed_ = 1;
  Finish();
}

void ResourceManager::Finish() {
  state_ = kDone;
  next_ = Step::kDone;
}

// --- parse steps --------------------------------------------------------------------------------

void ResourceManager::Run() {
  // The state is tested as well as the step's answer, because FinishEntry can refuse the stream
  // while StepFieldHeader still answers true.
  while (state_ != kDone && readOp_ == 0 && RunStep()) {
  }
}

bool ResourceManager::RunStep() {
  switch (next_) {
    case Step::kHeader: return StepHeader();
    case Step::kSummaryItem: return StepSummaryItem();
    case Step::kEntryHeader: return StepEntryHeader();
    case Step::kEntrySkip: return StepEntrySkip();
    case Step::kFieldHeader: return StepFieldHeader();
    case Step::kPlainField: return StepPlainField();
    case Step::kListBegin: return StepListBegin();
    case Step::kListChunk: return StepListChunk();
    case Step::kListSkip: return StepListSkip();
    case Step::kListPadding: return StepListPadding();
    case Step::kDone: break;
  }
  return false;
}

bool ResourceManager::StepHeader() {
  if (!Ensure(sizeof header_)) return false;
  std::memcpy(&header_, readPointer_, sizeof header_);
  Consume(sizeof header_);
  headerRead_ = true;
  // The first read was accounted before the total was known, so the remainder is worked out here.
  bytesRemaining_ = static_cast<int32_t>(header_.totalSize - bytesRead_);
  // Every entry takes its header at least: the bytes behind the summary bound how many the
  // summary may announce, before a handler reserves room for them.
  const uint64_t summaryEnd = sizeof header_ + uint64_t{kSummaryItemSize} * header_.itemCount;
  if (summaryEnd > fileSize_) {
    Refuse("the type summary runs past the end of the file");
    return false;
  }
  // A 1000-byte file with 2 summary items has its summary end at 24 + 16 = 40, which leaves room
  // for 960 / 20 = 48 entries.
  entryRoom_ = (fileSize_ - summaryEnd) / sizeof(ResourceEntryHeader);
  state_ = kTypeSummary;
  next_ = Step::kSummaryItem;
  return true;
}

bool ResourceManager::StepSummaryItem() {
  if (itemIndex_ >= header_.itemCount) {
    NextEntry();
    return true;
  }
  if (!Ensure(kSummaryItemSize)) return false;
  const uint8_t* item = readPointer_;
  const uint32_t typeKey = ReadLittleEndian32(item);
  const uint32_t entries = ReadLittleEndian32(item + 4);
  char what[128];
  // With room for 48 and 30 already counted, an item announcing 20 is refused. The total never
  // passes the room, so the subtraction cannot wrap.
  if (entries > entryRoom_ - static_cast<uint64_t>(entryTotal_)) {
    std::snprintf(what, sizeof what,
                  "type %08x announces %u entries, more than the rest of the stream holds",
                  typeKey, entries);
    Refuse(what);
    return false;
  }
  // Below 2^31: the room is at most a 4 GB file over the entry header.
  const TypeSummaryCount count{static_cast<int32_t>(entries), -1};
  ++itemIndex_;
  const uint32_t* typeKeyRef = nullptr;
  if (CResourceTypeHandler* handler = ResourceTypes_Find(typeKey, &typeKeyRef)) {
    if (!handler->OnTypeSummary(typeKeyRef, &count)) {
      std::snprintf(what, sizeof what, "type %08x cannot hold the %u entries it announces",
                    typeKey, entries);
      Refuse(what);
      return false;
    }
  }
  // Entries of a type without a handler count too, since they still lie in the stream and have to
  // be skipped.
  entryTotal_ += entries;
  Consume(kSummaryItemSize);
  return true;
}

// entryIndex_ is 1 for the first entry: with a total of 2 the third call finishes the stream, and
// with a total of 0 the first call does.
void ResourceManager::NextEntry() {
  fieldIndex_ = 0;
  state_ = kEntries;
  ++entryIndex_;
  if (entryIndex_ > entryTotal_) {
    Finish();
  } else {
    next_ = Step::kEntryHeader;
  }
}

bool ResourceManager::StepEntryHeader() {
  if (!Ensure(sizeof entry_)) return false;
  std::memcpy(&entry_, readPointer_, sizeof entry_);
  Consume(sizeof entry_);
  if (entry_.size < sizeof entry_) {
    Refuse("an entry is smaller than its header");
    return false;
  }
  // The header is already consumed, so the offset goes back by its size: an entry at byte 40 with
  // size 60 ends at byte 100.
  entryEnd_ = streamOffset_ - sizeof entry_ + entry_.size;
  handler_ = ResourceTypes_Find(entry_.typeKey, &typeKeyRef_);
  if (handler_ != nullptr && handler_->OnEntryBegin(typeKeyRef_, entry_.nameKey)) {
    state_ = kFields;
    next_ = Step::kFieldHeader;
  } else {
    // An entry without a handler, or one its handler declines, is passed over whole and gets no
    // OnEntryEnd.
    skipRemaining_ = entry_.size - sizeof entry_;
    next_ = Step::kEntrySkip;
  }
  return true;
}

bool ResourceManager::StepEntrySkip() {
  if (!Skip(skipRemaining_)) return false;
  NextEntry();
  return true;
}

void ResourceManager::NextField() { next_ = Step::kFieldHeader; }

void ResourceManager::FinishEntry() {
  // Leftover bytes would be read as the next entry's header.
  if (streamOffset_ != entryEnd_) {
    Refuse("an entry's fields do not fill it");
    return;
  }
  handler_->OnEntryEnd(typeKeyRef_, entry_.nameKey);
  NextEntry();
}

// Looks at the next field's type and size. A list's header is consumed here; a plain field's stays
// in the window, because the handler is given the record together with its header.
bool ResourceManager::StepFieldHeader() {
  state_ = kFields;
  if (fieldIndex_ >= entry_.fieldCount) {
    FinishEntry();
    return true;
  }
  // A field beyond its entry's size would hand the next entry's bytes over as a field.
  if (EntryBytesLeft() < kFieldHeaderSize) {
    Refuse("a field header runs past its entry");
    return false;
  }
  if (!Ensure(kFieldHeaderSize)) return false;
  const uint32_t type = ReadLittleEndian32(readPointer_ + 4);
  const uint32_t size = ReadLittleEndian32(readPointer_ + 8);
  ++fieldIndex_;
  if (type == kFieldTypeList) {
    listSize_ = size;
    Consume(kFieldHeaderSize);
    if (listSize_ > EntryBytesLeft()) {
      Refuse("a list runs past its entry");
      return false;
    }
    next_ = Step::kListBegin;
    return true;
  }
  // The header is still unread here, so it is taken off what is left; the check above keeps the
  // subtraction from wrapping.
  if (size > EntryBytesLeft() - kFieldHeaderSize) {
    Refuse("a field runs past its entry");
    return false;
  }
  if (size > windowSize_ - kFieldHeaderSize) {
    Refuse("a field is larger than the window");
    return false;
  }
  next_ = Step::kPlainField;
  return true;
}

bool ResourceManager::StepPlainField() {
  // Read afresh on each run, since Ensure may have moved the record within the buffer.
  const uint32_t size = ReadLittleEndian32(readPointer_ + 8);
  const uint32_t total = kFieldHeaderSize + size;
  if (!Ensure(total)) return false;
  const FieldRecord* field = reinterpret_cast<const FieldRecord*>(readPointer_);
  Consume(total);
  // The record lies in the window, where later reads overwrite it, so a handler must not keep the
  // pointer.
  handler_->OnField(typeKeyRef_, entry_.nameKey, &field);
  NextField();
  return true;
}

bool ResourceManager::StepListBegin() {
  if (streamOffset_ + listSize_ > fileSize_) {
    Refuse("a list runs past the end of the file");
    return false;
  }
  // A handler that is not ready holds the stream; it is asked again at the next update.
  if (!handler_->OnFieldBegin(typeKeyRef_, entry_.nameKey, listSize_)) return false;
  fieldBuffer_ = nullptr;
  if (handler_->WantsFieldBuffer()) {
    fieldBuffer_ =
        static_cast<uint8_t*>(handler_->AllocateFieldBuffer(typeKeyRef_, entry_.nameKey, listSize_));
  }
  listRemaining_ = listSize_;
  chunk_ = FieldChunk{nullptr, 0, 0, listSize_};
  next_ = Step::kListChunk;
  return true;
}

bool ResourceManager::StepListChunk() {
  // An empty list comes straight here: its handler gets OnFieldBegin and OnFieldEnd with no chunk
  // between them.
  if (listRemaining_ == 0) {
    handler_->OnFieldEnd(typeKeyRef_, entry_.nameKey);
    next_ = Step::kListPadding;
    return true;
  }
  uint32_t bytes = 0;
  if (fieldBuffer_ != nullptr) {
    // Whatever is buffered is copied at once, so a chunk may be small; only an empty window waits
    // for a read.
    if (Buffered() == 0 && !Ensure(std::min(listRemaining_, windowSize_))) return false;
    bytes = std::min(Buffered(), listRemaining_);
    std::memcpy(fieldBuffer_, readPointer_, bytes);
    chunk_.data = fieldBuffer_;
    fieldBuffer_ += bytes;
  } else {
    // Without a buffer of the handler's the chunks are handed over in place.
    bytes = std::min(listRemaining_, windowSize_);
    // Waits for the whole chunk: a list of 70000 bytes is handed over as 32768, 32768 and 4464.
    if (!Ensure(bytes)) return false;
    chunk_.data = readPointer_;
  }
  Consume(bytes);
  listRemaining_ -= bytes;
  chunk_.bytes = bytes;
  chunk_.delivered += bytes;
  chunk_.remaining = listRemaining_;
  // A handler that answers false gets neither the rest of the list nor OnFieldEnd; the entry goes
  // on with its next field.
  if (!handler_->OnFieldChunk(typeKeyRef_, entry_.nameKey, &chunk_)) {
    skipRemaining_ = listRemaining_;
    next_ = Step::kListSkip;
  }
  return true;
}

bool ResourceManager::StepListSkip() {
  if (!Skip(skipRemaining_)) return false;
  next_ = Step::kListPadding;
  return true;
}

bool ResourceManager::StepListPadding() {
  // A list is padded to the next multiple of 4 in the file: at offset 103 one byte is passed over,
  // at 104 none. The padding counts towards the entry's size, which FinishEntry compares.
  if (!Skip((4 - streamOffset_ % 4) % 4)) return false;
  NextField();
  return true;
}

}  // namespace RQ
