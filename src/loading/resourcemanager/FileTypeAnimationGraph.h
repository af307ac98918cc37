#pragma once

#include <cstdint>

#include "loading/resourcemanager/DefaultType.h"

// Animation banks: each entry's list field is stored as a resource like DefaultType's, and at
// the entry's end the block is registered as an animation bank under the entry's "Filename".
class FileTypeAnimationGraph : public DefaultType {
 public:
  static constexpr uint32_t kNameLength = 256;

  // The animation module installs the receiver of finished banks; without one a bank is
  // dropped.
  using BankHandler = void (*)(uint8_t* image, uint32_t size, const char* name);
  static void SetBankHandler(BankHandler handler);
  static BankHandler GetBankHandler();

  // Registers itself under "FileTypeAnimationGraph"; the destructor unregisters.
  FileTypeAnimationGraph();
  ~FileTypeAnimationGraph() override;

  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override;
  void* AllocateFieldBuffer(const uint32_t* typeKey, uint32_t entryKey, uint32_t size) override;
  bool OnFieldChunk(const uint32_t* typeKey, uint32_t entryKey,
                    const RQ::FieldChunk* chunk) override;
  void OnField(const uint32_t* typeKey, uint32_t entryKey,
               const RQ::FieldRecord* const* field) override;
  void OnEntryEnd(const uint32_t* typeKey, uint32_t entryKey) override;

  uint8_t* blockStart = nullptr;
  uint32_t blockSize = 0;
  char fileName[kNameLength] = {};

 protected:
  // Hands the bank to the installed bank handler.
  virtual void RegisterBank(uint8_t* image, uint32_t size, const char* name);

 private:
  // The resource block of the entry's list field; chunks of a field without one are not kept.
  uint8_t* resourceBlock_ = nullptr;
};
