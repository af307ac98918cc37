/*
 * Hands out pool memory as equal-sized items from one fixed block, as equal-sized items from
 * blocks added on demand, or as pieces cut one after another from a single block. Both item
 * allocators thread their free items into a list through the items' own bytes, so items carry no
 * header. Nothing here takes a lock around that state, so callers must keep threads apart.
 */
#include "system/pool_allocators.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/align.h"
#include "system/memory_manager.h"

namespace {

// Items hold the free-list link while free; they may be of any size, so it is copied.
void* LoadLink(const void* item) {
  void* next;
  std::memcpy(&next, item, sizeof next);
  return next;
}

void StoreLink(void* item, void* next) { std::memcpy(item, &next, sizeof next); }

// The free list shared by both item allocators: pop, push, and a run of items chained in
// address order in front of `head`.
void* PopItem(void*& head) {
  void* item = head;
  if (item != nullptr) head = LoadLink(item);
  return item;
}

void PushItem(void*& head, void* item) {
  StoreLink(item, head);
  head = item;
}

// Pushing from the last item down makes the lowest address the new head: three 8-byte items go in
// at offsets 16, 8 and 0 and come out as 0, 8, 16. A count of 0 returns head without touching
// first.
void* ChainRun(uint8_t* first, uint32_t count, uint32_t itemSize, void* head) {
  for (uint32_t i = count; i-- > 0;) PushItem(head, first + uint64_t{i} * itemSize);
  return head;
}

uint32_t ItemSizeAtLeastLink(uint32_t itemSize) {
  return std::max<uint32_t>(itemSize, sizeof(void*));
}

// A growing block starts with this header; its first word links the block added before.
constexpr uint32_t kGrowingBlockHeader = 16;

GamePoolReleaser* gGamePoolReleaser = nullptr;

}  // namespace

static_allocator_base::static_allocator_base(uint32_t capacity, uint32_t itemSize) {
  TakeBlock(capacity, itemSize, "static_allocator_base");
}

static_allocator_base::static_allocator_base(void* buffer, uint32_t bufferBytes,
                                             uint32_t itemSize)
    : itemSize_(ItemSizeAtLeastLink(itemSize)), block_(static_cast<uint8_t*>(buffer)) {
  // Only whole items count: 100 bytes at 12 each give 8 items and leave 4 bytes over. A null
  // buffer gives capacity 0, so nothing is chained.
  capacity_ = buffer != nullptr ? bufferBytes / itemSize_ : 0;
  ChainItems();
}

static_allocator_base::~static_allocator_base() { ReleaseBlock(); }

void static_allocator_base::ReleaseBlock() {
  if (ownsBlock_) PoolFree(kPoolSystem, block_);
  block_ = nullptr;
  ownsBlock_ = false;
  freeHead_ = nullptr;
  used_ = 0;
}

bool static_allocator_base::set_size(uint32_t capacity, uint32_t itemSize) {
  return TakeBlock(capacity, itemSize, "static_allocator_base::set_size");
}

// The old block is let go first, so even a failed call ends all earlier items and leaves the
// allocator empty. The product needs 64 bits: 0x10000000 items of 16 bytes would wrap to 0 in 32
// bits and pass the limit.
bool static_allocator_base::TakeBlock(uint32_t capacity, uint32_t itemSize, const char* tag) {
  ReleaseBlock();
  itemSize_ = ItemSizeAtLeastLink(itemSize);
  capacity_ = 0;
  const uint64_t bytes = uint64_t{capacity} * itemSize_;
  if (capacity == 0 || bytes > static_cast<uint64_t>(INT32_MAX)) return false;
  block_ = static_cast<uint8_t*>(
      PoolAlloc(kPoolSystem, tag, static_cast<int32_t>(bytes), 0, 0, 0));
  if (block_ == nullptr) return false;
  ownsBlock_ = true;
  capacity_ = capacity;
  ChainItems();
  return true;
}

void static_allocator_base::ChainItems() {
  freeHead_ = ChainRun(block_, capacity_, itemSize_, nullptr);
  used_ = 0;
}

void* static_allocator_base::allocate() {
  void* item = PopItem(freeHead_);
  if (item != nullptr) ++used_;
  return item;
}

void static_allocator_base::deallocate(void* item) {
  if (item == nullptr) return;
  PushItem(freeHead_, item);
  --used_;
}

growing_allocator_base::growing_allocator_base(uint32_t itemsPerBlock, uint32_t itemSize)
    : itemsPerBlock_(std::max<uint32_t>(itemsPerBlock, 1)),
      itemSize_(ItemSizeAtLeastLink(itemSize)) {}

growing_allocator_base::~growing_allocator_base() { release(0); }

bool growing_allocator_base::AddBlock() {
  const uint64_t bytes = kGrowingBlockHeader + uint64_t{itemsPerBlock_} * itemSize_;
  if (bytes > static_cast<uint64_t>(INT32_MAX)) return false;
  // The SYSTEM pool's small-object allocator first, else the top of its heap.
  auto* block = static_cast<uint8_t*>(PoolAlloc(kPoolSystem,
                                                "growing_allocator_base::allocate_block",
                                                static_cast<int32_t>(bytes), kHeapFromTop, 0, 0));
  if (block == nullptr) return false;
  StoreLink(block, blocks_);
  blocks_ = block;
  total_ += itemsPerBlock_;
  ChainBlock(block);
  return true;
}

void growing_allocator_base::ChainBlock(uint8_t* block) {
  freeHead_ = ChainRun(block + kGrowingBlockHeader, itemsPerBlock_, itemSize_, freeHead_);
}

void* growing_allocator_base::allocate() {
  // When used equals total the free list is empty; past this test the pop has an item to take.
  if (used_ == total_ && !AddBlock()) return nullptr;
  void* item = PopItem(freeHead_);
  ++used_;
  return item;
}

void growing_allocator_base::deallocate(void* item) {
  if (item == nullptr) return;
  PushItem(freeHead_, item);
  // Returning the last item frees every block, so the next allocate starts with a new one.
  if (--used_ == 0) release(0);
}

void growing_allocator_base::release(int mode) {
  uint8_t* kept = nullptr;
  for (uint8_t* block = blocks_; block != nullptr;) {
    // Read before the block is freed, since the link lives inside it.
    auto* previous = static_cast<uint8_t*>(LoadLink(block));
    // The list runs newest first, so the null link marks the oldest block: of A, B and C added in
    // that order, C and B are freed and A stays.
    if (mode == kKeepOneBlock && previous == nullptr) {
      kept = block;
    } else {
      PoolFree(kPoolSystem, block);
    }
    block = previous;
  }
  blocks_ = kept;
  freeHead_ = nullptr;
  used_ = 0;
  total_ = 0;
  if (kept != nullptr) {
    StoreLink(kept, nullptr);
    total_ = itemsPerBlock_;
    ChainBlock(kept);
  }
}

QuickMallocHeap::QuickMallocHeap(uint32_t capacity) {
  if (capacity > static_cast<uint32_t>(INT32_MAX)) return;
  block_ = static_cast<uint8_t*>(
      PoolAlloc(kPoolSystem, "QuickMallocHeap", static_cast<int32_t>(capacity), 0, 0, 0));
  cursor_ = block_;
  capacity_ = block_ != nullptr ? capacity : 0;
}

QuickMallocHeap::~QuickMallocHeap() { PoolFree(kPoolSystem, block_); }

void* QuickMallocHeap::Alloc(uint32_t size, uint32_t alignment) {
  if (block_ == nullptr) return nullptr;
  const uintptr_t align = alignment == 0 ? 1 : alignment;
  if (!IsPowerOfTwo(align)) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block_);
  const uintptr_t piece = AlignUp(reinterpret_cast<uintptr_t>(cursor_), align);
  // The first test catches an alignment that wrapped past the top of the address space, and the
  // second keeps the subtraction in the third from underflowing. With capacity 100, a 16-aligned
  // block and the cursor at 10, a 16-aligned piece starts at 16 and may hold up to 84 bytes. A
  // refusal leaves the cursor where it was.
  if (piece < start || piece - start > capacity_ || size > capacity_ - (piece - start)) {
    return nullptr;
  }
  cursor_ = block_ + (piece - start) + size;
  return block_ + (piece - start);
}

void GamePoolReleaser::Visit(const void*, void* data) { PoolFree(kPoolGame, data); }

void CreateGamePoolReleaser() {
  // If this allocation fails the pointer stays null, and a later call tries again.
  if (gGamePoolReleaser == nullptr) gGamePoolReleaser = new (std::nothrow) GamePoolReleaser();
}

void FreeGamePoolReleaser() {
  delete gGamePoolReleaser;
  gGamePoolReleaser = nullptr;
}

GamePoolReleaser* GetGamePoolReleaser() { return gGamePoolReleaser; }
