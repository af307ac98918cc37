#pragma once

#include <cstdint>

#include "engine/resource_types.h"

// XML documents carried in a stream: each entry's list field is copied into a buffer of its
// own and parsed by the XML layer at the entry's end.
class FileTypeXML : public RQ::CResourceTypeHandler {
 public:
  // Registers itself under "FileTypeXML"; the destructor unregisters.
  FileTypeXML();
  ~FileTypeXML() override;

  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override;
  void* AllocateFieldBuffer(const uint32_t* typeKey, uint32_t entryKey, uint32_t size) override;
  void OnEntryEnd(const uint32_t* typeKey, uint32_t entryKey) override;
  bool WantsFieldBuffer() override;
};
