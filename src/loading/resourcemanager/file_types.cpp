#include "loading/resourcemanager/file_types.h"

#include <new>

#include "engine/resource_table.h"
#include "loading/resourcemanager/DefaultType.h"
#include "loading/resourcemanager/FileTypeAnimationGraph.h"
#include "loading/resourcemanager/FileTypeXML.h"
#include "system/memory_manager.h"

namespace {

DefaultType* gDefaultType = nullptr;
FileTypeAnimationGraph* gAnimationGraph = nullptr;
FileTypeXML* gXml = nullptr;

template <typename T>
T* CreateInSystemPool(const char* tag) {
  void* memory = PoolAlloc(kPoolSystem, tag, sizeof(T), 0, alignof(T));
  return memory != nullptr ? new (memory) T() : nullptr;
}

template <typename T>
void DeleteFromSystemPool(T*& object) {
  if (object == nullptr) return;
  object->~T();
  PoolFree(kPoolSystem, object);
  object = nullptr;
}

}  // namespace

void RegisterFileTypes() {
  if (gDefaultType == nullptr) gDefaultType = CreateInSystemPool<DefaultType>("DefaultType");
  RQ::ResourceTypes_SetDefault(gDefaultType);
  if (gAnimationGraph == nullptr) {
    gAnimationGraph = CreateInSystemPool<FileTypeAnimationGraph>("FileTypeAnimationGraph");
  }
  if (gXml == nullptr) gXml = CreateInSystemPool<FileTypeXML>("FileTypeXML");
}

void UnregisterFileTypes() {
  // Nothing may reach the default handler after it is gone.
  if (RQ::ResourceTypes_GetDefault() == gDefaultType) RQ::ResourceTypes_SetDefault(nullptr);
  DeleteFromSystemPool(gDefaultType);
  DeleteFromSystemPool(gXml);
  DeleteFromSystemPool(gAnimationGraph);
}

DefaultType* GetDefaultType() { return gDefaultType; }

void* FindResourceByKey(uint32_t key, uint32_t* outSize) {
  ResourceRecord record;
  record.key = key;
  if (!ResourceTable::Find(record)) return nullptr;
  if (outSize != nullptr) *outSize = record.size;
  return record.data;
}

void* FindResourceByName(const RQ::FieldRecord* field, uint32_t* outSize) {
  return FindResourceByKey(RQ::Field::GetUInt(field, 0), outSize);
}

bool ReleaseResourceByKey(uint32_t key) {
  ResourceRecord record;
  record.key = key;
  return ResourceTable::Remove(record);
}

bool ReleaseResourceByName(const RQ::FieldRecord* field) {
  return ReleaseResourceByKey(RQ::Field::GetUInt(field, 0));
}
