#pragma once

// A set of byte blobs under 32-bit keys in one self-describing block ('R', 'T', 'C', 0): a
// 24-byte header, a table of {key, blob offset, size} sorted by key (signed), and once packed
// the blobs themselves after the table. Entries hold offsets from the block's start in every
// state; a loaded block is validated once (FixupAfterLoad) and then searched, and Find answers
// the block's address plus the offset. While a block is being built its blobs are kept aside.

#include <cstdint>
#include <vector>

struct RtcRecord {
  int32_t key = 0;
  const uint8_t* blob = nullptr;
  uint32_t size = 0;
};

constexpr uint32_t kRtcHeaderSize = 24;
constexpr uint32_t kRtcEntrySize = 12;
constexpr uint32_t kRtcVersion = 2;

class RtcBlock {
 public:
  using FreeCallback = void (*)(void* block);

  RtcBlock() = default;
  ~RtcBlock() { Release(); }
  RtcBlock(const RtcBlock&) = delete;
  RtcBlock& operator=(const RtcBlock&) = delete;

  // Adopts a block of length bytes read from a file (packed and relocated); a handle that
  // holds a block already is left alone.
  void Attach(void* block, uint32_t length, FreeCallback freeCallback);
  // Validates an attached block once; false (one alert line, and Find answers false) when its
  // header, table or blobs do not hold together. A 'B' tag becomes 'L' (nothing is swapped).
  bool FixupAfterLoad();
  bool Find(RtcRecord* record) const;
  bool GetEntry(int32_t index, RtcRecord* record) const;
  uint32_t GetTotalBytes() const;
  uint32_t GetCount() const;
  uint32_t GetVersion() const;
  void Release();

  // Building.
  bool Reserve(uint32_t capacity);
  bool Add(int32_t key, const void* data, uint32_t size);
  bool Pack();
  bool RelocateForSave(bool bigEndianTag);
  // Makes room for a saved block of bytes bytes to be read into data().
  bool Create(uint32_t bytes);

  uint8_t* data() const { return block_; }
  uint32_t length() const { return length_; }
  bool packed() const { return packed_; }
  bool relocated() const { return relocated_; }

 private:
  uint32_t Word(uint32_t offset) const;
  void SetWord(uint32_t offset, uint32_t value);
  uint32_t Capacity() const { return Word(20); }
  void EntryAt(uint32_t index, int32_t* key, uint32_t* blob, uint32_t* size) const;
  void SetEntry(uint32_t index, int32_t key, uint32_t blob, uint32_t size);
  uint32_t LowerBound(int32_t key) const;
  void FreeBlock(uint8_t* block);

  uint8_t* block_ = nullptr;
  uint32_t length_ = 0;
  bool packed_ = false;
  bool relocated_ = false;
  FreeCallback freeCallback_ = nullptr;
  std::vector<uint8_t*> blobs_;  // building: entry i's blob
};
