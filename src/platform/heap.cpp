/*
 * Carves blocks out of caller-supplied memory ranges, each range a heap found by its id in a
 * table. The blocks of a heap form a chain in address order between two sentinels, and the free
 * ones also sit on a circular list sorted by address. Alloc takes a block off that list and
 * returns the unused rest to it; Free merges a block with its free neighbours, so two free blocks
 * never touch. A block's header records its heap id, which lets Free work from the pointer alone.
 * Init must fill a slot before Alloc can use it. The HEAP_ functions forward to one shared
 * instance or read a block's header directly.
 */
#include "platform/heap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/align.h"

namespace {

using Header = HeapBlockHeader;
using FreeBlock = HeapFreeBlock;

// The 32-bit layout kept room for two minimal free blocks (header and links) when it split
// a block and at the top of a heap; the same rule with this build's sizes.
constexpr uintptr_t kSplitReserve = 2 * sizeof(FreeBlock);
// Kept between the high sentinel and the end of the memory, so the sentinel's header lies inside
// the range.
constexpr uintptr_t kHighReserve = 2 * sizeof(FreeBlock);

PlatformHeaps gProgramHeaps;

uintptr_t Address(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

template <class T>
T* At(uintptr_t address) {
  return reinterpret_cast<T*>(address);
}

// The first block position at or after `address` whose payload is aligned: the header is
// larger than the alignment's step, so aligning the header itself would leave a gap before
// every default-aligned payload.
uintptr_t PayloadAligned(uintptr_t address, uintptr_t alignment) {
  // With a 24-byte header, for example, address 1001 and alignment 16 give AlignUp(1025, 16) - 24
  // = 1016, whose payload starts at 1040.
  return AlignUp(address + kHeapHeaderSize, alignment) - kHeapHeaderSize;
}

Header* HeaderOf(const void* payload) { return At<Header>(Address(payload) - kHeapHeaderSize); }

uintptr_t PayloadAddress(const Header* header) { return Address(header) + kHeapHeaderSize; }

FreeBlock* AsFree(Header* header) { return reinterpret_cast<FreeBlock*>(header); }

uintptr_t OwnerWordBytes(uint32_t flags) {
  return (flags & kHeapOwnerWord) ? sizeof(uintptr_t) : 0;
}

// The bytes a block in use keeps after its header.
uintptr_t UsedPayload(const Header* header, uint32_t extra) {
  // Must agree with the payload computed in Alloc, including the minimum: Free uses this extent to
  // find where reclaimable space begins, and CheckInvariants uses it to detect overlaps.
  uintptr_t bytes = uintptr_t{header->size} + extra + OwnerWordBytes(header->flags);
  return std::max<uintptr_t>(bytes, kHeapMinimumPayload);
}

Header* LowSentinel(const PlatformHeap* heap) {
  // The heap record is itself the payload of the low sentinel, so the sentinel's header lies
  // directly below it.
  return At<Header>(Address(heap) - kHeapHeaderSize);
}

void Unlink(FreeBlock* block) {
  // The list is circular through freeHead, so both neighbours exist even for the last free block
  // and no null test is needed.
  block->previousFree->nextFree = block->nextFree;
  block->nextFree->previousFree = block->previousFree;
  block->header.flags = static_cast<uint16_t>(block->header.flags & ~kHeapOnFreeList);
}

void LinkAfter(FreeBlock* position, FreeBlock* block) {
  block->previousFree = position;
  block->nextFree = position->nextFree;
  position->nextFree->previousFree = block;
  position->nextFree = block;
  block->header.flags = static_cast<uint16_t>(block->header.flags | kHeapOnFreeList);
}

// Keeps the free list in address order, walking from the nearer end of the heap.
void InsertOrdered(PlatformHeap* heap, FreeBlock* block) {
  FreeBlock* head = &heap->freeHead;
  uintptr_t at = Address(block);
  // Compares the distances to the two sentinels. With the low one at 0 and the high one at 1000, a
  // block at 300 is searched for from the bottom (300 <= 700) and one at 800 from the top.
  if (at - Address(LowSentinel(heap)) <= Address(heap->high) - at) {
    FreeBlock* position = head;
    while (position->nextFree != head && Address(position->nextFree) < at) {
      position = position->nextFree;
    }
    LinkAfter(position, block);
  } else {
    // Stops at the nearest free block below, or at the head when there is none; linking after the
    // head makes the block the first in the list.
    FreeBlock* position = head->previousFree;
    while (position != head && Address(position) > at) position = position->previousFree;
    LinkAfter(position, block);
  }
}

void WriteHeader(Header* header, uint16_t tag, uint32_t flags, uint32_t size, Header* next,
                 Header* previous) {
  header->tag = tag;
  header->flags = static_cast<uint16_t>(flags);
  header->size = size;
  header->next = next;
  header->previous = previous;
}

// First fit in address order, from the bottom or the top of the heap. The size of a free block is
// its whole span with the header, which is why it is compared with a need that counts the header
// too. Returns null when nothing fits.
FreeBlock* FindFreeBlock(PlatformHeap* heap, uintptr_t need, uint32_t flags) {
  FreeBlock* head = &heap->freeHead;
  const bool fromTop = (flags & kHeapFromTop) != 0;
  auto step = [fromTop](FreeBlock* block) {
    return fromTop ? block->previousFree : block->nextFree;
  };
  FreeBlock* block = fromTop ? head->previousFree : head->nextFree;
  if (flags & kHeapLargestBlock) {
    FreeBlock* best = nullptr;
    for (; block != head; block = step(block)) {
      // This search asks for one header more than the plain one. The strict comparison keeps the
      // first of equally large blocks: the lowest from the bottom, the highest from the top.
      if (block->header.size >= need + kHeapHeaderSize &&
          (best == nullptr || block->header.size > best->header.size)) {
        best = block;
      }
    }
    return best;
  }
  for (; block != head; block = step(block)) {
    if (block->header.size >= need) return block;
  }
  return nullptr;
}

// A block in use of this heap, with links that agree with its neighbours: anything else
// (a stray pointer, a second free) is refused before it can touch the lists.
bool IsBlockInUse(const PlatformHeap* heap, const Header* header) {
  const uintptr_t low = Address(LowSentinel(heap));
  const uintptr_t high = Address(heap->high);
  const uintptr_t at = Address(header);
  // The range test comes first, so the tag is read only from an address between the sentinels. The
  // neighbour links are range-checked in the same way before they are followed.
  if (at <= low || at >= high || header->tag != kBlockTagInUse) return false;
  const uintptr_t next = Address(header->next);
  const uintptr_t previous = Address(header->previous);
  if (next <= at || next > high || previous >= at || previous < low) return false;
  return header->next->previous == header && header->previous->next == header;
}

std::unique_lock<std::recursive_mutex> LockHeap(PlatformHeap* heap) {
  // A heap created without locking gets a guard that owns nothing, so callers need no separate
  // path. The mutex is recursive because FreeAll holds it while calling Free.
  std::unique_lock<std::recursive_mutex> guard(heap->lock, std::defer_lock);
  if (heap->locked) guard.lock();
  return guard;
}

}  // namespace

PlatformHeaps& ProgramHeaps() { return gProgramHeaps; }

// Lays out the low sentinel, the heap record, one free block covering the usable space and the
// high sentinel. Returns the span of that free block, header included, or 0 on bad arguments or
// too little room.
uint32_t PlatformHeaps::Init(uint32_t id, const char* name, void* base, std::size_t size,
                             const HeapInitOptions& options) {
  if (id >= kHeapCount || base == nullptr || !IsPowerOfTwo(options.alignment) ||
      !IsPowerOfTwo(options.blockAlignment)) {
    return 0;
  }
  const uintptr_t begin = Address(base);
  const uintptr_t end = begin + size;
  // A range that wraps round the address space is refused.
  if (end < begin) return 0;
  // The heap record sits in the low sentinel's payload and needs its natural alignment.
  const uintptr_t low = AlignUp(begin + kHeapHeaderSize, alignof(PlatformHeap)) - kHeapHeaderSize;
  const uintptr_t recordEnd = low + kHeapHeaderSize + sizeof(PlatformHeap);
  const uintptr_t first =
      AlignUp(recordEnd + options.extra + kHeapHeaderSize, options.blockAlignment) -
      kHeapHeaderSize;
  // Checked before the subtraction below, which would otherwise wrap for a range at very low
  // addresses.
  if (end < kHighReserve + options.extra) return 0;
  const uintptr_t high = end - options.extra - kHighReserve;
  // There must be room for at least one free block, and the span must fit the 32-bit size field of
  // its header.
  if (high < first + sizeof(FreeBlock) || high - first > 0xFFFFFFFFu) return 0;

  // Replaces an earlier heap only after the checks have passed, so a refused call leaves it in
  // place. Its record is destroyed before the new one is built, as both may occupy the same
  // memory.
  if (heaps_[id] != nullptr) Delete(id);

  const uint32_t heapFlags = id | (options.option2000 ? kHeapOption2000 : 0) |
                             (options.option1000 ? kHeapOption1000 : 0);
  auto* heap = new (At<void>(low + kHeapHeaderSize)) PlatformHeap{};
  std::memset(heap->name, 0, sizeof heap->name);
  // The copy stops one byte short of the cleared field, so a long name is cut but still
  // terminated.
  if (name != nullptr) std::strncpy(heap->name, name, sizeof heap->name - 1);
  heap->base = static_cast<uint8_t*>(base);
  heap->high = At<Header>(high);
  heap->defaultAlignment = options.alignment;
  heap->blockAlignment = options.blockAlignment;
  heap->extra = options.extra;
  heap->flags = heapFlags;
  heap->locked = options.locked;
  heap->runtimeBlock = nullptr;
  WriteHeader(&heap->freeHead.header, kBlockTagBoundary, heapFlags | kHeapSentinel,
              kHeapListHeadSize, nullptr, nullptr);
  // An empty list is a head that points at itself in both directions.
  heap->freeHead.nextFree = &heap->freeHead;
  heap->freeHead.previousFree = &heap->freeHead;

  Header* lowSentinel = At<Header>(low);
  Header* highSentinel = At<Header>(high);
  FreeBlock* block = At<FreeBlock>(first);
  WriteHeader(lowSentinel, kBlockTagBoundary, heapFlags | kHeapSentinel, sizeof(PlatformHeap),
              &block->header, nullptr);
  WriteHeader(highSentinel, kBlockTagBoundary, heapFlags | kHeapSentinel | kHeapFromTop, 0,
              nullptr, &block->header);
  WriteHeader(&block->header, kBlockTagFree, heapFlags, static_cast<uint32_t>(high - first),
              highSentinel, lowSentinel);
  LinkAfter(&heap->freeHead, block);

  heaps_[id] = heap;
  return block->header.size;
}

void* PlatformHeaps::Alloc(const char* tag, int32_t size, uint32_t alignment, int32_t offset,
                           uint32_t flags) {
  // Alignment 0 passes this test and means the heap's own alignment. The offset names the byte of
  // the block that gets aligned, so it must lie within 0 to size.
  if (size < 0 || (alignment & (alignment - 1)) != 0 || offset < 0 || offset > size) {
    return nullptr;
  }
  // Only flags of exactly 0 select the default heap. Other flags with zero id bits select heap 0.
  const uint32_t id = flags == 0 ? defaultId_ : (flags & kHeapIdMask);
  PlatformHeap* heap = heaps_[id];
  if (heap == nullptr) return nullptr;
  // Runs before the heap is locked and even when the allocation then fails; the hook after the
  // allocation runs under the lock and only on success.
  if (beforeAlloc_ != nullptr) beforeAlloc_(tag, size, flags);

  auto guard = LockHeap(heap);
  uintptr_t mask;
  if (alignment != 0) {
    mask = alignment - 1;
  } else if (flags & kHeapBlockAlignment) {
    mask = heap->blockAlignment - 1;
  } else {
    mask = heap->defaultAlignment - 1;
  }
  const uintptr_t payload = std::max<uintptr_t>(
      uintptr_t(size) + heap->extra + OwnerWordBytes(flags), kHeapMinimumPayload);
  // Alignment can move the payload by at most mask bytes, so a free block of this span fits
  // wherever it starts. For a payload of 100 and alignment 16 that is 100 + 15 plus the header.
  const uintptr_t need = payload + mask + kHeapHeaderSize;

  FreeBlock* found = nullptr;
  for (;;) {
    found = FindFreeBlock(heap, need, flags);
    if (found != nullptr) break;
    // The heap names no owner; the hook may free memory and ask for another try.
    if (outOfMemory_ == nullptr || outOfMemory_(outOfMemoryContext_, nullptr, size, flags) != 1) {
      return nullptr;
    }
  }

  // The rest of a split lies inside the span of the found block, so linking it at this position
  // keeps the list in address order without a new search.
  FreeBlock* listPosition = found->previousFree;
  Unlink(found);
  found->header.tag = kBlockTagTaking;
  Header* block = &found->header;
  // Both neighbours are read before anything is written, because the new header may overlap the
  // old one.
  Header* previous = block->previous;
  Header* next = block->next;
  const uintptr_t blockStart = Address(block);
  const uintptr_t blockEnd = Address(next);
  const bool fromTop = (flags & kHeapFromTop) != 0;
  const uintptr_t shift = static_cast<uintptr_t>(offset);
  // Aligns user + offset, not user itself. From the top with blockEnd 1000, payload 100, offset 4
  // and alignment 16: 904 rounds down to 896, so user is 892 and the payload ends at 992. From the
  // bottom the address is rounded up instead, past room for the header.
  const uintptr_t user = fromTop ? ((blockEnd - payload + shift) & ~mask) - shift
                                 : ((blockStart + mask + shift + kHeapHeaderSize) & ~mask) - shift;
  Header* header = At<Header>(user - kHeapHeaderSize);
  // The search guarantees a span of at least need, so the subtraction cannot wrap. Splitting only
  // above this margin leaves the rest room for its header and links after alignment; a smaller
  // remainder stays with the allocated block.
  const bool split =
      (blockEnd - blockStart) - need > (heap->defaultAlignment - 1) + kSplitReserve;

  if (fromTop) {
    if (split) {
      // The rest keeps the old block's start, below the new header.
      FreeBlock* rest = At<FreeBlock>(blockStart);
      // The rest has the same address as the old header, so previous->next already points at it
      // and needs no change.
      WriteHeader(&rest->header, kBlockTagFree, heap->flags,
                  static_cast<uint32_t>(Address(header) - blockStart), header, previous);
      LinkAfter(listPosition, rest);
      header->previous = &rest->header;
    } else {
      // The alignment gap below the header stays with the previous block.
      previous->next = header;
      header->previous = previous;
    }
    header->next = next;
    next->previous = header;
  } else {
    // Alignment may place the header above the old block start. The gap then counts towards the
    // previous block until Free reclaims it.
    previous->next = header;
    header->previous = previous;
    if (split) {
      // The rest is placed so that its own payload meets the default alignment; fewer than
      // defaultAlignment bytes stay unused before it.
      const uintptr_t restStart = PayloadAligned(user + payload, heap->defaultAlignment);
      FreeBlock* rest = At<FreeBlock>(restStart);
      WriteHeader(&rest->header, kBlockTagFree, heap->flags,
                  static_cast<uint32_t>(blockEnd - restStart), next, header);
      next->previous = &rest->header;
      header->next = &rest->header;
      LinkAfter(listPosition, rest);
    } else {
      header->next = next;
      next->previous = header;
    }
  }
  header->tag = kBlockTagInUse;
  // The heap's flags carry its id, which Free and RequestedSize read back. Of the caller's flags
  // only these two are kept.
  header->flags = static_cast<uint16_t>(heap->flags | (flags & (kHeapFromTop | kHeapOwnerWord)));
  // The size as asked, without rounding or extra bytes: the owner word is found at payload + size,
  // so this value must not change while the block is in use.
  header->size = static_cast<uint32_t>(size);
  if (flags & kHeapOwnerWord) {
    const uintptr_t none = 0;
    // Copied bytewise because the requested size can leave this address unaligned. It starts at 0,
    // so HEAP_getowner gives 0 until an owner is set.
    std::memcpy(At<void>(user + size), &none, sizeof none);
  }
  if (afterAlloc_ != nullptr) afterAlloc_(tag, At<void>(user), size, flags);
  return At<void>(user);
}

// Freeing null succeeds and does nothing. A block that fails the in-use check is refused with
// false, leaving the lists unchanged.
bool PlatformHeaps::Free(void* address) {
  if (address == nullptr) return true;
  Header* header = HeaderOf(address);
  PlatformHeap* heap = heaps_[header->flags & kHeapIdMask];
  if (heap == nullptr) return false;
  auto guard = LockHeap(heap);
  if (!IsBlockInUse(heap, header)) return false;

  Header* previous = header->previous;
  Header* next = header->next;
  // before and after become the neighbours of the merged block. One step on each side is enough,
  // since a free block never has another free block next to it.
  Header* before = previous;
  Header* after = next;
  uintptr_t start = Address(header);
  if (previous->tag == kBlockTagFree) {
    // A free neighbour leaves the list before its header is absorbed; the merged block is inserted
    // afresh below, as its start may have moved.
    Unlink(AsFree(previous));
    before = previous->previous;
    start = Address(previous);
  }
  if (next->tag == kBlockTagFree) {
    Unlink(AsFree(next));
    after = next->next;
  }
  // Reclaim the alignment gap left after the block in use (or sentinel) below.
  const uintptr_t reclaimed = PayloadAligned(
      PayloadAddress(before) + UsedPayload(before, heap->extra), heap->defaultAlignment);
  // Example with a 24-byte header and default alignment 16: the payload below ends at 1016 and a
  // 64-aligned block has its header at 1064. The start moves down to 1016, which recovers the 48
  // bytes of gap.
  if (reclaimed < start) start = reclaimed;

  FreeBlock* block = At<FreeBlock>(start);
  WriteHeader(&block->header, kBlockTagFree, heap->flags,
              static_cast<uint32_t>(Address(after) - start), after, before);
  before->next = &block->header;
  after->previous = &block->header;
  InsertOrdered(heap, block);
  // Called under the heap's lock, after the block has been merged, so the address serves only as
  // an identity and its contents may be overwritten.
  if (afterFree_ != nullptr) afterFree_(address);
  return true;
}

// Gives -1 for null, a missing heap or a block not in use. The 64-bit result keeps that apart from
// every 32-bit size, and 0 is a valid size.
int64_t PlatformHeaps::RequestedSize(const void* address) {
  if (address == nullptr) return -1;
  const Header* header = HeaderOf(address);
  PlatformHeap* heap = heaps_[header->flags & kHeapIdMask];
  if (heap == nullptr) return -1;
  auto guard = LockHeap(heap);
  return IsBlockInUse(heap, header) ? int64_t{header->size} : -1;
}

uint32_t PlatformHeaps::NewId() const {
  // Ids 0 and 1 are never handed out. The id is not reserved: until Init fills the slot, another
  // call returns the same one. kHeapCount means that none is free.
  for (uint32_t id = 2; id < kHeapCount; ++id) {
    if (heaps_[id] == nullptr) return id;
  }
  return kHeapCount;
}

void PlatformHeaps::Delete(uint32_t id) {
  if (id >= kHeapCount || heaps_[id] == nullptr) return;
  // Ends the record, which was built in place, but does not release the memory under the heap.
  heaps_[id]->~PlatformHeap();
  heaps_[id] = nullptr;
}

bool PlatformHeaps::FreeAll(uint32_t id) {
  PlatformHeap* heap = Get(id);
  if (heap == nullptr) return false;
  // Held for the whole walk, so no other thread can change the chain of a locked heap between two
  // frees.
  auto guard = LockHeap(heap);
  Header* current = LowSentinel(heap)->next;
  while (current != heap->high) {
    if (current->tag == kBlockTagInUse) {
      // The block below survives the merge; the merged free block follows it.
      Header* anchor = current->previous;
      if (anchor->tag == kBlockTagFree) anchor = anchor->previous;
      if (!Free(At<void>(PayloadAddress(current)))) return false;
      current = anchor->next;
    }
    // After a free, current is the merged block, so this step reaches the next block in use or the
    // high sentinel. With A in use, B free and C in use, freeing A yields AB and the step lands on
    // C; freeing C then merges everything, and the step reaches the end.
    current = current->next;
  }
  return true;
}

void PlatformHeaps::Clear() {
  // Only forgets the heaps: no record is destroyed and no memory is released.
  for (auto& heap : heaps_) heap = nullptr;
}

uint32_t PlatformHeaps::CreateRam(std::size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr) return 0;
  const uint32_t first = InitRam(block, size);
  if (first == 0) {
    std::free(block);
    return 0;
  }
  // Set after InitRam, because Init resets the field to null. It marks the memory as owned here,
  // for DeleteAll to release.
  heaps_[0]->runtimeBlock = block;
  return first;
}

uint32_t PlatformHeaps::InitRam(void* base, std::size_t size) {
  return Init(0, "RAM", base, size, HeapInitOptions{});
}

void PlatformHeaps::DeleteAll() {
  for (uint32_t id = 0; id < kHeapCount; ++id) {
    for (uint32_t later = id + 1; later < kHeapCount; ++later) {
      // A heap entered under several ids keeps only its lowest one, so it is destroyed and its
      // memory released once.
      if (heaps_[later] == heaps_[id]) heaps_[later] = nullptr;
    }
  }
  // Runs from the highest id down, so a heap built inside a block of a lower-numbered heap is
  // destroyed before the memory beneath it goes.
  for (uint32_t id = kHeapCount; id-- > 0;) {
    PlatformHeap* heap = heaps_[id];
    if (heap == nullptr) continue;
    // Read before Delete, as the record holding it is destroyed there and lies inside this very
    // block. It is null for memory supplied by the caller, and freeing null does nothing.
    void* block = heap->runtimeBlock;
    Delete(id);
    std::free(block);
  }
}

void PlatformHeaps::SetHooks(HeapBeforeAllocHook before, HeapAfterAllocHook after,
                             HeapAfterFreeHook freed, void* extraWord) {
  // All hooks are replaced together; passing null turns one off.
  beforeAlloc_ = before;
  afterAlloc_ = after;
  afterFree_ = freed;
  hookWord_ = extraWord;
}

// Returns null for a consistent heap, else a text naming the first rule found broken. It walks the
// chain of neighbours first and counts the free blocks, then requires the free list to hold
// exactly that many.
const char* PlatformHeaps::CheckInvariants(uint32_t id) const {
  const PlatformHeap* heap = Get(id);
  if (heap == nullptr) return "no such heap";
  std::lock_guard<std::recursive_mutex> guard(const_cast<PlatformHeap*>(heap)->lock);
  const Header* low = LowSentinel(heap);
  if (low->tag != kBlockTagBoundary || low->previous != nullptr) return "bad low sentinel";
  uint32_t freeBlocks = 0;
  bool previousFree = false;
  for (const Header* block = low->next; block != heap->high; block = block->next) {
    if (block == nullptr || Address(block) <= Address(low) ||
        Address(block) >= Address(heap->high)) {
      return "block outside the heap";
    }
    if (Address(block->next) <= Address(block)) return "next block not above";
    if (block->next->previous != block) return "neighbour links disagree";
    if (block->tag == kBlockTagFree) {
      if (previousFree) return "two free blocks side by side";
      if (!(block->flags & kHeapOnFreeList)) return "free block not marked on the list";
      // FindFreeBlock and the split in Alloc both rely on this equality.
      if (block->size != Address(block->next) - Address(block)) return "free size is not span";
      previousFree = true;
      ++freeBlocks;
    } else if (block->tag == kBlockTagInUse) {
      if (PayloadAddress(block) + UsedPayload(block, heap->extra) > Address(block->next)) {
        return "payload overlaps the next block";
      }
      previousFree = false;
    } else {
      return "bad block tag";
    }
  }
  if (heap->high->tag != kBlockTagBoundary) return "bad high sentinel";
  const FreeBlock* head = &heap->freeHead;
  uint32_t listed = 0;
  uintptr_t last = 0;
  for (const FreeBlock* block = head->nextFree; block != head; block = block->nextFree) {
    if (block->header.tag != kBlockTagFree) return "listed block not free";
    // Strictly rising addresses also end the walk if damaged links form a loop that misses the
    // head.
    if (Address(block) <= last) return "free list out of address order";
    if (block->nextFree->previousFree != block) return "free list links disagree";
    last = Address(block);
    if (++listed > freeBlocks) return "free list longer than the heap's free blocks";
  }
  if (listed != freeBlocks) return "free block missing from the list";
  return nullptr;
}

PlatformHeaps::FreeListTotals PlatformHeaps::FreeList(uint32_t id) const {
  FreeListTotals totals{};
  const PlatformHeap* heap = Get(id);
  if (heap == nullptr) return totals;
  for (const FreeBlock* block = heap->freeHead.nextFree; block != &heap->freeHead;
       block = block->nextFree) {
    ++totals.blocks;
    // Counts whole spans, headers included, so the bytes that can be handed out are fewer. An
    // unknown id gives zero totals.
    totals.bytes += block->header.size;
  }
  return totals;
}

uint32_t HEAP_init(uint32_t id, const char* name, void* base, std::size_t size,
                   uint32_t alignment, uint32_t blockAlignment, uint32_t extra,
                   bool option2000, bool option1000, bool locked) {
  HeapInitOptions options;
  options.alignment = alignment;
  options.blockAlignment = blockAlignment;
  options.extra = extra;
  options.option2000 = option2000;
  options.option1000 = option1000;
  options.locked = locked;
  return gProgramHeaps.Init(id, name, base, size, options);
}

void* HEAP_alloc(const char* tag, int32_t size, uint32_t alignment, int32_t offset,
                 uint32_t flags) {
  return gProgramHeaps.Alloc(tag, size, alignment, offset, flags);
}

void* HEAP_alloc(const char* tag, int32_t size, uint32_t flags) {
  // Alignment 0 leaves the choice to the heap: its block alignment if the flags ask for it, else
  // its default.
  return gProgramHeaps.Alloc(tag, size, 0, 0, flags);
}

bool HEAP_free(void* address) { return gProgramHeaps.Free(address); }
uint32_t HEAP_newid() { return gProgramHeaps.NewId(); }
void HEAP_delete(uint32_t id) { gProgramHeaps.Delete(id); }
bool HEAP_freeall(uint32_t id) { return gProgramHeaps.FreeAll(id); }
PlatformHeap* HEAP_get(uint32_t id) { return gProgramHeaps.Get(id); }

uint32_t HEAP_createRAM(std::size_t size) {
  // The heap deleter is deliberately not an exit callback: a fatal error ends the process
  // while other threads may still use their blocks, and the process exit frees the memory.
  return gProgramHeaps.CreateRam(size);
}

uint32_t HEAP_initRAM(void* base, std::size_t size) { return gProgramHeaps.InitRam(base, size); }

void HEAP_sethooks(HeapBeforeAllocHook before, HeapAfterAllocHook after,
                   HeapAfterFreeHook freed, void* extraWord) {
  gProgramHeaps.SetHooks(before, after, freed, extraWord);
}

// Reads the header without checks, as do the functions below, so the payload must be the start of
// a block in use.
uint32_t HEAP_blockheap(const void* payload) { return HeaderOf(payload)->flags & kHeapIdMask; }

std::size_t HEAP_usablesize(const void* payload) {
  // Runs up to the next header, so it also counts the extra bytes, the owner word and any
  // remainder too small to split off. Filling all of it would overwrite the owner word.
  return Address(HeaderOf(payload)->next) - Address(payload);
}

uint32_t HEAP_requestedsize(const void* payload) { return HeaderOf(payload)->size; }

uintptr_t HEAP_getowner(const void* payload) {
  const Header* header = HeaderOf(payload);
  // A result of 0 means either that the block has no owner word or that none has been set.
  if (!(header->flags & kHeapOwnerWord)) return 0;
  uintptr_t owner;
  std::memcpy(&owner, static_cast<const uint8_t*>(payload) + header->size, sizeof owner);
  return owner;
}

void HEAP_setowner(void* payload, uintptr_t owner) {
  const Header* header = HeaderOf(payload);
  // A block allocated without kHeapOwnerWord has no room set aside for the word, so the call
  // leaves it untouched.
  if (!(header->flags & kHeapOwnerWord)) return;
  std::memcpy(static_cast<uint8_t*>(payload) + header->size, &owner, sizeof owner);
}
