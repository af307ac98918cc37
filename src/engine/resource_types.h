#pragma once

// The registry of data-type handlers: each data type of the game registers one handler under
// the key of its name ("ArchetypeType", "FileTypeXML"); the resource stream reader hands every
// entry of a level stream, field by field, to the handler of its type, and entries of types
// without one to the default handler. Main thread only.

#include <cstdint>
#include <cstring>

#include "engine/name_hash.h"

namespace RQ {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "streams are little-endian");

// Field types: 4, 5 and 8 are arrays of 4-byte values; 9 is a list delivered in chunks; the
// meaning of the others belongs to the handlers.
constexpr uint32_t kFieldTypeIntArray = 4;
constexpr uint32_t kFieldTypeUIntArray = 5;
constexpr uint32_t kFieldTypeFloatArray = 8;
constexpr uint32_t kFieldTypeList = 9;
constexpr uint32_t kFieldHeaderSize = 12;

// A field as stored: a 12-byte header {key, type, size} and its data, in the reader's window.
// It may lie at any address; the accessors read it bytewise. Valid during the handler's call.
struct FieldRecord;

// Field keys that the records of several data types share, each defined once.
namespace FieldKey {
constexpr uint32_t kMesh = 0x415d9568u;  // "Mesh"
}  // namespace FieldKey

namespace Field {
uint32_t GetKey(const FieldRecord* field);
uint32_t GetType(const FieldRecord* field);
uint32_t GetSize(const FieldRecord* field);
// size / 4 for the array types, else 1.
uint32_t GetCount(const FieldRecord* field);
const uint8_t* GetData(const FieldRecord* field);
// The i-th 4-byte value of the data; 0 when it does not lie within the data.
int32_t GetInt(const FieldRecord* field, uint32_t i);
uint32_t GetUInt(const FieldRecord* field, uint32_t i);
float GetFloat(const FieldRecord* field, uint32_t i);
}  // namespace Field

// One piece of a list field.
struct FieldChunk {
  const uint8_t* data;
  uint32_t bytes;
  uint32_t delivered;  // bytes of the field so far, this chunk included
  uint32_t remaining;  // bytes of the field still to come
};

// What a type-summary item tells the handler of its type.
struct TypeSummaryCount {
  int32_t entries;
  int32_t unused;  // -1
};

// Every operation but the destructor, WantsFieldBuffer and OnTypeSummary receives the word
// holding the entry's type key and the entry's name key. Data handed to a handler is valid
// only during the call; a handler that keeps it copies it.
class CResourceTypeHandler {
 public:
  virtual ~CResourceTypeHandler() = default;
  // False skips the whole entry.
  virtual bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey);
  // For a list field; false holds the stream, which asks again at its next update.
  virtual bool OnFieldBegin(const uint32_t* typeKey, uint32_t entryKey, uint32_t size);
  // A buffer of at least size bytes for a list field, or null to take it in place.
  virtual void* AllocateFieldBuffer(const uint32_t* typeKey, uint32_t entryKey, uint32_t size);
  // False abandons the rest of the field.
  virtual bool OnFieldChunk(const uint32_t* typeKey, uint32_t entryKey, const FieldChunk* chunk);
  virtual void OnFieldEnd(const uint32_t* typeKey, uint32_t entryKey);
  // A field that is not a list, whole.
  virtual void OnField(const uint32_t* typeKey, uint32_t entryKey, const FieldRecord* const* field);
  virtual void OnEntryEnd(const uint32_t* typeKey, uint32_t entryKey);
  // True: list fields are copied into the buffer of AllocateFieldBuffer.
  virtual bool WantsFieldBuffer();
  // Before any entry: a count the reader has already held to what the rest of the stream can
  // carry. False when the type cannot hold that many records (its pool could not); the reader
  // then refuses the stream.
  virtual bool OnTypeSummary(const uint32_t* typeKey, const TypeSummaryCount* count);
};

constexpr uint32_t kResourceTypeSlots = 64;
// The key of "Default", and the key of "INVALID" that marks an empty slot.
inline NameKey DefaultKey() { return NameKey("Default"); }
inline NameKey InvalidKey() { return NameKey("INVALID"); }

void ResourceTypes_Init();
void ResourceTypes_Shutdown();
bool ResourceTypes_IsInitialised();
// Takes the first free slot; when all 64 are used the handler is not registered (its
// entries go to the default handler). False only without a registry.
bool ResourceTypes_Register(CResourceTypeHandler* handler, const NameKey* key);
// Clears the handler of the first slot with that key.
bool ResourceTypes_Unregister(const NameKey* key);
void ResourceTypes_SetDefault(CResourceTypeHandler* handler);
CResourceTypeHandler* ResourceTypes_GetDefault();
// The handler of a type and the word holding its key: the registered one, else the default
// handler with a word holding the type key; null when neither exists.
CResourceTypeHandler* ResourceTypes_Find(uint32_t typeKey, const uint32_t** typeKeyRef);

}  // namespace RQ
