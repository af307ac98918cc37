/*
 * Collects one animation bank per entry and passes it on at the entry's end. OnEntryBegin clears
 * the state, AllocateFieldBuffer notes the resource block, OnFieldChunk accepts it as the bank,
 * and OnField picks up the name. OnEntryEnd then hands block, size and name to the installed
 * handler.
 */
#include "loading/resourcemanager/FileTypeAnimationGraph.h"

#include <algorithm>
#include <cstring>

namespace {

FileTypeAnimationGraph::BankHandler gBankHandler = nullptr;

const RQ::NameKey& AnimationGraphTypeKey() {
  // Built on first use, so a handler constructed during static initialisation still finds a ready
  // key.
  static const RQ::NameKey key("FileTypeAnimationGraph");
  return key;
}

}  // namespace

FileTypeAnimationGraph::FileTypeAnimationGraph()
    : DefaultType("loading/resourcemanager/FileTypeAnimationGraph.cpp") {
  RQ::ResourceTypes_Register(this, &AnimationGraphTypeKey());
}

FileTypeAnimationGraph::~FileTypeAnimationGraph() { RQ::ResourceTypes_Unregister(&AnimationGraphTypeKey()); }

bool FileTypeAnimationGraph::OnEntryBegin(const uint32_t*, uint32_t) {
  // Without this reset an entry lacking a list field would register the previous entry's block
  // again.
  blockStart = nullptr;
  blockSize = 0;
  fileName[0] = '\0';
  resourceBlock_ = nullptr;
  return true;
}

void* FileTypeAnimationGraph::AllocateFieldBuffer(const uint32_t* typeKey, uint32_t entryKey,
                                                  uint32_t size) {
  void* block = DefaultType::AllocateFieldBuffer(typeKey, entryKey, size);
  // Once a bank has begun, the buffers of later fields no longer replace its block.
  if (blockStart == nullptr) resourceBlock_ = static_cast<uint8_t*>(block);
  return block;
}

bool FileTypeAnimationGraph::OnFieldChunk(const uint32_t*, uint32_t,
                                          const RQ::FieldChunk* chunk) {
  // The first chunk of the entry begins the bank, when it landed in a resource block (data in
  // the stream's window is gone after the call).
  if (blockStart == nullptr && chunk->delivered == chunk->bytes && resourceBlock_ != nullptr &&
      chunk->data == resourceBlock_) {
    blockStart = resourceBlock_;
    // The whole field's size, known from its first chunk: 4096 bytes delivered and 5904 remaining
    // give 10000.
    blockSize = chunk->delivered + chunk->remaining;
  }
  return true;
}

void FileTypeAnimationGraph::OnField(const uint32_t*, uint32_t,
                                     const RQ::FieldRecord* const* field) {
  static const RQ::NameKey kFilename("Filename");
  if (RQ::Field::GetKey(*field) != kFilename.value) return;
  // Always terminated, whatever the field holds.
  const auto* text = reinterpret_cast<const char*>(RQ::Field::GetData(*field));
  // At most 255 characters are copied, which leaves room for the terminator; longer names are cut.
  const size_t length = strnlen(text, std::min<size_t>(RQ::Field::GetSize(*field),
                                                       kNameLength - 1));
  std::memcpy(fileName, text, length);
  fileName[length] = '\0';
}

void FileTypeAnimationGraph::OnEntryEnd(const uint32_t*, uint32_t) {
  if (blockStart != nullptr) RegisterBank(blockStart, blockSize, fileName);
}

void FileTypeAnimationGraph::RegisterBank(uint8_t* image, uint32_t size, const char* name) {
  if (gBankHandler != nullptr) gBankHandler(image, size, name);
}

void FileTypeAnimationGraph::SetBankHandler(BankHandler handler) { gBankHandler = handler; }

FileTypeAnimationGraph::BankHandler FileTypeAnimationGraph::GetBankHandler() {
  return gBankHandler;
}
