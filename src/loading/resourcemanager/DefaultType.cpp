/*
 * Stores each entry's list field as a raw resource: AllocateFieldBuffer passes the entry to
 * AddStreamResource, which returns a block of the resource table, while type summaries only add to
 * a running total.
 */
#include "loading/resourcemanager/DefaultType.h"

#include "engine/name_registry.h"
#include "engine/resource_table.h"

namespace {

constexpr uint32_t kResourceAlignment = 16;

}  // namespace

void* DefaultType::AllocateFieldBuffer(const uint32_t* typeKey, uint32_t entryKey,
                                       uint32_t size) {
  return AddStreamResource(typeKey, entryKey, size, sourceTag_);
}

bool DefaultType::WantsFieldBuffer() { return true; }

bool DefaultType::OnTypeSummary(const uint32_t*, const RQ::TypeSummaryCount* count) {
  entryTotal += static_cast<uint32_t>(count->entries);
  return true;
}

void* AddStreamResource(const uint32_t* typeKey, uint32_t entryKey, uint32_t size,
                        const char* sourceTag) {
  ResourceRecord record;
  record.key = entryKey;
  record.type = *typeKey;
  record.size = size;
  record.alignment = kResourceAlignment;
  const char* name = NameRegistry::LookupString(entryKey);
  record.tag = name != nullptr ? name : sourceTag;
  // On failure the record describes the block already stored under the key, size included: with
  // 120 bytes stored, a request for 100 shares the block, one for 200 gets null.
  if (ResourceTable::Add(record)) return record.data;
  // A second entry under the key shares the first one's block; it must never write past it.
  if (record.data != nullptr && record.size >= size) return record.data;
  return nullptr;
}
