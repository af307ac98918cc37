/*
 * Turns a streamed relocation-table record into the one block the holder keeps. For a record the
 * stream calls OnEntryBegin, then AllocateFieldBuffer and OnFieldChunk for its data, then
 * OnEntryEnd. m_buffers lists the buffers the handler still owns, while the pending table maps the
 * entry key to the one buffer chosen for adoption, so the two have to agree whenever a buffer
 * goes. On adoption a buffer leaves m_buffers and belongs to the holder, which gives it back
 * through RelocationTables_FreeBuffer.
 */
#include "render/relocation_tables.h"

#include <algorithm>

#include "engine/hash_table.h"
#include "engine/name_registry.h"
#include "object/props/shape_instance.h"
#include "platform/print.h"
#include "rtc/rtc_block.h"
#include "system/memory_manager.h"
#include "system/pool_object.h"

namespace {

constexpr const char* kRelocationBufferTag = "RelocationTableHandler::AllocateFieldBuffer";

// A function-local static: the holder outlives every module's shutdown and its destructor
// releases a block still held at program exit.
RtcBlock& Holder() {
  static RtcBlock holder;
  return holder;
}

RelocationTableHandler* gRelocationHandler = nullptr;

// The pending table, made on first use; null without a name registry.
HashTable* RelocationPending() {
  HashTable* root = NameRegistry::GetRootTable();
  if (root == nullptr) return nullptr;
  return NameRegistry::CreateCategory(root, RelocationTableHandler::kPendingCategory,
                                      RelocationTableHandler::kPendingSlots);
}

// The pending table, only when it exists already.
HashTable* RelocationPendingIfAny() {
  // Looks the category up without creating it, so the clean-up in DropPending and OnEntryEnd adds
  // nothing to the registry.
  HashTable* root = NameRegistry::GetRootTable();
  return root != nullptr ? root->GetSubTable(RelocationTableHandler::kPendingCategory) : nullptr;
}

}  // namespace

// ---- the handler ----

RelocationTableHandler::~RelocationTableHandler() {
  while (!m_buffers.empty()) FreeBuffer(m_buffers.back().data);
}

const RelocationTableHandler::Buffer* RelocationTableHandler::Find(const void* data) const {
  const auto it = std::find_if(m_buffers.begin(), m_buffers.end(),
                               [data](const Buffer& b) { return b.data == data; });
  return it != m_buffers.end() ? &*it : nullptr;
}

void RelocationTableHandler::Forget(const void* data) {
  m_buffers.erase(std::remove_if(m_buffers.begin(), m_buffers.end(),
                                 [data](const Buffer& b) { return b.data == data; }),
                  m_buffers.end());
}

// The addresses are gathered first because FreeBuffer erases from m_buffers, which would
// invalidate the loop over it. With kept null, every buffer of the entry goes.
void RelocationTableHandler::FreeOthers(uint32_t entryKey, const void* kept) {
  std::vector<void*> leaving;
  for (const Buffer& b : m_buffers) {
    if (b.entryKey == entryKey && b.data != kept) leaving.push_back(b.data);
  }
  for (void* data : leaving) FreeBuffer(data);
}

bool RelocationTableHandler::OnEntryBegin(const uint32_t*, uint32_t) {
  // Records are read one after the other: what one that never ended left goes now.
  DropPending();
  return true;
}

void RelocationTableHandler::DropPending() {
  while (!m_buffers.empty()) {
    // A copy, since FreeBuffer erases the element it came from.
    const Buffer left = m_buffers.back();
    if (HashTable* pending = RelocationPendingIfAny()) {
      // The slot goes only when it names this very buffer. If a record left A (pending) and then
      // B, B is freed first and the slot stays; A's turn removes it. A slot left behind would make
      // OnFieldChunk pass over the next buffer under that key.
      if (HashSlot* slot = pending->Find(left.entryKey); slot != nullptr && slot->value ==
                                                                                reinterpret_cast<uintptr_t>(left.data)) {
        pending->Remove(left.entryKey);
      }
    }
    FreeBuffer(left.data);
  }
}

void* RelocationTableHandler::AllocateFieldBuffer(const uint32_t*, uint32_t entryKey, uint32_t size) {
  // The pool call takes a signed size: 0x80000000 bytes would turn negative in the cast.
  if (size > static_cast<uint32_t>(INT32_MAX)) return nullptr;
  void* buffer = PoolAlloc(kPoolSystem, kRelocationBufferTag, static_cast<int32_t>(size), 0, 16, 0);
  if (buffer != nullptr) m_buffers.push_back(Buffer{entryKey, buffer, size});
  return buffer;
}

bool RelocationTableHandler::OnFieldChunk(const uint32_t*, uint32_t entryKey, const RQ::FieldChunk* chunk) {
  HashTable* pending = RelocationPending();
  // The first buffer wins; a later one stays in m_buffers until OnEntryEnd frees it through
  // FreeOthers.
  if (pending != nullptr && pending->Find(entryKey) != nullptr) return true;
  // Only the start of a buffer of ours is kept: a chunk handed over in place (the pool refused
  // the buffer) or a later chunk of a buffer is not.
  if (chunk == nullptr || Find(chunk->data) == nullptr) return true;
  if (pending == nullptr ||
      pending->Insert(HashSlot{entryKey, 1, reinterpret_cast<uintptr_t>(chunk->data), 0}) == nullptr) {
    // Without a slot OnEntryEnd could not find this buffer, so it goes now.
    FreeBuffer(const_cast<uint8_t*>(chunk->data));
  }
  return true;
}

void RelocationTableHandler::OnField(const uint32_t*, uint32_t, const RQ::FieldRecord* const*) {}

void RelocationTableHandler::OnEntryEnd(const uint32_t*, uint32_t entryKey) {
  HashTable* pending = RelocationPendingIfAny();
  HashSlot* slot = pending != nullptr ? pending->Find(entryKey) : nullptr;
  void* buffer = slot != nullptr ? reinterpret_cast<void*>(slot->value) : nullptr;
  // The buffer's address was read above, because the slot must not be used once it is removed.
  if (slot != nullptr) pending->Remove(entryKey);
  FreeOthers(entryKey, buffer);
  if (buffer == nullptr) {
    PRINT_print(kPrintChannelGeneral, "RelocationTable - record %08x: no table data\n", entryKey);
    return;
  }
  const Buffer* owned = Find(buffer);
  // Copied now: owned points into m_buffers, and both Forget and FreeBuffer erase that element.
  const uint32_t size = owned != nullptr ? owned->size : 0;
  RtcBlock& holder = Holder();
  if (holder.data() != nullptr) {
    // The holder keeps the block it has; this one would never be released.
    PRINT_print(kPrintChannelGeneral,
                "RelocationTable - record %08x: a table is held already; this one of %u bytes is not adopted\n",
                entryKey, size);
    FreeBuffer(buffer);
    return;
  }
  // Ownership passes to the holder here. Were the buffer still listed, the next DropPending would
  // free a block in use.
  Forget(buffer);
  holder.Attach(buffer, size, &RelocationTables_FreeBuffer);
  if (!holder.FixupAfterLoad()) {
    PRINT_print(kPrintChannelGeneral, "RelocationTable - record %08x: the table of %u bytes is refused and freed\n",
                entryKey, size);
    // Leaves the holder empty, so a later record can still be adopted.
    holder.Release();
    return;
  }
  PRINT_print(kPrintChannelGeneral, "RelocationTable - record %08x: table of %u bytes held, %u entries\n",
              entryKey, size, holder.GetCount());
}

bool RelocationTableHandler::WantsFieldBuffer() { return true; }

void RelocationTableHandler::FreeBuffer(void* buffer) {
  if (buffer == nullptr) return;
  // Unlisting comes first so that m_buffers never names a freed block. For an adopted block it
  // finds nothing, and the block still goes back to the pool.
  Forget(buffer);
  PoolFreeIfSet(kPoolSystem, buffer);
}

// ---- the module ----

void RelocationTables_Init() {
  // The handler survives shutdown, so a second start reuses it.
  if (gRelocationHandler == nullptr) {
    gRelocationHandler = CreateInPool<RelocationTableHandler>(kPoolSystem, "RelocationTableHandler");
  }
  if (gRelocationHandler != nullptr) {
    const RQ::NameKey key = RelocationTableTypeKey();
    // Registered once however often the module starts.
    RQ::ResourceTypes_Unregister(&key);
    RQ::ResourceTypes_Register(gRelocationHandler, &key);
  }
  ShapeMap_Clear();
}

void RelocationTables_Shutdown() {
  const RQ::NameKey key = RelocationTableTypeKey();
  // Unregistered before the release below, so that the type's records no longer reach the handler
  // while its buffers go.
  RQ::ResourceTypes_Unregister(&key);
  ShapeMap_Clear();
  RelocationTables_ReleaseBlock();
}

RelocationTableHandler* RelocationTables_Handler() { return gRelocationHandler; }

RtcBlock* RelocationTables_GetHolder() { return &Holder(); }

void RelocationTables_ReleaseBlock() {
  // Done before the early return, since a broken-off record can leave buffers even when the holder
  // is empty.
  if (gRelocationHandler != nullptr) gRelocationHandler->DropPending();
  RtcBlock& holder = Holder();
  if (holder.data() == nullptr) return;
  PRINT_print(kPrintChannelGeneral, "RelocationTable - the held table of %u bytes is released\n", holder.length());
  holder.Release();
}

void RelocationTables_FreeBuffer(void* buffer) {
  if (gRelocationHandler != nullptr) {
    gRelocationHandler->FreeBuffer(buffer);
  } else {
    PoolFreeIfSet(kPoolSystem, buffer);
  }
}
