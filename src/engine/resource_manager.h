#pragma once

// The resource stream reader: a level's "level_a.str" is read through one 32 KB window with
// asynchronous reads, and every entry and field is handed to the handler registered for the
// entry's data type (resource_types.h). The reader interprets no entry itself. The loader
// opens the file, calls Update once per pass of its loading loop until IsDone, then Destroy,
// and closes the file. Main thread only; the reads run on the file device's thread.
//
// Every count and size of the stream is checked against what holds it: a stream that ends
// before its counts say, a header or entry cut short, an entry size below its header's, a
// field that cannot fit the window, a list longer than the rest of the file, a field or list
// running past its entry's size, or an entry whose fields do not fill it exactly is refused
// with one line on the "alert" channel, and the reader is done (and failed). So is a type
// summary that announces more entries than the bytes behind the summary can carry (each takes
// its 20-byte header at least; counted over all the summary's items, before any handler sees
// the count), and one whose handler cannot hold the records it announces.

#include <cstdint>

#include "engine/resource_types.h"

namespace RQ {

struct ResourceStreamHeader {
  uint32_t unused0;
  uint32_t unused1;
  uint32_t totalSize;  // for progress
  uint32_t unused3;
  uint32_t unused4;
  uint32_t itemCount;  // type-summary items that follow
};
static_assert(sizeof(ResourceStreamHeader) == 24, "stored layout");

struct ResourceEntryHeader {
  uint32_t nameKey;
  uint32_t typeKey;
  uint32_t size;  // header included; used only to skip the entry
  uint32_t unused3;
  uint32_t fieldCount;
};
static_assert(sizeof(ResourceEntryHeader) == 20, "stored layout");

class ResourceManager {
 public:
  static constexpr uint32_t kWindowSize = 32768;
  static constexpr uint32_t kCarrySize = 128;
  static constexpr uint32_t kReadPriority = 100;

  enum State : uint32_t { kHeader = 0, kTypeSummary = 1, kEntries = 2, kFields = 3, kDone = 4 };

  // A reader for an open host file, with its first read queued; null when it cannot be made.
  static ResourceManager* Open(int32_t file);
  static void Update(ResourceManager* reader);
  static bool IsDone(const ResourceManager* reader);
  static int32_t GetBytesRemaining(const ResourceManager* reader);
  static uint32_t GetBufferedBytes(const ResourceManager* reader);
  // Frees the reader; a read still in flight is waited for and reaped first.
  static void Destroy(ResourceManager* reader);

  bool Failed() const { return failed_ != 0; }

 private:
  enum class Step {
    kHeader,
    kSummaryItem,
    kEntryHeader,
    kEntrySkip,
    kFieldHeader,
    kPlainField,
    kListBegin,
    kListChunk,
    kListSkip,
    kListPadding,
    kDone,
  };

  explicit ResourceManager(int32_t file, uint8_t* buffer);

  // Steps run until one waits for a read or the stream is done.
  void Run();
  bool RunStep();
  bool StepHeader();
  bool StepSummaryItem();
  bool StepEntryHeader();
  bool StepEntrySkip();
  bool StepFieldHeader();
  bool StepPlainField();
  bool StepListBegin();
  bool StepListChunk();
  bool StepListSkip();
  bool StepListPadding();

  void NextEntry();
  void NextField();
  void FinishEntry();
  // True when n bytes (at most the window) are buffered; otherwise a read is queued, or the
  // stream is refused when the file has ended.
  bool Ensure(uint32_t n);
  // True when the bytes were passed over; otherwise a read is queued or the stream refused.
  bool Skip(uint64_t n);
  uint32_t Buffered() const { return static_cast<uint32_t>(dataEnd_ - readPointer_); }
  uint64_t EntryBytesLeft() const {
    return entryEnd_ > streamOffset_ ? entryEnd_ - streamOffset_ : 0;
  }
  void Consume(uint32_t n);
  void QueueRead(uint8_t* target, uint32_t size);
  void Account(uint32_t delivered);
  void Refuse(const char* what);
  void Finish();

  int32_t file_;
  uint32_t readOp_ = 0;
  uint32_t filePosition_ = 0;
  uint32_t readSize_ = 0;
  uint32_t windowSize_ = kWindowSize;
  int32_t bytesRemaining_ = 0;
  uint8_t* readPointer_;
  uint8_t* dataEnd_;
  uint8_t* windowStart_;
  uint8_t* windowEnd_;
  uint8_t* fieldBuffer_ = nullptr;
  uint8_t* buffer_;
  ResourceStreamHeader header_ = {};
  ResourceEntryHeader entry_ = {};
  uint32_t failed_ = 0;
  State state_ = kHeader;
  int64_t entryTotal_ = 0;
  int64_t entryIndex_ = 0;
  uint32_t itemIndex_ = 0;
  uint32_t fieldIndex_ = 0;
  FieldChunk chunk_ = {};
  Step next_ = Step::kHeader;
  CResourceTypeHandler* handler_ = nullptr;
  const uint32_t* typeKeyRef_ = nullptr;

  // Beyond the stored layout: where the next unconsumed byte lies in the file, the bytes read
  // so far, whether the file has ended, what is left to skip, where the current entry ends, and
  // the list field in hand.
  uint64_t streamOffset_ = 0;
  uint64_t fileSize_ = 0;
  uint32_t bytesRead_ = 0;
  bool atEnd_ = false;
  bool headerRead_ = false;
  uint64_t skipRemaining_ = 0;
  uint64_t entryEnd_ = 0;
  // The entries the bytes behind the type summary can carry at most.
  uint64_t entryRoom_ = 0;
  uint32_t listRemaining_ = 0;
  uint32_t listSize_ = 0;
  uint8_t* readTarget_ = nullptr;
};

}  // namespace RQ
