/*
 * Owns the three stream handlers and gives access to stored resources by key. RegisterFileTypes
 * creates the handlers that are missing and UnregisterFileTypes destroys them. The find and
 * release functions work on the resource table directly, not through the handlers, and the
 * variants taking a field read the key out of it first.
 */
#include "loading/resourcemanager/file_types.h"

#include "engine/resource_table.h"
#include "loading/resourcemanager/DefaultType.h"
#include "loading/resourcemanager/FileTypeAnimationGraph.h"
#include "loading/resourcemanager/FileTypeXML.h"
#include "system/pool_object.h"

namespace {

DefaultType* gDefaultType = nullptr;
FileTypeAnimationGraph* gAnimationGraph = nullptr;
FileTypeXML* gXml = nullptr;

}  // namespace

void RegisterFileTypes() {
  if (gDefaultType == nullptr) gDefaultType = CreateInPool<DefaultType>(kPoolSystem, "DefaultType");
  RQ::ResourceTypes_SetDefault(gDefaultType);
  if (gAnimationGraph == nullptr) {
    // The constructor registers the handler under its type name, so creating it is enough;
    // DefaultType's does not, hence the explicit call above.
    gAnimationGraph = CreateInPool<FileTypeAnimationGraph>(kPoolSystem,
                                                           "FileTypeAnimationGraph");
  }
  if (gXml == nullptr) gXml = CreateInPool<FileTypeXML>(kPoolSystem, "FileTypeXML");
}

void UnregisterFileTypes() {
  // Nothing may reach the default handler after it is gone.
  if (RQ::ResourceTypes_GetDefault() == gDefaultType) RQ::ResourceTypes_SetDefault(nullptr);
  DestroyInPool(kPoolSystem, gDefaultType);
  DestroyInPool(kPoolSystem, gXml);
  DestroyInPool(kPoolSystem, gAnimationGraph);
}

DefaultType* GetDefaultType() { return gDefaultType; }

void* FindResourceByKey(uint32_t key, uint32_t* outSize) {
  ResourceRecord record;
  // Only the key is set for the search; Find fills in the size and data read below.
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
