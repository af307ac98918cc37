/*
 * Maps type keys to handlers through a fixed array of 64 slots, searched from the start, with one
 * default handler kept outside it. ResourceTypes_Init allocates the array and must come before
 * registration; until then a lookup can only give the default. The Field accessors decode stored
 * fields byte by byte, so a record needs no alignment, and the base handler's methods accept
 * everything and keep nothing, so a derived handler overrides only what it uses.
 */
#include "engine/resource_types.h"

#include <cstring>
#include <new>

#include "platform/byte_fields.h"
#include "system/memory_manager.h"

namespace RQ {

namespace {

// A null handler marks the slot as free. The key does not tell, because unregistering leaves it in
// place.
struct HandlerSlot {
  CResourceTypeHandler* handler;
  uint32_t key;
};

HandlerSlot* gSlots = nullptr;
bool gInitialised = false;
CResourceTypeHandler* gDefault = nullptr;
// Holds the entry's type key while the default handler serves it.
uint32_t gDefaultTypeKey = 0;

constexpr uint32_t kArrayField[] = {kFieldTypeIntArray, kFieldTypeUIntArray,
                                    kFieldTypeFloatArray};

const uint8_t* Bytes(const FieldRecord* field) { return reinterpret_cast<const uint8_t*>(field); }

}  // namespace

// --- field accessors ------------------------------------------------------------------------

namespace Field {

uint32_t GetKey(const FieldRecord* field) { return ReadLittleEndian32(Bytes(field)); }
uint32_t GetType(const FieldRecord* field) { return ReadLittleEndian32(Bytes(field) + 4); }
uint32_t GetSize(const FieldRecord* field) { return ReadLittleEndian32(Bytes(field) + 8); }

// An int array of size 12 counts 3; a type outside the three array types counts 1 whatever its
// size.
uint32_t GetCount(const FieldRecord* field) {
  const uint32_t type = GetType(field);
  for (uint32_t arrayType : kArrayField) {
    if (type == arrayType) return GetSize(field) / 4;
  }
  return 1;
}

const uint8_t* GetData(const FieldRecord* field) { return Bytes(field) + kFieldHeaderSize; }

uint32_t GetUInt(const FieldRecord* field, uint32_t i) {
  // Dividing the size drops an incomplete last value and cannot overflow as 4 * i could: size 10
  // holds values 0 and 1, and i = 2 gives 0.
  if (i >= GetSize(field) / 4) return 0;
  return ReadLittleEndian32(GetData(field) + 4 * static_cast<size_t>(i));
}

int32_t GetInt(const FieldRecord* field, uint32_t i) {
  return static_cast<int32_t>(GetUInt(field, i));
}

float GetFloat(const FieldRecord* field, uint32_t i) {
  const uint32_t bits = GetUInt(field, i);
  float value;
  // Copies the bit pattern; a cast from the integer would convert its numeric value instead.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace Field

// --- handler defaults -------------------------------------------------------------------------

bool CResourceTypeHandler::OnEntryBegin(const uint32_t*, uint32_t) { return true; }
bool CResourceTypeHandler::OnFieldBegin(const uint32_t*, uint32_t, uint32_t) { return true; }
void* CResourceTypeHandler::AllocateFieldBuffer(const uint32_t*, uint32_t, uint32_t) {
  return nullptr;
}
bool CResourceTypeHandler::OnFieldChunk(const uint32_t*, uint32_t, const FieldChunk*) {
  return true;
}
void CResourceTypeHandler::OnFieldEnd(const uint32_t*, uint32_t) {}
void CResourceTypeHandler::OnField(const uint32_t*, uint32_t, const FieldRecord* const*) {}
void CResourceTypeHandler::OnEntryEnd(const uint32_t*, uint32_t) {}
bool CResourceTypeHandler::WantsFieldBuffer() { return false; }
bool CResourceTypeHandler::OnTypeSummary(const uint32_t*, const TypeSummaryCount*) { return true; }

// --- registry ---------------------------------------------------------------------------------

void ResourceTypes_Init() {
  // A second call keeps the array but clears every slot, so earlier registrations are lost.
  if (gSlots == nullptr) {
    gSlots = static_cast<HandlerSlot*>(PoolAlloc(kPoolSystem, "RQ::ResourceTypes",
                                                 sizeof(HandlerSlot) * kResourceTypeSlots));
    if (gSlots == nullptr) return;
  }
  for (uint32_t i = 0; i < kResourceTypeSlots; ++i) gSlots[i] = {nullptr, InvalidKey().value};
  gInitialised = true;
}

// Drops the registrations without deleting the handlers, and leaves the default handler set.
void ResourceTypes_Shutdown() {
  PoolFreeIfSet(kPoolSystem, gSlots);
  gSlots = nullptr;
  gInitialised = false;
}

bool ResourceTypes_IsInitialised() { return gInitialised; }

// Duplicate keys are not detected: the later handler takes another slot, and lookups return
// whichever lies in the lower one.
bool ResourceTypes_Register(CResourceTypeHandler* handler, const NameKey* key) {
  if (gSlots == nullptr || key == nullptr) return false;
  for (uint32_t i = 0; i < kResourceTypeSlots; ++i) {
    if (gSlots[i].handler == nullptr) {
      gSlots[i] = {handler, key->value};
      break;
    }
  }
  return true;
}

// Clears one slot only, so a second handler under the same key becomes the one that lookups find.
bool ResourceTypes_Unregister(const NameKey* key) {
  if (gSlots == nullptr || key == nullptr) return false;
  for (uint32_t i = 0; i < kResourceTypeSlots; ++i) {
    if (gSlots[i].handler != nullptr && gSlots[i].key == key->value) {
      gSlots[i].handler = nullptr;
      break;
    }
  }
  return true;
}

void ResourceTypes_SetDefault(CResourceTypeHandler* handler) { gDefault = handler; }
CResourceTypeHandler* ResourceTypes_GetDefault() { return gDefault; }

// When the result is null, typeKeyRef is left unwritten, so callers must test the handler before
// reading it.
CResourceTypeHandler* ResourceTypes_Find(uint32_t typeKey, const uint32_t** typeKeyRef) {
  if (gSlots != nullptr) {
    for (uint32_t i = 0; i < kResourceTypeSlots; ++i) {
      if (gSlots[i].handler != nullptr && gSlots[i].key == typeKey) {
        *typeKeyRef = &gSlots[i].key;
        return gSlots[i].handler;
      }
    }
  }
  if (gDefault == nullptr) return nullptr;
  // One word serves every default lookup: the next one overwrites it, and a reference kept from an
  // earlier lookup then reads the new key.
  gDefaultTypeKey = typeKey;
  *typeKeyRef = &gDefaultTypeKey;
  return gDefault;
}

}  // namespace RQ
