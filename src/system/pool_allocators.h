#pragma once

// Allocator classes that containers are built on, all drawing from the SYSTEM pool, and the
// visitor that returns resource blocks to the GAME pool.

#include <cstddef>
#include <cstdint>

class allocator_base {
 public:
  virtual ~allocator_base() = default;
  virtual void* allocate() = 0;
  virtual void deallocate(void* item) = 0;
};

// A fixed number of equal items in one block. Allocation past the capacity gives null.
class static_allocator_base : public allocator_base {
 public:
  static_allocator_base(uint32_t capacity, uint32_t itemSize);
  // Laid over the caller's buffer, which it never frees.
  static_allocator_base(void* buffer, uint32_t bufferBytes, uint32_t itemSize);
  ~static_allocator_base() override;
  static_allocator_base(const static_allocator_base&) = delete;
  static_allocator_base& operator=(const static_allocator_base&) = delete;

  void* allocate() override;
  void deallocate(void* item) override;
  // Releases an owned block and takes a new one; every item handed out is gone with it.
  bool set_size(uint32_t capacity, uint32_t itemSize);

  uint32_t used() const { return used_; }
  uint32_t capacity() const { return capacity_; }
  uint32_t item_size() const { return itemSize_; }

 private:
  bool TakeBlock(uint32_t capacity, uint32_t itemSize, const char* tag);
  void ChainItems();
  void ReleaseBlock();

  uint32_t used_ = 0;
  uint32_t capacity_ = 0;
  uint32_t itemSize_ = 0;
  uint8_t* block_ = nullptr;
  void* freeHead_ = nullptr;
  bool ownsBlock_ = false;
};

// Equal items from blocks added as needed; all blocks go back when the last item does.
class growing_allocator_base : public allocator_base {
 public:
  growing_allocator_base(uint32_t itemsPerBlock, uint32_t itemSize);
  ~growing_allocator_base() override;
  growing_allocator_base(const growing_allocator_base&) = delete;
  growing_allocator_base& operator=(const growing_allocator_base&) = delete;

  void* allocate() override;
  void deallocate(void* item) override;
  // Mode kKeepOneBlock keeps the first block added (with every item free again); any other
  // mode frees every block. Items handed out before are gone either way.
  static constexpr int kKeepOneBlock = 1;
  void release(int mode);

  uint32_t used() const { return used_; }
  uint32_t total() const { return total_; }

 private:
  bool AddBlock();
  void ChainBlock(uint8_t* block);

  uint32_t used_ = 0;
  uint32_t total_ = 0;
  uint32_t itemsPerBlock_ = 1;
  uint32_t itemSize_ = 0;
  uint8_t* blocks_ = nullptr;
  void* freeHead_ = nullptr;
};

// One SYSTEM block handed out in aligned pieces from its start; pieces are never freed.
class QuickMallocHeap {
 public:
  explicit QuickMallocHeap(uint32_t capacity);
  ~QuickMallocHeap();
  QuickMallocHeap(const QuickMallocHeap&) = delete;
  QuickMallocHeap& operator=(const QuickMallocHeap&) = delete;

  // Null when the piece would pass the end of the block. Alignment 0 means 1.
  void* Alloc(uint32_t size, uint32_t alignment);
  uint32_t capacity() const { return capacity_; }

 private:
  uint8_t* block_ = nullptr;
  uint8_t* cursor_ = nullptr;
  uint32_t capacity_ = 0;
};

// Returns the data block of each resource-table entry it visits to the GAME pool.
class GamePoolReleaser {
 public:
  virtual ~GamePoolReleaser() = default;
  virtual void Visit(const void* table, void* data);
};

// The platform layer's shared releaser, made by the start-up module list and freed by the
// shutdown list; null outside that span.
void CreateGamePoolReleaser();
void FreeGamePoolReleaser();
GamePoolReleaser* GetGamePoolReleaser();
