#pragma once

#include <cstdint>

#include "engine/resource_types.h"

// The default handler: each entry's list field becomes a raw resource of the resource table
// under the entry's name key, with the entry's type key.
class DefaultType : public RQ::CResourceTypeHandler {
 public:
  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override;
  void* AllocateFieldBuffer(const uint32_t* typeKey, uint32_t entryKey, uint32_t size) override;
  bool OnFieldChunk(const uint32_t* typeKey, uint32_t entryKey,
                    const RQ::FieldChunk* chunk) override;
  void OnField(const uint32_t* typeKey, uint32_t entryKey,
               const RQ::FieldRecord* const* field) override;
  bool WantsFieldBuffer() override;
  void OnTypeSummary(const uint32_t* typeKey, const RQ::TypeSummaryCount* count) override;

  // At world teardown.
  void ResetCounters() { entryTotal = 0; }

  // The sum of the counts of its type-summary items.
  uint32_t entryTotal = 0;
  uint32_t secondWord = 1;
};

// The block of a streamed resource: a new one of size bytes from the GAME pool, tagged with
// the name registered for the entry key (else the source tag), or the block of a resource
// already stored under the key when it is large enough; null otherwise, and then the field is
// not stored.
void* AddStreamResource(const uint32_t* typeKey, uint32_t entryKey, uint32_t size,
                        const char* sourceTag);
