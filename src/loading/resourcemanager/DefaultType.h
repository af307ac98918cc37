#pragma once

#include <cstdint>

#include "engine/resource_types.h"

// The default handler: each entry's list field becomes a raw resource of the resource table
// under the entry's name key, with the entry's type key. Handlers that store their entries
// the same way build on it.
class DefaultType : public RQ::CResourceTypeHandler {
 public:
  DefaultType() : DefaultType("loading/resourcemanager/DefaultType.cpp") {}

  void* AllocateFieldBuffer(const uint32_t* typeKey, uint32_t entryKey, uint32_t size) override;
  bool WantsFieldBuffer() override;
  bool OnTypeSummary(const uint32_t* typeKey, const RQ::TypeSummaryCount* count) override;

  // At world teardown.
  void ResetCounters() { entryTotal = 0; }

  // The sum of the counts of its type-summary items.
  uint32_t entryTotal = 0;
  uint32_t secondWord = 1;

 protected:
  // The tag of the resources stored for entries without a registered name.
  explicit DefaultType(const char* sourceTag) : sourceTag_(sourceTag) {}

 private:
  const char* sourceTag_;
};

// The block of a streamed resource: a new one of size bytes from the GAME pool, tagged with
// the name registered for the entry key (else the source tag), or the block of a resource
// already stored under the key when it is large enough; null otherwise, and then the field is
// not stored.
void* AddStreamResource(const uint32_t* typeKey, uint32_t entryKey, uint32_t size,
                        const char* sourceTag);
