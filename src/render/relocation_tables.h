#pragma once

// The relocation-table resource type ("FileTypeRelocationTable"): the records of that type are
// RTC blocks. The handler streams each record's data into a SYSTEM-pool buffer and, at the
// record's end, hands the first buffer to the one relocation-block holder, which resolves it
// and keeps it until the level's "Unload Relocation" load step or the program's end. A buffer
// that is not kept (a second table while one is held, another field of a record, a block that
// fails its checks) goes back to the pool at once. The module also empties the shape map when
// it starts and stops. Main thread only.

#include <cstdint>
#include <vector>

#include "engine/name_hash.h"
#include "engine/resource_types.h"

class RtcBlock;

class RelocationTableHandler : public RQ::CResourceTypeHandler {
 public:
  // The pending table: a category of the name registry, entry id to buffer.
  static constexpr uint32_t kPendingCategory = 0x64490BC0u;
  static constexpr uint32_t kPendingSlots = 17;

  ~RelocationTableHandler() override;

  // Every record is read.
  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override;
  // From the SYSTEM pool, aligned to 16; null when the pool refuses.
  void* AllocateFieldBuffer(const uint32_t* typeKey, uint32_t entryKey, uint32_t size) override;
  // The first buffer of a record is the one entered in the pending table.
  bool OnFieldChunk(const uint32_t* typeKey, uint32_t entryKey, const RQ::FieldChunk* chunk) override;
  void OnField(const uint32_t* typeKey, uint32_t entryKey, const RQ::FieldRecord* const* field) override;
  // The holder adopts and resolves the record's buffer; every other buffer of it is freed.
  void OnEntryEnd(const uint32_t* typeKey, uint32_t entryKey) override;
  bool WantsFieldBuffer() override;
  // Back to the SYSTEM pool.
  void FreeBuffer(void* buffer);

  // The buffers handed out and not yet adopted or freed.
  std::size_t OutstandingBuffers() const { return m_buffers.size(); }
  // Frees what a record that never ended (a stream that broke off inside it) left.
  void DropPending();

 private:
  struct Buffer {
    uint32_t entryKey;
    void* data;
    uint32_t size;
  };
  // The buffer that starts at data, or null.
  const Buffer* Find(const void* data) const;
  void Forget(const void* data);
  void FreeOthers(uint32_t entryKey, const void* kept);

  std::vector<Buffer> m_buffers;
};

// The type's name key: "FileTypeRelocationTable".
inline RQ::NameKey RelocationTableTypeKey() { return RQ::NameKey("FileTypeRelocationTable"); }

// Start-up module: the handler (made on the first start-up, SYSTEM pool, kept for the run) is
// registered under the type's key and the shape map is emptied.
void RelocationTables_Init();
// Shutdown module: the type is unregistered, the shape map emptied and the held block released.
// The handler object stays.
void RelocationTables_Shutdown();
// The one handler; null before the first start-up.
RelocationTableHandler* RelocationTables_Handler();
// The one relocation-block holder: empty at start, it adopts one block at a time (with
// RelocationTables_FreeBuffer as the free callback) and keeps it until released.
RtcBlock* RelocationTables_GetHolder();
// Releases the held block (the level's "Unload Relocation" load step, after the stream); an
// empty holder stays empty. What a broken-off record left goes too.
void RelocationTables_ReleaseBlock();
// The holder's free callback: the handler's FreeBuffer (the SYSTEM pool without a handler).
void RelocationTables_FreeBuffer(void* buffer);
